// The view of a plot as a plain record: client size, camera, view factors,
// axis edges, limits, box and scales, ticks and label formats, titles and
// the colour map. Everything here is computed without a window or a GL
// context; a plot window (plot_window.h) keeps one and issues what these
// functions return.
//
// Files: plot_ranges.cpp (limits, ticks, label formats, view factors),
// plot_axes.cpp (box, scales, axes layout, texts), plot_waterfall.cpp
// (colour map, camera, visible range, cells), plot_view.cpp (rotation, the
// default view, release).
#pragma once

#include <cstdint>

#include "plot/plot_series.h"

// Constants of the view, as the engine uses them.
constexpr double kPlotHalfTurn = 3.1415926536;
constexpr double kPlotFullTurn = 6.2831853072;
constexpr double kPlotQuarterTurn = 1.5707963268;
constexpr double kPlotElevationLimit = 1.0471975512;   // 60 degrees
// Below this many client pixels per curtain or per cell along a curtain,
// cell outlines are drawn in their cell's colour times kPlotDenseMeshShade.
constexpr int32_t kPlotMinMeshCellPixels = 4;
constexpr float kPlotDenseMeshShade = 0.75f;

// Halves go up: floor(x) when x - floor(x) - 0.5 < 0, otherwise ceil(x).
double RoundHalfUp(double x);

// The exponent k of the decimal step 10^k that an axis from lower to upper
// is widened to: RoundHalfUp(log10(upper - lower)) - 1, one decade below
// the span's nearest power of ten; 0 for equal (or unusable) limits.
int32_t PlotRoundingExponent(double lower, double upper);

// The jet colour map: count entries, each an (red, green, blue) triple of
// floats in 0..1 for the k-th of count equal slices of the value range.
struct ColourMap {
    int32_t count = 0;
    float** entries = nullptr;   // count pointers, each to 3 floats

    // Frees any entries, then builds m entries by the jet rule. m of 0 or
    // less leaves the map empty, so does running out of memory.
    // [plot thread]
    void Build(int32_t m);
    // Frees each entry, then the entry array; count := 0.
    void Release();
    // Entry of a value: trunc((value - colourMin) / (colourMax - colourMin)
    // * count), below 0 (or not a number) the first entry, count or more the
    // last; equal colourMin and colourMax give the first entry. Null for an
    // empty map.
    const float* Lookup(double value, float colourMin, float colourMax) const;
};

struct PlotLimits {
    double min = 0.0;
    double max = 0.0;
};

struct PlotVec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

struct PlotSegment {
    PlotVec3 from;
    PlotVec3 to;
};

// A text drawn at a raster position (left end on the baseline), moved by
// a whole-pixel shift where that position would collide (plot_labels.h).
enum PlotTextRole : int32_t { kPlotTextEndTick = 0, kPlotTextMiddleTick = 1, kPlotTextTitle = 2 };
struct PlotTextItem {
    PlotVec3 at;
    char text[256] = {};
    int32_t role = kPlotTextEndTick;
    int32_t shiftX = 0;    // pixels right
    int32_t shiftY = 0;    // pixels up
    int32_t drawn = 1;     // 0: left out, no clear place
};

// A text's box on the window, GL pixels (origin bottom left).
struct PlotTextBox {
    double left = 0.0;
    double bottom = 0.0;
    double right = 0.0;
    double top = 0.0;
};

// Everything the axes drawing issues, in scene coordinates.
struct PlotAxesLayout {
    PlotSegment boxEdges[12];
    double tickLengthX = 0.0;
    double tickLengthY = 0.0;
    double tickLengthZ = 0.0;
    int32_t zLabelsAlongSceneZ = 0;   // 1: z ticks and labels offset along scene Z
    int32_t tickCount = 0;
    PlotSegment ticks[9];
    int32_t textCount = 0;
    PlotTextItem texts[12];           // tick labels and titles: x, then y, then z
};

// The part of a series inside the rounded x and y limits.
struct PlotVisibleRange {
    int32_t iFirst = 0;          // first x index with x >= x rounded min, nx when none
    int32_t iLast = -1;          // last x index with x <= x rounded max, -1 when none
    int32_t jFirst = 0;
    int32_t jLast = -1;
    int32_t curtains = 0;        // iLast - iFirst + 1 when anything is drawn, else 0
    int32_t cellsPerCurtain = 0; // jLast - jFirst when anything is drawn, else 0
};

// One waterfall cell: the quad (and its outline) through four corners in
// drawing order, floor at Z0, floor at Z1, value q at Z1, value p at Z0,
// with the colour of each corner.
struct PlotCell {
    PlotVec3 corners[4];
    const float* colours[4] = {};
};

// Data axes: x (series x), y (series y), z (values).
enum PlotAxis : int32_t { kPlotAxisX = 0, kPlotAxisY = 1, kPlotAxisZ = 2 };

struct PlotView {
    int32_t width = 0;             // client size, pixels
    int32_t height = 0;

    double distanceFactor = 0.0;   // multiplies the box diagonal
    double cameraDistance = 0.0;   // eye distance from the origin, scene units
    double azimuth = 0.0;          // radians
    double elevation = 0.0;        // radians
    PlotVec3 eye;                  // last camera given to gluLookAt
    PlotVec3 centre;
    PlotVec3 up;

