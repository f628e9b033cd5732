// The kernel subset: threads, waiting for them, thread and module ids.
#pragma once

#include "platform/tqwin_types.h"

// Waiting.
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD STILL_ACTIVE = 0x00000103u;

// Starts a thread at `start` (parameter). Flags must be 0; stack size 0
// is the default. [any thread]
TQWIN_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                              LPVOID parameter, DWORD flags, DWORD* threadId);
// Ends the calling thread with `exitCode`, unwinding its stack.
[[noreturn]] TQWIN_API void ExitThread(DWORD exitCode);
// WAIT_OBJECT_0 when the thread has ended, WAIT_TIMEOUT, WAIT_FAILED.
// [any thread]
TQWIN_API DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs);
// STILL_ACTIVE while the thread runs. [any thread]
TQWIN_API BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
TQWIN_API BOOL CloseHandle(HANDLE handle);
// The layer's id of the calling thread (nonzero). [any thread]
TQWIN_API DWORD GetCurrentThreadId();
// Thread that owns the window, 0 for none. [any thread]
TQWIN_API DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);
// module null: the path of the process's executable; otherwise the
// module's file. Copies at most size - 1 characters and a terminator;
// returns the characters copied (0 on failure). [any thread]
TQWIN_API DWORD GetModuleFileNameA(HMODULE module, LPSTR path, DWORD size);
