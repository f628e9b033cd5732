// Snapshots: a window's composed picture written as PNG, and waiting until
// a window tree has painted.
#include <algorithm>

#include "platform/core.h"
#include "platform/png_write.h"

using namespace tqwin;

BOOL TqSaveWindowPng(HWND window, LPCSTR path) {
    TqPicture picture{};
    if (path == nullptr || !TqComposeWindow(window, &picture)) return FALSE;
    // Rows are packed without padding, 4 bytes per pixel: a width of 800 gives 3200 bytes per row.
    // The picture is freed whether or not writing succeeds.
    const bool written = WritePng(path, picture.pixels, picture.width, picture.height,
                                  picture.width * static_cast<int32_t>(sizeof(uint32_t)));
    TqFreePicture(&picture);
    return written ? TRUE : FALSE;
}

BOOL TqWaitForPaints(HWND window, DWORD timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const DWORD me = CurrentThreadIdInternal();
    for (;;) {
        // Holds handles, not records, because the windows are painted after the lock is released
        // and may be gone by then.
        std::vector<uintptr_t> ownToPaint;
        {
            std::unique_lock<std::mutex> lock(S().lock);
            WindowRecord* root = FindWindowLocked(Id(window));
            // The root is looked up anew each round, so destroying it during the wait ends the
            // call with FALSE.
            if (root == nullptr) return FALSE;
            bool pending = false;
            std::vector<const WindowRecord*> stack{root};
            std::vector<DWORD> owners;
            while (!stack.empty()) {
                const WindowRecord* w = stack.back();
                stack.pop_back();
                const RECT& u = w->update;
                const bool invalid = u.left < u.right && u.top < u.bottom && VisibleLocked(w);
                if (w->ownerThread == me) {
                    if (invalid) ownToPaint.push_back(w->handle);
                } else {
                    if (invalid) pending = true;
                    if (std::find(owners.begin(), owners.end(), w->ownerThread) == owners.end()) {
                        owners.push_back(w->ownerThread);
                    }
                }
                for (uintptr_t h : w->children) {
                    if (const WindowRecord* c = FindWindowAnyLocked(h); c != nullptr && !c->destroying) {
                        stack.push_back(c);
                    }
                }
            }
            for (DWORD owner : owners) {
                ThreadQueue* q = QueueOfLocked(owner);
                // Another thread counts as settled only when it is blocked in a fetch with nothing
                // posted or sent to it.
                if (q != nullptr && (!q->idle || !q->posted.empty() || !q->sent.empty())) pending = true;
            }
            if (ownToPaint.empty()) {
                // Tested before the deadline, so a timeout of 0 still gives TRUE when everything
                // is painted.
                if (!pending) return TRUE;
                if (Clock::now() >= deadline) return FALSE;
                // The 20 ms cap has the tree checked again even if no thread signals idleChanged.
                S().idleChanged.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(20)));
                continue;
            }
        }
        // Runs without the lock, since painting calls this thread's window procedures. The tree is
        // then walked again, as painting may have invalidated more.
        for (uintptr_t h : ownToPaint) UpdateWindow(AsHandle<HWND>(h));
        if (Clock::now() >= deadline) return FALSE;
    }
}
