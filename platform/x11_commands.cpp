// The X thread's side of the queued commands: windows made, destroyed,
// shown, moved and sized, embedded in a foreign parent, titled, given icons
// and pictures.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/x11_display_internal.h"

namespace x11display {

namespace {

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

void FillBlack(X11Display* display, Drawable drawable, int32_t x, int32_t y, int32_t width, int32_t height) {
    XSetForeground(display->x, display->gc, BlackPixel(display->x, DefaultScreen(display->x)));
    XFillRectangle(display->x, drawable, display->gc, x, y, static_cast<unsigned>(width),
                   static_cast<unsigned>(height));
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


}  // namespace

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

// The server destroyed the window with its foreign parent: forgotten until
// it is shown or embedded again (the picture stays in the pixmap).
void ForgetDestroyedWindow(X11Display* display, uintptr_t tag, WindowState* state) {
    display->tagOf.erase(state->window);
    state->window = 0;
    state->mapped = false;
    state->sizeMoving = false;
    Publish(display, tag, 0);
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

}  // namespace x11display
