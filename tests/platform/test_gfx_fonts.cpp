// Fonts: face substitution, height semantics, line drawing into pixel
// buffers and 1-bit glyph bitmaps for GL.
#include "platform/ft_fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A tightly packed top-down pixel buffer for the font code to draw into. At does not check its
// arguments, so callers stay within width and height.
struct Canvas {
    int32_t width;
    int32_t height;
    std::vector<uint32_t> pixels;

    Canvas(int32_t w, int32_t h, uint32_t fill) : width(w), height(h), pixels(static_cast<size_t>(w * h), fill) {}
    // The target points into the vector's storage and owns nothing, so it must not outlive the
    // canvas or a resize of pixels.
    FtTarget Target() { return FtTarget{pixels.data(), width, height, width * 4}; }
    uint32_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// Bounding box of the pixels that differ from `background`.
struct Ink {
    // Right and bottom are exclusive: a single pixel at (5, 7) gives 5, 7, 6, 8. The extreme
    // starting values let the first pixel found set all four edges.
    int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    int32_t count = 0;
    // Check this before using the edges, which still hold their extreme starting values when no
    // pixel was found.
    bool Empty() const { return count == 0; }
};

// Counts any difference from the background, so faint antialiased edges belong to the box as well.
Ink FindInk(const Canvas& canvas, uint32_t background) {
    Ink ink;
    for (int32_t y = 0; y < canvas.height; ++y)
        for (int32_t x = 0; x < canvas.width; ++x)
            if (canvas.At(x, y) != background) {
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x + 1);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y + 1);
                ++ink.count;
            }
    return ink;
}

// Owns one font for the length of a scope. The font may be null when creation failed, so tests
// check it first. Copying is disabled because two handles would destroy the same font twice.
struct FontHandle {
    FtFont* font;
    FontHandle(const char* face, int32_t height, int32_t weight) : font(CreateFtFont(face, height, weight)) {}
    ~FontHandle() { DestroyFtFont(font); }
    FontHandle(const FontHandle&) = delete;
    FontHandle& operator=(const FontHandle&) = delete;
};

// The fields are text colour, opaque flag and background colour; the background matters when the
// flag is set.
const FtTextStyle kWhiteTransparent{0xFFFFFF, false, 0};

// Looks for the part anywhere in the path, so the directory and extension of the installed font do
// not matter.
bool FileNameContains(const FtFont* font, const char* part) {
    return std::string(GetFtFontFile(font)).find(part) != std::string::npos;
}

TEST(FtFontFaces, WindowsFacesAreSubstitutedBeforeFontconfig) {
    struct Case {
        const char* face;
        const char* family;
    };
    // The lookup ignores case and compares whole names. "MS Shell Dl" is one letter short of a
    // known face and comes back unchanged, which a prefix match would get wrong. An empty name
    // gets the sans family.
    const Case cases[] = {
        {"Arial", "Liberation Sans"},          {"arial", "Liberation Sans"},
        {"MS Shell Dlg", "Liberation Sans"},   {"ms shell dlg 2", "Liberation Sans"},
        {"Times New Roman", "Liberation Serif"}, {"", "Liberation Sans"},
        {"DejaVu Sans", "DejaVu Sans"},        {"MS Shell Dl", "MS Shell Dl"},
    };
    for (const Case& c : cases) EXPECT_STREQ(SubstituteFtFamily(c.face), c.family) << c.face;
    // A null name is treated like an empty one.
    EXPECT_STREQ(SubstituteFtFamily(nullptr), "Liberation Sans");
}

