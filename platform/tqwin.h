// tqwin: the windowing layer of Tavmir3D on Linux.
//
// A small window system with Win32-style names and meanings: window classes
// per module, windows with parents and children, one message queue per
// thread, timers, the paint cycle, mouse capture and focus, dialog templates
// and icons that modules add as their resources, dialogs from those
// templates, a GDI subset (device contexts, bitmaps,
// brushes, fonts, text), a WGL subset (OpenGL contexts on Mesa through EGL,
// bitmap fonts in display lists) and a kernel subset (threads, the
// executable's path, debugger output). Pictures are composed in memory and
// shown by a back end: headless (nothing on screen; snapshots as PNG) or X11.
//
// Built as the shared library libtqwin.so; every module of the process links
// the same copy, so a handle made in one module is valid in every other.
//
// Threads. Every call may be made from any thread unless its comment says
// otherwise. A window belongs to the thread that created it: its window
// procedure runs only there, and messages for it arrive through that
// thread's queue. No lock of the layer is held while a window procedure, a
// dialog procedure, a timer procedure or a thread procedure runs. Handles
// are never reused: a handle whose object is gone stays invalid, and calls
// given one fail without effect.
//
// Differences from the system this imitates, where a caller could notice:
// - Windows have no non-client area except a 1-pixel frame for WS_BORDER;
//   the caption and sizing border of a top-level window belong to the
//   display's window manager. The window rectangle of a top-level window is
//   its client rectangle.
// - Focus and capture are process-wide (one focus window, one capture).
// - Moving, sizing, showing or destroying a window of another thread never
//   waits for that thread: the owner receives the resulting messages
//   (WM_SIZE, WM_SHOWWINDOW, ...) through its queue, and a window destroyed
//   by another thread is removed without WM_DESTROY.
// - When a thread ends, its windows are removed (without messages), with
//   their timers, queued messages and GL contexts.
// - A module's window classes are unregistered and its resources dropped
//   when that module is unloaded (see TQ_THIS_MODULE); its windows that
//   outlive it get the default window procedure.
// - Resources are not read from a module's file: a module adds them itself
//   (TqAddModuleResources) before it first asks for one.
#pragma once

#include <cstddef>
#include <cstdint>

#define TQWIN_API __attribute__((visibility("default")))
#define CALLBACK
#define WINAPI

// ---------------------------------------------------------------------------
// Basic types

using BOOL = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ATOM = uint16_t;
using COLORREF = uint32_t;   // 0x00BBGGRR
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using SIZE_T = size_t;
using LPCSTR = const char*;
using LPSTR = char*;
using LPVOID = void*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

struct TqWindowTag;
struct TqModuleTag;
struct TqDcTag;
struct TqGlrcTag;
struct TqBrushTag;
struct TqFontTag;
struct TqBitmapTag;
struct TqIconTag;
struct TqCursorTag;
struct TqMenuTag;
struct SECURITY_ATTRIBUTES;

using HANDLE = void*;          // thread handles
using HWND = TqWindowTag*;
using HINSTANCE = TqModuleTag*;
using HMODULE = HINSTANCE;
using HDC = TqDcTag*;
using HGLRC = TqGlrcTag*;
using HGDIOBJ = void*;         // any of HBRUSH, HFONT, HBITMAP
using HBRUSH = TqBrushTag*;
using HFONT = TqFontTag*;
using HBITMAP = TqBitmapTag*;
using HICON = TqIconTag*;
using HCURSOR = TqCursorTag*;
using HMENU = TqMenuTag*;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

struct POINT {
    LONG x;
    LONG y;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;    // exclusive
    LONG bottom;   // exclusive
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;    // milliseconds of the layer's clock
    POINT pt;      // pointer position in screen coordinates
};

