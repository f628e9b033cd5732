// Text size, projection and collision-free placement of the axes' texts.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "plot/plot_labels.h"
#include "plot/plot_test_support.h"

namespace {

TEST(PlotLabels, TextSizeFollowsTheClientSizeWithinLimits) {
    const struct {
        int32_t width, height, pixels;
    } cases[] = {
        {0, 0, kPlotTextMinPixels}, {106, 61, 9}, {396, 246, 10}, {796, 496, 13},
        {796, 596, 14},             {1596, 996, 15},
        // A wide, low window takes its size from its height.
        {1596, 100, kPlotTextMinPixels}, {1596, 300, 11},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlotTextPixelsFor(c.width, c.height), c.pixels) << c.width << "x" << c.height;
    }
}

TEST(PlotLabels, BoxAndSegmentContacts) {
    const PlotTextBox box = {10.0, 20.0, 30.0, 28.0};
    EXPECT_TRUE(TextBoxesOverlap(box, {29.0, 27.0, 40.0, 40.0}));
    EXPECT_FALSE(TextBoxesOverlap(box, {30.0, 20.0, 40.0, 28.0}));   // edge to edge
    EXPECT_FALSE(TextBoxesOverlap(box, {10.0, 28.0, 30.0, 36.0}));
    const struct {
        double x0, y0, x1, y1;
        bool touches;
    } segments[] = {
        {0, 0, 40, 48, true},     // through it
        {15, 22, 16, 23, true},   // inside it
        {0, 24, 9, 24, false},    // stops short
        {0, 0, 40, 0, false},     // below, horizontal
        {20, 0, 20, 19, false},   // below, vertical
        {20, 0, 20, 50, true},    // across, vertical
        {0, 40, 40, 29, false},   // passes above
    };
    for (const auto& s : segments) {
        EXPECT_EQ(SegmentTouchesBox(s.x0, s.y0, s.x1, s.y1, box), s.touches)
            << s.x0 << "," << s.y0 << " - " << s.x1 << "," << s.y1;
    }
}

// Every character as wide as 0.6 em, the cell 1.2 em: wider than the bold
// serif font, so a layout clear with these is clear with the font.
PlotTextMetrics WideMetrics(int32_t emPixels) {
    int32_t widths[96];
    for (int32_t& w : widths) w = static_cast<int32_t>(std::ceil(0.6 * emPixels));
    PlotTextMetrics metrics;
    MakePlotTextMetrics(static_cast<int32_t>(std::ceil(1.2 * emPixels)), widths, &metrics);
    return metrics;
}

class PlotLabelsTest : public PlotViewTest {
protected:
    PlotAxesLayout Place(int32_t width, int32_t height, const PlotTextMetrics& metrics, bool place = true) {
        SetUpView(width, height);
        SetTitles("Time [ms]", "Position [degree]", "Probability");
        PlaceViewCamera(view);
        PlotAxesLayout layout;
        LayoutViewAxes(view, &layout);
        if (place) PlaceAxesTexts(view, metrics, 20, &layout);
        return layout;
    }
    int32_t Find(const PlotAxesLayout& layout, const char* text) {
        for (int32_t n = 0; n < layout.textCount; ++n) {
            if (std::strcmp(layout.texts[n].text, text) == 0) return n;
        }
        ADD_FAILURE() << "no text " << text;
        return 0;
    }
};

TEST_F(PlotLabelsTest, TheLookedAtPointIsTheWindowCentreAndPointsOutsideTheViewDoNotProject) {
    SetUpView(400, 300);
    PlaceViewCamera(view);
    double x = 0.0, y = 0.0;
    ASSERT_TRUE(ProjectScenePoint(view, {0.0, 0.0, 0.0}, &x, &y));
    EXPECT_NEAR(x, 200.0, 1e-9);
    EXPECT_NEAR(y, 150.0, 1e-9);
    // Higher in the scene is higher on the window.
    double xUp = 0.0, yUp = 0.0;
    ASSERT_TRUE(ProjectScenePoint(view, {0.0, 0.1, 0.0}, &xUp, &yUp));
    EXPECT_GT(yUp, y);
    // Behind the eye, and far off to the side.
    const PlotVec3 behind = {2.0 * view.eye.x, 2.0 * view.eye.y, 2.0 * view.eye.z};
    EXPECT_FALSE(ProjectScenePoint(view, behind, &x, &y));
    EXPECT_FALSE(ProjectScenePoint(view, {40.0, 0.0, -40.0}, &x, &y));
}

