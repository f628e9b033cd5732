// Input: mouse routing by hit-test or capture, focus, keys, and the events
// that back ends (and the synthetic input calls) report for top-level
// windows: moves, interactive sizing, resizes, close requests.
#include <algorithm>

#include "platform/core.h"
#include "platform/tqwin_testing.h"

namespace tqwin {
namespace {

// The right and bottom edges are outside: with windowOrigin.x 48 and width 100, x from 48 to 147
// counts and 148 does not. A window of zero width or height contains no point.
bool Contains(const WindowRecord* w, POINT screen, POINT windowOrigin) {
    return screen.x >= windowOrigin.x && screen.y >= windowOrigin.y && screen.x < windowOrigin.x + w->width &&
           screen.y < windowOrigin.y + w->height;
}

// The deepest visible window of `w`'s tree under the screen point; null
// when the point is outside `w`.
WindowRecord* HitTestLocked(WindowRecord* w, POINT screen) {
    POINT client = ClientOriginLocked(w);
    // The client area starts inside the border, so the outer corner is found by stepping back:
    // client.x 50 with border 2 gives 48. A click on the border still hits the window.
    POINT origin{client.x - w->border, client.y - w->border};
    // An invisible window, or a point outside it, ends the search for its whole subtree, so a
    // child reaching past its parent is not hit there.
    if (!w->visible || !Contains(w, screen, origin)) return nullptr;
    // Children are tried last to first, so where siblings overlap the later one in the list wins.
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
        WindowRecord* child = FindWindowAnyLocked(*it);
        if (child == nullptr || child->destroying) continue;
        if (WindowRecord* hit = HitTestLocked(child, screen)) return hit;
    }
    // No child took the point. A disabled window is returned as well; RouteMouse decides what to
    // do with it.
    return w;
}

bool IsButtonMessage(UINT m) {
    return m == WM_LBUTTONDOWN || m == WM_LBUTTONUP || m == WM_LBUTTONDBLCLK || m == WM_RBUTTONDOWN ||
           m == WM_RBUTTONUP || m == WM_RBUTTONDBLCLK;
}

// Turns a point in client coordinates of `window` into a screen point, picks the receiver and
// posts to its queue. `window` only says where the point was measured and need not be the
// receiver; true means a message was posted.
bool RouteMouse(HWND window, UINT message, int32_t x, int32_t y, WPARAM keyState) {
    if (message != WM_MOUSEMOVE && message != WM_MOUSEWHEEL && !IsButtonMessage(message)) return false;
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    if (w == nullptr || w->destroying) return false;
    POINT origin = ClientOriginLocked(w);
    POINT screen{origin.x + x, origin.y + y};
    // Kept even when no window takes the message, because TqBackendKey stamps its messages with
    // this point.
    S().cursor = screen;
    WindowRecord* target = nullptr;
    // The wheel ignores capture and goes to the focus window, or to the window under the pointer
    // when there is no focus. Its lParam carries screen coordinates, unlike the messages below.
    if (message == WM_MOUSEWHEEL) {
        target = FindWindowLocked(S().focus);
        if (target == nullptr) target = HitTestLocked(FindWindowLocked(TopLevelOfLocked(w->handle)), screen);
        if (target == nullptr || target->queue == nullptr) return false;
        PostLocked(target->queue, MSG{AsHandle<HWND>(target->handle), message, keyState,
                                      MAKELPARAM(static_cast<uint32_t>(screen.x), static_cast<uint32_t>(screen.y)),
                                      TickMs(), screen});
        return true;
    }
    // Capture skips both the hit test and the enabled check, so a drag keeps reporting after the
    // pointer leaves the window.
    if (S().capture != 0) {
        target = FindWindowLocked(S().capture);
    } else if (WindowRecord* top = FindWindowLocked(TopLevelOfLocked(w->handle))) {
        target = HitTestLocked(top, screen);
        // A message over a disabled window is dropped, not offered to its parent.
        if (target != nullptr && !target->enabled) target = nullptr;
    }
    if (target == nullptr || target->destroying || target->queue == nullptr) return false;
    const UINT classStyle = target->windowClass ? target->windowClass->style : 0;
    // Only classes with CS_DBLCLKS get double clicks; for others the second press becomes an
    // ordinary button-down, so no press is lost.
    if ((classStyle & CS_DBLCLKS) == 0) {
        if (message == WM_LBUTTONDBLCLK) message = WM_LBUTTONDOWN;
        if (message == WM_RBUTTONDBLCLK) message = WM_RBUTTONDOWN;
    }
    // The point is made relative to the receiver. Screen (110, 85) with a captured window's client
    // origin at (200, 80) gives (-90, 5); the negative x is packed as the low word 0xFFA6.
    POINT targetOrigin = ClientOriginLocked(target);
    const int32_t cx = screen.x - targetOrigin.x;
    const int32_t cy = screen.y - targetOrigin.y;
    PostLocked(target->queue, MSG{AsHandle<HWND>(target->handle), message, keyState,
                                  MAKELPARAM(static_cast<uint32_t>(cx), static_cast<uint32_t>(cy)), TickMs(),
                                  screen});
    return true;
}

bool IsTopLevel(HWND window) {
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    return w != nullptr && !w->destroying && w->parent == 0;
}

// Looks the window up again, because the lock was released after IsTopLevel and the window may
// have gone since.
void SendOnToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    if (w != nullptr && !w->destroying) SendOnLocked(w, message, wParam, lParam);
}

}  // namespace
}  // namespace tqwin

using namespace tqwin;

HWND SetCapture(HWND window) {
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    const uintptr_t previous = S().capture;
    // A failed call leaves the capture as it was. Null is also the result when nothing had the
    // capture before.
    if (w == nullptr || w->destroying) return nullptr;
    S().capture = w->handle;
    return AsHandle<HWND>(previous);
}

