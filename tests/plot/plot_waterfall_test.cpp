/*
 * Checks the calculations behind the waterfall picture without starting a plot thread: value to
 * colour, view to camera position, and series to visible columns and curtain cells. The colour map
 * tests stand alone; the others share a view, which must have its size, box and ranges in place
 * before the camera, range or cell functions read it. Cells combine all of it, taking positions
 * from the series, scaling from the view's rounded limits and colours from its map. Expected
 * numbers are worked out by hand for small cases, so a change of a rounding or clamping rule shows
 * up at a known entry or corner.
 */
#include <cmath>
#include <limits>

#include "plot/plot_test_support.h"

namespace {

struct Rgb {
    float r, g, b;
};

void ExpectEntry(const ColourMap& map, int32_t k, Rgb expected) {
    // Leaves the helper before an index past the end is read. The index is not checked for being
    // negative.
    ASSERT_LT(k, map.count);
    EXPECT_FLOAT_EQ(map.entries[k][0], expected.r) << "entry " << k;
    EXPECT_FLOAT_EQ(map.entries[k][1], expected.g) << "entry " << k;
    EXPECT_FLOAT_EQ(map.entries[k][2], expected.b) << "entry " << k;
}

// With 64 entries each ramp takes 16 steps of 1/16. Blue starts at 9/16 and is full at entry 7,
// green rises from entry 8 to 23, red from 24 to 39 while blue falls, green falls from 40 to 55,
// and red ends at 8/16. The table picks the entries on both sides of these corners.
TEST(ColourMapBuild, SixtyFourEntriesFollowTheJetRule) {
    ColourMap map;
    map.Build(64);
    ASSERT_EQ(map.count, 64);
    const struct {
        int32_t k;
        Rgb rgb;
    } telling[] = {
        {0, {0, 0, 0.5625f}},  {7, {0, 0, 1}},           {8, {0, 0.0625f, 1}},   {23, {0, 1, 1}},
        {24, {0.0625f, 1, 0.9375f}}, {31, {0.5f, 1, 0.5f}}, {39, {1, 1, 0}},    {40, {1, 0.9375f, 0}},
        {55, {1, 0, 0}},       {56, {0.9375f, 0, 0}},    {63, {0.5f, 0, 0}},
    };
    for (const auto& t : telling) {
        ExpectEntry(map, t.k, t.rgb);
    }
    // Every component stays inside 0..1.
    for (int32_t k = 0; k < map.count; ++k) {
        for (int32_t c = 0; c < 3; ++c) {
            EXPECT_GE(map.entries[k][c], 0.0f);
            EXPECT_LE(map.entries[k][c], 1.0f);
        }
    }
    map.Release();
    EXPECT_EQ(map.count, 0);
    EXPECT_EQ(map.entries, nullptr);
}

// One map is rebuilt several times without a Release in between, so Build has to replace the
// earlier entries by itself. Sizes of zero or less leave an empty map, for which Lookup returns
// null.
TEST(ColourMapBuild, SmallAndOddSizesAndRebuilds) {
    ColourMap map;
    map.Build(4);   // n = 1: blue, cyan, yellow, red
    ASSERT_EQ(map.count, 4);
    ExpectEntry(map, 0, {0, 0, 1});
    ExpectEntry(map, 1, {0, 1, 1});
    ExpectEntry(map, 2, {1, 1, 0});
    ExpectEntry(map, 3, {1, 0, 0});

    map.Build(5);   // m mod 4 = 1 shifts the lists by one
    ASSERT_EQ(map.count, 5);
    ExpectEntry(map, 0, {0, 0.5f, 1});
    ExpectEntry(map, 1, {0, 1, 1});
    ExpectEntry(map, 2, {0.5f, 1, 0.5f});
    ExpectEntry(map, 3, {1, 1, 0});
    ExpectEntry(map, 4, {1, 0.5f, 0});

    map.Build(1);
    ASSERT_EQ(map.count, 1);
    ExpectEntry(map, 0, {0, 1, 1});

    map.Build(0);
    EXPECT_EQ(map.count, 0);
    EXPECT_EQ(map.entries, nullptr);
    EXPECT_EQ(map.Lookup(0.5, 0.0f, 1.0f), nullptr);
    map.Build(-3);
    EXPECT_EQ(map.count, 0);
    map.Release();
}

// The entry is the scaled position times the count, cut to a whole number and held within the map:
// 0.999 * 64 = 63.9 gives 63, while 1.0 gives 64 and is pulled back to 63. NaN needs a rule of its
// own, as converting it to an integer is undefined; it takes entry 0. Pointers are compared, so
// Lookup must return the map's own entry, not a copy.
TEST(ColourMapLookup, TruncatesAndClampsToTheEnds) {
    ColourMap map;
    map.Build(64);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double value;
        int32_t entry;
    } cases[] = {{0.0, 0},     {0.5, 32},   {0.999, 63}, {1.0 / 64 - 1e-9, 0}, {1.0 / 64 + 1e-9, 1},
                 {1.0, 63},    {7.5, 63},   {-0.01, 0},  {-40.0, 0},           {nan, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(map.Lookup(c.value, 0.0f, 1.0f), map.entries[c.entry]) << c.value;
    }
    // A range of -1..3: 2 is three quarters up.
    EXPECT_EQ(map.Lookup(2.0, -1.0f, 3.0f), map.entries[48]);
    // Equal limits: everything takes the first entry.
    EXPECT_EQ(map.Lookup(5.0, 1.0f, 1.0f), map.entries[0]);
    // Values on either side of equal limits land on entry 0, so the clamp to the last entry does
    // not apply to them.
    EXPECT_EQ(map.Lookup(-5.0, 1.0f, 1.0f), map.entries[0]);
    map.Release();
}

class PlotWaterfallTest : public PlotViewTest {
protected:
    void TearDown() override {
        // The camera test never creates a series, so Destroy is also called with null here.
        PlotSeries::Destroy(series);
        PlotViewTest::TearDown();
    }

