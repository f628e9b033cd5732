// A main dialog with a graph panel on the headless layer, fed by stand-in
// histories that behave as the analysis's: newest frame first, resized
// keeping the newest frames.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "tests/ui/ui_test_support.h"
#include "ui/graph_panel.h"
#include "ui/main_dialog.h"

namespace ui_test {

// bandCount + 1 histories of columns x rows values; value of history h,
// frame t, position p: h * 10000 + t * 100 + p + 1 (never 0).
struct StandInHistories {
    int32_t columns = 0;
    int32_t rows = 0;
    std::vector<std::vector<double>> histories;
    std::vector<double*> pointers;

    void Make(int32_t count, int32_t newColumns, int32_t newRows) {
        columns = newColumns;
        rows = newRows;
        histories.assign(count, std::vector<double>(static_cast<size_t>(columns) * rows));
        for (int32_t h = 0; h < count; ++h) {
            for (int32_t t = 0; t < columns; ++t) {
                for (int32_t p = 0; p < rows; ++p) {
                    histories[h][t * rows + p] = Marked(h, t, p);
                }
            }
        }
        Point();
    }
    static double Marked(int32_t h, int32_t t, int32_t p) { return h * 10000.0 + t * 100.0 + p + 1.0; }
    void Resize(int32_t newColumns) {
        for (std::vector<double>& history : histories) {
            history.resize(static_cast<size_t>(newColumns) * rows, 0.0);   // newest frames stay in front
            std::fill(history.begin() + static_cast<std::ptrdiff_t>(std::min(columns, newColumns)) * rows,
                      history.end(), 0.0);
        }
        columns = newColumns;
        Point();
    }
    void Point() {
        pointers.clear();
        for (std::vector<double>& history : histories) {
            pointers.push_back(history.data());
        }
    }
};

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        TqSelectBackend(TQ_BACKEND_HEADLESS);
        TqSetDebugOutput(&DebugLines::Sink, &debug);
        histories.Make(bandCount + 1, 50, 25);
        ASSERT_NE(CreateMainDialog(&panel, nullptr), nullptr);
    }
    void TearDown() override {
        DestroyGraphPanel(&panel, false);
        DestroyMainDialog(&panel);
        TqSetDebugOutput(nullptr, nullptr);
    }

    GraphSource Source() {
        GraphSource source;
        source.bandCount = bandCount;
        source.centreFreqs = withCentreFreqs ? centreFreqs : nullptr;
        source.blockSize = 2200;
        source.sampleRate = 44100;
        source.historyColumns = histories.columns;
        source.positionRows = histories.rows;
        source.graphBounds = bounds;
        source.bandHistory = histories.pointers.data();
        source.historyCount = static_cast<int32_t>(histories.pointers.size());
        return source;
    }

    // The dialog's client area becomes width x height (a top-level window's
    // rectangle is its client area), then the panel is built for `count`.
    void Build(int32_t count, int32_t width, int32_t height) {
        ResizeDialog(width, height);
        panel.display.graphCount = count;
        CreateGraphPanel(&panel, Source());
        ASSERT_EQ(panel.graphsBuilt, count);
    }
    void ResizeDialog(int32_t width, int32_t height) {
        ASSERT_TRUE(SetWindowPos(panel.dialog, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOMOVE));
    }
    // Shows the dialog and waits until every plot and caption has painted.
    void ShowAndSettle() {
        ShowWindow(panel.dialog, SW_SHOW);
        ASSERT_TRUE(TqWaitForPaints(panel.dialog, 30000));
    }
    // The caption's own picture shows unchanged in the composed dialog.
    int32_t CaptionDifferences(int32_t graph) {
        Picture whole;
        Picture caption;
        EXPECT_TRUE(whole.Compose(panel.dialog));
        EXPECT_TRUE(caption.Compose(panel.graphLabels[graph].window));
        const RECT at = RectInParent(panel.graphLabels[graph].window, panel.dialog);
        return CountDifferences(whole, caption, at.left, at.top);
    }

    // New bounds as the effect applies them, on the stand-in histories:
    // clamped and written back; when anything changed, a new x max re-makes
    // histories and series, then the stored bounds change, the notice goes
    // out and the plots get the new limits. True when anything changed.
    bool ChangeBounds(GraphSource* source, double* given) {
        const GraphBoundsChange change = ClampGraphBounds(bounds, given, source->historyColumns);
        std::copy(std::begin(change.given), std::end(change.given), given);
        if (!change.changed) return false;
        const bool resized = change.newHistoryColumns > 0;
        if (resized) {
            resizedTo.push_back(change.newHistoryColumns);
            histories.Resize(change.newHistoryColumns);
            source->historyColumns = change.newHistoryColumns;
            source->bandHistory = histories.pointers.data();
            source->historyCount = static_cast<int32_t>(histories.pointers.size());
            RemakeGraphSeriesFromHistories(&panel, *source);
        }
        std::copy(std::begin(change.stored), std::end(change.stored), bounds);
        boundsNotices++;
        GraphSource limits = *source;
        limits.graphBounds = bounds;
        ShowGraphBounds(&panel, limits, resized);
        return true;
    }

    DebugLines debug;
    GraphPanel panel;
    int32_t bandCount = 4;
    double centreFreqs[8] = {100.0, 200.0, 456.789, 800.0, 1000.0, 1200.0, 1400.0, 1600.0};
    bool withCentreFreqs = true;
    double bounds[6] = {0.0, 50.0, -90.0, 90.0, 0.0, 1.0};
    StandInHistories histories;
    std::vector<int32_t> resizedTo;
    int32_t boundsNotices = 0;
};

}  // namespace ui_test
