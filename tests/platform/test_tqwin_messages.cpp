// Queues, sending between threads, timers and threads of the windowing
// layer.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "tests/platform/tqwin_test_support.h"

using namespace tqtest;

namespace {

// The tests check the order and the thread in which messages arrive. Windows of the recording
// class log what they handle in TheJournal, together with the handling thread, and a test can step
// in through Extra, whose function returns true when it has set the result itself. Threads started
// here publish their window through an atomic, and the test waits for that before it sends or
// posts anything. A thread is ended through its queue or ends by itself, and is waited for before
// the locals it uses go out of scope.
constexpr const char* kClass = "TQTEST_MESSAGES";

class Messages : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterRecordingClass(kClass);
        Extra() = nullptr;
        TheJournal().Clear();
    }
    void TearDown() override {
        // Hooks capture locals of the test body by reference, and those are gone by now. The hook
        // has to be dropped before the pump can dispatch anything.
        Extra() = nullptr;
        PumpPending();
    }
};

// Reads until count messages for this window were seen, dispatching others without counting them.
// WM_QUIT has no window but is recorded too, and ends the reading early. Dispatching matters for
// WM_PAINT: until the window is validated, it would be delivered again. With too few messages the
// call blocks.
std::vector<UINT> Sequence(HWND window, int count) {
    std::vector<UINT> out;
    MSG m;
    for (int i = 0; i < count; ++i) {
        const BOOL got = GetMessageA(&m, nullptr, 0, 0);
        if (m.hwnd != window && m.message != WM_QUIT) {
            DispatchMessageA(&m);
            --i;
            continue;
        }
        out.push_back(m.message);
        if (got == 0) break;
        DispatchMessageA(&m);
    }
    return out;
}

TEST_F(Messages, GetDeliversPostedThenPaintThenTimerAndQuitLast) {
    HWND w = MakeTopLevel(kClass, 50, 50);
    ASSERT_NE(w, nullptr);
    PumpPending();   // the first paint
    ASSERT_EQ(SetTimer(w, 7, 1, nullptr), 7u);
    // Ten periods of the timer pass, so it is already due before anything else is queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    InvalidateRect(w, nullptr, FALSE);
    PostMessageA(w, WM_APP + 1, 0, 0);
    PostMessageA(w, WM_APP + 2, 0, 0);
    // The timer was due first and the window invalidated before the posts, yet posted messages
    // come first, then the paint, then the timer: the kind decides, not the age.
    EXPECT_EQ(Sequence(w, 4), (std::vector<UINT>{WM_APP + 1, WM_APP + 2, WM_PAINT, WM_TIMER}));
    // Stopped here so that no timer message gets in between the quit checks below.
    KillTimer(w, 7);

    PostQuitMessage(7);
    PostMessageA(w, WM_APP + 3, 0, 0);
    MSG m;
    // The quit was requested before this message was posted, but it is held back until the posted
    // messages are used up.
    ASSERT_NE(GetMessageA(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.message, WM_APP + 3u);
    EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));   // one quit only
    DestroyWindow(w);
}

TEST_F(Messages, PeekFiltersAndLeavesMessagesWithNoRemove) {
    HWND w = MakeTopLevel(kClass, 50, 50);
    PumpPending();
    PostMessageA(w, WM_APP + 5, 11, 22);
    PostMessageA(nullptr, WM_APP + 6, 0, 0);   // a thread message
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, w, WM_APP + 5, WM_APP + 5, PM_NOREMOVE));
    EXPECT_EQ(m.wParam, 11u);
    EXPECT_EQ(m.lParam, 22);
    EXPECT_FALSE(PeekMessageA(&m, w, WM_APP + 6, WM_APP + 6, PM_NOREMOVE));   // not that window's
    // The filter takes this message past the older WM_APP + 5, which is still at the head of the
    // queue.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_APP + 6, WM_APP + 6, PM_REMOVE));
    EXPECT_EQ(m.hwnd, nullptr);
    // Finding WM_APP + 5 again shows that the first peek, with PM_NOREMOVE, left it in place.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_APP + 5u);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(w);
}

