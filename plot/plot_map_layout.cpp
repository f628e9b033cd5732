// Map style's layout: where the map, its labels and the readout go in a
// client area, computed without a window. [any thread]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "plot/plot_view.h"

namespace {

void AddText(PlotMapLayout* layout, int32_t x, int32_t y, const char* text) {
    if (layout->textCount >= kPlotMapTextCount) return;
    PlotMapText& item = layout->texts[layout->textCount++];
    std::snprintf(item.text, sizeof item.text, "%s", text);
    item.x = x;
    item.y = y;
    item.width = PlotMapTextWidth(layout->emPixels, item.text);
}

}  // namespace

int32_t PlotMapTextWidth(int32_t emPixels, const char* text) {
    return static_cast<int32_t>(std::ceil(0.62 * emPixels * static_cast<double>(std::strlen(text))));
}

void LayOutPlotMap(const PlotView& view, double spanMs, int32_t emPixels, int32_t topReserve, PlotMapLayout* layout) {
    *layout = PlotMapLayout();
    layout->emPixels = std::max(1, emPixels);
    const int32_t em = layout->emPixels;
    const int32_t gap = std::max(3, em / 3);
    layout->left = gap + PlotMapTextWidth(em, "-90") + gap;
    layout->right = std::max(layout->left + 1, view.width - 2 * gap);
    layout->bottom = gap + em + gap;
    layout->top = std::max(layout->bottom + 1, view.height - (std::max(0, topReserve) + gap + em / 2 + 1));
    const double low = view.requested[kPlotAxisY].min, high = view.requested[kPlotAxisY].max;
    layout->azimuthLow = low;
    layout->azimuthHigh = high > low ? high : low + 1.0;
    // Azimuth labels: the ends and 0 when it lies inside, each centred on its height.
    const double marks[3] = {layout->azimuthLow, 0.0, layout->azimuthHigh};
    for (int32_t m = 0; m < 3; ++m) {
        if (m == 1 && !(0.0 > layout->azimuthLow && 0.0 < layout->azimuthHigh)) continue;
        char text[16];
        std::snprintf(text, sizeof text, "%.0f", marks[m]);
        const double y = layout->bottom + (marks[m] - layout->azimuthLow) / (layout->azimuthHigh - layout->azimuthLow) *
                                              (layout->top - layout->bottom);
        AddText(layout, layout->left - gap - PlotMapTextWidth(em, text),
                static_cast<int32_t>(std::lround(y - em / 3.0)), text);
    }
    // Time: the oldest frame's age at the left, "now" at the right, below the map.
    char oldest[32];
    std::snprintf(oldest, sizeof oldest, "-%.1f s", spanMs / 1000.0);
    const int32_t baseline = gap;
    AddText(layout, layout->left, baseline, oldest);
    AddText(layout, layout->right - PlotMapTextWidth(em, "now"), baseline, "now");
    layout->readoutY = baseline;
}
