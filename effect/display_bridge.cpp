// The effect's side of the graphs: what the panel is made from, titles, and
// the handlers of "Graph Bounds (X,Y,Z)" and "Num Graphs to view".
//
// Both handlers re-make what the audio thread writes after every frame (the
// histories, the graphs' series, the panel itself), so their work goes inside
// a state-change bracket like every other handler's; when nothing changes they
// send nothing at all. [host thread]
#include <algorithm>
#include <cstring>

#include "effect/plug_in.h"

GraphSource PlugIn::CurrentGraphSource() {
    const PositionHistoryView histories = ViewPositionHistories(&analysis);
    GraphSource source;
    source.bandCount = analysis.bandCount;
    source.centreFreqs = CentreFrequencies(&analysis);
    source.blockSize = analysis.blockSize;
    source.sampleRate = analysis.sampleRate;
    source.historyColumns = histories.historyColumns;
    source.positionRows = histories.positionRows;
    source.graphBounds = graphBounds;
    source.bandHistory = histories.bandHistory;
    source.historyCount = histories.historyCount;
    return source;
}

void PlugIn::RetitleEveryGraph() { RetitleGraphs(&graphPanel, analysis.bandCount, CentreFrequencies(&analysis)); }

namespace {

// One bounds change: the bracket opens with the first change the host hears
// of, which comes before any history or series is touched.
struct BoundsChange {
    PlugIn* plugIn = nullptr;
    bool bracketOpen = false;

    void OpenBracket() {
        if (bracketOpen) return;
        plugIn->BeginStateChangeBracket();
        bracketOpen = true;
    }
};

// A new x max: the histories get `columns` frames, the newest kept.
void ResizeHistories(void* owner, int32_t columns, GraphSource* source) {
    auto* change = static_cast<BoundsChange*>(owner);
    change->OpenBracket();
    Analysis& analysis = change->plugIn->analysis;
    ResizeHistoryColumns(&analysis, columns);
    const PositionHistoryView histories = ViewPositionHistories(&analysis);
    source->historyColumns = histories.historyColumns;
    source->bandHistory = histories.bandHistory;
    source->historyCount = histories.historyCount;
}

void BoundsChanged(void* owner) {
    auto* change = static_cast<BoundsChange*>(owner);
    change->OpenBracket();
    change->plugIn->NotifyPropertyChanged(PropertyGraphBounds);
}

}  // namespace

int32_t PlugIn::SetGraphBounds(double* bounds) {
    if (bounds == nullptr) return 0;
    BoundsChange change;
    change.plugIn = this;
    GraphBoundsHooks hooks;
    hooks.owner = &change;
    hooks.resizeHistories = ResizeHistories;
    hooks.boundsChanged = BoundsChanged;
    GraphSource source = CurrentGraphSource();
    ::SetGraphBounds(&graphPanel, &source, graphBounds, bounds, hooks);
    if (change.bracketOpen) EndStateChangeBracket();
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
