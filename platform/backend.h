// The back-end table of the windowing layer: everything that differs
// between showing windows on an X display and keeping them in memory.
//
// The core (windows, queues, painting, composition) owns all window state.
// A back end only mirrors the shown top-level windows (those without
// WS_CHILD) and reports what the user does to them. Each back end fills one
// TqBackendOps whole; the core never asks which back end it talks to.
//
// Calls from the core into a back end:
// - are serialised: one op at a time, in the order the core made them;
// - are made with no lock of the core held, on whatever thread caused them
//   (a window's thread, a drawing thread, the thread choosing back ends);
// - must not wait for any window's thread, and must not call the core's
//   window, message or drawing functions. They may call TqComposeWindow,
//   TqGetTopLevelInfo and TqGetIconImages, and queue work for a thread of
//   their own.
//
// Calls from a back end into the core (the TqBackend* event functions
// below) may be made from any thread except from inside an op; they never
// wait for a window's thread (everything reaches the windows through their
// queues).
//
// Coordinates: top-level positions are screen coordinates, sizes are client
// sizes in pixels.
#pragma once

#include <cstdint>

#include "platform/tqwin.h"

// What a back end needs to show a top-level window.
struct TqTopLevelInfo {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    DWORD style;        // WS_* of the window
    char title[256];    // NUL-terminated, cut to 255 characters
    uintptr_t nativeParent;  // TqSetNativeParent's window, 0 for none
};

struct TqBackendOps {
    // "headless" or "x11".
    const char* name;

    // Makes the back end ready (opens the display, starts its event
    // thread). Returns false when it cannot run here; then no other op is
    // called.
    bool (*start)();
    // Undoes start: every mirrored window is gone afterwards, and no event
    // function is called any more once stop has returned.
    void (*stop)();

    // The window became visible (for the first time, or again after hide),
    // or was shown on this back end when it was chosen.
    void (*show)(HWND window, const TqTopLevelInfo& info);
    // The window was hidden; it may be shown again.
    void (*hide)(HWND window);
    // The window was destroyed (shown or not); forget it.
    void (*destroy)(HWND window);
    // The program moved or sized the window (not called for changes the
    // back end reported itself).
    void (*setGeometry)(HWND window, int32_t x, int32_t y, int32_t width, int32_t height);
    void (*setTitle)(HWND window, const char* title);
    // The big icon changed (null: none).
    void (*setIcon)(HWND window, HICON icon);
    // Something was drawn in the window's tree: compose (TqComposeWindow)
    // and present when convenient. Called often, from drawing threads: must
    // be cheap and must not block.
    void (*pictureChanged)(HWND window);
    // The window is to be shown inside this native window from now on (0:
    // on its own); called whether it is shown or not.
    void (*setNativeParent)(HWND window, uintptr_t nativeParent);
    // The native window showing it once what was asked before is done, 0
    // for none. The one op called beside the others (not serialised with
    // them, never while the back end starts or stops): it may wait for the
    // back end's own thread.
    uintptr_t (*nativeWindow)(HWND window);
};

// The two back ends; each lives in its own file.
const TqBackendOps* TqHeadlessBackend();   // headless_backend.cpp
const TqBackendOps* TqX11Backend();        // x11_backend.cpp

// The top-level window's current geometry, style and title. Returns false
// when the window is gone or is a child.
bool TqGetTopLevelInfo(HWND window, TqTopLevelInfo* info);

// TqGetIconImages (tqwin_resources.h) gives the images of an icon.

// ---------------------------------------------------------------------------
// Events from a back end. `window` is a top-level window it was shown.

// The user moved the window to screen position x, y.
void TqBackendMoved(HWND window, int32_t x, int32_t y);
// An interactive move or resize begins: WM_ENTERSIZEMOVE is sent on
// (through the window's queue).
void TqBackendSizeMoveBegin(HWND window);
// The client area now has this size: the window is resized and gets
// WM_SIZE (through its queue); CS_HREDRAW / CS_VREDRAW classes are
// invalidated.
void TqBackendResized(HWND window, int32_t width, int32_t height);
// The interactive move or resize ended (the back end decides when: X11
// after a short quiet period): WM_EXITSIZEMOVE.
void TqBackendSizeMoveEnd(HWND window);
// The user asked to close the window: WM_CLOSE is posted.
void TqBackendCloseRequested(HWND window);
// Mouse input at x, y in the window's client coordinates; message as for
// TqInjectMouse. Routed to the capture window or the window under the
// point.
bool TqBackendMouse(HWND window, UINT message, int32_t x, int32_t y, WPARAM keyState);
// Key input for the focus window.
bool TqBackendKey(UINT message, WPARAM virtualKey, LPARAM keyData);
// Something went wrong on the back end's side (the connection to the
// display broke, the display refused a request): reported through the
// layer's error sink. After TQ_ERROR_DISPLAY_LOST the back end shows
// nothing any more and reports no more events; its ops do nothing.
void TqBackendError(TqErrorKind kind, const char* text);
