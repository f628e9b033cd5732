// The host's hidden window: the host thread's message loop receives the
// console's lines and the audio side's news through it. The notification
// functions only post, from whichever thread calls them.
#pragma once

#include <cstdint>
#include <string>

#include "apps/host/host_app.h"

// Messages to the host window.
constexpr UINT kHostCommandMessage = WM_APP + 0x101;     // console lines are queued
constexpr UINT kHostSnapshotMessage = WM_APP + 0x102;    // wParam: snapshot index
constexpr UINT kHostAudioDoneMessage = WM_APP + 0x103;   // the audio thread has ended
constexpr UINT kHostStreamMessage = WM_APP + 0x104;      // JACK's buffer size or sample rate changed
constexpr UINT kHostServerGoneMessage = WM_APP + 0x105;  // the JACK server shut the client down
constexpr UINT kHostDisplayLostMessage = WM_APP + 0x106; // the connection to the display broke

// Registers the class and creates `app->hostWindow`.
bool CreateHostWindow(HostApp* app);

// Console thread: the line goes to the host thread.
void QueueConsoleLine(void* context, const std::string& line);

// Audio thread.
void OnSnapshotDue(void* context, int32_t index);
void OnAudioFinished(void* context);

// The windowing layer's error sink (any thread, the display's own
// included): a lost display ends the run; the other errors are printed.
void OnLayerError(TqErrorKind kind, const char* text, void* context);

// The message loop's own part: true when it handled `message` (the user
// closed the dialog: the run ends as on quit).
bool HandleLoopMessage(HostApp* app, const MSG& message);

// The JACK runner's watcher thread.
void OnJackStreamChanged(void* context);
void OnJackServerGone(void* context);