struct WNDCLASSEXA {
    UINT cbSize;   // sizeof(WNDCLASSEXA)
    UINT style;    // CS_*
    WNDPROC lpfnWndProc;
    int cbClsExtra;   // must be 0
    int cbWndExtra;   // must be 0
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;   // erases the background when not null
    LPCSTR lpszMenuName;    // ignored
    LPCSTR lpszClassName;
    HICON hIconSm;
};

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

// What WM_CREATE's lParam points at.
struct CREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;    // nonzero: the background still needs erasing
    RECT rcPaint;   // the update rectangle, client coordinates
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

struct PIXELFORMATDESCRIPTOR {
    WORD nSize;      // 40
    WORD nVersion;   // 1
    DWORD dwFlags;   // PFD_*
    BYTE iPixelType;
    BYTE cColorBits;
    BYTE cRedBits;
    BYTE cRedShift;
    BYTE cGreenBits;
    BYTE cGreenShift;
    BYTE cBlueBits;
    BYTE cBlueShift;
    BYTE cAlphaBits;
    BYTE cAlphaShift;
    BYTE cAccumBits;
    BYTE cAccumRedBits;
    BYTE cAccumGreenBits;
    BYTE cAccumBlueBits;
    BYTE cAccumAlphaBits;
    BYTE cDepthBits;
    BYTE cStencilBits;
    BYTE cAuxBuffers;
    BYTE iLayerType;
    BYTE bReserved;
    DWORD dwLayerMask;
    DWORD dwVisibleMask;
    DWORD dwDamageMask;
};
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40, "pixel format descriptor is 40 bytes");

// ---------------------------------------------------------------------------
// Helpers

constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFFu); }
constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFFu); }
constexpr int GET_X_LPARAM(LPARAM v) { return static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(v))); }
constexpr int GET_Y_LPARAM(LPARAM v) { return static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(v))); }
constexpr LPARAM MAKELPARAM(uint32_t low, uint32_t high) {
    return static_cast<LPARAM>(static_cast<int32_t>((low & 0xFFFFu) | ((high & 0xFFFFu) << 16)));
}
constexpr WPARAM MAKEWPARAM(uint32_t low, uint32_t high) {
    return static_cast<WPARAM>((low & 0xFFFFu) | ((high & 0xFFFFu) << 16));
}
constexpr COLORREF RGB(uint32_t r, uint32_t g, uint32_t b) {
    return (r & 0xFFu) | ((g & 0xFFu) << 8) | ((b & 0xFFu) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFFu); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFFu); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFFu); }
inline LPCSTR MAKEINTRESOURCEA(uintptr_t id) { return reinterpret_cast<LPCSTR>(id); }
#define MAKEINTRESOURCE(id) MAKEINTRESOURCEA(id)

// ---------------------------------------------------------------------------
// Constants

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

// Key-state flags in the wParam of mouse messages.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;

// Virtual keys (letters and digits are their ASCII capitals and digits).
constexpr WPARAM VK_BACK = 0x08;
constexpr WPARAM VK_TAB = 0x09;
constexpr WPARAM VK_RETURN = 0x0D;
constexpr WPARAM VK_SHIFT = 0x10;
constexpr WPARAM VK_ESCAPE = 0x1B;
constexpr WPARAM VK_SPACE = 0x20;
constexpr WPARAM VK_LEFT = 0x25;
constexpr WPARAM VK_UP = 0x26;
constexpr WPARAM VK_RIGHT = 0x27;
constexpr WPARAM VK_DOWN = 0x28;

// WM_GETDLGCODE results.
constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;

// WM_SETICON / WM_GETICON wParam.
constexpr WPARAM ICON_SMALL = 0;
constexpr WPARAM ICON_BIG = 1;

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000u;
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_CHILD = 0x40000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_DISABLED = 0x08000000u;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000u;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000u;
constexpr DWORD WS_CAPTION = 0x00C00000u;
constexpr DWORD WS_BORDER = 0x00800000u;
constexpr DWORD WS_SYSMENU = 0x00080000u;
constexpr DWORD WS_THICKFRAME = 0x00040000u;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000u;

