// X11 windows against a private Xvfb server: presented pictures and their
// repair after exposure, titles and icons, mouse input with double clicks,
// size-move bursts and close requests. The server runs without a window
// manager; events a window manager or the user would cause are sent from a
// second connection.
#include "platform/x11_display.h"

// GoogleTest before Xlib, whose macros (None, Bool, ...) would clash.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "gfx_xvfb.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One tracker serves the whole table, so each row is judged against the presses before it and the
// rows can't be reordered or dropped on their own.
TEST(X11DoubleClick, SecondPressCloseInTimeAndPlace) {
    struct Press {
        uintptr_t tag;
        X11MouseButton button;
        int32_t x, y;
        // Server time is an unsigned 32-bit count of milliseconds and wraps. From 0xFFFFFF00 to
        // 0x10 the unsigned difference is 0x110, or 272 ms, so the last row still pairs with the
        // one before it.
        uint32_t timeMs;
        bool doubleClick;
    };
    // A pair uses up both of its presses: the press at 1600 comes 100 ms after the one at 1500 in
    // the same place, yet counts as a first press. The next rows each break one condition: 15 - 12
    // = 3 pixels, 2201 - 1700 = 501 ms, then the button, then the tag.
    const Press presses[] = {
        {1, kX11LeftButton, 10, 10, 1000, false},
        {1, kX11LeftButton, 12, 8, 1500, true},     // 2 pixels and 500 ms: still a double click
        {1, kX11LeftButton, 12, 8, 1600, false},    // a third press starts anew
        {1, kX11LeftButton, 15, 8, 1700, false},    // 3 pixels away
        {1, kX11LeftButton, 15, 8, 2201, false},    // 501 ms later
        {1, kX11RightButton, 15, 8, 2300, false},   // another button
        {2, kX11RightButton, 15, 8, 2400, false},   // another window
        {2, kX11RightButton, 15, 8, 2500, true},
        {3, kX11LeftButton, 0, 0, 0xFFFFFF00u, false},
        {3, kX11LeftButton, 0, 0, 0x00000010u, true},  // server time wrapped
    };
    X11ClickTracker tracker{};
    // The time is printed on failure because it is different in each row and so tells which one
    // went wrong.
    for (const Press& p : presses)
        EXPECT_EQ(IsX11DoubleClick(&tracker, p.tag, p.button, p.x, p.y, p.timeMs), p.doubleClick) << p.timeMs;
}

// What the callbacks saw, in order.
struct Record {
    // Guards both `log` and `mice`: the callbacks fill them on the display's thread while the test
    // thread reads them.
    std::mutex lock;
    std::vector<std::string> log;
    std::vector<X11MouseEvent> mice;

    void Add(const std::string& line) {
        std::lock_guard<std::mutex> hold(lock);
        log.push_back(line);
    }
    // Returns a copy, so a caller can search or filter it without holding the lock while new lines
    // arrive.
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> hold(lock);
        return log;
    }
    // Called between the phases of a test, so that a later wait can't be satisfied by a line left
    // from an earlier phase.
    void Clear() {
        std::lock_guard<std::mutex> hold(lock);
        log.clear();
        mice.clear();
    }
};

