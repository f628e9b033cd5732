// The waterfall frame: colour map, camera, visible part of the series and
// the cells of its curtains.
#include <cmath>

#include "platform/owned_array.h"
#include "plot/plot_view.h"

namespace {

// The jet ramp of L = 3n - 1 values: rising 1/n .. 1 over n values, n - 1
// ones, falling 1 .. 1/n over n values.
float JetRamp(int32_t p, int32_t n) {
    // For n = 2 the five values are 0.5, 1, 1, 1, 0.5.
    if (p < n) {
        return static_cast<float>(p + 1) / static_cast<float>(n);
    }
    if (p < 2 * n - 1) {
        return 1.0f;
    }
    return static_cast<float>(3 * n - 1 - p) / static_cast<float>(n);
}

}  // namespace

void ColourMap::Release() {
    if (entries != nullptr) {
        for (int32_t k = 0; k < count; ++k) {
            ReleaseOwnedArray(entries[k]);
        }
        ReleaseOwnedArray(entries);
    }
    count = 0;
}

void ColourMap::Build(int32_t m) {
    Release();
    if (m <= 0) {
        return;
    }
    entries = MakeOwnedArray<float*>(m);
    if (entries == nullptr) {
        return;
    }
    // Set before the triples exist, because Release walks count entries when an allocation fails
    // partway.
    count = m;
    for (int32_t k = 0; k < m; ++k) {
        entries[k] = MakeOwnedArray<float>(3);
        if (entries[k] == nullptr) {
            Release();
            return;
        }
    }

    // A quarter of the map, rounded up, is the length of each ramp's rise and fall. For m = 64, n
    // is 16, the ramp has 47 values and halfN is 8, so green covers entries 9 to 55, red starts at
    // 25 and blue ends at 39.
    const int32_t n = (m + 3) / 4;
    const int32_t rampLength = 3 * n - 1;
    const int32_t shift = m % 4 == 1 ? 1 : 0;
    const int32_t halfN = static_cast<int32_t>(std::ceil(0.5 * n));
    // Green runs over g, red over g + n, blue over g - n, for
    // g = ceil(n / 2) - shift + k, k = 1 .. L, each kept inside 1 .. m.
    int32_t blueCount = 0;
    // Blue is cut off at the low end of the map, so it loses the first values of its ramp, and how
    // many remain must be known before filling. For m = 64 the count is 39, so blue starts at ramp
    // index 8 and the first entry gets 9/16.
    for (int32_t k = 1; k <= rampLength; ++k) {
        if (halfN - shift + k - n >= 1) {
            ++blueCount;
        }
    }
    int32_t red = 0;
    int32_t green = 0;
    int32_t blue = 0;
    for (int32_t k = 1; k <= rampLength; ++k) {
        const int32_t g = halfN - shift + k;
        // Red and green are cut off at the high end instead, so their counters start at 0 and the
        // tail of the ramp drops out. For m = 64 the last entry gets red 0.5.
        if (g <= m) {
            entries[g - 1][1] = JetRamp(green++, n);
        }
        if (g + n <= m) {
            entries[g + n - 1][0] = JetRamp(red++, n);
        }
        if (g - n >= 1) {
            // Blue takes the last values of the ramp.
            entries[g - n - 1][2] = JetRamp(rampLength - blueCount + blue++, n);
        }
    }
}

const float* ColourMap::Lookup(double value, float colourMinimum, float colourMaximum) const {
    if (count <= 0 || entries == nullptr) {
        return nullptr;
    }
    // Equal limits would divide by zero below.
    if (colourMaximum == colourMinimum) {
        return entries[0];
    }
    // With 64 entries over 0 to 10, a value of 5 gives position 32.
    const double position = (value - colourMinimum) / (static_cast<double>(colourMaximum) - colourMinimum) * count;
    if (!(position >= 0.0)) {   // below the range, or not a number
        return entries[0];
    }
    // A value equal to the maximum lands exactly on count, one past the last entry. Both range
    // checks come before the cast, which is undefined for a double that does not fit the integer.
    if (position >= count) {
        return entries[count - 1];
    }
    return entries[static_cast<int32_t>(position)];
}

