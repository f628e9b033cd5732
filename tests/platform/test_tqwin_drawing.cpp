// Drawing, text, GL and composition of the windowing layer.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/png_write.h"
#include "platform/tqwin_testing.h"
#include "tests/platform/tqwin_test_support.h"

using namespace tqtest;

namespace {

// Each test draws through the layer's own calls and then checks single pixels, in one of two ways.
// Memory contexts with a bitmap selected are read back with GetPixel, which gives COLORREF values.
// Windows are painted by their own procedures, waited for with TqWaitForPaints and stacked by
// TqComposeWindow into a TqPicture, which At reads as 0xRRGGBB. The GL test adds a second thread
// that owns a child window, so order matters there: wait until that thread publishes its window,
// then wait for paints, then compose.
constexpr const char* kClass = "TQTEST_DRAWING";

// Lit pixels (any channel above half) of a picture region.
struct Extent {
    // The bounds start inside out, so the first lit pixel sets all four through min and max. With
    // nothing lit, count stays 0 and right stays below left. Right and bottom are inclusive.
    int left = 1 << 30;
    int top = 1 << 30;
    int right = -1;
    int bottom = -1;
    int count = 0;
};

// Width and height must not exceed the bitmap: GetPixel outside it gives CLR_INVALID, whose
// channels all read 255 and would count as lit.
Extent LitPixels(HDC dc, int width, int height) {
    Extent e;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const COLORREF c = GetPixel(dc, x, y);
            if (GetRValue(c) > 128 || GetGValue(c) > 128 || GetBValue(c) > 128) {
                e.left = std::min(e.left, x);
                e.right = std::max(e.right, x);
                e.top = std::min(e.top, y);
                e.bottom = std::max(e.bottom, y);
                e.count++;
            }
        }
    }
    return e;
}

// Rows are stored top down without padding. There is no range check: x equal to the width reads
// the first pixel of the next row.
uint32_t At(const TqPicture& p, int x, int y) { return p.pixels[static_cast<size_t>(y) * p.width + x]; }

class Drawing : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterRecordingClass(kClass);
        // The hook goes before the pump, so leftover messages are dispatched without one from an
        // earlier test.
        Extra() = nullptr;
        PumpPending();
    }
    void TearDown() override {
        Extra() = nullptr;
        PumpPending();
    }
};

// A memory image with one line of text drawn in it, as caption widgets do.
struct TextImage {
    HDC dc;
    HBITMAP bitmap;
    HFONT font;
    HBRUSH black;
    TextImage(int width, int height, const char* text, UINT format) {
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateCompatibleBitmap(dc, width, height);
        SelectObject(dc, bitmap);
        black = CreateSolidBrush(RGB(0, 0, 0));
        RECT all{0, 0, width, height};
        // The text is drawn with a transparent background, so this fill is what makes every pixel
        // outside the glyphs dark for LitPixels.
        FillRect(dc, &all, black);
        // A positive height asks for a 14 pixel line cell; a negative one would ask for the
        // character height without the internal leading.
        font = CreateFontA(14, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           PROOF_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "Arial");
        SelectObject(dc, font);
        SetTextColor(dc, RGB(255, 255, 255));
        SetBkMode(dc, TRANSPARENT);
        DrawTextA(dc, text, -1, &all, format);
    }
    ~TextImage() {
        // The context goes first, so that the bitmap and the font are no longer selected anywhere
        // when they are deleted.
        DeleteDC(dc);
        DeleteObject(bitmap);
        DeleteObject(font);
        DeleteObject(black);
    }
};

