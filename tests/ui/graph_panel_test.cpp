// The graph panel in its dialog: building, titles, series, bounds, graph
// count, the hand-over and what a composed picture shows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "tests/ui/panel_fixture.h"
#include "ui/text_line_wnd.h"

namespace {

using ui_test::PanelTest;
using ui_test::StandInHistories;

// Length of one frame at the block size and sample rate the fixture starts with, about 49.89 ms.
// Bounds on x count frames, while plot limits are in milliseconds, so the tests multiply by this.
constexpr double kFrameMs = 1000.0 * 2200 / 44100;

// Helpers that read what a plot was given. The attached series and the requested limits are read
// under the plot's recordLock; the panel's own fields are read directly.
class GraphPanelTest : public PanelTest {
protected:
    // The lock covers the reading of the pointer, not later reads of the series it points to.
    PlotSeries* AttachedSeries(int32_t graph) {
        std::lock_guard<std::mutex> guard(panel.plotWindows[graph].recordLock);
        return panel.plotWindows[graph].series;
    }
    // Returns a copy, so the limits can be compared after the lock is released.
    PlotLimits Requested(int32_t graph, PlotAxis axis) {
        std::lock_guard<std::mutex> guard(panel.plotWindows[graph].recordLock);
        return panel.plotWindows[graph].view.requested[axis];
    }
    // The title is held twice, in the label and in its widget, and both must agree. A failed
    // ASSERT_NE leaves this helper but not the calling test.
    void ExpectTitle(int32_t graph, const char* title) {
        EXPECT_STREQ(panel.graphLabels[graph].title, title) << graph;
        ASSERT_NE(panel.graphLabels[graph].widget, nullptr);
        EXPECT_STREQ(panel.graphLabels[graph].widget->text, title) << graph;
    }
    // The bands are all set before the captions are rewritten in one pass. Entry i goes to graph
    // i, so the list must not be longer than the number of graphs.
    void SetBands(const std::vector<int32_t>& bands) {
        for (size_t i = 0; i < bands.size(); ++i) {
            SetGraphBand(&panel, static_cast<int32_t>(i), bands[i]);
        }
        RetitleGraphs(&panel, bandCount, centreFreqs);
    }
    // Takes the entries of the graphs that are built; anything after them in bandToView is left
    // out.
    std::vector<int32_t> Bands() {
        return std::vector<int32_t>(panel.display.bandToView, panel.display.bandToView + panel.graphsBuilt);
    }
    // Compares exactly, without a tolerance: a bound is either kept as given or replaced by a
    // fixed limit or another bound.
    void ExpectBounds(const double* actual, std::vector<double> expected) {
        for (int32_t i = 0; i < 6; ++i) {
            EXPECT_EQ(actual[i], expected[i]) << "bound " << i;
        }
    }
};

// Six graphs in 800 x 600 make two rows of three. The checks go from the panel's own records to
// each plot's titles, series and limits, and last to the real window position.
TEST_F(GraphPanelTest, BuildsCaptionedPlotsWithDefaultBandsSeriesAndLimits) {
    Build(6, 800, 600);
    EXPECT_EQ(panel.gridRows, 2);
    EXPECT_EQ(panel.gridCols, 3);
    EXPECT_EQ(panel.gridCells[4].row, 1);
    EXPECT_EQ(panel.gridCells[4].column, 1);
    EXPECT_EQ(Bands(), (std::vector<int32_t>{0, 1, 2, 3, 4, 4}));
    EXPECT_STREQ(panel.plotFont.face, "Times New Roman");
    EXPECT_EQ(panel.plotFont.points, 10);

    ExpectTitle(0, "BroadBand");
    ExpectTitle(3, "Band 3 - Central Freq 456.79 Hz");
    ExpectTitle(5, "Band 4 - Central Freq 800.00 Hz");
    // Graph 4 sits in row 1, column 1: x is 800 / 3 + 2 = 268 and y is 600 / 2 + 2 + 10 = 312.
    const GraphLabel& label = panel.graphLabels[4];
    EXPECT_EQ(label.x, 268);
    EXPECT_EQ(label.y, 312);
    EXPECT_EQ(label.width, 262);
    EXPECT_EQ(label.height, 20);
    EXPECT_EQ(GetParent(label.window), panel.dialog);

    for (int32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        PlotWindow& plot = panel.plotWindows[i];
        EXPECT_EQ(std::string(plot.className), "GRAPH" + std::to_string(i));
        EXPECT_EQ(plot.parent, panel.dialog);
        EXPECT_STREQ(plot.fontFace, "Times New Roman");
        EXPECT_STREQ(plot.view.xTitle, "Time [ms]");
        EXPECT_STREQ(plot.view.yTitle, "Position [degree]");
        EXPECT_STREQ(plot.view.zTitle, "Probability");
        const PlotSeries* series = panel.graphSeries[i];
        ASSERT_NE(series, nullptr);
        // The plot shares the panel's series by pointer, so what the panel later writes there is
        // what the plot has attached.
        EXPECT_EQ(AttachedSeries(i), series);
        EXPECT_EQ(std::string(series->name), "DATA" + std::to_string(i));
        ASSERT_EQ(series->nx, 50);
        ASSERT_EQ(series->ny, 25);
        // x[j] is the start of frame j, so the last one is 49 frames or about 2444.4 ms, while the
        // x limit checked below reaches 50 frames, about 2494.3 ms.
        for (int32_t j = 0; j < 50; ++j) {
            EXPECT_DOUBLE_EQ(series->x[j], j * 1000.0 * 2200 / 44100);
        }
        // 25 positions span 180 degrees in 24 steps of 7.5, from -90 to 90.
        for (int32_t j = 0; j < 25; ++j) {
            EXPECT_DOUBLE_EQ(series->y[j], j * 180.0 / 24 - 90.0);
        }
        for (int32_t k = 0; k < 50 * 25; ++k) {
            ASSERT_EQ(series->values[k], 0.0);
        }
        EXPECT_DOUBLE_EQ(Requested(i, kPlotAxisX).max, 50 * kFrameMs);
        EXPECT_EQ(Requested(i, kPlotAxisY).min, -90.0);
        EXPECT_EQ(Requested(i, kPlotAxisZ).max, 1.0);
    }
    // The window must stand where the layout put the plot: same x as its label, but 10 pixels
    // higher.
    const RECT plotAt = ui_test::RectInParent(panel.plotWindows[4].WindowHandle(), panel.dialog);
    EXPECT_EQ(plotAt.left, 268);
    EXPECT_EQ(plotAt.top, 302);
    EXPECT_EQ(plotAt.right - plotAt.left, 262);
    EXPECT_EQ(plotAt.bottom - plotAt.top, 296);
}

// Six graphs still use 10 points; from nine on the cells are small enough to need 6. The size is
// checked in the panel's font and again in the last plot.
TEST_F(GraphPanelTest, NineGraphsAndMoreUseTheSmallFont) {
    Build(9, 600, 600);
    EXPECT_EQ(panel.plotFont.points, 6);
    EXPECT_EQ(panel.plotWindows[8].fontPoints, 6);
    EXPECT_EQ(panel.gridCells[8].row, 2);
    EXPECT_EQ(panel.gridCells[8].column, 2);
}

// Without centre frequencies the captions stay empty, broadband included, until a retitle supplies
// them. Band -1 stands for a paused graph.
TEST_F(GraphPanelTest, TitlesWaitForTheFilterbankAndFollowTheBands) {
    // Has to be set before Build, which creates the captions.
    withCentreFreqs = false;
    Build(2, 400, 300);
    ExpectTitle(0, "");
    ExpectTitle(1, "");
    RaiseGraphLabels(&panel);
    RetitleGraphs(&panel, bandCount, centreFreqs);
    ExpectTitle(0, "BroadBand");
    ExpectTitle(1, "Band 1 - Central Freq 100.00 Hz");
    SetGraphBand(&panel, 1, -1);
    RetitleGraph(&panel, 1, bandCount, centreFreqs);
    ExpectTitle(1, "Pause");
    EXPECT_EQ(GraphBand(&panel, 1), -1);
}

// The whole dialog is composed into one picture, so a caption hidden by its plot would be missing
// from it.
TEST_F(GraphPanelTest, EveryCaptionShowsAboveItsPlot) {
    Build(4, 600, 400);
    ShowAndSettle();
    ASSERT_TRUE(TqSaveWindowPng(panel.dialog, TAVMIR_TEST_OUTPUT_DIR "/ui_graph_panel.png"));
    ui_test::Picture whole;
    ASSERT_TRUE(whole.Compose(panel.dialog));
    for (int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // 0 while the caption lies on top; the timer test below gets a positive number once it is
        // pushed under its plot.
        EXPECT_EQ(CaptionDifferences(i), 0);
        const GraphLabel& label = panel.graphLabels[i];
        EXPECT_GT(ui_test::FindLit(whole, label.x, label.y, label.width, label.height).count, 20);
        // The plot drew its box below the caption.
        const GraphRect plot = GraphPlotRect(panel.gridCells[i], 2, 2, 600, 400);
        // The region runs from the caption's lower edge to the plot's. For graph 0 that is y 32
        // with a height of 2 + 196 - 12 - 20 = 166, so the lit pixels of the caption are not
        // counted.
        EXPECT_GT(ui_test::FindLit(whole, plot.x, label.y + label.height, plot.width,
                                   plot.y + plot.height - label.y - label.height).count, 100);
    }
}

TEST_F(GraphPanelTest, LateCaptionsAreRaisedByTheTimerOnce) {
    Build(2, 400, 300);
    ShowAndSettle();
    const HWND caption = panel.graphLabels[1].window;
    // As when the plot windows came after CreateGraphPanel stopped waiting.
    SetWindowPos(caption, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // The new stacking order shows in a picture only after the windows have painted, so each
    // comparison waits for that first.
    ASSERT_TRUE(TqWaitForPaints(panel.dialog, 30000));
    ASSERT_GT(CaptionDifferences(1), 0);
    // The flag says that captions still wait for their plots. It is set before the call that
    // starts the timer and must be back at 0 once the captions are raised.
    panel.labelsAwaitPlots = 1;
    RaiseLabelsWhenPlotsExist(&panel);
    // Timer messages are delivered only while this thread pumps its queue, so a plain sleep would
    // leave the caption below.
    ui_test::PumpMessagesFor(150);
    ASSERT_TRUE(TqWaitForPaints(panel.dialog, 30000));
    EXPECT_EQ(CaptionDifferences(1), 0);
    EXPECT_EQ(panel.labelsAwaitPlots, 0);

    // The timer is gone: nothing raises the caption any more.
    SetWindowPos(caption, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // Pumping again gives a timer that was still running the chance to fire, which would raise the
    // caption and fail the check.
    ui_test::PumpMessagesFor(100);
    ASSERT_TRUE(TqWaitForPaints(panel.dialog, 30000));
    EXPECT_GT(CaptionDifferences(1), 0);
}

// With false the panel ends its plots and captions itself. With true it lets go of the plot array,
// and the caller has to stop the plots and free them.
TEST_F(GraphPanelTest, DestroyStopsPlotsAndCaptionsOrKeepsThePlotsWhenAsked) {
    Build(2, 400, 300);
    // The handles are taken first because the panel forgets its plots and labels when it is
    // destroyed.
    const HWND plot0 = panel.plotWindows[0].WindowHandle();
    const HWND label0 = panel.graphLabels[0].window;
    ASSERT_NE(plot0, nullptr);
    DestroyGraphPanel(&panel, false);
    EXPECT_FALSE(IsWindow(plot0));
    EXPECT_FALSE(IsWindow(label0));
    EXPECT_EQ(panel.graphsBuilt, 0);
    EXPECT_EQ(panel.plotWindows, nullptr);
    EXPECT_EQ(BaseWndWidgetCount(), 0);
    // The dialog is not the panel's to destroy, which is what lets Build run again below.
    EXPECT_TRUE(IsWindow(panel.dialog));
    DestroyGraphPanel(&panel, false);   // safe on an empty panel

    Build(2, 400, 300);
    // Saved before the call, which sets panel.plotWindows to null; afterwards this is the only
    // pointer the test has to the array.
    PlotWindow* kept = panel.plotWindows;
    const HWND keptWindow = kept[1].WindowHandle();
    DestroyGraphPanel(&panel, true);
    EXPECT_EQ(panel.plotWindows, nullptr);
    EXPECT_TRUE(IsWindow(keptWindow));
    {
        std::lock_guard<std::mutex> guard(kept[1].recordLock);
        // A kept plot is detached from its series, so it does not go on reading one that belonged
        // to the destroyed panel.
        EXPECT_EQ(kept[1].series, nullptr);
    }
    // Each plot is stopped before the array is freed, so no window is left using a deleted
    // PlotWindow.
    kept[0].Stop();
    kept[1].Stop();
    delete[] kept;
    EXPECT_FALSE(IsWindow(keptWindow));
}

// One source serves all the calls, because ChangeBounds records the new history length in it and
// the next call compares against that. The steps therefore depend on their order.
TEST_F(GraphPanelTest, BoundsAreClampedInOrderAndWrittenBack) {
    Build(2, 400, 300);
    GraphSource source = Source();

    double given[6] = {30, 10, -120, 200, 0, 1};
    EXPECT_TRUE(ChangeBounds(&source, given));
    ExpectBounds(bounds, {30, 30, -90, 90, 0, 1});
    ExpectBounds(given, {30, 30, -90, 90, 0, 1});
    EXPECT_EQ(boundsNotices, 1);
    // resizedTo collects the requested history lengths. It grows only when the whole number of
    // frames changes, so it ends with three entries although more calls than that change the
    // bounds.
    EXPECT_EQ(resizedTo, (std::vector<int32_t>{30}));
    EXPECT_DOUBLE_EQ(Requested(1, kPlotAxisX).min, 30 * kFrameMs);
    EXPECT_DOUBLE_EQ(Requested(1, kPlotAxisX).max, 30 * kFrameMs);

    // The same bounds again: nothing happens, nobody is told.
    double same[6] = {30, 30, -90, 90, 0, 1};
    PlotSeries* before = panel.graphSeries[0];
    EXPECT_FALSE(ChangeBounds(&source, same));
    EXPECT_EQ(boundsNotices, 1);
    EXPECT_EQ(resizedTo.size(), 1u);
    // The same pointer shows that the series was not remade.
    EXPECT_EQ(panel.graphSeries[0], before);

    // Values that are not finite keep the stored ones.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    double broken[6] = {nan, inf, -inf, nan, inf, nan};
    EXPECT_FALSE(ChangeBounds(&source, broken));
    ExpectBounds(bounds, {30, 30, -90, 90, 0, 1});
    ExpectBounds(broken, {30, 30, -90, 90, 0, 1});

    // x max is capped at 10 000 frames; below 1 it keeps one frame.
    double huge[6] = {0, 1e12, -90, 90, 0, 1};
    EXPECT_TRUE(ChangeBounds(&source, huge));
    EXPECT_EQ(bounds[1], 10000.0);
    EXPECT_EQ(panel.graphSeries[0]->nx, 10000);
    double tiny[6] = {0, 0.4, -90, 90, 0, 1};
    EXPECT_TRUE(ChangeBounds(&source, tiny));
    // The bound stays at 0.4 although the history has one column: the limit is fractional, the
    // storage is not.
    EXPECT_EQ(bounds[1], 0.4);
    EXPECT_EQ(resizedTo, (std::vector<int32_t>{30, 10000, 1}));
    EXPECT_EQ(panel.graphSeries[1]->nx, 1);
    EXPECT_EQ(source.historyColumns, 1);
    // An x max (and x min) far below any frame count keeps one frame as well.
    double negative[6] = {-1e300, -1e300, -90, 90, 0, 1};
    EXPECT_TRUE(ChangeBounds(&source, negative));
    EXPECT_EQ(bounds[1], -1e300);
    EXPECT_EQ(source.historyColumns, 1);
    // Puts x back to 0 and 0.4, so that the next call changes y alone.
    double back[6] = {0, 0.4, -90, 90, 0, 1};
    EXPECT_TRUE(ChangeBounds(&source, back));

    // A y min above 90 pulls the y max below it; the plot refuses those
    // limits and keeps its previous ones.
    double high[6] = {0, 0.4, 95, 0, 0, 1};
    EXPECT_TRUE(ChangeBounds(&source, high));
    ExpectBounds(bounds, {0, 0.4, 95, 90, 0, 1});
    EXPECT_EQ(Requested(0, kPlotAxisY).min, -90.0);
    EXPECT_EQ(Requested(0, kPlotAxisY).max, 90.0);
}

// The history grows from 50 to 100 frames. Row 0 is the newest frame, so the old frames keep their
// rows and rows 50 to 99 are filled with zeros.
TEST_F(GraphPanelTest, RaisingXMaxKeepsTheNewestFramesAndZeroesTheRest) {
    Build(4, 600, 400);
    // A paused graph gets a longer series as well, but nothing is copied into it.
    SetGraphBand(&panel, 3, -1);
    PlotSeries* oldSeries = panel.graphSeries[0];
    GraphSource source = Source();
    double given[6] = {0, 100.7, -90, 90, 0, 1};
    ASSERT_TRUE(ChangeBounds(&source, given));
    EXPECT_EQ(bounds[1], 100.7);
    // 100.7 frames give 100 whole columns, while the x limit below keeps the fraction: 100.7
    // frames are about 5023.6 ms.
    EXPECT_EQ(resizedTo, (std::vector<int32_t>{100}));
    EXPECT_DOUBLE_EQ(Requested(0, kPlotAxisX).max, 100.7 * kFrameMs);

    for (int32_t g = 0; g < 4; ++g) {
        SCOPED_TRACE(g);
        PlotSeries* series = panel.graphSeries[g];
        ASSERT_EQ(series->nx, 100);
        ASSERT_EQ(series->ny, 25);
        EXPECT_EQ(AttachedSeries(g), series);
        EXPECT_DOUBLE_EQ(series->x[99], 99 * 1000.0 * 2200 / 44100);
        // Graphs 0 to 2 still show their default bands, whose numbers equal the graph numbers.
        const int32_t band = g < 3 ? g : -1;
        for (int32_t t = 0; t < 100; ++t) {
            for (int32_t p = 0; p < 25; ++p) {
                // Values lie frame by frame, 25 positions each: frame 2, position 3 is at 2 * 25 +
                // 3 = 53.
                const double expected = (band >= 0 && t < 50) ? StandInHistories::Marked(band, t, p) : 0.0;
                ASSERT_EQ(series->values[t * 25 + p], expected) << t << " " << p;
            }
        }
    }
    EXPECT_NE(panel.graphSeries[0], oldSeries);
}

// Going from 50 to 20 frames drops the 30 oldest. As the newest comes first, rows 0 to 19 are the
// ones that stay, 500 values in all.
TEST_F(GraphPanelTest, LoweringXMaxKeepsTheNewestFrames) {
    Build(1, 400, 300);
    GraphSource source = Source();
    double given[6] = {0, 20, -90, 90, 0, 1};
    ASSERT_TRUE(ChangeBounds(&source, given));
    const PlotSeries* series = panel.graphSeries[0];
    ASSERT_EQ(series->nx, 20);
    for (int32_t t = 0; t < 20; ++t) {
        for (int32_t p = 0; p < 25; ++p) {
            ASSERT_EQ(series->values[t * 25 + p], StandInHistories::Marked(0, t, p));
        }
    }
}

TEST_F(GraphPanelTest, ChangingTheGraphCountKeepsTheBandsOfTheGraphsThatRemain) {
    // Raised before Build so that bands 5 and 7 exist.
    bandCount = 8;
    Build(4, 600, 400);
    SetBands({5, 7, 0, -1});
    // Changing the count replaces every plot window, also those of graphs that remain, so the old
    // handles are collected beforehand and must all be dead afterwards.
    std::vector<HWND> oldPlots;
    for (int32_t i = 0; i < 4; ++i) {
        oldPlots.push_back(panel.plotWindows[i].WindowHandle());
    }

    ASSERT_TRUE(SetGraphCount(&panel, 2, Source()));
    EXPECT_EQ(panel.display.graphCount, 2);
    EXPECT_EQ(panel.gridRows, 1);
    EXPECT_EQ(panel.gridCols, 2);
    EXPECT_EQ(Bands(), (std::vector<int32_t>{5, 7}));
    ExpectTitle(0, "Band 5 - Central Freq 1000.00 Hz");
    ExpectTitle(1, "Band 7 - Central Freq 1400.00 Hz");
    for (HWND old : oldPlots) {
        EXPECT_FALSE(IsWindow(old));
    }
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_NE(panel.plotWindows[i].WindowHandle(), nullptr);
        EXPECT_EQ(AttachedSeries(i), panel.graphSeries[i]);
    }

    ASSERT_TRUE(SetGraphCount(&panel, 4, Source()));
    // Graphs 2 and 3 come back with their default bands, not with the 0 and -1 they had before
    // they were removed.
    EXPECT_EQ(Bands(), (std::vector<int32_t>{5, 7, 2, 3}));
    ExpectTitle(2, "Band 2 - Central Freq 200.00 Hz");
    EXPECT_FALSE(SetGraphCount(&panel, 4, Source()));

    // Counts outside 1 ... 16 are brought into range.
    ASSERT_TRUE(SetGraphCount(&panel, 0, Source()));
    EXPECT_EQ(panel.display.graphCount, 1);
    EXPECT_EQ(Bands(), (std::vector<int32_t>{5}));
    // -3 is brought to 1, which is already the count, so nothing is rebuilt and the result is
    // false.
    EXPECT_FALSE(SetGraphCount(&panel, -3, Source()));
}

TEST_F(GraphPanelTest, HandOverCopiesTheChosenHistoriesIntoUnpausedGraphs) {
    Build(4, 600, 400);
    SetBands({0, 2, -1, 9});   // 9: no such history
    // Histories are indexed by band, broadband first, hence bandCount + 1 of them. The length
    // given is 1750 values, 500 more than a series holds, and the copy has to stop at the series'
    // 1250.
    PublishGraphHistories(&panel, histories.pointers.data(), bandCount + 1, 50 * 25 + 500);
    for (int32_t k = 0; k < 50 * 25; ++k) {
        ASSERT_EQ(panel.graphSeries[0]->values[k], histories.histories[0][k]);
        ASSERT_EQ(panel.graphSeries[1]->values[k], histories.histories[2][k]);
        ASSERT_EQ(panel.graphSeries[2]->values[k], 0.0);
        ASSERT_EQ(panel.graphSeries[3]->values[k], 0.0);
    }
    // Only as many values as the history holds.
    std::fill(histories.histories[0].begin(), histories.histories[0].end(), 7.0);
    PublishGraphHistories(&panel, histories.pointers.data(), bandCount + 1, 10);
    EXPECT_EQ(panel.graphSeries[0]->values[9], 7.0);
    // Index 10 is frame 0, position 10. It keeps the value from the first hand-over, since the
    // second one offered only indices 0 to 9.
    EXPECT_EQ(panel.graphSeries[0]->values[10], StandInHistories::Marked(0, 0, 10));

    // Start: every series zeroed and attached again.
    panel.plotWindows[1].AttachSeries(nullptr);
    ResetGraphSeries(&panel);
    for (int32_t g = 0; g < 4; ++g) {
        EXPECT_EQ(AttachedSeries(g), panel.graphSeries[g]);
        for (int32_t k = 0; k < 50 * 25; ++k) {
            ASSERT_EQ(panel.graphSeries[g]->values[k], 0.0);
        }
    }
}

TEST_F(GraphPanelTest, ANewPositionCountRemakesEverySeries) {
    Build(2, 400, 300);
    histories.Make(bandCount + 1, 50, 37);
    // Moves the visible limit only: the position axis still starts at -90, now with 36 steps of 5
    // degrees.
    bounds[2] = -45.0;
    RebuildGraphSeries(&panel, Source());
    for (int32_t g = 0; g < 2; ++g) {
        const PlotSeries* series = panel.graphSeries[g];
        ASSERT_EQ(series->ny, 37);
        ASSERT_EQ(series->nx, 50);
        EXPECT_EQ(AttachedSeries(g), series);
        for (int32_t j = 0; j < 37; ++j) {
            EXPECT_DOUBLE_EQ(series->y[j], -90.0 + 5.0 * j);
        }
        for (int32_t k = 0; k < 50 * 37; ++k) {
            ASSERT_EQ(series->values[k], 0.0);
        }
        EXPECT_EQ(Requested(g, kPlotAxisY).min, -45.0);
    }

    // A single position sits at -90 degrees.
    histories.Make(bandCount + 1, 50, 1);
    // With one position, the spacing 180 / (count - 1) would divide by zero, so this count needs
    // its own case.
    RebuildGraphSeries(&panel, Source());
    ASSERT_EQ(panel.graphSeries[0]->ny, 1);
    EXPECT_EQ(panel.graphSeries[0]->y[0], -90.0);
}

// Two calls are involved: one rewrites the times in the series, the other the limits of the plots.
// With 1000 samples at 48000 Hz a frame lasts about 20.83 ms, so the last time is about 1020.8 ms
// and the limit about 1041.7 ms.
TEST_F(GraphPanelTest, TimeAxesAndLimitsFollowTheFrameLength) {
    Build(2, 400, 300);
    SetGraphTimeAxes(&panel, 1000, 48000);
    GraphSource source = Source();
    source.blockSize = 1000;
    source.sampleRate = 48000;
    ApplyGraphRanges(&panel, source);
    for (int32_t g = 0; g < 2; ++g) {
        for (int32_t j = 0; j < 50; ++j) {
            EXPECT_DOUBLE_EQ(panel.graphSeries[g]->x[j], j * 1000.0 * 1000 / 48000);
        }
        EXPECT_DOUBLE_EQ(Requested(g, kPlotAxisX).max, 50 * 1000.0 * 1000 / 48000);
    }
}

}  // namespace