TEST(FtFontFaces, LoadedFaceFollowsFamilyAndWeight) {
    struct Case {
        const char* face;
        int32_t weight;
        const char* family;
        const char* file;
        int32_t metricWeight;
    };
    // The pair 599 and 600 pins the switch to the bold file. The last column is the weight of the
    // face that was loaded, not the one requested: asking for 600 reports 700.
    const Case cases[] = {
        {"Arial", 400, "Liberation Sans", "LiberationSans-Regular", 400},
        {"Arial", 700, "Liberation Sans", "LiberationSans-Bold", 700},
        {"Arial", 600, "Liberation Sans", "LiberationSans-Bold", 700},
        {"Arial", 599, "Liberation Sans", "LiberationSans-Regular", 400},
        {"MS Shell Dlg", 400, "Liberation Sans", "LiberationSans-Regular", 400},
        {"Times New Roman", 400, "Liberation Serif", "LiberationSerif-Regular", 400},
    };
    for (const Case& c : cases) {
        FontHandle font(c.face, -11, c.weight);
        // Leaves the test at the first face that cannot be loaded, since the metrics and file name
        // below need a font.
        ASSERT_NE(font.font, nullptr) << c.face;
        const FtFontMetrics metrics = GetFtFontMetrics(font.font);
        EXPECT_STREQ(metrics.family, c.family) << c.face << " " << c.weight;
        EXPECT_TRUE(FileNameContains(font.font, c.file)) << GetFtFontFile(font.font);
        EXPECT_EQ(metrics.weight, c.metricWeight);
    }
}

TEST(FtFontMetrics, PositiveHeightIsCellNegativeIsEm) {
    // Each size is opened with both signs, so the same number is compared as cell height and as em
    // height.
    for (int32_t size : {8, 11, 14, 16, 24, 40}) {
        FontHandle cell("Arial", size, 400);
        FontHandle em("Arial", -size, 400);
        ASSERT_NE(cell.font, nullptr);
        ASSERT_NE(em.font, nullptr);
        const FtFontMetrics c = GetFtFontMetrics(cell.font);
        const FtFontMetrics e = GetFtFontMetrics(em.font);
        // A positive height is met exactly by the whole cell, ascent plus descent.
        EXPECT_EQ(c.height, size);
        EXPECT_EQ(c.ascent + c.descent, c.height);
        // The cell of an em of `size` pixels is larger by the internal leading.
        EXPECT_GT(e.height, size);
        // The internal leading is what the cell has beyond the em, so it can be derived from the
        // requested size.
        EXPECT_EQ(e.internalLeading, e.height - size);
        // Integer arithmetic allows about a fifth extra plus one pixel: for 11 the limit is 66 / 5
        // + 1 = 14.
        EXPECT_LE(e.height, size * 6 / 5 + 1);
        // Catches ascent and descent being swapped or split evenly, which the sum above would not
        // notice.
        EXPECT_GT(e.ascent, 3 * e.descent);
        // Same number, larger letters when it names the em.
        EXPECT_GT(MeasureFtText(em.font, "HHHHHHHHHH", -1), MeasureFtText(cell.font, "HHHHHHHHHH", -1)) << size;
    }
    // Height 0 names neither a cell nor an em and selects the default cell height.
    FontHandle fallback("Arial", 0, 400);
    ASSERT_NE(fallback.font, nullptr);
    EXPECT_EQ(GetFtFontMetrics(fallback.font).height, kFtDefaultCellHeightPixels);
}

TEST(FtFontMetrics, CharacterWidthsFitTheFace) {
    // The dialog font: 8 points at 96 dots per inch.
    FontHandle dialog("MS Shell Dlg", -11, 400);
    ASSERT_NE(dialog.font, nullptr);
    // 8 points at 96 dots per inch are 8 * 96 / 72 = 10.67 pixels, rounded to the 11 used for this
    // font; the minus sign makes it an em height.
    const FtFontMetrics m = GetFtFontMetrics(dialog.font);
    const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // Averages the 52 letters with rounding: dividing by 26 gives twice the average, and adding 1
    // before halving rounds it. A total of 312 pixels gives 12, then 13 / 2 = 6.
    EXPECT_EQ(m.dialogCharWidth, (MeasureFtText(dialog.font, letters, -1) / 26 + 1) / 2);
    EXPECT_GE(m.dialogCharWidth, 5);
    EXPECT_LE(m.dialogCharWidth, 7);
    EXPECT_GE(m.averageCharWidth, 4);
    EXPECT_LE(m.averageCharWidth, 7);
    // The widest character must be at least as wide as 'W', or space reserved from this metric
    // would be too small.
    EXPECT_GE(m.maxCharWidth, MeasureFtText(dialog.font, "W", 1));

    FontHandle bold("Arial", -11, 700);
    ASSERT_NE(bold.font, nullptr);
    // Same family and size, so the wider result comes from the bold face.
    EXPECT_GT(MeasureFtText(bold.font, letters, -1), MeasureFtText(dialog.font, letters, -1));
    // Control bytes take no room; the length limits the text.
    EXPECT_EQ(MeasureFtText(dialog.font, "A\tB\n", -1), MeasureFtText(dialog.font, "AB", 2));
    // A length of 2 stops after "AB", while -1 reads up to the terminating zero.
    EXPECT_EQ(MeasureFtText(dialog.font, "ABCDEF", 2), MeasureFtText(dialog.font, "AB", -1));
    // Null text measures as zero width.
    EXPECT_EQ(MeasureFtText(dialog.font, nullptr, -1), 0);
}

