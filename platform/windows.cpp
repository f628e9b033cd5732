// Windows: visibility, enabling, geometry and z-order, the user-data slot,
// titles, what a back end is told of a top-level window, and the default
// window procedure. Creation and destruction live in window_lifetime.cpp,
// classes in window_classes.cpp.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/core.h"

using namespace tqwin;

// Returns the window's previous visibility, not whether the call worked. The state changes under
// the lock; the message, the back end and the repaint follow without it.
BOOL ShowWindow(HWND window, int command) {
    const bool show = command != SW_HIDE;
    bool wasVisible = false;
    bool topLevel = false;
    TqTopLevelInfo info{};
    {
        std::lock_guard<std::mutex> guard(S().lock);
        WindowRecord* w = FindWindowLocked(Id(window));
        if (w == nullptr || w->destroying) return FALSE;
        wasVisible = w->visible;
        // No change means no message and no call to the back end, so repeated calls cost little.
        if (wasVisible == show) return wasVisible ? TRUE : FALSE;
        w->visible = show;
        if (show) {
            w->style |= WS_VISIBLE;
            // The whole visible subtree is invalidated, because InvalidateTreeLocked passed over
            // it while it was hidden.
            InvalidateTreeLocked(w, true);
        } else {
            w->style &= ~WS_VISIBLE;
            if (w->parent != 0) {
                if (WindowRecord* p = FindWindowAnyLocked(w->parent)) {
                    // Hiding a child uncovers part of its parent, which has to be painted again
                    // there.
                    RECT r = WindowRectInParent(w);
                    InvalidateLocked(p, &r, true);
                }
            }
        }
        topLevel = w->parent == 0;
        if (topLevel) {
            // Set at the first show and kept when the window is hidden, so later title, icon and
            // size changes still reach the back end and the window is destroyed there in the end.
            if (show) w->onBackend = true;
            // Copied under the lock so that the back end can be called later without it.
            FillTopLevelInfoLocked(w, &info);
        }
    }
    DeliverOrSendOn(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    if (topLevel) {
        WithBackend([&](const TqBackendOps* ops) {
            if (show) {
                ops->show(window, info);
            } else {
                ops->hide(window);
            }
        });
        if (show) {
            HICON big = nullptr;
            {
                std::lock_guard<std::mutex> guard(S().lock);
                // An icon set before the first show was stored but not sent on, so it is sent now.
                // The window is looked up again because the WM_SHOWWINDOW handler may have changed
                // or destroyed it.
                if (WindowRecord* w = FindWindowLocked(Id(window))) big = w->bigIcon;
            }
            if (big != nullptr) WithBackend([&](const TqBackendOps* ops) { ops->setIcon(window, big); });
        }
    } else {
        HWND parent = GetParent(window);
        if (parent != nullptr) PictureChanged(parent);
    }
    PictureChanged(window);
    return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    // Considers the ancestors as well, unlike the result of ShowWindow, which reflects the
    // window's own flag.
    return w != nullptr && VisibleLocked(w) ? TRUE : FALSE;
}

// Returns TRUE if the window was disabled before the call: enabling a disabled window gives TRUE,
// disabling an enabled one FALSE. If the state does not change, WM_ENABLE is not sent.
BOOL EnableWindow(HWND window, BOOL enable) {
    bool wasDisabled = false;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        WindowRecord* w = FindWindowLocked(Id(window));
        if (w == nullptr) return FALSE;
        wasDisabled = !w->enabled;
        const bool nowEnabled = enable != FALSE;
        if (w->enabled == nowEnabled) return wasDisabled ? TRUE : FALSE;
        w->enabled = nowEnabled;
        if (nowEnabled) {
            w->style &= ~WS_DISABLED;
        } else {
            w->style |= WS_DISABLED;
            // A disabled window must not keep the keyboard focus or the mouse capture. Focus held
            // by one of its children is not touched.
            if (S().focus == w->handle) S().focus = 0;
            if (S().capture == w->handle) S().capture = 0;
        }
    }
    DeliverOrSendOn(window, WM_ENABLE, enable != FALSE ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    return w != nullptr && w->enabled ? TRUE : FALSE;
}

// Changes the record, surface and update areas under one lock, then notifies GL, the procedure,
// the back end and the picture without it. The flags switch off single parts. Each step runs just
// if something really changed, so a call with the present values sends no WM_SIZE.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
    bool sized = false;
    bool moved = false;
    bool restacked = false;
    bool sizedHere = true;   // WM_SIZE is delivered here, on the owner's thread
    bool topLevel = false;
    int32_t clientWidth = 0;
    int32_t clientHeight = 0;
    int32_t screenX = 0;
    int32_t screenY = 0;
    std::vector<uintptr_t> contexts;
    HWND parent = nullptr;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        WindowRecord* w = FindWindowLocked(Id(window));
        if (w == nullptr || w->destroying) return FALSE;
        const RECT before = WindowRectInParent(w);
        if ((flags & SWP_NOMOVE) == 0 && (x != w->x || y != w->y)) {
            w->x = x;
            w->y = y;
            moved = true;
        }
        // Clamped before the comparison, so asking for a negative size when the size is already 0
        // is no change.
        width = std::max(width, 0);
        height = std::max(height, 0);
        // Taken before the new size is stored; the newly exposed strips are computed from these.
        const int32_t oldClientWidth = w->ClientWidth();
        const int32_t oldClientHeight = w->ClientHeight();
        if ((flags & SWP_NOSIZE) == 0 && (width != w->width || height != w->height)) {
            w->width = width;
            w->height = height;
            sized = true;
        }
        // Stacking is kept for children alone, as the order of the parent's list: the first is the
        // lowest, the last is on top.
        if ((flags & SWP_NOZORDER) == 0 && w->parent != 0) {
            WindowRecord* p = FindWindowAnyLocked(w->parent);
            if (p != nullptr) {
                std::vector<uintptr_t> order = p->children;
                // The window is taken out first. Naming the window itself as insertAfter therefore
                // finds nothing and puts it on top, like any handle that is not a sibling.
                Unlink(order, w->handle);
                if (insertAfter == HWND_TOP) {
                    order.push_back(w->handle);
                } else if (insertAfter == HWND_BOTTOM) {
                    order.insert(order.begin(), w->handle);
                } else {
                    auto it = std::find(order.begin(), order.end(), Id(insertAfter));
                    if (it == order.end()) {
                        order.push_back(w->handle);
                    } else {
                        // With children A, B, C, placing C after B first leaves A, B and then
                        // gives A, C, B: C now lies under B.
                        order.insert(it, w->handle);   // just below that sibling
                    }
                }
                // Compared with the old list, so that putting a window where it already is does
                // not cause a repaint.
                restacked = order != p->children;
                p->children = order;
            }
        }
        clientWidth = w->ClientWidth();
        clientHeight = w->ClientHeight();
        if (sized) {
            {
                std::lock_guard<std::mutex> pixels(w->surface->lock);
                w->surface->Resize(clientWidth, clientHeight);
            }
            const UINT classStyle = w->windowClass ? w->windowClass->style : 0;
            const bool widthChanged = clientWidth != oldClientWidth;
            const bool heightChanged = clientHeight != oldClientHeight;
            // A class with CS_HREDRAW or CS_VREDRAW is repainted whole when that dimension of the
            // client area changes.
            if (((classStyle & CS_HREDRAW) != 0 && widthChanged) || ((classStyle & CS_VREDRAW) != 0 && heightChanged)) {
                InvalidateLocked(w, nullptr, true);
            } else {
                // Otherwise just the exposed strips are needed. From 100x80 to 120x80 the right
                // strip is {100,0,120,80} and the bottom one is empty. When both sides grow, the
                // two strips join into the whole client area. When a side shrinks, its strip is
                // empty and is ignored.
                RECT right{oldClientWidth, 0, clientWidth, clientHeight};
                RECT bottom{0, oldClientHeight, clientWidth, clientHeight};
                InvalidateLocked(w, &right, true);
                InvalidateLocked(w, &bottom, true);
            }
            contexts = w->glContexts;
        }
        if ((moved || sized) && w->parent != 0 && w->visible) {
            if (WindowRecord* p = FindWindowAnyLocked(w->parent)) {
                RECT old = before;
                // The parent repaints the area that the child covered before the change, hence the
                // rectangle saved at the start.
                InvalidateLocked(p, &old, true);
            }
        }
        // A moved window is repainted without asking for its background to be erased.
        if (moved && w->visible) InvalidateLocked(w, nullptr, false);
        // Another thread's window hears of its new size before it can paint.
        if (sized && w->ownerThread != CurrentThreadIdInternal()) {
            SendOnLocked(w, WM_SIZE, SIZE_RESTORED,
                         MAKELPARAM(static_cast<uint32_t>(clientWidth), static_cast<uint32_t>(clientHeight)));
            // The message was queued under the same lock that changed the size, so this thread
            // must not deliver it a second time.
            sizedHere = false;
        }
        topLevel = w->parent == 0;
        parent = AsHandle<HWND>(w->parent);
        screenX = w->x;
        screenY = w->y;
        // A window that was not shown yet is unknown to the back end; its geometry goes there with
        // the first ShowWindow.
        if (topLevel && !w->onBackend) topLevel = false;
    }
    if (sized) GlWindowResized(contexts, clientWidth, clientHeight);
    if (sized && sizedHere) CallWindowProcedure(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(clientWidth, clientHeight));
    if (topLevel && (moved || sized)) {
        WithBackend([&](const TqBackendOps* ops) {
            ops->setGeometry(window, screenX, screenY, clientWidth, clientHeight);
        });
    }
    // Comes after the geometry, so a first show already carries the new position and size.
    if ((flags & SWP_SHOWWINDOW) != 0) ShowWindow(window, SW_SHOW);
    if ((flags & SWP_HIDEWINDOW) != 0) ShowWindow(window, SW_HIDE);
    // A child is drawn as part of its parent's picture, so the parent is reported; a top-level
    // window is reported itself.
    if (moved || sized || restacked) PictureChanged(parent != nullptr ? parent : window);
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
    // SWP_NOZORDER makes SetWindowPos ignore the null insertAfter, which would otherwise mean the
    // top.
    return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | (repaint ? 0u : SWP_NOREDRAW));
}

