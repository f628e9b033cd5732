// Window classes and windows: creation, the tree, geometry, visibility,
// the user-data slot, titles and the default window procedure.
#pragma once

#include "platform/tqwin_types.h"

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