// Dialog template styles.
constexpr DWORD DS_FIXEDSYS = 0x0008u;
constexpr DWORD DS_SETFONT = 0x0040u;

// Class styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;
constexpr UINT CS_OWNDC = 0x0020;

// CreateWindowExA position or size chosen by the layer.
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_SHOWNA = 8;

// SetWindowPos flags and z-order places.
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
#define HWND_TOP (static_cast<HWND>(nullptr))
#define HWND_BOTTOM (reinterpret_cast<HWND>(static_cast<uintptr_t>(1)))

// Window data slots.
constexpr int GWL_STYLE = -16;
constexpr int GWL_USERDATA = -21;
constexpr int GWLP_USERDATA = -21;

// PeekMessageA options.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// Waiting.
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD STILL_ACTIVE = 0x00000103u;

// Message boxes.
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_ICONERROR = 0x0010;
constexpr int IDOK = 1;

// Built-in cursor.
#define IDC_ARROW MAKEINTRESOURCEA(32512)

// Text drawing (DrawTextA).
constexpr UINT DT_TOP = 0x0000;
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;   // with DT_SINGLELINE
constexpr UINT DT_BOTTOM = 0x0008;    // with DT_SINGLELINE
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_NOCLIP = 0x0100;
constexpr UINT DT_CALCRECT = 0x0400;

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// Raster operation of BitBlt.
constexpr DWORD SRCCOPY = 0x00CC0020u;

// GetDeviceCaps.
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;

// CreateFontA.
constexpr int FW_DONTCARE = 0;
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr DWORD ANSI_CHARSET = 0;
constexpr DWORD DEFAULT_CHARSET = 1;
constexpr DWORD OUT_DEFAULT_PRECIS = 0;
constexpr DWORD OUT_TT_PRECIS = 4;
constexpr DWORD CLIP_DEFAULT_PRECIS = 0;
constexpr DWORD DEFAULT_QUALITY = 0;
constexpr DWORD PROOF_QUALITY = 2;
constexpr DWORD ANTIALIASED_QUALITY = 4;
constexpr DWORD DEFAULT_PITCH = 0;
constexpr DWORD FF_DONTCARE = 0;

// Pixel formats.
constexpr DWORD PFD_DOUBLEBUFFER = 0x00000001u;
constexpr DWORD PFD_DRAW_TO_WINDOW = 0x00000004u;
constexpr DWORD PFD_SUPPORT_OPENGL = 0x00000020u;
constexpr BYTE PFD_TYPE_RGBA = 0;
constexpr BYTE PFD_MAIN_PLANE = 0;

// ---------------------------------------------------------------------------
// Modules
//
// A module is a shared object (or the executable) of the process. Its handle
// is what window classes and resources belong to. TQ_THIS_MODULE gives the
// handle of the module whose code uses it; linking the CMake target tqwin
// brings the small helper that provides it into that module. When the module
// is unloaded (dlclose), the helper unregisters the module's classes and
// drops its resources, so a module loaded again adds them afresh.

extern "C" __attribute__((visibility("hidden"))) HINSTANCE TqThisModuleHandle();
#define TQ_THIS_MODULE (TqThisModuleHandle())

// The module that contains `address`, or null. [any thread]
TQWIN_API HINSTANCE TqModuleFromAddress(const void* address);

// Unregisters every class of `module`, drops its resources (their handles
// become invalid) and gives its surviving windows the default window
// procedure. Called by the helper when its module is unloaded. [any thread]
TQWIN_API void TqReleaseModule(HINSTANCE module);

// ---------------------------------------------------------------------------
// Window classes. A class name is unique per module (case-insensitive).

