// Text size, projection and collision-free placement of the axes' texts.
// [any thread]
#include "plot/plot_labels.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTanHalfFieldOfView = 0.41421356237;   // tan(22.5 degrees)
constexpr double kNearFactor = 0.1;                     // near and far planes, camera distances
constexpr double kFarFactor = 10.0;
constexpr double kTextGapPixels = 1.0;

PlotVec3 Minus(const PlotVec3& a, const PlotVec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(const PlotVec3& a, const PlotVec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
PlotVec3 Cross(const PlotVec3& a, const PlotVec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A zero vector comes back unchanged, which avoids dividing by zero.
PlotVec3 Normalised(const PlotVec3& a) {
    const double length = std::sqrt(Dot(a, a));
    return length > 0.0 ? PlotVec3{a.x / length, a.y / length, a.z / length} : a;
}

PlotTextBox Grown(const PlotTextBox& box, double by) {
    return {box.left - by, box.bottom - by, box.right + by, box.top + by};
}

PlotTextBox Shifted(const PlotTextBox& box, double dx, double dy) {
    return {box.left + dx, box.bottom + dy, box.right + dx, box.top + dy};
}

// Window segments of the box edges and ticks; those that do not project
// are left out.
struct WindowSegment {
    double x0, y0, x1, y1;
};

// The caller provides room in out for the 12 box edges plus every tick. A segment with one end
// outside the view is dropped whole, not clipped.
int32_t ProjectSegments(const PlotView& view, const PlotAxesLayout& layout, WindowSegment* out) {
    int32_t count = 0;
    auto add = [&](const PlotSegment& segment) {
        WindowSegment s;
        if (ProjectScenePoint(view, segment.from, &s.x0, &s.y0) && ProjectScenePoint(view, segment.to, &s.x1, &s.y1)) {
            out[count++] = s;
        }
    };
    for (const PlotSegment& edge : layout.boxEdges) add(edge);
    for (int32_t n = 0; n < layout.tickCount; ++n) add(layout.ticks[n]);
    return count;
}

}  // namespace

// An 800 x 600 client gives min(800, 900) = 800 and so 6 + 8 = 14 pixels; 1920 x 1080 gives 22,
// clamped to 15.
int32_t PlotTextPixelsFor(int32_t clientWidth, int32_t clientHeight) {
    const double extent = std::min(static_cast<double>(clientWidth), 1.5 * clientHeight);
    const auto pixels = static_cast<int32_t>(std::lround(6.0 + extent / 100.0));
    return std::clamp(pixels, kPlotTextMinPixels, kPlotTextMaxPixels);
}

int32_t PlotTextWidth(const PlotTextMetrics& metrics, const char* text) {
    int32_t width = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        const int32_t code = static_cast<unsigned char>(*c);
        // The range test also keeps the index within the 96 advances.
        if (code >= 32 && code < 128) width += metrics.advances[code - 32];
    }
    return width;
}

void MakePlotTextMetrics(int32_t cellHeightPixels, const int32_t (&widths)[96], PlotTextMetrics* metrics) {
    // Adding 3 rounds the integer division up: a cell of 14 gives a descent of 4 and an ascent of
    // 10, which still sum to 14.
    metrics->descentPixels = (cellHeightPixels + 3) / 4;
    metrics->ascentPixels = cellHeightPixels - metrics->descentPixels;
    for (int32_t c = 0; c < 96; ++c) metrics->advances[c] = widths[c];
}

bool ProjectScenePoint(const PlotView& view, const PlotVec3& point, double* pixelX, double* pixelY) {
    if (view.width <= 0 || view.height <= 0) return false;
    const PlotVec3 forward = Normalised(Minus(view.centre, view.eye));
    // view.up need not be at right angles to the view direction, so this cross product needs
    // normalising; the next one joins two perpendicular unit vectors and does not.
    const PlotVec3 side = Normalised(Cross(forward, view.up));
    const PlotVec3 up = Cross(side, forward);
    const PlotVec3 relative = Minus(point, view.eye);
    const double depth = Dot(forward, relative);
    // Written as a negated range test so that a NaN depth is rejected too; the test on ndcX and
    // ndcY works the same way.
    if (!(depth >= kNearFactor * view.cameraDistance && depth <= kFarFactor * view.cameraDistance)) return false;
    const double aspect = static_cast<double>(view.width) / view.height;
    const double ndcX = Dot(side, relative) / (depth * kTanHalfFieldOfView * aspect);
    const double ndcY = Dot(up, relative) / (depth * kTanHalfFieldOfView);
    if (!(std::fabs(ndcX) <= 1.0 && std::fabs(ndcY) <= 1.0)) return false;
    *pixelX = (ndcX + 1.0) * 0.5 * view.width;
    *pixelY = (ndcY + 1.0) * 0.5 * view.height;
    return true;
}

// The item's stored shift is included, so PlaceAxesTexts zeroes it before asking for the unshifted
// box. A point that does not project yields an empty initialiser's box, so callers that must tell
// the difference project the point themselves first.
PlotTextBox DrawnTextBox(const PlotView& view, const PlotTextMetrics& metrics, const PlotTextItem& item) {
    double x = 0.0;
    double y = 0.0;
    if (!ProjectScenePoint(view, item.at, &x, &y)) return {};
    x += item.shiftX;
    y += item.shiftY;
    return {x, y - metrics.descentPixels, x + PlotTextWidth(metrics, item.text), y + metrics.ascentPixels};
}

bool TextBoxesOverlap(const PlotTextBox& a, const PlotTextBox& b) {
    // Strict comparisons: boxes that merely share an edge do not overlap.
    return a.left < b.right && b.left < a.right && a.bottom < b.top && b.bottom < a.top;
}

bool SegmentTouchesBox(double x0, double y0, double x1, double y1, const PlotTextBox& box) {
    // Liang-Barsky: clip the segment's parameter range to the box's slabs.
    double enter = 0.0;
    double leave = 1.0;
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - box.left, box.right - x0, y0 - box.bottom, box.top - y0};
    for (int32_t k = 0; k < 4; ++k) {
        // The segment runs parallel to this side: it is either outside for its whole length or not
        // limited by this side.
        if (p[k] == 0.0) {
            if (q[k] < 0.0) return false;
            continue;
        }
        const double t = q[k] / p[k];
        // Negative p means the segment crosses this side inwards, positive outwards. From (0,5) to
        // (10,5), a box spanning x 4 to 6 gives enter 0.4 and leave 0.6, so it touches if y 5 is
        // inside as well.
        if (p[k] < 0.0) enter = std::max(enter, t);
        else leave = std::min(leave, t);
        if (enter > leave) return false;
    }
    return true;
}

