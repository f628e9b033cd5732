// Map style's layout: the labels and the readout row never meet each other
// or the map, and stay inside the client area and below the caption strip,
// from small to large graphs.
#include <gtest/gtest.h>

#include <string>

#include "plot/plot_view.h"

namespace {

struct Box {
    int32_t left, bottom, right, top;   // GL pixels, origin bottom left
};

bool Meet(const Box& a, const Box& b) {
    return a.left < b.right && b.left < a.right && a.bottom < b.top && b.bottom < a.top;
}

TEST(PlotMapLayout, LabelsMeetNothingAtAnySize) {
    const struct {
        int32_t width, height, em;
    } sizes[] = {{110, 80, 9}, {200, 120, 12}, {440, 260, 12}, {800, 500, 16}, {1600, 1000, 16}};
    constexpr int32_t kCaption = 20;
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        PlotView view;
        view.width = size.width;
        view.height = size.height;
        view.requested[kPlotAxisY] = {-90.0, 90.0};
        PlotMapLayout layout;
        LayOutPlotMap(view, 2500.0, size.em, kCaption, &layout);
        const Box map{layout.left, layout.bottom, layout.right, layout.top};
        EXPECT_GT(map.right - map.left, size.width / 2);
        EXPECT_GT(map.top - map.bottom, size.height / 3);
        EXPECT_LE(map.top + size.em / 2, size.height - kCaption) << "the top label clears the caption";
        ASSERT_EQ(layout.textCount, 5);   // -90, 0, 90, the oldest frame's age, "now"
        EXPECT_EQ(std::string(layout.texts[4].text), "now");
        EXPECT_EQ(std::string(layout.texts[3].text), "-2.5 s");
        std::vector<Box> boxes;
        for (int32_t n = 0; n < layout.textCount; ++n) {
            const PlotMapText& t = layout.texts[n];
            // A cell reaches a quarter em below the baseline and an em above it.
            boxes.push_back({t.x, t.y - size.em / 4, t.x + t.width, t.y + size.em});
        }
        // The readout's row: between the time labels.
        const int32_t readout = PlotMapTextWidth(size.em, "-30 deg   tracked -30 deg");
        if (boxes[4].left - boxes[3].right > readout) {
            const int32_t x = (layout.left + layout.right - readout) / 2;
            boxes.push_back({x, layout.readoutY - size.em / 4, x + readout, layout.readoutY + size.em});
        }
        for (size_t i = 0; i < boxes.size(); ++i) {
            const Box& b = boxes[i];
            EXPECT_TRUE(b.left >= 0 && b.bottom >= 0 && b.right <= size.width && b.top <= size.height - kCaption)
                << "text " << i;
            EXPECT_FALSE(Meet(b, map)) << "text " << i;
            for (size_t j = 0; j < i; ++j) EXPECT_FALSE(Meet(b, boxes[j])) << "texts " << i << " and " << j;
        }
    }
}

}  // namespace