// Registers a class. Fails (returns 0) when the module already has a class
// of that name, or the record is incomplete. [any thread]
TQWIN_API ATOM RegisterClassExA(const WNDCLASSEXA* windowClass);
// Fails while windows of the class exist, or when there is no such class.
// [any thread]
TQWIN_API BOOL UnregisterClassA(LPCSTR className, HINSTANCE module);
// Looks a class of `module` up. [any thread]
TQWIN_API BOOL GetClassInfoA(HINSTANCE module, LPCSTR className, WNDCLASSA* windowClass);
TQWIN_API BOOL GetClassInfoExA(HINSTANCE module, LPCSTR className, WNDCLASSEXA* windowClass);

// ---------------------------------------------------------------------------
// Windows

// Creates a window owned by the calling thread, at the top of its siblings.
// With WS_CHILD, `parent` is the parent (any thread's window) and x, y are
// in its client coordinates; otherwise the window is top-level, x, y are
// screen coordinates and `parent` is its owner. Delivers WM_CREATE (lParam:
// CREATESTRUCTA*; a result of -1 fails the creation) and then WM_SIZE, and
// with WS_VISIBLE WM_SHOWWINDOW. The class is looked up in `module`.
// Returns null on failure. [any thread; the caller owns the window]
TQWIN_API HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                               int x, int y, int width, int height, HWND parent, HMENU menu,
                               HINSTANCE module, LPVOID createParam);
// Destroys the window, the windows it owns and its children. Windows of the
// calling thread get WM_DESTROY (parents before children) and then
// WM_NCDESTROY; the others are removed silently. Their timers, queued
// messages and GL contexts go with them. [any thread]
TQWIN_API BOOL DestroyWindow(HWND window);
TQWIN_API BOOL IsWindow(HWND window);   // [any thread]
// Parent of a child window, owner of a top-level one. [any thread]
TQWIN_API HWND GetParent(HWND window);
// SW_HIDE hides, the other commands show. Returns nonzero when the window
// was visible. Showing invalidates the window and its children. [any thread]
TQWIN_API BOOL ShowWindow(HWND window, int command);
// Visible itself and all its ancestors. [any thread]
TQWIN_API BOOL IsWindowVisible(HWND window);
// Returns nonzero when the window was disabled; sends WM_ENABLE on a change.
// [any thread]
TQWIN_API BOOL EnableWindow(HWND window, BOOL enable);
TQWIN_API BOOL IsWindowEnabled(HWND window);   // [any thread]
// Moves (x, y in the parent's client coordinates), sizes and places the
// window in its siblings' z-order: HWND_TOP, HWND_BOTTOM, or below the given
// sibling. A size change reaches the owner as WM_SIZE (at once on the owner
// thread, through its queue otherwise). [any thread]
TQWIN_API BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
TQWIN_API BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
// Client rectangle: (0, 0, width, height). [any thread]
TQWIN_API BOOL GetClientRect(HWND window, RECT* rect);
// Window rectangle in screen coordinates (with the WS_BORDER frame). [any thread]
TQWIN_API BOOL GetWindowRect(HWND window, RECT* rect);
TQWIN_API BOOL ClientToScreen(HWND window, POINT* point);   // [any thread]
TQWIN_API BOOL ScreenToClient(HWND window, POINT* point);   // [any thread]
// GWL_USERDATA: the pointer-sized user-data slot; GWL_STYLE: the style
// (read only). Set returns the previous value. [any thread]
TQWIN_API LONG_PTR SetWindowLongA(HWND window, int index, LONG_PTR value);
TQWIN_API LONG_PTR GetWindowLongA(HWND window, int index);
TQWIN_API LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
TQWIN_API LONG_PTR GetWindowLongPtrA(HWND window, int index);
// The title; a top-level window's title shows on the display. [any thread]
TQWIN_API BOOL SetWindowTextA(HWND window, LPCSTR text);
// Copies at most size - 1 characters and a terminator; returns the length
// copied. [any thread]
TQWIN_API int GetWindowTextA(HWND window, LPSTR text, int size);
// Default handling: WM_CLOSE destroys the window, WM_PAINT validates it,
// WM_ERASEBKGND fills with the class brush, WM_SETICON / WM_GETICON keep the
// icons, WM_MOUSEWHEEL goes on to the parent (without waiting for its
// thread); anything else returns 0. [the window's thread]
TQWIN_API LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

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

