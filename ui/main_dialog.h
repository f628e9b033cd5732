// The main dialog: the modeless window that holds the graph panel, keeps
// the grid fitted to its client area, runs the periodic repaint of the
// graphs and passes interactive moving and sizing on to the plot windows.
//
// The dialog finds its graph panel through its user data, stored at
// WM_INITDIALOG from the creation parameter; the panel record must outlive
// the dialog. Threads: the dialog and its procedure belong to the host
// thread that created it.
#pragma once

#include <cstdint>

#include "platform/tqwin.h"
#include "ui/graph_panel.h"

constexpr uintptr_t kMainDialogTemplate = 5;
constexpr uintptr_t kMainDialogIcon = 102;
constexpr UINT_PTR kRefreshTimerId = 1;
constexpr UINT kRefreshPeriodMs = 250;

// Creates the dialog hidden from template 5, owned by `owner`, with the
// panel as its record; stores and returns the handle (null on failure).
HWND CreateMainDialog(GraphPanel* panel, HWND owner);
// Destroys the dialog when it exists; panel->dialog becomes null.
void DestroyMainDialog(GraphPanel* panel);

// Refresh timer 1, 250 ms, no timer procedure: armed by Start, killed by
// Stop, re-armed by each refresh cycle.
void ArmRefreshTimer(HWND dialog);
void KillRefreshTimer(HWND dialog);

// The dialog procedure. [dialog's thread]
INT_PTR MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Fits every plot and caption to a client area of W x H (nothing for a
// zero size), in the order chosen by sizeMoveWidth, then posts a refresh to
// every plot.
void RelayoutGraphs(GraphPanel* panel, int32_t clientWidth, int32_t clientHeight);
// One cycle of timer 1: kill it, ask every unpaused graph for a frame, and
// arm it again unless a WM_TIMER already waits in the dialog's queue.
void RunRefreshCycle(GraphPanel* panel);
