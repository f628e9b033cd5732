// Fonts: fontconfig finds the file, FreeType rasterises. Each font keeps its
// own FreeType size object on a shared cached face and renders the coverage
// of characters 32 to 255 once, when it is made; after that it is read-only.
#include "platform/ft_fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// Turns a face name, height and weight into a ready-rendered font, then measures and draws text
// from it. CreateFtFont substitutes the name, has fontconfig match a file, takes a shared face
// from the cache, works out the cell metrics and renders the glyphs. Work that touches FreeType,
// fontconfig or the caches runs under gLock, while measuring and drawing only read the finished
// font and take no lock. MakeFtGlyphBitmaps goes back to the face for one-bit glyphs. Destroying a
// font leaves its face open until FlushFtFontCache.
constexpr int32_t kMaxHeightPixels = 2048;
// Bytes below this keep a zeroed glyph, so a tab or a line break in a text has neither ink nor
// advance.
constexpr int32_t kFirstDrawnChar = 32;

// An open FreeType face, shared by the fonts that use the same file and face index.
struct CachedFace {
    std::string path;
    int index = 0;
    FT_Face face = nullptr;
    // Fonts holding the face. At zero it stays open for reuse until FlushFtFontCache closes it.
    int users = 0;
};

// One fontconfig answer, kept so that the same request is matched once.
struct FamilyMatch {
    std::string family;  // requested family after substitution, lower case
    bool bold = false;
    std::string path;
    int index = 0;
    std::string matchedFamily;
    // False for a bold request means that no bold face was found, and CreateFtFont then emboldens
    // the outlines.
    bool matchedBold = false;
};

struct FontCache {
    // Held by pointer, so that FtFont::face stays valid when the vector grows.
    std::vector<CachedFace*> faces;
    std::vector<FamilyMatch> matches;
};

// Guards FreeType, fontconfig and the caches below.
std::mutex gLock;
FT_Library gLibrary = nullptr;
// Raised when a font is made and lowered in ReleaseFontLocked; the FreeType library is closed only
// at zero.
int gLiveFonts = 0;

// Made once and never destroyed, so that fonts still alive while the
// process exits keep a valid cache. Caller holds gLock.
FontCache& Cache() {
    static FontCache* cache = new FontCache;
    return *cache;
}

// Code page 1252 bytes 0x80..0x9F; 0 marks an unassigned byte.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Bytes outside 0x80..0x9F equal their Unicode code point; those inside go through the table, so
// 0x80 gives 0x20AC and the unassigned 0x81 gives 0.
uint32_t CodePointOf(unsigned char byte) {
    if (byte >= 0x80 && byte < 0xA0) return kCp1252High[byte - 0x80];
    return byte;
}

struct Substitution {
    const char* face;
    const char* family;
};

// Searched without regard to ASCII case; a name that is not listed goes to fontconfig unchanged.
constexpr Substitution kSubstitutions[] = {
    {"Arial", "Liberation Sans"},
    {"MS Shell Dlg", "Liberation Sans"},
    {"MS Shell Dlg 2", "Liberation Sans"},
    {"Times New Roman", "Liberation Serif"},
    {"Courier New", "Liberation Mono"},
};

bool SameNameIgnoringCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        char ca = *a, cb = *b;
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
        if (ca != cb) return false;
    }
    // Equal only if both names ended together, so "Arial" does not match "Arial Black".
    return *a == *b;
}

