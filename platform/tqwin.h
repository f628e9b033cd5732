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

// The layer by concept; each header stands on its own. The test hooks
// (synthetic input, live-object counts) are in platform/tqwin_testing.h,
// which only tests include.
#include "platform/tqwin_types.h"
#include "platform/tqwin_modules.h"
#include "platform/tqwin_windows.h"
#include "platform/tqwin_messages.h"
#include "platform/tqwin_input.h"
#include "platform/tqwin_drawing.h"
#include "platform/tqwin_gl.h"
#include "platform/tqwin_resources.h"
#include "platform/tqwin_dialogs.h"
#include "platform/tqwin_errors.h"
#include "platform/tqwin_threads.h"
#include "platform/tqwin_presentation.h"
