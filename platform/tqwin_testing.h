// Test hooks of the windowing layer: synthetic input and a count of what
// the layer holds alive. Only tests include this header.
#pragma once

#include "platform/tqwin_types.h"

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
// ones, and threads with a message queue. For tests that check nothing is
// left behind. [any thread]
struct TqLiveObjects {
    int32_t windows;
    int32_t glContexts;
    int32_t windowClasses;
    int32_t messageQueues;
};
TQWIN_API void TqCountLiveObjects(TqLiveObjects* counts);
