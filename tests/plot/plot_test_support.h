// A plot view set up as an owner and a paint leave it, without a window:
// default view, box for the client size, limits applied.
#pragma once

#include <gtest/gtest.h>

#include "plot/plot_view.h"

inline void ExpectPointNear(const PlotVec3& actual, double x, double y, double z) {
    EXPECT_NEAR(actual.x, x, 1e-12);
    EXPECT_NEAR(actual.y, y, 1e-12);
    EXPECT_NEAR(actual.z, z, 1e-12);
}

class PlotViewTest : public ::testing::Test {
protected:
    void TearDown() override { ReleaseViewTables(view); }

    // Client size, default camera and the graph panel's limits.
    void SetUpView(int32_t clientWidth, int32_t clientHeight) {
        view.width = clientWidth;
        view.height = clientHeight;
        ResetView(view);
        UpdateViewBox(view);
        ASSERT_EQ(SetViewRanges(view, 0.0, 2494.3311, -90.0, 90.0, 0.0, 1.0), 0);
        UpdateViewBox(view);
    }
    // The three axis titles, as a window's SetAxisTitles copies them.
    void SetTitles(const char* x, const char* y, const char* z) {
        CopyPlotText(view.xTitle, x);
        CopyPlotText(view.yTitle, y);
        CopyPlotText(view.zTitle, z);
    }

    PlotView view;
};
