// Windows: creation and destruction, the window tree with its z-order,
// geometry, visibility, enabling, the user-data slot, titles and the
// default window procedure. Classes live in window_classes.cpp.
#include <algorithm>
#include <cstdio>
#include <new>
#include <cstring>

#include "platform/core.h"

namespace tqwin {

namespace {

std::atomic<uintptr_t> gNextHandle{0x10000};

void Unlink(std::vector<uintptr_t>& list, uintptr_t handle) {
    list.erase(std::remove(list.begin(), list.end(), handle), list.end());
}

// Owned windows first, then the window, then its children, recursively.
void CollectTreeLocked(uintptr_t handle, std::vector<uintptr_t>& out) {
    WindowRecord* w = FindWindowAnyLocked(handle);
    if (w == nullptr || std::find(out.begin(), out.end(), handle) != out.end()) return;
    for (const auto& [id, other] : S().windows) {
        if (other->owner == handle && other->parent == 0) CollectTreeLocked(id, out);
    }
    out.push_back(handle);
    for (uintptr_t child : w->children) CollectTreeLocked(child, out);
}

// Window rectangle of a child in its parent's client coordinates.
RECT WindowRectInParent(const WindowRecord* w) { return RECT{w->x, w->y, w->x + w->width, w->y + w->height}; }

// What a removal leaves for after the lock.
struct Leftovers {
    std::vector<uintptr_t> glContexts;
    std::vector<uintptr_t> backendWindows;
    std::vector<HFONT> fonts;
};

void UnlinkFromParentLocked(WindowRecord* w) {
    if (w->parent == 0) return;
    WindowRecord* parent = FindWindowAnyLocked(w->parent);
    if (parent == nullptr) return;
    Unlink(parent->children, w->handle);
    if (w->visible && !parent->destroying) {
        RECT r = WindowRectInParent(w);
        InvalidateLocked(parent, &r, true);
    }
}

// Forgets one window record entirely.
void RemoveRecordLocked(uintptr_t handle, Leftovers& left) {
    auto it = S().windows.find(handle);
    if (it == S().windows.end()) return;
    WindowRecord* w = it->second.get();
    UnlinkFromParentLocked(w);
    if (S().focus == handle) S().focus = 0;
    if (S().capture == handle) S().capture = 0;
    if (ThreadQueue* q = w->queue) {
        q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(),
                                       [&](const Timer& t) { return t.window == handle; }),
                        q->timers.end());
        q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(),
                                       [&](const MSG& m) { return Id(m.hwnd) == handle; }),
                        q->posted.end());
        Unlink(q->windows, handle);
    }
    if (w->windowClass) w->windowClass->windowCount--;
    left.glContexts.insert(left.glContexts.end(), w->glContexts.begin(), w->glContexts.end());
    if (w->onBackend) left.backendWindows.push_back(handle);
    if (w->dialogFont != nullptr) left.fonts.push_back(w->dialogFont);
    // Windows it owned that are not being removed lose their owner.
    for (auto& [id, other] : S().windows) {
        if (other->owner == handle) other->owner = 0;
    }
    S().windows.erase(it);
}

void FinishRemoval(const Leftovers& left) {
    GlWindowDestroyed(left.glContexts);
    for (HFONT f : left.fonts) DeleteGdiObjectInternal(f);
    if (!left.backendWindows.empty()) {
        WithBackend([&](const TqBackendOps* ops) {
            for (uintptr_t h : left.backendWindows) ops->destroy(AsHandle<HWND>(h));
        });
    }
}

}  // namespace

uintptr_t NewHandle() { return gNextHandle.fetch_add(4, std::memory_order_relaxed); }

