// The error sink: what the layer could not do, and what happened to it.
#pragma once

#include "platform/tqwin_types.h"

// Errors of the layer itself: what it could not do, and what happened to
// it. They go to one error sink, which the host program may set; without
// one they go to the debugger output (tqwin_dialogs.h) as one line "tqwin: text", so a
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