// The lambdas capture nothing and reach the record through `user`, so the record must outlive the
// display. Lines have a fixed form that tests compare whole, such as "asked size 9 60x45" or
// "close 4".
X11Callbacks RecordingCallbacks(Record* record) {
    X11Callbacks callbacks{};
    callbacks.user = record;
    // The position of the exposed area is dropped and its size kept: clearing a 30 x 30 corner of
    // window 7 gives "expose 7 30x30".
    callbacks.exposed = [](void* user, uintptr_t tag, int32_t, int32_t, int32_t w, int32_t h) {
        static_cast<Record*>(user)->Add("expose " + std::to_string(tag) + " " + std::to_string(w) + "x" +
                                        std::to_string(h));
    };
    // `asked` tells a change made through the display's own functions from one made by another
    // client. The prefix keeps the two apart in the log.
    callbacks.resized = [](void* user, uintptr_t tag, int32_t w, int32_t h, bool asked) {
        static_cast<Record*>(user)->Add(std::string(asked ? "asked " : "") + "size " + std::to_string(tag) + " " +
                                        std::to_string(w) + "x" + std::to_string(h));
    };
    callbacks.moved = [](void* user, uintptr_t tag, int32_t x, int32_t y, bool asked) {
        static_cast<Record*>(user)->Add(std::string(asked ? "asked " : "") + "move " + std::to_string(tag) + " " +
                                        std::to_string(x) + "," + std::to_string(y));
    };
    // The keysym is written in decimal, so XK_a (0x61) appears as 97. Expected lines are built
    // with std::to_string to match.
    callbacks.key = [](void* user, uintptr_t tag, const X11KeyEvent& event) {
        static_cast<Record*>(user)->Add(std::string(event.pressed ? "key down " : "key up ") + std::to_string(tag) +
                                        " " + std::to_string(event.keysym) + " held " + std::to_string(event.held));
    };
    // Mouse events are stored whole, since tests check single fields of them. Add() handles text
    // alone, so the lock is taken here directly.
    callbacks.mouse = [](void* user, uintptr_t, const X11MouseEvent& event) {
        auto* record = static_cast<Record*>(user);
        std::lock_guard<std::mutex> hold(record->lock);
        record->mice.push_back(event);
    };
    callbacks.closeRequested = [](void* user, uintptr_t tag) {
        static_cast<Record*>(user)->Add("close " + std::to_string(tag));
    };
    callbacks.sizeMove = [](void* user, uintptr_t tag, bool entering) {
        static_cast<Record*>(user)->Add((entering ? "enter " : "exit ") + std::to_string(tag));
    };
    callbacks.requestFailed = [](void* user, const char*) { static_cast<Record*>(user)->Add("refused"); };
    callbacks.connectionLost = [](void* user, const char*) { static_cast<Record*>(user)->Add("lost"); };
    return callbacks;
}

