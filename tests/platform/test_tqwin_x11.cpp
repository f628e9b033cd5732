// The windowing layer on an X display: a shown window appears there with
// its composed picture, and pointer input reaches the right child window.
// Uses $DISPLAY, or starts a private Xvfb when it is unset; skipped when
// neither is possible.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <X11/Xutil.h>

#include "tests/platform/gfx_xvfb.h"
#include "tests/platform/tqwin_test_support.h"

using namespace tqtest;

namespace {

constexpr const char* kTitle = "tqwin x11 test";

// Fills the client area with the colour kept in the user-data slot.
LRESULT ColourProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PaintUserDataColour(window);
        return 0;
    }
    if (message == WM_LBUTTONDOWN) {
        TheJournal().Add(Received{window, message, wParam, lParam, GetCurrentThreadId()});
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND Coloured(HWND parent, int x, int y, int width, int height, COLORREF colour) {
    const DWORD style = (parent != nullptr ? WS_CHILD : WS_POPUP | WS_CAPTION) | WS_VISIBLE;
    HWND w = CreateWindowExA(0, "TQTEST_X11", parent != nullptr ? nullptr : kTitle, style & ~WS_VISIBLE, x, y,
                             width, height, parent, nullptr, TQ_THIS_MODULE, nullptr);
    SetWindowLongA(w, GWL_USERDATA, static_cast<LONG_PTR>(colour));
    if (parent != nullptr) ShowWindow(w, SW_SHOW);
    return w;
}

// The X window named kTitle, or None.
Window FindByTitle(Display* x, Window under) { return FindXWindowTitled(x, under, kTitle, XWindowSearch::WholeTree); }

uint32_t PixelAt(Display* x, Window w, int px, int py) {
    XImage* image = XGetImage(x, w, px, py, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0xFFFFFFFFu;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return static_cast<uint32_t>(pixel & 0xFFFFFFu);
}

// $DISPLAY, or a private Xvfb made $DISPLAY; the X11 back end chosen and
// the test's window class registered. Null when there is no display.
Display* OpenTestDisplay() {
    std::string name;
    if (const char* display = std::getenv("DISPLAY"); display != nullptr && display[0] != '\0') {
        name = display;
    } else {
        if (!XServer::Get().Running()) return nullptr;
        name = XServer::Get().Name();
        setenv("DISPLAY", name.c_str(), 1);
    }
    Display* x = XOpenDisplay(name.c_str());
    if (x == nullptr) return nullptr;
    // The search walks windows that may go meanwhile: the test's own
    // connection ignores the errors that brings (the layer leaves the
    // process's handler alone).
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    EXPECT_EQ(TqSelectBackend(TQ_BACKEND_X11), TQ_BACKEND_X11);
    EXPECT_EQ(TqCurrentBackend(), TQ_BACKEND_X11);
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ColourProc;
    wc.hInstance = TQ_THIS_MODULE;
    wc.lpszClassName = "TQTEST_X11";
    RegisterClassExA(&wc);   // once for every test
    return x;
}

Window ParentOf(Display* x, Window window) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x, window, &root, &parent, &children, &count) == 0) return 0;
    if (children != nullptr) XFree(children);
    return parent;
}