std::string LowerCase(const char* text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Caller holds gLock.
const FamilyMatch* MatchFamily(const char* family, bool bold) {
    // The cache key is lower case, so spellings that differ only in ASCII case share one answer.
    const std::string key = LowerCase(family);
    for (const FamilyMatch& match : Cache().matches)
        if (match.family == key && match.bold == bold) return &match;

    // May be called again: once fontconfig has its configuration, this does nothing more.
    FcInit();
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) return nullptr;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    // AcquireFace refuses faces that cannot be scaled, so ask for scalable ones here.
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions have to run before FcFontMatch: the first applies the configured aliases,
    // the second fills in what the pattern leaves open.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // This finds the nearest font, not an exact one. An unknown family can still yield a file,
    // which is why the family and weight are read back from the result.
    FcPattern* found = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (found == nullptr) return nullptr;

    FamilyMatch match;
    match.family = key;
    match.bold = bold;
    FcChar8* file = nullptr;
    FcChar8* matchedFamily = nullptr;
    int index = 0;
    int weight = FC_WEIGHT_REGULAR;
    // The strings belong to `found`, so they are copied into the match before the pattern is
    // destroyed.
    const bool haveFile = FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch;
    if (haveFile) match.path = reinterpret_cast<const char*>(file);
    if (FcPatternGetInteger(found, FC_INDEX, 0, &index) == FcResultMatch) match.index = index;
    if (FcPatternGetString(found, FC_FAMILY, 0, &matchedFamily) == FcResultMatch)
        match.matchedFamily = reinterpret_cast<const char*>(matchedFamily);
    if (FcPatternGetInteger(found, FC_WEIGHT, 0, &weight) == FcResultMatch)
        match.matchedBold = weight >= FC_WEIGHT_DEMIBOLD;
    FcPatternDestroy(found);
    // A result without a file is not cached, so the next request asks fontconfig again.
    if (!haveFile) return nullptr;
    Cache().matches.push_back(std::move(match));
    // Points into the vector: good only until the next match is added or the cache is cleared, so
    // the caller must finish with it before letting go of gLock.
    return &Cache().matches.back();
}

// Caller holds gLock. Returns the face with one more user, or null.
CachedFace* AcquireFace(const std::string& path, int index) {
    for (CachedFace* cached : Cache().faces) {
        if (cached->path == path && cached->index == index) {
            ++cached->users;
            return cached;
        }
    }
    // The library is opened on first use, and again after FlushFtFontCache has closed it.
    if (gLibrary == nullptr && FT_Init_FreeType(&gLibrary) != 0) {
        gLibrary = nullptr;
        return nullptr;
    }
    FT_Face face = nullptr;
    if (FT_New_Face(gLibrary, path.c_str(), index, &face) != 0) return nullptr;
    // The cell computation scales outlines and divides by units_per_EM, so a bitmap-only face or a
    // zero em is refused.
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
        FT_Done_Face(face);
        return nullptr;
    }
    // CodePointOf yields Unicode code points, so glyphs are looked up through the Unicode charmap.
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    auto* cached = new CachedFace;
    cached->path = path;
    cached->index = index;
    cached->face = face;
    cached->users = 1;
    Cache().faces.push_back(cached);
    return cached;
}

int32_t RoundToInt(double value) { return static_cast<int32_t>(std::lround(value)); }

int32_t Advance26Dot6(FT_Pos advance) { return static_cast<int32_t>((advance + 32) >> 6); }

}  // namespace

// Coverage glyph: `width` x `height` bytes at `offset` in the font's block,
// top row first; its top-left pixel is at (pen + left, baseline - top).
struct FtCoverageGlyph {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t advance = 0;
    size_t offset = 0;
};

struct FtFont {
    CachedFace* face = nullptr;
    // The font's own size on the shared face. It must be the active one whenever glyphs are
    // loaded, because other fonts on the face have theirs.
    FT_Size size = nullptr;
    bool embolden = false;
    FtFontMetrics metrics{};
    FtCoverageGlyph glyphs[256];
    // The glyph rows one after another. Glyphs refer to it by offset, since the block may move
    // while it grows.
    std::vector<uint8_t> coverage;
};

