// Window messages, the per-thread message queues and timers.
#pragma once

#include "platform/tqwin_types.h"

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;    // milliseconds of the layer's clock
    POINT pt;      // pointer position in screen coordinates
};

// Window messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETICON = 0x007F;
constexpr UINT WM_SETICON = 0x0080;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
constexpr UINT WM_EXITSIZEMOVE = 0x0232;
constexpr UINT WM_MOUSEHOVER = 0x02A1;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// WM_SIZE wParam.
constexpr WPARAM SIZE_RESTORED = 0;

// PeekMessageA options.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// ---------------------------------------------------------------------------
// Messages. Each thread that owns windows or calls these has one queue.

// Waits for the next message of the calling thread's queue. Messages sent
// from other threads are handled inside (not returned). Order: posted and
// input messages first, then the quit message, then WM_PAINT for an invalid
// visible window, then WM_TIMER of a due timer. `window` null: every window
// and thread message; otherwise only that window's. min/max 0, 0: every
// message; otherwise only that range (WM_QUIT passes every range). Returns
// 0 for WM_QUIT, -1 on a bad window, nonzero otherwise. [own queue]
TQWIN_API BOOL GetMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax);
// As GetMessageA without waiting; PM_NOREMOVE leaves the message in place.
// Returns nonzero when a message was found. [own queue]
TQWIN_API BOOL PeekMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
// WM_KEYDOWN of a character key posts the matching WM_CHAR. [own queue]
TQWIN_API BOOL TranslateMessage(const MSG* message);
// Calls the window procedure (or a WM_TIMER's timer procedure).
// [own queue: the message's window belongs to the calling thread]
TQWIN_API LRESULT DispatchMessageA(const MSG* message);
// Queues a message for the window's thread; window null posts to the
// calling thread. Never waits. [any thread]
TQWIN_API BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window procedure and returns its result: directly on the
// window's thread; from another thread, waits until the owner has handled
// it, meanwhile handling messages sent to the calling thread. Returns 0
// when the window or its thread goes away first. [any thread]
TQWIN_API LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The calling thread's GetMessageA returns 0 once its posted messages are
// handled. [own queue]
TQWIN_API void PostQuitMessage(int exitCode);

// ---------------------------------------------------------------------------
// Timers. One timer per window and id; WM_TIMER (wParam id, lParam the timer
// procedure) comes through the owner's queue, at most one pending per timer.

// Creates or resets the timer; returns `id` (nonzero) or 0. [any thread]
TQWIN_API UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT periodMs, TIMERPROC procedure);
// Removes the timer and its pending WM_TIMER. [any thread]
TQWIN_API BOOL KillTimer(HWND window, UINT_PTR id);