DWORD TickMs() {
    static const Clock::time_point start = Clock::now();
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void Surface::Resize(int32_t newWidth, int32_t newHeight) {
    newWidth = std::clamp(newWidth, 0, kTqMaxSurfaceSide);
    newHeight = std::clamp(newHeight, 0, kTqMaxSurfaceSide);
    if (newWidth == 0 || newHeight == 0) newWidth = newHeight = 0;
    if (newWidth == width && newHeight == height) return;
    std::vector<uint32_t> next;
    try {
        next.assign(static_cast<size_t>(newWidth) * static_cast<size_t>(newHeight), 0u);
    } catch (const std::bad_alloc&) {
        pixels.clear();
        pixels.shrink_to_fit();
        width = height = 0;
        char text[128];
        std::snprintf(text, sizeof text, "no memory for a %dx%d drawing surface; the window draws nothing",
                      newWidth, newHeight);
        ReportLayerError(TQ_ERROR_SURFACE_MEMORY, text);
        return;
    }
    const int32_t w = std::min(width, newWidth);
    const int32_t h = std::min(height, newHeight);
    for (int32_t row = 0; w > 0 && row < h; ++row) {
        std::memcpy(next.data() + static_cast<size_t>(row) * newWidth, pixels.data() + static_cast<size_t>(row) * width,
                    static_cast<size_t>(w) * sizeof(uint32_t));
    }
    pixels.swap(next);
    width = newWidth;
    height = newHeight;
}

State& S() {
    static State* state = new State;   // outlives every thread and module
    return *state;
}

WindowRecord* FindWindowAnyLocked(uintptr_t handle) {
    auto it = S().windows.find(handle);
    return it == S().windows.end() ? nullptr : it->second.get();
}

WindowRecord* FindWindowLocked(uintptr_t handle) { return FindWindowAnyLocked(handle); }

bool VisibleLocked(const WindowRecord* w) {
    while (w != nullptr) {
        if (!w->visible) return false;
        if (w->parent == 0) return true;
        w = FindWindowAnyLocked(w->parent);
    }
    return false;
}

uintptr_t TopLevelOfLocked(uintptr_t handle) {
    WindowRecord* w = FindWindowAnyLocked(handle);
    while (w != nullptr && w->parent != 0) {
        WindowRecord* p = FindWindowAnyLocked(w->parent);
        if (p == nullptr) return 0;
        w = p;
    }
    return w == nullptr ? 0 : w->handle;
}

POINT ClientOriginLocked(const WindowRecord* w) {
    POINT p{0, 0};
    while (w != nullptr) {
        p.x += w->x + w->border;
        p.y += w->y + w->border;
        if (w->parent == 0) break;
        w = FindWindowAnyLocked(w->parent);
    }
    return p;
}

void InvalidateLocked(WindowRecord* w, const RECT* rect, bool erase) {
    RECT r{0, 0, w->ClientWidth(), w->ClientHeight()};
    if (rect != nullptr) {
        r.left = std::max(r.left, rect->left);
        r.top = std::max(r.top, rect->top);
        r.right = std::min(r.right, rect->right);
        r.bottom = std::min(r.bottom, rect->bottom);
    }
    if (r.left >= r.right || r.top >= r.bottom) return;
    RECT& u = w->update;
    if (u.left >= u.right || u.top >= u.bottom) {
        u = r;
    } else {
        u.left = std::min(u.left, r.left);
        u.top = std::min(u.top, r.top);
        u.right = std::max(u.right, r.right);
        u.bottom = std::max(u.bottom, r.bottom);
    }
    if (erase) w->erase = true;
    if (w->queue != nullptr) w->queue->wake.notify_all();
}

void InvalidateTreeLocked(WindowRecord* w, bool erase) {
    InvalidateLocked(w, nullptr, erase);
    for (uintptr_t child : w->children) {
        WindowRecord* c = FindWindowAnyLocked(child);
        if (c != nullptr && c->visible) InvalidateTreeLocked(c, erase);
    }
}

std::shared_ptr<Surface> WindowSurface(HWND window, int32_t* width, int32_t* height) {
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    if (w == nullptr) return nullptr;
    if (width != nullptr) *width = w->ClientWidth();
    if (height != nullptr) *height = w->ClientHeight();
    return w->surface;
}

LRESULT CallWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC procedure = nullptr;
    std::vector<uintptr_t> contexts;
    int32_t width = 0;
    int32_t height = 0;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        WindowRecord* w = FindWindowAnyLocked(Id(window));
        if (w == nullptr) return 0;
        procedure = w->procedure;
        if (message == WM_SIZE) {
            contexts = w->glContexts;
            width = w->ClientWidth();
            height = w->ClientHeight();
        }
    }
    // On the window's thread, where its contexts are current, a new size
    // reaches their targets before the procedure sets up its viewport.
    if (!contexts.empty()) GlWindowResized(contexts, width, height);
    if (procedure == nullptr) return DefWindowProcA(window, message, wParam, lParam);
    return procedure(window, message, wParam, lParam);
}

