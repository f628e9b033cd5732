// The effect's half of the display steps. The windows (dialog, plot windows,
// label widgets) and the timer are not part of the build yet; each of their
// steps is marked where it goes.
#include "effect/display_bridge.h"

#include <algorithm>
#include <new>

#include "effect/plug_in.h"

void CreateMainDialog(PlugIn* plugIn) {
    // Not yet: create the hidden dialog from template 5 with owner parentWindow.
    plugIn->dialog = nullptr;
}

void DestroyMainDialog(PlugIn* plugIn) {
    // Not yet: destroy the dialog window.
    plugIn->dialog = nullptr;
}

void MakeDefaultBandToView(PlugIn* plugIn) {
    delete[] plugIn->bandToView;
    const int32_t graphs = std::max(plugIn->graphCount, int32_t{0});
    plugIn->bandToView = new (std::nothrow) int32_t[static_cast<size_t>(graphs)];
    if (plugIn->bandToView == nullptr) return;
    for (int32_t i = 0; i < graphs; ++i) plugIn->bandToView[i] = std::min(i, plugIn->analysis.bandCount);
}

void CreateGraphPanel(PlugIn* plugIn) {
    MakeDefaultBandToView(plugIn);
    // Not yet: grid, labels, series and plot windows.
}

void DestroyGraphPanel(PlugIn* plugIn, bool keepWindows) {
    delete[] plugIn->bandToView;
    plugIn->bandToView = nullptr;
    // Not yet: detach and destroy the series, stop the plot windows unless
    // keepWindows, destroy the label widgets.
    (void)keepWindows;
}

void RebuildGraphSeries(PlugIn*) {
    // Not yet: every graph's series re-made for positionRows, limits set, attached.
}

void HandOverHistories(PlugIn*, double* const*, int32_t, int32_t) {
    // Not yet: copy bandHistory[bandToView[g]] into graph g's series values.
}

void DrawAxesOfEveryGraph(PlugIn*) {
    // Not yet: PlotWindow::DrawAxes for every graph.
}

void RaiseAndTitleGraphLabels(PlugIn*) {
    // Not yet: raise each label window, title it with BandTitle and redraw its widget.
}

void RetitleGraphs(PlugIn*) {
    // Not yet: BandTitle of bandToView[i] into every label and its widget.
}

void RetitleGraph(PlugIn*, int32_t) {
    // Not yet: BandTitle of bandToView[graph] into that label and its widget.
}

void SetSeriesTimeAxes(PlugIn*) {
    // Not yet: x[j] = j * 1000 * blockSize / sampleRate in every series.
}

void SetGraphRangesAndRefresh(PlugIn*) {
    // Not yet: PlotWindow::SetRanges from graphBounds, then PostRefresh.
}

void ResetGraphSeries(PlugIn*) {
    // Not yet: zero every series' values and attach it to its plot window.
}

void RequestRefreshOfEveryGraph(PlugIn*) {
    // Not yet: PlotWindow::RequestRefresh for every graph.
}

void ArmRefreshTimer(PlugIn*) {
    // Not yet: timer 1 on the dialog, 250 ms.
}

void KillRefreshTimer(PlugIn*) {
    // Not yet: kill timer 1 of the dialog.
}

int32_t SetGraphBounds(PlugIn*, double*) {
    // Not yet: clamp, store, resize histories and series, notify 10, set ranges.
    return 0;
}

int32_t SetGraphCount(PlugIn*, int32_t) {
    // Not yet: rebuild the panel for the new count, notify 11, resize property 12.
    return 0;
}