// Each test drives `display`, the code under test, and looks at the result or plays the user
// through `peer`, an independent connection to the same server. Requests on the two connections
// have no common order, so tests sync one side before they rely on it from the other.
class X11Windows : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip returns from SetUp with both pointers still null, and TearDown runs all the same.
        if (!XServer::Get().Running()) GTEST_SKIP() << "no Xvfb";
        display = OpenX11Display(XServer::Get().Name(), RecordingCallbacks(&record));
        ASSERT_NE(display, nullptr);
        peer = XOpenDisplay(XServer::Get().Name());
        ASSERT_NE(peer, nullptr);
    }
    void TearDown() override {
        // `display` can be null here, after a skip or when a test has closed it itself, so the
        // close has to accept null. It comes before the record is destroyed, because the callbacks
        // write into it.
        CloseX11Display(display);
        if (peer != nullptr) XCloseDisplay(peer);
    }

    // The window titled `title`, found from the second connection.
    Window FindWindow(const char* title) {
        // This round trip covers the second connection's own requests. Callers sync the display
        // under test first, or a window just created might not be there yet.
        XSync(peer, False);
        return FindXWindowTitled(peer, DefaultRootWindow(peer), title, XWindowSearch::TopLevel);
    }

    // A 30 x 30 window shown and found from the second connection (0: not
    // there).
    Window ShowWindowTitled(uintptr_t tag, const char* title) {
        CreateX11Window(display, tag, 0, 0, 30, 30, title);
        ShowX11Window(display, tag, true);
        // A failed sync and a title that isn't found both give 0, so callers need a single check.
        if (!SyncX11Display(display)) return 0;
        return FindWindow(title);
    }

    // Polls until `done` holds or a few seconds have passed.
    bool WaitFor(const std::function<bool()>& done) {
        // 300 rounds with 10 ms of sleep make about 3 seconds, plus the time of the round trips.
        for (int i = 0; i < 300; ++i) {
            XSync(peer, False);
            // The result is ignored on purpose of the loop: it must go on polling when the
            // connection is gone, as the test that waits for "lost" needs.
            SyncX11Display(display);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The log without exposures, which resizes bring in varying numbers.
    std::vector<std::string> LogWithoutExposures() {
        std::vector<std::string> log = record.Log();
        // rfind with position 0 can match at the start of the line alone, which makes it a prefix
        // test.
        log.erase(std::remove_if(log.begin(), log.end(),
                                 [](const std::string& l) { return l.rfind("expose", 0) == 0; }),
                  log.end());
        return log;
    }

    bool Logged(const std::string& line) {
        // Whole lines are compared, so "size 9 60x45" is not found in "asked size 9 60x45". Tests
        // rely on this to tell outside changes from the program's own.
        const std::vector<std::string> log = record.Log();
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    // Gives the window's content row by row as 0xRRGGBB, or an empty vector when the server
    // returns no image. X requires the window to be viewable and the rectangle to lie on the
    // screen, so callers wait for the window to be shown first.
    std::vector<uint32_t> Grab(Window window, int32_t width, int32_t height) {
        std::vector<uint32_t> pixels;
        XImage* image = XGetImage(peer, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  AllPlanes, ZPixmap);
        if (image == nullptr) return pixels;
        // Rows run in the outer loop so that the result has the layout of a picture without
        // padding and can be compared with one directly. The mask clears the top byte, so expected
        // pixels must have 0 there.
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
        XDestroyImage(image);
        return pixels;
    }

    // Sends a button event as the server would. `state` follows the X rule and describes the
    // moment before the event: a press doesn't list its own button yet, a release still does.
    void SendButton(Window window, int type, unsigned int button, int x, int y, unsigned int state, Time time) {
        XEvent event{};
        event.xbutton.type = type;
        event.xbutton.window = window;
        event.xbutton.root = DefaultRootWindow(peer);
        event.xbutton.x = x;
        event.xbutton.y = y;
        // The screen position is made up from a fixed offset and not from where the window is. A
        // press at x 5 must therefore be reported with screenX 105, which shows that the event's
        // own value is used.
        event.xbutton.x_root = x + 100;
        event.xbutton.y_root = y + 50;
        event.xbutton.button = button;
        event.xbutton.state = state;
        event.xbutton.time = time;
        event.xbutton.same_screen = True;
        // The event goes to clients that selected this mask on the window. Without propagation it
        // is dropped if the display under test didn't select it.
        XSendEvent(peer, window, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
    }

    Record record;
    X11Display* display = nullptr;
    Display* peer = nullptr;
};

// The display has to keep its own copy of a presented picture, because the repair after exposure
// happens without another call to present.
TEST_F(X11Windows, PresentedPictureIsShownAndRepairedAfterExposure) {
    const int32_t width = 64, height = 48;
    CreateX11Window(display, 7, 10, 20, width, height, "Pictures");
    ShowX11Window(display, 7, true);
    std::vector<uint32_t> picture(static_cast<size_t>(width * height));
    // Each pixel encodes its position, so a shifted or swapped row shows up. The largest values
    // are 63 * 4 = 252, 47 * 5 = 235 and 63, so no channel spills into the next and the top byte
    // stays 0 as Grab returns it.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            picture[static_cast<size_t>(y * width + x)] =
                static_cast<uint32_t>(x * 4) << 16 | static_cast<uint32_t>(y * 5) << 8 | static_cast<uint32_t>(x ^ y);
    ASSERT_TRUE(SyncX11Display(display));
    const Window window = FindWindow("Pictures");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(WaitFor([&] { return Logged("expose 7 64x48"); })) << "mapping exposes the window";
    PresentX11Window(display, 7, picture.data(), width, height, width * 4);
    ASSERT_TRUE(SyncX11Display(display));
    EXPECT_EQ(Grab(window, width, height), picture);

    // Scribbled over by someone else, then exposed: repainted from the kept picture.
    GC gc = XCreateGC(peer, window, 0, nullptr);
    XSetForeground(peer, gc, 0x00FF00);
    XFillRectangle(peer, window, gc, 0, 0, 30, 30);
    XFreeGC(peer, gc);
    XSync(peer, False);
    // Proves that the scribble really reached the window. Otherwise the comparison after the
    // repair would hold even if nothing had been repainted.
    EXPECT_NE(Grab(window, width, height), picture);
    record.Clear();
    // The last argument asks the server for an Expose event for the cleared area, which is what
    // starts the repair.
    XClearArea(peer, window, 0, 0, 30, 30, True);
    ASSERT_TRUE(WaitFor([&] { return Logged("expose 7 30x30"); }));
    EXPECT_EQ(Grab(window, width, height), picture);

    // A picture with padded rows, smaller than the window: its part only.
    std::vector<uint32_t> padded(static_cast<size_t>(20 * 10), 0xFFFFFF);
    // Rows are 20 pixels long, 16 blue and 4 white. Code that took the width for the row length
    // would draw white pixels inside the 16 x 10 area.
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 16; ++x) padded[static_cast<size_t>(y * 20 + x)] = 0x0000FF;
    // The last argument is the row length in bytes, 20 * 4 = 80, while the width stays 16.
    PresentX11Window(display, 7, padded.data(), 16, 10, 20 * 4);
    ASSERT_TRUE(SyncX11Display(display));
    const std::vector<uint32_t> shown = Grab(window, width, height);
    // Grab returns an empty vector on failure, so the size is checked before single pixels are
    // read.
    ASSERT_EQ(shown.size(), picture.size());
    // Row 9, column 15 is the last pixel of the small picture. Its right neighbour and the first
    // pixel of row 10 lie just outside and must still show the earlier picture.
    EXPECT_EQ(shown[static_cast<size_t>(9 * width + 15)], 0x0000FFu);
    EXPECT_EQ(shown[static_cast<size_t>(9 * width + 16)], picture[static_cast<size_t>(9 * width + 16)]);
    EXPECT_EQ(shown[static_cast<size_t>(10 * width)], picture[static_cast<size_t>(10 * width)]);
}

TEST_F(X11Windows, TitleAndIconReachTheWindowProperties) {
    CreateX11Window(display, 3, 0, 0, 40, 30, "Dialog");
    ASSERT_TRUE(SyncX11Display(display));
    const Window window = FindWindow("Dialog");
    ASSERT_NE(window, 0u);

    // Byte 0xE9 is e acute and 0x80 the euro sign in Windows-1252. The UTF-8 property must carry
    // them as C3 A9 and E2 82 AC.
    SetX11WindowTitle(display, 3, "Tavmir3D caf\xe9 \x80");
    // The alpha values 0xFF, 0x80 and 0 must arrive unchanged. The pixels with the top bit set
    // also exercise the sign extension of the returned longs.
    const uint32_t small[4] = {0xFF112233, 0xFF445566, 0x80778899, 0x00AABBCC};
    std::vector<uint32_t> large(32 * 32, 0xFFFF0000);
    const X11IconImage images[2] = {{2, 2, small}, {32, 32, large.data()}};
    SetX11WindowIcon(display, 3, images, 2);
    ASSERT_TRUE(SyncX11Display(display));

    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // XGetWindowProperty returns Success for a missing property too, so the data is checked
    // separately. The length of 1024 counts 32-bit units, or 4096 bytes.
    ASSERT_EQ(XGetWindowProperty(peer, window, XInternAtom(peer, "_NET_WM_NAME", False), 0, 1024, False,
                                 XInternAtom(peer, "UTF8_STRING", False), &type, &format, &count, &after, &data),
              Success);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), count), "Tavmir3D caf\xc3\xa9 \xe2\x82\xac");
    XFree(data);
    EXPECT_NE(FindWindow("Tavmir3D caf\xe9 ?"), 0u) << "Latin-1 title, the euro sign replaced";

    ASSERT_EQ(XGetWindowProperty(peer, window, XInternAtom(peer, "_NET_WM_ICON", False), 0, 4096, False,
                                 XA_CARDINAL, &type, &format, &count, &after, &data),
              Success);
    ASSERT_NE(data, nullptr);
    // Only format 32 is delivered as an array of longs, so this check must come before the cast
    // below.
    ASSERT_EQ(format, 32);
    // Each image is stored as width, height and then its pixels: 2 + 4 + 2 + 1024 = 1032 items,
    // within the 4096 requested above.
    ASSERT_EQ(count, 2u + 4u + 2u + 32u * 32u);
    // Format-32 items arrive as longs, sign-extended by Xlib.
    const auto* longs = reinterpret_cast<const long*>(data);
    // Narrowing to 32 bits removes the extension: where long has 64 bits, 0x80778899 arrives as
    // 0xFFFFFFFF80778899.
    auto cardinal = [longs](int i) { return static_cast<uint32_t>(longs[i]); };
    EXPECT_EQ(cardinal(0), 2u);
    EXPECT_EQ(cardinal(1), 2u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cardinal(2 + i), small[i]);
    // The second image starts after the 2 + 4 items of the first, so its width is item 6 and its
    // pixels begin at item 8.
    EXPECT_EQ(cardinal(6), 32u);
    EXPECT_EQ(cardinal(7), 32u);
    EXPECT_EQ(cardinal(8), 0xFFFF0000u);
    XFree(data);
}

