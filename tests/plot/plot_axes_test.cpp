/*
 * Checks the geometry and texts that LayoutViewAxes produces for the box around a plot, and the
 * text formatter, against values worked out by hand. Each layout test sizes the shared view with
 * SetUpView, changes titles, angles, ranges or height as needed, and then reads a freshly filled
 * PlotAxesLayout. Ticks and texts are found by index, so the expected positions depend on the axes
 * being laid out in x, y, z order, with each title after its axis's labels.
 */
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "plot/plot_test_support.h"

namespace {

// Copies the texts in layout order, so that one vector comparison checks wording, order and count
// together.
std::vector<std::string> Texts(const PlotAxesLayout& layout) {
    std::vector<std::string> texts;
    for (int32_t n = 0; n < layout.textCount; ++n) {
        texts.emplace_back(layout.texts[n].text);
    }
    return texts;
}

class PlotAxesTest : public PlotViewTest {};

// The box is as high as the client's height divided by its width: 100 / 200 gives 0.5, hence faces
// at -0.25 and 0.25.
TEST_F(PlotAxesTest, BoxFollowsTheClientAspectAndScalesMapLimitsOntoItsFaces) {
    SetUpView(200, 100);
    EXPECT_EQ(view.boxXMin, -0.5);
    EXPECT_EQ(view.boxXMax, 0.5);
    EXPECT_EQ(view.boxZMin, -0.5);
    EXPECT_EQ(view.boxZMax, 0.5);
    EXPECT_EQ(view.boxYMin, -0.25);
    EXPECT_EQ(view.boxYMax, 0.25);
    // Rounded limits 0..2500, -90..90, 0..1 land on the faces.
    EXPECT_DOUBLE_EQ(SceneX(view, 0.0), -0.5);
    EXPECT_DOUBLE_EQ(SceneX(view, 2500.0), 0.5);
    EXPECT_DOUBLE_EQ(SceneZ(view, -90.0), -0.5);
    EXPECT_DOUBLE_EQ(SceneZ(view, 90.0), 0.5);
    EXPECT_DOUBLE_EQ(SceneY(view, 0.0), -0.25);
    EXPECT_DOUBLE_EQ(SceneY(view, 1.0), 0.25);

    view.height = 300;   // a tall window: a taller box
    // Recomputes the box from the new height: 300 / 200 gives 1.5, so the top face moves to 0.75
    // and the map limit 1.0 moves with it.
    UpdateViewBox(view);
    EXPECT_EQ(view.boxYMax, 0.75);
    EXPECT_DOUBLE_EQ(SceneY(view, 1.0), 0.75);

    PlotAxesLayout layout;
    LayoutViewAxes(view, &layout);
    // Twelve distinct edges, each along one scene axis and one extent long.
    std::set<std::tuple<double, double, double>> midpoints;
    for (const PlotSegment& e : layout.boxEdges) {
        const int differing = (e.from.x != e.to.x) + (e.from.y != e.to.y) + (e.from.z != e.to.z);
        EXPECT_EQ(differing, 1);
        // With just one coordinate differing, the sum of the absolute differences is the edge's
        // length.
        const double length =
            std::fabs(e.to.x - e.from.x) + std::fabs(e.to.y - e.from.y) + std::fabs(e.to.z - e.from.z);
        EXPECT_TRUE(length == 1.0 || length == 1.5) << length;
        // The sum of both ends is twice the midpoint and ignores direction, so an edge repeated
        // with its ends swapped would leave fewer than twelve entries. Exact comparison works
        // because 0.5 and 0.75 have exact binary forms.
        midpoints.insert({e.from.x + e.to.x, e.from.y + e.to.y, e.from.z + e.to.z});
    }
    EXPECT_EQ(midpoints.size(), 12u);
    ExpectPointNear(layout.boxEdges[0].from, -0.5, -0.75, -0.5);
    ExpectPointNear(layout.boxEdges[0].to, 0.5, -0.75, -0.5);
}

TEST_F(PlotAxesTest, DefaultViewPlacesTicksLabelsAndTitlesOutsideTheBox) {
    SetUpView(200, 100);
    SetTitles("Time [ms]", "Position [degree]", "");
    PlotAxesLayout layout;
    LayoutViewAxes(view, &layout);

    // The sign gives the direction out of the box: negative lengths step below -0.5, positive ones
    // step beyond 0.5.
    const double lx = -1.0 / 30.0;
    const double ly = -0.5 / 30.0;   // 1/60 long: half-height box
    const double lz = 1.0 / 30.0;
    EXPECT_DOUBLE_EQ(layout.tickLengthX, lx);
    EXPECT_DOUBLE_EQ(layout.tickLengthY, ly);
    EXPECT_DOUBLE_EQ(layout.tickLengthZ, lz);
    EXPECT_EQ(layout.zLabelsAlongSceneZ, 0);

    // The empty z title draws nothing; the z tick labels are still there.
    const std::vector<std::string> expected = {"0",   "1250", "2500", "Time [ms]", "-90", "0",
                                               "90",  "Position [degree]", "0.0", "0.5", "1.0"};
    EXPECT_EQ(Texts(layout), expected);
    // Three ticks per axis and no entries for titles, so tick and text indices drift apart: tick 3
    // belongs to text 4, and tick 8 to text 10.
    ASSERT_EQ(layout.tickCount, 9);

    // x axis on the front bottom edge, ticks out along scene Z.
    ExpectPointNear(layout.texts[1].at, 0.0, -0.25, -0.5 + 4 * lx);
    ExpectPointNear(layout.ticks[2].from, 0.5, -0.25, -0.5);
    ExpectPointNear(layout.ticks[2].to, 0.5, -0.25, -0.5 + lx);
    // Labels sit 4 tick lengths out and titles 12, here at Z -0.633 and -0.9.
    ExpectPointNear(layout.texts[3].at, 0.0, -0.25, -0.5 + 12 * lx);
    // y axis on the left bottom edge, ticks out along scene X.
    ExpectPointNear(layout.texts[4].at, -0.5 + 4 * ly, -0.25, -0.5);
    ExpectPointNear(layout.ticks[3].from, -0.5, -0.25, -0.5);
    ExpectPointNear(layout.ticks[3].to, -0.5 + ly, -0.25, -0.5);
    ExpectPointNear(layout.texts[7].at, -0.5 + 12 * ly, -0.25, 0.0);
    // z axis up the front right edge, ticks out along scene X.
    ExpectPointNear(layout.texts[10].at, 0.5 + 4 * lz, 0.25, -0.5);
    ExpectPointNear(layout.ticks[8].from, 0.5, 0.25, -0.5);
    ExpectPointNear(layout.ticks[8].to, 0.5 + lz, 0.25, -0.5);
}

TEST_F(PlotAxesTest, TickLengthsAndZLabelSideFollowTheView) {
    SetUpView(200, 100);   // extents X 1, Y 0.5, Z 1
    SetTitles("", "", "Value");
    // The sines and cosines quoted below are magnitudes; azimuth -1.92, for example, has a sine of
    // about -0.94. In these rows the z labels go along scene Z just where the sine of the azimuth
    // exceeds the cosine of the elevation.
    const struct {
        double azimuth, elevation;
        double lx, ly, lz;
        int32_t zAlongSceneZ;
    } views[] = {
        // sinAz 1, cosAz 0, cosEl 0.87: z labels move in front of the edge.
        {1.5707963268, 0.5235987756, -1.0 / 30, -1.0 / 30, -1.0 / 30, 1},
        // sinAz 0, cosAz 1, cosEl 0.5.
        {3.1415926536, 1.0471975512, -0.5 / 30, -0.5 / 30, 1.0 / 30, 0},
        // sinAz 0.87, cosAz 0.5, cosEl 1.
        {1.0471975512, 0.0, -1.0 / 30, -1.0 / 30, 1.0 / 30, 0},
        // sinAz 0.94 > cosEl 0.77.
        {-1.9198621772, 0.6981317008, -1.0 / 30, -1.0 / 30, -1.0 / 30, 1},
    };
    for (const auto& v : views) {
        SCOPED_TRACE(std::to_string(v.azimuth) + " / " + std::to_string(v.elevation));
        view.azimuth = v.azimuth;
        view.elevation = v.elevation;
        ASSERT_EQ(SetViewRanges(view, 0.0, 2494.3311, -90.0, 90.0, 0.0, 1.0), 0);
        PlotAxesLayout layout;
        LayoutViewAxes(view, &layout);
        EXPECT_DOUBLE_EQ(layout.tickLengthX, v.lx);
        EXPECT_DOUBLE_EQ(layout.tickLengthY, v.ly);
        EXPECT_DOUBLE_EQ(layout.tickLengthZ, v.lz);
        EXPECT_EQ(layout.zLabelsAlongSceneZ, v.zAlongSceneZ);

        // Last z label ("1.0") and the z title.
        ASSERT_EQ(layout.textCount, 10);
        EXPECT_STREQ(layout.texts[8].text, "1.0");
        EXPECT_STREQ(layout.texts[9].text, "Value");
        if (v.zAlongSceneZ != 0) {
            ExpectPointNear(layout.texts[8].at, 0.5, 0.25, -0.5 + 4 * v.lz);
            ExpectPointNear(layout.ticks[8].to, 0.5, 0.25, -0.5 + v.lz);
            ExpectPointNear(layout.texts[9].at, 0.5, 0.0, -0.5 + 12 * v.lz);
        } else {
            ExpectPointNear(layout.texts[8].at, 0.5 + 4 * v.lz, 0.25, -0.5);
            ExpectPointNear(layout.ticks[8].to, 0.5 + v.lz, 0.25, -0.5);
            ExpectPointNear(layout.texts[9].at, 0.5 + 12 * v.lz, 0.0, -0.5);
        }
    }
}

TEST_F(PlotAxesTest, EqualLimitsLeaveTheAxisUnplaceableButTheBoxDrawn) {
    SetUpView(100, 100);
    // A range of zero width is accepted, but it gives no finite scene X for its labels.
    ASSERT_EQ(SetViewRanges(view, 5.0, 5.0, -90.0, 90.0, 0.0, 1.0), 0);
    UpdateViewBox(view);
    PlotAxesLayout layout;
    LayoutViewAxes(view, &layout);
    EXPECT_STREQ(layout.texts[0].text, "5");
    EXPECT_FALSE(std::isfinite(layout.texts[0].at.x));
    // The edges must stay finite because they depend on the box's extents, not on the map limits.
    for (const PlotSegment& e : layout.boxEdges) {
        EXPECT_TRUE(std::isfinite(e.from.x) && std::isfinite(e.to.y) && std::isfinite(e.to.z));
    }
    EXPECT_TRUE(std::isfinite(layout.ticks[3].from.z));   // y ticks unaffected
}

TEST(PlotFormatText, FormatsLikePrintfAndCutsAt255Characters) {
    // Room for 255 characters and the terminator. The result is the length kept, not the 300 that
    // snprintf would report.
    char text[256];
    const std::string longTitle(300, 'a');
    EXPECT_EQ(FormatPlotText(text, "%s", longTitle.c_str()), 255);
    EXPECT_EQ(std::strlen(text), 255u);
    // Old content shows that a null format empties the buffer instead of leaving it untouched.
    std::strcpy(text, "stale");
    EXPECT_EQ(FormatPlotText(text, nullptr), 0);
    EXPECT_STREQ(text, "");
}

}  // namespace
