// Icon group 102: the localiser's icon, drawn here as pixel data in four
// sizes. A head seen from above, its ears left and right, and a sound
// source in front of it sending wave fronts towards it.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "platform/core.h"

namespace tqwin {
namespace {

constexpr uintptr_t kIconGroupId = 102;
constexpr int32_t kIconSizes[] = {16, 32, 48, 256};
constexpr int32_t kIconCount = 4;

// The image table points into these vectors, so they must not be resized or moved once Group() has
// filled it in.
struct IconGroup {
    std::vector<uint32_t> pixels[kIconCount];
    TqIconImages images{};
};

struct Rgb {
    double r;
    double g;
    double b;
};

// Coverage (0..1) of each part at a point of the unit square.
double Smooth(double signedDistance, double pixel) {
    // Distances are negative inside a shape. The edge ramp is one pixel wide: half a pixel inside
    // gives 1, on the edge 0.5, half a pixel outside 0.
    return std::clamp(0.5 - signedDistance / pixel, 0.0, 1.0);
}

// Signed distance to a square from 0.03 to 0.97 with rounded corners. The inner square is shrunk
// by the radius and the radius taken off again at the end: at (0.97, 0.5) qx is 0.18, so the
// result is 0; at the centre it is -0.29 - 0.18 = -0.47.
double RoundedSquareDistance(double u, double v) {
    const double half = 0.47;
    const double radius = 0.18;
    const double qx = std::fabs(u - 0.5) - (half - radius);
    const double qy = std::fabs(v - 0.5) - (half - radius);
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

double CircleDistance(double u, double v, double cx, double cy, double r) { return std::hypot(u - cx, v - cy) - r; }

// An approximation: the scaled radius is 1 on the outline, and the smaller half-axis turns the
// excess back into a length. It is exact on the outline, which is where the blending happens.
double EllipseDistance(double u, double v, double cx, double cy, double rx, double ry) {
    const double k = std::hypot((u - cx) / rx, (v - cy) / ry);
    return (k - 1.0) * std::min(rx, ry);
}

// Wave fronts: rings around the source, only in the cone towards the head.
double WaveDistance(double u, double v) {
    const double sx = 0.5;
    const double sy = 0.1;
    const double d = std::hypot(u - sx, v - sy);
    const double angle = std::atan2(u - sx, v - sy);   // 0 straight down
    // Beyond 0.75 radians, about 43 degrees to either side, a distance of 1 is far enough to give
    // no coverage at all.
    if (std::fabs(angle) > 0.75) return 1.0;
    double best = 1.0;
    // Each ring reaches 0.025 to both sides of its radius, so the first covers 0.105 to 0.155 from
    // the source.
    for (double radius : {0.13, 0.22}) best = std::min(best, std::fabs(d - radius) - 0.025);
    return best;
}

Rgb Mix(Rgb a, Rgb b, double t) { return Rgb{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Averages 4 x 4 sample points per pixel. At each point the parts are painted back to front over a
// vertical gradient, so the order of the Mix calls decides what hides what.
void DrawIcon(int32_t size, std::vector<uint32_t>& out) {
    out.assign(static_cast<size_t>(size) * size, 0u);
    const double pixel = 1.0 / size;
    const int samples = 4;
    for (int32_t y = 0; y < size; ++y) {
        for (int32_t x = 0; x < size; ++x) {
            double alpha = 0.0;
            Rgb colour{0.0, 0.0, 0.0};
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    const double u = (x + (sx + 0.5) / samples) * pixel;
                    const double v = (y + (sy + 0.5) / samples) * pixel;
                    const double background = Smooth(RoundedSquareDistance(u, v), pixel);
                    // Points outside the rounded square add neither colour nor alpha; a pixel with
                    // no covered point keeps the transparent 0 from assign().
                    if (background <= 0.0) continue;
                    Rgb c = Mix(Rgb{30, 70, 140}, Rgb{10, 25, 60}, v);
                    c = Mix(c, Rgb{255, 176, 48}, Smooth(WaveDistance(u, v), pixel));
                    c = Mix(c, Rgb{255, 214, 90}, Smooth(CircleDistance(u, v, 0.5, 0.1, 0.05), pixel));
                    const double ears = std::max(Smooth(EllipseDistance(u, v, 0.27, 0.66, 0.05, 0.09), pixel),
                                                 Smooth(EllipseDistance(u, v, 0.73, 0.66, 0.05, 0.09), pixel));
                    // The ears come before the head, whose left edge at 0.28 then hides the inner
                    // part of an ear spanning 0.22 to 0.32.
                    c = Mix(c, Rgb{200, 205, 215}, ears);
                    c = Mix(c, Rgb{236, 238, 244}, Smooth(CircleDistance(u, v, 0.5, 0.66, 0.22), pixel));
                    const double nose = Smooth(EllipseDistance(u, v, 0.5, 0.45, 0.045, 0.06), pixel);
                    c = Mix(c, Rgb{236, 238, 244}, nose);
                    colour.r += c.r * background;
                    colour.g += c.g * background;
                    colour.b += c.b * background;
                    alpha += background;
                }
            }
            const double n = samples * samples;
            if (alpha <= 0.0) continue;
            // Straight alpha: colour divided by coverage.
            const auto channel = [&](double sum) {
                return static_cast<uint32_t>(std::clamp(std::lround(sum / alpha), 0L, 255L));
            };
            // Alpha is the mean coverage: 4 of 16 points fully covered gives 0.25 * 255 = 63.75,
            // stored as 64.
            const auto a = static_cast<uint32_t>(std::clamp(std::lround(alpha / n * 255.0), 0L, 255L));
            out[static_cast<size_t>(y) * size + x] = (a << 24) | (channel(colour.r) << 16) |
                                                     (channel(colour.g) << 8) | channel(colour.b);
        }
    }
}

IconGroup& Group() {
    // The sizes are drawn once, on first use, and static initialisation makes other threads wait
    // for that. The group is never freed, so handles and pixel pointers stay valid.
    static IconGroup* group = [] {
        auto* g = new IconGroup;
        g->images.count = kIconCount;
        for (int32_t i = 0; i < kIconCount; ++i) {
            DrawIcon(kIconSizes[i], g->pixels[i]);
            // The pointer is taken after DrawIcon, because assign() allocates the vector's
            // storage.
            g->images.images[i] = TqIconImage{kIconSizes[i], kIconSizes[i], g->pixels[i].data()};
        }
        return g;
    }();
    return *group;
}

}  // namespace
}  // namespace tqwin

using namespace tqwin;

HICON LoadIconA(HINSTANCE, LPCSTR name) {
    // The name is compared as a number carried in the pointer and is never read as text. Each
    // successful call returns the same handle.
    if (reinterpret_cast<uintptr_t>(name) != kIconGroupId) return nullptr;
    return reinterpret_cast<HICON>(&Group());
}

bool TqGetIconImages(HICON icon, TqIconImages* images) {
    // The handle is only compared, not dereferenced, so a foreign value is refused without being
    // read. The caller gets pointers to pixels that the group still owns and must not free them.
    if (icon == nullptr || images == nullptr || reinterpret_cast<IconGroup*>(icon) != &Group()) return false;
    *images = Group().images;
    return true;
}