// ---------------------------------------------------------------------------
// Painting

// Adds `rect` (null: the whole client area) to the update region; `erase`
// asks for WM_ERASEBKGND at BeginPaint. [any thread]
TQWIN_API BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
// Paints the window at once (WM_PAINT through SendMessageA) when it is
// visible and invalid. [any thread]
TQWIN_API BOOL UpdateWindow(HWND window);
// The update rectangle; returns nonzero when it is not empty. [any thread]
TQWIN_API BOOL GetUpdateRect(HWND window, RECT* rect, BOOL erase);
// Validates the window, erases the background when asked for, and gives a
// device context clipped to the update rectangle. [the window's thread]
TQWIN_API HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
TQWIN_API BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);

// ---------------------------------------------------------------------------
// Input

// Mouse input goes to the capture window until it is released. Returns the
// previous capture window. [any thread]
TQWIN_API HWND SetCapture(HWND window);
TQWIN_API BOOL ReleaseCapture();
TQWIN_API HWND GetCapture();
// Moves the keyboard focus; WM_KILLFOCUS to the old window, WM_SETFOCUS to
// the new. Returns the previous focus window. [any thread]
TQWIN_API HWND SetFocus(HWND window);
TQWIN_API HWND GetFocus();

// ---------------------------------------------------------------------------
// Resources of modules: dialog templates and icon groups
//
// Resources belong to a module, as window classes do. A module adds its own
// with TqAddModuleResources; CreateDialogParamA and LoadIconA look a name up
// in the resources of the module they are given, and only there. The layer
// keeps a copy of everything it is given, so nothing points into the
// module's memory afterwards. A resource name is a number,
// MAKEINTRESOURCEA(1 .. 0xFFFF), or a non-empty text (case-insensitive); a
// number and a text never match each other.

// A dialog template. Position and size are in dialog units of the
// template's font: a horizontal unit is a quarter of the base width, (sum of
// the advances of A-Z and a-z / 26 + 1) / 2, a vertical unit an eighth of
// the cell height, each rounded as MulDiv does. The position is relative to
// the owner's client area (the screen without an owner). WS_VISIBLE in
// `style` shows the dialog once WM_INITDIALOG has been handled; otherwise it
// stays hidden.
struct TqDialogTemplate {
    LPCSTR name;
    int32_t x;
    int32_t y;
    int32_t widthUnits;    // 0 or more
    int32_t heightUnits;   // 0 or more
    LPCSTR caption;        // null: no caption
    int32_t fontPoints;    // 1 or more
    LPCSTR fontFace;       // as for CreateFontA
    DWORD style;           // WS_* and DS_*
    DWORD exStyle;
};

// One image of an icon: width x height pixels 0xAARRGGBB (straight alpha),
// top-down rows without padding.
struct TqIconImage {
    int32_t width;
    int32_t height;
    const uint32_t* pixels;
};

constexpr int32_t kTqMaxIconImages = 8;

// An icon group: the same picture in several sizes.
struct TqIconGroup {
    LPCSTR name;
    int32_t imageCount;          // 1 .. kTqMaxIconImages
    const TqIconImage* images;   // each 1 .. 256 pixels a side
};

// What a module adds at once.
struct TqResourceTable {
    const TqDialogTemplate* dialogs;
    int32_t dialogCount;
    const TqIconGroup* iconGroups;
    int32_t iconGroupCount;
};

// Adds the table's dialog templates and icon groups to `module`'s
// resources. All or nothing: fails (FALSE, nothing added) when the module
// is null, a record is incomplete or out of range, or a name repeats within
// the table or is one the module already has for that kind. [any thread]
TQWIN_API BOOL TqAddModuleResources(HINSTANCE module, const TqResourceTable* table);