    // The graph panel's series: frame ages in ms for 2200-sample frames at
    // 44100 Hz, positions -90..90 degrees.
    void MakeSeries(int32_t nx, int32_t ny) {
        // The positions are divided by ny - 1, so ny must be at least 2; 25 gives steps of 7.5
        // degrees. The values are left to the test.
        series = PlotSeries::Create(new PlotSeries, "DATA0", nx, ny);
        for (int32_t i = 0; i < nx; ++i) {
            series->x[i] = 1000.0 * i * 2200 / 44100;
        }
        for (int32_t j = 0; j < ny; ++j) {
            series->y[j] = 180.0 * j / (ny - 1) - 90.0;
        }
    }

    PlotSeries* series = nullptr;
};

TEST_F(PlotWaterfallTest, DefaultCameraLooksDownFromTheFrontLeftCorner) {
    SetUpView(300, 300);
    PlaceViewCamera(view);
    // A square view has a box of 1 x 1 x 1 with diagonal sqrt(3); the other factor is the distance
    // factor, sqrt(2). The three eye factors form a unit vector: 0.5625 + 0.25 + 0.1875 = 1.
    const double d = std::sqrt(2.0) * std::sqrt(3.0);
    EXPECT_NEAR(view.cameraDistance, d, 1e-12);
    EXPECT_NEAR(view.eye.x, -0.75 * d, 1e-9);
    EXPECT_NEAR(view.eye.y, 0.5 * d, 1e-9);
    EXPECT_NEAR(view.eye.z, -0.4330127019 * d, 1e-9);
    EXPECT_EQ(view.centre.x, 0.0);
    EXPECT_EQ(view.centre.y, 0.0);
    EXPECT_EQ(view.centre.z, 0.0);
    EXPECT_EQ(view.up.y, 1.0);

    // Turned to azimuth 0 and level: on scene +X, at the same distance, with
    // a flat box (width twice the height) the distance shrinks.
    view.width = 600;
    // The box must be brought up to date after the width changes, because the camera distance is
    // taken from it. At 600 x 300 it is half as high, and the diagonal is sqrt(1 + 1 + 0.25) =
    // 1.5.
    UpdateViewBox(view);
    view.azimuth = 0.0;
    view.elevation = 0.0;
    PlaceViewCamera(view);
    EXPECT_NEAR(view.cameraDistance, std::sqrt(2.0) * 1.5, 1e-12);
    EXPECT_NEAR(view.eye.x, std::sqrt(2.0) * 1.5, 1e-12);
    EXPECT_NEAR(view.eye.y, 0.0, 1e-12);
    EXPECT_NEAR(view.eye.z, 0.0, 1e-12);
}

TEST_F(PlotWaterfallTest, VisibleRangeFollowsTheRoundedLimits) {
    SetUpView(400, 300);
    MakeSeries(50, 25);
    // An empty range has its first index one past its last, as in 50 and 49. For 100..600, x[2] =
    // 99.77 is just outside and x[12] = 598.64 just inside, leaving columns 3 to 12, ten curtains.
    // A cell joins two neighbouring positions, so 13 positions make 12 cells, and a single
    // position makes none and drops the curtains to 0 too.
    const struct {
        double xmin, xmax, ymin, ymax;
        int32_t iFirst, iLast, jFirst, jLast, curtains, cells;
    } cases[] = {
        {0.0, 2494.3311, -90.0, 90.0, 0, 49, 0, 24, 50, 24},   // all inside
        {0.0, 600.0, -90.0, 90.0, 0, 12, 0, 24, 13, 24},       // x every 49.8866 ms
        {100.0, 600.0, 0.0, 90.0, 3, 12, 12, 24, 10, 12},
        {3000.0, 4000.0, -90.0, 90.0, 50, 49, 0, 24, 0, 0},    // no x inside
        {0.0, 600.0, 95.0, 99.0, 0, 12, 25, 24, 0, 0},         // no y inside
        {0.0, 600.0, 10.0, 12.0, 0, 12, 14, 13, 0, 0},         // between two positions
        {0.0, 600.0, -90.0, -90.0, 0, 12, 0, 0, 0, 0},         // one position: no cell
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.xmin) + ".." + std::to_string(c.xmax) + ", " + std::to_string(c.ymin) +
                     ".." + std::to_string(c.ymax));
        ASSERT_EQ(SetViewRanges(view, c.xmin, c.xmax, c.ymin, c.ymax, 0.0, 1.0), 0);
        const PlotVisibleRange range = FindVisibleRange(view, series);
        EXPECT_EQ(range.iFirst, c.iFirst);
        EXPECT_EQ(range.iLast, c.iLast);
        EXPECT_EQ(range.jFirst, c.jFirst);
        EXPECT_EQ(range.jLast, c.jLast);
        EXPECT_EQ(range.curtains, c.curtains);
        EXPECT_EQ(range.cellsPerCurtain, c.cells);
    }
    EXPECT_EQ(FindVisibleRange(view, nullptr).curtains, 0);
    PlotSeries* noPositions = PlotSeries::Create(new PlotSeries, nullptr, 50, 0);
    EXPECT_EQ(FindVisibleRange(view, noPositions).curtains, 0);
    PlotSeries::Destroy(noPositions);
}

