// The paint cycle: update regions (kept as one rectangle per window),
// synchronous updates, BeginPaint / EndPaint. WM_PAINT itself is made by
// the queue when a visible window is invalid and nothing else is waiting.
#include "platform/core.h"

using namespace tqwin;

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    if (w == nullptr) return FALSE;
    InvalidateLocked(w, rect, erase != FALSE);
    return TRUE;
}

// Sends WM_PAINT at once instead of waiting for the queue. An empty update rectangle or a window
// that is not visible counts as success with nothing sent.
BOOL UpdateWindow(HWND window) {
    {
        std::lock_guard<std::mutex> guard(S().lock);
        WindowRecord* w = FindWindowLocked(Id(window));
        if (w == nullptr) return FALSE;
        const RECT& u = w->update;
        if (u.left >= u.right || u.top >= u.bottom || !VisibleLocked(w)) return TRUE;
    }
    // Sent with the lock released, because the handler's BeginPaint takes the same lock.
    SendMessageA(window, WM_PAINT, 0, 0);
    return TRUE;
}

// Only reads the rectangle; unlike BeginPaint it leaves the window invalid. `rect` may be null
// when just the answer is wanted.
BOOL GetUpdateRect(HWND window, RECT* rect, BOOL) {
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    if (w == nullptr) return FALSE;
    const RECT& u = w->update;
    const bool empty = u.left >= u.right || u.top >= u.bottom;
    if (rect != nullptr) *rect = empty ? RECT{0, 0, 0, 0} : u;
    return empty ? FALSE : TRUE;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
    if (paint == nullptr) return nullptr;
    RECT area{0, 0, 0, 0};
    bool erase = false;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        WindowRecord* w = FindWindowLocked(Id(window));
        if (w == nullptr) return nullptr;
        const RECT& u = w->update;
        if (u.left < u.right && u.top < u.bottom) area = u;
        erase = w->erase;
        // Cleared before any drawing, so an invalidation made while painting is kept for the next
        // WM_PAINT. A handler that skips BeginPaint leaves the window invalid.
        w->update = RECT{0, 0, 0, 0};
        w->erase = false;
    }
    *paint = PAINTSTRUCT{};
    paint->rcPaint = area;
    paint->hdc = MakeWindowDcInternal(window, &area);
    if (paint->hdc == nullptr) return nullptr;
    paint->fErase = TRUE;
    if (erase) {
        // A nonzero answer means the background was erased; otherwise fErase stays TRUE and the
        // painter must do it.
        if (CallWindowProcedure(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0) != 0) {
            paint->fErase = FALSE;
        }
    } else {
        paint->fErase = FALSE;
    }
    return paint->hdc;
}

// Only gives back the DC; BeginPaint has already emptied the update rectangle.
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
    if (paint == nullptr) return FALSE;
    ReleaseDC(window, paint->hdc);
    return TRUE;
}
