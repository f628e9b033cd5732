// Windows: creation and destruction, and the removal of a thread's
// windows when the thread ends.
#include <algorithm>

#include "platform/core.h"

namespace tqwin {

namespace {

// Owned windows first, then the window, then its children, recursively.
void CollectTreeLocked(uintptr_t handle, std::vector<uintptr_t>& out) {
    WindowRecord* w = FindWindowAnyLocked(handle);
    // The search in `out` keeps a handle from being listed twice, as when ThreadEnding passes both
    // a parent and its child as roots.
    if (w == nullptr || std::find(out.begin(), out.end(), handle) != out.end()) return;
    for (const auto& [id, other] : S().windows) {
        if (other->owner == handle && other->parent == 0) CollectTreeLocked(id, out);
    }
    // Example: A has child B and owns D, and D has child E. D is visited before A is added, so the
    // list becomes D, E, A, B.
    out.push_back(handle);
    for (uintptr_t child : w->children) CollectTreeLocked(child, out);
}

// What a removal leaves for after the lock.
struct Leftovers {
    std::vector<uintptr_t> glContexts;
    std::vector<uintptr_t> backendWindows;
    std::vector<HFONT> fonts;
};

// Takes the window off its parent's child list and marks the area it covered for repainting.
// w->parent itself is kept. A parent that is being destroyed gets no repaint request. On a second
// run the handle is already off the list.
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
    // The record may be gone already. If A owns D and D's WM_DESTROY handler destroys A, the inner
    // DestroyWindow removes both, and the outer one then finds nothing here.
    if (it == S().windows.end()) return;
    WindowRecord* w = it->second.get();
    UnlinkFromParentLocked(w);
    if (S().focus == handle) S().focus = 0;
    if (S().capture == handle) S().capture = 0;
    // Timers and posted messages of the window are dropped with it, so its thread does not later
    // fetch a message for a handle that no longer exists.
    if (ThreadQueue* q = w->queue) {
        q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(),
                                       [&](const Timer& t) { return t.window == handle; }),
                        q->timers.end());
        q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(),
                                       [&](const MSG& m) { return Id(m.hwnd) == handle; }),
                        q->posted.end());
        Unlink(q->windows, handle);
    }
    // Lets UnregisterClassA succeed once the last window of the class is gone.
    if (w->windowClass) w->windowClass->windowCount--;
    left.glContexts.insert(left.glContexts.end(), w->glContexts.begin(), w->glContexts.end());
    if (w->onBackend) left.backendWindows.push_back(handle);
    if (w->dialogFont != nullptr) left.fonts.push_back(w->dialogFont);
    // Windows it owned that are not being removed lose their owner.
    for (auto& [id, other] : S().windows) {
        // Clearing the owner keeps a surviving window from holding the handle of a removed one,
        // which GetParent would otherwise return.
        if (other->owner == handle) other->owner = 0;
    }
    // Frees the record, so `w` must not be used past this point. What is needed later was copied
    // into `left` above.
    S().windows.erase(it);
}

// Runs after S().lock has been released, because it calls into the GL part, the GDI part and the
// back end. The back end is asked to destroy just the windows that were shown at least once, which
// is what onBackend records.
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

