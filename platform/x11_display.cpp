// X11 windows served by one thread per connection; see x11_display.h.
#include "platform/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Last: it defines min and max.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kMaxSide = 16384;

struct Command {
    enum Kind { Create, Destroy, Show, MoveResize, Title, Icon, Embed, Present, Sync, Quit } kind = Sync;
    uintptr_t tag = 0;
    uintptr_t parent = 0;  // Embed: the foreign parent, 0 for the root
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool flag = false;
    std::string text;
    std::vector<uint32_t> data;  // Present: width * height pixels; Icon: the cardinals
    uint64_t serial = 0;
};

struct WindowState {
    Window window = 0;   // 0: destroyed by the server with a foreign parent, made anew when needed
    Window parent = 0;   // a foreign parent, 0 for the root
    Pixmap pixmap = 0;
    std::string title;
    std::vector<long> icon;  // _NET_WM_ICON cardinals
    int32_t width = 0;  // client size as last reported by the server
    int32_t height = 0;
    int32_t screenX = 0;
    int32_t screenY = 0;
    bool mapped = false;
    int32_t expectedWidth = -1;  // size asked for and not yet reported
    int32_t expectedHeight = -1;
    bool expectingPosition = false;  // position asked for and not yet reported
    int32_t expectedX = 0;
    int32_t expectedY = 0;
    bool sizeMoving = false;
    Clock::time_point lastResize;
};

uint32_t CodePoint1252(unsigned char byte) {
    static constexpr uint16_t kHigh[32] = {
        0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178,
    };
    return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte;
}