BOOL GetClientRect(HWND window, RECT* rect) {
    if (rect == nullptr) return FALSE;
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    if (w == nullptr) return FALSE;
    *rect = RECT{0, 0, w->ClientWidth(), w->ClientHeight()};
    return TRUE;
}

// In screen coordinates, border included.
BOOL GetWindowRect(HWND window, RECT* rect) {
    if (rect == nullptr) return FALSE;
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    if (w == nullptr) return FALSE;
    POINT origin = ClientOriginLocked(w);
    // ClientOriginLocked lies inside the border, so the border is taken off again. For a client
    // origin of 111, a border of 1 and a width of 30, left is 110 and right is 140.
    rect->left = origin.x - w->border;
    rect->top = origin.y - w->border;
    rect->right = rect->left + w->width;
    rect->bottom = rect->top + w->height;
    return TRUE;
}

// With the client origin at (111, 71), client point (5, 5) becomes (116, 76). ScreenToClient is
// the exact inverse. On failure the point is left as it was.
BOOL ClientToScreen(HWND window, POINT* point) {
    if (point == nullptr) return FALSE;
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    if (w == nullptr) return FALSE;
    POINT origin = ClientOriginLocked(w);
    point->x += origin.x;
    point->y += origin.y;
    return TRUE;
}