void DeliverOrSendOn(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    bool direct = false;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        WindowRecord* w = FindWindowAnyLocked(Id(window));
        if (w == nullptr) return;
        direct = w->ownerThread == CurrentThreadIdInternal();
        if (!direct) SendOnLocked(w, message, wParam, lParam);
    }
    if (direct) CallWindowProcedure(window, message, wParam, lParam);
}

void ThreadEnding() {
    Leftovers left;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        auto it = S().queues.find(CurrentThreadIdInternal());
        if (it == S().queues.end()) return;
        ThreadQueue* q = it->second;
        std::vector<uintptr_t> all;
        const std::vector<uintptr_t> roots = q->windows;
        for (uintptr_t h : roots) CollectTreeLocked(h, all);
        for (uintptr_t h : all) {
            if (WindowRecord* w = FindWindowAnyLocked(h)) w->destroying = true;
        }
        for (uintptr_t h : all) RemoveRecordLocked(h, left);
        // Senders waiting on this thread get 0.
        for (auto& sent : q->sent) {
            sent->done = true;
            if (sent->waiter != nullptr) sent->waiter->wake.notify_all();
        }
        S().queues.erase(it);
        delete q;
        S().idleChanged.notify_all();
    }
    FinishRemoval(left);
}

}  // namespace tqwin

using namespace tqwin;

// ---------------------------------------------------------------------------
// Windows

namespace tqwin {

// Creation shared by CreateWindowExA and CreateDialogParamA: makes the
// record and delivers the creation messages. `dialogProcedure` is set for
// dialogs before the first message.
HWND CreateWindowInternal(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x,
                          int y, int width, int height, HWND parent, HINSTANCE module, void* createParam,
                          DLGPROC dialogProcedure, HFONT dialogFont) {
    if (className == nullptr) return nullptr;
    uintptr_t handle = 0;
    int32_t clientWidth = 0;
    int32_t clientHeight = 0;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        EnsureBuiltInClassesLocked();
        auto windowClass = LookUpClassLocked(Id(module), className);
        if (windowClass == nullptr) return nullptr;
        const bool child = (style & WS_CHILD) != 0;
        WindowRecord* parentRecord = nullptr;
        if (parent != nullptr) {
            parentRecord = FindWindowLocked(Id(parent));
            if (parentRecord == nullptr || parentRecord->destroying) return nullptr;
        } else if (child) {
            return nullptr;
        }
        auto w = std::make_unique<WindowRecord>();
        w->handle = handle = NewHandle();
        w->ownerThread = CurrentThreadIdInternal();
        w->queue = CurrentQueueLocked();
        w->windowClass = windowClass;
        w->procedure = windowClass->procedure;
        w->dialogProcedure = dialogProcedure;
        w->dialog = dialogProcedure != nullptr;
        w->dialogFont = dialogFont;
        w->style = style & ~WS_VISIBLE;
        w->exStyle = exStyle;
        w->enabled = (style & WS_DISABLED) == 0;
        w->border = (child && (style & WS_BORDER) != 0) ? 1 : 0;
        if (x == CW_USEDEFAULT) {
            x = 0;
            y = 0;
        }
        if (width == CW_USEDEFAULT) {
            width = child ? 0 : 640;
            height = child ? 0 : 480;
        }
        w->x = x;
        w->y = y;
        w->width = std::max(width, 0);
        w->height = std::max(height, 0);
        if (child) {
            w->parent = parentRecord->handle;
            parentRecord->children.push_back(handle);
        } else if (parentRecord != nullptr) {
            w->owner = TopLevelOfLocked(parentRecord->handle);
        }
        w->title = windowName != nullptr ? windowName : "";
        w->surface = std::make_shared<Surface>();
        {
            std::lock_guard<std::mutex> pixels(w->surface->lock);
            w->surface->Resize(w->ClientWidth(), w->ClientHeight());
        }
        clientWidth = w->ClientWidth();
        clientHeight = w->ClientHeight();
        windowClass->windowCount++;
        w->queue->windows.push_back(handle);
        S().windows.emplace(handle, std::move(w));
    }
    HWND window = AsHandle<HWND>(handle);
    CREATESTRUCTA create{};
    create.lpCreateParams = createParam;
    create.hInstance = module;
    create.hwndParent = parent;
    create.cx = width;
    create.cy = height;
    create.x = x;
    create.y = y;
    create.style = static_cast<LONG>(style);
    create.lpszName = windowName;
    create.lpszClass = className;
    create.dwExStyle = exStyle;
    if (CallWindowProcedure(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(window);
        return nullptr;
    }
    if (!IsWindow(window)) return nullptr;
    CallWindowProcedure(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(clientWidth, clientHeight));
    if ((style & WS_VISIBLE) != 0 && IsWindow(window)) ShowWindow(window, SW_SHOW);
    return IsWindow(window) ? window : nullptr;
}

}  // namespace tqwin

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU, HINSTANCE module, LPVOID createParam) {
    return CreateWindowInternal(exStyle, className, windowName, style, x, y, width, height, parent, module,
                                createParam, nullptr, nullptr);
}