std::string Utf8From1252(const std::string& text) {
    std::string out;
    for (unsigned char byte : text) {
        const uint32_t c = CodePoint1252(byte);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Latin-1 for the old title property: bytes outside it become '?'.
std::string Latin1From1252(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (CodePoint1252(static_cast<unsigned char>(c)) > 0xFF) c = '?';
    return out;
}

int32_t ClampSide(int32_t side) { return std::clamp(side, 1, kMaxSide); }

bool HostIsLittleEndian() {
    const uint32_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

int MaskShift(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

int MaskBits(unsigned long mask) {
    int bits = 0;
    for (; mask != 0; mask >>= 1) bits += static_cast<int>(mask & 1);
    return bits;
}

}  // namespace

struct X11Display {
    ::Display* x = nullptr;
    X11Callbacks callbacks{};
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread thread;

    // Shared with callers, under lock.
    std::mutex lock;
    std::condition_variable synced;
    std::deque<Command> queue;
    uint64_t syncRequested = 0;
    uint64_t syncDone = 0;
    bool alive = true;

    std::map<uintptr_t, Window> published;  // X ids for X11WindowId

    // The X thread's own.
    std::map<uintptr_t, WindowState> windows;
    std::map<Window, uintptr_t> tagOf;
    GC gc = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    bool directImage = false;  // pixels go to the server as they are
    Atom wmProtocols = 0, wmDeleteWindow = 0, netWmName = 0, netWmIcon = 0, utf8String = 0;
    X11ClickTracker clicks{};
    bool lost = false;                       // the connection broke
    std::vector<std::string> requestErrors;  // refused requests not yet reported
};

namespace {

// X protocol errors are caught only while a thread of this file is inside
// Xlib calls on one of its displays: the trap is installed by the first
// bracket that opens and the handler found there is put back by the last
// one that closes. Errors of other connections made meanwhile go on to
// that handler.
struct ErrorTrap {
    std::mutex lock;
    int openBrackets = 0;
    std::atomic<XErrorHandler> previous{nullptr};
    std::atomic<XIOErrorHandler> previousIo{nullptr};
};

ErrorTrap& Trap() {
    static ErrorTrap* trap = new ErrorTrap;
    return *trap;
}

thread_local X11Display* tTrappedDisplay = nullptr;

int TrapXError(::Display* x, XErrorEvent* error) {
    X11Display* display = tTrappedDisplay;
    if (display == nullptr || display->x != x) {
        const XErrorHandler previous = Trap().previous.load();
        return previous != nullptr ? previous(x, error) : 0;
    }
    if (display->requestErrors.size() < 16) {
        char text[128] = {};
        XGetErrorText(x, error->error_code, text, sizeof text);
        char line[256];
        std::snprintf(line, sizeof line, "the X server refused request %d.%d: %s",
                      static_cast<int>(error->request_code), static_cast<int>(error->minor_code), text);
        display->requestErrors.push_back(line);
    }
    return 0;
}

// A broken connection of ours: back to Xlib, which then calls the
// display's exit handler (OnConnectionBroken) instead of ending the
// process. Other connections' go on to the handler found.
int TrapXIoError(::Display* x) {
    X11Display* display = tTrappedDisplay;
    if (display != nullptr && display->x == x) return 0;
    const XIOErrorHandler previous = Trap().previousIo.load();
    return previous != nullptr ? previous(x) : 0;
}

// Xlib calls on `display` made while one lives (the I/O error handler is
// trapped the same way); it ends with every reply in, so that the errors of
// those calls have arrived.
class XErrorBracket {
public:
    explicit XErrorBracket(X11Display* display) : display_(display) {
        ErrorTrap& trap = Trap();
        std::lock_guard<std::mutex> hold(trap.lock);
        if (trap.openBrackets++ == 0) {
            trap.previous.store(XSetErrorHandler(TrapXError));
            trap.previousIo.store(XSetIOErrorHandler(TrapXIoError));
        }
        tTrappedDisplay = display;
    }
    ~XErrorBracket() {
        if (!display_->lost && display_->x != nullptr) XSync(display_->x, False);
        tTrappedDisplay = nullptr;
        ErrorTrap& trap = Trap();
        std::lock_guard<std::mutex> hold(trap.lock);
        if (--trap.openBrackets == 0) {
            // A handler set meanwhile by someone else stays.
            const XErrorHandler current = XSetErrorHandler(trap.previous.load());
            if (current != TrapXError) XSetErrorHandler(current);
            const XIOErrorHandler currentIo = XSetIOErrorHandler(trap.previousIo.load());
            if (currentIo != TrapXIoError) XSetIOErrorHandler(currentIo);
        }
    }
    XErrorBracket(const XErrorBracket&) = delete;
    XErrorBracket& operator=(const XErrorBracket&) = delete;

private:
    X11Display* display_;
};

void ReportRequestErrors(X11Display* display) {
    for (const std::string& text : display->requestErrors)
        if (display->callbacks.requestFailed != nullptr) display->callbacks.requestFailed(display->callbacks.user, text.c_str());
    display->requestErrors.clear();
}

// Xlib found the connection broken: no exit, the display's thread ends.
void OnConnectionBroken(::Display*, void* user) { static_cast<X11Display*>(user)->lost = true; }

// Xlib makes no more I/O on a connection we found closed (its close then
// only frees).
void MarkBroken(::Display* x) {
    _XDisplay* inside = reinterpret_cast<_XDisplay*>(x);
    inside->flags = inside->flags | XlibDisplayIOError;
}

void Wake(X11Display* display) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(display->wakeWrite, &byte, 1);
}

void Enqueue(X11Display* display, Command&& command) {
    {
        std::lock_guard<std::mutex> hold(display->lock);
        if (!display->alive) return;
        display->queue.push_back(std::move(command));
    }
    Wake(display);
}

WindowState* Find(X11Display* display, uintptr_t tag) {
    auto it = display->windows.find(tag);
    return it == display->windows.end() ? nullptr : &it->second;
}

void FillBlack(X11Display* display, Drawable drawable, int32_t x, int32_t y, int32_t width, int32_t height) {
    XSetForeground(display->x, display->gc, BlackPixel(display->x, DefaultScreen(display->x)));
    XFillRectangle(display->x, drawable, display->gc, x, y, static_cast<unsigned>(width),
                   static_cast<unsigned>(height));
}

// A pixmap of the window's size that keeps the old picture's top-left part.
void ResizePixmap(X11Display* display, WindowState* state, int32_t width, int32_t height) {
    const Pixmap replacement = XCreatePixmap(display->x, DefaultRootWindow(display->x), static_cast<unsigned>(width),
                                             static_cast<unsigned>(height), static_cast<unsigned>(display->depth));
    FillBlack(display, replacement, 0, 0, width, height);
    if (state->pixmap != 0) {
        XCopyArea(display->x, state->pixmap, replacement, display->gc, 0, 0,
                  static_cast<unsigned>(std::min(width, state->width)),
                  static_cast<unsigned>(std::min(height, state->height)), 0, 0);
        XFreePixmap(display->x, state->pixmap);
    }
    state->pixmap = replacement;
}

void SetTitle(X11Display* display, const WindowState& state) {
    const std::string latin1 = Latin1From1252(state.title);
    XStoreName(display->x, state.window, latin1.c_str());
    const std::string utf8 = Utf8From1252(state.title);
    XChangeProperty(display->x, state.window, display->netWmName, display->utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
}

void SetIcon(X11Display* display, const WindowState& state) {
    ::Display* x = display->x;
    if (state.icon.empty()) {
        XDeleteProperty(x, state.window, display->netWmIcon);
        return;
    }
    // In pieces that fit Xlib's output buffer after a flush: Xlib spins for
    // ever when a longer one meets a broken connection.
    constexpr size_t kPiece = 2048;
    for (size_t at = 0; at < state.icon.size() && !display->lost; at += kPiece) {
        XFlush(x);
        if (display->lost) break;
        XChangeProperty(x, state.window, display->netWmIcon, XA_CARDINAL, 32, at == 0 ? PropModeReplace : PropModeAppend,
                        reinterpret_cast<const unsigned char*>(state.icon.data() + at),
                        static_cast<int>(std::min(kPiece, state.icon.size() - at)));
    }
}

// A top-level window keeps its asked position and size; an embedded one is
// held at its size, the only one its picture fits.
void SetSizeHints(X11Display* display, const WindowState& state, int32_t width, int32_t height) {
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) return;
    if (state.parent != 0) {
        hints->flags = PMinSize | PMaxSize | PBaseSize;
        hints->min_width = hints->max_width = hints->base_width = width;
        hints->min_height = hints->max_height = hints->base_height = height;
    } else {
        hints->flags = USPosition | USSize | PPosition | PSize;
        hints->x = state.screenX;
        hints->y = state.screenY;
        hints->width = width;
        hints->height = height;
    }
    XSetWMNormalHints(display->x, state.window, hints);
    XFree(hints);
}

void Publish(X11Display* display, uintptr_t tag, Window window) {
    std::lock_guard<std::mutex> hold(display->lock);
    if (window != 0)
        display->published[tag] = window;
    else
        display->published.erase(tag);
}

// The X window of `state`: inside its foreign parent at the corner, or on
// the root at its screen position. Returns false when the server made none.
bool MakeXWindow(X11Display* display, uintptr_t tag, WindowState* state) {
    ::Display* x = display->x;
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;
    attributes.bit_gravity = NorthWestGravity;
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | LeaveWindowMask | FocusChangeMask | KeyPressMask |
                            KeyReleaseMask;
    const bool embedded = state->parent != 0;
    const Window window = XCreateWindow(x, embedded ? state->parent : DefaultRootWindow(x),
                                        embedded ? 0 : state->screenX, embedded ? 0 : state->screenY,
                                        static_cast<unsigned>(state->width), static_cast<unsigned>(state->height), 0,
                                        CopyFromParent, InputOutput, CopyFromParent,
                                        CWBackPixmap | CWBitGravity | CWEventMask, &attributes);
    if (window == 0) return false;
    state->window = window;
    state->mapped = false;
    if (display->gc == nullptr) {
        XGCValues values{};
        values.graphics_exposures = False;
        display->gc = XCreateGC(x, window, GCGraphicsExposures, &values);
    }
    SetSizeHints(display, *state, state->width, state->height);
    XClassHint* classHint = XAllocClassHint();
    if (classHint != nullptr) {
        char name[] = "tqwin";
        char className[] = "Tqwin";
        classHint->res_name = name;
        classHint->res_class = className;
        XSetClassHint(x, window, classHint);
        XFree(classHint);
    }
    XSetWMProtocols(x, window, &display->wmDeleteWindow, 1);
    if (state->pixmap == 0) ResizePixmap(display, state, state->width, state->height);
    display->tagOf[window] = tag;
    SetTitle(display, *state);
    if (!state->icon.empty()) SetIcon(display, *state);
    Publish(display, tag, window);
    return true;
}

void CreateWindow(X11Display* display, const Command& command) {
    if (display->windows.count(command.tag) != 0) return;
    WindowState& state = display->windows[command.tag];
    state.width = ClampSide(command.width);
    state.height = ClampSide(command.height);
    state.screenX = command.x;
    state.screenY = command.y;
    state.title = command.text;
    if (!MakeXWindow(display, command.tag, &state)) display->windows.erase(command.tag);
}

void DestroyWindow(X11Display* display, uintptr_t tag) {
    WindowState* state = Find(display, tag);
    if (state == nullptr) return;
    if (state->window != 0) {
        XDestroyWindow(display->x, state->window);
        display->tagOf.erase(state->window);
    }
    XFreePixmap(display->x, state->pixmap);
    display->windows.erase(tag);
    Publish(display, tag, 0);
    if (display->clicks.tag == tag) display->clicks.armed = false;
}

// The server destroyed the window with its foreign parent: forgotten until
// it is shown or embedded again (the picture stays in the pixmap).
void ForgetDestroyedWindow(X11Display* display, uintptr_t tag, WindowState* state) {
    display->tagOf.erase(state->window);
    state->window = 0;
    state->mapped = false;
    state->sizeMoving = false;
    Publish(display, tag, 0);
}

// Moves the window into its (new) foreign parent, or back onto the root.
void Embed(X11Display* display, uintptr_t tag, WindowState* state, Window parent) {
    ::Display* x = display->x;
    state->parent = parent;
    if (state->window == 0) {
        MakeXWindow(display, tag, state);
        return;
    }
    state->expectingPosition = false;
    XReparentWindow(x, state->window, parent != 0 ? parent : DefaultRootWindow(x), parent != 0 ? 0 : state->screenX,
                    parent != 0 ? 0 : state->screenY);
    SetSizeHints(display, *state, state->width, state->height);
}

void PutPicture(X11Display* display, WindowState* state, Command& command) {
    const int32_t width = std::min(command.width, state->width);
    const int32_t height = std::min(command.height, state->height);
    if (width <= 0 || height <= 0) return;
    ::Display* x = display->x;
    if (display->directImage) {
        XImage image{};
        image.width = command.width;
        image.height = command.height;
        image.format = ZPixmap;
        image.data = reinterpret_cast<char*>(command.data.data());
        image.byte_order = HostIsLittleEndian() ? LSBFirst : MSBFirst;
        image.bitmap_unit = 32;
        image.bitmap_bit_order = image.byte_order;
        image.bitmap_pad = 32;
        image.depth = display->depth;
        image.bytes_per_line = command.width * 4;
        image.bits_per_pixel = 32;
        image.red_mask = display->visual->red_mask;
        image.green_mask = display->visual->green_mask;
        image.blue_mask = display->visual->blue_mask;
        if (XInitImage(&image) == 0) return;
        XPutImage(x, state->pixmap, display->gc, &image, 0, 0, 0, 0, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    } else {
        XImage* image = XCreateImage(x, display->visual, static_cast<unsigned>(display->depth), ZPixmap, 0, nullptr,
                                     static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
        if (image == nullptr) return;
        image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * height));
        if (image->data == nullptr) {
            XDestroyImage(image);
            return;
        }
        const unsigned long masks[3] = {display->visual->red_mask, display->visual->green_mask,
                                        display->visual->blue_mask};
        for (int32_t py = 0; py < height; ++py)
            for (int32_t px = 0; px < width; ++px) {
                const uint32_t rgb = command.data[static_cast<size_t>(py) * command.width + px];
                unsigned long value = 0;
                for (int i = 0; i < 3; ++i) {
                    const unsigned long channel = (rgb >> (16 - 8 * i)) & 0xFFu;
                    const int bits = MaskBits(masks[i]);
                    value |= ((bits >= 8 ? channel << (bits - 8) : channel >> (8 - bits)) << MaskShift(masks[i])) &
                             masks[i];
                }
                XPutPixel(image, px, py, value);
            }
        XPutImage(x, state->pixmap, display->gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
        XDestroyImage(image);
    }
    if (state->window != 0)
        XCopyArea(x, state->pixmap, state->window, display->gc, 0, 0, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), 0, 0);
}

// Returns false on Quit.
bool RunCommand(X11Display* display, Command& command) {
    ::Display* x = display->x;
    WindowState* state = command.kind == Command::Create ? nullptr : Find(display, command.tag);
    switch (command.kind) {
        case Command::Create:
            CreateWindow(display, command);
            break;
        case Command::Destroy:
            DestroyWindow(display, command.tag);
            break;
        case Command::Show:
            if (state == nullptr) break;
            if (command.flag) {
                if (state->window == 0 && !MakeXWindow(display, command.tag, state)) break;
                XMapRaised(x, state->window);
            } else if (state->window != 0) {
                // An embedded window has no window manager to withdraw it from.
                if (state->parent != 0)
                    XUnmapWindow(x, state->window);
                else
                    XWithdrawWindow(x, state->window, DefaultScreen(x));
            }
            break;
        case Command::MoveResize: {
            if (state == nullptr) break;
            const int32_t width = ClampSide(command.width), height = ClampSide(command.height);
            const bool embedded = state->parent != 0;
            if (state->window == 0) {
                // Nothing on the server to report it: taken as done.
                ResizePixmap(display, state, width, height);
                state->width = width;
                state->height = height;
                if (!embedded) {
                    state->screenX = command.x;
                    state->screenY = command.y;
                }
                break;
            }
            if (width != state->width || height != state->height) {
                state->expectedWidth = width;
                state->expectedHeight = height;
            }
            if (embedded) {
                // Its place is the parent's; the hints follow the size.
                SetSizeHints(display, *state, width, height);
                XResizeWindow(x, state->window, static_cast<unsigned>(width), static_cast<unsigned>(height));
                break;
            }
            if (command.x != state->screenX || command.y != state->screenY) {
                state->expectingPosition = true;
                state->expectedX = command.x;
                state->expectedY = command.y;
            }
            XMoveResizeWindow(x, state->window, command.x, command.y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height));
            break;
        }
        case Command::Title:
            if (state == nullptr) break;
            state->title = command.text;
            if (state->window != 0) SetTitle(display, *state);
            break;
        case Command::Icon:
            if (state == nullptr) break;
            // Format-32 properties travel as longs.
            state->icon.assign(command.data.begin(), command.data.end());
            if (state->window != 0) SetIcon(display, *state);
            break;
        case Command::Embed:
            if (state != nullptr) Embed(display, command.tag, state, static_cast<Window>(command.parent));
            break;
        case Command::Present:
            if (state != nullptr) PutPicture(display, state, command);
            break;
        case Command::Sync:
            break;
        case Command::Quit:
            return false;
    }
    return true;
}

X11MouseButton ButtonOf(unsigned int button) {
    switch (button) {
        case Button1: return kX11LeftButton;
        case Button2: return kX11MiddleButton;
        case Button3: return kX11RightButton;
        default: return kX11NoButton;
    }
}

uint32_t HeldOf(unsigned int state) {
    uint32_t held = 0;
    if (state & Button1Mask) held |= kX11HeldLeft;
    if (state & Button2Mask) held |= kX11HeldMiddle;
    if (state & Button3Mask) held |= kX11HeldRight;
    if (state & ShiftMask) held |= kX11HeldShift;
    if (state & ControlMask) held |= kX11HeldControl;
    return held;
}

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

void ScreenPositionOf(X11Display* display, Window window, int* screenX, int* screenY) {
    Window child = 0;
    XTranslateCoordinates(display->x, window, DefaultRootWindow(display->x), 0, 0, screenX, screenY, &child);
}

void NoteScreenPosition(X11Display* display, uintptr_t tag, WindowState* state, int screenX, int screenY);

void HandleConfigure(X11Display* display, uintptr_t tag, WindowState* state, const XConfigureEvent& configure) {
    const X11Callbacks& callbacks = display->callbacks;
    const int32_t width = configure.width, height = configure.height;
    if (width != state->width || height != state->height) {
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
        ResizePixmap(display, state, width, height);
        state->width = width;
        state->height = height;
        if (callbacks.resized != nullptr) callbacks.resized(callbacks.user, tag, width, height, asked);
    }
    int screenX = configure.x, screenY = configure.y;
    if (!configure.send_event) ScreenPositionOf(display, state->window, &screenX, &screenY);
    NoteScreenPosition(display, tag, state, screenX, screenY);
}

void NoteScreenPosition(X11Display* display, uintptr_t tag, WindowState* state, int screenX, int screenY) {
    const X11Callbacks& callbacks = display->callbacks;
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
    if (found == display->tagOf.end()) return;
    const uintptr_t tag = found->second;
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
            key.keysym = static_cast<uint32_t>(XLookupKeysym(&event.xkey, 0));
            key.scanCode = event.xkey.keycode >= 8 ? event.xkey.keycode - 8 : 0;
            key.held = HeldOf(event.xkey.state);
            key.timeMs = static_cast<uint32_t>(event.xkey.time);
            if (callbacks.key != nullptr) callbacks.key(callbacks.user, tag, key);
            break;
        }
        case FocusIn:
        case FocusOut:
            if (event.xfocus.mode != NotifyGrab && event.xfocus.mode != NotifyUngrab && callbacks.focus != nullptr)
                callbacks.focus(callbacks.user, tag, event.type == FocusIn);
            break;
        case ClientMessage:
            if (event.xclient.message_type == display->wmProtocols && event.xclient.format == 32 &&
                static_cast<Atom>(event.xclient.data.l[0]) == display->wmDeleteWindow &&
                callbacks.closeRequested != nullptr)
                callbacks.closeRequested(callbacks.user, tag);
            break;
        default:
            break;
    }
}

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
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(quiet - elapsed).count() + 1;
            timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
        }
    }
    return timeout;
}