namespace {

// Caller holds gLock. Loads the glyph of byte `c` in the font's size.
bool LoadGlyph(const FtFont* font, unsigned char c, FT_Int32 loadFlags, FT_Render_Mode mode) {
    // The result lands in the face's single glyph slot and lasts until the next load on that face,
    // so callers copy it out at once. The font's size must be active.
    FT_Face face = font->face->face;
    const FT_UInt index = FT_Get_Char_Index(face, CodePointOf(c));
    // Embedded bitmaps are refused so that the glyph arrives as an outline, ready for emboldening
    // and for either render mode.
    if (FT_Load_Glyph(face, index, loadFlags | FT_LOAD_NO_BITMAP) != 0) return false;
    if (font->embolden) FT_GlyphSlot_Embolden(face->glyph);
    return FT_Render_Glyph(face->glyph, mode) == 0;
}

// Caller holds gLock. Fills the coverage glyphs of characters 32..255.
void RenderCoverage(FtFont* font) {
    FT_GlyphSlot slot = font->face->face->glyph;
    for (int c = kFirstDrawnChar; c < 256; ++c) {
        FtCoverageGlyph& glyph = font->glyphs[c];
        // A glyph that fails to load keeps its zeros: it draws nothing and does not move the pen.
        if (!LoadGlyph(font, static_cast<unsigned char>(c), FT_LOAD_DEFAULT, FT_RENDER_MODE_NORMAL)) continue;
        const FT_Bitmap& bitmap = slot->bitmap;
        // Taken before the test for an empty bitmap, so that a space keeps its advance.
        glyph.advance = Advance26Dot6(slot->advance.x);
        glyph.left = slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.width == 0 || bitmap.rows == 0) continue;
        glyph.width = static_cast<int32_t>(bitmap.width);
        glyph.height = static_cast<int32_t>(bitmap.rows);
        glyph.offset = font->coverage.size();
        font->coverage.resize(glyph.offset + static_cast<size_t>(glyph.width) * static_cast<size_t>(glyph.height));
        uint8_t* out = font->coverage.data() + glyph.offset;
        for (int32_t y = 0; y < glyph.height; ++y) {
            // Source rows lie `pitch` bytes apart, while the packed copy uses exactly `width`
            // bytes per row.
            const uint8_t* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
            std::memcpy(out + static_cast<size_t>(y) * static_cast<size_t>(glyph.width), row,
                        static_cast<size_t>(glyph.width));
        }
    }
}

// Caller holds gLock. Releases the font's hold on its face.
void ReleaseFontLocked(FtFont* font) {
    // Also serves half-made fonts, whose size or face may still be null. The size is released
    // while its face is open, since closing a face destroys its sizes too.
    if (font->size != nullptr) FT_Done_Size(font->size);
    if (font->face != nullptr) --font->face->users;
    delete font;
    --gLiveFonts;
}

// Rectangles that do not overlap give left >= right or top >= bottom, which callers treat as
// nothing to draw.
FtRect Intersect(const FtRect& a, const FtRect& b) {
    return FtRect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                  std::min(a.bottom, b.bottom)};
}

// The stride is in bytes, so the row is found with a byte pointer before stepping x pixels.
uint32_t* PixelAt(const FtTarget& target, int32_t x, int32_t y) {
    auto* row = reinterpret_cast<uint8_t*>(target.pixels) +
                static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(target.strideBytes);
    return reinterpret_cast<uint32_t*>(row) + x;
}

// Mixes each colour channel by coverage and keeps the top byte of `under`. Adding 127 rounds to
// nearest: colour 200 over 100 at coverage 64 is (12800 + 19100 + 127) / 255 = 125.
uint32_t Blend(uint32_t under, uint32_t colour, uint32_t coverage) {
    if (coverage == 255) return (under & 0xFF000000u) | (colour & 0x00FFFFFFu);
    const uint32_t keep = 255 - coverage;
    uint32_t out = under & 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t d = (under >> shift) & 0xFFu;
        const uint32_t s = (colour >> shift) & 0xFFu;
        out |= ((s * coverage + d * keep + 127) / 255) << shift;
    }
    return out;
}

// Null counts as empty whatever the length says; a negative length means the text is
// zero-terminated.
int32_t TextLength(const char* text, int32_t length) {
    if (text == nullptr) return 0;
    if (length >= 0) return length;
    return static_cast<int32_t>(std::strlen(text));
}

}  // namespace

// May return the caller's own pointer, so the result is good only as long as `face` is.
const char* SubstituteFtFamily(const char* face) {
    if (face == nullptr || face[0] == '\0') return "Liberation Sans";
    for (const Substitution& substitution : kSubstitutions)
        if (SameNameIgnoringCase(face, substitution.face)) return substitution.family;
    return face;
}

