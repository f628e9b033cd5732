// X events turned into the callbacks: exposure, size and position (with the
// size-move bursts the server or window manager starts), mouse, keys,
// focus and close requests; the double-click rule.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/x11_display_internal.h"

namespace x11display {

namespace {

// Takes X events off the connection, finds the window's tag and state for each, and turns them
// into callbacks on the display's thread. Size and position changes are compared with what was
// asked for, which decides the asked flag and whether a size-move burst opens; EndQuietSizeMoves
// later closes the burst, so the serve loop has to call it and wait no longer than the timeout it
// returns. Presses pass through one click tracker shared by all windows. Exposed parts are
// repainted from the window's pixmap before the callback hears of them.
X11MouseButton ButtonOf(unsigned int button) {
    switch (button) {
        case Button1: return kX11LeftButton;
        case Button2: return kX11MiddleButton;
        case Button3: return kX11RightButton;
        default: return kX11NoButton;
    }
}

// Button 2 is the middle one in X and button 3 the right one, so the bits do not map in order:
// Button3Mask with ShiftMask gives 2 | 4 = 6. Other modifiers, such as Caps Lock, are dropped.
uint32_t HeldOf(unsigned int state) {
    uint32_t held = 0;
    if (state & Button1Mask) held |= kX11HeldLeft;
    if (state & Button2Mask) held |= kX11HeldMiddle;
    if (state & Button3Mask) held |= kX11HeldRight;
    if (state & ShiftMask) held |= kX11HeldShift;
    if (state & ControlMask) held |= kX11HeldControl;
    return held;
}

// Needed because the state in an X button event is the one just before it: a press has to add its
// own bit and a release has to take it away.
uint32_t HeldBitOf(X11MouseButton button) {
    switch (button) {
        case kX11LeftButton: return kX11HeldLeft;
        case kX11MiddleButton: return kX11HeldMiddle;
        case kX11RightButton: return kX11HeldRight;
        default: return 0;
    }
}

void Mouse(X11Display* display, uintptr_t tag, const X11MouseEvent& event) {
    if (display->callbacks.mouse != nullptr) display->callbacks.mouse(display->callbacks.user, tag, event);
}

// Asks the server where the window's origin lies on the root, which works at any depth of nesting
// but costs a round trip.
void ScreenPositionOf(X11Display* display, Window window, int* screenX, int* screenY) {
    Window child = 0;
    XTranslateCoordinates(display->x, window, DefaultRootWindow(display->x), 0, 0, screenX, screenY, &child);
}

void NoteScreenPosition(X11Display* display, uintptr_t tag, WindowState* state, int screenX, int screenY);

// Handles size first, then position. An unasked size change of a mapped window opens a burst, or
// extends the open one by renewing lastResize; sizeMove(true) goes out before resized, so the
// receiver knows of the burst when the first size arrives. Before the window is mapped, changes
// are reported without a burst.
void HandleConfigure(X11Display* display, uintptr_t tag, WindowState* state, const XConfigureEvent& configure) {
    const X11Callbacks& callbacks = display->callbacks;
    const int32_t width = configure.width, height = configure.height;
    if (width != state->width || height != state->height) {
        // Both sides must match: if 800x600 was asked for and the window manager grants 800x580,
        // the change counts as unasked and the expectation stays.
        const bool asked = width == state->expectedWidth && height == state->expectedHeight;
        if (asked) {
            state->expectedWidth = state->expectedHeight = -1;
        } else if (state->mapped) {
            if (!state->sizeMoving) {
                state->sizeMoving = true;
                if (callbacks.sizeMove != nullptr) callbacks.sizeMove(callbacks.user, tag, true);
            }
            state->lastResize = Clock::now();
        }
        // Called while state still holds the old size; the new one is stored only afterwards.
        ResizePixmap(display, state, width, height);
        state->width = width;
        state->height = height;
        if (callbacks.resized != nullptr) callbacks.resized(callbacks.user, tag, width, height, asked);
    }
    int screenX = configure.x, screenY = configure.y;
    // A real event gives the position relative to the parent, which may be a window manager's
    // frame, so the server is asked. A sent one comes from the window manager and carries root
    // coordinates already.
    if (!configure.send_event) ScreenPositionOf(display, state->window, &screenX, &screenY);
    NoteScreenPosition(display, tag, state, screenX, screenY);
}

void NoteScreenPosition(X11Display* display, uintptr_t tag, WindowState* state, int screenX, int screenY) {
    const X11Callbacks& callbacks = display->callbacks;
    // Configure and reparent events often repeat a known position; those are not reported. An
    // expected position is used up by the first change that matches it.
    if (screenX != state->screenX || screenY != state->screenY) {
        const bool asked = state->expectingPosition && screenX == state->expectedX && screenY == state->expectedY;
        if (asked) state->expectingPosition = false;
        state->screenX = screenX;
        state->screenY = screenY;
        if (callbacks.moved != nullptr) callbacks.moved(callbacks.user, tag, screenX, screenY, asked);
    }
}

void HandleEvent(X11Display* display, XEvent& event) {
    auto found = display->tagOf.find(event.xany.window);
    // Events may still arrive for a window whose tag has been dropped.
    if (found == display->tagOf.end()) return;
    const uintptr_t tag = found->second;
    // The pointer stays good across the callbacks below, since operations called from them only
    // queue work and do not touch the windows map.
    WindowState* state = Find(display, tag);
    if (state == nullptr) return;
    const X11Callbacks& callbacks = display->callbacks;
    switch (event.type) {
        case Expose: {
            const XExposeEvent& expose = event.xexpose;
            XCopyArea(display->x, state->pixmap, state->window, display->gc, expose.x, expose.y,
                      static_cast<unsigned>(expose.width), static_cast<unsigned>(expose.height), expose.x, expose.y);
            if (callbacks.exposed != nullptr)
                callbacks.exposed(callbacks.user, tag, expose.x, expose.y, expose.width, expose.height);
            break;
        }
        case ConfigureNotify:
            if (event.xconfigure.window == state->window) HandleConfigure(display, tag, state, event.xconfigure);
            break;
        case ReparentNotify:
            // Being put into a frame or another parent can move the window on the screen, and the
            // event's own x and y are relative to the new parent.
            if (event.xreparent.window == state->window) {
                int screenX = 0, screenY = 0;
                ScreenPositionOf(display, state->window, &screenX, &screenY);
                NoteScreenPosition(display, tag, state, screenX, screenY);
            }
            break;
        case DestroyNotify:
            // Gone with its foreign parent. (A top-level window destroyed by
            // another client stays: what is asked of it is refused.)
            if (event.xdestroywindow.window == state->window && state->parent != 0)
                ForgetDestroyedWindow(display, tag, state);
            break;
        case MapNotify:
            state->mapped = true;
            break;
        case UnmapNotify:
            state->mapped = false;
            break;
        case ButtonPress: {
            const XButtonEvent& press = event.xbutton;
            X11MouseEvent mouse{};
            mouse.x = press.x;
            mouse.y = press.y;
            mouse.screenX = press.x_root;
            mouse.screenY = press.y_root;
            mouse.timeMs = static_cast<uint32_t>(press.time);
            mouse.held = HeldOf(press.state);
            // X reports wheel steps as presses of buttons 4 and 5. They leave before the click
            // tracker, so scrolling neither arms nor disarms a double click.
            if (press.button == Button4 || press.button == Button5) {
                mouse.kind = X11MouseKind::Wheel;
                mouse.wheelDelta = press.button == Button4 ? 120 : -120;
                Mouse(display, tag, mouse);
                break;
            }
            mouse.button = ButtonOf(press.button);
            if (mouse.button == kX11NoButton) break;
            mouse.held |= HeldBitOf(mouse.button);
            mouse.kind = IsX11DoubleClick(&display->clicks, tag, mouse.button, press.x, press.y, mouse.timeMs)
                             ? X11MouseKind::DoubleClick
                             : X11MouseKind::ButtonDown;
            Mouse(display, tag, mouse);
            break;
        }
        case ButtonRelease: {
            const XButtonEvent& release = event.xbutton;
            X11MouseEvent mouse{};
            mouse.button = ButtonOf(release.button);
            // Also swallows the releases that follow wheel steps.
            if (mouse.button == kX11NoButton) break;
            mouse.kind = X11MouseKind::ButtonUp;
            mouse.x = release.x;
            mouse.y = release.y;
            mouse.screenX = release.x_root;
            mouse.screenY = release.y_root;
            mouse.timeMs = static_cast<uint32_t>(release.time);
            mouse.held = HeldOf(release.state) & ~HeldBitOf(mouse.button);
            Mouse(display, tag, mouse);
            break;
        }
        case MotionNotify: {
            // Only the latest of a run of motions counts.
            while (XEventsQueued(display->x, QueuedAlready) > 0) {
                XEvent next;
                XPeekEvent(display->x, &next);
                // Stops at the first event of another kind or window, so a press between two
                // motions keeps its place. Only events already read are looked at; nothing here
                // waits for the server.
                if (next.type != MotionNotify || next.xmotion.window != event.xmotion.window) break;
                XNextEvent(display->x, &event);
            }
            const XMotionEvent& motion = event.xmotion;
            X11MouseEvent mouse{};
            mouse.kind = X11MouseKind::Move;
            mouse.x = motion.x;
            mouse.y = motion.y;
            mouse.screenX = motion.x_root;
            mouse.screenY = motion.y_root;
            mouse.timeMs = static_cast<uint32_t>(motion.time);
            mouse.held = HeldOf(motion.state);
            Mouse(display, tag, mouse);
            break;
        }
        case LeaveNotify:
            // Grabs also produce crossing events, though the pointer has not moved out; those have
            // another mode.
            if (event.xcrossing.mode == NotifyNormal) {
                X11MouseEvent mouse{};
                mouse.kind = X11MouseKind::Leave;
                mouse.x = event.xcrossing.x;
                mouse.y = event.xcrossing.y;
                mouse.screenX = event.xcrossing.x_root;
                mouse.screenY = event.xcrossing.y_root;
                mouse.timeMs = static_cast<uint32_t>(event.xcrossing.time);
                mouse.held = HeldOf(event.xcrossing.state);
                Mouse(display, tag, mouse);
            }
            break;
        case KeyPress:
        case KeyRelease: {
            X11KeyEvent key{};
            key.pressed = event.type == KeyPress;
            // Index 0 is the unshifted symbol, so Shift+A still gives XK_a; the modifier shows up
            // in held.
            key.keysym = static_cast<uint32_t>(XLookupKeysym(&event.xkey, 0));
            key.scanCode = event.xkey.keycode >= 8 ? event.xkey.keycode - 8 : 0;
            key.held = HeldOf(event.xkey.state);
            key.timeMs = static_cast<uint32_t>(event.xkey.time);
            if (callbacks.key != nullptr) callbacks.key(callbacks.user, tag, key);
            break;
        }
        case FocusIn:
        case FocusOut:
            // A keyboard grab, such as a window manager's shortcut, takes the focus only for a
            // moment and is not reported.
            if (event.xfocus.mode != NotifyGrab && event.xfocus.mode != NotifyUngrab && callbacks.focus != nullptr)
                callbacks.focus(callbacks.user, tag, event.type == FocusIn);
            break;
        case ClientMessage:
            // A close request is only passed on; the window stays until its owner destroys it.
            if (event.xclient.message_type == display->wmProtocols && event.xclient.format == 32 &&
                static_cast<Atom>(event.xclient.data.l[0]) == display->wmDeleteWindow &&
                callbacks.closeRequested != nullptr)
                callbacks.closeRequested(callbacks.user, tag);
            break;
        default:
            break;
    }
}


}  // namespace

// Ends the size-move bursts that have been quiet long enough; returns the
// poll timeout until the next one may end (-1: none open).
int EndQuietSizeMoves(X11Display* display) {
    const Clock::time_point now = Clock::now();
    const auto quiet = std::chrono::milliseconds(kX11SizeMoveQuietMs);
    int timeout = -1;
    for (auto& [tag, state] : display->windows) {
        if (!state.sizeMoving) continue;
        const auto elapsed = now - state.lastResize;
        if (elapsed >= quiet) {
            state.sizeMoving = false;
            if (display->callbacks.sizeMove != nullptr) display->callbacks.sizeMove(display->callbacks.user, tag, false);
        } else {
            // The cast rounds down, so 1 ms is added to keep the poll from ending too early: after
            // 150.4 ms of quiet, 49.6 ms are left, cut to 49 and returned as 50.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(quiet - elapsed).count() + 1;
            timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
        }
    }
    return timeout;
}

void HandlePendingEvents(X11Display* display) {
    // Any Xlib call in the loop can find the connection broken and set lost, so it is tested
    // before each further call to XPending.
    while (!display->lost && XPending(display->x) > 0) {
        XEvent event;
        XNextEvent(display->x, &event);
        HandleEvent(display, event);
    }
}

}  // namespace x11display

using namespace x11display;

// Compares the press with the last one remembered; a press that does not complete a pair becomes
// the new first one. Presses at 1000, 1400 and 1700 ms on one spot give single, double, single.
// Distance counts per axis, so (10, 10) and (12, 8) still match. The unsigned subtraction survives
// the wrap of the server's clock: from 4294967196 to 50 is 150 ms.
bool IsX11DoubleClick(X11ClickTracker* tracker, uintptr_t tag, X11MouseButton button, int32_t x, int32_t y,
                      uint32_t timeMs) {
    if (tracker->armed && tracker->tag == tag && tracker->button == button &&
        std::abs(x - tracker->x) <= kX11DoubleClickDistancePixels &&
        std::abs(y - tracker->y) <= kX11DoubleClickDistancePixels &&
        static_cast<uint32_t>(timeMs - tracker->timeMs) <= kX11DoubleClickMs) {
        tracker->armed = false;
        return true;
    }
    *tracker = X11ClickTracker{true, tag, button, x, y, timeMs};
    return false;
}