// Reads the box corners and angles, so the box must be up to date first. A box of 2 by 1 by 2 has
// diagonal 3, which the factor of the default view turns into a distance of about 4.24. At the
// default angles of 210 and 30 degrees the eye is at about (-0.75, 0.5, -0.433) times that
// distance.
void PlaceViewCamera(PlotView& view) {
    const double extentX = view.boxXMax - view.boxXMin;
    const double extentY = view.boxYMax - view.boxYMin;
    const double extentZ = view.boxZMax - view.boxZMin;
    view.cameraDistance = view.distanceFactor * std::sqrt(extentZ * extentZ + extentX * extentX + extentY * extentY);
    const double d = view.cameraDistance;
    // The azimuth turns the eye about the vertical from scene +X towards
    // scene +Z; a positive elevation lifts it above the box.
    view.eye = {std::cos(view.azimuth) * std::cos(view.elevation) * d, std::sin(view.elevation) * d,
           std::sin(view.azimuth) * std::cos(view.elevation) * d};
    view.centre = {0.0, 0.0, 0.0};
    // RotateView keeps the elevation within 60 degrees either way, so the line of sight does not
    // become parallel to this vector.
    view.up = {0.0, 1.0, 0.0};
}

// Searches inward from both ends, which relies on ascending positions. For x of 0 to 9 and limits
// 2.5 to 6, the indices are 3 to 6.
PlotVisibleRange FindVisibleRange(const PlotView& view, const PlotSeries* shown) {
    PlotVisibleRange range;
    if (shown == nullptr || shown->x == nullptr || shown->y == nullptr) {
        return range;
    }
    const PlotLimits& xLimits = view.rounded[kPlotAxisX];
    const PlotLimits& yLimits = view.rounded[kPlotAxisY];
    range.iFirst = shown->nx;
    for (int32_t i = 0; i < shown->nx; ++i) {
        if (shown->x[i] >= xLimits.min) {
            range.iFirst = i;
            break;
        }
    }
    for (int32_t i = shown->nx - 1; i >= 0; --i) {
        if (shown->x[i] <= xLimits.max) {
            range.iLast = i;
            break;
        }
    }
    range.jFirst = shown->ny;
    for (int32_t j = 0; j < shown->ny; ++j) {
        if (shown->y[j] >= yLimits.min) {
            range.jFirst = j;
            break;
        }
    }
    for (int32_t j = shown->ny - 1; j >= 0; --j) {
        if (shown->y[j] <= yLimits.max) {
            range.jLast = j;
            break;
        }
    }
    // Curtains stand on positions, while cells lie between neighbouring ones: indices 3 to 6 give
    // four curtains but three cells. Limits that fall between two positions put the last index
    // below the first, and a single y position gives no cell, so both counts then stay 0.
    const int32_t curtains = range.iLast - range.iFirst + 1;
    const int32_t cells = range.jLast - range.jFirst;
    if (curtains > 0 && cells > 0) {
        range.curtains = curtains;
        range.cellsPerCurtain = cells;
    }
    return range;
}

// Reads position j + 1, so j must stop one short of the last visible index. The values come as a
// separate argument because the matrix inside the series belongs to the writer; a frame can pass
// its snapshot.
void ComputeCell(const PlotView& view, const PlotSeries* shown, const double* values, int32_t i, int32_t j,
                 PlotCell* cell) {
    const double floor = view.rounded[kPlotAxisZ].min;
    // With ny = 5, i = 2 and j = 3, p is element 13 and q element 14.
    const double p = values[static_cast<size_t>(i) * shown->ny + j];
    const double q = values[static_cast<size_t>(i) * shown->ny + j + 1];
    const double sx = SceneX(view, shown->x[i]);
    const double z0 = SceneZ(view, shown->y[j]);
    const double z1 = SceneZ(view, shown->y[j + 1]);
    const float* floorColour =
        view.colourMap != nullptr ? view.colourMap->Lookup(floor, view.colourMin, view.colourMax) : nullptr;
    // The values stand along scene Y and data y runs along scene Z, so the whole quad lies in the
    // plane of one x position. This corner order goes around the quad without crossing.
    cell->corners[0] = {sx, SceneY(view, floor), z0};
    cell->corners[1] = {sx, SceneY(view, floor), z1};
    cell->corners[2] = {sx, SceneY(view, q), z1};
    cell->corners[3] = {sx, SceneY(view, p), z0};
    cell->colours[0] = floorColour;
    cell->colours[1] = floorColour;
    cell->colours[2] = view.colourMap != nullptr ? view.colourMap->Lookup(q, view.colourMin, view.colourMax) : nullptr;
    cell->colours[3] = view.colourMap != nullptr ? view.colourMap->Lookup(p, view.colourMin, view.colourMax) : nullptr;
}
