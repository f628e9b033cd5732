// The X11 back end between a recording stand-in for the core (composition,
// icons and the event functions) and a private Xvfb server: mirrored
// windows and their pictures, and X input turned into the window system's
// messages.
#include "platform/backend.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "gfx_xvfb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The core's side, as the back end sees it.
struct FakeCore {
    // Guards the log, colours, sizes and counter, which the back end's callbacks and the test both
    // touch. The icon pixels are filled before the back end starts and are read without it.
    std::mutex lock;
    std::vector<std::string> log;
    std::map<HWND, uint32_t> colours;  // windows that can be composed, in one colour
    std::map<HWND, std::pair<int32_t, int32_t>> sizes;
    int composed = 0;
    // The first icon is 8 x 8 and uses the first 64 entries of its row. The second is 16 x 16 and
    // fills all 256.
    uint32_t iconPixels[2][16 * 16];
};

// The functions the back end calls get no context pointer, so they and the fixture share this one
// object. It lives through all tests, which is why SetUp resets it.
FakeCore& Core() {
    static FakeCore core;
    return core;
}

void Log(const std::string& line) {
    std::lock_guard<std::mutex> hold(Core().lock);
    Core().log.push_back(line);
}

// Lower-case digits without a prefix, so the handle 0xD1 appears as "d1" in the log lines.
std::string Hex(uintptr_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(value));
    return text;
}

// A made-up handle that is compared but never dereferenced.
HICON const kIcon = reinterpret_cast<HICON>(uintptr_t{0x77});

}  // namespace

// These functions stand outside the unnamed namespace because the back end links against them by
// name. The old picture is freed first, so `picture` must hold null or pixels from an earlier
// call, and it is left empty when FALSE is returned.
BOOL TqComposeWindow(HWND window, TqPicture* picture) {
    TqFreePicture(picture);
    std::lock_guard<std::mutex> hold(Core().lock);
    auto colour = Core().colours.find(window);
    if (colour == Core().colours.end()) return FALSE;
    const auto [width, height] = Core().sizes[window];
    // Allocated with new[] to match the delete[] in TqFreePicture. A 64 x 48 window takes 3072
    // pixels.
    picture->pixels = new uint32_t[static_cast<size_t>(width * height)];
    std::fill(picture->pixels, picture->pixels + width * height, colour->second);
    picture->width = width;
    picture->height = height;
    ++Core().composed;
    return TRUE;
}

// Resetting the struct makes a second call harmless, since deleting null does nothing.
void TqFreePicture(TqPicture* picture) {
    delete[] picture->pixels;
    *picture = TqPicture{};
}

bool TqGetIconImages(HICON icon, TqIconImages* images) {
    if (icon != kIcon) return false;
    *images = TqIconImages{};
    images->count = 2;
    // The images point into the shared core object and are not copies, so the caller must not free
    // them.
    images->images[0] = TqIconImage{8, 8, Core().iconPixels[0]};
    images->images[1] = TqIconImage{16, 16, Core().iconPixels[1]};
    return true;
}

void TqBackendMoved(HWND window, int32_t x, int32_t y) {
    Log("moved " + Hex(reinterpret_cast<uintptr_t>(window)) + " " + std::to_string(x) + "," + std::to_string(y));
}
void TqBackendSizeMoveBegin(HWND window) { Log("begin " + Hex(reinterpret_cast<uintptr_t>(window))); }
void TqBackendResized(HWND window, int32_t width, int32_t height) {
    Log("resized " + Hex(reinterpret_cast<uintptr_t>(window)) + " " + std::to_string(width) + "x" +
        std::to_string(height));
}
void TqBackendSizeMoveEnd(HWND window) { Log("end " + Hex(reinterpret_cast<uintptr_t>(window))); }
void TqBackendCloseRequested(HWND window) { Log("close " + Hex(reinterpret_cast<uintptr_t>(window))); }
// `keyState` is logged whole in hex: the MK_ flags are in the low word and a wheel delta, if there
// is one, in the high word.
bool TqBackendMouse(HWND window, UINT message, int32_t x, int32_t y, WPARAM keyState) {
    Log("mouse " + Hex(reinterpret_cast<uintptr_t>(window)) + " " + Hex(message) + " " + std::to_string(x) + "," +
        std::to_string(y) + " " + Hex(keyState));
    return true;
}
void TqBackendError(TqErrorKind kind, const char*) { Log("error " + std::to_string(static_cast<int>(kind))); }
// The shift keeps bits 30 and 31 of the key data, previous state and transition. A first key down
// logs 0, a key up logs 3.
bool TqBackendKey(UINT message, WPARAM virtualKey, LPARAM keyData) {
    Log("key " + Hex(message) + " " + Hex(virtualKey) + " " + Hex(static_cast<uint32_t>(keyData) >> 30));
    return true;
}