TEST_F(Messages, TimerHasOnePendingAtMostAndKillRemovesIt) {
    HWND w = MakeTopLevel(kClass, 50, 50);
    PumpPending();
    SetTimer(w, 1, 2, nullptr);
    // About 20 periods of 2 ms go by unread; they must add up to one message, not twenty.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));   // many periods
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
    EXPECT_EQ(m.wParam, 1u);
    int timers = 0;
    while (PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) ++timers;
    EXPECT_EQ(timers, 1);

    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Taking the message did not use up the timer: it came due again. Killing it now has to remove
    // the message that is already waiting as well.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
    EXPECT_TRUE(KillTimer(w, 1));
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
    EXPECT_FALSE(KillTimer(w, 1));

    // Setting again resets the period; another id is a timer of its own.
    SetTimer(w, 1, 100000, nullptr);
    // Timer 1 now has a period of 100 seconds, so what comes due within the sleep can be from
    // timer 2 alone.
    SetTimer(w, 2, 1, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_EQ(m.wParam, 2u);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    DestroyWindow(w);
    EXPECT_FALSE(KillTimer(w, 2));   // went with the window
}

// A thread with a window of its own and a message loop.
struct Worker {
    std::atomic<HWND> window{nullptr};
    // Stored before the window, so it is valid as soon as Start returns.
    std::atomic<DWORD> threadId{0};
    HANDLE thread = nullptr;

    static DWORD Main(LPVOID raw) {
        auto* self = static_cast<Worker*>(raw);
        self->threadId = GetCurrentThreadId();
        self->window = MakeTopLevel(kClass, 40, 40, false);
        MSG m;
        while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
        // The loop ends on WM_QUIT, whose wParam is the code given to PostQuitMessage; it becomes
        // the exit code of the thread.
        return static_cast<DWORD>(m.wParam);
    }
    // The thread works on this object through a raw pointer, so the object has to outlive the
    // thread: tests wait for the handle before they return.
    void Start() {
        thread = CreateThread(nullptr, 0, Main, this, 0, nullptr);
        while (window.load() == nullptr) std::this_thread::yield();
    }
};

TEST_F(Messages, SendToAnotherThreadRunsThereAndServesSendsBackMeanwhile) {
    HWND mine = MakeTopLevel(kClass, 10, 10, false);
    Worker worker;
    const DWORD me = GetCurrentThreadId();
    std::atomic<DWORD> sentBackOn{0};
    // Set before the worker starts, since its thread calls this function too.
    Extra() = [&](HWND window, UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
        if (message == WM_APP + 10 && window == worker.window.load()) {
            // On the worker: ask the sender's thread, which is waiting.
            *result = static_cast<LRESULT>(wParam) + SendMessageA(mine, WM_APP + 11, 0, 0);
            return true;
        }
        if (message == WM_APP + 11 && window == mine) {
            sentBackOn = GetCurrentThreadId();
            *result = 1000;
            return true;
        }
        return false;
    };
    worker.Start();
    // The worker adds the 5 it was sent to the 1000 it gets back from this thread. If a waiting
    // sender did not serve incoming sends, both threads would wait for each other.
    EXPECT_EQ(SendMessageA(worker.window, WM_APP + 10, 5, 0), 1005);
    EXPECT_EQ(sentBackOn.load(), me);
    auto handled = TheJournal().Of(WM_APP + 10);
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].thread, worker.threadId.load());

    Extra() = nullptr;
    PostMessageA(worker.window, kQuitLoop, 0, 0);
    EXPECT_EQ(WaitForSingleObject(worker.thread, 5000), WAIT_OBJECT_0);
    EXPECT_FALSE(IsWindow(worker.window));
    CloseHandle(worker.thread);
    DestroyWindow(mine);
}

DWORD SitThenExit(LPVOID raw) {
    auto* window = static_cast<std::atomic<HWND>*>(raw);
    *window = MakeTopLevel(kClass, 10, 10, false);
    // The send in the test arrives during this sleep and can't be served, so the exit of the
    // thread is what has to release it.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));   // never looks at its queue
    ExitThread(42);
}

TEST_F(Messages, ThreadThatExitsReleasesItsSendersAndWaiters) {
    std::atomic<HWND> window{nullptr};
    HANDLE thread = CreateThread(nullptr, 0, SitThenExit, &window, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    while (window.load() == nullptr) std::this_thread::yield();
    // The thread sleeps for 150 ms, so a 10 ms wait runs out, and until it ends its exit code
    // reads STILL_ACTIVE.
    EXPECT_EQ(WaitForSingleObject(thread, 10), WAIT_TIMEOUT);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    // Waits until the owner is gone, then gets 0.
    EXPECT_EQ(SendMessageA(window, WM_APP + 20, 0, 0), 0);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_FALSE(IsWindow(window));   // the thread took its window along
    // No window procedure saw the message, so the 0 above came from the release and not from a
    // handler.
    EXPECT_TRUE(TheJournal().Of(WM_APP + 20).empty());
    EXPECT_TRUE(CloseHandle(thread));
    // The handle outlived the thread and still gave its code; from the close on it is refused, by
    // a wait and by a second close.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(thread));
}

TEST_F(Messages, ThreadsPassParameterAndExitCode) {
    // The number travels in the pointer value itself, 21 in and 42 out. A lambda without captures
    // converts to the plain function pointer that CreateThread takes.
    auto twice = [](LPVOID p) -> DWORD { return 2 * static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); };
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, twice, reinterpret_cast<LPVOID>(uintptr_t{21}), 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 42u);
    CloseHandle(thread);
}

