// The view's rotation, its default, its release and the copying of texts
// into it.
#include <cstring>

#include "platform/owned_array.h"
#include "plot/plot_view.h"

namespace {

constexpr size_t kMaxTextCharacters = 254;

}  // namespace

void CopyPlotText(char* destination, const char* source) {
    if (source == nullptr) {
        destination[0] = '\0';
        return;
    }
    const size_t length = strnlen(source, kMaxTextCharacters);
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

void RotateView(PlotView& view, int32_t prevX, int32_t prevY, int32_t curX, int32_t curY) {
    // A drag across the full width turns the view once around; over the full
    // height it tilts by half a turn before the clamp. A window without
    // width or height does not turn along that direction.
    if (view.width > 0) {
        view.azimuth -= (static_cast<double>(prevX) - curX) * kPlotFullTurn / view.width;
        if (view.azimuth > kPlotHalfTurn) {
            view.azimuth -= kPlotFullTurn;
        } else if (view.azimuth < -kPlotHalfTurn) {
            view.azimuth += kPlotFullTurn;
        }
    }
    if (view.height > 0) {
        view.elevation -= (static_cast<double>(prevY) - curY) * kPlotHalfTurn / view.height;
        if (view.elevation > kPlotElevationLimit) {
            view.elevation = kPlotElevationLimit;
        } else if (view.elevation < -kPlotElevationLimit) {
            view.elevation = -kPlotElevationLimit;
        }
    }
}

void ResetView(PlotView& view) {
    view.distanceFactor = 1.4142135623730951;   // the square root of 2
    view.cameraDistance = 1.0;
    view.elevation = 0.5235987756;              // 30 degrees
    view.azimuth = 3.6651914292;                // 210 degrees
}

void ResetViewTurn(PlotView& view) {
    PlotView fresh;
    ResetView(fresh);
    view.elevation = fresh.elevation;
    view.azimuth = fresh.azimuth;
}

void ReleaseViewTables(PlotView& view) {
    for (int32_t axis = 0; axis < 3; ++axis) {
        ReleaseOwnedArray(view.tickTables[axis]);
        view.tickCounts[axis] = 0;
    }
    if (view.colourMap != nullptr) {
        view.colourMap->Release();
        ReleaseOwned(view.colourMap);
    }
}