// The images of an icon from LoadIconA, smallest first. The pixels stay
// valid until the icon's module is released (a back-end op is never cut
// short by that). Returns false for a bad or dropped handle. [any thread]
struct TqIconImages {
    int32_t count;
    TqIconImage images[kTqMaxIconImages];
};
TQWIN_API bool TqGetIconImages(HICON icon, TqIconImages* images);

// ---------------------------------------------------------------------------
// Dialogs, icons, notices

// Creates a modeless dialog from template `templateName` of `module`'s
// resources; null when the module has no such template. `owner` may be
// null. The dialog procedure receives every message; when it returns FALSE
// the default dialog handling applies, which leaves the dialog open on
// WM_CLOSE. WM_INITDIALOG (lParam `initParam`) follows the creation
// messages. [any thread; the caller owns the dialog]
TQWIN_API HWND CreateDialogParamA(HINSTANCE module, LPCSTR templateName, HWND owner, DLGPROC procedure,
                                  LPARAM initParam);
// Icon group `name` of `module`'s resources: the same handle on every call
// while the module's resources last; null when the module has no such
// group. [any thread]
TQWIN_API HICON LoadIconA(HINSTANCE module, LPCSTR name);
// IDC_ARROW; shared. [any thread]
TQWIN_API HCURSOR LoadCursorA(HINSTANCE module, LPCSTR name);
// Never modal: writes "caption: text" as one line on stderr; returns IDOK.
// [any thread]
TQWIN_API int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// Hands the text to the debugger-output sink; silent until one is set.
// [any thread]
TQWIN_API void OutputDebugStringA(LPCSTR text);
// Sets the sink (null: silent again). The sink may be called on any thread,
// one call at a time. [any thread]
using TqDebugSink = void (*)(const char* text, void* context);
TQWIN_API void TqSetDebugOutput(TqDebugSink sink, void* context);
// A sink that writes to stderr.
TQWIN_API void TqDebugToStderr(const char* text, void* context);

// A window's drawing surface (and a GL target) is at most this many pixels
// on each side; a larger window keeps its size and draws into its top-left
// part. A window of 0 or fewer pixels on a side draws nothing.
constexpr int32_t kTqMaxSurfaceSide = 4096;

// Errors of the layer itself: what it could not do, and what happened to
// it. They go to one error sink, which the host program may set; without
// one they go to the debugger output above as one line "tqwin: text", so a
// layer inside someone else's process stays silent unless that process
// listens.
enum TqErrorKind : int32_t {
    // The connection to the display broke (server gone, client killed):
    // the windows shown on it are gone from the screen; they live on in
    // memory and nothing is shown any more.
    TQ_ERROR_DISPLAY_LOST = 1,
    // The display refused a request (an X protocol error); the layer goes
    // on.
    TQ_ERROR_DISPLAY_REQUEST = 2,
    // Memory for a window's drawing surface could not be had: the surface
    // is left empty (the window draws nothing until its next size).
    TQ_ERROR_SURFACE_MEMORY = 3,
};
// `text` is one line without a newline; valid during the call. The sink
// may be called on any thread (the display's own included), one call at a
// time; it must not call back into the layer's window functions other than
// PostMessageA.
using TqErrorSink = void (*)(TqErrorKind kind, const char* text, void* context);
// Sets the sink (null: back to the debugger output). [any thread]
TQWIN_API void TqSetErrorSink(TqErrorSink sink, void* context);

// ---------------------------------------------------------------------------
// Drawing (GDI subset). Pixels are 32-bit; colours are COLORREF.