BOOL ReleaseCapture() {
    std::lock_guard<std::mutex> guard(S().lock);
    S().capture = 0;
    return TRUE;
}

HWND GetCapture() {
    std::lock_guard<std::mutex> guard(S().lock);
    return AsHandle<HWND>(S().capture);
}

// Null clears the focus. A missing, destroying or disabled window changes nothing and returns
// null.
HWND SetFocus(HWND window) {
    uintptr_t previous = 0;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        previous = S().focus;
        if (window != nullptr) {
            WindowRecord* w = FindWindowLocked(Id(window));
            if (w == nullptr || w->destroying || !w->enabled) return nullptr;
        }
        if (previous == Id(window)) return AsHandle<HWND>(previous);
        S().focus = Id(window);
    }
    // Both messages go out after the guard's scope ends, since S().lock is a std::mutex and cannot
    // be taken twice by one thread. S().focus already names the new window by then; each message
    // carries the other window in wParam.
    if (previous != 0) DeliverOrSendOn(AsHandle<HWND>(previous), WM_KILLFOCUS, Id(window), 0);
    if (window != nullptr) DeliverOrSendOn(window, WM_SETFOCUS, previous, 0);
    return AsHandle<HWND>(previous);
}

HWND GetFocus() {
    std::lock_guard<std::mutex> guard(S().lock);
    return AsHandle<HWND>(S().focus);
}

bool TqBackendMouse(HWND window, UINT message, int32_t x, int32_t y, WPARAM keyState) {
    return RouteMouse(window, message, x, y, keyState);
}

// Keys go to the focus window alone; without one the key is dropped and the result is false.
bool TqBackendKey(UINT message, WPARAM virtualKey, LPARAM keyData) {
    if (message != WM_KEYDOWN && message != WM_KEYUP) return false;
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(S().focus);
    if (w == nullptr || w->destroying || w->queue == nullptr) return false;
    PostLocked(w->queue, MSG{AsHandle<HWND>(w->handle), message, virtualKey, keyData, TickMs(), S().cursor});
    return true;
}

// Records the position without sending a message. Child windows are ignored.
void TqBackendMoved(HWND window, int32_t x, int32_t y) {
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    if (w == nullptr || w->parent != 0) return;
    w->x = x;
    w->y = y;
}

void TqBackendSizeMoveBegin(HWND window) {
    if (IsTopLevel(window)) SendOnToWindow(window, WM_ENTERSIZEMOVE, 0, 0);
}

void TqBackendSizeMoveEnd(HWND window) {
    if (IsTopLevel(window)) SendOnToWindow(window, WM_EXITSIZEMOVE, 0, 0);
}

void TqBackendResized(HWND window, int32_t width, int32_t height) {
    std::vector<uintptr_t> contexts;
    width = std::max(width, 0);
    height = std::max(height, 0);
    {
        std::lock_guard<std::mutex> guard(S().lock);
        WindowRecord* w = FindWindowLocked(Id(window));
        if (w == nullptr || w->destroying || w->parent != 0) return;
        // An unchanged size sends no WM_SIZE and repaints nothing.
        if (w->width == width && w->height == height) return;
        const int32_t oldWidth = w->width;
        const int32_t oldHeight = w->height;
        w->width = width;
        w->height = height;
        {
            // The surface has its own lock, taken here inside S().lock; it keeps the pixels from
            // being resized while another holder uses them.
            std::lock_guard<std::mutex> pixels(w->surface->lock);
            w->surface->Resize(width, height);
        }
        const UINT classStyle = w->windowClass ? w->windowClass->style : 0;
        if (((classStyle & CS_HREDRAW) != 0 && width != oldWidth) ||
            ((classStyle & CS_VREDRAW) != 0 && height != oldHeight)) {
            InvalidateLocked(w, nullptr, true);
        } else {
            // Only the newly exposed strips are invalidated. Growing from 100x50 to 120x60 gives
            // {100, 0, 120, 60} and {0, 50, 120, 60}; when a side shrinks, its strip has left past
            // right or top past bottom.
            RECT right{oldWidth, 0, width, height};
            RECT bottom{0, oldHeight, width, height};
            InvalidateLocked(w, &right, true);
            InvalidateLocked(w, &bottom, true);
        }
        // Copied under the lock, because the record must not be touched once the guard is gone and
        // GlWindowResized runs after that.
        contexts = w->glContexts;
        SendOnLocked(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<uint32_t>(width), static_cast<uint32_t>(height)));
    }
    GlWindowResized(contexts, width, height);
    PictureChanged(window);
}

void TqBackendCloseRequested(HWND window) {
    if (IsTopLevel(window)) PostMessageA(window, WM_CLOSE, 0, 0);
}

BOOL TqInjectMouse(HWND window, UINT message, int x, int y, WPARAM keyState) {
    return RouteMouse(window, message, x, y, keyState) ? TRUE : FALSE;
}

BOOL TqInjectKey(UINT message, WPARAM virtualKey, LPARAM keyData) {
    return TqBackendKey(message, virtualKey, keyData) ? TRUE : FALSE;
}

BOOL TqInjectClose(HWND window) {
    if (!IsTopLevel(window)) return FALSE;
    TqBackendCloseRequested(window);
    return TRUE;
}

// Plays a whole drag in order: enter, one resize, exit. Each step takes S().lock for itself, so
// the caller must not hold it.
BOOL TqInjectUserResize(HWND window, int width, int height) {
    if (!IsTopLevel(window)) return FALSE;
    TqBackendSizeMoveBegin(window);
    TqBackendResized(window, width, height);
    TqBackendSizeMoveEnd(window);
    return TRUE;
}