// A text whose specified place touches nothing (no edge, tick, window
// border or other text's specified place) stays exactly there.
TEST_F(PlotLabelsTest, ClearPlacesAreKept) {
    int32_t kept = 0;
    for (const auto& size : {std::pair{1596, 996}, std::pair{796, 596}, std::pair{396, 246}}) {
        SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
        const PlotTextMetrics metrics = WideMetrics(PlotTextPixelsFor(size.first, size.second));
        const PlotAxesLayout specified = Place(size.first, size.second, metrics, false);
        PlotAxesLayout placed = specified;
        PlaceAxesTexts(view, metrics, 20, &placed);
        std::vector<PlotSegment> lines(specified.boxEdges, specified.boxEdges + 12);
        lines.insert(lines.end(), specified.ticks, specified.ticks + specified.tickCount);
        for (int32_t n = 0; n < specified.textCount; ++n) {
            const PlotTextBox box = DrawnTextBox(view, metrics, specified.texts[n]);
            bool clear = box.left >= 1.0 && box.bottom >= 1.0 && box.right <= size.first - 1 &&
                         box.top <= size.second - 21;
            for (int32_t m = 0; m < specified.textCount; ++m) {
                const PlotTextBox other = DrawnTextBox(view, metrics, specified.texts[m]);
                const PlotTextBox grown = {other.left - 1, other.bottom - 1, other.right + 1, other.top + 1};
                clear = clear && (m == n || !TextBoxesOverlap(box, grown));
            }
            for (const PlotSegment& line : lines) {
                double x0, y0, x1, y1;
                ASSERT_TRUE(ProjectScenePoint(view, line.from, &x0, &y0) && ProjectScenePoint(view, line.to, &x1, &y1));
                const PlotTextBox grown = {box.left - 1, box.bottom - 1, box.right + 1, box.top + 1};
                clear = clear && !SegmentTouchesBox(x0, y0, x1, y1, grown);
            }
            if (!clear) continue;
            ++kept;
            const PlotTextItem& item = placed.texts[n];
            EXPECT_EQ(item.drawn, 1) << item.text;
            EXPECT_EQ(item.shiftX, 0) << item.text;
            EXPECT_EQ(item.shiftY, 0) << item.text;
        }
    }
    EXPECT_GT(kept, 12);   // most texts of the three sizes
}

// The z range's "0.0" and the time range's "2500" share a corner: at their
// specified places they collide, placed they do not, and both are drawn.
TEST_F(PlotLabelsTest, CollidingTextsAreMovedApartOrLeftOut) {
    const PlotTextMetrics metrics = WideMetrics(10);
    const PlotAxesLayout specified = Place(216, 126, metrics, false);
    const int32_t zero = Find(specified, "0.0");
    const int32_t end = Find(specified, "2500");
    EXPECT_TRUE(TextBoxesOverlap(DrawnTextBox(view, metrics, specified.texts[zero]),
                                 DrawnTextBox(view, metrics, specified.texts[end])));

    for (const auto& size : {std::pair{216, 126}, std::pair{106, 61}, std::pair{40, 30}}) {
        SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
        const PlotAxesLayout placed = Place(size.first, size.second, metrics);
        std::vector<PlotTextBox> boxes;
        for (int32_t n = 0; n < placed.textCount; ++n) {
            if (placed.texts[n].drawn == 0) continue;
            const PlotTextBox box = DrawnTextBox(view, metrics, placed.texts[n]);
            for (const PlotTextBox& other : boxes) EXPECT_FALSE(TextBoxesOverlap(box, other)) << placed.texts[n].text;
            EXPECT_GE(box.left, 0.0);
            EXPECT_LE(box.right, size.first);
            EXPECT_LE(box.top, size.second - 20);
            boxes.push_back(box);
        }
        if (size.first == 216) {
            EXPECT_EQ(placed.texts[Find(placed, "2500")].drawn, 1);
        }
    }
}

}  // namespace
