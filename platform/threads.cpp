// Kernel subset: threads with a parameter and an exit code, waiting with a
// timeout, closing handles, ExitThread; the path of the executable or of a
// module.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <unordered_map>

#include "platform/core.h"

namespace tqwin {
namespace {

// Shared by the handle table, the running thread and its waiters, so it outlives a closed handle.
// After the start, id, ended and exitCode change only under K().lock.
struct ThreadRecord {
    LPTHREAD_START_ROUTINE start = nullptr;
    void* parameter = nullptr;
    DWORD id = 0;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
};

struct ThreadTables {
    std::mutex lock;
    // Signals both a new thread's id and a thread's end, for all threads at once, so each waiter
    // must test its own record.
    std::condition_variable ended;
    std::unordered_map<uintptr_t, std::shared_ptr<ThreadRecord>> handles;
};

ThreadTables& K() {
    // Deliberately not destroyed, so threads still running while the process exits can use the
    // lock and the table.
    static ThreadTables* tables = new ThreadTables;
    return *tables;
}

// ExitThread's code, for the thread's record.
thread_local bool tExitCodeSet = false;
thread_local DWORD tExitCode = 0;

// Marks the record ended once the layer's part of the thread is gone; runs
// on normal return and while ExitThread unwinds the stack.
struct EndGuard {
    std::shared_ptr<ThreadRecord> record;
    DWORD returned = 0;
    ~EndGuard() {
        // Cleanup comes before `ended` is set, so whoever returns from WaitForSingleObject finds
        // the thread's part of the layer already taken down.
        ThreadEnding();
        GlThreadEnding();
        std::lock_guard<std::mutex> guard(K().lock);
        record->exitCode = tExitCodeSet ? tExitCode : returned;
        record->ended = true;
        K().ended.notify_all();
    }
};

struct StartPack {
    std::shared_ptr<ThreadRecord> record;
};

void* ThreadMain(void* raw) {
    std::unique_ptr<StartPack> pack(static_cast<StartPack*>(raw));
    // The guard holds its own reference to the record, so it can still report the end after the
    // pack is freed.
    EndGuard guard{pack->record, 0};
    {
        std::lock_guard<std::mutex> lock(K().lock);
        // CreateThread is blocked until this id is nonzero.
        pack->record->id = CurrentThreadIdInternal();
        K().ended.notify_all();
    }
    LPTHREAD_START_ROUTINE start = pack->record->start;
    void* parameter = pack->record->parameter;
    pack.reset();
    guard.returned = start(parameter);
    return nullptr;
}

std::shared_ptr<ThreadRecord> FindThread(HANDLE handle) {
    std::lock_guard<std::mutex> guard(K().lock);
    auto it = K().handles.find(reinterpret_cast<uintptr_t>(handle));
    return it == K().handles.end() ? nullptr : it->second;
}

}  // namespace
}  // namespace tqwin

using namespace tqwin;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, DWORD* threadId) {
    // Creation flags are not supported, so a request such as a suspended start fails instead of
    // running at once.
    if (start == nullptr || flags != 0) return nullptr;
    auto record = std::make_shared<ThreadRecord>();
    record->start = start;
    record->parameter = parameter;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Nobody joins the thread; its end is learned from the record instead.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // Smaller sizes are raised to the minimum, which pthread_attr_setstacksize would otherwise
    // reject. Size 0 keeps the default.
    if (stackSize > 0) pthread_attr_setstacksize(&attributes, std::max<size_t>(stackSize, PTHREAD_STACK_MIN));
    auto* pack = new StartPack{record};
    pthread_t thread;
    const int failed = pthread_create(&thread, &attributes, ThreadMain, pack);
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
        // ThreadMain never ran, so the pack is still owned here.
        delete pack;
        return nullptr;
    }
    const uintptr_t handle = NewHandle();
    std::unique_lock<std::mutex> lock(K().lock);
    K().handles.emplace(handle, record);
    // Works even if the thread has already finished, because its id stays in the record.
    K().ended.wait(lock, [&] { return record->id != 0; });
    if (threadId != nullptr) *threadId = record->id;
    return reinterpret_cast<HANDLE>(handle);
}

void ExitThread(DWORD exitCode) {
    // The code must be stored before the stack unwinds, since EndGuard reads it then. EndGuard
    // also repeats the two cleanup calls below, so both must tolerate being called twice on one
    // thread.
    tExitCodeSet = true;
    tExitCode = exitCode;
    ThreadEnding();
    GlThreadEnding();
    pthread_exit(nullptr);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs) {
    // The reference keeps the record valid if another thread closes the handle during the wait.
    std::shared_ptr<ThreadRecord> record = FindThread(handle);
    if (!record) return WAIT_FAILED;
    std::unique_lock<std::mutex> lock(K().lock);
    // INFINITE needs its own branch: taken as a number of milliseconds it would run out after
    // about 49.7 days.
    if (timeoutMs == INFINITE) {
        K().ended.wait(lock, [&] { return record->ended; });
        return WAIT_OBJECT_0;
    }
    // A timeout of 0 just polls the current state.
    const bool ended =
        K().ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return record->ended; });
    return ended ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
    std::shared_ptr<ThreadRecord> record = FindThread(thread);
    if (!record || exitCode == nullptr) return FALSE;
    std::lock_guard<std::mutex> guard(K().lock);
    *exitCode = record->ended ? record->exitCode : STILL_ACTIVE;
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    std::lock_guard<std::mutex> guard(K().lock);
    // Only forgets the handle; the thread runs on. Closing it a second time returns FALSE.
    return K().handles.erase(reinterpret_cast<uintptr_t>(handle)) > 0 ? TRUE : FALSE;
}

DWORD GetCurrentThreadId() { return CurrentThreadIdInternal(); }

DWORD GetModuleFileNameA(HMODULE module, LPSTR path, DWORD size) {
    if (path == nullptr || size == 0) return 0;
    // One byte more than readlink may fill, because readlink does not write a terminator.
    char buffer[PATH_MAX + 1] = {};
    if (module == nullptr) {
        const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
        if (n <= 0) return 0;
        buffer[n] = '\0';
    } else {
        Dl_info info{};
        if (dladdr(reinterpret_cast<const void*>(module), &info) == 0 || info.dli_fname == nullptr) return 0;
        // Only the module's load address is accepted, not just any address inside it.
        if (info.dli_fbase != reinterpret_cast<void*>(module)) return 0;
        if (info.dli_fname[0] == '/' ) {
            std::snprintf(buffer, sizeof buffer, "%s", info.dli_fname);
        } else {
            // The executable is named as it was started; its full path is here.
            const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
            if (n <= 0) return 0;
            buffer[n] = '\0';
        }
    }
    // A path that is too long is cut to leave room for the terminator: "/usr/bin/x" with size 8
    // becomes "/usr/bi", and 7 is returned.
    const size_t length = std::min<size_t>(std::strlen(buffer), size - 1);
    std::memcpy(path, buffer, length);
    path[length] = '\0';
    return static_cast<DWORD>(length);
}
