// The graph panel: a grid of captioned plots inside the main dialog, one per
// graph, each showing the position history of one band, of the broadband
// sum, or a paused picture.
//
// The panel is a plain record owned by the effect. Its operations take what
// they need of the analysis as a GraphSource; the position histories stay
// the analysis's, the panel only copies them into its series.
//
// Threads. Everything runs on the host thread that owns the dialog, except
// PublishGraphHistories (audio thread). The operations that replace series
// (CreateGraphPanel, DestroyGraphPanel, RebuildGraphSeries,
// RemakeGraphSeriesFromHistories, SetGraphCount, ResetGraphSeries) must not
// overlap the audio thread's hand-over: the effect runs them inside a
// state-change bracket or while processing is off. bandToView entries may change while processing runs
// (SetGraphBand); the hand-over reads them atomically.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/tqwin.h"
#include "plot/plot_series.h"
#include "plot/plot_window.h"
#include "ui/graph_bounds.h"
#include "ui/graph_layout.h"

class TextLineWnd;

constexpr int32_t kGraphMaxCount = 16;

// What the graphs are made from, as the effect and its analysis hold it.
struct GraphSource {
    int32_t bandCount = 0;
    const double* centreFreqs = nullptr;   // bandCount Hz; null before the filterbank exists
    int32_t blockSize = 0;                 // samples per analysis frame
    int32_t sampleRate = 0;                // Hz
    int32_t historyColumns = 0;            // frames per history: x count of every series
    int32_t positionRows = 0;              // positions per frame: y count of every series
    const double* graphBounds = nullptr;   // six: x min, x max (frames), y min, y max (degrees), z min, z max
    // The position histories: index 0 broadband, b band b, each
    // historyColumns x positionRows values, newest frame first. May be null.
    double* const* bandHistory = nullptr;
    int32_t historyCount = 0;
};