// The data's y runs along scene z and its values along scene y. The view is half as high as wide,
// so the box reaches from -0.25 to 0.25. Corners go round the cell: floor at j, floor at j + 1,
// value at j + 1, value at j. Only the colours are clamped; the corners follow the values out of
// the box.
TEST_F(PlotWaterfallTest, CellRisesFromTheFloorToItsValuesWithClampedColours) {
    SetUpView(200, 100);
    view.colourMap = new ColourMap;
    view.colourMap->Build(64);
    MakeSeries(50, 25);
    // Values are stored column by column, 25 positions each, so x index 3 and y index 4 is element
    // 79.
    series->values[3 * 25 + 4] = 0.5;   // p at x index 3, y index 4
    series->values[3 * 25 + 5] = 2.0;   // q, above the z maximum
    series->values[0] = -1.0;           // below the floor
    const double* values = series->values;

    PlotCell cell;
    ComputeCell(view, series, values, 3, 4, &cell);
    // The rounded x range is 0..2500, centred on 1250 and scaled to a width of 1: x[3] = 149.66
    // gives -0.440.
    const double sx = (series->x[3] - 1250.0) / 2500.0;
    const double z0 = -60.0 / 180.0;   // y[4] = -60 degrees
    const double z1 = -52.5 / 180.0;
    const double floorY = -0.25;
    ExpectPointNear(cell.corners[0], sx, floorY, z0);
    ExpectPointNear(cell.corners[1], sx, floorY, z1);
    ExpectPointNear(cell.corners[2], sx, (2.0 - 0.5) * 0.5, z1);   // pokes out of the top
    ExpectPointNear(cell.corners[3], sx, 0.0, z0);
    EXPECT_EQ(cell.colours[0], view.colourMap->entries[0]);
    EXPECT_EQ(cell.colours[1], view.colourMap->entries[0]);
    EXPECT_EQ(cell.colours[2], view.colourMap->entries[63]);
    EXPECT_EQ(cell.colours[3], view.colourMap->entries[32]);

    ComputeCell(view, series, values, 0, 0, &cell);
    EXPECT_NEAR(cell.corners[3].y, (-1.0 - 0.5) * 0.5, 1e-12);   // hangs under the floor
    EXPECT_EQ(cell.colours[3], view.colourMap->entries[0]);
}

}  // namespace
