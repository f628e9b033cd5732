// Keyboard and mouse: key states, virtual keys, mouse capture and focus.
#pragma once

#include "platform/tqwin_types.h"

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
