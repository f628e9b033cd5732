// Stamping glyph bitmaps into the frame's text picture.
#include "plot/plot_text_canvas.h"

#include <cmath>
#include <cstring>

#include "platform/owned_array.h"

namespace {

// glBitmap's offset of the raster position before it is truncated.
constexpr float kRasterEpsilon = 0.0001f;

// The epsilon lifts a pen just short of a pixel edge onto it: 9.99995 with origin 0 gives 10.
int32_t GlyphCorner(float pen, int32_t origin) {
    // Two roundings to float, as GL computes raster + epsilon - origin.
    const float shifted = pen + kRasterEpsilon;
    const float corner = shifted - static_cast<float>(origin);
    // Floor, not a plain cast, because corners left of or below the window are negative: -0.5 must
    // give -1, not 0.
    return static_cast<int32_t>(std::floor(corner));
}

void StampGlyph(PlotTextCanvas& canvas, const TqGlyphBitmap& glyph, int32_t left, int32_t bottom) {
    for (int32_t row = 0; row < glyph.height; ++row) {
        const int32_t y = bottom + row;
        if (y < 0 || y >= canvas.height) continue;
        const uint8_t* source = glyph.bits + static_cast<size_t>(row) * glyph.rowBytes;
        uint8_t* target = canvas.bits + static_cast<size_t>(y) * canvas.rowBytes;
        for (int32_t column = 0; column < glyph.width; ++column) {
            // Column 10 is tested in byte 1 with mask 0x20.
            if ((source[column >> 3] & (0x80u >> (column & 7))) == 0) continue;
            const int32_t x = left + column;
            if (x < 0 || x >= canvas.width) continue;
            // Or-ing keeps the pixels of a neighbouring glyph whose box overlaps this one.
            target[x >> 3] = static_cast<uint8_t>(target[x >> 3] | (0x80u >> (x & 7)));
            canvas.inked = 1;
        }
    }
}

}  // namespace

bool SizePlotTextCanvas(PlotTextCanvas& canvas, int32_t width, int32_t height) {
    canvas.inked = 0;
    if (width <= 0 || height <= 0) {
        // The memory and its capacity stay for a later size; with zero sides, stamping clips every
        // pixel.
        canvas.width = canvas.height = canvas.rowBytes = 0;
        return false;
    }
    // Rows are padded to whole 32-bit words: 33 pixels take 8 bytes.
    const int32_t rowBytes = (width + 31) / 32 * 4;
    const int64_t bytes = int64_t{rowBytes} * height;
    if (bytes > canvas.capacityBytes) {
        // The old picture is not needed, so it goes before the larger one is taken. The release
        // also resets the whole record, which leaves an empty canvas if the allocation fails.
        ReleasePlotTextCanvas(canvas);
        canvas.bits = MakeOwnedArray<uint8_t>(bytes);
        if (canvas.bits == nullptr) return false;
        canvas.capacityBytes = static_cast<int32_t>(bytes);
    }
    canvas.width = width;
    canvas.height = height;
    canvas.rowBytes = rowBytes;
    // Reused memory still holds the previous picture, and stamping only ever sets bits.
    std::memset(canvas.bits, 0, static_cast<size_t>(bytes));
    return true;
}

void ReleasePlotTextCanvas(PlotTextCanvas& canvas) {
    ReleaseOwnedArray(canvas.bits);
    canvas = PlotTextCanvas{};
}

void StampPlotText(PlotTextCanvas& canvas, const TqGlyphBitmaps& glyphs, float rasterX, float rasterY,
                   const char* text) {
    if (canvas.bits == nullptr || glyphs.glyphs == nullptr || text == nullptr) return;
    float pen = rasterX;
    for (const char* c = text; *c != '\0'; ++c) {
        // Through unsigned char, a byte such as 0xE4 counts as 228 instead of a negative number
        // where char is signed.
        const int32_t index = static_cast<unsigned char>(*c) - glyphs.first;
        if (index < 0 || index >= glyphs.count) continue;
        const TqGlyphBitmap& glyph = glyphs.glyphs[index];
        // A glyph without pixels draws nothing but still moves the pen below.
        if (glyph.bits != nullptr && glyph.width > 0 && glyph.height > 0)
            StampGlyph(canvas, glyph, GlyphCorner(pen, glyph.xorig), GlyphCorner(rasterY, glyph.yorig));
        pen += static_cast<float>(glyph.advance);
    }
}