void HandlePendingEvents(X11Display* display) {
    while (!display->lost && XPending(display->x) > 0) {
        XEvent event;
        XNextEvent(display->x, &event);
        HandleEvent(display, event);
    }
}

// Whether the server has closed the connection: the socket reads as ended
// (checked before Xlib reads it, so that Xlib's own I/O error report stays
// out of the process's stderr).
bool ConnectionEnded(X11Display* display, short revents) {
    if (revents & (POLLERR | POLLHUP)) return true;
    if ((revents & POLLIN) == 0) return false;
    char byte = 0;
    const ssize_t peeked = recv(ConnectionNumber(display->x), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void ReportLost(X11Display* display, const char* reason) {
    display->lost = true;
    if (display->callbacks.connectionLost != nullptr) display->callbacks.connectionLost(display->callbacks.user, reason);
}

void ServeDisplay(X11Display* display) {
    std::deque<Command> batch;
    bool running = true;
    while (running && !display->lost) {
        {
            std::lock_guard<std::mutex> hold(display->lock);
            batch.swap(display->queue);
        }
        uint64_t syncedSerial = 0;
        {
            XErrorBracket bracket(display);
            for (Command& command : batch) {
                if (!RunCommand(display, command)) {
                    running = false;
                    break;
                }
                if (command.kind == Command::Sync) {
                    XSync(display->x, False);
                    HandlePendingEvents(display);
                    syncedSerial = command.serial;
                }
                if (display->lost) break;
            }
            batch.clear();
            if (running && !display->lost) HandlePendingEvents(display);
        }
        ReportRequestErrors(display);
        if (!running || display->lost) break;
        if (syncedSerial != 0) {
            std::lock_guard<std::mutex> hold(display->lock);
            display->syncDone = std::max(display->syncDone, syncedSerial);
            display->synced.notify_all();
        }
        const int timeout = EndQuietSizeMoves(display);
        {
            std::lock_guard<std::mutex> hold(display->lock);
            if (!display->queue.empty()) continue;
        }
        if (XEventsQueued(display->x, QueuedAlready) > 0) continue;
        pollfd fds[2] = {{ConnectionNumber(display->x), POLLIN, 0}, {display->wakeRead, POLLIN, 0}};
        poll(fds, 2, timeout);
        if (fds[1].revents & POLLIN) {
            char drain[64];
            while (read(display->wakeRead, drain, sizeof drain) > 0) {
            }
        }
        if (ConnectionEnded(display, fds[0].revents)) {
            display->lost = true;
            break;
        }
    }
    if (display->lost) {
        ReportLost(display, "the connection to the X server was lost");
        MarkBroken(display->x);
    }
    {
        // On a broken connection this only frees the client's side.
        XErrorBracket bracket(display);
        if (!display->lost) {
            for (auto& [tag, state] : display->windows) {
                if (state.window != 0) XDestroyWindow(display->x, state.window);
                XFreePixmap(display->x, state.pixmap);
            }
        }
        if (display->gc != nullptr) XFreeGC(display->x, display->gc);
        XCloseDisplay(display->x);
        display->x = nullptr;
    }
    display->windows.clear();
    display->tagOf.clear();
    {
        std::lock_guard<std::mutex> hold(display->lock);
        display->published.clear();
        display->alive = false;
        display->queue.clear();
        display->synced.notify_all();
    }
}

// Whether 0x00RRGGBB words can go to the server as they are.
bool PixelsFitVisual(::Display* x, Visual* visual, int depth) {
    if (visual->c_class != TrueColor || (depth != 24 && depth != 32) || visual->red_mask != 0xFF0000u ||
        visual->green_mask != 0xFF00u || visual->blue_mask != 0xFFu)
        return false;
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(x, &count);
    bool fits = false;
    for (int i = 0; i < count; ++i)
        if (formats[i].depth == depth && formats[i].bits_per_pixel == 32) fits = true;
    if (formats != nullptr) XFree(formats);
    return fits;
}

}  // namespace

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

X11Display* OpenX11Display(const char* displayName, const X11Callbacks& callbacks) {
    ::Display* x = XOpenDisplay(displayName);
    if (x == nullptr) return nullptr;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC) != 0) {
        XCloseDisplay(x);
        return nullptr;
    }
    auto* display = new X11Display;
    display->x = x;
    display->callbacks = callbacks;
    display->wakeRead = pipeEnds[0];
    display->wakeWrite = pipeEnds[1];
    XSetIOErrorExitHandler(x, OnConnectionBroken, display);
    const int screen = DefaultScreen(x);
    display->visual = DefaultVisual(x, screen);
    display->depth = DefaultDepth(x, screen);
    display->directImage = PixelsFitVisual(x, display->visual, display->depth);
    display->wmProtocols = XInternAtom(x, "WM_PROTOCOLS", False);
    display->wmDeleteWindow = XInternAtom(x, "WM_DELETE_WINDOW", False);
    display->netWmName = XInternAtom(x, "_NET_WM_NAME", False);
    display->netWmIcon = XInternAtom(x, "_NET_WM_ICON", False);
    display->utf8String = XInternAtom(x, "UTF8_STRING", False);
    display->thread = std::thread(ServeDisplay, display);
    return display;
}

