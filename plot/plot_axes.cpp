// The axes box and its scales, its ticks, labels and titles, and the
// plot's text formatting.
#include <cstdarg>
#include <cstdio>

#include "plot/plot_view.h"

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

int32_t TicksOf(const PlotView& view, int32_t axis) {
    if (view.tickTables[axis] == nullptr || view.tickCounts[axis] <= 0) {
        return 0;
    }
    return view.tickCounts[axis] < kMaxTicksPerAxis ? view.tickCounts[axis] : kMaxTicksPerAxis;
}

void AddTick(PlotAxesLayout* layout, PlotVec3 from, PlotVec3 to) {
    layout->ticks[layout->tickCount++] = {from, to};
}

PlotTextItem* AddText(PlotAxesLayout* layout, PlotVec3 at, int32_t role = kPlotTextTitle) {
    PlotTextItem* item = &layout->texts[layout->textCount++];
    *item = PlotTextItem{};
    item->at = at;
    item->role = role;
    return item;
}

// The ends of an axis carry its range; the middle tick goes first when
// space runs out.
int32_t TickRole(const PlotView& view, int32_t axis, int32_t n) {
    return n == 0 || n == TicksOf(view, axis) - 1 ? kPlotTextEndTick : kPlotTextMiddleTick;
}

}  // namespace

int32_t FormatPlotText(char (&text)[256], const char* format, ...) {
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

void UpdateViewBox(PlotView& view) {
    view.boxXMin = -0.5;
    view.boxXMax = 0.5;
    view.boxZMin = -0.5;
    view.boxZMax = 0.5;
    // A window without width keeps the height of its last box.
    if (view.width > 0) {
        const double aspect = static_cast<double>(view.height) / view.width;
        view.boxYMin = -0.5 * aspect;
        view.boxYMax = 0.5 * aspect;
    }
    UpdateViewScales(view);
}

void UpdateViewScales(PlotView& view) {
    const double aspect = view.width > 0 ? static_cast<double>(view.height) / view.width : view.boxYMax - view.boxYMin;
    // Equal rounded limits give an infinite scale: nothing meaningful is
    // drawn along that axis.
    view.scaleX = 1.0 / (view.rounded[kPlotAxisX].max - view.rounded[kPlotAxisX].min);
    view.scaleZ = 1.0 / (view.rounded[kPlotAxisY].max - view.rounded[kPlotAxisY].min);
    view.scaleY = (1.0 / (view.rounded[kPlotAxisZ].max - view.rounded[kPlotAxisZ].min)) * aspect;
}

void LayoutViewAxes(const PlotView& view, PlotAxesLayout* layout) {
    const double cornerX[2] = {view.boxXMin, view.boxXMax};
    const double cornerY[2] = {view.boxYMin, view.boxYMax};
    const double cornerZ[2] = {view.boxZMin, view.boxZMax};
    for (int32_t e = 0; e < 12; ++e) {
        const BoxCorner& a = kBoxEdges[e][0];
        const BoxCorner& b = kBoxEdges[e][1];
        layout->boxEdges[e] = {{cornerX[a.x], cornerY[a.y], cornerZ[a.z]},
                               {cornerX[b.x], cornerY[b.y], cornerZ[b.z]}};
    }

    // Every tick points away from the box from the edge that carries it.
    const double extentX = view.boxXMax - view.boxXMin;
    const double extentY = view.boxYMax - view.boxYMin;
    const double extentZ = view.boxZMax - view.boxZMin;
    const double lx = view.cosEl > view.cosAz ? -extentZ * kTickFraction : -extentY * kTickFraction;
    const double ly = view.cosAz > view.sinAz ? -extentY * kTickFraction : -extentX * kTickFraction;
    const double lz = view.sinAz > view.cosEl ? -extentX * kTickFraction : extentZ * kTickFraction;
    layout->tickLengthX = lx;
    layout->tickLengthY = ly;
    layout->tickLengthZ = lz;
    layout->zLabelsAlongSceneZ = view.sinAz > view.cosEl ? 1 : 0;
    layout->tickCount = 0;
    layout->textCount = 0;

    // x axis along scene X, ticks along scene Z.
    for (int32_t n = 0; n < TicksOf(view, kPlotAxisX); ++n) {
        const double t = view.tickTables[kPlotAxisX][n];
        const double sx = SceneX(view, t);
        PlotTextItem* label = AddText(layout, {sx, view.edgeXY, view.edgeXZ + kLabelOffset * lx},
                                      TickRole(view, kPlotAxisX, n));
        FormatPlotText(label->text, view.labelFormats[kPlotAxisX], t);
        AddTick(layout, {sx, view.edgeXY, view.edgeXZ}, {sx, view.edgeXY, view.edgeXZ + lx});
    }
    if (view.xTitle[0] != '\0') {
        FormatPlotText(AddText(layout, {0.0, view.edgeXY, view.edgeXZ + kTitleOffset * lx})->text, "%s", view.xTitle);
    }

    // y axis along scene Z, ticks along scene X.
    for (int32_t n = 0; n < TicksOf(view, kPlotAxisY); ++n) {
        const double t = view.tickTables[kPlotAxisY][n];
        const double sz = SceneZ(view, t);
        PlotTextItem* label = AddText(layout, {view.edgeYX + kLabelOffset * ly, view.edgeYY, sz},
                                      TickRole(view, kPlotAxisY, n));
        FormatPlotText(label->text, view.labelFormats[kPlotAxisY], t);
        AddTick(layout, {view.edgeYX, view.edgeYY, sz}, {view.edgeYX + ly, view.edgeYY, sz});
    }
    if (view.yTitle[0] != '\0') {
        FormatPlotText(AddText(layout, {view.edgeYX + kTitleOffset * ly, view.edgeYY, 0.0})->text, "%s", view.yTitle);
    }

    // z axis up scene Y, ticks along scene Z when the eye looks at the
    // box's side, otherwise along scene X.
    const bool alongSceneZ = layout->zLabelsAlongSceneZ != 0;
    for (int32_t n = 0; n < TicksOf(view, kPlotAxisZ); ++n) {
        const double t = view.tickTables[kPlotAxisZ][n];
        const double sy = SceneY(view, t);
        const PlotVec3 base = {view.edgeZX, sy, view.edgeZZ};
        PlotVec3 labelAt = base;
        PlotVec3 tipAt = base;
        if (alongSceneZ) {
            labelAt.z += kLabelOffset * lz;
            tipAt.z += lz;
        } else {
            labelAt.x += kLabelOffset * lz;
            tipAt.x += lz;
        }
        FormatPlotText(AddText(layout, labelAt, TickRole(view, kPlotAxisZ, n))->text, view.labelFormats[kPlotAxisZ], t);
        AddTick(layout, base, tipAt);
    }
    if (view.zTitle[0] != '\0') {
        const PlotVec3 titleAt = alongSceneZ ? PlotVec3{view.edgeZX, 0.0, view.edgeZZ + kTitleOffset * lz}
                                             : PlotVec3{view.edgeZX + kTitleOffset * lz, 0.0, view.edgeZZ};
        FormatPlotText(AddText(layout, titleAt)->text, "%s", view.zTitle);
    }
}