// Device context of the window's client area; release with ReleaseDC.
// [any thread]
TQWIN_API HDC GetDC(HWND window);
TQWIN_API int ReleaseDC(HWND window, HDC dc);
// A memory device context with a 1 x 1 bitmap selected. [any thread]
TQWIN_API HDC CreateCompatibleDC(HDC dc);
TQWIN_API BOOL DeleteDC(HDC dc);
// A bitmap of 32-bit pixels, initially black. [any thread]
TQWIN_API HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
TQWIN_API HBRUSH CreateSolidBrush(COLORREF colour);
// height > 0: cell height, < 0: character height, 0: default, in pixels.
// Faces "Arial" and "MS Shell Dlg" are Liberation Sans, "Times New Roman"
// Liberation Serif. Width, angles, italic, underline, strike-out, character
// set, precision, quality and pitch are accepted and not used. [any thread]
TQWIN_API HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight,
                            DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                            DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                            DWORD pitchAndFamily, LPCSTR face);
// Selects a brush, font or (into a memory DC) bitmap; returns the previous
// object of that kind, null on failure. [any thread]
TQWIN_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// An object still selected somewhere lives on until it is deselected.
// [any thread]
TQWIN_API BOOL DeleteObject(HGDIOBJ object);
TQWIN_API int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// Draws text in the selected font and text colour; DT_CENTER, DT_RIGHT,
// DT_VCENTER, DT_BOTTOM, DT_SINGLELINE, DT_NOCLIP, DT_CALCRECT. length -1:
// up to the terminator. Returns the text height. [any thread]
TQWIN_API int DrawTextA(HDC dc, LPCSTR text, int length, RECT* rect, UINT format);
TQWIN_API COLORREF SetTextColor(HDC dc, COLORREF colour);   // returns the previous
TQWIN_API int SetBkMode(HDC dc, int mode);                  // returns the previous
TQWIN_API BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX,
                      int sourceY, DWORD rop);
// CLR_INVALID (0xFFFFFFFF) outside the surface.
TQWIN_API COLORREF GetPixel(HDC dc, int x, int y);
constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;
// LOGPIXELSX, LOGPIXELSY: 96. [any thread]
TQWIN_API int GetDeviceCaps(HDC dc, int index);
// a * b / c rounded half away from zero; -1 when c is 0. [any thread]
TQWIN_API int MulDiv(int a, int b, int c);

// ---------------------------------------------------------------------------
// OpenGL (WGL subset), on Mesa through EGL without a display. What a
// window's context draws and swaps becomes that window's picture.

// Format 1 (RGBA 8-8-8-8, 24-bit depth, double-buffered) for a request of
// PFD_SUPPORT_OPENGL RGBA; 0 when that cannot be met or GL is unavailable.
// [any thread]
TQWIN_API int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* descriptor);
// Sets the window's pixel format, once per window. [any thread]
TQWIN_API BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* descriptor);
// A context for the DC's window (which needs a pixel format). [any thread]
TQWIN_API HGLRC wglCreateContext(HDC dc);
// Makes the context current on the calling thread (null: releases).
// [the thread that will draw]
TQWIN_API BOOL wglMakeCurrent(HDC dc, HGLRC context);
// Safe from any thread; a context current elsewhere goes when released.
TQWIN_API BOOL wglDeleteContext(HGLRC context);
TQWIN_API HGLRC wglGetCurrentContext();   // [calling thread]
// Display lists listBase .. listBase + count - 1 draw characters first ..
// first + count - 1 of the DC's font with glBitmap. [context's thread]
TQWIN_API BOOL wglUseFontBitmapsA(HDC dc, DWORD first, DWORD count, DWORD listBase);
// Finishes the frame of the context current on the calling thread and
// makes it the window's picture. [context's thread]
TQWIN_API BOOL SwapBuffers(HDC dc);

// ---------------------------------------------------------------------------
// Kernel subset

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

// ---------------------------------------------------------------------------
// Presentation: back ends, composition, snapshots, synthetic input

enum TqBackendKind : int32_t {
    TQ_BACKEND_AUTO = 0,       // X11 when DISPLAY is set, headless otherwise
    TQ_BACKEND_HEADLESS = 1,   // everything in memory
    TQ_BACKEND_X11 = 2,        // one X window per shown top-level window
};