BOOL ScreenToClient(HWND window, POINT* point) {
    if (point == nullptr) return FALSE;
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    if (w == nullptr) return FALSE;
    POINT origin = ClientOriginLocked(w);
    point->x -= origin.x;
    point->y -= origin.y;
    return TRUE;
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    // GWL_USERDATA is the one slot that can be written. A result of 0 may mean failure or a
    // previous value of 0; the two cannot be told apart here.
    if (w == nullptr || index != GWL_USERDATA) return 0;
    LONG_PTR previous = w->userData;
    w->userData = value;
    return previous;
}

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    if (w == nullptr) return 0;
    if (index == GWL_USERDATA) return w->userData;
    // Passing through int32_t extends the sign, as a 32-bit LONG would: style 0x80000000 comes
    // back negative. The visible and disabled bits are current, because ShowWindow and
    // EnableWindow maintain them.
    if (index == GWL_STYLE) return static_cast<LONG_PTR>(static_cast<int32_t>(w->style));
    return 0;
}

LONG_PTR SetWindowLongA(HWND window, int index, LONG_PTR value) { return SetWindowLongPtrA(window, index, value); }
LONG_PTR GetWindowLongA(HWND window, int index) { return GetWindowLongPtrA(window, index); }

BOOL SetWindowTextA(HWND window, LPCSTR text) {
    bool shown = false;
    // A local copy, so the text can be passed to the back end after the lock is released. Null
    // counts as an empty title.
    std::string title = text != nullptr ? text : "";
    {
        std::lock_guard<std::mutex> guard(S().lock);
        WindowRecord* w = FindWindowLocked(Id(window));
        if (w == nullptr) return FALSE;
        w->title = title;
        // Before the first show the title is just stored; ShowWindow then sends it with the rest
        // of the window's data.
        shown = w->parent == 0 && w->onBackend;
    }
    if (shown) WithBackend([&](const TqBackendOps* ops) { ops->setTitle(window, title.c_str()); });
    return TRUE;
}