BOOL DestroyWindow(HWND window) {
    std::vector<uintptr_t> tree;
    const DWORD me = CurrentThreadIdInternal();
    std::vector<bool> mine;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        WindowRecord* w = FindWindowLocked(Id(window));
        if (w == nullptr || w->destroying) return FALSE;
        CollectTreeLocked(w->handle, tree);
        for (uintptr_t h : tree) {
            WindowRecord* r = FindWindowAnyLocked(h);
            r->destroying = true;
            mine.push_back(r->ownerThread == me);
            if (S().focus == h) S().focus = 0;
            if (S().capture == h) S().capture = 0;
        }
        UnlinkFromParentLocked(w);   // the parent link stays for GetParent during WM_DESTROY
    }
    for (size_t i = 0; i < tree.size(); ++i) {
        if (mine[i]) CallWindowProcedure(AsHandle<HWND>(tree[i]), WM_DESTROY, 0, 0);
    }
    for (size_t i = tree.size(); i-- > 0;) {
        if (mine[i]) CallWindowProcedure(AsHandle<HWND>(tree[i]), WM_NCDESTROY, 0, 0);
    }
    Leftovers left;
    HWND parentToRepaint = nullptr;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        if (WindowRecord* w = FindWindowAnyLocked(Id(window))) {
            if (w->parent != 0) parentToRepaint = AsHandle<HWND>(w->parent);
        }
        for (size_t i = 0; i < tree.size(); ++i) {
            // A window of another thread goes without its messages: that
            // thread is woken (WM_NULL), so that it can see its window gone.
            WindowRecord* r = mine[i] ? nullptr : FindWindowAnyLocked(tree[i]);
            ThreadQueue* other = r != nullptr ? r->queue : nullptr;
            RemoveRecordLocked(tree[i], left);
            if (other != nullptr) PostLocked(other, MSG{nullptr, WM_NULL, 0, 0, TickMs(), S().cursor});
        }
    }
    FinishRemoval(left);
    if (parentToRepaint != nullptr) PictureChanged(parentToRepaint);
    return TRUE;
}

BOOL IsWindow(HWND window) {
    std::lock_guard<std::mutex> guard(S().lock);
    return FindWindowLocked(Id(window)) != nullptr ? TRUE : FALSE;
}

