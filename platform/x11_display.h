// Top-level windows on an X server. One thread per connection makes every
// Xlib call: it runs the commands that other threads queue through the
// operations below and turns X events into calls of the X11Callbacks, which
// run on that thread. Windows are named by the caller's tags.
//
// A window shows the last picture presented to it, kept in a server-side
// pixmap: exposed parts are repainted from it at once, before the expose
// callback. Input arrives in client-area pixels with the window system's
// rules already applied: a second press of the same button within 500 ms
// and 2 pixels of the first is a double click. A resize that the server or
// window manager makes (not one asked for with MoveResizeX11Window) opens
// an interactive size-move burst, reported before its first resize, that
// ends 200 ms after its last one.
//
// Threads: every operation may be called from any thread, callbacks
// included; operations only queue work, apart from OpenX11Display,
// CloseX11Display (which waits for the thread to end; not from a callback)
// and SyncX11Display.
#pragma once

#include <cstdint>

struct X11Display;

// Double-click rule and size-move quiet period.
constexpr uint32_t kX11DoubleClickMs = 500;
constexpr int32_t kX11DoubleClickDistancePixels = 2;
constexpr uint32_t kX11SizeMoveQuietMs = 200;

enum class X11MouseKind : int32_t {
    Move,
    ButtonDown,
    ButtonUp,
    DoubleClick,  // in place of the second ButtonDown
    Wheel,
    Leave,
};

enum X11MouseButton : int32_t {
    kX11NoButton = 0,
    kX11LeftButton = 1,
    kX11MiddleButton = 2,
    kX11RightButton = 3,
};

// Bits of X11MouseEvent::held.
enum X11HeldFlags : uint32_t {
    kX11HeldLeft = 1u,
    kX11HeldRight = 2u,
    kX11HeldShift = 4u,
    kX11HeldControl = 8u,
    kX11HeldMiddle = 16u,
};

struct X11MouseEvent {
    X11MouseKind kind;
    X11MouseButton button;  // for the button kinds
    int32_t x;              // client-area pixels
    int32_t y;
    int32_t screenX;
    int32_t screenY;
    uint32_t held;          // buttons and keys down after the event
    int32_t wheelDelta;     // +120 away from the user, -120 towards
    uint32_t timeMs;        // server time
};

struct X11KeyEvent {
    bool pressed;
    uint32_t keysym;    // X keysym of the key without modifiers (XK_a for A)
    uint32_t scanCode;  // X key code less 8
    uint32_t held;      // X11HeldFlags before the event
    uint32_t timeMs;
};

// `asked`: the change is the one MoveResizeX11Window asked for.
struct X11Callbacks {
    void* user;
    void (*exposed)(void* user, uintptr_t tag, int32_t x, int32_t y, int32_t width, int32_t height);
    void (*resized)(void* user, uintptr_t tag, int32_t width, int32_t height, bool asked);
    void (*moved)(void* user, uintptr_t tag, int32_t screenX, int32_t screenY, bool asked);
    void (*mouse)(void* user, uintptr_t tag, const X11MouseEvent& event);
    void (*key)(void* user, uintptr_t tag, const X11KeyEvent& event);
    void (*closeRequested)(void* user, uintptr_t tag);
    void (*sizeMove)(void* user, uintptr_t tag, bool entering);
    void (*focus)(void* user, uintptr_t tag, bool gained);
    // The server refused a request (an X protocol error); one line.
    void (*requestFailed)(void* user, const char* text);
    // The connection broke: the thread has ended, every window is gone and
    // the operations do nothing any more (SyncX11Display returns false).
    void (*connectionLost)(void* user, const char* reason);
};

// Connects to `displayName` (null: $DISPLAY) and starts the thread. Any
// callback may be null. Returns null when no server answers.
X11Display* OpenX11Display(const char* displayName, const X11Callbacks& callbacks);

// Destroys every window, ends the thread and closes the connection. Null
// is allowed.
void CloseX11Display(X11Display* display);

// Waits until everything queued before has been done and the server has
// answered; events that arrived by then have been handled. Returns false
// when the connection is gone.
bool SyncX11Display(X11Display* display);

// A window of width x height client pixels at (x, y) on the screen, hidden
// until shown. A tag that exists already is left as it is.
void CreateX11Window(X11Display* display, uintptr_t tag, int32_t x, int32_t y, int32_t width, int32_t height,
                     const char* title);
void DestroyX11Window(X11Display* display, uintptr_t tag);
void ShowX11Window(X11Display* display, uintptr_t tag, bool visible);
void MoveResizeX11Window(X11Display* display, uintptr_t tag, int32_t x, int32_t y, int32_t width, int32_t height);

// Places the window inside `parent`, an X window of another client or
// toolkit, at its top-left corner; 0 puts it back on the root at its last
// screen position. An embedded window is sized, never moved, by
// MoveResizeX11Window, its size hints hold it at its size, and its
// positions are still reported in screen coordinates. When the server
// destroys it with its parent, it is forgotten without a report and made
// anew when it is next shown or embedded.
void EmbedX11Window(X11Display* display, uintptr_t tag, uintptr_t parent);

// The window's X id, 0 while it has none. What was queued before is seen
// after a SyncX11Display.
uintptr_t X11WindowId(X11Display* display, uintptr_t tag);

// Title from a code page 1252 byte string.
void SetX11WindowTitle(X11Display* display, uintptr_t tag, const char* title);

// Window icon in several sizes: each image `width` x `height` pixels
// 0xAARRGGBB, rows top-down, no padding.
struct X11IconImage {
    int32_t width;
    int32_t height;
    const uint32_t* pixels;
};
void SetX11WindowIcon(X11Display* display, uintptr_t tag, const X11IconImage* images, int32_t count);

// Shows a picture (0x00RRGGBB, top-down rows, row y at strideBytes * y) at
// the window's top-left corner. The pixels are copied before the call
// returns; a picture still waiting is replaced by a newer one.
void PresentX11Window(X11Display* display, uintptr_t tag, const uint32_t* pixels, int32_t width, int32_t height,
                      int32_t strideBytes);

// Pure rules, exposed for tests.

// Double-click detection over presses of all windows.
struct X11ClickTracker {
    bool armed;
    uintptr_t tag;
    X11MouseButton button;
    int32_t x;
    int32_t y;
    uint32_t timeMs;
};

// True when this press completes a double click; a double click disarms
// the tracker, so a third press starts anew.
bool IsX11DoubleClick(X11ClickTracker* tracker, uintptr_t tag, X11MouseButton button, int32_t x, int32_t y,
                      uint32_t timeMs);