TEST_F(X11Windows, MouseInputWithDoubleClicksAndWheel) {
    // The window is never shown. Sent events reach a client by its event mask, whether or not the
    // window is mapped.
    CreateX11Window(display, 5, 0, 0, 80, 60, "Mouse");
    ASSERT_TRUE(SyncX11Display(display));
    const Window window = FindWindow("Mouse");
    ASSERT_NE(window, 0u);
    SendButton(window, ButtonPress, Button1, 5, 5, ShiftMask, 1000);
    SendButton(window, ButtonRelease, Button1, 5, 5, Button1Mask | ShiftMask, 1050);
    // 200 ms after the first press and 1 pixel away, so it's a double click. The press at 1300 is
    // just as close but starts a new pair.
    SendButton(window, ButtonPress, Button1, 6, 6, 0, 1200);
    SendButton(window, ButtonRelease, Button1, 6, 6, Button1Mask, 1250);
    SendButton(window, ButtonPress, Button1, 6, 6, 0, 1300);
    SendButton(window, ButtonPress, Button3, 40, 30, Button1Mask, 1400);
    // X reports the wheel as buttons 4 (up) and 5 (down). Each press must become one wheel event,
    // with a delta of +120 or -120.
    SendButton(window, ButtonPress, Button4, 40, 30, 0, 1500);
    SendButton(window, ButtonPress, Button5, 40, 30, 0, 1600);
    SendButton(window, ButtonRelease, Button5, 40, 30, 0, 1650);  // wheel releases are no events
    XEvent motion{};
    motion.xmotion.type = MotionNotify;
    motion.xmotion.window = window;
    motion.xmotion.x = -3;
    motion.xmotion.y = 70;
    motion.xmotion.state = Button1Mask | ControlMask;
    motion.xmotion.time = 1700;
    XSendEvent(peer, window, False, PointerMotionMask, &motion);
    // Ten events are sent and nine must arrive. The motion is sent last on the same connection, so
    // once it is in, the ignored wheel release has been handled as well and the exact count below
    // can be trusted to include it.
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> hold(record.lock);
        return record.mice.size() >= 9;
    }));
    // Held to the end of the test, since `m` refers into the record. Nothing below may wait for
    // the display, whose mouse callback needs the same lock.
    std::lock_guard<std::mutex> hold(record.lock);
    const std::vector<X11MouseEvent>& m = record.mice;
    ASSERT_EQ(m.size(), 9u);
    EXPECT_EQ(m[0].kind, X11MouseKind::ButtonDown);
    EXPECT_EQ(m[0].button, kX11LeftButton);
    EXPECT_EQ(m[0].held, kX11HeldLeft | kX11HeldShift) << "held after the press";
    EXPECT_EQ(m[0].x, 5);
    EXPECT_EQ(m[0].screenX, 105);
    EXPECT_EQ(m[1].kind, X11MouseKind::ButtonUp);
    EXPECT_EQ(m[1].held, kX11HeldShift) << "released button no longer held";
    EXPECT_EQ(m[2].kind, X11MouseKind::DoubleClick);
    EXPECT_EQ(m[3].kind, X11MouseKind::ButtonUp);
    EXPECT_EQ(m[4].kind, X11MouseKind::ButtonDown) << "third press";
    EXPECT_EQ(m[5].kind, X11MouseKind::ButtonDown);
    EXPECT_EQ(m[5].button, kX11RightButton);
    EXPECT_EQ(m[5].held, kX11HeldLeft | kX11HeldRight);
    EXPECT_EQ(m[6].kind, X11MouseKind::Wheel);
    EXPECT_EQ(m[6].wheelDelta, 120);
    EXPECT_EQ(m[7].wheelDelta, -120);
    EXPECT_EQ(m[8].kind, X11MouseKind::Move);
    EXPECT_EQ(m[8].x, -3) << "outside the window while dragging";
    EXPECT_EQ(m[8].y, 70);
    EXPECT_EQ(m[8].held, kX11HeldLeft | kX11HeldControl);
}

