// Presentation: back ends, embedding in another toolkit's window,
// composed pictures, snapshots and waiting for paints.
#pragma once

#include "platform/tqwin_types.h"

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
