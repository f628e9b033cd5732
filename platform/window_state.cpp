// The layer's window state: handles, the clock, drawing surfaces, lookups
// in the window tree, invalidation, calls of window procedures and the
// count of what the layer holds alive.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/core.h"
#include "platform/tqwin_testing.h"

namespace tqwin {

namespace {

// Starts well above 0, because records use 0 to mean no parent, no owner, no focus or no capture.
std::atomic<uintptr_t> gNextHandle{0x10000};

}  // namespace

void Unlink(std::vector<uintptr_t>& list, uintptr_t handle) {
    list.erase(std::remove(list.begin(), list.end(), handle), list.end());
}

// In the coordinates of the parent's client area, border included. Right and bottom are exclusive:
// x 10 with width 30 gives right 40.
RECT WindowRectInParent(const WindowRecord* w) { return RECT{w->x, w->y, w->x + w->width, w->y + w->height}; }

// Gives 0x10000, 0x10004, 0x10008 and so on, without reusing the handles of destroyed windows.
// Relaxed order is enough, as threads need distinct numbers and nothing more.
uintptr_t NewHandle() { return gNextHandle.fetch_add(4, std::memory_order_relaxed); }

// Counts from the first call, not from system start. A 32-bit value wraps after about 49.7 days,
// so compare two ticks by their unsigned difference.
DWORD TickMs() {
    static const Clock::time_point start = Clock::now();
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Keeps the overlapping top-left part of the picture and sets new pixels to 0. The caller holds
// the surface's lock. On every path pixels.size() equals width times height afterwards.
void Surface::Resize(int32_t newWidth, int32_t newHeight) {
    newWidth = std::clamp(newWidth, 0, kTqMaxSurfaceSide);
    newHeight = std::clamp(newHeight, 0, kTqMaxSurfaceSide);
    // If one side is 0, both become 0, so there is a single form of an empty surface.
    if (newWidth == 0 || newHeight == 0) newWidth = newHeight = 0;
    if (newWidth == width && newHeight == height) return;
    std::vector<uint32_t> next;
    try {
        next.assign(static_cast<size_t>(newWidth) * static_cast<size_t>(newHeight), 0u);
    } catch (const std::bad_alloc&) {
        // The old picture is given up as well, leaving a consistent 0 by 0 surface instead of one
        // whose size disagrees with the window. The window itself lives on.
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
        // Rows are copied one by one because the row length changes. From 4x3 to 6x2, two rows of
        // 4 pixels are copied, from offsets 0 and 4 to offsets 0 and 6, and the last 2 pixels of
        // each new row stay 0.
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

// The pointer may be used while S().lock is held; once it is released, another thread may free the
// record.
WindowRecord* FindWindowAnyLocked(uintptr_t handle) {
    auto it = S().windows.find(handle);
    return it == S().windows.end() ? nullptr : it->second.get();
}

// Windows being destroyed are found too, so callers that must refuse them test `destroying`
// themselves.
WindowRecord* FindWindowLocked(uintptr_t handle) { return FindWindowAnyLocked(handle); }

// A window counts as visible if it and all its ancestors are. A visible child of a hidden parent
// gives false, and so does a chain with a missing parent.
bool VisibleLocked(const WindowRecord* w) {
    while (w != nullptr) {
        if (!w->visible) return false;
        if (w->parent == 0) return true;
        w = FindWindowAnyLocked(w->parent);
    }
    return false;
}

// Follows parents, not owners. An unknown handle or a missing ancestor gives 0.
uintptr_t TopLevelOfLocked(uintptr_t handle) {
    WindowRecord* w = FindWindowAnyLocked(handle);
    while (w != nullptr && w->parent != 0) {
        WindowRecord* p = FindWindowAnyLocked(w->parent);
        if (p == nullptr) return 0;
        w = p;
    }
    return w == nullptr ? 0 : w->handle;
}

// Adds position and border at each level up to the top. A child at (10, 20) with border 1 in a
// borderless top-level window at (100, 50) gives (111, 71).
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
    // An area that is empty after clipping to the client area changes nothing, wakes nobody and
    // does not set the erase flag.
    if (r.left >= r.right || r.top >= r.bottom) return;
    RECT& u = w->update;
    if (u.left >= u.right || u.top >= u.bottom) {
        u = r;
    } else {
        // One bounding rectangle is kept, not a list: {0,0,10,10} joined with {20,20,30,30} gives
        // {0,0,30,30}, which includes area that nobody invalidated.
        u.left = std::min(u.left, r.left);
        u.top = std::min(u.top, r.top);
        u.right = std::max(u.right, r.right);
        u.bottom = std::max(u.bottom, r.bottom);
    }
    // The flag is raised but not lowered here, so a later call without erase does not cancel an
    // earlier one with it.
    if (erase) w->erase = true;
    if (w->queue != nullptr) w->queue->wake.notify_all();
}

void InvalidateTreeLocked(WindowRecord* w, bool erase) {
    InvalidateLocked(w, nullptr, erase);
    for (uintptr_t child : w->children) {
        WindowRecord* c = FindWindowAnyLocked(child);
        // Hidden children are skipped with their subtrees; ShowWindow invalidates them when they
        // appear.
        if (c != nullptr && c->visible) InvalidateTreeLocked(c, erase);
    }
}

std::shared_ptr<Surface> WindowSurface(HWND window, int32_t* width, int32_t* height) {
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    if (w == nullptr) return nullptr;
    if (width != nullptr) *width = w->ClientWidth();
    if (height != nullptr) *height = w->ClientHeight();
    // The shared pointer lets the caller go on drawing after the window is destroyed. The pixels
    // have their own lock, which the caller must take, as S().lock is released on return.
    return w->surface;
}

// Copies what it needs under the lock and calls the procedure without it, so the procedure may
// create, resize or destroy windows. It runs on the calling thread, so callers make sure that is
// the owner's. An unknown window gives 0.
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
    // Reached when TqReleaseModule has cleared the procedure of an unloaded module.
    if (procedure == nullptr) return DefWindowProcA(window, message, wParam, lParam);
    return procedure(window, message, wParam, lParam);
}

// Calls the procedure directly on the owner's thread and otherwise hands the message to that
// thread. No result comes back, so use it where the answer does not matter.
void DeliverOrSendOn(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    bool direct = false;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        WindowRecord* w = FindWindowAnyLocked(Id(window));
        if (w == nullptr) return;
        direct = w->ownerThread == CurrentThreadIdInternal();
        if (!direct) SendOnLocked(w, message, wParam, lParam);
    }
    // Outside the lock, because CallWindowProcedure takes it again.
    if (direct) CallWindowProcedure(window, message, wParam, lParam);
}

}  // namespace tqwin

using namespace tqwin;

void TqCountLiveObjects(TqLiveObjects* counts) {
    if (counts == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        counts->windows = static_cast<int32_t>(S().windows.size());
        counts->windowClasses = 0;
        for (const auto& c : S().classes) {
            // Classes with module 0 are left out, so the built-in dialog class does not look like
            // something a module left behind.
            if (c->module != 0 && c->registered) ++counts->windowClasses;
        }
        counts->messageQueues = static_cast<int32_t>(S().queues.size());
    }
    counts->glContexts = LiveGlContextCount();
}