TEST_F(X11Windows, KeysArriveWithUnshiftedKeysyms) {
    CreateX11Window(display, 6, 0, 0, 20, 20, "Keys");
    ASSERT_TRUE(SyncX11Display(display));
    const Window window = FindWindow("Keys");
    ASSERT_NE(window, 0u);
    // Keycodes belong to the server's keyboard map, so the code is looked up there. 0 would mean
    // that no key produces this keysym.
    const KeyCode a = XKeysymToKeycode(peer, XK_a);
    ASSERT_NE(a, 0);
    for (int type : {KeyPress, KeyRelease}) {
        XEvent event{};
        event.xkey.type = type;
        event.xkey.window = window;
        event.xkey.keycode = a;
        // Shift is down, which would normally turn the key into XK_A. The callback must still
        // report XK_a and show Shift in `held` alone.
        event.xkey.state = ShiftMask;
        event.xkey.same_screen = True;
        XSendEvent(peer, window, False, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    }
    const std::string held = std::to_string(kX11HeldShift);
    // The release is sent second, so once it is logged the press must be there too and the whole
    // log can be compared.
    ASSERT_TRUE(WaitFor([&] { return Logged("key up 6 " + std::to_string(XK_a) + " held " + held); }));
    EXPECT_EQ(record.Log(), (std::vector<std::string>{"key down 6 " + std::to_string(XK_a) + " held " + held,
                                                      "key up 6 " + std::to_string(XK_a) + " held " + held}));
}

TEST_F(X11Windows, OutsideResizesFormOneSizeMoveBurst) {
    CreateX11Window(display, 9, 0, 0, 50, 40, "Sizing");
    ShowX11Window(display, 9, true);
    ASSERT_TRUE(SyncX11Display(display));
    const Window window = FindWindow("Sizing");
    ASSERT_NE(window, 0u);
    // Waits for the first exposure before the log is cleared, so that lines from creating and
    // showing the window don't mix with the resizes.
    ASSERT_TRUE(WaitFor([&] { return Logged("expose 9 50x40"); }));
    record.Clear();

    // Asked for by the program: a resize and a move, marked so, no burst.
    MoveResizeX11Window(display, 9, 7, 8, 60, 45);
    ASSERT_TRUE(WaitFor([&] { return Logged("asked size 9 60x45") && Logged("asked move 9 7,8"); }));
    // Sleeps past the quiet time that ends a burst. If the program's own change had wrongly opened
    // one, its "enter" and "exit" lines would be in the log by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(kX11SizeMoveQuietMs + 100));
    SyncX11Display(display);
    EXPECT_EQ(LogWithoutExposures(), (std::vector<std::string>{"asked size 9 60x45", "asked move 9 7,8"}));
    record.Clear();
    XMoveWindow(peer, window, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return Logged("move 9 0,0"); })) << "a move from outside is not marked";
    record.Clear();

    // From outside, three steps close together: one burst around them.
    for (int step = 1; step <= 3; ++step) {
        XResizeWindow(peer, window, static_cast<unsigned>(60 + 10 * step), 45);
        XSync(peer, False);
        // Waiting for each size keeps the three steps from being merged into one. The next step
        // must still follow within the quiet time, or the burst would end early.
        ASSERT_TRUE(WaitFor([&] { return Logged("size 9 " + std::to_string(60 + 10 * step) + "x45"); }));
        EXPECT_FALSE(Logged("exit 9"));
    }
    // Nothing is sent to end the burst: "exit" must come by itself once no further change has
    // arrived for the quiet time.
    ASSERT_TRUE(WaitFor([&] { return Logged("exit 9"); }));
    EXPECT_EQ(LogWithoutExposures(), (std::vector<std::string>{"enter 9", "size 9 70x45", "size 9 80x45", "size 9 90x45", "exit 9"}));

    // The picture follows the new size.
    std::vector<uint32_t> picture(90 * 45, 0x336699);
    PresentX11Window(display, 9, picture.data(), 90, 45, 90 * 4);
    ASSERT_TRUE(SyncX11Display(display));
    EXPECT_EQ(Grab(window, 90, 45), picture);
}