TEST_F(Messages, QuitMessageEndsAWorkerLoopWithItsCode) {
    Worker worker;
    Extra() = [](HWND, UINT message, WPARAM, LPARAM, LRESULT*) {
        // This runs on the worker, so the quit goes to the worker's queue and not to the test's.
        // The code needs more than 16 bits, which shows it is not cut to a word on its way.
        if (message == WM_APP + 30) PostQuitMessage(0x12345);
        return false;
    };
    worker.Start();
    PostMessageA(worker.window, WM_APP + 30, 0, 0);
    ASSERT_EQ(WaitForSingleObject(worker.thread, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(worker.thread, &code);
    EXPECT_EQ(code, 0x12345u);
    EXPECT_FALSE(IsWindow(worker.window));
    CloseHandle(worker.thread);
}

TEST_F(Messages, MovingAnotherThreadsWindowNeverWaitsAndSizesItOnItsThread) {
    HWND parent = MakeTopLevel(kClass, 300, 200);
    // Holds the owner of the child away from its queue until the test has checked what the move
    // does without it.
    std::latch released(1);
    std::atomic<HWND> child{nullptr};
    std::atomic<HWND> control{nullptr};
    std::atomic<DWORD> owner{0};
    struct Args {
        HWND parent;
        std::latch* released;
        std::atomic<HWND>* child;
        std::atomic<HWND>* control;
        std::atomic<DWORD>* owner;
    } args{parent, &released, &child, &control, &owner};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID raw) -> DWORD {
            // The child is stored last, because the test waits for it and then relies on owner and
            // control being set.
            auto* a = static_cast<Args*>(raw);
            *a->owner = GetCurrentThreadId();
            *a->control = MakeTopLevel(kClass, 10, 10, false);
            *a->child = MakeChild(kClass, a->parent, 0, 0, 50, 50);
            a->released->wait();   // not in a message loop while the owner moves it
            MSG m;
            while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
            return 0;
        },
        &args, 0, nullptr);
    while (child.load() == nullptr) std::this_thread::yield();
    // Drops what creating the windows recorded, so that a WM_SIZE found later comes from the move.
    TheJournal().Clear();
    ASSERT_TRUE(SetWindowPos(child, nullptr, 10, 20, 120, 80, SWP_NOZORDER));
    RECT r{};
    // The new size can be read at once, although the window itself has not been told yet.
    GetClientRect(child, &r);
    EXPECT_EQ(r.right, 120);
    EXPECT_EQ(r.bottom, 80);
    EXPECT_TRUE(TheJournal().Of(WM_SIZE).empty());   // not yet: its thread is busy
    released.count_down();
    // Pumps while it waits, so this thread keeps serving its own messages.
    ASSERT_TRUE(PumpUntil([&] { return !TheJournal().Of(WM_SIZE).empty(); }));
    auto sizes = TheJournal().Of(WM_SIZE);
    EXPECT_EQ(sizes[0].window, child.load());
    EXPECT_EQ(sizes[0].thread, owner.load());
    EXPECT_EQ(LOWORD(static_cast<uintptr_t>(sizes[0].lParam)), 120);
    EXPECT_EQ(HIWORD(static_cast<uintptr_t>(sizes[0].lParam)), 80);
    // Destroyed from here, the other thread's child goes along silently.
    DestroyWindow(parent);
    EXPECT_FALSE(IsWindow(child));
    EXPECT_TRUE(TheJournal().Of(WM_DESTROY).size() == 1u);   // the parent's only
    // That thread's queue lives on; end its loop through it.
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    // The child is gone, so the quit goes through control, a top-level window of the same thread
    // that the parent did not take along.
    PostMessageA(control, kQuitLoop, 0, 0);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
}

}  // namespace
