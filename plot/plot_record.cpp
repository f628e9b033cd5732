// The plot window record: owner updates, view rotation and release, none of
// which needs a window.
#include <cstring>

#include "plot/plot_window.h"

namespace {

constexpr size_t kMaxTextCharacters = 254;

// Copies at most 254 characters and the terminator; null gives "".
void CopyFixedText(char* destination, const char* source) {
    if (source == nullptr) {
        destination[0] = '\0';
        return;
    }
    const size_t length = strnlen(source, kMaxTextCharacters);
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

}  // namespace

void PlotWindow::AttachSeries(PlotSeries* newSeries) {
    std::lock_guard<std::mutex> guard(recordLock);
    series = newSeries;
}

void PlotWindow::SetAxisTitles(const char* x, const char* y, const char* z) {
    std::lock_guard<std::mutex> guard(recordLock);
    CopyFixedText(xTitle, x);
    CopyFixedText(yTitle, y);
    CopyFixedText(zTitle, z);
}

void PlotWindow::Rotate(int32_t prevX, int32_t prevY, int32_t curX, int32_t curY) {
    std::lock_guard<std::mutex> guard(recordLock);
    // A drag across the full width turns the view once around; over the full
    // height it tilts by half a turn before the clamp. A window without
    // width or height does not turn along that direction.
    if (width > 0) {
        azimuth -= (static_cast<double>(prevX) - curX) * kPlotFullTurn / width;
        if (azimuth > kPlotHalfTurn) {
            azimuth -= kPlotFullTurn;
        } else if (azimuth < -kPlotHalfTurn) {
            azimuth += kPlotFullTurn;
        }
    }
    if (height > 0) {
        elevation -= (static_cast<double>(prevY) - curY) * kPlotHalfTurn / height;
        if (elevation > kPlotElevationLimit) {
            elevation = kPlotElevationLimit;
        } else if (elevation < -kPlotElevationLimit) {
            elevation = -kPlotElevationLimit;
        }
    }
}

void PlotWindow::ResetView() {
    distanceFactor = 1.4142135623730951;   // the square root of 2
    cameraDistance = 1.0;
    elevation = 0.5235987756;              // 30 degrees
    azimuth = 3.6651914292;                // 210 degrees
    dragging = 0;
    fontListBase = 0;
}

void PlotWindow::ReleaseTables() {
    for (int32_t axis = 0; axis < 3; ++axis) {
        delete[] tickTables[axis];
        tickTables[axis] = nullptr;
        tickCounts[axis] = 0;
    }
    if (colourMap != nullptr) {
        colourMap->Release();
        delete colourMap;
        colourMap = nullptr;
    }
}

void PlotWindow::InitRecord(HWND parentWindow, int32_t left, int32_t top, int32_t clientWidth,
                            int32_t clientHeight, const PlotFont& font, const char* windowClassName) {
    std::lock_guard<std::mutex> guard(recordLock);
    window = nullptr;
    parent = parentWindow;
    thread = nullptr;
    threadId = 0;
    dc = nullptr;
    glContext = nullptr;
    distanceFactor = 0.0;
    cameraDistance = 0.0;
    azimuth = 0.0;
    elevation = 0.0;
    eye = centre = up = PlotVec3{};
    sinAz = cosEl = cosAz = 0.0;
    edgeXY = edgeXZ = edgeYX = edgeYY = edgeZX = edgeZZ = 0.0;
    boxXMin = boxXMax = scaleX = boxYMin = boxYMax = scaleY = boxZMin = boxZMax = scaleZ = 0.0;
    for (int32_t axis = 0; axis < 3; ++axis) {
        requested[axis] = PlotLimits{};
        rounded[axis] = PlotLimits{};
        centres[axis] = 0.0;
        delete[] tickTables[axis];
        tickTables[axis] = nullptr;
        tickCounts[axis] = 0;
        labelFormats[axis][0] = '\0';
    }
    CopyFixedText(className, windowClassName);
    xTitle[0] = yTitle[0] = zTitle[0] = '\0';
    dragging = 0;
    previousMouseX = previousMouseY = currentMouseX = currentMouseY = 0;
    fontListBase = 0;
    if (colourMap != nullptr) {
        colourMap->Release();
        delete colourMap;
        colourMap = nullptr;
    }
    colourMax = colourMin = 0.0f;
    width = clientWidth;
    height = clientHeight;
    x = left;
    y = top;
    busy.store(0);
    CopyFixedText(fontFace, font.face);
    fontPoints = font.points;
    series = nullptr;
}