TEST_F(X11Windows, CloseRequestAndDestroyedWindows) {
    CreateX11Window(display, 4, 0, 0, 30, 30, "Closing");
    // A tag already in use keeps its first window. The second create must not add one or rename
    // the first.
    CreateX11Window(display, 4, 0, 0, 30, 30, "Second with the same tag");
    ASSERT_TRUE(SyncX11Display(display));
    const Window window = FindWindow("Closing");
    ASSERT_NE(window, 0u);
    EXPECT_EQ(FindWindow("Second with the same tag"), 0u);

    SendXCloseRequest(peer, window);
    ASSERT_TRUE(WaitFor([&] { return Logged("close 4"); }));
    EXPECT_NE(FindWindow("Closing"), 0u) << "a close request alone destroys nothing";

    DestroyX11Window(display, 4);
    ASSERT_TRUE(SyncX11Display(display));
    EXPECT_EQ(FindWindow("Closing"), 0u);
    // Operations on a tag that is gone do nothing.
    const uint32_t pixel = 0;
    // These calls check that the tag is looked up each time. The sync after them shows that the
    // connection is still working.
    PresentX11Window(display, 4, &pixel, 1, 1, 4);
    ShowX11Window(display, 4, true);
    SetX11WindowTitle(display, 4, "x");
    EXPECT_TRUE(SyncX11Display(display));
}

