// Icon group 102: a head seen from above, nose to the top, its ears left
// and right, the azimuth arc in front of it and a sound source on the arc
// sending wave fronts towards the head. Drawn from distance functions in
// the unit square, so every size is the same picture.
#include <algorithm>
#include <cmath>

#include "resources/resource_data.h"

namespace {

struct Rgb {
    double r;
    double g;
    double b;
};

constexpr double kPi = 3.14159265358979323846;

// The head's centre and radius, and the azimuth arc around it.
constexpr double kHeadU = 0.5;
constexpr double kHeadV = 0.64;
constexpr double kHeadRadius = 0.2;
constexpr double kArcRadius = 0.4;
// Where the source sits on the arc: degrees to the right of straight ahead.
constexpr double kSourceAzimuthDegrees = 35.0;

double Length(double du, double dv) { return std::sqrt(du * du + dv * dv); }

// Coverage (0..1) of a shape whose signed distance is given, with edges
// smoothed over one pixel.
double Coverage(double signedDistance, double pixel) { return std::clamp(0.5 - signedDistance / pixel, 0.0, 1.0); }

double RoundedSquareDistance(double u, double v) {
    const double half = 0.47;
    const double radius = 0.18;
    const double qx = std::fabs(u - 0.5) - (half - radius);
    const double qy = std::fabs(v - 0.5) - (half - radius);
    const double outside = Length(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

double CircleDistance(double u, double v, double cu, double cv, double radius) {
    return Length(u - cu, v - cv) - radius;
}

double EllipseDistance(double u, double v, double cu, double cv, double ru, double rv) {
    const double k = Length((u - cu) / ru, (v - cv) / rv);
    return (k - 1.0) * std::min(ru, rv);
}

// The front half of a thin ring around the head: azimuths -90 to +90.
double ArcDistance(double u, double v) {
    if (v > kHeadV) return 1.0;
    return std::fabs(Length(u - kHeadU, v - kHeadV) - kArcRadius) - 0.012;
}

// The sound source on the arc, and the direction from it to the head.
struct Source {
    double u;
    double v;
    double towardsHead;   // radians, as atan2(du, dv)
};

Source MakeSource() {
    const double azimuth = kSourceAzimuthDegrees * kPi / 180.0;
    Source s{kHeadU + kArcRadius * std::sin(azimuth), kHeadV - kArcRadius * std::cos(azimuth), 0.0};
    s.towardsHead = std::atan2(kHeadU - s.u, kHeadV - s.v);
    return s;
}

// Two wave fronts: rings around the source, only in the cone that faces
// the head.
double WaveDistance(double u, double v, const Source& source) {
    double off = std::fabs(std::atan2(u - source.u, v - source.v) - source.towardsHead);
    if (off > kPi) off = 2.0 * kPi - off;
    if (off > 0.7) return 1.0;
    const double d = Length(u - source.u, v - source.v);
    return std::min(std::fabs(d - 0.1), std::fabs(d - 0.17)) - 0.022;
}

Rgb Mix(Rgb a, Rgb b, double t) { return Rgb{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// The picture's colour at one point of the unit square.
Rgb ColourAt(double u, double v, double pixel, const Source& source) {
    Rgb c = Mix(Rgb{30, 70, 140}, Rgb{10, 25, 60}, v);
    c = Mix(c, Rgb{120, 160, 220}, 0.7 * Coverage(ArcDistance(u, v), pixel));
    c = Mix(c, Rgb{255, 176, 48}, Coverage(WaveDistance(u, v, source), pixel));
    c = Mix(c, Rgb{255, 214, 90}, Coverage(CircleDistance(u, v, source.u, source.v, 0.055), pixel));
    const double earOffset = kHeadRadius + 0.025;
    const double ears = std::max(Coverage(EllipseDistance(u, v, kHeadU - earOffset, kHeadV, 0.045, 0.085), pixel),
                                 Coverage(EllipseDistance(u, v, kHeadU + earOffset, kHeadV, 0.045, 0.085), pixel));
    c = Mix(c, Rgb{200, 205, 215}, ears);
    c = Mix(c, Rgb{236, 238, 244}, Coverage(CircleDistance(u, v, kHeadU, kHeadV, kHeadRadius), pixel));
    const double nose = Coverage(EllipseDistance(u, v, kHeadU, kHeadV - kHeadRadius, 0.04, 0.055), pixel);
    return Mix(c, Rgb{236, 238, 244}, nose);
}

uint32_t Channel(double value) { return static_cast<uint32_t>(std::clamp(std::lround(value), 0L, 255L)); }

void DrawImage(int32_t size, const Source& source, std::vector<uint32_t>* out) {
    out->assign(static_cast<size_t>(size) * static_cast<size_t>(size), 0u);
    const double pixel = 1.0 / size;
    // Edges are smoothed already; small sizes take a few samples more so
    // that thin parts keep their weight.
    const int samples = std::clamp(64 / size, 1, 4);
    for (int32_t y = 0; y < size; ++y) {
        for (int32_t x = 0; x < size; ++x) {
            double coverage = 0.0;
            Rgb sum{0.0, 0.0, 0.0};
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    const double u = (x + (sx + 0.5) / samples) * pixel;
                    const double v = (y + (sy + 0.5) / samples) * pixel;
                    const double inside = Coverage(RoundedSquareDistance(u, v), pixel);
                    if (inside <= 0.0) continue;
                    const Rgb c = ColourAt(u, v, pixel, source);
                    sum.r += c.r * inside;
                    sum.g += c.g * inside;
                    sum.b += c.b * inside;
                    coverage += inside;
                }
            }
            if (coverage <= 0.0) continue;   // transparent corner
            // Straight alpha: the colour is divided by the coverage.
            const uint32_t alpha = Channel(coverage / (samples * samples) * 255.0);
            (*out)[static_cast<size_t>(y) * size + x] = (alpha << 24) | (Channel(sum.r / coverage) << 16) |
                                                        (Channel(sum.g / coverage) << 8) | Channel(sum.b / coverage);
        }
    }
}

}  // namespace

void DrawMainIcon(MainIconPixels* icon) {
    const Source source = MakeSource();
    for (int32_t i = 0; i < kMainIconImageCount; ++i) {
        const int32_t size = kMainIconSizes[i];
        DrawImage(size, source, &icon->pixels[i]);
        icon->images[i] = TqIconImage{size, size, icon->pixels[i].data()};
    }
}

void DestroyMainIcon(MainIconPixels* icon) {
    for (int32_t i = 0; i < kMainIconImageCount; ++i) {
        icon->pixels[i] = std::vector<uint32_t>();
        icon->images[i] = TqIconImage{};
    }
}