TEST_F(Drawing, DrawTextCentresTheLineOnThePixels) {
    TextImage centred(200, 30, "BroadBand", DT_CENTER);
    const Extent c = LitPixels(centred.dc, 200, 30);
    ASSERT_GT(c.count, 30);
    const int leftMargin = c.left;
    // The last column is 199, so a line lit from 60 to 139 has margins of 60 and 60. The tolerance
    // of 2 leaves room for an odd remainder and for the blank edges of the first and last glyph.
    const int rightMargin = 199 - c.right;
    EXPECT_NEAR(leftMargin, rightMargin, 2);
    EXPECT_GT(leftMargin, 50);
    EXPECT_LT(c.top, 14);   // at the top of the rectangle
    // White on black: the text colour is used.
    bool white = false;
    // LitPixels also accepts grey edge pixels, so one pixel of the exact text colour is looked for
    // separately.
    for (int x = c.left; x <= c.right && !white; ++x) {
        for (int y = c.top; y <= c.bottom && !white; ++y) white = GetPixel(centred.dc, x, y) == RGB(255, 255, 255);
    }
    EXPECT_TRUE(white);

    TextImage left(200, 30, "BroadBand", DT_LEFT);
    const Extent l = LitPixels(left.dc, 200, 30);
    EXPECT_LT(l.left, 3);
    EXPECT_EQ(l.right - l.left, c.right - c.left);   // the same line, moved
    TextImage right(200, 30, "BroadBand", DT_RIGHT);
    EXPECT_GT(LitPixels(right.dc, 200, 30).right, 195);

    RECT measure{0, 0, 0, 0};
    // DT_CALCRECT draws nothing and widens the rectangle instead. The context still has the font
    // selected, so the result is comparable: the measured width may exceed the lit width by 3
    // pixels at most, for the blank glyph edges.
    const int height = DrawTextA(centred.dc, "BroadBand", -1, &measure, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_GT(height, 10);
    EXPECT_LE(c.right - c.left + 1, measure.right);
    EXPECT_GE(c.right - c.left + 4, measure.right);
}

TEST_F(Drawing, FillsAndCopiesStayInsideTheirSurfaces) {
    HDC a = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(a, 20, 10);
    EXPECT_NE(SelectObject(a, bitmap), nullptr);   // the 1 x 1 default comes back
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    // Right and bottom are exclusive. Clipped to the 20 x 10 bitmap, this fills columns 0 to 4 of
    // all ten rows, so column 5 stays black.
    RECT beyond{-5, -5, 5, 50};
    EXPECT_TRUE(FillRect(a, &beyond, red));
    EXPECT_EQ(GetPixel(a, 4, 9), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(a, 5, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(a, 20, 0), CLR_INVALID);

    HDC b = CreateCompatibleDC(a);
    HBITMAP other = CreateCompatibleBitmap(b, 10, 10);
    SelectObject(b, other);
    // The 50 x 50 request is cut to the 7 x 7 pixels left from (3, 3). Source columns 0 to 4 are
    // red and land on 3 to 7; column 8 receives source column 5, which is black.
    EXPECT_TRUE(BitBlt(b, 3, 3, 50, 50, a, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(b, 3, 3), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(b, 7, 9), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(b, 8, 3), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(b, 2, 2), RGB(0, 0, 0));
    // Overlapping copy within one surface keeps the source.
    EXPECT_TRUE(BitBlt(a, 2, 0, 10, 10, a, 0, 0, SRCCOPY));
    // Columns 0 to 4 move to 2 to 6, and column 7 must receive the old column 5, which was black.
    // A plain left to right copy in place would already have overwritten column 5 with red and
    // smeared it into column 7.
    EXPECT_EQ(GetPixel(a, 6, 0), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(a, 7, 0), RGB(0, 0, 0));
    EXPECT_FALSE(BitBlt(b, 0, 0, 1, 1, a, 0, 0, 0x00EE0086u));   // only SRCCOPY
    EXPECT_EQ(GetDeviceCaps(a, LOGPIXELSY), 96);

    // A bitmap deleted while selected stays usable until deselected.
    DeleteObject(other);
    EXPECT_EQ(GetPixel(b, 3, 3), RGB(255, 0, 0));
    DeleteDC(b);
    DeleteDC(a);
    DeleteObject(bitmap);
    DeleteObject(red);
    EXPECT_FALSE(DeleteObject(red));
    // The context was deleted above, so even a coordinate that used to be valid gives CLR_INVALID.
    EXPECT_EQ(GetPixel(a, 0, 0), CLR_INVALID);
}

// A window that fills its client area with one colour when painted.
LRESULT SolidProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PaintUserDataColour(window);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND Solid(HWND parent, int x, int y, int width, int height, COLORREF colour, DWORD style = 0) {
    static bool registered = false;
    // The class is registered once per process. The flag is set from the result, so a failed
    // registration is tried again on the next call.
    if (!registered) {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = SolidProc;
        wc.hInstance = TQ_THIS_MODULE;
        wc.lpszClassName = "TQTEST_SOLID";
        registered = RegisterClassExA(&wc) != 0;
    }
    // Without a parent the window is a plain popup: it has no frame, so client and window
    // coordinates agree and the composed picture has exactly the size asked for.
    const DWORD kind = parent != nullptr ? WS_CHILD : WS_POPUP;
    HWND w = CreateWindowExA(0, "TQTEST_SOLID", nullptr, kind | style, x, y, width, height, parent, nullptr,
                             TQ_THIS_MODULE, nullptr);
    // The window is created hidden and gets its colour before it is shown, so the first paint
    // already finds it in the user data.
    SetWindowLongA(w, GWL_USERDATA, static_cast<LONG_PTR>(colour));
    ShowWindow(w, SW_SHOW);
    return w;
}

// Composed pixels hold red in the high byte, the reverse of COLORREF, where RGB(255, 0, 0) is
// 0x0000FF. The two kinds of constant can't be mixed.
constexpr uint32_t kRed = 0xFF0000u;
constexpr uint32_t kGreen = 0x00FF00u;
constexpr uint32_t kBlue = 0x0000FFu;
constexpr uint32_t kWhite = 0xFFFFFFu;

TEST_F(Drawing, CompositionStacksChildrenInZOrderClippedToTheirParents) {
    HWND top = Solid(nullptr, 0, 0, 100, 80, RGB(255, 0, 0));
    // The one pixel border leaves a client area from (11, 11) to (48, 48). Child positions count
    // from there and children are clipped to it.
    HWND a = Solid(top, 10, 10, 40, 40, RGB(0, 255, 0), WS_BORDER);
    Solid(top, 45, 45, 40, 40, RGB(0, 0, 255));
    Solid(a, 20, 20, 100, 100, RGB(255, 255, 255));   // at (31, 31), sticks out of a
    HWND hidden = Solid(top, 80, 0, 20, 20, RGB(255, 255, 255));
    ShowWindow(hidden, SW_HIDE);
    ASSERT_TRUE(TqWaitForPaints(top, 5000));
    TqPicture p{};
    ASSERT_TRUE(TqComposeWindow(top, &p));
    ASSERT_EQ(p.width, 100);
    ASSERT_EQ(p.height, 80);
    EXPECT_EQ(At(p, 5, 5), kRed);
    EXPECT_EQ(At(p, 10, 10), 0x000000u);   // a's border
    EXPECT_EQ(At(p, 15, 15), kGreen);
    EXPECT_EQ(At(p, 35, 35), kWhite);      // a's child inside a
    // This pixel lies in a, in a's child and in the blue window, which starts at 45; the sibling
    // created later is on top.
    EXPECT_EQ(At(p, 47, 47), kBlue);       // b above a and a's child
    // Unclipped, the white child would reach this column. It is past a's last column, 49, and
    // above the blue window's first row, 45, so the parent shows.
    EXPECT_EQ(At(p, 55, 35), kRed);        // a's child clipped to a
    EXPECT_EQ(At(p, 90, 5), kRed);         // hidden: not shown
    TqFreePicture(&p);

    // The flags make the zeros for position and size ignored; just the order among the siblings
    // changes, and a's child moves up together with a.
    SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ASSERT_TRUE(TqComposeWindow(top, &p));
    EXPECT_EQ(At(p, 47, 47), kWhite);      // a's child now above b
    EXPECT_EQ(At(p, 60, 60), kBlue);
    TqFreePicture(&p);
    DestroyWindow(top);
    EXPECT_FALSE(TqComposeWindow(top, &p));
}

// A GL child window served by a thread of its own: left half red, right
// half blue, and "HI" in white from bitmap font lists at the bottom left.
struct GlPlot {
    HWND parent = nullptr;
    // This is also the ready signal. The thread stores it last, after the context, the font lists
    // and the first paint, so whoever sees it non-null can read failed as final.
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> failed{false};
    HANDLE thread = nullptr;
    static constexpr UINT kStop = WM_APP + 1;

    // The context must be current on the calling thread. Main makes it so, and the window
    // procedure runs on that same thread. The viewport is set on each call so that a resized
    // window is filled again.
    static void Draw(HWND window, HDC dc) {
        RECT client{};
        GetClientRect(window, &client);
        glViewport(0, 0, client.right, client.bottom);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, 1, 0, 1, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glColor3f(1, 0, 0);
        glBegin(GL_QUADS);
        glVertex2f(0, 0);
        glVertex2f(0.5f, 0);
        glVertex2f(0.5f, 1);
        glVertex2f(0, 1);
        glEnd();
        glColor3f(1, 1, 1);
        // The raster position takes over the current colour when it is set, so white has to come
        // first. In an 80 x 60 client area it is 4 pixels from the left and 3 from the bottom,
        // since y runs upwards.
        glRasterPos2f(0.05f, 0.05f);
        // List 1000 holds character 32. 'H' is 72, so its list is 968 + 72 = 1040, which is 1000 +
        // 40.
        glListBase(1000 - 32);
        glCallLists(2, GL_UNSIGNED_BYTE, "HI");
        glFlush();
        SwapBuffers(dc);
    }

    static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_PAINT) {
            PAINTSTRUCT ps{};
            BeginPaint(window, &ps);
            // Drawing goes to the context kept by Main, which GL is bound to, while BeginPaint and
            // EndPaint serve to validate the window. Without them WM_PAINT would keep coming back.
            Draw(window, reinterpret_cast<HDC>(GetWindowLongA(window, GWL_USERDATA)));
            EndPaint(window, &ps);
            return 0;
        }
        if (message == kStop) {
            // This ends the thread from inside the window procedure, with window and context still
            // alive, so the test can check that both go with the thread. Code 5 tells this exit
            // from the 1 returned after the loop.
            ExitThread(5);
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }

    static DWORD Main(LPVOID raw) {
        auto* self = static_cast<GlPlot*>(raw);
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        // These styles invalidate the whole client area on a resize, so the halves are redrawn at
        // the new proportions.
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = Proc;
        wc.hInstance = TQ_THIS_MODULE;
        wc.lpszClassName = "TQTEST_GL";
        if (!RegisterClassExA(&wc)) {
            WNDCLASSA existing{};
            GetClassInfoA(TQ_THIS_MODULE, "TQTEST_GL", &existing);
        }
        HWND window = CreateWindowExA(0, "TQTEST_GL", nullptr, WS_CHILD | WS_BORDER, 20, 10, 82, 62, self->parent,
                                      nullptr, TQ_THIS_MODULE, nullptr);
        HDC dc = GetDC(window);
        SetWindowLongA(window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(dc));
        PIXELFORMATDESCRIPTOR pfd{};
        pfd.nSize = sizeof pfd;
        pfd.nVersion = 1;
        pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
        pfd.iPixelType = PFD_TYPE_RGBA;
        pfd.cColorBits = 32;
        pfd.cDepthBits = 32;
        const int format = ChoosePixelFormat(dc, &pfd);
        HGLRC context = nullptr;
        // The order is fixed: a context needs the pixel format set, and making it current needs
        // the context. The first failure skips the rest, but the window is still published, so the
        // test sees the failure instead of waiting.
        if (format == 0 || !SetPixelFormat(dc, format, &pfd) || (context = wglCreateContext(dc)) == nullptr ||
            !wglMakeCurrent(dc, context)) {
            self->failed = true;
        } else {
            // Ten points at 96 dots per inch are 10 * 96 / 72, rounded to 13 pixels of character
            // height.
            HFONT font = CreateFontA(-MulDiv(10, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_BOLD, 0, 0, 0,
                                     ANSI_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, 0,
                                     "Times New Roman");
            HGDIOBJ previous = SelectObject(dc, font);
            // Characters 32 to 127 become lists 1000 to 1095. The lists keep the glyph bitmaps, so
            // the font can be deselected and deleted right after.
            if (!wglUseFontBitmapsA(dc, 32, 96, 1000)) self->failed = true;
            SelectObject(dc, previous);
            DeleteObject(font);
        }
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
        self->window = window;
        MSG m;
        while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
        return 1;
    }
};

TEST_F(Drawing, GlOnAnotherThreadShowsInTheComposedPicture) {
    GlPlot plot;
    plot.parent = Solid(nullptr, 0, 0, 140, 90, RGB(0, 255, 0));
    TqLiveObjects before{};
    // Counted after the parent exists, so the differences below belong to the plot thread alone,
    // and destroying the parent at the end gives one less than this.
    TqCountLiveObjects(&before);
    plot.thread = CreateThread(nullptr, 0, GlPlot::Main, &plot, 0, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return plot.window.load() != nullptr; }));
    ASSERT_FALSE(plot.failed.load()) << "no GL here";
    TqLiveObjects running{};
    TqCountLiveObjects(&running);
    EXPECT_EQ(running.windows, before.windows + 1);
    EXPECT_EQ(running.glContexts, before.glContexts + 1);
    EXPECT_EQ(running.messageQueues, before.messageQueues + 1);
    EXPECT_GE(running.windowClasses, 1);
    ASSERT_TRUE(TqWaitForPaints(plot.parent, 5000));
    TqPicture p{};
    ASSERT_TRUE(TqComposeWindow(plot.parent, &p));
    // The child's client area is 80 x 60 at (21, 11).
    EXPECT_EQ(At(p, 5, 5), kGreen);
    EXPECT_EQ(At(p, 20, 10), 0x000000u);   // border
    EXPECT_EQ(At(p, 30, 20), kRed);
    // Client column 38, just inside the red half, which ends at 39; picture column 62 is client
    // column 41 and blue. (100, 70) is the last client pixel, (79, 59).
    EXPECT_EQ(At(p, 59, 40), kRed);
    EXPECT_EQ(At(p, 62, 40), kBlue);
    EXPECT_EQ(At(p, 100, 70), kBlue);
    EXPECT_EQ(At(p, 120, 80), kGreen);
    int white = 0;
    // The lower part of the left half, where GL's low y values end up in a picture stored top
    // down.
    for (int y = 40; y < 71; ++y) {
        for (int x = 21; x < 60; ++x) white += At(p, x, y) == kWhite ? 1 : 0;
    }
    EXPECT_GT(white, 10) << "the bitmap font drew nothing";

    const std::string path = std::string(TAVMIR_TEST_OUTPUT_DIR) + "/tqwin_gl_composed.png";
    ASSERT_TRUE(TqSaveWindowPng(plot.parent, path.c_str()));
    PngImage saved{};
    ASSERT_TRUE(ReadPng(path.c_str(), &saved));
    ASSERT_EQ(saved.width, p.width);
    ASSERT_EQ(saved.height, p.height);
    // The file comes from a composition of its own, so equality shows both that composing is
    // repeatable and that the PNG keeps every pixel.
    EXPECT_EQ(std::memcmp(saved.pixels, p.pixels, sizeof(uint32_t) * p.width * p.height), 0);
    FreePngImage(&saved);
    TqFreePicture(&p);

    // Resized from here, the plot thread repaints at the new size.
    SetWindowPos(plot.window, nullptr, 0, 0, 42, 32, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_TRUE(TqWaitForPaints(plot.parent, 5000));
    ASSERT_TRUE(TqComposeWindow(plot.parent, &p));
    // The client area is now 40 x 30, so the colours meet at column 41. (70, 50) below was inside
    // the old window and has to be repainted by the parent.
    EXPECT_EQ(At(p, 25, 15), kRed);
    EXPECT_EQ(At(p, 55, 35), kBlue);
    EXPECT_EQ(At(p, 70, 50), kGreen);   // uncovered parent, painted again
    TqFreePicture(&p);

    PostMessageA(plot.window, GlPlot::kStop, 0, 0);
    // This wait does not pump, so the plot thread has to end without an answer from the thread
    // that owns the parent.
    ASSERT_EQ(WaitForSingleObject(plot.thread, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(plot.thread, &code);
    EXPECT_EQ(code, 5u);
    CloseHandle(plot.thread);
    EXPECT_FALSE(IsWindow(plot.window));   // went with its thread, context and all
    TqLiveObjects ended{};
    TqCountLiveObjects(&ended);
    EXPECT_EQ(ended.windows, before.windows);
    EXPECT_EQ(ended.glContexts, before.glContexts);
    EXPECT_EQ(ended.messageQueues, before.messageQueues);
    DestroyWindow(plot.parent);
    TqCountLiveObjects(&ended);
    EXPECT_EQ(ended.windows, before.windows - 1);
}

}  // namespace