TEST(FtFontDrawing, CaptionIsCentredWhiteOnBlackAndTopAligned) {
    FontHandle font("Arial", 14, 400);
    ASSERT_NE(font.font, nullptr);
    const FtFontMetrics metrics = GetFtFontMetrics(font.font);
    // The texts range from one narrow letter to a long line, so centring is tried with both large
    // and small margins.
    for (const char* text : {"BroadBand", "Pause", "Band 3 - Central Freq 123.45", "i"}) {
        // Rectangle inside a larger canvas: nothing may be written around it.
        const uint32_t outside = 0x123456;
        Canvas canvas(300, 40, outside);
        // Right and bottom are exclusive, so the rectangle is 261 by 20. It is taller than the
        // 14-pixel cell, which leaves room for a line that is wrongly placed lower down.
        const FtRect rect{20, 5, 281, 25};
        // Blackens just the rectangle; the rest keeps the outside colour, so a stray write there
        // shows up.
        for (int32_t y = rect.top; y < rect.bottom; ++y)
            for (int32_t x = rect.left; x < rect.right; ++x) canvas.pixels[static_cast<size_t>(y * 300 + x)] = 0;
        const int32_t advance =
            DrawFtTextInRect(font.font, canvas.Target(), rect, text, -1, kFtTextCentre, kWhiteTransparent, nullptr);
        // Drawing returns the width that measuring reports, so callers can use either to place
        // what follows.
        EXPECT_EQ(advance, MeasureFtText(font.font, text, -1));

        Ink ink;
        bool white = false;
        for (int32_t y = 0; y < canvas.height; ++y)
            for (int32_t x = 0; x < canvas.width; ++x) {
                const uint32_t p = canvas.At(x, y);
                const bool inside = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
                if (!inside) {
                    ASSERT_EQ(p, outside) << text << " at " << x << "," << y;
                    continue;
                }
                // Black is background here, so it adds nothing to the ink box.
                if (p == 0) continue;
                // Grey levels of white over black only.
                ASSERT_EQ(p & 0xFF, (p >> 8) & 0xFF);
                ASSERT_EQ(p & 0xFF, (p >> 16) & 0xFF);
                // At least one pixel must be fully covered; text drawn too faintly would otherwise
                // pass the grey test.
                white = white || p == 0xFFFFFF;
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x + 1);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y + 1);
            }
        EXPECT_TRUE(white) << text;
        const int32_t leftMargin = ink.left - rect.left;
        const int32_t rightMargin = rect.right - ink.right;
        // The margins are measured from ink, not from the advance that is centred, so the space at
        // the sides of the letters and the halving of an odd remainder may shift them slightly.
        EXPECT_LE(std::abs(leftMargin - rightMargin), 2) << text << " " << leftMargin << " / " << rightMargin;
        // Top-aligned: the ink sits in the first cell's height below the top.
        EXPECT_GE(ink.top, rect.top);
        // The ink must begin above the baseline, which lies one ascent below the top of the
        // rectangle.
        EXPECT_LT(ink.top, rect.top + metrics.ascent);
        EXPECT_LE(ink.bottom, rect.top + metrics.height);
    }
}