int GetWindowTextA(HWND window, LPSTR text, int size) {
    if (text == nullptr || size <= 0) return 0;
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    if (w == nullptr) {
        text[0] = '\0';
        return 0;
    }
    // One byte is kept for the terminator. Title "Settings" with size 5 copies 4 bytes, gives
    // "Sett" and returns 4.
    const int n = std::min(static_cast<int>(w->title.size()), size - 1);
    std::memcpy(text, w->title.data(), static_cast<size_t>(n));
    text[n] = '\0';
    return n;
}

namespace tqwin {

// The caller holds S().lock. Width and height are those of the client area, and a title too long
// for the fixed field is cut and still terminated.
void FillTopLevelInfoLocked(const WindowRecord* window, TqTopLevelInfo* info) {
    info->x = window->x;
    info->y = window->y;
    info->width = window->ClientWidth();
    info->height = window->ClientHeight();
    info->style = window->style;
    std::snprintf(info->title, sizeof info->title, "%s", window->title.c_str());
    info->nativeParent = window->nativeParent;
}

}  // namespace tqwin

bool TqGetTopLevelInfo(HWND window, TqTopLevelInfo* info) {
    if (info == nullptr) return false;
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    // Children are refused, as the back end deals with top-level windows.
    if (w == nullptr || w->parent != 0) return false;
    FillTopLevelInfoLocked(w, info);
    return true;
}

BOOL TqSetNativeParent(HWND window, uintptr_t nativeParent) {
    {
        std::lock_guard<std::mutex> guard(S().lock);
        WindowRecord* w = FindWindowLocked(Id(window));
        if (w == nullptr || w->parent != 0) return FALSE;
        // Stored as well as passed on, so that the data for a later ShowWindow contains it.
        w->nativeParent = nativeParent;
    }
    WithBackend([&](const TqBackendOps* ops) { ops->setNativeParent(window, nativeParent); });
    return TRUE;
}

// Handles what a procedure passes on, and everything for a window whose procedure was cleared.
// Messages without a case give 0. S().lock must not be held by the caller, because several cases
// take it or call functions that do.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint{};
        // The pair runs although nothing is drawn between the two calls: in Win32 it is what
        // validates the update area, and without it WM_PAINT would keep coming.
        if (BeginPaint(window, &paint) != nullptr) EndPaint(window, &paint);
        return 0;
    }
    case WM_ERASEBKGND: {
        HBRUSH brush = nullptr;
        {
            std::lock_guard<std::mutex> guard(S().lock);
            WindowRecord* w = FindWindowLocked(Id(window));
            if (w != nullptr && w->windowClass) brush = w->windowClass->background;
        }
        // Returning 0 tells the sender that the background was not erased.
        if (brush == nullptr) return 0;
        RECT client{};
        GetClientRect(window, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
        return 1;
    }
    case WM_SETICON: {
        HICON previous = nullptr;
        bool shown = false;
        HICON icon = reinterpret_cast<HICON>(lParam);
        {
            std::lock_guard<std::mutex> guard(S().lock);
            WindowRecord* w = FindWindowLocked(Id(window));
            if (w == nullptr) return 0;
            // A reference into the record, usable just while the lock is held; the old icon is
            // therefore copied out before the slot is overwritten.
            HICON& slot = wParam == ICON_BIG ? w->bigIcon : w->smallIcon;
            previous = slot;
            slot = icon;
            // The back end gets the big icon of a top-level window it knows. Before the first show
            // the icon waits in the record, and ShowWindow sends it.
            shown = wParam == ICON_BIG && w->parent == 0 && w->onBackend;
        }
        if (shown) WithBackend([&](const TqBackendOps* ops) { ops->setIcon(window, icon); });
        // The previous icon goes back to the sender and is not deleted here.
        return reinterpret_cast<LRESULT>(previous);
    }
    case WM_GETICON: {
        std::lock_guard<std::mutex> guard(S().lock);
        WindowRecord* w = FindWindowLocked(Id(window));
        if (w == nullptr) return 0;
        return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? w->bigIcon : w->smallIcon);
    }
    case WM_MOUSEWHEEL: {
        HWND parent = nullptr;
        {
            std::lock_guard<std::mutex> guard(S().lock);
            WindowRecord* w = FindWindowLocked(Id(window));
            // This goes up one level. If the parent's procedure passes the message here too, it
            // climbs further, until a top-level window, whose parent is 0, ends it. Owners are not
            // followed.
            if (w != nullptr) parent = AsHandle<HWND>(w->parent);
        }
        // Passed up the tree; never waits for another thread.
        if (parent != nullptr) DeliverOrSendOn(parent, message, wParam, lParam);
        return 0;
    }
    default:
        return 0;
    }
}
