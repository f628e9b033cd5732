// Graph panel: building and releasing the panel, series and their axes,
// bounds and graph count changes, captions, refreshes and the hand-over of
// the histories. The grid's geometry and the titles are in graph_layout.cpp.
#include "ui/graph_panel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "platform/owned_array.h"
#include "ui/text_line_wnd.h"

namespace {

constexpr char kTimeAxisTitle[] = "Time [ms]";
constexpr char kPositionAxisTitle[] = "Position [degree]";
constexpr char kProbabilityAxisTitle[] = "Probability";
constexpr char kPlotFontFace[] = "Times New Roman";
constexpr int32_t kPlotFontPoints = 10;
constexpr int32_t kPlotFontPointsDense = 6;   // 9 graphs and more

// How long CreateGraphPanel waits for the plot threads' windows before it
// leaves the raising of the captions to a timer on the first caption.
constexpr auto kPlotWindowWait = std::chrono::milliseconds(500);
constexpr UINT_PTR kLabelRaiseTimerId = 0x7A01;
constexpr UINT kLabelRaisePeriodMs = 25;

// The upper limit also keeps SetGraphCount within its savedBands array, which has kGraphMaxCount
// places.
int32_t GraphCountInRange(int32_t count) { return std::clamp(count, 1, kGraphMaxCount); }

// Puts the window in front of its siblings. The flags keep position and size, so the four zeros
// are ignored.
void RaiseWindow(HWND window) {
    if (window != nullptr) {
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
}

// Column j gets the age of j frames, so the axis starts at 0 and rises by the length of one block:
// with 512 samples at 48000 Hz, column 3 reads 32 ms. Without a sample rate every column reads 0.
void WriteTimeAxis(PlotSeries* series, int32_t blockSize, int32_t sampleRate) {
    if (series == nullptr || series->x == nullptr) {
        return;
    }
    for (int32_t j = 0; j < series->nx; ++j) {
        series->x[j] = FramesToMilliseconds(j, blockSize, sampleRate);
    }
}

void WritePositionAxis(PlotSeries* series, int32_t positionRows) {
    if (series == nullptr || series->y == nullptr) {
        return;
    }
    // This case must leave early, because the spacing below divides by positionRows - 1.
    if (positionRows <= 1) {
        series->y[0] = -90.0;   // a single position sits at the first place
        return;
    }
    // Spreads the rows evenly from -90 to 90 with both ends included: of 181 positions, row 0 lies
    // at -90, row 45 at -45 and row 180 at 90.
    for (int32_t j = 0; j < series->ny; ++j) {
        series->y[j] = static_cast<double>(j) * 180.0 / (positionRows - 1) - 90.0;
    }
}

// Series "DATA<graph>" of historyColumns x max(positionRows, 1) zeros with
// its time and position axes; null when memory runs out.
PlotSeries* MakeGraphSeries(int32_t graph, const GraphSource& source) {
    auto* record = new (std::nothrow) PlotSeries;
    if (record == nullptr) {
        return nullptr;
    }
    char name[32];
    std::snprintf(name, sizeof name, "DATA%d", static_cast<int>(graph));
    // At least one row is asked for even when the source has no positions, which gives
    // WritePositionAxis a place for its single value.
    PlotSeries* series =
        PlotSeries::Create(record, name, std::max(source.historyColumns, 0), std::max(source.positionRows, 1));
    // Both axis writers return at once on null, so a failed Create needs no check here and null is
    // passed on to the caller.
    WriteTimeAxis(series, source.blockSize, source.sampleRate);
    WritePositionAxis(series, source.positionRows);
    return series;
}

// The graph's history, as many values as both hold, into its series.
void CopyHistoryIntoSeries(PlotSeries* series, const GraphSource& source, int32_t band) {
    // A negative band means a paused graph. It leaves here like a missing history does, and the
    // series stays as it was made.
    if (series == nullptr || series->values == nullptr || band < 0 || band >= source.historyCount ||
        source.bandHistory == nullptr || source.bandHistory[band] == nullptr) {
        return;
    }
    // Both products are formed in 64 bits and only the smaller one is narrowed, so the copy runs
    // past neither buffer when history and series differ in size.
    const int64_t historyValues = static_cast<int64_t>(source.historyColumns) * source.positionRows;
    const int64_t seriesValues = static_cast<int64_t>(series->nx) * series->ny;
    const auto count = static_cast<int32_t>(std::min(historyValues, seriesValues));
    if (count > 0) {
        std::memcpy(series->values, source.bandHistory[band], static_cast<size_t>(count) * sizeof(double));
    }
    // Publishes the series' own buffer at its full size rather than the copied count, so the
    // places beyond a shorter history are handed over too.
    PlotSeries::Publish(series, series->values, series->nx * series->ny);
}

// Bounds 0 and 1 count frames and are converted to the milliseconds of the time axis; degrees and
// z values pass unchanged. With 512 samples at 48000 Hz, an x max of 150 frames becomes 1600 ms.
// Without bounds the plot's ranges are not touched.
void SetPlotLimits(PlotWindow& plot, const GraphSource& source) {
    const double* bounds = source.graphBounds;
    if (bounds == nullptr) {
        return;
    }
    plot.SetRanges(FramesToMilliseconds(bounds[0], source.blockSize, source.sampleRate),
                   FramesToMilliseconds(bounds[1], source.blockSize, source.sampleRate), bounds[2], bounds[3],
                   bounds[4], bounds[5]);
}

// Works in two passes: every plot is given null before the first series is destroyed, so no plot
// stays attached to a released record. The plots must therefore still exist when this runs. The
// emptied slots can be filled again or their array released.
void DestroyEverySeries(GraphPanel* panel) {
    for (int32_t i = 0; i < panel->graphsBuilt; ++i) {
        panel->plotWindows[i].AttachSeries(nullptr);
    }
    for (int32_t i = 0; i < panel->graphsBuilt; ++i) {
        PlotSeries::Destroy(panel->graphSeries[i]);
        panel->graphSeries[i] = nullptr;
    }
}

// Nothing more to wait for: the plot's window exists, or its thread never
// ran or has ended without one.
bool PlotWindowSettled(const PlotWindow& plot) {
    if (plot.WindowHandle() != nullptr || plot.thread == nullptr) {
        return true;
    }
    DWORD exitCode = 0;
    // A failing query counts as settled too, so a thread that cannot be asked does not keep the
    // captions waiting forever.
    return GetExitCodeThread(plot.thread, &exitCode) == 0 || exitCode != STILL_ACTIVE;
}

// Timer procedure on the first caption while plot windows are still to
// come; the caption's parent is the main dialog, whose user data is the
// panel. [host thread]
void LabelRaiseTimerProc(HWND labelWindow, UINT, UINT_PTR timerId, DWORD) {
    const HWND dialog = GetParent(labelWindow);
    auto* panel = reinterpret_cast<GraphPanel*>(GetWindowLongA(dialog, GWL_USERDATA));
    // The user data counts only when the panel it points to names this same dialog. Otherwise the
    // timer ends itself, as there is nothing it could raise.
    if (panel == nullptr || panel->dialog != dialog) {
        KillTimer(labelWindow, timerId);
        return;
    }
    // Some plot is still without its window, so the timer stays and tries again at the next
    // period.
    if (!RaiseLabelsAbovePlots(panel)) {
        return;
    }
    KillTimer(labelWindow, timerId);
    // Plots that came late were made with the size the dialog had then.
    RECT client = {};
    GetClientRect(dialog, &client);
    // SendMessageA returns only after the dialog has handled the size, so the captions are raised
    // after whatever that handling moves.
    SendMessageA(dialog, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right - client.left, client.bottom - client.top));
    RaiseGraphLabels(panel);
}

// Serves a build in which some array could not be made, so any of these may be null. With
// graphsBuilt at 0 the loops over the graphs do nothing, and the panel can still be called without
// graphs.
void ReleasePanelArrays(GraphPanel* panel) {
    ReleaseOwnedArray(panel->display.bandToView);
    ReleaseOwnedArray(panel->graphSeries);
    ReleaseOwnedArray(panel->plotWindows);
    ReleaseOwnedArray(panel->graphLabels);
    ReleaseOwnedArray(panel->gridCells);
    panel->graphsBuilt = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Building and releasing

void CreateGraphPanel(GraphPanel* panel, const GraphSource& source) {
    // A panel that is already built is taken down first, plot threads included, so a second call
    // replaces the graphs instead of losing track of them.
    if (panel->graphsBuilt > 0) {
        DestroyGraphPanel(panel, false);
    }
    const int32_t count = GraphCountInRange(panel->display.graphCount);
    panel->display.graphCount = count;

    panel->display.bandToView = MakeOwnedArray<int32_t>(count);
    panel->graphSeries = MakeOwnedArray<PlotSeries*>(count);
    panel->plotWindows = MakeOwnedArray<PlotWindow>(count);
    panel->graphLabels = MakeOwnedArray<GraphLabel>(count);
    panel->gridCells = MakeOwnedArray<GridCell>(count);
    if (panel->display.bandToView == nullptr || panel->graphSeries == nullptr || panel->plotWindows == nullptr ||
        panel->graphLabels == nullptr || panel->gridCells == nullptr) {
        ReleasePanelArrays(panel);
        return;
    }
    // Set only once all five arrays exist: the other functions loop up to this count and index the
    // arrays without testing them for null.
    panel->graphsBuilt = count;
    for (int32_t i = 0; i < count; ++i) {
        // Graph i starts with band i as far as there are bands: 4 graphs with 2 bands start with
        // 0, 1, 2 and 2.
        panel->display.bandToView[i] = DefaultGraphBand(i, source.bandCount);
    }

    RECT client = {};
    GetClientRect(panel->dialog, &client);
    const int32_t clientWidth = client.right - client.left;
    const int32_t clientHeight = client.bottom - client.top;

    GraphGrid(count, &panel->gridRows, &panel->gridCols);
    panel->plotFont = PlotFont{};
    std::snprintf(panel->plotFont.face, sizeof panel->plotFont.face, "%s", kPlotFontFace);
    panel->plotFont.points = count < 9 ? kPlotFontPoints : kPlotFontPointsDense;

    for (int32_t i = 0; i < count; ++i) {
        const GridCell cell = GraphCellOf(i, panel->gridCols);
        panel->gridCells[i] = cell;
        panel->graphSeries[i] = MakeGraphSeries(i, source);

        GraphLabel& label = panel->graphLabels[i];
        if (source.centreFreqs != nullptr) {
            BandTitle(label.title, panel->display.bandToView[i], source.bandCount, source.centreFreqs);
        }
        const GraphRect labelRect = GraphLabelRect(cell, panel->gridRows, panel->gridCols, clientWidth, clientHeight);
        label.x = labelRect.x;
        label.y = labelRect.y;
        label.width = labelRect.width;
        label.height = labelRect.height;
        // The widget takes its right and bottom edges, whereas the plot's Start below takes a
        // width and a height.
        label.widget = new (std::nothrow) TextLineWnd(label.title, panel->dialog, label.x, label.y,
                                                      label.x + label.width, label.y + label.height);
        // A caption that could not be made leaves a null window, which RaiseWindow and
        // RaiseLabelsWhenPlotsExist pass over.
        label.window = label.widget != nullptr ? label.widget->window : nullptr;
        if (label.widget != nullptr) {
            label.widget->SetText(label.title);
        }
        RaiseWindow(label.window);

        const GraphRect plotRect = GraphPlotRect(cell, panel->gridRows, panel->gridCols, clientWidth, clientHeight);
        char className[32];
        std::snprintf(className, sizeof className, "GRAPH%d", static_cast<int>(i));
        PlotWindow& plot = panel->plotWindows[i];
        // The plot's own thread makes the window, so it may not exist yet when Start returns.
        // Series, titles and style are handed to the plot object without waiting for it.
        plot.Start(panel->dialog, plotRect.x, plotRect.y, plotRect.width, plotRect.height, panel->plotFont,
                   className);
        plot.AttachSeries(panel->graphSeries[i]);
        plot.SetAxisTitles(kTimeAxisTitle, kPositionAxisTitle, kProbabilityAxisTitle);
        plot.SetStyle(panel->display.graphStyle, kGraphCaptionCover);
        RaiseWindow(label.window);
    }
    for (int32_t i = 0; i < count; ++i) {
        SetPlotLimits(panel->plotWindows[i], source);
        panel->plotWindows[i].DrawAxes();
    }

    // The plot threads create their windows at the top of the siblings, so
    // the captions go up again once the windows are there: here after a
    // short wait, or later from a timer on the first caption.
    panel->labelsAwaitPlots = 1;
    // The steady clock does not follow changes of the system time. The loop tests before it
    // sleeps, so plots that are ready at once cost no wait; otherwise the calling thread is held
    // here in steps of 1 ms up to the limit.
    const auto deadline = std::chrono::steady_clock::now() + kPlotWindowWait;
    while (!RaiseLabelsAbovePlots(panel) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Still set only when the wait ran out with at least one plot unsettled.
    if (panel->labelsAwaitPlots != 0) {
        RaiseLabelsWhenPlotsExist(panel);
    }
}

// With keepWindows the plots lose their series but are not stopped, and the panel drops its
// pointer to them. The caller must have saved plotWindows beforehand and has to stop and release
// the plots itself, as SetGraphCount does.
void DestroyGraphPanel(GraphPanel* panel, bool keepWindows) {
    const int32_t count = panel->graphsBuilt;
    ReleaseOwnedArray(panel->display.bandToView);

    // Has to come before the plots are released and before graphsBuilt is cleared, since it
    // detaches the series from each plot and loops up to that count.
    DestroyEverySeries(panel);
    ReleaseOwnedArray(panel->graphSeries);

    if (!keepWindows && panel->plotWindows != nullptr) {
        for (int32_t i = 0; i < count; ++i) {
            // All plots are stopped before the array that holds them is released, so no plot
            // thread outlives its object.
            panel->plotWindows[i].Stop();
        }
        ReleaseOwnedArray(panel->plotWindows);
    }
    panel->plotWindows = nullptr;   // kept windows are the caller's now

    if (panel->graphLabels != nullptr) {
        for (int32_t i = 0; i < count; ++i) {
            ReleaseOwned(panel->graphLabels[i].widget);   // its window and timers go with it
            panel->graphLabels[i].window = nullptr;
        }
    }
    ReleaseOwnedArray(panel->graphLabels);

    ReleaseOwnedArray(panel->gridCells);
    panel->graphsBuilt = 0;
    panel->labelsAwaitPlots = 0;
}

// Gives every graph a new series of zeros and attaches it at once, together with the limits.
// RemakeGraphSeriesFromHistories instead fills the series from the histories and leaves the
// attaching to ShowGraphBounds.
void RebuildGraphSeries(GraphPanel* panel, const GraphSource& source) {
    DestroyEverySeries(panel);
    for (int32_t i = 0; i < panel->graphsBuilt; ++i) {
        panel->graphSeries[i] = MakeGraphSeries(i, source);
        SetPlotLimits(panel->plotWindows[i], source);
        panel->plotWindows[i].AttachSeries(panel->graphSeries[i]);
    }
}

// ---------------------------------------------------------------------------
// Bounds and graph count

void RemakeGraphSeriesFromHistories(GraphPanel* panel, const GraphSource& source) {
    // From here on the plots have no series. They get the new ones only from ShowGraphBounds with
    // seriesRemade set, so that call has to follow.
    DestroyEverySeries(panel);
    for (int32_t g = 0; g < panel->graphsBuilt; ++g) {
        panel->graphSeries[g] = MakeGraphSeries(g, source);
        // A paused graph has a negative band, so nothing is copied for it and its new series holds
        // zeros.
        CopyHistoryIntoSeries(panel->graphSeries[g], source, GraphBand(panel, g));
    }
}

// Pass seriesRemade as true after RemakeGraphSeriesFromHistories, or the plots stay detached; with
// false only the limits change. The refresh is posted last, when limits and series are both in
// place.
void ShowGraphBounds(GraphPanel* panel, const GraphSource& source, bool seriesRemade) {
    for (int32_t g = 0; g < panel->graphsBuilt; ++g) {
        SetPlotLimits(panel->plotWindows[g], source);
        if (seriesRemade) {
            panel->plotWindows[g].AttachSeries(panel->graphSeries[g]);
        }
        panel->plotWindows[g].PostRefresh();
    }
}

bool SetGraphCount(GraphPanel* panel, int32_t newCount, const GraphSource& source) {
    const int32_t count = GraphCountInRange(newCount);
    // Compares the clamped count, so asking a panel of one graph for 0 graphs changes nothing and
    // returns false.
    if (count == panel->display.graphCount) {
        return false;
    }
    const int32_t oldCount = panel->graphsBuilt;
    // Only graphs present before and after keep their band: going from 4 to 2 keeps the first two,
    // going from 2 to 4 keeps both and gives the new graphs their default bands.
    const int32_t keep = std::min(oldCount, count);
    int32_t savedBands[kGraphMaxCount] = {};
    for (int32_t i = 0; i < keep; ++i) {
        savedBands[i] = panel->display.bandToView[i];
    }
    // Saved before DestroyGraphPanel clears the panel's pointer. From then on this function owns
    // the old plots.
    PlotWindow* oldWindows = panel->plotWindows;

    // The saved bands are needed because this call releases bandToView, and CreateGraphPanel fills
    // the new array with defaults.
    DestroyGraphPanel(panel, true);
    panel->display.graphCount = count;
    CreateGraphPanel(panel, source);

    // The new plots run before the old ones stop.
    if (oldWindows != nullptr) {
        for (int32_t i = 0; i < oldCount; ++i) {
            oldWindows[i].Stop();
        }
        ReleaseOwnedArray(oldWindows);
    }
    // The second condition matters when the new panel could not be built: graphsBuilt is then 0
    // and no band is written.
    for (int32_t i = 0; i < keep && i < panel->graphsBuilt; ++i) {
        SetGraphBand(panel, i, savedBands[i]);
    }
    // CreateGraphPanel wrote the captions for the default bands, so they are written again now
    // that the saved bands are back.
    RetitleGraphs(panel, source.bandCount, source.centreFreqs);
    return true;
}

// ---------------------------------------------------------------------------
// Bands, titles, captions

void SetGraphBand(GraphPanel* panel, int32_t graph, int32_t band) {
    if (graph < 0 || graph >= panel->graphsBuilt) {
        return;
    }
    // The atomic access lets another thread read the band while it changes. Relaxed order says
    // nothing about other data, so a new band must not be taken as a sign that something else is
    // ready. The caption keeps its old text until RetitleGraph runs.
    std::atomic_ref<int32_t>(panel->display.bandToView[graph]).store(band, std::memory_order_relaxed);
}

int32_t GraphBand(const GraphPanel* panel, int32_t graph) {
    if (graph < 0 || graph >= panel->graphsBuilt) {
        // Reads like a paused band, so callers that skip negative bands also skip a graph that
        // does not exist.
        return -1;
    }
    return std::atomic_ref<int32_t>(panel->display.bandToView[graph]).load(std::memory_order_relaxed);
}

void RetitleGraph(GraphPanel* panel, int32_t graph, int32_t bandCount, const double* centreFreqs) {
    if (graph < 0 || graph >= panel->graphsBuilt) {
        return;
    }
    GraphLabel& label = panel->graphLabels[graph];
    // The text is stored in the label first and then given to the widget, so the stored title is
    // right even where no widget could be made.
    BandTitle(label.title, panel->display.bandToView[graph], bandCount, centreFreqs);
    if (label.widget != nullptr) {
        label.widget->SetText(label.title);
    }
}

void RetitleGraphs(GraphPanel* panel, int32_t bandCount, const double* centreFreqs) {
    for (int32_t i = 0; i < panel->graphsBuilt; ++i) {
        RetitleGraph(panel, i, bandCount, centreFreqs);
    }
}

void RaiseGraphLabels(GraphPanel* panel) {
    for (int32_t i = 0; i < panel->graphsBuilt; ++i) {
        RaiseWindow(panel->graphLabels[i].window);
    }
}

// All or nothing: as long as one plot is unsettled it returns false and raises no caption, because
// a plot window that comes later would cover its caption again. Once all are settled it raises
// them and clears the flag, so later calls return true at once. Both the wait in CreateGraphPanel
// and the timer rely on this result.
bool RaiseLabelsAbovePlots(GraphPanel* panel) {
    if (panel->labelsAwaitPlots == 0) {
        return true;
    }
    for (int32_t i = 0; i < panel->graphsBuilt; ++i) {
        if (!PlotWindowSettled(panel->plotWindows[i])) {
            return false;
        }
    }
    RaiseGraphLabels(panel);
    panel->labelsAwaitPlots = 0;
    return true;
}

// One timer serves all captions, since its procedure looks at the whole panel. It sits on the
// first caption that has a window and ends with that window. When no caption has a window there is
// nothing to raise, and no timer is started.
void RaiseLabelsWhenPlotsExist(GraphPanel* panel) {
    for (int32_t i = 0; i < panel->graphsBuilt; ++i) {
        if (panel->graphLabels[i].window != nullptr) {
            SetTimer(panel->graphLabels[i].window, kLabelRaiseTimerId, kLabelRaisePeriodMs, LabelRaiseTimerProc);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Axes, limits, refreshes

void SetGraphTimeAxes(GraphPanel* panel, int32_t blockSize, int32_t sampleRate) {
    // Changes only the series' time values. The limits of the plots are in milliseconds as well,
    // so after a new block size or sample rate they have to be passed again through
    // ApplyGraphRanges.
    for (int32_t i = 0; i < panel->graphsBuilt; ++i) {
        // The plot reads x while it draws: rewrite it under the plot's lock.
        std::lock_guard<std::mutex> guard(panel->plotWindows[i].recordLock);
        WriteTimeAxis(panel->graphSeries[i], blockSize, sampleRate);
    }
}

void ApplyGraphRanges(GraphPanel* panel, const GraphSource& source) {
    for (int32_t i = 0; i < panel->graphsBuilt; ++i) {
        SetPlotLimits(panel->plotWindows[i], source);
    }
}

void DrawGraphAxes(GraphPanel* panel) {
    for (int32_t i = 0; i < panel->graphsBuilt; ++i) {
        panel->plotWindows[i].DrawAxes();
    }
}

void ResetGraphSeries(GraphPanel* panel) {
    for (int32_t i = 0; i < panel->graphsBuilt; ++i) {
        PlotSeries* series = panel->graphSeries[i];
        if (series != nullptr && series->values != nullptr) {
            const int32_t count = series->nx * series->ny;
            // Clears the series' own buffer, not the histories, and publishes it so that the zeros
            // replace what was published last. The histories keep their values, and the next
            // PublishGraphHistories shows them again.
            std::memset(series->values, 0, static_cast<size_t>(count) * sizeof(double));
            PlotSeries::Publish(series, series->values, count);
        }
        // Runs for a null series too, which leaves that plot without one.
        panel->plotWindows[i].AttachSeries(series);
    }
}

void PostGraphRefreshes(GraphPanel* panel) {
    for (int32_t i = 0; i < panel->graphsBuilt; ++i) {
        panel->plotWindows[i].PostRefresh();
    }
}

void RequestGraphRefreshes(GraphPanel* panel) {
    for (int32_t i = 0; i < panel->graphsBuilt; ++i) {
        panel->plotWindows[i].RequestRefresh();
    }
}

void RequestUnpausedGraphRefreshes(GraphPanel* panel) {
    for (int32_t i = 0; i < panel->graphsBuilt; ++i) {
        // Read once into a local, so the test for a pause and the choice of readout below agree
        // even if the band changes in between.
        const int32_t band = GraphBand(panel, i);
        if (band >= 0) {
            // The broadband graph shows the estimates as numbers (map style).
            panel->plotWindows[i].SetReadout(band == 0 ? panel->latestAzimuthDeg : nullptr,
                                             band == 0 ? panel->trackedAzimuthDeg : nullptr);
            panel->plotWindows[i].RequestRefresh();
        }
    }
}

void SetGraphStyle(GraphPanel* panel, int32_t style) {
    // Any nonzero style counts as 1. CreateGraphPanel reads this value, so plots built later get
    // the same style.
    panel->display.graphStyle = style != 0 ? 1 : 0;
    for (int32_t i = 0; i < panel->graphsBuilt; ++i) {
        panel->plotWindows[i].SetStyle(panel->display.graphStyle, kGraphCaptionCover);
        panel->plotWindows[i].SetReadout(GraphBand(panel, i) == 0 ? panel->latestAzimuthDeg : nullptr,
                                         GraphBand(panel, i) == 0 ? panel->trackedAzimuthDeg : nullptr);
        // Paused graphs are refreshed as well, unlike in RequestUnpausedGraphRefreshes, because
        // the new style has to appear on every graph.
        panel->plotWindows[i].PostRefresh();
    }
}

// ---------------------------------------------------------------------------
// Hand-over

void PublishGraphHistories(GraphPanel* panel, double* const* bandHistory, int32_t historyCount,
                           int32_t valuesPerHistory) {
    if (bandHistory == nullptr) {
        return;
    }
    for (int32_t i = 0; i < panel->graphsBuilt; ++i) {
        // The band picks the history, so several graphs may show the same one: with bands 0, 2 and
        // 2, history 0 is published once and history 2 twice, each time to another series.
        // Histories that no graph shows are not read.
        const int32_t band = GraphBand(panel, i);
        PlotSeries* series = panel->graphSeries[i];
        if (band < 0 || band >= historyCount || series == nullptr || bandHistory[band] == nullptr) {
            continue;   // paused graphs keep their last picture
        }
        // Limits the count to what the series holds: a history of 27150 values and a series of 100
        // x 181 give 18100.
        const int32_t count = std::min(valuesPerHistory, series->nx * series->ny);
        if (count > 0) {
            // Passes the history itself as the source, without the copy into series->values that
            // CopyHistoryIntoSeries makes first.
            PlotSeries::Publish(series, bandHistory[band], count);
        }
    }
}