TEST(FtFontDrawing, PlacementFlagsMoveTheLine) {
    FontHandle font("Arial", 14, 400);
    ASSERT_NE(font.font, nullptr);
    const int32_t width = MeasureFtText(font.font, "Edge", -1);
    const int32_t cell = GetFtFontMetrics(font.font).height;
    // Draws the same word in a fresh canvas for each set of flags. The rectangle is 100 by 40, and
    // the expected shifts below come from those two numbers.
    auto draw = [&](uint32_t flags) {
        Canvas canvas(120, 60, 0);
        DrawFtTextInRect(font.font, canvas.Target(), FtRect{10, 10, 110, 50}, "Edge", -1, flags, kWhiteTransparent,
                         nullptr);
        return FindInk(canvas, 0);
    };
    // No flags means left and top, the reference for the other three.
    const Ink left = draw(0);
    const Ink right = draw(kFtTextRight);
    const Ink bottom = draw(kFtTextBottom);
    const Ink middle = draw(kFtTextCentre | kFtTextVCentre);
    ASSERT_FALSE(left.Empty());
    EXPECT_LE(left.left - 10, 2);
    // Comparing ink with ink cancels the space before the first letter, so the shift is exactly
    // the free width.
    EXPECT_EQ(right.left - left.left, 100 - width);
    // With a cell of 14 pixels the line moves down by 40 - 14 = 26.
    EXPECT_EQ(bottom.top - left.top, 40 - cell);
    // Centring moves it by half the free height, 26 / 2 = 13 for that cell.
    EXPECT_EQ(middle.top - left.top, (40 - cell) / 2);
    EXPECT_EQ(middle.left - left.left, (100 - width) / 2);
}

TEST(FtFontDrawing, ClipsToRectangleAndTarget) {
    FontHandle font("Arial", 20, 700);
    ASSERT_NE(font.font, nullptr);
    const char* text = "WWWWWWWW";
    // The reference drawing, with no clip, that the clipped one is compared with pixel by pixel.
    Canvas full(200, 30, 0);
    DrawFtText(font.font, full.Target(), 5, 3, text, -1, kWhiteTransparent, nullptr);
    const Ink all = FindInk(full, 0);
    ASSERT_FALSE(all.Empty());

    // Clipped to the left half: identical there, untouched beyond.
    Canvas clipped(200, 30, 0);
    // Cuts through the line in both directions: the cell starts at row 3 and is 20 high, while the
    // clip ends before row 14.
    const FtRect clip{0, 0, 60, 14};
    DrawFtText(font.font, clipped.Target(), 5, 3, text, -1, kWhiteTransparent, &clip);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 200; ++x) {
            const bool inside = x < clip.right && y < clip.bottom;
            // Equality inside the clip means that clipping drops pixels without moving or
            // reshaping the letters.
            ASSERT_EQ(clipped.At(x, y), inside ? full.At(x, y) : 0u) << x << "," << y;
        }

    // A line hanging over every edge of a small target stays inside it,
    // and the target's stride is honoured.
    std::vector<uint32_t> pixels(16 * 12, 0xABCDEF);
    // The target is 10 pixels wide in rows of 16, so columns 10 to 15 are padding that must keep
    // the fill.
    FtTarget small{pixels.data(), 10, 12, 16 * 4};
    // Starts 7 pixels left of the target and 9 above it. Opaque drawing writes the whole cell, so
    // the written pixels can be counted exactly whatever the letter shapes are.
    DrawFtText(font.font, small, -7, -9, text, -1, FtTextStyle{0xFFFFFF, true, 0x000000}, nullptr);
    int32_t written = 0;
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            const uint32_t p = pixels[static_cast<size_t>(y * 16 + x)];
            if (x >= 10) ASSERT_EQ(p, 0xABCDEFu) << x << "," << y;
            else written += p != 0xABCDEFu;
        }
    // The cell is 20 high and starts at row -9, so 20 - 9 = 11 rows remain visible, times 10
    // columns: 110 pixels.
    EXPECT_EQ(written, 10 * std::min(12, GetFtFontMetrics(font.font).height - 9));
}