// A positive height is the whole cell, a negative one the em, and 0 the default cell. Returns null
// on failure; otherwise the caller owns the font and ends it with DestroyFtFont.
FtFont* CreateFtFont(const char* face, int32_t height, int32_t weight) {
    const bool bold = weight >= kFtBoldWeight;
    if (height == 0) height = kFtDefaultCellHeightPixels;
    // The clamp also keeps -height below from overflowing for INT32_MIN.
    height = std::clamp(height, -kMaxHeightPixels, kMaxHeightPixels);
    // Held to the end, because the face, its glyph slot and the match pointer are shared with
    // other threads.
    std::lock_guard<std::mutex> hold(gLock);
    FtFont* font = nullptr;
    try {
        const FamilyMatch* match = MatchFamily(SubstituteFtFamily(face), bold);
        if (match == nullptr) return nullptr;
        CachedFace* cached = AcquireFace(match->path, match->index);
        if (cached == nullptr) return nullptr;
        font = new FtFont;
        // Counted as soon as the font exists, since ReleaseFontLocked lowers the count for
        // unfinished fonts too.
        ++gLiveFonts;
        font->face = cached;
        font->embolden = bold && !match->matchedBold;
        FT_Face ftFace = cached->face;
        if (FT_New_Size(ftFace, &font->size) != 0 || FT_Activate_Size(font->size) != 0) {
            font->size = nullptr;
            ReleaseFontLocked(font);
            return nullptr;
        }

        // Cell: the face's Windows ascent and descent when it has them.
        const double unitsPerEm = ftFace->units_per_EM;
        const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ftFace, FT_SFNT_OS2));
        double cellAscent = ftFace->ascender;
        // FreeType gives the descender as negative below the baseline; the cell needs a positive
        // depth.
        double cellDescent = -ftFace->descender;
        // Version 0xFFFF is FreeType's mark for a missing OS/2 table.
        if (os2 != nullptr && os2->version != 0xFFFFu && os2->usWinAscent + os2->usWinDescent > 0) {
            cellAscent = os2->usWinAscent;
            cellDescent = os2->usWinDescent;
        }
        // Without usable heights the em is split 80 to 20, which also keeps the divisor below
        // above zero.
        if (cellAscent + cellDescent <= 0) {
            cellAscent = unitsPerEm * 0.8;
            cellDescent = unitsPerEm * 0.2;
        }
        FtFontMetrics& metrics = font->metrics;
        double emPixels = 0;
        if (height > 0) {
            // The em is scaled so that the cell fits the height. With 2000 units per em, ascent
            // 1800 and descent 500, height 23 gives an em of 20 pixels, ascent 18 and descent 5.
            emPixels = height * unitsPerEm / (cellAscent + cellDescent);
            metrics.ascent = RoundToInt(height * cellAscent / (cellAscent + cellDescent));
            metrics.descent = height - metrics.ascent;
        } else {
            // The cell is rounded as a whole, then split at the rounded ascent.
            emPixels = -height;
            // With the same face, height -15 gives a cell of 17.25, so 17, an ascent of 13.5, so
            // 14, and a descent of 3. Rounding the descent of 3.75 by itself would make the cell
            // 18.
            const int32_t cell = std::max(1, RoundToInt((cellAscent + cellDescent) * emPixels / unitsPerEm));
            metrics.ascent = std::min(cell, RoundToInt(cellAscent * emPixels / unitsPerEm));
            metrics.descent = cell - metrics.ascent;
        }
        metrics.height = metrics.ascent + metrics.descent;
        // The part of the cell beyond the em: 23 - 20 = 3 in the first example.
        metrics.internalLeading = std::max(0, metrics.height - RoundToInt(emPixels));
        // In 1/64 pixels, and at least one whole pixel.
        const FT_F26Dot6 em26Dot6 = std::max<FT_F26Dot6>(64, std::lround(emPixels * 64.0));
        // At 72 dpi a point is a pixel, so the em can be passed in pixels. This changes the active
        // size, which is this font's own, and leaves other fonts on the face alone.
        if (FT_Set_Char_Size(ftFace, 0, em26Dot6, 72, 72) != 0) {
            ReleaseFontLocked(font);
            return nullptr;
        }
        // Needs the size set above, and must come before the widths below, which are read from the
        // rendered advances.
        RenderCoverage(font);

        metrics.maxCharWidth = 0;
        for (int c = kFirstDrawnChar; c < 256; ++c)
            metrics.maxCharWidth = std::max(metrics.maxCharWidth, font->glyphs[c].advance);
        int32_t letterSum = 0;
        for (int c = 'A'; c <= 'Z'; ++c) letterSum += font->glyphs[c].advance;
        for (int c = 'a'; c <= 'z'; ++c) letterSum += font->glyphs[c].advance;
        // The mean advance of the 52 letters, rounded: dividing by 26 gives twice the mean, and (n
        // + 1) / 2 rounds it. A sum of 338 gives 13, then 7, for a mean of 6.5.
        metrics.dialogCharWidth = (letterSum / 26 + 1) / 2;
        // The OS/2 average is in font units and is scaled to the em; without it the advance of 'x'
        // stands in.
        metrics.averageCharWidth = (os2 != nullptr && os2->version != 0xFFFFu && os2->xAvgCharWidth > 0)
                                       ? RoundToInt(os2->xAvgCharWidth * emPixels / unitsPerEm)
                                       : font->glyphs[static_cast<unsigned char>('x')].advance;
        if (font->embolden) metrics.averageCharWidth += 1;
        metrics.weight = bold ? 700 : 400;
        const std::string& family = match->matchedFamily.empty() ? match->family : match->matchedFamily;
        std::strncpy(metrics.family, family.c_str(), kFtFaceNameBytes - 1);
        // strncpy writes no terminator when the name fills the buffer.
        metrics.family[kFtFaceNameBytes - 1] = '\0';
        return font;
    } catch (const std::bad_alloc&) {
        if (font != nullptr) ReleaseFontLocked(font);
        return nullptr;
    }
}

