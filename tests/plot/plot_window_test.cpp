#include <cmath>
#include <numbers>
#include <cstring>
#include <string>

#include "plot/plot_test_support.h"
#include "plot/plot_window.h"
#include "tests/test_signals.h"

namespace {

TEST(PlotWindowRotate, DragStepsTurnWrapAndClamp) {
    const struct {
        double azimuth, elevation;
        int32_t width, height;
        int32_t prevX, prevY, curX, curY;
        double expectedAzimuth, expectedElevation;
    } cases[] = {
        // Right increases the azimuth, down the elevation.
        {0.0, 0.0, 100, 200, 50, 50, 60, 70, 0.62831853072, 0.31415926536},
        // A step above the half turn wraps to the negative side ...
        {3.0, 0.0, 100, 100, 0, 0, 10, 0, 3.0 + 0.62831853072 - 6.2831853072, 0.0},
        // ... and one below it to the positive side.
        {-3.0, 0.0, 100, 100, 10, 0, 0, 0, -3.0 - 0.62831853072 + 6.2831853072, 0.0},
        // Exactly minus the half turn stays.
        {-3.1415926536, 0.2, 100, 100, 5, 5, 5, 5, -3.1415926536, 0.2},
        // The default 210 degrees is beyond the half turn: any step wraps it.
        {3.6651914292, 0.5235987756, 100, 100, 5, 5, 5, 5, 3.6651914292 - 6.2831853072, 0.5235987756},
        // A full-width drag turns once around.
        {1.0, 0.0, 300, 100, 0, 0, 300, 0, 1.0, 0.0},
        // Elevation never leaves +-60 degrees.
        {0.0, 0.9, 100, 100, 0, 0, 0, 5000, 0.0, 1.0471975512},
        {0.0, -0.9, 100, 100, 0, 5000, 0, 0, 0.0, -1.0471975512},
        // A window without width or height does not turn that way.
        {0.5, 0.2, 0, 0, 0, 0, 40, 40, 0.5, 0.2},
    };
    for (const auto& c : cases) {
        PlotView view;
        view.azimuth = c.azimuth;
        view.elevation = c.elevation;
        view.width = c.width;
        view.height = c.height;
        RotateView(view, c.prevX, c.prevY, c.curX, c.curY);
        EXPECT_NEAR(view.azimuth, c.expectedAzimuth, 1e-12) << c.azimuth << " " << c.prevX << "->" << c.curX;
        EXPECT_NEAR(view.elevation, c.expectedElevation, 1e-12) << c.elevation << " " << c.prevY << "->" << c.curY;
    }
}

TEST(PlotWindowRotate, RandomDragsKeepBothAnglesInRange) {
    PlotView view;
    ResetView(view);
    view.width = 320;
    view.height = 240;
    int32_t mouseX = 0;
    int32_t mouseY = 0;
    uint32_t state = 12345u;
    for (int32_t step = 0; step < 2000; ++step) {
        test_signals::NextLcg(state);
        const int32_t nextX = mouseX + static_cast<int32_t>(state >> 24) - 128;
        const int32_t nextY = mouseY + static_cast<int32_t>((state >> 16) & 0xff) - 128;
        RotateView(view, mouseX, mouseY, nextX, nextY);
        mouseX = nextX;
        mouseY = nextY;
        ASSERT_LE(std::fabs(view.azimuth), 3.1415926536) << step;
        ASSERT_LE(std::fabs(view.elevation), 1.0471975512) << step;
    }
}

TEST(PlotWindowRecord, DefaultViewTitlesSeriesAndRelease) {
    PlotWindow plot;
    ResetView(plot.view);
    EXPECT_DOUBLE_EQ(plot.view.distanceFactor, std::sqrt(2.0));
    EXPECT_EQ(plot.view.cameraDistance, 1.0);
    EXPECT_NEAR(plot.view.azimuth, 210.0 * std::numbers::pi / 180.0, 1e-9);
    EXPECT_NEAR(plot.view.elevation, 30.0 * std::numbers::pi / 180.0, 1e-9);

    const std::string longTitle(300, 't');
    plot.SetAxisTitles("Time [ms]", longTitle.c_str(), nullptr);
    EXPECT_STREQ(plot.view.xTitle, "Time [ms]");
    EXPECT_EQ(std::strlen(plot.view.yTitle), 254u);
    EXPECT_STREQ(plot.view.zTitle, "");

    PlotSeries* series = PlotSeries::Create(new PlotSeries, nullptr, 2, 2);
    plot.AttachSeries(series);
    EXPECT_EQ(plot.series, series);
    plot.AttachSeries(nullptr);
    EXPECT_EQ(plot.series, nullptr);
    PlotSeries::Destroy(series);

    // The window's drag step turns its view.
    plot.view.width = 100;
    plot.view.height = 100;
    plot.Rotate(0, 0, 10, 0);
    EXPECT_NEAR(plot.view.azimuth, 3.6651914292 + 0.62831853072 - 6.2831853072, 1e-12);

    ASSERT_EQ(plot.SetRanges(0, 1, 0, 1, 0, 1), 0);
    plot.view.colourMap = new ColourMap;
    plot.view.colourMap->Build(64);
    plot.ReleaseTables();
    for (int32_t axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(plot.view.tickTables[axis], nullptr);
        EXPECT_EQ(plot.view.tickCounts[axis], 0);
    }
    EXPECT_EQ(plot.view.colourMap, nullptr);
    plot.ReleaseTables();   // safe on empty state
}

}  // namespace
