// The effect's side of the graphs: what the panel is made from, titles, and
// the handlers of "Graph Bounds (X,Y,Z)" and "Num Graphs to view".
//
// Both handlers re-make what the audio thread writes after every frame (the
// histories, the graphs' series, the panel itself), so their work goes inside
// a state-change bracket like every other handler's; when nothing changes they
// send nothing at all. [host thread]
#include <algorithm>
#include <cstring>
#include <iterator>

#include "effect/plug_in.h"

GraphSource PlugIn::CurrentGraphSource() {
    const PositionHistoryView histories = ViewPositionHistories(&analysis);
    GraphSource source;
    source.bandCount = analysis.settings.bandCount;
    source.centreFreqs = CentreFrequencies(&analysis);
    source.blockSize = analysis.settings.frameLength;
    source.sampleRate = analysis.stream.sampleRate;
    source.historyColumns = histories.historyColumns;
    source.positionRows = histories.positionRows;
    source.graphBounds = graphBounds;
    source.bandHistory = histories.bandHistory;
    source.historyCount = histories.historyCount;
    return source;
}

void PlugIn::RetitleEveryGraph() { RetitleGraphs(&graphPanel, analysis.settings.bandCount, CentreFrequencies(&analysis)); }

int32_t PlugIn::SetGraphBounds(double* bounds) {
    if (bounds == nullptr) return 0;
    const GraphBoundsChange change = ClampGraphBounds(graphBounds, bounds, ViewPositionHistories(&analysis).historyColumns);
    std::copy(std::begin(change.given), std::end(change.given), bounds);
    if (!change.changed) return 0;
    BeginStateChangeBracket();
    // A new x max: histories of that many frames (the newest kept), and the
    // series made from them at once.
    const bool resized = change.newHistoryColumns > 0;
    if (resized) {
        ResizeHistoryColumns(&analysis, change.newHistoryColumns);
        RemakeGraphSeriesFromHistories(&graphPanel, CurrentGraphSource());
    }
    std::copy(std::begin(change.stored), std::end(change.stored), graphBounds);
    NotifyPropertyChanged(PropertyGraphBounds);
    ShowGraphBounds(&graphPanel, CurrentGraphSource(), resized);
    EndStateChangeBracket();
    return 0;
}

int32_t PlugIn::SetGraphCount(int32_t count) {
    // The panel holds 1 ... 16 graphs and compares the count brought into that.
    if (std::clamp(count, int32_t{1}, kGraphMaxCount) == graphPanel.graphCount) return 0;
    BeginStateChangeBracket();
    if (::SetGraphCount(&graphPanel, count, CurrentGraphSource())) {
        NotifyPropertyChanged(PropertyGraphCount);
        // The host holds one band index per graph.
        PropertyRecord record;
        std::memset(&record, 0, sizeof record);
        record.id = PropertyBandToView;
        record.valueType = ValueInt32Array;
        record.valueSize = 4 * graphPanel.graphCount;
        SendPropertyInfo(PropertyInfoValueType, &record);
    }
    EndStateChangeBracket();
    return 0;
}
