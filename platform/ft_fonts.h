// Fonts for the windowing layer: faces found with fontconfig, glyphs
// rasterised with FreeType. A font is made from a face name, a height and a
// weight with the window system's meaning of those numbers; it measures
// text, draws one line of antialiased text into a 32-bit pixel buffer and
// gives 1-bit glyph bitmaps for GL bitmap fonts.
//
// Text is a byte string in the Western Windows code page (1252). Pixels and
// colours are 0x00RRGGBB in a uint32_t; buffers are top-down rows.
//
// Threads: every operation may be called from any thread. A font never
// changes after CreateFtFont, so drawing and measuring take no lock; making
// and destroying fonts and glyph bitmap sets serialise on one internal lock
// around FreeType and fontconfig. A font must not be destroyed while another
// thread still uses it.
#pragma once

#include <cstdint>

struct FtFont;

// Largest face name kept, terminator included.
constexpr int32_t kFtFaceNameBytes = 256;

// Cell height used when a font is asked for with height 0.
constexpr int32_t kFtDefaultCellHeightPixels = 16;

// Weight from which a font is bold.
constexpr int32_t kFtBoldWeight = 600;

// The family that fontconfig is asked for when a font is requested as
// `face`: the fixed substitution for the window system's usual faces ("Arial",
// "MS Shell Dlg", "MS Shell Dlg 2" -> "Liberation Sans", "Times New Roman" ->
// "Liberation Serif", "Courier New" -> "Liberation Mono", an empty or null
// name -> "Liberation Sans"; case-insensitive), otherwise `face` itself.
const char* SubstituteFtFamily(const char* face);

// Makes a font. height > 0: cell height (ascent + descent) in pixels;
// height < 0: character (em) height in pixels; 0: a cell of
// kFtDefaultCellHeightPixels. weight >= kFtBoldWeight picks the bold face
// (emboldened when the family has none). Returns null when no face can be
// found or loaded.
FtFont* CreateFtFont(const char* face, int32_t height, int32_t weight);

// Releases the font. Null is allowed.
void DestroyFtFont(FtFont* font);

// Everything in pixels.
struct FtFontMetrics {
    int32_t ascent;            // baseline to top of the cell
    int32_t descent;           // baseline to bottom of the cell
    int32_t height;            // ascent + descent
    int32_t internalLeading;   // height - em height
    int32_t averageCharWidth;  // the face's average advance (tmAveCharWidth)
    int32_t maxCharWidth;      // widest advance of characters 32 to 255
    int32_t dialogCharWidth;   // dialog-unit base width: (sum of the 52 letter advances / 26 + 1) / 2
    int32_t weight;            // 700 bold, 400 regular
    char family[kFtFaceNameBytes];  // family of the face that was loaded
};

// Metrics of the font. `font` must not be null.
FtFontMetrics GetFtFontMetrics(const FtFont* font);

// Path of the font file that was loaded, for diagnostics.
const char* GetFtFontFile(const FtFont* font);

// Advance width of the first `length` bytes of `text` (length < 0: up to the
// terminator). Bytes below 32 have no width. No kerning.
int32_t MeasureFtText(const FtFont* font, const char* text, int32_t length);

// A 32-bit pixel buffer: `height` rows of `width` pixels, row y starting
// strideBytes * y bytes after `pixels`.
struct FtTarget {
    uint32_t* pixels;
    int32_t width;
    int32_t height;
    int32_t strideBytes;
};

// Rectangle in target pixels, right and bottom exclusive.
struct FtRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct FtTextStyle {
    uint32_t textColour;        // 0x00RRGGBB
    bool opaqueBackground;      // false: glyph coverage is blended over the pixels
    uint32_t backgroundColour;  // with opaqueBackground: fills the text's cell first
};

// Draws one line whose cell has its top-left corner at (x, top): the
// baseline is at top + ascent. Only pixels inside `clip` (null: the whole
// target) and inside the target are written. Returns the advance width.
int32_t DrawFtText(const FtFont* font, const FtTarget& target, int32_t x, int32_t top,
                   const char* text, int32_t length, const FtTextStyle& style,
                   const FtRect* clip);

// Placement of a line inside a rectangle. Without a horizontal flag the
// line starts at the left edge; without a vertical flag its cell starts at
// the top edge.
enum FtTextFlags : uint32_t {
    kFtTextCentre = 1u,   // centred horizontally: left + (width - text width) / 2
    kFtTextRight = 2u,    // ends at the right edge
    kFtTextVCentre = 4u,  // cell centred vertically
    kFtTextBottom = 8u,   // cell ends at the bottom edge
    kFtTextNoClip = 16u,  // not clipped to `rect` (still to `clip` and the target)
};

// Draws one line placed in `rect` by `flags`, clipped to `rect` (unless
// kFtTextNoClip), to `clip` when given, and to the target. Returns the
// advance width.
int32_t DrawFtTextInRect(const FtFont* font, const FtTarget& target, const FtRect& rect,
                         const char* text, int32_t length, uint32_t flags,
                         const FtTextStyle& style, const FtRect* clip);

// One glyph as glBitmap takes it: `height` rows bottom row first, each
// `rowBytes` bytes (a multiple of 4, so the default unpack alignment of 4
// fits), most significant bit leftmost. The bitmap's lower-left corner goes
// to the raster position minus (xorig, yorig); the raster position then
// moves right by `advance`. An empty glyph (a space) has width and height 0
// and bits null.
struct FtGlyphBitmap {
    int32_t width;
    int32_t height;
    int32_t rowBytes;
    int32_t xorig;
    int32_t yorig;
    int32_t advance;
    const uint8_t* bits;
};

// Glyphs of characters firstChar .. firstChar + count - 1; the bits live in
// one block owned by the set.
struct FtGlyphBitmapSet {
    int32_t firstChar;
    int32_t count;
    FtGlyphBitmap* glyphs;
    uint8_t* bits;
};

// Renders 1-bit glyphs of characters firstChar .. firstChar + count - 1
// (within 0 .. 255; characters below 32 are empty). Releases what `set`
// held first. Returns false (and an empty set) on a bad range or when
// memory runs out.
bool MakeFtGlyphBitmaps(const FtFont* font, int32_t firstChar, int32_t count, FtGlyphBitmapSet* set);

// Releases the set and marks it empty. Safe on an empty set and twice.
void FreeFtGlyphBitmaps(FtGlyphBitmapSet* set);

// Unloads the cached faces that no font uses and, when no font is left,
// FreeType itself. Faces are otherwise kept for the process's life.
void FlushFtFontCache();
