// The effect's calls into the display: main dialog, graph panel, plot
// windows, graph labels and the refresh timer. Each operation is the effect's
// half of a display step; the parts whose windows do not exist yet are marked
// in the implementation. [host thread] unless noted.
#pragma once

#include <cstdint>

class PlugIn;

// Main dialog from template 5, owned by parentWindow, hidden; null when it
// cannot be made.
void CreateMainDialog(PlugIn* plugIn);
void DestroyMainDialog(PlugIn* plugIn);

// Graph panel for graphCount graphs: bandToView with the default bands
// (graph i shows min(i, bandCount)), labels, series and plot windows.
void CreateGraphPanel(PlugIn* plugIn);
// Releases the panel; with keepWindows the plot windows survive for the caller.
void DestroyGraphPanel(PlugIn* plugIn, bool keepWindows);
// bandToView for graphCount graphs with the default bands (the data half of
// the panel), replacing any previous array.
void MakeDefaultBandToView(PlugIn* plugIn);

// The graph half of a new database position count.
void RebuildGraphSeries(PlugIn* plugIn);
// End of an analysed frame: each unpaused graph gets its history. [audio thread]
void HandOverHistories(PlugIn* plugIn, double* const* bandHistory, int32_t historyCount,
                       int32_t valuesPerHistory);

// Every graph draws its axes box.
void DrawAxesOfEveryGraph(PlugIn* plugIn);
// Construction: raise every label above its plot and give it its title.
void RaiseAndTitleGraphLabels(PlugIn* plugIn);
// Every graph's title from its band, and one graph's.
void RetitleGraphs(PlugIn* plugIn);
void RetitleGraph(PlugIn* plugIn, int32_t graph);

// Series time axes for the current blockSize and sampleRate (ms per frame).
void SetSeriesTimeAxes(PlugIn* plugIn);
// Plot limits from graphBounds, then a refresh of every plot.
void SetGraphRangesAndRefresh(PlugIn* plugIn);
// Start: zero every series and attach it to its plot again.
void ResetGraphSeries(PlugIn* plugIn);
// Stop: ask every plot for a frame (a busy one drops it).
void RequestRefreshOfEveryGraph(PlugIn* plugIn);

// Refresh timer 1 of the dialog, 250 ms.
void ArmRefreshTimer(PlugIn* plugIn);
void KillRefreshTimer(PlugIn* plugIn);

// Handlers of "Graph Bounds (X,Y,Z)" (six doubles, written back) and
// "Num Graphs to view". Always 0.
int32_t SetGraphBounds(PlugIn* plugIn, double* bounds);
int32_t SetGraphCount(PlugIn* plugIn, int32_t graphCount);