HWND GetParent(HWND window) {
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    if (w == nullptr) return nullptr;
    return AsHandle<HWND>(w->parent != 0 ? w->parent : w->owner);
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    if (processId != nullptr) *processId = w != nullptr ? 1 : 0;
    return w != nullptr ? w->ownerThread : 0;
}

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
        if (wasVisible == show) return wasVisible ? TRUE : FALSE;
        w->visible = show;
        if (show) {
            w->style |= WS_VISIBLE;
            InvalidateTreeLocked(w, true);
        } else {
            w->style &= ~WS_VISIBLE;
            if (w->parent != 0) {
                if (WindowRecord* p = FindWindowAnyLocked(w->parent)) {
                    RECT r = WindowRectInParent(w);
                    InvalidateLocked(p, &r, true);
                }
            }
        }
        topLevel = w->parent == 0;
        if (topLevel) {
            if (show) w->onBackend = true;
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
    return w != nullptr && VisibleLocked(w) ? TRUE : FALSE;
}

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
        width = std::max(width, 0);
        height = std::max(height, 0);
        const int32_t oldClientWidth = w->ClientWidth();
        const int32_t oldClientHeight = w->ClientHeight();
        if ((flags & SWP_NOSIZE) == 0 && (width != w->width || height != w->height)) {
            w->width = width;
            w->height = height;
            sized = true;
        }
        if ((flags & SWP_NOZORDER) == 0 && w->parent != 0) {
            WindowRecord* p = FindWindowAnyLocked(w->parent);
            if (p != nullptr) {
                std::vector<uintptr_t> order = p->children;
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
                        order.insert(it, w->handle);   // just below that sibling
                    }
                }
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
            if (((classStyle & CS_HREDRAW) != 0 && widthChanged) || ((classStyle & CS_VREDRAW) != 0 && heightChanged)) {
                InvalidateLocked(w, nullptr, true);
            } else {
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
                InvalidateLocked(p, &old, true);
            }
        }
        if (moved && w->visible) InvalidateLocked(w, nullptr, false);
        // Another thread's window hears of its new size before it can paint.
        if (sized && w->ownerThread != CurrentThreadIdInternal()) {
            SendOnLocked(w, WM_SIZE, SIZE_RESTORED,
                         MAKELPARAM(static_cast<uint32_t>(clientWidth), static_cast<uint32_t>(clientHeight)));
            sizedHere = false;
        }
        topLevel = w->parent == 0;
        parent = AsHandle<HWND>(w->parent);
        screenX = w->x;
        screenY = w->y;
        if (topLevel && !w->onBackend) topLevel = false;
    }
    if (sized) GlWindowResized(contexts, clientWidth, clientHeight);
    if (sized && sizedHere) CallWindowProcedure(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(clientWidth, clientHeight));
    if (topLevel && (moved || sized)) {
        WithBackend([&](const TqBackendOps* ops) {
            ops->setGeometry(window, screenX, screenY, clientWidth, clientHeight);
        });
    }
    if ((flags & SWP_SHOWWINDOW) != 0) ShowWindow(window, SW_SHOW);
    if ((flags & SWP_HIDEWINDOW) != 0) ShowWindow(window, SW_HIDE);
    if (moved || sized || restacked) PictureChanged(parent != nullptr ? parent : window);
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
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

BOOL GetWindowRect(HWND window, RECT* rect) {
    if (rect == nullptr) return FALSE;
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    if (w == nullptr) return FALSE;
    POINT origin = ClientOriginLocked(w);
    rect->left = origin.x - w->border;
    rect->top = origin.y - w->border;
    rect->right = rect->left + w->width;
    rect->bottom = rect->top + w->height;
    return TRUE;
}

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
    if (index == GWL_STYLE) return static_cast<LONG_PTR>(static_cast<int32_t>(w->style));
    return 0;
}

LONG_PTR SetWindowLongA(HWND window, int index, LONG_PTR value) { return SetWindowLongPtrA(window, index, value); }
LONG_PTR GetWindowLongA(HWND window, int index) { return GetWindowLongPtrA(window, index); }

BOOL SetWindowTextA(HWND window, LPCSTR text) {
    bool shown = false;
    std::string title = text != nullptr ? text : "";
    {
        std::lock_guard<std::mutex> guard(S().lock);
        WindowRecord* w = FindWindowLocked(Id(window));
        if (w == nullptr) return FALSE;
        w->title = title;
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
    const int n = std::min(static_cast<int>(w->title.size()), size - 1);
    std::memcpy(text, w->title.data(), static_cast<size_t>(n));
    text[n] = '\0';
    return n;
}

namespace tqwin {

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
    if (w == nullptr || w->parent != 0) return false;
    FillTopLevelInfoLocked(w, info);
    return true;
}

BOOL TqSetNativeParent(HWND window, uintptr_t nativeParent) {
    {
        std::lock_guard<std::mutex> guard(S().lock);
        WindowRecord* w = FindWindowLocked(Id(window));
        if (w == nullptr || w->parent != 0) return FALSE;
        w->nativeParent = nativeParent;
    }
    WithBackend([&](const TqBackendOps* ops) { ops->setNativeParent(window, nativeParent); });
    return TRUE;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint{};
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
            HICON& slot = wParam == ICON_BIG ? w->bigIcon : w->smallIcon;
            previous = slot;
            slot = icon;
            shown = wParam == ICON_BIG && w->parent == 0 && w->onBackend;
        }
        if (shown) WithBackend([&](const TqBackendOps* ops) { ops->setIcon(window, icon); });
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