// Chooses the back end; shown top-level windows move to the new one.
// Without a call the layer is headless. Returns the kind now in use, or -1
// when the asked one cannot start (the previous one stays). [any thread]
TQWIN_API int32_t TqSelectBackend(TqBackendKind kind);
TQWIN_API int32_t TqCurrentBackend();   // [any thread]

// Shows a top-level window inside a window of another toolkit on the same
// display (an X window id with the X11 back end), at that window's top-left
// corner and at the window's own size; 0 shows it on its own again. Kept
// across hide, show and a change of back end; the headless back end only
// keeps it. Returns FALSE for a child or a window that is gone. [any thread]
TQWIN_API BOOL TqSetNativeParent(HWND window, uintptr_t nativeParent);
// The display's window showing a visible top-level window (an X window id),
// once everything asked of the back end before has been done; 0 when none
// shows it (hidden, headless, gone). [any thread]
TQWIN_API uintptr_t TqGetNativeWindow(HWND window);

// A composed picture: width x height pixels 0x00RRGGBB, top-down rows
// without padding.
struct TqPicture {
    uint32_t* pixels;
    int32_t width;
    int32_t height;
};

// Composes the window's picture: its own drawing, then its visible children
// bottom to top, each clipped to its parent's client area; a WS_BORDER
// frame is drawn black. Releases what `picture` held first. [any thread]
TQWIN_API BOOL TqComposeWindow(HWND window, TqPicture* picture);
// Releases and marks empty; safe on an empty picture. [any thread]
TQWIN_API void TqFreePicture(TqPicture* picture);
// Composes and writes an RGB PNG. [any thread]
TQWIN_API BOOL TqSaveWindowPng(HWND window, LPCSTR path);
// Waits until every pending paint of the window's tree is done: no visible
// window of it is invalid and every thread owning one of its windows waits
// for messages with nothing queued. The caller's own windows are painted
// here. Returns FALSE on timeout. [any thread]
TQWIN_API BOOL TqWaitForPaints(HWND window, DWORD timeoutMs);

// Synthetic input, routed as the display's input is. Mouse: message
// WM_MOUSEMOVE, WM_LBUTTONDOWN/UP, WM_RBUTTONDOWN/UP, WM_LBUTTONDBLCLK /
// WM_RBUTTONDBLCLK (a second press the display took for a double click: a
// window whose class lacks CS_DBLCLKS gets a button-down instead) or
// WM_MOUSEWHEEL (wParam high word: the wheel delta; goes to the focus
// window); x, y in `window`'s client coordinates; the target is the capture
// window or the visible window under the point (nothing when that one is
// disabled). Returns FALSE when nothing receives it. [any thread]
TQWIN_API BOOL TqInjectMouse(HWND window, UINT message, int x, int y, WPARAM keyState);
// WM_KEYDOWN or WM_KEYUP to the focus window. [any thread]
TQWIN_API BOOL TqInjectKey(UINT message, WPARAM virtualKey, LPARAM keyData);
// The user closes a top-level window: WM_CLOSE is posted. [any thread]
TQWIN_API BOOL TqInjectClose(HWND window);
// The user resizes a top-level window's client area interactively:
// WM_ENTERSIZEMOVE, WM_SIZE, WM_EXITSIZEMOVE reach it in that order.
// [any thread]
TQWIN_API BOOL TqInjectUserResize(HWND window, int width, int height);

// What the layer holds alive in the process: windows (those being destroyed
// included), GL contexts, registered window classes other than the built-in
// ones, and threads with a message queue. For hosts and tests that check
// nothing is left behind. [any thread]
struct TqLiveObjects {
    int32_t windows;
    int32_t glContexts;
    int32_t windowClasses;
    int32_t messageQueues;
};
TQWIN_API void TqCountLiveObjects(TqLiveObjects* counts);
