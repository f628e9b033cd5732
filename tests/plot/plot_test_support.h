// A plot window record set up as an owner and a paint leave it, without a
// window: default view, box for the client size, limits applied.
#pragma once

#include <gtest/gtest.h>

#include "plot/plot_window.h"

inline void ExpectPointNear(const PlotVec3& actual, double x, double y, double z) {
    EXPECT_NEAR(actual.x, x, 1e-12);
    EXPECT_NEAR(actual.y, y, 1e-12);
    EXPECT_NEAR(actual.z, z, 1e-12);
}

class PlotRecordTest : public ::testing::Test {
protected:
    void TearDown() override { plot.ReleaseTables(); }

    // Client size, default camera and the graph panel's limits.
    void SetUpPlot(int32_t clientWidth, int32_t clientHeight) {
        plot.width = clientWidth;
        plot.height = clientHeight;
        plot.ResetView();
        plot.UpdateBox();
        ASSERT_EQ(plot.SetRanges(0.0, 2494.3311, -90.0, 90.0, 0.0, 1.0), 0);
        plot.UpdateBox();
    }

    PlotWindow plot;
};