namespace {

HWND const kDialog = reinterpret_cast<HWND>(uintptr_t{0xD1});

// The back end runs against the private server while `peer` acts as the user and inspects the
// windows. Operations take effect some time after the call, so tests poll for results instead of
// checking at once.
class X11BackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!XServer::Get().Running()) GTEST_SKIP() << "no Xvfb";
        // start() takes no arguments, so the server is chosen through the environment, which must
        // be set before it.
        setenv("DISPLAY", XServer::Get().Name(), 1);
        peer = XOpenDisplay(XServer::Get().Name());
        ASSERT_NE(peer, nullptr);
        {
            // The lock is released before the back end starts, since its calls into the core take
            // the same lock.
            std::lock_guard<std::mutex> hold(Core().lock);
            Core().log.clear();
            Core().colours[kDialog] = 0x336699;
            Core().sizes[kDialog] = {64, 48};
            Core().composed = 0;
            // Each pixel carries its index in the low byte and each icon its own upper bytes, so a
            // wrong offset or a mixed-up image is noticed. Entry 5 of the first icon is
            // 0xFF000005.
            for (int i = 0; i < 16 * 16; ++i) {
                Core().iconPixels[0][i] = 0xFF000000u | static_cast<uint32_t>(i);
                Core().iconPixels[1][i] = 0x80FF0000u | static_cast<uint32_t>(i);
            }
        }
        ops = TqX11Backend();
        ASSERT_STREQ(ops->name, "x11");
        ASSERT_TRUE(ops->start());
        // Set after start() has succeeded, so TearDown stops only what was started.
        started = true;
    }
    void TearDown() override {
        if (started) ops->stop();
        if (peer != nullptr) XCloseDisplay(peer);
    }

    Window FindWindow(const char* title) {
        XSync(peer, False);
        return FindXWindowTitled(peer, DefaultRootWindow(peer), title, XWindowSearch::TopLevel);
    }

    bool WaitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 300; ++i) {
            XSync(peer, False);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // False when no image could be read, and the loops end at the first pixel that differs. The
    // window must be viewable, so callers test Mapped() first.
    bool ShowsColour(Window window, int32_t width, int32_t height, uint32_t colour) {
        XImage* image = XGetImage(peer, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        bool all = true;
        for (int32_t y = 0; y < height && all; ++y)
            for (int32_t x = 0; x < width && all; ++x)
                all = (static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu) == colour;
        XDestroyImage(image);
        return all;
    }

    bool Mapped(Window window) {
        XWindowAttributes attributes{};
        // IsViewable means that the window and its ancestors are mapped, which reading its pixels
        // requires.
        return XGetWindowAttributes(peer, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    std::vector<std::string> CoreLog() {
        std::lock_guard<std::mutex> hold(Core().lock);
        return Core().log;
    }

    bool CoreLogged(const std::string& line) {
        const std::vector<std::string> log = CoreLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    void Send(Window window, long mask, XEvent& event) {
        // The window field sits at the same place in button, motion and key events, so it can be
        // set here through the common part.
        event.xany.window = window;
        XSendEvent(peer, window, False, mask, &event);
    }

    void Button(Window window, int type, unsigned int button, int x, int y, unsigned int state, Time time) {
        XEvent event{};
        event.xbutton.type = type;
        event.xbutton.x = x;
        event.xbutton.y = y;
        event.xbutton.button = button;
        event.xbutton.state = state;
        event.xbutton.time = time;
        event.xbutton.same_screen = True;
        Send(window, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, event);
    }

    TqTopLevelInfo DialogInfo(const char* title) {
        TqTopLevelInfo info{};
        info.x = 10;
        info.y = 20;
        info.width = 64;
        info.height = 48;
        // snprintf cuts a title that is too long and still ends it with a zero byte.
        std::snprintf(info.title, sizeof info.title, "%s", title);
        return info;
    }

    const TqBackendOps* ops = nullptr;
    bool started = false;
    Display* peer = nullptr;
};

TEST_F(X11BackendTest, ShownWindowsShowTheirComposedPicture) {
    ops->show(kDialog, DialogInfo("Dialog"));
    Window window = 0;
    // The assignment inside the condition keeps the id that was found. It stays 0 until the window
    // exists.
    ASSERT_TRUE(WaitFor([&] { return (window = FindWindow("Dialog")) != 0; }));
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(peer, window, &attributes), 0);
    EXPECT_EQ(attributes.width, 64);
    EXPECT_EQ(attributes.height, 48);
    EXPECT_EQ(attributes.x, 10);
    EXPECT_EQ(attributes.y, 20);
    ASSERT_TRUE(WaitFor([&] { return Mapped(window) && ShowsColour(window, 64, 48, 0x336699); }));

    // A new picture; a flood of change notes is composed only a few times.
    {
        // The colour changes under the lock because a composition may be running. The counter
        // restarts so that it covers the notes below and not the first showing.
        std::lock_guard<std::mutex> hold(Core().lock);
        Core().colours[kDialog] = 0xFFCC00;
        Core().composed = 0;
    }
    for (int i = 0; i < 200; ++i) ops->pictureChanged(kDialog);
    ASSERT_TRUE(WaitFor([&] { return ShowsColour(window, 64, 48, 0xFFCC00); }));
    {
        std::lock_guard<std::mutex> hold(Core().lock);
        // 200 notes must lead to at least one new picture, but they have to be merged: more than
        // 10 compositions would mean that they are handled one by one.
        EXPECT_GE(Core().composed, 1);
        EXPECT_LE(Core().composed, 10);
    }

    // Hiding unmaps the X window without destroying it, so the next show must bring back the same
    // id.
    ops->hide(kDialog);
    ASSERT_TRUE(WaitFor([&] { return !Mapped(window); }));
    ops->show(kDialog, DialogInfo("Dialog again"));
    ASSERT_TRUE(WaitFor([&] { return Mapped(window) && FindWindow("Dialog again") == window; }))
        << "the same X window comes back with the new title";

    // The core can still compose this handle, so after the destroy it is up to the back end's own
    // records to ignore the note that follows.
    ops->destroy(kDialog);
    ASSERT_TRUE(WaitFor([&] { return FindWindow("Dialog again") == 0; }));
    ops->pictureChanged(kDialog);  // forgotten: nothing happens
    // A picture for a window never shown is not composed.
    ops->pictureChanged(reinterpret_cast<HWND>(uintptr_t{0xBAD}));
}

TEST_F(X11BackendTest, TitleAndIconFollowTheCore) {
    ops->setIcon(kDialog, kIcon);  // before the window is shown: kept for it
    ops->show(kDialog, DialogInfo("Dialog"));
    Window window = 0;
    ASSERT_TRUE(WaitFor([&] { return (window = FindWindow("Dialog")) != 0; }));
    const Atom iconAtom = XInternAtom(peer, "_NET_WM_ICON", False);
    // Gives the icon property as 32-bit values, or an empty list when it is missing or can't be
    // read. The last wait of this test uses that to see the icon removed.
    auto iconItems = [&]() -> std::vector<uint32_t> {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<uint32_t> items;
        if (XGetWindowProperty(peer, window, iconAtom, 0, 4096, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) != Success)
            return items;
        for (unsigned long i = 0; data != nullptr && i < count; ++i)
            items.push_back(static_cast<uint32_t>(reinterpret_cast<long*>(data)[i]));
        if (data != nullptr) XFree(data);
        return items;
    };
    ASSERT_TRUE(WaitFor([&] { return iconItems().size() == 2 + 64 + 2 + 256; }));
    const std::vector<uint32_t> items = iconItems();
    EXPECT_EQ(items[0], 8u);
    EXPECT_EQ(items[2 + 5], Core().iconPixels[0][5]);
    // The first image takes 2 + 64 items, so the second starts at 66 and its pixels at 68. Item 68
    // + 255 = 323 is the last of the 324.
    EXPECT_EQ(items[66], 16u);
    EXPECT_EQ(items[68 + 255], Core().iconPixels[1][255]);

    ops->setTitle(kDialog, "Tavmir3D");
    // Comparing the id shows that the title was changed on the existing window and no new one was
    // made.
    ASSERT_TRUE(WaitFor([&] { return FindWindow("Tavmir3D") == window; }));
    ops->setIcon(kDialog, nullptr);
    ASSERT_TRUE(WaitFor([&] { return iconItems().empty(); }));
}

TEST_F(X11BackendTest, InputBecomesWindowMessages) {
    ops->show(kDialog, DialogInfo("Input"));
    Window window = 0;
    ASSERT_TRUE(WaitFor([&] { return (window = FindWindow("Input")) != 0 && Mapped(window); }));
    const std::string d = Hex(reinterpret_cast<uintptr_t>(kDialog));

    // X gives the state before the press, with Shift alone. The message must add the pressed
    // button: MK_LBUTTON (1) plus MK_SHIFT (4) is 5.
    Button(window, ButtonPress, Button1, 5, 6, ShiftMask, 1000);
    Button(window, ButtonRelease, Button1, 5, 6, Button1Mask | ShiftMask, 1010);
    // 100 ms after the first press in the same place, so it must arrive as a double-click message
    // in place of a second button-down.
    Button(window, ButtonPress, Button1, 5, 6, 0, 1100);
    Button(window, ButtonPress, Button3, 7, 8, ControlMask, 2000);
    Button(window, ButtonRelease, Button3, 7, 8, Button3Mask | ControlMask, 2010);
    Button(window, ButtonPress, Button5, 9, 9, 0, 3000);
    Button(window, ButtonPress, Button2, 9, 9, 0, 3100);  // middle button: not handled by the layer
    XEvent motion{};
    motion.xmotion.type = MotionNotify;
    motion.xmotion.x = 30;
    // Negative coordinates occur while dragging out of the window and must keep their sign in the
    // message.
    motion.xmotion.y = -4;
    motion.xmotion.state = Button1Mask;
    Send(window, PointerMotionMask, motion);
    for (int type : {KeyPress, KeyRelease}) {
        XEvent key{};
        key.xkey.type = type;
        // XK_q is the lower-case keysym, while the message carries the virtual key code 0x51, the
        // upper-case letter.
        key.xkey.keycode = XKeysymToKeycode(peer, XK_q);
        key.xkey.same_screen = True;
        Send(window, type == KeyPress ? KeyPressMask : KeyReleaseMask, key);
    }
    // Sent last on the same connection, so when the close is logged the events before it have been
    // handled and the log can be compared as a whole.
    SendXCloseRequest(peer, window);
    ASSERT_TRUE(WaitFor([&] { return CoreLogged("close " + d); }));
    const std::vector<std::string> expected = {
        "mouse " + d + " 201 5,6 5",         // WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT
        "mouse " + d + " 202 5,6 4",         // WM_LBUTTONUP, MK_SHIFT
        "mouse " + d + " 203 5,6 1",         // WM_LBUTTONDBLCLK
        "mouse " + d + " 204 7,8 a",         // WM_RBUTTONDOWN, MK_RBUTTON | MK_CONTROL
        "mouse " + d + " 205 7,8 8",         // WM_RBUTTONUP
        "mouse " + d + " 20a 9,9 ff880000",  // WM_MOUSEWHEEL, delta -120 in the high word
        "mouse " + d + " 200 30,-4 1",       // WM_MOUSEMOVE while dragging
        "key 100 51 0",                      // WM_KEYDOWN 'Q'
        "key 101 51 3",                      // WM_KEYUP with previous-state and transition bits
        "close " + d,
    };
    // The exact match also shows that the middle button left no line, and that showing the window
    // reported no move or resize.
    EXPECT_EQ(CoreLog(), expected);
}

TEST_F(X11BackendTest, UserResizeIsFramedAndProgramChangesAreNotEchoed) {
    ops->show(kDialog, DialogInfo("Sizing"));
    Window window = 0;
    ASSERT_TRUE(WaitFor([&] { return (window = FindWindow("Sizing")) != 0 && Mapped(window); }));
    const std::string d = Hex(reinterpret_cast<uintptr_t>(kDialog));

    ops->setGeometry(kDialog, 30, 40, 100, 70);
    ASSERT_TRUE(WaitFor([&] {
        XWindowAttributes attributes{};
        XGetWindowAttributes(peer, window, &attributes);
        return attributes.width == 100 && attributes.x == 30;
    }));
    // Leaves time for a late echo to arrive. The log has been empty since SetUp, so the check also
    // covers showing the window.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(CoreLog().empty()) << "the program's own change is not reported back";

    // Two sizes and a move follow closely and must be framed by one begin and one end. The 120 x
    // 80 step may or may not be reported, so the checks name the final size and position and ask
    // for at least four lines.
    XResizeWindow(peer, window, 120, 80);
    XSync(peer, False);
    XResizeWindow(peer, window, 130, 90);
    XMoveWindow(peer, window, 5, 5);
    XSync(peer, False);
    ASSERT_TRUE(WaitFor([&] { return CoreLogged("end " + d); }));
    const std::vector<std::string> log = CoreLog();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log.front(), "begin " + d);
    EXPECT_EQ(log.back(), "end " + d);
    EXPECT_EQ(std::count(log.begin(), log.end(), "begin " + d), 1);
    EXPECT_TRUE(CoreLogged("resized " + d + " 130x90"));
    EXPECT_TRUE(CoreLogged("moved " + d + " 5,5"));
}

// Needs no server and no fixture, so it runs where Xvfb is missing too.
TEST(X11BackendStart, FailsWithoutAServer) {
    const char* saved = std::getenv("DISPLAY");
    // Copied because setenv may invalidate the string that getenv returned. After that `saved` is
    // only compared with null, to tell an unset variable from an empty one.
    const std::string previous = saved != nullptr ? saved : "";
    // A display number at which no server is expected, so the connection attempt fails.
    setenv("DISPLAY", ":4093", 1);
    EXPECT_FALSE(TqX11Backend()->start());
    if (saved != nullptr)
        setenv("DISPLAY", previous.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

}  // namespace
