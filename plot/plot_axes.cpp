// The axes box, its ticks, labels and titles.
#include <cstdarg>
#include <cstdio>

#include "plot/plot_window.h"

namespace {

constexpr int32_t kMaxTicksPerAxis = 3;
constexpr double kTickFraction = 1.0 / 30.0;   // tick length per box extent
constexpr double kLabelOffset = 4.0;           // tick lengths out from the axis
constexpr double kTitleOffset = 12.0;

// Corner of the box, each coordinate 0 for min and 1 for max.
struct BoxCorner {
    int x, y, z;
};

constexpr BoxCorner kBoxEdges[12][2] = {
    {{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {0, 0, 1}}, {{0, 0, 0}, {0, 1, 0}},
    {{1, 0, 1}, {1, 0, 0}}, {{1, 0, 1}, {0, 0, 1}}, {{1, 0, 1}, {1, 1, 1}},
    {{1, 1, 0}, {1, 1, 1}}, {{1, 1, 0}, {0, 1, 0}}, {{1, 1, 0}, {1, 0, 0}},
    {{0, 1, 1}, {1, 1, 1}}, {{0, 1, 1}, {0, 1, 0}}, {{0, 1, 1}, {0, 0, 1}},
};

int32_t TicksOf(const PlotWindow& plot, int32_t axis) {
    if (plot.tickTables[axis] == nullptr || plot.tickCounts[axis] <= 0) {
        return 0;
    }
    return plot.tickCounts[axis] < kMaxTicksPerAxis ? plot.tickCounts[axis] : kMaxTicksPerAxis;
}

void AddTick(PlotAxesLayout* layout, PlotVec3 from, PlotVec3 to) {
    layout->ticks[layout->tickCount++] = {from, to};
}

PlotTextItem* AddText(PlotAxesLayout* layout, PlotVec3 at) {
    PlotTextItem* item = &layout->texts[layout->textCount++];
    item->at = at;
    item->text[0] = '\0';
    return item;
}

}  // namespace

int32_t PlotWindow::FormatText(char (&text)[256], const char* format, ...) {
    text[0] = '\0';
    if (format == nullptr) {
        return 0;
    }
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (written < 0) {
        text[0] = '\0';
        return 0;
    }
    return written < static_cast<int>(sizeof text) ? written : static_cast<int>(sizeof text) - 1;
}

void PlotWindow::UpdateBox() {
    std::lock_guard<std::mutex> guard(recordLock);
    UpdateBoxWithLockHeld();
}

void PlotWindow::UpdateBoxWithLockHeld() {
    boxXMin = -0.5;
    boxXMax = 0.5;
    boxZMin = -0.5;
    boxZMax = 0.5;
    // A window without width keeps the height of its last box.
    if (width > 0) {
        const double aspect = static_cast<double>(height) / width;
        boxYMin = -0.5 * aspect;
        boxYMax = 0.5 * aspect;
    }
    UpdateScales();
}

void PlotWindow::UpdateScales() {
    const double aspect = width > 0 ? static_cast<double>(height) / width : boxYMax - boxYMin;
    // Equal rounded limits give an infinite scale: nothing meaningful is
    // drawn along that axis.
    scaleX = 1.0 / (rounded[kPlotAxisX].max - rounded[kPlotAxisX].min);
    scaleZ = 1.0 / (rounded[kPlotAxisY].max - rounded[kPlotAxisY].min);
    scaleY = (1.0 / (rounded[kPlotAxisZ].max - rounded[kPlotAxisZ].min)) * aspect;
}

void PlotWindow::LayoutAxes(PlotAxesLayout* layout) const {
    const double cornerX[2] = {boxXMin, boxXMax};
    const double cornerY[2] = {boxYMin, boxYMax};
    const double cornerZ[2] = {boxZMin, boxZMax};
    for (int32_t e = 0; e < 12; ++e) {
        const BoxCorner& a = kBoxEdges[e][0];
        const BoxCorner& b = kBoxEdges[e][1];
        layout->boxEdges[e] = {{cornerX[a.x], cornerY[a.y], cornerZ[a.z]},
                               {cornerX[b.x], cornerY[b.y], cornerZ[b.z]}};
    }

    // Every tick points away from the box from the edge that carries it.
    const double extentX = boxXMax - boxXMin;
    const double extentY = boxYMax - boxYMin;
    const double extentZ = boxZMax - boxZMin;
    const double lx = cosEl > cosAz ? -extentZ * kTickFraction : -extentY * kTickFraction;
    const double ly = cosAz > sinAz ? -extentY * kTickFraction : -extentX * kTickFraction;
    const double lz = sinAz > cosEl ? -extentX * kTickFraction : extentZ * kTickFraction;
    layout->tickLengthX = lx;
    layout->tickLengthY = ly;
    layout->tickLengthZ = lz;
    layout->zLabelsAlongSceneZ = sinAz > cosEl ? 1 : 0;
    layout->tickCount = 0;
    layout->textCount = 0;

    // x axis along scene X, ticks along scene Z.
    for (int32_t n = 0; n < TicksOf(*this, kPlotAxisX); ++n) {
        const double t = tickTables[kPlotAxisX][n];
        const double sx = SceneX(t);
        PlotTextItem* label = AddText(layout, {sx, edgeXY, edgeXZ + kLabelOffset * lx});
        FormatText(label->text, labelFormats[kPlotAxisX], t);
        AddTick(layout, {sx, edgeXY, edgeXZ}, {sx, edgeXY, edgeXZ + lx});
    }
    if (xTitle[0] != '\0') {
        FormatText(AddText(layout, {0.0, edgeXY, edgeXZ + kTitleOffset * lx})->text, "%s", xTitle);
    }

    // y axis along scene Z, ticks along scene X.
    for (int32_t n = 0; n < TicksOf(*this, kPlotAxisY); ++n) {
        const double t = tickTables[kPlotAxisY][n];
        const double sz = SceneZ(t);
        PlotTextItem* label = AddText(layout, {edgeYX + kLabelOffset * ly, edgeYY, sz});
        FormatText(label->text, labelFormats[kPlotAxisY], t);
        AddTick(layout, {edgeYX, edgeYY, sz}, {edgeYX + ly, edgeYY, sz});
    }
    if (yTitle[0] != '\0') {
        FormatText(AddText(layout, {edgeYX + kTitleOffset * ly, edgeYY, 0.0})->text, "%s", yTitle);
    }

    // z axis up scene Y, ticks along scene Z when the eye looks at the
    // box's side, otherwise along scene X.
    const bool alongSceneZ = layout->zLabelsAlongSceneZ != 0;
    for (int32_t n = 0; n < TicksOf(*this, kPlotAxisZ); ++n) {
        const double t = tickTables[kPlotAxisZ][n];
        const double sy = SceneY(t);
        const PlotVec3 base = {edgeZX, sy, edgeZZ};
        PlotVec3 labelAt = base;
        PlotVec3 tipAt = base;
        if (alongSceneZ) {
            labelAt.z += kLabelOffset * lz;
            tipAt.z += lz;
        } else {
            labelAt.x += kLabelOffset * lz;
            tipAt.x += lz;
        }
        FormatText(AddText(layout, labelAt)->text, labelFormats[kPlotAxisZ], t);
        AddTick(layout, base, tipAt);
    }
    if (zTitle[0] != '\0') {
        const PlotVec3 titleAt = alongSceneZ ? PlotVec3{edgeZX, 0.0, edgeZZ + kTitleOffset * lz}
                                             : PlotVec3{edgeZX + kTitleOffset * lz, 0.0, edgeZZ};
        FormatText(AddText(layout, titleAt)->text, "%s", zTitle);
    }
}
