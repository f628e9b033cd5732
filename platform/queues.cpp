// Message queues and timers: one queue per thread, posting, sending
// (directly on the owner's thread, otherwise waiting while serving the
// caller's own incoming sends), getting and peeking in the window system's
// order, the quit message, translation and dispatch, and timers delivered
// as WM_TIMER with at most one pending per timer.
#include <algorithm>

#include "platform/core.h"

namespace tqwin {

namespace {

// Ids start at 1 so that 0 in ThreadSlot can mean that no id was drawn yet. Relaxed order is
// enough, since only uniqueness matters.
std::atomic<DWORD> gNextThreadId{1};

// Ends the thread's use of the layer when the thread ends.
struct ThreadSlot {
    DWORD id = 0;
    // Set only by CurrentQueueLocked, so a thread that merely asked for its id skips ThreadEnding
    // here.
    bool queueMade = false;
    ~ThreadSlot() {
        if (queueMade) ThreadEnding();
    }
};

thread_local ThreadSlot tSlot;

// Both limits 0 mean no filter. Otherwise the range is inclusive, and a minimum above the maximum
// passes nothing.
bool InRange(UINT message, UINT filterMin, UINT filterMax) {
    if (filterMin == 0 && filterMax == 0) return true;
    return message >= filterMin && message <= filterMax;
}

bool WindowMatches(uintptr_t window, HWND filter) { return filter == nullptr || window == Id(filter); }

POINT CursorLocked() { return S().cursor; }

// Runs one incoming sent message; the lock is released around the call.
void ServeSentLocked(std::unique_lock<std::mutex>& lock, ThreadQueue* q) {
    // This reference keeps the message alive after the pop and while the lock is released; for a
    // message from SendOnLocked the queue held the only one.
    std::shared_ptr<SentMessage> sent = q->sent.front();
    q->sent.pop_front();
    WindowRecord* w = FindWindowAnyLocked(sent->window);
    LRESULT result = 0;
    // If the window is gone or belongs to another thread, the result stays 0, but the message is
    // still marked done below, or its sender would wait forever.
    if (w != nullptr && w->ownerThread == q->threadId) {
        // The procedure may call functions that take this same non-recursive mutex. The record
        // behind w can disappear meanwhile, so it is not touched again after this point.
        lock.unlock();
        result = CallWindowProcedure(AsHandle<HWND>(sent->window), sent->message, sent->wParam, sent->lParam);
        lock.lock();
    }
    sent->result = result;
    sent->done = true;
    if (sent->waiter != nullptr) sent->waiter->wake.notify_all();
}

// A window of the queue that is visible, invalid and passes the filter.
WindowRecord* WindowToPaintLocked(ThreadQueue* q, HWND filter) {
    for (uintptr_t h : q->windows) {
        WindowRecord* w = FindWindowAnyLocked(h);
        if (w == nullptr || w->destroying || !WindowMatches(h, filter)) continue;
        const RECT& u = w->update;
        // An empty rectangle, such as one with all sides 0, means there is nothing to paint.
        if (u.left < u.right && u.top < u.bottom && VisibleLocked(w)) return w;
    }
    return nullptr;
}

// Finds (and with `remove` takes) the next message. With `wait`, blocks
// until there is one. Returns false when there is none and not waiting.
bool FetchMessage(MSG* out, HWND filter, UINT filterMin, UINT filterMax, bool remove, bool wait) {
    std::unique_lock<std::mutex> lock(S().lock);
    ThreadQueue* q = CurrentQueueLocked();
    for (;;) {
        // Sent messages go first, whatever the filter and even when only peeking. The scan then
        // restarts, because the queue may have changed while the lock was released.
        if (!q->sent.empty()) {
            ServeSentLocked(lock, q);
            continue;
        }
        // The oldest message that passes both filters wins; those skipped keep their place for a
        // later call.
        for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
            if (!InRange(it->message, filterMin, filterMax)) continue;
            if (filter != nullptr && Id(it->hwnd) != Id(filter)) continue;
            *out = *it;
            if (remove) q->posted.erase(it);
            return true;
        }
        // Quit is reported only once no posted message passes the filters, and it ignores the
        // filters itself. Without removal the flag stays set, so the next call reports it again.
        if (q->quit) {
            *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, TickMs(), CursorLocked()};
            if (remove) q->quit = false;
            return true;
        }
        // WM_PAINT is made up from the window's update rectangle, not stored, so `remove` has no
        // effect on it. It comes back until that rectangle is empty or the window is hidden, and
        // until then the timers below are not reached.
        if (InRange(WM_PAINT, filterMin, filterMax)) {
            if (WindowRecord* w = WindowToPaintLocked(q, filter)) {
                *out = MSG{AsHandle<HWND>(w->handle), WM_PAINT, 0, 0, TickMs(), CursorLocked()};
                return true;
            }
        }
        const Clock::time_point now = Clock::now();
        Clock::time_point nextDue = Clock::time_point::max();
        if (InRange(WM_TIMER, filterMin, filterMax)) {
            for (Timer& t : q->timers) {
                if (!WindowMatches(t.window, filter)) continue;
                if (t.due <= now) {
                    *out = MSG{AsHandle<HWND>(t.window), WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.procedure),
                               TickMs(), CursorLocked()};
                    // The next due time counts from now, not from the old due time, so missed
                    // periods merge into one message: a 100 ms timer due at 1000 and fetched at
                    // 1350 is next due at 1450. A peek without removal leaves the timer due.
                    if (remove) t.due = now + std::chrono::milliseconds(t.periodMs);
                    return true;
                }
                nextDue = std::min(nextDue, t.due);
            }
        }
        if (!wait) return false;
        // TqWaitForPaints reads this flag under the same lock. It stays true until the woken
        // thread has the lock again, which is why that function also looks at the posted and sent
        // lists.
        q->idle = true;
        S().idleChanged.notify_all();
        // No timer passes the filter, so only a notification can end the wait. Either way the
        // whole scan starts over, which makes spurious wakeups harmless.
        if (nextDue == Clock::time_point::max()) {
            q->wake.wait(lock);
        } else {
            q->wake.wait_until(lock, nextDue);
        }
        q->idle = false;
    }
}

}  // namespace