// Embedded in another client's window: a child at the parent's corner, held
// at its size by its hints, sized but never moved, its position reported on
// the screen. When the server destroys it with the parent nothing is
// refused, and it comes back with its picture when shown again.
TEST_F(X11Windows, EmbeddedInAForeignWindowAndMadeAnewWhenThatGoes) {
    const Window root = DefaultRootWindow(peer);
    // The parent has no border, so its inner corner is at exactly 100,50 on the screen. That is
    // the position the embedded window must report.
    const Window parent = XCreateSimpleWindow(peer, root, 100, 50, 200, 150, 0, 0, 0);
    XMapWindow(peer, parent);
    XSync(peer, False);
    CreateX11Window(display, 8, 5, 5, 40, 30, "Embedded");
    EmbedX11Window(display, 8, parent);
    ShowX11Window(display, 8, true);
    ASSERT_TRUE(SyncX11Display(display));
    // The id is asked from the display itself, because a child of another window is not found by a
    // search for top-level windows.
    const Window window = X11WindowId(display, 8);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(FindWindow("Embedded"), 0u) << "a top-level window";
    EXPECT_EQ(FindXWindowTitled(peer, parent, "Embedded", XWindowSearch::TopLevel), window);
    // Equal minimum and maximum size hints pin the window to its current size, so they have to
    // change with each resize. The position compared here is relative to the parent.
    auto geometryIs = [&](int x, int y, int width, int height) {
        XWindowAttributes attributes{};
        XSizeHints hints{};
        long supplied = 0;
        return XGetWindowAttributes(peer, window, &attributes) != 0 && attributes.map_state == IsViewable &&
               attributes.x == x && attributes.y == y && attributes.width == width && attributes.height == height &&
               XGetWMNormalHints(peer, window, &hints, &supplied) != 0 && (hints.flags & PMinSize) &&
               (hints.flags & PMaxSize) && hints.min_width == width && hints.max_width == width &&
               hints.min_height == height && hints.max_height == height;
    };
    EXPECT_TRUE(WaitFor([&] { return geometryIs(0, 0, 40, 30); }));
    EXPECT_TRUE(WaitFor([&] { return Logged("move 8 100,50"); })) << "the parent's corner on the screen";
    // The size is taken over, the position 300,300 is not: the window stays at 0,0 in its parent.
    MoveResizeX11Window(display, 8, 300, 300, 60, 45);
    EXPECT_TRUE(WaitFor([&] { return geometryIs(0, 0, 60, 45); }));
    std::vector<uint32_t> picture(60 * 45, 0x336699);
    PresentX11Window(display, 8, picture.data(), 60, 45, 60 * 4);
    ASSERT_TRUE(WaitFor([&] { return Grab(window, 60, 45) == picture; }));

    XDestroyWindow(peer, parent);
    // Destroying the parent destroys its children on the server. An id of 0 shows that the display
    // has noticed, and `window` must not be used from here on.
    ASSERT_TRUE(WaitFor([&] { return X11WindowId(display, 8) == 0; }));
    // There is no X window at this point, so the title has to be remembered. The new window is
    // found below under this name.
    SetX11WindowTitle(display, 8, "Back");
    ShowX11Window(display, 8, false);
    EmbedX11Window(display, 8, 0);   // back onto the root
    ShowX11Window(display, 8, true);
    ASSERT_TRUE(SyncX11Display(display));
    const Window again = FindWindow("Back");
    ASSERT_NE(again, 0u);
    EXPECT_EQ(X11WindowId(display, 8), again);
    EXPECT_TRUE(WaitFor([&] { return Grab(again, 60, 45) == picture; })) << "the picture is kept";
    EXPECT_FALSE(Logged("refused"));
}

