// The axes' texts as one stamped bitmap against the same texts drawn glyph
// by glyph through the font's display lists, on a headless GL window: the
// pixels must be the same wherever the texts land.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstring>
#include <vector>

#include "plot/plot_window.h"

namespace {

// Size of the child window, the viewport and the projection alike, so one unit of a text position
// is one pixel.
constexpr int32_t kWidth = 120;
constexpr int32_t kHeight = 50;

struct TextCase {
    // x and y are in pixels. The projection shows z from -1 to 1, so the cases with z = 5 and z =
    // -3 have no valid raster position.
    double x, y, z;
    const char* text;
    // The shift moves the text from its raster position: x = 2 with shift -5 starts left of the
    // window. With drawn = 0 the text is left out.
    int32_t shiftX, shiftY, drawn;
};

// Fractional raster positions (one just below a whole pixel, where GL's
// 0.0001 offset decides), texts cut by every edge, a shift off the left
// edge, overlapping texts, characters without a list, points outside the
// view (no valid raster position; the last text is one), a text left out.
const TextCase kCases[] = {
    {3.25, 20.5, 0.0, "Time [ms]", 0, 0, 1},   {10.3, 21.0, 0.0, "WW", 0, 0, 1},
    {2.0, 30.0, 0.0, "-90", -5, 0, 1},         {100.9999, 40.7, 0.0, "0.5 end", 0, 0, 1},
    {40.0, 2.2, 0.0, "gjpq_", 0, -3, 1},       {60.49999, 46.3, 0.0, "Position", 0, 2, 1},
    {30.0, 10.0, 0.0, "\x01\xb0|\x7f~", 0, 0, 1}, {50.0, 25.0, 5.0, "hidden", 0, 0, 1},
    {70.0, 12.0, 0.0, "left out", 0, 0, 0},    {85.75, 5.125, 0.0, "1250", 1, 1, 1},
    {0.0001, 0.9999, 0.0, "Ag", 0, 0, 1},      {20.0, 20.0, -3.0, "behind", 0, 0, 1},
};

// Prepares a current GL context with one font in two forms, display lists and glyph bitmaps, so
// both ways of drawing start from the same glyphs and state.
class PlotTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the first window is created, so no display is needed.
        TqSelectBackend(TQ_BACKEND_HEADLESS);
        WNDCLASSEXA windowClass = {};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = TQ_THIS_MODULE;
        windowClass.lpszClassName = "PLOT_TEXT_TEST";
        RegisterClassExA(&windowClass);
        parent = CreateWindowExA(0, "PLOT_TEXT_TEST", "texts", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                                 nullptr, TQ_THIS_MODULE, nullptr);
        ASSERT_NE(parent, nullptr);
        // A child without a border has a client area of exactly the size asked for, 120 by 50.
        window = CreateWindowExA(0, "PLOT_TEXT_TEST", "", WS_CHILD | WS_VISIBLE, 0, 0, kWidth, kHeight, parent,
                                 nullptr, TQ_THIS_MODULE, nullptr);
        ASSERT_NE(window, nullptr);
        dc = GetDC(window);
        // WGL needs the pixel format set before a context can be created for the device context.
        ASSERT_TRUE(SetupPixelFormat(dc));
        context = wglCreateContext(dc);
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(wglMakeCurrent(dc, context));
        font = CreateFontA(-12, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_TT_PRECIS,
                           CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "Times New Roman");
        // Both glyph calls below read the font selected into the device context, so it has to be
        // selected first.
        previousFont = SelectObject(dc, font);
        listBase = glGenLists(96);
        // Covers codes 32 to 127, with code 32 at listBase: 'A', code 65, is list listBase + 33.
        // Codes such as 0x01 and 0xb0 fall outside.
        ASSERT_TRUE(wglUseFontBitmapsA(dc, 32, 96, listBase));
        ASSERT_TRUE(TqGetFontGlyphBitmaps(dc, 32, 96, &glyphs));
        glViewport(0, 0, kWidth, kHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0.0, kWidth, 0.0, kHeight, -1.0, 1.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // With the depth test off, overlapping texts at the same depth all reach the picture.
        glDisable(GL_DEPTH_TEST);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    }

    // Runs even if SetUp stopped at a failed assertion, hence the checks for null. The lists are
    // deleted while their context is still current, and the old font is selected again before the
    // new one is deleted, as a font in use by a device context must not be. Destroying the parent
    // takes the child window with it.
    void TearDown() override {
        TqFreeGlyphBitmaps(&glyphs);
        ReleasePlotTextCanvas(canvas);
        if (listBase != 0) glDeleteLists(listBase, 96);
        wglMakeCurrent(nullptr, nullptr);
        if (context != nullptr) wglDeleteContext(context);
        if (dc != nullptr) {
            SelectObject(dc, previousFont);
            ReleaseDC(window, dc);
        }
        if (font != nullptr) DeleteObject(font);
        DestroyWindow(parent);
    }