void DestroyFtFont(FtFont* font) {
    if (font == nullptr) return;
    std::lock_guard<std::mutex> hold(gLock);
    ReleaseFontLocked(font);
}

FtFontMetrics GetFtFontMetrics(const FtFont* font) { return font->metrics; }

// The text belongs to the cached face, which stays open at least as long as the font lives.
const char* GetFtFontFile(const FtFont* font) { return font->face->path.c_str(); }

// Adds up the advances only, so ink that overhangs the last advance is not counted. The sum is
// 64-bit and capped at INT32_MAX.
int32_t MeasureFtText(const FtFont* font, const char* text, int32_t length) {
    length = TextLength(text, length);
    int64_t width = 0;
    for (int32_t i = 0; i < length; ++i) width += font->glyphs[static_cast<unsigned char>(text[i])].advance;
    return static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX));
}

// Returns the full text width even when clipping or a missing target leaves nothing to draw.
int32_t DrawFtText(const FtFont* font, const FtTarget& target, int32_t x, int32_t top, const char* text,
                   int32_t length, const FtTextStyle& style, const FtRect* clip) {
    length = TextLength(text, length);
    const int32_t width = MeasureFtText(font, text, length);
    if (target.pixels == nullptr || target.width <= 0 || target.height <= 0) return width;
    FtRect bounds{0, 0, target.width, target.height};
    if (clip != nullptr) bounds = Intersect(bounds, *clip);
    if (bounds.left >= bounds.right || bounds.top >= bounds.bottom) return width;

    // The whole background goes first; filling it glyph by glyph would erase ink that reaches into
    // a neighbour's cell.
    if (style.opaqueBackground) {
        // 64-bit, so that a position near INT32_MAX is capped instead of wrapping.
        const int64_t cellRight = static_cast<int64_t>(x) + width;
        const FtRect cell{x, top, static_cast<int32_t>(std::min<int64_t>(cellRight, INT32_MAX)),
                          static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(top) + font->metrics.height,
                                                                 INT32_MAX))};
        const FtRect fill = Intersect(bounds, cell);
        for (int32_t y = fill.top; y < fill.bottom; ++y) {
            uint32_t* row = PixelAt(target, 0, y);
            for (int32_t px = fill.left; px < fill.right; ++px)
                row[px] = (row[px] & 0xFF000000u) | (style.backgroundColour & 0x00FFFFFFu);
        }
    }

    const int64_t baseline = static_cast<int64_t>(top) + font->metrics.ascent;
    int64_t pen = x;
    // Glyphs left of the bounds still move the pen; once the pen reaches the right edge the rest
    // is skipped.
    for (int32_t i = 0; i < length && pen < bounds.right; ++i) {
        const FtCoverageGlyph& glyph = font->glyphs[static_cast<unsigned char>(text[i])];
        const int64_t glyphLeft = pen + glyph.left;
        const int64_t glyphTop = baseline - glyph.top;
        // Moved before the checks that skip drawing, so that spaces and clipped glyphs still take
        // up their room.
        pen += glyph.advance;
        if (glyph.width == 0) continue;
        const int64_t x0 = std::max<int64_t>(glyphLeft, bounds.left);
        const int64_t x1 = std::min<int64_t>(glyphLeft + glyph.width, bounds.right);
        const int64_t y0 = std::max<int64_t>(glyphTop, bounds.top);
        const int64_t y1 = std::min<int64_t>(glyphTop + glyph.height, bounds.bottom);
        if (x0 >= x1 || y0 >= y1) continue;
        const uint8_t* source = font->coverage.data() + glyph.offset;
        for (int64_t y = y0; y < y1; ++y) {
            // Counted from the glyph's unclipped corner, so that a cut glyph shows the right part:
            // with glyphLeft -3 and bounds starting at 0, reading begins at column 3.
            const uint8_t* coverageRow = source + (y - glyphTop) * glyph.width;
            uint32_t* row = PixelAt(target, 0, static_cast<int32_t>(y));
            for (int64_t px = x0; px < x1; ++px) {
                const uint32_t coverage = coverageRow[px - glyphLeft];
                if (coverage != 0) row[px] = Blend(row[px], style.textColour, coverage);
            }
        }
    }
    return width;
}