// Needs no lock: the slot belongs to the calling thread and the counter is atomic.
DWORD CurrentThreadIdInternal() {
    if (tSlot.id == 0) tSlot.id = gNextThreadId.fetch_add(1, std::memory_order_relaxed);
    return tSlot.id;
}

ThreadQueue* QueueOfLocked(DWORD threadId) {
    auto it = S().queues.find(threadId);
    return it == S().queues.end() ? nullptr : it->second;
}

// Makes the queue on first use; the caller holds S().lock. Setting queueMade is what lets
// ThreadSlot clean up when the thread ends.
ThreadQueue* CurrentQueueLocked() {
    const DWORD id = CurrentThreadIdInternal();
    if (ThreadQueue* q = QueueOfLocked(id)) return q;
    auto* q = new ThreadQueue;
    q->threadId = id;
    S().queues.emplace(id, q);
    tSlot.queueMade = true;
    return q;
}

void PostLocked(ThreadQueue* q, const MSG& message) {
    q->posted.push_back(message);
    q->wake.notify_all();
}

// Queues a sent message without a waiter, so the caller does not block and the result is dropped.
// The owner still serves it ahead of its posted messages.
void SendOnLocked(WindowRecord* w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (w->queue == nullptr) return;
    auto sent = std::make_shared<SentMessage>();
    sent->window = w->handle;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    w->queue->sent.push_back(std::move(sent));
    w->queue->wake.notify_all();
}

}  // namespace tqwin

using namespace tqwin;

BOOL GetMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax) {
    if (message == nullptr) return -1;
    if (window != nullptr) {
        std::lock_guard<std::mutex> guard(S().lock);
        WindowRecord* w = FindWindowLocked(Id(window));
        // Another thread's window is refused, since its messages arrive in its owner's queue and
        // waiting on this one would be pointless. Callers must tell -1 from the 0 that means quit.
        if (w == nullptr || w->ownerThread != CurrentThreadIdInternal()) return -1;
    }
    FetchMessage(message, window, filterMin, filterMax, true, true);
    return message->message == WM_QUIT ? 0 : 1;
}

// Even when it returns FALSE, incoming sent messages have been served, so window procedures may
// run during this call.
BOOL PeekMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (message == nullptr) return FALSE;
    return FetchMessage(message, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, false) ? TRUE
                                                                                                       : FALSE;
}

