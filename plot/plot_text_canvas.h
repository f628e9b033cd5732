// The axes' texts of a frame as one 1-bit picture of the window, stamped on
// the CPU from the font's glyph bitmaps and drawn with a single glBitmap:
// each glyph lands on the pixels glBitmap would give it at the same raster
// position, so the frame is the same as drawing the texts glyph by glyph.
// [plot thread]
#pragma once

#include <cstdint>

#include "platform/tqwin_gl.h"

struct PlotTextCanvas {
    uint8_t* bits = nullptr;   // rows bottom-up (GL's window rows), most significant bit leftmost
    int32_t width = 0;         // pixels
    int32_t height = 0;
    int32_t rowBytes = 0;      // a multiple of 4
    int32_t capacityBytes = 0;
    int32_t inked = 0;         // nonzero once a glyph has set a pixel
};

// Sizes the canvas to width x height and clears it; memory is only taken
// when it grows. False (and an empty canvas) when memory runs out or a side
// is not positive.
bool SizePlotTextCanvas(PlotTextCanvas& canvas, int32_t width, int32_t height);
void ReleasePlotTextCanvas(PlotTextCanvas& canvas);

// Stamps `text` with its pen at the raster position (rasterX, rasterY), in
// window pixels as GL holds it: each glyph at floor(pen + 0.0001 - xorig),
// floor(rasterY + 0.0001 - yorig), the pen moving by the glyph's advance,
// in single precision as GL computes them. Characters outside the set draw
// and move nothing; pixels outside the canvas are left out.
void StampPlotText(PlotTextCanvas& canvas, const TqGlyphBitmaps& glyphs, float rasterX, float rasterY,
                   const char* text);