void CloseX11Display(X11Display* display) {
    if (display == nullptr) return;
    Command quit;
    quit.kind = Command::Quit;
    Enqueue(display, std::move(quit));
    display->thread.join();
    close(display->wakeRead);
    close(display->wakeWrite);
    delete display;
}

bool SyncX11Display(X11Display* display) {
    std::unique_lock<std::mutex> hold(display->lock);
    if (!display->alive) return false;
    Command sync;
    sync.kind = Command::Sync;
    sync.serial = ++display->syncRequested;
    const uint64_t serial = sync.serial;
    display->queue.push_back(std::move(sync));
    hold.unlock();
    Wake(display);
    hold.lock();
    display->synced.wait(hold, [&] { return display->syncDone >= serial || !display->alive; });
    return display->syncDone >= serial;
}

void CreateX11Window(X11Display* display, uintptr_t tag, int32_t x, int32_t y, int32_t width, int32_t height,
                     const char* title) {
    Command command;
    command.kind = Command::Create;
    command.tag = tag;
    command.x = x;
    command.y = y;
    command.width = width;
    command.height = height;
    if (title != nullptr) command.text = title;
    Enqueue(display, std::move(command));
}

void DestroyX11Window(X11Display* display, uintptr_t tag) {
    Command command;
    command.kind = Command::Destroy;
    command.tag = tag;
    Enqueue(display, std::move(command));
}