    // View factors for tick placement.
    double sinAz = 0.0;
    double cosEl = 0.0;
    double cosAz = 0.0;
    // Box edges that carry the axes: x axis at (scene Y, scene Z) =
    // (edgeXY, edgeXZ), y axis at (scene X, scene Y) = (edgeYX, edgeYY),
    // z axis at (scene X, scene Z) = (edgeZX, edgeZZ).
    double edgeXY = 0.0;
    double edgeXZ = 0.0;
    double edgeYX = 0.0;
    double edgeYY = 0.0;
    double edgeZX = 0.0;
    double edgeZZ = 0.0;

    PlotLimits requested[3];   // per data axis, as last accepted by SetViewRanges
    PlotLimits rounded[3];     // widened outward to a decimal step
    double centres[3] = {};    // (rounded min + rounded max) * 0.5

    // Box in scene coordinates and the scale factors mapping data into it:
    // scene X from data x, scene Y from the values (z), scene Z from data y.
    double boxXMin = 0.0;
    double boxXMax = 0.0;
    double scaleX = 0.0;
    double boxYMin = 0.0;
    double boxYMax = 0.0;
    double scaleY = 0.0;
    double boxZMin = 0.0;
    double boxZMax = 0.0;
    double scaleZ = 0.0;

    int32_t tickCounts[3] = {};
    double* tickTables[3] = {};   // owned, tickCounts[axis] doubles each
    char labelFormats[3][5] = {}; // "%.Df"

    char xTitle[255] = {};        // empty: no title
    char yTitle[255] = {};
    char zTitle[255] = {};

    ColourMap* colourMap = nullptr;   // owned
    float colourMax = 0.0f;
    float colourMin = 0.0f;
};

// Map style: a graph's history as a flat time x azimuth map, newest at the
// right. Texts sit at GL pixel positions (origin bottom left, the left end
// of the baseline); widths are estimated from the font's em height.
constexpr int32_t kPlotMapTextCount = 6;
struct PlotMapText {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    char text[32] = {};
};
struct PlotMapLayout {
    int32_t emPixels = 0;
    int32_t left = 0, bottom = 0, right = 0, top = 0;   // the map, GL pixels
    double azimuthLow = 0.0, azimuthHigh = 0.0;         // at the bottom and top edges
    int32_t textCount = 0;
    PlotMapText texts[kPlotMapTextCount];               // azimuth labels, then the time labels
    int32_t readoutY = 0;                               // baseline of the estimate's readout, centred below the map
};
// Estimated width of a text in the bitmap font.
int32_t PlotMapTextWidth(int32_t emPixels, const char* text);
// The layout for the view's client size and y limits, below a strip of
// topReserve pixels that the owner covers (a caption); spanMs: the age of
// the oldest frame shown.
void LayOutPlotMap(const PlotView& view, double spanMs, int32_t emPixels, int32_t topReserve, PlotMapLayout* layout);

// Accepts six limits and derives rounded limits, centres, colour range,
// camera distance, view factors, axis edges, tick tables and label formats.
// Returns 0, or -1 (view unchanged) when a minimum exceeds its maximum or a
// limit is not finite.
int32_t SetViewRanges(PlotView& view, double xmin, double xmax, double ymin, double ymax, double zmin,
                      double zmax);
// View factors from the current angles, axis edges from the current box.
void PlaceViewAxes(PlotView& view);
// Box corners for the client aspect, then the scale factors.
void UpdateViewBox(PlotView& view);
// Scale factors from the rounded limits and the client aspect.
void UpdateViewScales(PlotView& view);
// Box edges, ticks, labels and titles.
void LayoutViewAxes(const PlotView& view, PlotAxesLayout* layout);
// Camera distance, eye, centre and up from the angles and the box.
void PlaceViewCamera(PlotView& view);
// The visible part of a series against the rounded limits.
PlotVisibleRange FindVisibleRange(const PlotView& view, const PlotSeries* shown);
// Corners and colours of the cell at x index i, y index j (j + 1 < ny).
void ComputeCell(const PlotView& view, const PlotSeries* shown, const double* values, int32_t i, int32_t j,
                 PlotCell* cell);
// Scene coordinates of data positions and values.
inline double SceneX(const PlotView& view, double dataX) {
    return (dataX - view.centres[kPlotAxisX]) * view.scaleX;
}
inline double SceneY(const PlotView& view, double value) {
    return (value - view.centres[kPlotAxisZ]) * view.scaleY;
}
inline double SceneZ(const PlotView& view, double dataY) {
    return (dataY - view.centres[kPlotAxisY]) * view.scaleZ;
}
// Turns the view by a drag step (client pixels).
void RotateView(PlotView& view, int32_t prevX, int32_t prevY, int32_t curX, int32_t curY);
// The default view of a new context: distanceFactor, cameraDistance and
// the angles.
void ResetView(PlotView& view);
// The turn of a new view (azimuth and elevation) again: what a drag changed.
void ResetViewTurn(PlotView& view);
// Frees the tick tables (marked absent) and the colour map.
void ReleaseViewTables(PlotView& view);
// Copies at most 254 characters and the terminator; null gives "".
void CopyPlotText(char* destination, const char* source);
// Formats like printf into a 256-character buffer, cut to 255 characters;
// a missing format gives an empty text. Returns the length.
int32_t FormatPlotText(char (&text)[256], const char* format, ...) __attribute__((format(printf, 2, 3)));