int32_t DrawFtTextInRect(const FtFont* font, const FtTarget& target, const FtRect& rect, const char* text,
                         int32_t length, uint32_t flags, const FtTextStyle& style, const FtRect* clip) {
    length = TextLength(text, length);
    const int64_t width = MeasureFtText(font, text, length);
    const int64_t rectWidth = static_cast<int64_t>(rect.right) - rect.left;
    const int64_t rectHeight = static_cast<int64_t>(rect.bottom) - rect.top;
    int64_t x = rect.left;
    // Centred text wider than the rectangle hangs out equally on both sides: 140 pixels in 100
    // starts 20 left of it.
    if ((flags & kFtTextCentre) != 0)
        x = rect.left + (rectWidth - width) / 2;
    else if ((flags & kFtTextRight) != 0)
        x = rect.right - width;
    int64_t top = rect.top;
    if ((flags & kFtTextVCentre) != 0)
        top = rect.top + (rectHeight - font->metrics.height) / 2;
    else if ((flags & kFtTextBottom) != 0)
        top = rect.bottom - font->metrics.height;
    // Without clipping the bounds are the whole int32 range, and DrawFtText still limits them to
    // the target.
    FtRect bounds{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    if ((flags & kFtTextNoClip) == 0) bounds = rect;
    if (clip != nullptr) bounds = Intersect(bounds, *clip);
    const auto toInt = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    return DrawFtText(font, target, toInt(x), toInt(top), text, length, style, &bounds);
}

// Frees what `set` held first, so it must be zeroed or hold an earlier result, and must not be
// null. On failure it is left empty.
bool MakeFtGlyphBitmaps(const FtFont* font, int32_t firstChar, int32_t count, FtGlyphBitmapSet* set) {
    FreeFtGlyphBitmaps(set);
    // Written as a subtraction because firstChar + count could overflow.
    if (font == nullptr || firstChar < 0 || count <= 0 || count > 256 - firstChar) return false;
    std::lock_guard<std::mutex> hold(gLock);
    try {
        std::vector<FtGlyphBitmap> glyphs(static_cast<size_t>(count));
        std::vector<uint8_t> bits;
        std::vector<size_t> offsets(static_cast<size_t>(count), 0);
        // Another font on the same face may have made its own size active since this one was
        // created.
        FT_Activate_Size(font->size);
        FT_GlyphSlot slot = font->face->face->glyph;
        for (int32_t i = 0; i < count; ++i) {
            FtGlyphBitmap& glyph = glyphs[static_cast<size_t>(i)];
            glyph = FtGlyphBitmap{};
            const int c = firstChar + i;
            // The zeroed entry stays in place, so that entry i is always character firstChar + i.
            if (c < kFirstDrawnChar) continue;
            if (!LoadGlyph(font, static_cast<unsigned char>(c), FT_LOAD_TARGET_MONO, FT_RENDER_MODE_MONO)) continue;
            const FT_Bitmap& bitmap = slot->bitmap;
            glyph.advance = Advance26Dot6(slot->advance.x);
            if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO || bitmap.width == 0 || bitmap.rows == 0) continue;
            glyph.width = static_cast<int32_t>(bitmap.width);
            glyph.height = static_cast<int32_t>(bitmap.rows);
            // Rows are padded to four bytes, OpenGL's default unpack alignment: 9 pixels take 4
            // bytes, 33 take 8.
            glyph.rowBytes = (glyph.width + 31) / 32 * 4;
            // glBitmap measures the origin from the bitmap's lower-left corner, so a left bearing
            // of 2 becomes -2.
            glyph.xorig = -slot->bitmap_left;
            // The rows below the baseline: height 12 with top 9 gives 3.
            glyph.yorig = glyph.height - slot->bitmap_top;
            const size_t offset = bits.size();
            offsets[static_cast<size_t>(i)] = offset;
            bits.resize(offset + static_cast<size_t>(glyph.rowBytes) * static_cast<size_t>(glyph.height), 0);
            const size_t sourceBytes = static_cast<size_t>((glyph.width + 7) / 8);
            bool ink = false;
            for (int32_t row = 0; row < glyph.height; ++row) {
                // glBitmap takes the bottom row first, FreeType's rows are read here from the top,
                // so the order is reversed.
                const uint8_t* source = bitmap.buffer + static_cast<ptrdiff_t>(glyph.height - 1 - row) * bitmap.pitch;
                uint8_t* out = bits.data() + offset + static_cast<size_t>(row) * static_cast<size_t>(glyph.rowBytes);
                std::memcpy(out, source, sourceBytes);
                // Bits past the width are left clear.
                if (glyph.width % 8 != 0) out[sourceBytes - 1] &= static_cast<uint8_t>(0xFF00u >> (glyph.width % 8));
                for (size_t i = 0; i < sourceBytes; ++i) ink = ink || out[i] != 0;
            }
            if (!ink) {
                // A blank box (a space): no bitmap, only the advance.
                bits.resize(offset);
                const int32_t advance = glyph.advance;
                glyph = FtGlyphBitmap{};
                glyph.advance = advance;
            }
        }
        // Neither allocation throws, so if one fails the other can be freed here.
        auto* outGlyphs = new (std::nothrow) FtGlyphBitmap[static_cast<size_t>(count)];
        uint8_t* outBits = bits.empty() ? nullptr : new (std::nothrow) uint8_t[bits.size()];
        if (outGlyphs == nullptr || (!bits.empty() && outBits == nullptr)) {
            delete[] outGlyphs;
            delete[] outBits;
            return false;
        }
        if (!bits.empty()) std::memcpy(outBits, bits.data(), bits.size());
        for (int32_t i = 0; i < count; ++i) {
            outGlyphs[i] = glyphs[static_cast<size_t>(i)];
            // The pointers are set only now that the block has its final address. They all lead
            // into outBits, so only the set's own `bits` is freed.
            outGlyphs[i].bits = outGlyphs[i].height > 0 ? outBits + offsets[static_cast<size_t>(i)] : nullptr;
        }
        set->firstChar = firstChar;
        set->count = count;
        set->glyphs = outGlyphs;
        set->bits = outBits;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Resets the set to zeros, so that freeing it again does nothing.
void FreeFtGlyphBitmaps(FtGlyphBitmapSet* set) {
    if (set == nullptr) return;
    delete[] set->glyphs;
    delete[] set->bits;
    *set = FtGlyphBitmapSet{};
}

void FlushFtFontCache() {
    std::lock_guard<std::mutex> hold(gLock);
    std::vector<CachedFace*>& faces = Cache().faces;
    // Moves the faces still in use to the front and keeps the unused pointers intact behind them,
    // ready to be closed and deleted.
    auto unused = std::stable_partition(faces.begin(), faces.end(), [](const CachedFace* f) { return f->users > 0; });
    for (auto it = unused; it != faces.end(); ++it) {
        FT_Done_Face((*it)->face);
        delete *it;
    }
    faces.erase(unused, faces.end());
    // FT_Done_FreeType would also destroy faces that fonts still use, so the library goes only
    // when there are none. The matches go with it, and later requests ask fontconfig afresh.
    if (gLiveFonts == 0 && faces.empty()) {
        if (gLibrary != nullptr) FT_Done_FreeType(gLibrary);
        gLibrary = nullptr;
        Cache().matches.clear();
        Cache().matches.shrink_to_fit();
    }
}