void ShowX11Window(X11Display* display, uintptr_t tag, bool visible) {
    Command command;
    command.kind = Command::Show;
    command.tag = tag;
    command.flag = visible;
    Enqueue(display, std::move(command));
}

void MoveResizeX11Window(X11Display* display, uintptr_t tag, int32_t x, int32_t y, int32_t width, int32_t height) {
    Command command;
    command.kind = Command::MoveResize;
    command.tag = tag;
    command.x = x;
    command.y = y;
    command.width = width;
    command.height = height;
    Enqueue(display, std::move(command));
}

void SetX11WindowTitle(X11Display* display, uintptr_t tag, const char* title) {
    Command command;
    command.kind = Command::Title;
    command.tag = tag;
    if (title != nullptr) command.text = title;
    Enqueue(display, std::move(command));
}

void SetX11WindowIcon(X11Display* display, uintptr_t tag, const X11IconImage* images, int32_t count) {
    Command command;
    command.kind = Command::Icon;
    command.tag = tag;
    for (int32_t i = 0; i < count; ++i) {
        const X11IconImage& image = images[i];
        if (image.width <= 0 || image.height <= 0 || image.pixels == nullptr) continue;
        command.data.push_back(static_cast<uint32_t>(image.width));
        command.data.push_back(static_cast<uint32_t>(image.height));
        command.data.insert(command.data.end(), image.pixels,
                            image.pixels + static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    }
    Enqueue(display, std::move(command));
}

void PresentX11Window(X11Display* display, uintptr_t tag, const uint32_t* pixels, int32_t width, int32_t height,
                      int32_t strideBytes) {
    if (pixels == nullptr || width <= 0 || height <= 0 || strideBytes % 4 != 0 || strideBytes / 4 < width) return;
    width = std::min(width, kMaxSide);
    height = std::min(height, kMaxSide);
    std::vector<uint32_t> copy(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(copy.data() + static_cast<size_t>(y) * width,
                    reinterpret_cast<const uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * strideBytes,
                    static_cast<size_t>(width) * 4);
    {
        std::lock_guard<std::mutex> hold(display->lock);
        if (!display->alive) return;
        // A picture still waiting, with nothing else for the window after
        // it, is replaced.
        for (auto it = display->queue.rbegin(); it != display->queue.rend(); ++it) {
            if (it->tag != tag || it->kind == Command::Sync) continue;
            if (it->kind != Command::Present) break;
            it->data.swap(copy);
            it->width = width;
            it->height = height;
            return;
        }
        Command command;
        command.kind = Command::Present;
        command.tag = tag;
        command.width = width;
        command.height = height;
        command.data.swap(copy);
        display->queue.push_back(std::move(command));
    }
    Wake(display);
}

void EmbedX11Window(X11Display* display, uintptr_t tag, uintptr_t parent) {
    Command command;
    command.kind = Command::Embed;
    command.tag = tag;
    command.parent = parent;
    Enqueue(display, std::move(command));
}

uintptr_t X11WindowId(X11Display* display, uintptr_t tag) {
    std::lock_guard<std::mutex> hold(display->lock);
    auto found = display->published.find(tag);
    return found == display->published.end() ? 0 : static_cast<uintptr_t>(found->second);
}