TEST(X11, ShownWindowAppearsAndAClickReachesTheChildUnderIt) {
    Display* x = OpenTestDisplay();
    if (x == nullptr) GTEST_SKIP() << "no X display and no Xvfb";
    HWND top = Coloured(nullptr, 20, 30, 200, 150, RGB(0, 255, 0));
    HWND left = Coloured(top, 0, 0, 100, 150, RGB(255, 0, 0));
    HWND right = Coloured(top, 100, 0, 100, 150, RGB(0, 0, 255));
    ASSERT_NE(right, nullptr);
    ShowWindow(top, SW_SHOW);
    ASSERT_TRUE(TqWaitForPaints(top, 5000));

    Window shown = 0;
    ASSERT_TRUE(PumpUntil([&] {
        shown = FindByTitle(x, DefaultRootWindow(x));
        if (shown == 0) return false;
        XWindowAttributes a{};
        return XGetWindowAttributes(x, shown, &a) && a.map_state == IsViewable;
    })) << "no viewable X window titled " << kTitle;
    XWindowAttributes a{};
    XGetWindowAttributes(x, shown, &a);
    EXPECT_EQ(a.width, 200);
    EXPECT_EQ(a.height, 150);
    // The composed picture is what the X window shows (pictures follow the
    // paints a frame period apart, so the last one may take a moment).
    EXPECT_TRUE(PumpUntil([&] {
        return PixelAt(x, shown, 150, 75) == 0x0000FFu && PixelAt(x, shown, 50, 75) == 0xFF0000u;
    }));

    TheJournal().Clear();
    XEvent press{};
    press.xbutton.type = ButtonPress;
    press.xbutton.display = x;
    press.xbutton.window = shown;
    press.xbutton.root = DefaultRootWindow(x);
    press.xbutton.x = 150;
    press.xbutton.y = 40;
    press.xbutton.button = Button1;
    press.xbutton.same_screen = True;
    XSendEvent(x, shown, True, ButtonPressMask, &press);
    XFlush(x);
    ASSERT_TRUE(PumpUntil([&] { return !TheJournal().Of(WM_LBUTTONDOWN).empty(); }));
    const Received click = TheJournal().Of(WM_LBUTTONDOWN)[0];
    EXPECT_EQ(click.window, right);
    EXPECT_EQ(GET_X_LPARAM(click.lParam), 50);
    EXPECT_EQ(GET_Y_LPARAM(click.lParam), 40);
    EXPECT_NE(click.window, left);

    DestroyWindow(top);
    EXPECT_TRUE(PumpUntil([&] { return FindByTitle(x, DefaultRootWindow(x)) == 0; }));
    EXPECT_EQ(TqSelectBackend(TQ_BACKEND_HEADLESS), TQ_BACKEND_HEADLESS);
    XCloseDisplay(x);
}

// A top-level window shown inside another toolkit's window: the same X
// window moves in and out, the parent is kept across a change of back end,
// and children have no native window of their own.
TEST(X11, WindowShownInsideANativeParentStaysThereAcrossBackEnds) {
    Display* x = OpenTestDisplay();
    if (x == nullptr) GTEST_SKIP() << "no X display and no Xvfb";
    const Window root = DefaultRootWindow(x);
    const Window parent = XCreateSimpleWindow(x, root, 300, 200, 250, 200, 0, 0, 0);
    XMapWindow(x, parent);
    XSync(x, False);
    HWND top = Coloured(nullptr, 20, 30, 200, 150, RGB(0, 255, 0));
    HWND child = Coloured(top, 0, 0, 100, 150, RGB(255, 0, 0));
    EXPECT_EQ(TqGetNativeWindow(top), 0u) << "hidden";
    ShowWindow(top, SW_SHOW);
    const Window shown = static_cast<Window>(TqGetNativeWindow(top));
    ASSERT_NE(shown, 0u);
    EXPECT_EQ(ParentOf(x, shown), root);
    EXPECT_EQ(TqGetNativeWindow(child), 0u);
    EXPECT_EQ(TqSetNativeParent(child, parent), FALSE);

    ASSERT_EQ(TqSetNativeParent(top, parent), TRUE);
    EXPECT_EQ(TqGetNativeWindow(top), shown);
    EXPECT_TRUE(PumpUntil([&] { return ParentOf(x, shown) == parent; }));
    EXPECT_TRUE(PumpUntil([&] { return PixelAt(x, shown, 150, 75) == 0x00FF00u && PixelAt(x, shown, 50, 75) == 0xFF0000u; }));

    ASSERT_EQ(TqSelectBackend(TQ_BACKEND_HEADLESS), TQ_BACKEND_HEADLESS);
    EXPECT_EQ(TqGetNativeWindow(top), 0u);
    ASSERT_EQ(TqSelectBackend(TQ_BACKEND_X11), TQ_BACKEND_X11);
    const Window again = static_cast<Window>(TqGetNativeWindow(top));
    ASSERT_NE(again, 0u);
    EXPECT_EQ(ParentOf(x, again), parent);

    ASSERT_EQ(TqSetNativeParent(top, 0), TRUE);
    EXPECT_TRUE(PumpUntil([&] { return ParentOf(x, again) == root; }));
    DestroyWindow(top);
    EXPECT_EQ(TqSetNativeParent(top, parent), FALSE);
    EXPECT_EQ(TqSelectBackend(TQ_BACKEND_HEADLESS), TQ_BACKEND_HEADLESS);
    XDestroyWindow(x, parent);
    XCloseDisplay(x);
}

}  // namespace
