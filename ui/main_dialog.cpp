// Main dialog: creation, the dialog procedure, relayout and the refresh
// cycle of timer 1.
#include "ui/main_dialog.h"

#include "resources/resources.h"
#include "ui/text_line_wnd.h"

namespace {

// The user data is zero until WM_INITDIALOG stores the pointer, so a message that arrives earlier
// gets null here.
GraphPanel* PanelOf(HWND dialog) { return reinterpret_cast<GraphPanel*>(GetWindowLongA(dialog, GWL_USERDATA)); }

void MoveKeepingZOrder(HWND window, const GraphRect& rect) {
    // SWP_NOZORDER makes the null second argument ignored; without it null would mean HWND_TOP,
    // and a moved plot could cover its caption.
    SetWindowPos(window, nullptr, rect.x, rect.y, rect.width, rect.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Stores the caption's new rectangle (its height stays) and moves it there.
void MoveLabel(GraphLabel& label, const GraphRect& rect) {
    label.x = rect.x;
    label.y = rect.y;
    label.width = rect.width;
    MoveKeepingZOrder(label.window, GraphRect{label.x, label.y, label.width, label.height});
}

// Sends a sizing notice on to every plot window that exists; the plot
// threads handle it before this returns.
void SendToPlots(GraphPanel* panel, UINT message, WPARAM wParam, LPARAM lParam) {
    for (int32_t i = 0; i < panel->graphsBuilt; ++i) {
        // Read once, so the test and the call use the same value even if the plot's window appears
        // in between. A plot without a window misses the notice.
        const HWND plotWindow = panel->plotWindows[i].WindowHandle();
        if (plotWindow != nullptr) {
            SendMessageA(plotWindow, message, wParam, lParam);
        }
    }
}

}  // namespace

HWND CreateMainDialog(GraphPanel* panel, HWND owner) {
    RegisterPlugInResources();   // template and icon of this module
    // WM_INITDIALOG is handled inside this call, so panel->dialog is already set when it returns;
    // the assignment stores the same handle, or null on failure.
    panel->dialog = CreateDialogParamA(TQ_THIS_MODULE, MAKEINTRESOURCEA(kMainDialogTemplate), owner, MainDialogProc,
                                       reinterpret_cast<LPARAM>(panel));
    return panel->dialog;
}

void DestroyMainDialog(GraphPanel* panel) {
    if (panel->dialog != nullptr) {
        DestroyWindow(panel->dialog);
        panel->dialog = nullptr;
    }
}

// Arming a running timer replaces it and restarts its period. With no timer procedure, WM_TIMER
// reaches MainDialogProc through the message loop.
void ArmRefreshTimer(HWND dialog) { SetTimer(dialog, kRefreshTimerId, kRefreshPeriodMs, nullptr); }

void KillRefreshTimer(HWND dialog) { KillTimer(dialog, kRefreshTimerId); }

void RelayoutGraphs(GraphPanel* panel, int32_t clientWidth, int32_t clientHeight) {
    if (clientWidth <= 0 || clientHeight <= 0) {
        return;   // minimised
    }
    const int32_t rows = panel->gridRows;
    const int32_t cols = panel->gridCols;
    // The comparison is with the width at the start of the last drag, not with the previous size.
    // After a drag begun at 800, widths of 900 and then 850 both count as growing, while 800 or
    // less counts as shrinking. A change of height alone during a drag therefore takes the second
    // branch. Before the first drag the stored width is 0, so any visible size counts as growing.
    if (clientWidth > panel->sizeMoveWidth) {
        // Growing: plots first, z-order untouched.
        for (int32_t i = 0; i < panel->graphsBuilt; ++i) {
            const GridCell cell = panel->gridCells[i];
            const HWND plotWindow = panel->plotWindows[i].WindowHandle();
            if (plotWindow != nullptr) {
                MoveKeepingZOrder(plotWindow, GraphPlotRect(cell, rows, cols, clientWidth, clientHeight));
            }
            GraphLabel& label = panel->graphLabels[i];
            if (label.window != nullptr) {
                MoveLabel(label, GraphLabelRect(cell, rows, cols, clientWidth, clientHeight));
            }
        }
    } else {
        // Shrinking: captions first, then the plot and the caption above it.
        for (int32_t i = 0; i < panel->graphsBuilt; ++i) {
            const GridCell cell = panel->gridCells[i];
            GraphLabel& label = panel->graphLabels[i];
            if (label.window != nullptr) {
                MoveLabel(label, GraphLabelRect(cell, rows, cols, clientWidth, clientHeight));
            }
            const HWND plotWindow = panel->plotWindows[i].WindowHandle();
            if (plotWindow != nullptr) {
                MoveKeepingZOrder(plotWindow, GraphPlotRect(cell, rows, cols, clientWidth, clientHeight));
                if (label.window != nullptr) {
                    // Raised only after its plot has moved, so the caption ends on top where the
                    // two overlap. The flags make the four zeros ignored.
                    SetWindowPos(label.window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
                }
            }
        }
    }
    PostGraphRefreshes(panel);
}

void RunRefreshCycle(GraphPanel* panel) {
    // Stopping the timer first means the next period starts after the requests are made, so slow
    // requests do not pile up ticks.
    KillTimer(panel->dialog, kRefreshTimerId);
    RequestUnpausedGraphRefreshes(panel);
    MSG waiting = {};
    // A refresh tick that already waits will run its own cycle and arm the timer there.
    // PM_NOREMOVE leaves it in the queue for that.
    if (PeekMessageA(&waiting, panel->dialog, WM_TIMER, WM_TIMER, PM_NOREMOVE) == 0) {
        SetTimer(panel->dialog, kRefreshTimerId, kRefreshPeriodMs, nullptr);
    }
}

INT_PTR MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongA(dialog, GWL_USERDATA, lParam);
        if (auto* panel = reinterpret_cast<GraphPanel*>(lParam)) {
            panel->dialog = dialog;
        }
        const HICON icon = LoadIconA(TQ_THIS_MODULE, MAKEINTRESOURCEA(kMainDialogIcon));
        SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        return TRUE;
    }
    GraphPanel* panel = PanelOf(dialog);
    if (panel == nullptr) {
        return FALSE;   // before WM_INITDIALOG
    }
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint = {};
            // Nothing is drawn here; the pair validates the update region, so the default handling
            // that follows the FALSE finds nothing left to paint.
            BeginPaint(dialog, &paint);
            EndPaint(dialog, &paint);
            return FALSE;
        }
        case WM_SIZE:
            // The low word is the client width and the high word the height: 0x02580320 gives 800
            // x 600.
            RelayoutGraphs(panel, LOWORD(static_cast<uintptr_t>(lParam)), HIWORD(static_cast<uintptr_t>(lParam)));
            return TRUE;
        case WM_TIMER:
            if (wParam == kRefreshTimerId) {
                RunRefreshCycle(panel);
            }
            return TRUE;
        case WM_ENTERSIZEMOVE:
            // This notice comes before the first WM_SIZE of a drag, so RelayoutGraphs has its
            // baseline in time. Without a first plot window the earlier width stays.
            if (panel->graphsBuilt > 0) {
                const HWND firstPlot = panel->plotWindows[0].WindowHandle();
                if (firstPlot != nullptr) {
                    RECT client = {};
                    if (GetClientRect(GetParent(firstPlot), &client) != 0) {
                        panel->sizeMoveWidth = client.right - client.left;
                    }
                }
            }
            SendToPlots(panel, WM_ENTERSIZEMOVE, wParam, lParam);
            return FALSE;
        case WM_EXITSIZEMOVE:
            SendToPlots(panel, WM_EXITSIZEMOVE, wParam, lParam);
            return FALSE;
        default:
            return FALSE;   // WM_COMMAND and WM_CLOSE too: the close box leaves the dialog open
    }
}
