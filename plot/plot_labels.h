// Where the axes' texts land on the window, computed without a window: the
// text size for a client size, the pixel position of a scene point under the
// view's camera, and the placement that keeps tick labels and titles clear
// of each other, of the box and of the window's edges.
#pragma once

#include <cstdint>

#include "plot/plot_view.h"

// Em height of the plot font for a client size: it follows the smaller of
// the width and 1.5 x the height, within these limits.
constexpr int32_t kPlotTextMinPixels = 9;
constexpr int32_t kPlotTextMaxPixels = 15;
int32_t PlotTextPixelsFor(int32_t clientWidth, int32_t clientHeight);

// Advances of characters 32 to 127 and the cell above and below the
// baseline, in pixels.
struct PlotTextMetrics {
    int32_t ascentPixels = 0;
    int32_t descentPixels = 0;
    int32_t advances[96] = {};
};
// Width of a text: the sum of its characters' advances (others add none).
int32_t PlotTextWidth(const PlotTextMetrics& metrics, const char* text);
// Metrics from the font's cell height (ascent + descent) and per-character
// widths; a quarter of the cell, rounded up, lies below the baseline.
void MakePlotTextMetrics(int32_t cellHeightPixels, const int32_t (&widths)[96], PlotTextMetrics* metrics);

// Window position (GL pixels, origin bottom left) of a scene point under the
// camera last placed (PlaceViewCamera) and the window's 45 degree vertical
// field of view. False when the point lies outside the view volume, where a
// raster position is not valid.
bool ProjectScenePoint(const PlotView& view, const PlotVec3& point, double* pixelX, double* pixelY);

// Box of an item as drawn: from its raster position plus its shift, the
// text's width right, the ascent up and the descent down.
PlotTextBox DrawnTextBox(const PlotView& view, const PlotTextMetrics& metrics, const PlotTextItem& item);

// Places the layout's texts in order of importance (the ends' tick labels,
// the titles, the middle tick labels): each at its own raster position when
// that is clear, otherwise shifted by the nearest few text heights or half
// widths that clear it, otherwise not drawn. Clear: inside the window below
// topReservePixels, off every box edge and tick, one pixel apart from the
// texts placed before it. Needs the camera placed.
void PlaceAxesTexts(const PlotView& view, const PlotTextMetrics& metrics, int32_t topReservePixels,
                    PlotAxesLayout* layout);
// True when two boxes share any pixel area.
bool TextBoxesOverlap(const PlotTextBox& a, const PlotTextBox& b);
// True when the segment between two window points touches the box.
bool SegmentTouchesBox(double x0, double y0, double x1, double y1, const PlotTextBox& box);