TEST(FtFontDrawing, TransparentBlendsAndOpaqueFillsCell) {
    FontHandle font("Arial", 14, 400);
    ASSERT_NE(font.font, nullptr);
    const FtFontMetrics metrics = GetFtFontMetrics(font.font);
    const uint32_t blue = 0x0000FF, red = 0xFF0000;

    Canvas transparent(80, 20, blue);
    // The returned advance is kept as the width of the cell that the opaque drawing below must
    // fill.
    const int32_t width = DrawFtText(font.font, transparent.Target(), 4, 2, "Hello", -1, FtTextStyle{red, false, 0},
                                     nullptr);
    bool partial = false;
    for (uint32_t p : transparent.pixels) {
        // Every pixel lies between blue and red: red up, blue down by the same.
        const uint32_t r = p >> 16, g = (p >> 8) & 0xFF, b = p & 0xFF;
        ASSERT_EQ(g, 0u);
        // An exact blend keeps red plus blue at 255, as in pure blue and pure red; one unit either
        // way is allowed for rounding.
        ASSERT_LE(r + b, 256u);
        ASSERT_GE(r + b, 254u);
        // Needs at least one pixel with both colours, which a hard-edged drawing would not
        // produce.
        partial = partial || (r > 0 && b > 0);
    }
    EXPECT_TRUE(partial) << "coverage is antialiased";

    Canvas opaque(80, 20, blue);
    DrawFtText(font.font, opaque.Target(), 4, 2, "Hello", -1, FtTextStyle{red, true, 0x00FF00}, nullptr);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 80; ++x) {
            // The cell is the advance wide and the metric height tall, starting at the drawing
            // position (4, 2).
            const bool cell = x >= 4 && x < 4 + width && y >= 2 && y < 2 + metrics.height;
            const uint32_t p = opaque.At(x, y);
            // Neither the red text nor the green background contains blue, and neither does a
            // blend of them. Blue left inside the cell therefore means that the old canvas shows
            // through.
            if (!cell) ASSERT_EQ(p, blue);
            else ASSERT_EQ(p & 0xFF, 0u) << "cell background replaced";
        }
}

// Whether bit x of a glBitmap row is set.
bool BitSet(const FtGlyphBitmap& glyph, int32_t x, int32_t row) {
    // Rows are rowBytes apart and the leftmost pixel is the top bit: x = 10 reads byte 1 with mask
    // 0x20. The glyph must have bits, so an empty one such as the space cannot be passed.
    return (glyph.bits[row * glyph.rowBytes + x / 8] & (0x80 >> (x % 8))) != 0;
}

// Counts separate groups of set pixels by their left edges: 11000110 gives 2. It stops at the
// glyph width, so row padding plays no part.
int32_t RunsInRow(const FtGlyphBitmap& glyph, int32_t row) {
    int32_t runs = 0;
    bool previous = false;
    for (int32_t x = 0; x < glyph.width; ++x) {
        const bool set = BitSet(glyph, x, row);
        // Adds one where a set pixel follows a clear one or starts the row.
        runs += set && !previous;
        previous = set;
    }
    return runs;
}