void PlaceAxesTexts(const PlotView& view, const PlotTextMetrics& metrics, int32_t topReservePixels,
                    PlotAxesLayout* layout) {
    // Room for 12 box edges and three ticks on each of three axes.
    WindowSegment segments[12 + 9];
    const int32_t segmentCount = ProjectSegments(view, *layout, segments);
    // The origin is at the bottom, so the reserve comes off the top edge.
    const PlotTextBox window = {0.0, 0.0, static_cast<double>(view.width),
                                static_cast<double>(view.height - std::max(0, topReservePixels))};
    const double lineHeight = metrics.ascentPixels + metrics.descentPixels;

    // At most nine tick labels and three titles.
    PlotTextBox placed[12];
    int32_t placedCount = 0;
    auto clear = [&](const PlotTextBox& box) {
        if (box.left < window.left || box.bottom < window.bottom || box.right > window.right || box.top > window.top) {
            return false;
        }
        // The gap applies to lines and other texts only; a text may sit flush with the window's
        // edge.
        const PlotTextBox padded = Grown(box, kTextGapPixels);
        for (int32_t s = 0; s < segmentCount; ++s) {
            const WindowSegment& g = segments[s];
            if (SegmentTouchesBox(g.x0, g.y0, g.x1, g.y1, padded)) return false;
        }
        for (int32_t n = 0; n < placedCount; ++n) {
            if (TextBoxesOverlap(padded, placed[n])) return false;
        }
        return true;
    };

    // One pass per role: texts placed in earlier passes stay put, and later ones must avoid them.
    for (int32_t role : {kPlotTextEndTick, kPlotTextTitle, kPlotTextMiddleTick}) {
        for (int32_t n = 0; n < layout->textCount; ++n) {
            PlotTextItem& item = layout->texts[n];
            if (item.role != role) continue;
            // Resetting first makes repeated placement start from the raster position and leaves
            // skipped items undrawn.
            item.shiftX = 0;
            item.shiftY = 0;
            item.drawn = 0;
            double x = 0.0;
            double y = 0.0;
            if (item.text[0] == '\0' || !ProjectScenePoint(view, item.at, &x, &y)) continue;
            const PlotTextBox own = DrawnTextBox(view, metrics, item);
            const double width = own.right - own.left;
            // Shifts nearest first: whole, half and no text widths to the
            // left or half right, up to two line heights up or down.
            struct Shift {
                int32_t dx, dy;
            } shifts[4 * 9];
            int32_t shiftCount = 0;
            for (double across : {0.0, -0.5, -1.0, 0.5}) {
                for (double lines : {0.0, 0.5, -0.5, 1.0, -1.0, 1.5, -1.5, 2.0, -2.0}) {
                    // Rounded to whole pixels because the item stores integer shifts.
                    shifts[shiftCount++] = {static_cast<int32_t>(std::lround(across * width)),
                                            static_cast<int32_t>(std::lround(lines * lineHeight))};
                }
            }
            // Sorting puts the zero shift first. Being stable, it keeps the listed order among
            // equal distances, so up is tried before down. With width 30 and line height 14, 7
            // pixels up or down precede 15 left.
            std::stable_sort(shifts, shifts + shiftCount, [](const Shift& a, const Shift& b) {
                return std::hypot(a.dx, a.dy) < std::hypot(b.dx, b.dy);
            });
            for (int32_t k = 0; k < shiftCount; ++k) {
                const PlotTextBox box = Shifted(own, shifts[k].dx, shifts[k].dy);
                if (clear(box)) {
                    item.shiftX = shifts[k].dx;
                    item.shiftY = shifts[k].dy;
                    item.drawn = 1;
                    // The box is stored without padding, since clear pads each new candidate;
                    // padding both would double the gap. If no shift is clear, drawn stays 0 and
                    // the text blocks nothing.
                    placed[placedCount++] = box;
                    break;
                }
            }
        }
    }
}