// Removes the ending thread's windows together with their children and owned windows, even those
// of other threads, and then its queue. No WM_DESTROY or WM_NCDESTROY is delivered. A thread
// without a queue has nothing to remove.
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
            // All windows are marked before the first is removed, so that UnlinkFromParentLocked
            // does not invalidate a parent that is about to go as well.
            if (WindowRecord* w = FindWindowAnyLocked(h)) w->destroying = true;
        }
        for (uintptr_t h : all) RemoveRecordLocked(h, left);
        // Senders waiting on this thread get 0.
        for (auto& sent : q->sent) {
            // The flag is set before the wake-up and both happen under the lock, so a waiter that
            // wakes finds its message done.
            sent->done = true;
            if (sent->waiter != nullptr) sent->waiter->wake.notify_all();
        }
        S().queues.erase(it);
        // The queue is freed after its windows: their records point to it, and RemoveRecordLocked
        // still reads it.
        delete q;
        S().idleChanged.notify_all();
    }
    FinishRemoval(left);
}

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
        // Holds the class for the rest of the block; the record then takes its own share. The name
        // is searched in the given module first, then among the built-in classes.
        auto windowClass = LookUpClassLocked(Id(module), className);
        if (windowClass == nullptr) return nullptr;
        const bool child = (style & WS_CHILD) != 0;
        WindowRecord* parentRecord = nullptr;
        if (parent != nullptr) {
            parentRecord = FindWindowLocked(Id(parent));
            // A parent being destroyed has already had its tree collected, so a child added now
            // would be missed and left behind.
            if (parentRecord == nullptr || parentRecord->destroying) return nullptr;
        } else if (child) {
            return nullptr;
        }
        auto w = std::make_unique<WindowRecord>();
        w->handle = handle = NewHandle();
        w->ownerThread = CurrentThreadIdInternal();
        w->queue = CurrentQueueLocked();
        w->windowClass = windowClass;
        // The procedure is copied from the class into the window. TqReleaseModule can therefore
        // clear it window by window, and CallWindowProcedure need not look at the class.
        w->procedure = windowClass->procedure;
        w->dialogProcedure = dialogProcedure;
        w->dialog = dialogProcedure != nullptr;
        // From here the window owns the font: RemoveRecordLocked hands it to FinishRemoval, which
        // deletes it.
        w->dialogFont = dialogFont;
        // WS_VISIBLE is held back until ShowWindow sets it, so the stored style does not claim a
        // visible window while WM_CREATE runs.
        w->style = style & ~WS_VISIBLE;
        w->exStyle = exStyle;
        w->enabled = (style & WS_DISABLED) == 0;
        w->border = (child && (style & WS_BORDER) != 0) ? 1 : 0;
        // A default x also overrides y, and a default width also overrides the height: a top-level
        // window asked for with width CW_USEDEFAULT and height 300 becomes 640 by 480, a child 0
        // by 0.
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
            // An owner is a top-level window. If the caller names child B of window A as the
            // parent of a popup, the popup's owner becomes A.
            w->owner = TopLevelOfLocked(parentRecord->handle);
        }
        w->title = windowName != nullptr ? windowName : "";
        w->surface = std::make_shared<Surface>();
        {
            // The surface lock is taken while S().lock is held, as in SetWindowPos. Taking the two
            // in the opposite order elsewhere could deadlock.
            std::lock_guard<std::mutex> pixels(w->surface->lock);
            w->surface->Resize(w->ClientWidth(), w->ClientHeight());
        }
        clientWidth = w->ClientWidth();
        clientHeight = w->ClientHeight();
        // Counted before the first message, so the class cannot be unregistered while WM_CREATE
        // runs.
        windowClass->windowCount++;
        w->queue->windows.push_back(handle);
        // `w` is empty after the move, so everything that reads the record comes before this line.
        S().windows.emplace(handle, std::move(w));
    }
    HWND window = AsHandle<HWND>(handle);
    // Position and size are given after the defaults were filled in: a top-level width of
    // CW_USEDEFAULT arrives as cx 640. The style is the one requested, including WS_VISIBLE.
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
    // Called with the lock released, since the procedure may call back into functions that take
    // this non-recursive mutex. A result of -1 refuses the window, which then goes through the
    // normal destruction with its messages.
    if (CallWindowProcedure(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(window);
        return nullptr;
    }
    // The procedure may have destroyed its own window during WM_CREATE. The same check follows
    // WM_SIZE and ShowWindow, so the caller does not get a dead handle.
    if (!IsWindow(window)) return nullptr;
    CallWindowProcedure(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(clientWidth, clientHeight));
    if ((style & WS_VISIBLE) != 0 && IsWindow(window)) ShowWindow(window, SW_SHOW);
    return IsWindow(window) ? window : nullptr;
}

}  // namespace tqwin

using namespace tqwin;

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU, HINSTANCE module, LPVOID createParam) {
    return CreateWindowInternal(exStyle, className, windowName, style, x, y, width, height, parent, module,
                                createParam, nullptr, nullptr);
}

// Works in three steps: mark and collect the tree under the lock, deliver the messages without it,
// then remove the records under it again. The handles stay valid during the messages.
BOOL DestroyWindow(HWND window) {
    std::vector<uintptr_t> tree;
    const DWORD me = CurrentThreadIdInternal();
    // Parallel to `tree`: mine[i] tells whether the calling thread owns tree[i] and so may run its
    // procedure.
    std::vector<bool> mine;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        WindowRecord* w = FindWindowLocked(Id(window));
        // A second call for the same window, for instance from its own WM_DESTROY handler, ends
        // here with FALSE.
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
    // WM_NCDESTROY runs through the list backwards. For the tree D, E, A, B, WM_DESTROY goes to D,
    // E, A, B and WM_NCDESTROY to B, A, E, D, so children get it before their parent. The index is
    // decremented inside the test because size_t cannot go below 0.
    for (size_t i = tree.size(); i-- > 0;) {
        if (mine[i]) CallWindowProcedure(AsHandle<HWND>(tree[i]), WM_NCDESTROY, 0, 0);
    }
    Leftovers left;
    HWND parentToRepaint = nullptr;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        if (WindowRecord* w = FindWindowAnyLocked(Id(window))) {
            // The parent is read before the removal, which frees the record that names it.
            if (w->parent != 0) parentToRepaint = AsHandle<HWND>(w->parent);
        }
        for (size_t i = 0; i < tree.size(); ++i) {
            // A window of another thread goes without its messages: that
            // thread is woken (WM_NULL), so that it can see its window gone.
            WindowRecord* r = mine[i] ? nullptr : FindWindowAnyLocked(tree[i]);
            // Read before the removal, for the same reason. The message is posted after it and
            // with a null window, so it is not swept away with the messages of the removed window.
            ThreadQueue* other = r != nullptr ? r->queue : nullptr;
            RemoveRecordLocked(tree[i], left);
            if (other != nullptr) PostLocked(other, MSG{nullptr, WM_NULL, 0, 0, TickMs(), S().cursor});
        }
    }
    FinishRemoval(left);
    if (parentToRepaint != nullptr) PictureChanged(parentToRepaint);
    return TRUE;
}

// True until the record is removed, thus also while the window handles WM_DESTROY and
// WM_NCDESTROY.
BOOL IsWindow(HWND window) {
    std::lock_guard<std::mutex> guard(S().lock);
    return FindWindowLocked(Id(window)) != nullptr ? TRUE : FALSE;
}

HWND GetParent(HWND window) {
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    if (w == nullptr) return nullptr;
    // A child reports its parent and a top-level window its owner; with neither, the result is
    // null.
    return AsHandle<HWND>(w->parent != 0 ? w->parent : w->owner);
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    // The process id is reported as 1 for any existing window and 0 for an unknown one.
    if (processId != nullptr) *processId = w != nullptr ? 1 : 0;
    return w != nullptr ? w->ownerThread : 0;
}
