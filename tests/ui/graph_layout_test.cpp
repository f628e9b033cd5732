// Grid, cell geometry, titles, default bands and frame times: what the
// panel computes before any window exists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "ui/graph_layout.h"

namespace {

// Counts without a grid of their own fall back to a single cell: 3 lies between two valid counts,
// 0 and -4 lie below the range and 17 above it.
TEST(GraphLayout, GridByGraphCount) {
    struct Case {
        int32_t count;
        int32_t rows;
        int32_t cols;
    };
    const Case cases[] = {{1, 1, 1}, {2, 1, 2}, {4, 2, 2}, {6, 2, 3},  {9, 3, 3}, {12, 3, 4},
                          {16, 4, 4}, {3, 1, 1}, {0, 1, 1}, {-4, 1, 1}, {17, 1, 1}};
    for (const Case& c : cases) {
        // No row expects -1, so an output that GraphGrid leaves unwritten fails the comparison.
        int32_t rows = -1;
        int32_t cols = -1;
        GraphGrid(c.count, &rows, &cols);
        EXPECT_EQ(rows, c.rows) << c.count;
        EXPECT_EQ(cols, c.cols) << c.count;
    }
}

// The second argument is the number of columns: graph 6 of a grid four wide goes to row 6 / 4 = 1,
// column 6 % 4 = 2.
TEST(GraphLayout, GraphsFillTheGridRowByRow) {
    const GridCell cells12[] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1},
                                {1, 2}, {1, 3}, {2, 0}, {2, 1}, {2, 2}, {2, 3}};
    for (int32_t i = 0; i < 12; ++i) {
        const GridCell cell = GraphCellOf(i, 4);
        EXPECT_EQ(cell.row, cells12[i].row) << i;
        EXPECT_EQ(cell.column, cells12[i].column) << i;
    }
}

// A plot is inset by 2 pixels on each side of its cell, and its label starts 10 pixels below the
// plot's top with a height of 20. For column 1 of 3 in a width of 800 the cell starts at 800 / 3 =
// 266, so x is 268 and the width 266 - 4 = 262.
TEST(GraphLayout, CellGeometryMultipliesBeforeItDivides) {
    struct Case {
        GridCell cell;
        int32_t rows, cols, width, height;
        GraphRect plot, label;
    };
    const Case cases[] = {
        {{1, 1}, 2, 2, 600, 400, {302, 202, 296, 196}, {302, 212, 296, 20}},
        {{1, 1}, 2, 3, 800, 600, {268, 302, 262, 296}, {268, 312, 262, 20}},
        // 2 * 1001 / 3 = 667 (not 2 * 333 = 666).
        {{2, 2}, 3, 3, 1001, 1001, {669, 669, 329, 329}, {669, 679, 329, 20}},
        {{0, 0}, 1, 1, 591, 337, {2, 2, 587, 333}, {2, 12, 587, 20}},
    };
    for (const Case& c : cases) {
        const GraphRect plot = GraphPlotRect(c.cell, c.rows, c.cols, c.width, c.height);
        const GraphRect label = GraphLabelRect(c.cell, c.rows, c.cols, c.width, c.height);
        EXPECT_EQ(plot.x, c.plot.x);
        EXPECT_EQ(plot.y, c.plot.y);
        EXPECT_EQ(plot.width, c.plot.width);
        EXPECT_EQ(plot.height, c.plot.height);
        EXPECT_EQ(label.x, c.label.x);
        EXPECT_EQ(label.y, c.label.y);
        EXPECT_EQ(label.width, c.label.width);
        EXPECT_EQ(label.height, c.label.height);
    }
}

// Band n reads centres[n - 1], because band 0 is the broadband signal and has no centre frequency.
// The last entry, 2999.996, shows that the two decimals are rounded, not cut.
TEST(GraphLayout, BandTitles) {
    const double centres[] = {80.0, 123.454, 456.789, 2999.996};
    struct Case {
        int32_t band;
        int32_t bandCount;
        const double* centreFreqs;
        const char* title;
    };
    const Case cases[] = {
        {0, 4, centres, "BroadBand"},
        {-1, 4, centres, "Pause"},
        {1, 4, centres, "Band 1 - Central Freq 80.00 Hz"},
        {3, 4, centres, "Band 3 - Central Freq 456.79 Hz"},
        {4, 4, centres, "Band 4 - Central Freq 3000.00 Hz"},
        // No centre frequency to read: the band alone, nothing read outside.
        {5, 4, centres, "Band 5"},
        {2, 4, nullptr, "Band 2"},
    };
    for (const Case& c : cases) {
        char title[kGraphTitleSize];
        // The filler leaves no zero byte in the buffer, so the terminator that EXPECT_STREQ relies
        // on has to come from BandTitle.
        std::memset(title, 'z', sizeof title);
        BandTitle(title, c.band, c.bandCount, c.centreFreqs);
        EXPECT_STREQ(title, c.title);
    }
}

// Four bands plus the broadband signal give the values 0 to 4; the sixth graph repeats band 4.
TEST(GraphLayout, DefaultBandsStopAtTheLastBand) {
    const int32_t expected[] = {0, 1, 2, 3, 4, 4};
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(DefaultGraphBand(i, 4), expected[i]);
    }
}

TEST(GraphLayout, FrameTimesInMilliseconds) {
    EXPECT_DOUBLE_EQ(FramesToMilliseconds(49, 2200, 44100), 49 * 1000.0 * 2200 / 44100);
    EXPECT_NEAR(FramesToMilliseconds(50, 2200, 44100), 2494.3311, 1e-4);
    EXPECT_EQ(FramesToMilliseconds(0, 2200, 44100), 0.0);
    EXPECT_EQ(FramesToMilliseconds(10, 2200, 0), 0.0);   // no rate: no time, no division by 0
}

}  // namespace