    // The window's picture after the drawing.
    std::vector<uint32_t> Frame() {
        EXPECT_TRUE(SwapBuffers(dc));
        TqPicture picture = {};
        EXPECT_TRUE(TqComposeWindow(window, &picture));
        // The pixels are copied out because the picture is freed before returning.
        std::vector<uint32_t> pixels(picture.pixels, picture.pixels + picture.width * picture.height);
        EXPECT_EQ(pixels.size(), static_cast<size_t>(kWidth * kHeight));
        TqFreePicture(&picture);
        return pixels;
    }

    HWND parent = nullptr;
    HWND window = nullptr;
    HDC dc = nullptr;
    HGLRC context = nullptr;
    HFONT font = nullptr;
    HGDIOBJ previousFont = nullptr;
    uint32_t listBase = 0;
    TqGlyphBitmaps glyphs = {};
    PlotTextCanvas canvas;
};

// Takes a pointer and a count, so the same table gives the layout of all texts or of a single one.
PlotAxesLayout LayoutOf(const TextCase* cases, int32_t count) {
    PlotAxesLayout layout;
    layout.textCount = count;
    for (int32_t n = 0; n < count; ++n) {
        PlotTextItem& item = layout.texts[n];
        item.at = {cases[n].x, cases[n].y, cases[n].z};
        std::strcpy(item.text, cases[n].text);
        item.shiftX = cases[n].shiftX;
        item.shiftY = cases[n].shiftY;
        item.drawn = cases[n].drawn;
    }
    return layout;
}

int32_t WhitePixels(const std::vector<uint32_t>& pixels) {
    int32_t white = 0;
    // Counts pixels at full white with a zero top byte; the texts are drawn white on black.
    for (uint32_t p : pixels) white += p == 0xFFFFFFu;
    return white;
}

TEST_F(PlotTextTest, OneBitmapGivesThePixelsOfTheGlyphByGlyphLists) {
    // All texts together, then each alone (the raster position the drawing
    // starts from differs: the last text's, or one placed again).
    std::vector<PlotAxesLayout> layouts = {LayoutOf(kCases, 12)};
    // Layout 0 holds all texts and layout k the text k - 1. The canvas is shared by all 13 rounds,
    // so remains of an earlier layout would show up as a difference.
    for (int32_t n = 0; n < 12; ++n) layouts.push_back(LayoutOf(&kCases[n], 1));
    for (size_t k = 0; k < layouts.size(); ++k) {
        SCOPED_TRACE(k == 0 ? std::string("all texts") : std::string("text ") + kCases[k - 1].text);
        glClear(GL_COLOR_BUFFER_BIT);
        glColor3f(1.0f, 1.0f, 1.0f);
        DrawPlotTextsByLists(layouts[k], listBase);
        const std::vector<uint32_t> byLists = Frame();
        // Buffer contents are undefined after a swap, so the second drawing starts from a cleared
        // buffer as well. The colour is set before drawing because GL takes it over with the
        // raster position.
        glClear(GL_COLOR_BUFFER_BIT);
        glColor3f(1.0f, 1.0f, 1.0f);
        DrawPlotTexts(layouts[k], glyphs, canvas, kWidth, kHeight, listBase);
        const std::vector<uint32_t> stamped = Frame();
        // Two black frames would also be equal, so a text that should appear must leave white
        // pixels, and a hidden or omitted one must leave none.
        const bool shown = k == 0 || (kCases[k - 1].drawn != 0 && kCases[k - 1].z == 0.0);
        if (shown) {
            EXPECT_GT(WhitePixels(byLists), 0);
        } else {
            EXPECT_EQ(WhitePixels(byLists), 0);
        }
        EXPECT_EQ(stamped, byLists);
    }
}

TEST_F(PlotTextTest, GlyphSetsOfABadRangeOrWithoutAFontAreRefusedEmpty) {
    ASSERT_EQ(glyphs.first, 32);
    ASSERT_EQ(glyphs.count, 96);
    EXPECT_EQ(glyphs.glyphs[0].bits, nullptr);   // the space: an advance only
    EXPECT_GT(glyphs.glyphs[0].advance, 0);
    TqGlyphBitmaps refused = {};
    // Codes are single bytes: 200 + 100 runs past 255, and 256 already starts beyond it.
    for (const DWORD first : {200u, 256u}) {
        EXPECT_FALSE(TqGetFontGlyphBitmaps(dc, first, 100, &refused));
        EXPECT_EQ(refused.glyphs, nullptr);
    }
    EXPECT_FALSE(TqGetFontGlyphBitmaps(dc, 32, 0, &refused));
    EXPECT_FALSE(TqGetFontGlyphBitmaps(nullptr, 32, 96, &refused));
    // After every refusal the set is still empty, so the test has nothing to free.
    EXPECT_EQ(refused.glyphs, nullptr);
}

}  // namespace
