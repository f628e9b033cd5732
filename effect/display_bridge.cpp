// The effect's side of the graphs: what the panel is made from, titles, the
// handlers of "Graph Bounds (X,Y,Z)" and "Num Graphs to view", and the panel
// built when shown and released when no longer seen.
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
    source.graphBounds = graphPanel.display.graphBounds;
    source.bandHistory = histories.bandHistory;
    source.historyCount = histories.historyCount;
    return source;
}

void PlugIn::RetitleEveryGraph() { RetitleGraphs(&graphPanel, analysis.settings.bandCount, CentreFrequencies(&analysis)); }

int32_t PlugIn::SetGraphBounds(double* bounds) {
    if (bounds == nullptr) return 0;
    const GraphBoundsChange change = ClampGraphBounds(graphPanel.display.graphBounds, bounds, ViewPositionHistories(&analysis).historyColumns);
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
    std::copy(std::begin(change.stored), std::end(change.stored), graphPanel.display.graphBounds);
    NotifyPropertyChanged(PropertyGraphBounds);
    ShowGraphBounds(&graphPanel, CurrentGraphSource(), resized);
    EndStateChangeBracket();
    return 0;
}

int32_t PlugIn::SetGraphCount(int32_t count) {
    // The panel holds 1 ... 16 graphs and compares the count brought into that.
    if (std::clamp(count, int32_t{1}, kGraphMaxCount) == graphPanel.display.graphCount) return 0;
    BeginStateChangeBracket();
    // A panel made when shown and not shown now keeps the count for later.
    const bool panelLater = graphTiming == GraphPanelTiming::WhenShown && graphPanel.graphsBuilt == 0;
    if (panelLater) {
        graphPanel.display.graphCount = std::clamp(count, int32_t{1}, kGraphMaxCount);
        releasedBandCount = std::min(releasedBandCount, graphPanel.display.graphCount);
    }
    if (panelLater || ::SetGraphCount(&graphPanel, count, CurrentGraphSource())) {
        NotifyPropertyChanged(PropertyGraphCount);
        // The host holds one band index per graph.
        PropertyRecord record;
        std::memset(&record, 0, sizeof record);
        record.id = PropertyBandToView;
        record.valueType = ValueInt32Array;
        record.valueSize = 4 * graphPanel.display.graphCount;
        SendPropertyInfo(PropertyInfoValueType, &record);
    }
    EndStateChangeBracket();
    return 0;
}

void PlugIn::BuildGraphs() {
    if (graphPanel.graphsBuilt > 0) return;
    BeginStateChangeBracket();
    CreateGraphPanel(&graphPanel, CurrentGraphSource());
    const int32_t kept = std::min(releasedBandCount, graphPanel.graphsBuilt);
    for (int32_t i = 0; i < kept; ++i)
        if (releasedBands[i] <= analysis.settings.bandCount) SetGraphBand(&graphPanel, i, releasedBands[i]);
    // The recent past: every graph's series made from its history at once.
    RemakeGraphSeriesFromHistories(&graphPanel, CurrentGraphSource());
    ShowGraphBounds(&graphPanel, CurrentGraphSource(), true);
    DrawGraphAxes(&graphPanel);
    RaiseGraphLabels(&graphPanel);
    RetitleEveryGraph();
    EndStateChangeBracket();
}

void PlugIn::ReleaseGraphs() {
    if (graphTiming != GraphPanelTiming::WhenShown || graphPanel.graphsBuilt == 0) return;
    releasedBandCount = std::min(graphPanel.graphsBuilt, kGraphMaxCount);
    for (int32_t i = 0; i < releasedBandCount; ++i) releasedBands[i] = GraphBand(&graphPanel, i);
    BeginStateChangeBracket();
    DestroyGraphPanel(&graphPanel, false);
    EndStateChangeBracket();
}