// Counts errors that reach the process-wide handler. The display under test must catch its own, so
// the count has to stay 0.
int gPeerErrors = 0;
int CountPeerError(Display*, XErrorEvent*) {
    ++gPeerErrors;
    return 0;
}

// A request the server refuses (the window was destroyed by another
// client) reaches the callback, and the process's error handler is the
// one it had before.
TEST_F(X11Windows, RefusedRequestIsReportedAndTheHandlerIsLeftAsFound) {
    // The process's handlers are read with no display thread running: while
    // one is inside its Xlib calls, its trap stands in for them.
    CloseX11Display(display);
    const XErrorHandler before = XSetErrorHandler(CountPeerError);
    // Xlib can't be asked for the current handler, only given a new one. So null is set to learn
    // the old one, which goes back at once.
    const XIOErrorHandler ioBefore = XSetIOErrorHandler(nullptr);
    XSetIOErrorHandler(ioBefore);
    display = OpenX11Display(XServer::Get().Name(), RecordingCallbacks(&record));
    ASSERT_NE(display, nullptr);
    gPeerErrors = 0;
    const Window window = ShowWindowTitled(3, "Refused");
    ASSERT_NE(window, 0u);
    XDestroyWindow(peer, window);
    XSync(peer, False);
    // The display learns of the destroyed window from the outside, and this request names a window
    // the server no longer has.
    SetX11WindowTitle(display, 3, "Again");
    ASSERT_TRUE(WaitFor([&] { return Logged("refused"); }));
    EXPECT_TRUE(SyncX11Display(display)) << "a refused request leaves the connection working";
    CloseX11Display(display);
    // Keeps TearDown from closing the same display a second time.
    display = nullptr;
    // Setting a handler returns the one in place, so this both restores the old handler and checks
    // that the display left the test's handler installed.
    EXPECT_EQ(XSetErrorHandler(before), CountPeerError);
    EXPECT_EQ(XSetIOErrorHandler(ioBefore), ioBefore);
    EXPECT_EQ(gPeerErrors, 0);
}

// The connection cut by another client (as a window manager's kill does)
// is an event: the thread ends, the operations do nothing, the process
// lives on.
TEST_F(X11Windows, KilledConnectionIsReportedAndEndsTheDisplayQuietly) {
    const Window window = ShowWindowTitled(5, "Killed");
    ASSERT_NE(window, 0u);
    // Given a window, XKillClient closes the connection of the client that created it, here the
    // display under test.
    XKillClient(peer, window);
    XSync(peer, False);
    ASSERT_TRUE(WaitFor([&] { return Logged("lost"); }));
    // After the loss a sync reports false and must return instead of waiting for a thread that has
    // ended.
    EXPECT_FALSE(SyncX11Display(display));
    const uint32_t pixel = 0;
    PresentX11Window(display, 5, &pixel, 1, 1, 4);
    CreateX11Window(display, 6, 0, 0, 30, 30, "After");
    EXPECT_FALSE(SyncX11Display(display));
    EXPECT_EQ(FindWindow("After"), 0u);
    const std::vector<std::string> log = record.Log();
    // The later calls fail quietly: the loss is reported a single time, however many operations
    // follow.
    EXPECT_EQ(std::count(log.begin(), log.end(), "lost"), 1);
}

}  // namespace