BOOL TranslateMessage(const MSG* message) {
    if (message == nullptr || message->message != WM_KEYDOWN) return FALSE;
    const WPARAM key = message->wParam;
    WPARAM character = 0;
    if (key >= 'A' && key <= 'Z') {
        // Key 'A' gives 65 - 65 + 97 = 97, which is 'a'; letters come out in lower case.
        character = key - 'A' + 'a';
    } else if ((key >= '0' && key <= '9') || key == VK_SPACE || key == VK_RETURN || key == VK_BACK ||
               key == VK_TAB || key == VK_ESCAPE) {
        // For these keys the virtual key code equals the character code, such as 13 for VK_RETURN.
        character = key;
    }
    if (character == 0) return FALSE;
    return PostMessageA(message->hwnd, WM_CHAR, character, message->lParam);
}

LRESULT DispatchMessageA(const MSG* message) {
    if (message == nullptr || message->hwnd == nullptr) return 0;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        WindowRecord* w = FindWindowLocked(Id(message->hwnd));
        if (w == nullptr || w->ownerThread != CurrentThreadIdInternal()) return 0;
    }
    // FetchMessage put the timer's procedure into lParam; when there is one, it runs instead of
    // the window procedure.
    if (message->message == WM_TIMER && message->lParam != 0) {
        auto procedure = reinterpret_cast<TIMERPROC>(message->lParam);
        procedure(message->hwnd, WM_TIMER, message->wParam, message->time);
        return 0;
    }
    return CallWindowProcedure(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> guard(S().lock);
    ThreadQueue* q = nullptr;
    if (window == nullptr) {
        q = CurrentQueueLocked();
    } else {
        WindowRecord* w = FindWindowLocked(Id(window));
        if (w == nullptr) return FALSE;
        q = w->queue;
    }
    if (q == nullptr) return FALSE;
    PostLocked(q, MSG{window, message, wParam, lParam, TickMs(), S().cursor});
    return TRUE;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::unique_lock<std::mutex> lock(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    if (w == nullptr) return 0;
    const DWORD me = CurrentThreadIdInternal();
    // A direct call, because a thread waiting on its own queue here would have nobody else to
    // answer it.
    if (w->ownerThread == me) {
        lock.unlock();
        return CallWindowProcedure(window, message, wParam, lParam);
    }
    ThreadQueue* mine = CurrentQueueLocked();
    auto sent = std::make_shared<SentMessage>();
    sent->window = w->handle;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    sent->waiter = mine;
    w->queue->sent.push_back(sent);
    w->queue->wake.notify_all();
    // Serving incoming sends while waiting prevents a deadlock when the receiver's procedure sends
    // back to this thread. Posted messages, paints and timers stay untouched until the next fetch.
    while (!sent->done) {
        if (!mine->sent.empty()) {
            ServeSentLocked(lock, mine);
            continue;
        }
        mine->wake.wait(lock);
    }
    return sent->result;
}

void PostQuitMessage(int exitCode) {
    std::lock_guard<std::mutex> guard(S().lock);
    ThreadQueue* q = CurrentQueueLocked();
    // Only a flag, not a queued message: a second call before it is fetched just replaces the exit
    // code.
    q->quit = true;
    q->quitCode = exitCode;
    q->wake.notify_all();
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT periodMs, TIMERPROC procedure) {
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    if (w == nullptr || w->destroying || w->queue == nullptr || id == 0) return 0;
    ThreadQueue* q = w->queue;
    const Clock::time_point due = Clock::now() + std::chrono::milliseconds(periodMs);
    for (Timer& t : q->timers) {
        // Setting an existing timer again replaces its period and procedure and restarts it, so a
        // window has at most one timer per id.
        if (t.window == w->handle && t.id == id) {
            t.periodMs = periodMs;
            t.procedure = procedure;
            t.due = due;
            // The owner may be blocked until an older due time, or with none at all; waking it
            // makes it work out the wait anew.
            q->wake.notify_all();
            return id;
        }
    }
    q->timers.push_back(Timer{w->handle, id, periodMs, procedure, due});
    q->wake.notify_all();
    return id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(Id(window));
    if (w == nullptr || w->queue == nullptr) return FALSE;
    auto& timers = w->queue->timers;
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const Timer& t) { return t.window == w->handle && t.id == id; });
    if (it == timers.end()) return FALSE;
    // No WM_TIMER can be left over in the posted list from this timer, because FetchMessage
    // creates those messages only when they are fetched.
    timers.erase(it);
    return TRUE;
}
