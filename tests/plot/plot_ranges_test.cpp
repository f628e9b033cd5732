/*
 * Checks how requested axis limits turn into what the plot draws with: rounded limits, ticks,
 * label formats, colour range, camera distance and axis edges. The fixture's SetUpView first
 * applies a set of accepted limits, and the tests then call SetViewRanges on that same view and
 * read the results from its fields. A return of 0 means the view was updated; -1 means the limits
 * were refused and the view must be as it was before. The worked cases come from one table that
 * changes a single axis at a time.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "plot/plot_test_support.h"

namespace {

// Halves go towards positive infinity, not away from zero as with std::round: -2.5 gives -2, where
// std::round gives -3.
TEST(RoundHalfUp, HalvesGoUpAndOthersToTheNearest) {
    const struct {
        double in, out;
    } cases[] = {{2.5, 3.0}, {-1.5, -1.0}, {-2.6, -3.0}, {2.4999, 2.0}, {-2.5, -2.0}, {0.0, 0.0}, {7.0, 7.0}};
    for (const auto& c : cases) {
        EXPECT_EQ(RoundHalfUp(c.in), c.out) << c.in;
    }
}

struct RangeCase {
    PlotAxis axis;
    double lower, upper;
    // Exponent of the power of ten that the limits are rounded outwards to: k = 2 turns 2494.3311
    // into 2500, k = 0 turns -2.5 to 7.3 into -3 to 8. It is one less than the rounded log10 of
    // the span: a span of 3.1 has log10 0.49 and gives -1, 3.2 has 0.505 and gives 0. An empty
    // span gives 0.
    int32_t k;
    double roundedMin, roundedMax;
    // Lower limit, middle, upper limit. The middle is the midpoint, except on a y axis that
    // crosses zero, where it is 0: -3 to 8 gives 0 on y but 2.5 on x and z.
    double ticks[3];
    // Has -k decimals, or none when k is 0 or more.
    const char* format;
};

// Requested limits on one axis (the others 0 to 1) and what SetRanges
// derives for it.
const RangeCase kRangeCases[] = {
    {kPlotAxisX, 0.0, 2494.3311, 2, 0.0, 2500.0, {0.0, 1250.0, 2500.0}, "%.0f"},
    {kPlotAxisY, -90.0, 90.0, 1, -90.0, 90.0, {-90.0, 0.0, 90.0}, "%.0f"},
    {kPlotAxisX, -90.0, 90.0, 1, -90.0, 90.0, {-90.0, 0.0, 90.0}, "%.0f"},
    {kPlotAxisZ, 0.0, 1.0, -1, 0.0, 1.0, {0.0, 0.5, 1.0}, "%.1f"},
    {kPlotAxisX, 0.0, 3.1, -1, 0.0, 3.1, {0.0, 1.55, 3.1}, "%.1f"},
    {kPlotAxisZ, 0.0, 3.2, 0, 0.0, 4.0, {0.0, 2.0, 4.0}, "%.0f"},
    {kPlotAxisY, -2.5, 7.3, 0, -3.0, 8.0, {-3.0, 0.0, 8.0}, "%.0f"},
    {kPlotAxisX, -2.5, 7.3, 0, -3.0, 8.0, {-3.0, 2.5, 8.0}, "%.0f"},
    {kPlotAxisZ, -2.5, 7.3, 0, -3.0, 8.0, {-3.0, 2.5, 8.0}, "%.0f"},
    {kPlotAxisY, 0.013, 0.033, -3, 0.013, 0.033, {0.013, 0.023, 0.033}, "%.3f"},
    {kPlotAxisY, 5.0, 5.0, 0, 5.0, 5.0, {5.0, 5.0, 5.0}, "%.0f"},
    // A y span that stays on one side of zero keeps its midpoint.
    {kPlotAxisY, 10.0, 90.0, 1, 10.0, 90.0, {10.0, 50.0, 90.0}, "%.0f"},
    // log10 of the span is exactly one half: the higher exponent.
    {kPlotAxisX, 0.0, std::sqrt(10.0), 0, 0.0, 4.0, {0.0, 2.0, 4.0}, "%.0f"},
    // Spans needing more than nine decimals get nine.
    {kPlotAxisZ, 0.0, 1e-12, -13, 0.0, 1e-12, {0.0, 0.5e-12, 1e-12}, "%.9f"},
};

class PlotRangesTest : public PlotViewTest {};

TEST_F(PlotRangesTest, WorkedLimitsGiveExponentRoundingTicksAndFormat) {
    SetUpView(400, 400);
    for (const RangeCase& c : kRangeCases) {
        double limits[6] = {0.0, 1.0, 0.0, 1.0, 0.0, 1.0};
        // The six limits are min and max pairs in the order x, y, z, so the axis number selects
        // the pair: z, axis 2, fills entries 4 and 5.
        limits[2 * c.axis] = c.lower;
        limits[2 * c.axis + 1] = c.upper;
        SCOPED_TRACE(std::to_string(c.axis) + ": " + std::to_string(c.lower) + " to " + std::to_string(c.upper));
        ASSERT_EQ(SetViewRanges(view, limits[0], limits[1], limits[2], limits[3], limits[4], limits[5]), 0);

        EXPECT_EQ(PlotRoundingExponent(c.lower, c.upper), c.k);
        // The requested limits are kept as given, next to the rounded ones.
        EXPECT_EQ(view.requested[c.axis].min, c.lower);
        EXPECT_EQ(view.requested[c.axis].max, c.upper);
        EXPECT_DOUBLE_EQ(view.rounded[c.axis].min, c.roundedMin);
        EXPECT_DOUBLE_EQ(view.rounded[c.axis].max, c.roundedMax);
        // The centre follows the rounded limits, not the middle tick: y from -3 to 8 has its
        // centre at 2.5 and its middle tick at 0.
        EXPECT_DOUBLE_EQ(view.centres[c.axis], (c.roundedMin + c.roundedMax) * 0.5);
        ASSERT_EQ(view.tickCounts[c.axis], 3);
        ASSERT_NE(view.tickTables[c.axis], nullptr);
        for (int32_t n = 0; n < 3; ++n) {
            // The tolerance grows with the tick, to about 1.25e-9 for 1250.
            EXPECT_NEAR(view.tickTables[c.axis][n], c.ticks[n], 1e-12 * (1.0 + std::fabs(c.ticks[n])));
        }
        EXPECT_STREQ(view.labelFormats[c.axis], c.format);
    }
}

TEST_F(PlotRangesTest, AcceptedLimitsSetColourRangeCameraDistanceAndAxisEdges) {
    SetUpView(200, 100);
    ASSERT_EQ(SetViewRanges(view, 0.0, 600.0, -90.0, 90.0, -0.25, 0.7), 0);
    // z rounded to -0.3 .. 0.7, kept as floats for the colour map.
    EXPECT_EQ(view.colourMin, static_cast<float>(-0.3));
    EXPECT_EQ(view.colourMax, static_cast<float>(0.7));
    // sqrt(2) times the diagonal of a 1 x 0.5 x 1 box.
    EXPECT_NEAR(view.cameraDistance, std::sqrt(2.0) * 1.5, 1e-12);

    // Default view: |sin 210|, |cos 30|, |cos 210|, to within 1e-11.
    EXPECT_NEAR(view.sinAz, 0.5, 1e-10);
    EXPECT_NEAR(view.cosEl, std::sqrt(3.0) / 2.0, 1e-10);
    EXPECT_NEAR(view.cosAz, std::sqrt(3.0) / 2.0, 1e-10);
    EXPECT_GT(view.cosEl, view.cosAz);   // by about 5e-12, with the engine's constants

    // Each edge lies half a box side from the centre: 0.25 for the side of 0.5, 0.5 for the sides
    // of 1.
    EXPECT_EQ(view.edgeXY, -0.25);
    EXPECT_EQ(view.edgeXZ, -0.5);
    EXPECT_EQ(view.edgeYX, -0.5);
    EXPECT_EQ(view.edgeYY, -0.25);
    EXPECT_EQ(view.edgeZX, 0.5);
    EXPECT_EQ(view.edgeZZ, -0.5);

    // Only the view factors follow the angles; the tables stay the same.
    const double ticksBefore[3] = {view.tickTables[0][0], view.tickTables[0][1], view.tickTables[0][2]};
    // Angles are in radians, and the view factors are read after SetViewRanges has run again with
    // unchanged limits.
    view.azimuth = 1.0;
    view.elevation = -0.4;
    ASSERT_EQ(SetViewRanges(view, 0.0, 600.0, -90.0, 90.0, -0.25, 0.7), 0);
    EXPECT_NEAR(view.sinAz, std::sin(1.0), 1e-10);
    EXPECT_NEAR(view.cosEl, std::cos(0.4), 1e-10);
    EXPECT_NEAR(view.cosAz, std::cos(1.0), 1e-10);
    for (int32_t n = 0; n < 3; ++n) {
        EXPECT_EQ(view.tickTables[0][n], ticksBefore[n]);
    }
    EXPECT_STREQ(view.labelFormats[kPlotAxisZ], "%.1f");
}

TEST_F(PlotRangesTest, RefusedLimitsLeaveTheRecordUnchanged) {
    SetUpView(300, 200);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Reversed pairs, NaN, infinities and a span too large for a double. In the last row both
    // limits are finite, but their distance 2e308 exceeds the largest double, about 1.8e308. Equal
    // limits are not here: the table above accepts 5 to 5.
    const double refused[][6] = {
        {10.0, 0.0, -90.0, 90.0, 0.0, 1.0},   {0.0, 10.0, 90.0, -90.0, 0.0, 1.0},
        {0.0, 10.0, -90.0, 90.0, 1.0, 0.0},   {nan, 10.0, -90.0, 90.0, 0.0, 1.0},
        {0.0, 10.0, -90.0, nan, 0.0, 1.0},    {0.0, 10.0, -90.0, 90.0, nan, nan},
        {0.0, inf, -90.0, 90.0, 0.0, 1.0},    {0.0, 10.0, -inf, 90.0, 0.0, 1.0},
        {-1e308, 1e308, -90.0, 90.0, 0.0, 1.0},   // span overflows
    };
    const PlotLimits requestedBefore[3] = {view.requested[0], view.requested[1], view.requested[2]};
    const PlotLimits roundedBefore[3] = {view.rounded[0], view.rounded[1], view.rounded[2]};
    // Keeps the pointers, so the later comparison shows that no table was replaced; the 1250 check
    // covers the contents.
    const double* tablesBefore[3] = {view.tickTables[0], view.tickTables[1], view.tickTables[2]};
    const double cameraBefore = view.cameraDistance;
    const float colourMaxBefore = view.colourMax;

    for (const auto& limits : refused) {
        // All nine rows go to the same view without a reset, so the checks below would catch a
        // change left by any of them.
        EXPECT_EQ(SetViewRanges(view, limits[0], limits[1], limits[2], limits[3], limits[4], limits[5]), -1);
    }
    for (int32_t axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(view.requested[axis].min, requestedBefore[axis].min);
        EXPECT_EQ(view.requested[axis].max, requestedBefore[axis].max);
        EXPECT_EQ(view.rounded[axis].min, roundedBefore[axis].min);
        EXPECT_EQ(view.rounded[axis].max, roundedBefore[axis].max);
        EXPECT_EQ(view.tickTables[axis], tablesBefore[axis]);
    }
    EXPECT_DOUBLE_EQ(view.tickTables[kPlotAxisX][1], 1250.0);
    EXPECT_STREQ(view.labelFormats[kPlotAxisX], "%.0f");
    EXPECT_STREQ(view.labelFormats[kPlotAxisZ], "%.1f");
    EXPECT_EQ(view.cameraDistance, cameraBefore);
    EXPECT_EQ(view.colourMax, colourMaxBefore);
}

}  // namespace