TEST(FtGlyphBitmaps, GlyphsAreBottomUpMsbFirstWithOrigins) {
    // The plot font: 12 points bold.
    FontHandle font("Arial", -16, 700);
    ASSERT_NE(font.font, nullptr);
    FtGlyphBitmapSet set{};
    ASSERT_TRUE(MakeFtGlyphBitmaps(font.font, 32, 96, &set));
    ASSERT_EQ(set.count, 96);
    ASSERT_EQ(set.firstChar, 32);

    const FtGlyphBitmap& space = set.glyphs[0];
    // The space has no bitmap but still an advance, so code that draws a glyph has to accept null
    // bits and move on all the same.
    EXPECT_EQ(space.width, 0);
    EXPECT_EQ(space.bits, nullptr);
    EXPECT_GE(space.advance, 3);

    // Glyphs are indexed by code minus firstChar, here 65 - 32 = 33.
    const FtGlyphBitmap& a = set.glyphs['A' - 32];
    ASSERT_NE(a.bits, nullptr);
    EXPECT_GE(a.height, 10);
    EXPECT_LE(a.height, 13);
    EXPECT_GE(a.advance, 9);
    EXPECT_LE(a.advance, 13);
    EXPECT_LE(a.width, a.advance + 1);
    // Rows padded to four bytes match GL's default unpack alignment.
    EXPECT_EQ(a.rowBytes % 4, 0);
    EXPECT_GE(a.rowBytes * 8, a.width);
    EXPECT_EQ(a.yorig, 0) << "'A' stands on the baseline";
    // Bottom row first: the two feet, then the apex at the top.
    EXPECT_EQ(RunsInRow(a, 0), 2);
    // Together with the two feet in row 0 this fixes the row order; a top-down bitmap would swap
    // the two counts.
    EXPECT_EQ(RunsInRow(a, a.height - 1), 1);
    for (int32_t row = 0; row < a.height; ++row)
        for (int32_t x = a.width; x < a.rowBytes * 8; ++x) ASSERT_FALSE(BitSet(a, x, row)) << "padding is clear";

    const FtGlyphBitmap& g = set.glyphs['g' - 32];
    // yorig counts the rows from the bitmap's bottom up to the baseline, so it is positive when
    // part of the glyph hangs below.
    EXPECT_GT(g.yorig, 0) << "descender below the baseline";
    const FtGlyphBitmap& quote = set.glyphs['\'' - 32];
    // A negative value means that the bitmap begins above the baseline.
    EXPECT_LT(quote.yorig, -5) << "apostrophe floats above the baseline";

    // Advances agree with the drawn text of the same font.
    int32_t sum = 0;
    for (const char* c = "Time [ms]"; *c != '\0'; ++c) sum += set.glyphs[*c - 32].advance;
    // The nine separate advances may differ from the measured line by up to 3 pixels in total.
    EXPECT_NEAR(sum, MeasureFtText(font.font, "Time [ms]", -1), 3);

    // Freeing also empties the set, so the second call further down finds nothing left to free.
    FreeFtGlyphBitmaps(&set);
    EXPECT_EQ(set.glyphs, nullptr);
    EXPECT_EQ(set.count, 0);
    FreeFtGlyphBitmaps(&set);

    // Codes must stay within 0 to 255. Starting at 200, a count of 57 would end at 256, one too
    // many; a negative start and a count of zero are refused too.
    EXPECT_FALSE(MakeFtGlyphBitmaps(font.font, 200, 57, &set));
    EXPECT_FALSE(MakeFtGlyphBitmaps(font.font, -1, 5, &set));
    EXPECT_FALSE(MakeFtGlyphBitmaps(font.font, 0, 0, &set));
    // The refused calls left the set empty, so there is nothing to free before it is used again.
    EXPECT_EQ(set.glyphs, nullptr);
    // With the first code 0 the index equals the character code, up to 255.
    ASSERT_TRUE(MakeFtGlyphBitmaps(font.font, 0, 256, &set));
    // Code 10 is a control character and gets an empty glyph.
    EXPECT_EQ(set.glyphs[10].width, 0);
    EXPECT_NE(set.glyphs[0xE9].bits, nullptr) << "e acute from code page 1252";
    EXPECT_NE(set.glyphs[0x80].bits, nullptr) << "euro sign from code page 1252";
    FreeFtGlyphBitmaps(&set);
}

TEST(FtFontThreads, FontsMadeAndUsedOnSeveralThreadsAgree) {
    const char* text = "Position [degree]";
    auto render = [&](std::vector<uint32_t>* out) {
        for (int round = 0; round < 8; ++round) {
            // Both names resolve to the same family, size and weight, so all rounds must give the
            // same picture while the threads ask for fonts under two names.
            FontHandle font(round % 2 == 0 ? "Arial" : "MS Shell Dlg", 14, 400);
            // Leaves without touching the output. A thread that fails in its first round keeps an
            // empty result, which the comparison with a drawn picture rejects.
            if (font.font == nullptr) return;
            FtGlyphBitmapSet set{};
            // The result is not checked; making bitmaps between opening the font and drawing with
            // it must not change the drawn text.
            MakeFtGlyphBitmaps(font.font, 32, 96, &set);
            FreeFtGlyphBitmaps(&set);
            Canvas canvas(160, 20, 0);
            DrawFtTextInRect(font.font, canvas.Target(), FtRect{0, 0, 160, 20}, text, -1, kFtTextCentre,
                             kWhiteTransparent, nullptr);
            *out = canvas.pixels;
        }
    };
    std::vector<uint32_t> expected;
    // Rendered on this thread before the others start, as the single-threaded reference.
    render(&expected);
    // Sized before the threads start, so the pointers handed to them stay valid while they write.
    std::vector<std::vector<uint32_t>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) threads.emplace_back(render, &result);
    // The results may be read only after the joins.
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);

    // Everything released: the cache can unload faces and FreeType.
    FlushFtFontCache();
    // A font can be created again after the flush, so emptying the cache does not shut the font
    // code down for good.
    FontHandle again("Arial", 14, 400);
    EXPECT_NE(again.font, nullptr);
}

}  // namespace