// A graph's caption.
struct GraphLabel {
    TextLineWnd* widget = nullptr;     // owned; none when it could not be made
    HWND window = nullptr;             // the widget's window
    char title[kGraphTitleSize] = {};
    int32_t x = 0;                     // rectangle in the dialog's client area
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// The display settings: what the user chose to see and how.
struct GraphDisplay {
    // x min, x max (frames), y min, y max (degrees), z min, z max
    double graphBounds[kGraphBoundCount] = {0.0, 50.0, -90.0, 90.0, 0.0, 1.0};
    int32_t graphCount = 1;            // the "Num Graphs to view" setting
    // One entry per built graph: -1 pause, 0 broadband, b band b. Written on
    // the host thread, read by the audio thread: change them with
    // SetGraphBand while processing may run.
    int32_t* bandToView = nullptr;
    // 0 waterfall, 1 map (SetGraphStyle); kept across rebuilds.
    int32_t graphStyle = 0;
};

struct GraphPanel {
    HWND dialog = nullptr;             // the main dialog; parent of plots and labels
    GraphDisplay display;
    int32_t graphsBuilt = 0;           // entries of the arrays below; 0 while there is no panel
    int32_t gridRows = 0;
    int32_t gridCols = 0;
    GridCell* gridCells = nullptr;     // one cell per graph
    GraphLabel* graphLabels = nullptr;  // one per graph
    PlotWindow* plotWindows = nullptr;  // one per graph, each running its plot thread
    PlotSeries** graphSeries = nullptr; // one per graph, owned, attached to the plots
    PlotFont plotFont;
    // Client width of the dialog when the last interactive move or size
    // began; 0 before the first.
    int32_t sizeMoveWidth = 0;
    // 1 while some plot window may still be created above its caption.
    int32_t labelsAwaitPlots = 0;
    // The estimates the broadband graphs show in map style (not owned; the
    // effect's, written by the audio thread). Null: none.
    const std::atomic<float>* latestAzimuthDeg = nullptr;
    const std::atomic<float>* trackedAzimuthDeg = nullptr;
};

// Every graph in waterfall (0) or map style (1), with a refresh posted.
void SetGraphStyle(GraphPanel* panel, int32_t style);

// --- The panel [host thread] ---

// Builds grid, bands (defaults), captions, series and plot windows for
// panel->display.graphCount graphs inside panel->dialog, a main dialog whose record
// is this panel (counts outside 1 ... 16 are brought into it; a panel built
// before is released first). Returns once the plots are started; the captions
// are raised above the plots as soon as these have their windows.
void CreateGraphPanel(GraphPanel* panel, const GraphSource& source);
// Releases the panel: bands, series, captions, grid. Without keepWindows
// the plot windows are stopped and freed too; with it they survive without
// series and the caller, who took panel->plotWindows beforehand, stops them.
// panel->dialog, graphCount and sizeMoveWidth stay.
void DestroyGraphPanel(GraphPanel* panel, bool keepWindows);
// The graph half of a new position count: every series re-made for
// source.historyColumns x source.positionRows, limits set, attached again.
// The histories are re-made by the analysis.
void RebuildGraphSeries(GraphPanel* panel, const GraphSource& source);
// The graph half of a new history length: every series re-made for
// source.historyColumns x source.positionRows holding its graph's history
// (as many values as both hold), detached until ShowGraphBounds.
void RemakeGraphSeriesFromHistories(GraphPanel* panel, const GraphSource& source);
// New bounds on every plot: limits from source.graphBounds (x in ms), the
// series attached again when they were re-made, and a refresh posted.
void ShowGraphBounds(GraphPanel* panel, const GraphSource& source, bool seriesRemade);
// The handler of "Num Graphs to view" (counts outside 1 ... 16 are brought
// into it). Builds the new panel, starts its plots, then stops the old ones;
// the graphs that remain keep their bands, and every graph is retitled.
// Returns true when the count changed: the effect then tells the host about
// property 11 and the new size of property 12.
bool SetGraphCount(GraphPanel* panel, int32_t newCount, const GraphSource& source);

// Stores graph i's band (atomically: the audio thread may be reading).
void SetGraphBand(GraphPanel* panel, int32_t graph, int32_t band);
// Graph i's band as the hand-over sees it.
int32_t GraphBand(const GraphPanel* panel, int32_t graph);

// Title of graph i from its band, into its caption, redrawn at once.
void RetitleGraph(GraphPanel* panel, int32_t graph, int32_t bandCount, const double* centreFreqs);
void RetitleGraphs(GraphPanel* panel, int32_t bandCount, const double* centreFreqs);
// Every caption to the top of the sibling order.
void RaiseGraphLabels(GraphPanel* panel);
// While labelsAwaitPlots is set: raises the captions once every plot window
// exists (or its thread ended), then clears it. True when nothing is left
// to wait for.
bool RaiseLabelsAbovePlots(GraphPanel* panel);
// Leaves that to a timer on the first caption (every 25 ms, on the host
// thread's message loop); once it succeeds the dialog fits the grid to its
// client area again, for plots that came after a resize.
void RaiseLabelsWhenPlotsExist(GraphPanel* panel);

// Series time axes: x[j] = j x 1000 x blockSize / sampleRate ms.
void SetGraphTimeAxes(GraphPanel* panel, int32_t blockSize, int32_t sampleRate);
// Plot limits from source.graphBounds (x in ms) on every plot.
void ApplyGraphRanges(GraphPanel* panel, const GraphSource& source);
// Every plot draws its axes (on the host thread: its box only).
void DrawGraphAxes(GraphPanel* panel);
// Start: every series zeroed and attached again.
void ResetGraphSeries(GraphPanel* panel);
// A refresh posted to every plot.
void PostGraphRefreshes(GraphPanel* panel);
// Every plot asked for a frame (a busy one drops it with "PLOT abort\n").
void RequestGraphRefreshes(GraphPanel* panel);
// The timer's refresh: every graph that is not paused asked for a frame.
void RequestUnpausedGraphRefreshes(GraphPanel* panel);

// --- Hand-over [audio thread] ---

// After an analysis frame: every graph whose band is 0 or more gets
// bandHistory[band] (at most valuesPerHistory values) in its series. No
// allocation, no lock, no wait.
void PublishGraphHistories(GraphPanel* panel, double* const* bandHistory, int32_t historyCount,
                           int32_t valuesPerHistory);
