// The main dialog: its record and icon, relayout in both orders, sizing
// notices, the refresh cycle of timer 1, and the close box.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/tqwin_testing.h"
#include "tests/ui/panel_fixture.h"
#include "ui/text_line_wnd.h"

namespace {

using ui_test::PanelTest;
using ui_test::RectInParent;

// Drives a real dialog through window messages and checks where plots and captions land, what
// reaches the debugger output and whether timer 1 is pending. Where graphs are needed, Build from
// the base fixture makes them; the test then resizes the dialog or sends it messages, and reads
// back the panel record, window rectangles or composed pictures. Checks on pixels or plot requests
// first wait for outstanding paints, because an unfinished frame would change the result.
class MainDialogTest : public PanelTest {
protected:
    // The right and bottom of `expected` hold width and height, so {302, 202, 296, 196} means a
    // plot from x 302 to 598. A null window ends this helper only; the calling test goes on.
    void ExpectPlotAt(int32_t graph, RECT expected) {
        const HWND plotWindow = panel.plotWindows[graph].WindowHandle();
        ASSERT_NE(plotWindow, nullptr);
        const RECT at = RectInParent(plotWindow, panel.dialog);
        EXPECT_EQ(at.left, expected.left);
        EXPECT_EQ(at.top, expected.top);
        EXPECT_EQ(at.right - at.left, expected.right);
        EXPECT_EQ(at.bottom - at.top, expected.bottom);
    }
    void ExpectLabelAt(int32_t graph, RECT expected) {
        const GraphLabel& label = panel.graphLabels[graph];
        EXPECT_EQ(label.x, expected.left);
        EXPECT_EQ(label.y, expected.top);
        EXPECT_EQ(label.width, expected.right);
        EXPECT_EQ(label.height, expected.bottom);
        const RECT at = RectInParent(label.window, panel.dialog);
        EXPECT_EQ(at.left, expected.left);
        EXPECT_EQ(at.top, expected.top);
        EXPECT_EQ(at.right - at.left, expected.right);
        EXPECT_EQ(at.bottom - at.top, expected.bottom);
    }
    // Timer 1 fires after `waitMs` when it is armed: a WM_TIMER with id 1
    // then waits in the dialog's queue.
    bool RefreshTimerFiresWithin(int32_t waitMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            MSG waiting = {};
            // PM_NOREMOVE leaves the message in the queue, so the dialog does not handle it here
            // and starts no new cycle. Only the first waiting WM_TIMER is seen; one with another
            // id in front has to be removed by the caller beforehand.
            if (PeekMessageA(&waiting, panel.dialog, WM_TIMER, WM_TIMER, PM_NOREMOVE) != 0 &&
                waiting.wParam == kRefreshTimerId) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

TEST_F(MainDialogTest, InitDialogStoresTheRecordAndSetsTheBigIcon) {
    EXPECT_EQ(GetWindowLongA(panel.dialog, GWL_USERDATA), reinterpret_cast<LONG_PTR>(&panel));
    const HICON icon = LoadIconA(TQ_THIS_MODULE, MAKEINTRESOURCEA(kMainDialogIcon));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(SendMessageA(panel.dialog, WM_GETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(icon));
    EXPECT_FALSE(IsWindowVisible(panel.dialog));   // the host shows it

    // Before WM_INITDIALOG the procedure answers FALSE and touches nothing.
    WNDCLASSEXA plainClass = {};
    plainClass.cbSize = sizeof plainClass;
    plainClass.lpfnWndProc = DefWindowProcA;
    plainClass.hInstance = TQ_THIS_MODULE;
    plainClass.lpszClassName = "UI_TEST_PLAIN";
    RegisterClassExA(&plainClass);
    const HWND plain = CreateWindowExA(0, "UI_TEST_PLAIN", "", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                                       TQ_THIS_MODULE, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(MainDialogProc(plain, WM_SIZE, 0, MAKELPARAM(100, 100)), FALSE);
    EXPECT_EQ(MainDialogProc(plain, WM_TIMER, kRefreshTimerId, 0), FALSE);
    DestroyWindow(plain);
}

TEST_F(MainDialogTest, TheCloseBoxAndCommandsLeaveTheDialogOpen) {
    Build(1, 300, 200);
    EXPECT_EQ(SendMessageA(panel.dialog, WM_COMMAND, 2, 0), FALSE);
    // Pumping gives the injected close time to be handled; without it the checks below could pass
    // before anything had happened.
    ASSERT_TRUE(TqInjectClose(panel.dialog));
    ui_test::PumpMessages();
    EXPECT_TRUE(IsWindow(panel.dialog));
    EXPECT_TRUE(IsWindow(panel.graphLabels[0].window));
}

TEST_F(MainDialogTest, RelayoutFitsTheGridInBothOrders) {
    struct Case {
        int32_t count;
        int32_t width;
        int32_t height;
        int32_t graph;
        RECT plot;    // left, top, width, height
        RECT label;
    };
    // Cells come from whole-number division, with a 2 pixel inset on each side. Six graphs in 800
    // x 600 make 3 columns of 800 / 3 = 266 and 2 rows of 300, so graph 4 is in column 1, row 1:
    // left 266 + 2 = 268, top 302, width 266 - 4 = 262. Captions start 10 pixels below the plot's
    // top.
    const Case cases[] = {
        {4, 600, 400, 3, {302, 202, 296, 196}, {302, 212, 296, 20}},
        {6, 800, 600, 4, {268, 302, 262, 296}, {268, 312, 262, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Build(c.count, 300, 200);
        // One panel serves both cases, so a width recorded by the first must not decide the layout
        // order of the second.
        panel.sizeMoveWidth = 0;

        // Growing past sizeMoveWidth (0 before any interactive sizing).
        ResizeDialog(c.width, c.height);
        ExpectPlotAt(c.graph, c.plot);
        ExpectLabelAt(c.graph, c.label);

        // Shrinking below the width the interactive sizing began with.
        ResizeDialog(c.width + 200, c.height + 100);
        SendMessageA(panel.dialog, WM_ENTERSIZEMOVE, 0, 0);
        EXPECT_EQ(panel.sizeMoveWidth, c.width + 200);
        SendMessageA(panel.dialog, WM_EXITSIZEMOVE, 0, 0);
        ResizeDialog(c.width, c.height);
        ExpectPlotAt(c.graph, c.plot);
        ExpectLabelAt(c.graph, c.label);

        // Minimised: nothing moves.
        SendMessageA(panel.dialog, WM_SIZE, 0, MAKELPARAM(0, 0));
        // wParam 0 is SIZE_RESTORED, so the dialog has to go by the dimensions; this message shows
        // that a zero width is enough even with a height of 300.
        SendMessageA(panel.dialog, WM_SIZE, 0, MAKELPARAM(0, 300));
        ExpectPlotAt(c.graph, c.plot);
        ExpectLabelAt(c.graph, c.label);
        DestroyGraphPanel(&panel, false);
    }
}

TEST_F(MainDialogTest, OnlyShrinkingRaisesTheCaptionsAgain) {
    Build(2, 400, 300);
    TextLineWnd* caption = panel.graphLabels[1].widget;
    ASSERT_NE(caption, nullptr);
    caption->SetText("Band 1 - Central Freq 100.00");
    ShowAndSettle();
    ASSERT_EQ(CaptionDifferences(1), 0);

    // Put the caption under its plot; growing keeps the z-order.
    SetWindowPos(panel.graphLabels[1].window, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ResizeDialog(500, 300);
    ASSERT_TRUE(TqWaitForPaints(panel.dialog, 30000));
    EXPECT_GT(CaptionDifferences(1), 0);

    // An interactive shrink moves captions first and raises them above the plots.
    SendMessageA(panel.dialog, WM_ENTERSIZEMOVE, 0, 0);
    EXPECT_EQ(panel.sizeMoveWidth, 500);
    ResizeDialog(420, 300);
    SendMessageA(panel.dialog, WM_EXITSIZEMOVE, 0, 0);
    ASSERT_TRUE(TqWaitForPaints(panel.dialog, 30000));
    EXPECT_EQ(CaptionDifferences(1), 0);
    // 420 / 2 = 210 per cell, so the second column starts at 210 + 2 and is 210 - 4 wide.
    EXPECT_EQ(panel.graphLabels[1].x, 212);
    EXPECT_EQ(panel.graphLabels[1].width, 206);
}

TEST_F(MainDialogTest, TheRefreshCycleSkipsPausedGraphsAndReArmsOnce) {
    Build(2, 400, 300);
    SetGraphBand(&panel, 1, -1);
    ShowAndSettle();
    // Discards whatever building and first painting printed, so each later Take holds only the
    // output of its own step.
    debug.Take();

    // A busy plot drops the request with the debugger line; a paused graph
    // is not asked at all.
    struct Case {
        int32_t busy0;
        int32_t busy1;
        const char* output;
    };
    // Graph 1 is paused, so its flag must make no difference: with both busy there is one line,
    // not two, and with only graph 1 busy there is none.
    const Case cases[] = {{1, 1, "PLOT abort\n"}, {0, 1, ""}, {1, 0, "PLOT abort\n"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(TqWaitForPaints(panel.dialog, 30000));   // no frame under way
        panel.plotWindows[0].busy.store(c.busy0);
        panel.plotWindows[1].busy.store(c.busy1);
        EXPECT_EQ(SendMessageA(panel.dialog, WM_TIMER, kRefreshTimerId, 0), TRUE);
        EXPECT_EQ(debug.Take(), c.output);
        KillRefreshTimer(panel.dialog);
    }
    panel.plotWindows[0].busy.store(0);
    panel.plotWindows[1].busy.store(0);

    // Other timer ids do nothing.
    ASSERT_TRUE(TqWaitForPaints(panel.dialog, 30000));
    // Plot 0 is marked busy so that a request would leave a line; the empty output then proves
    // that id 7 asked nothing.
    panel.plotWindows[0].busy.store(1);
    SendMessageA(panel.dialog, WM_TIMER, 7, 0);
    EXPECT_EQ(debug.Take(), "");
    panel.plotWindows[0].busy.store(0);

    // The cycle arms timer 1 again...
    SendMessageA(panel.dialog, WM_TIMER, kRefreshTimerId, 0);
    EXPECT_TRUE(RefreshTimerFiresWithin(2000));
    KillRefreshTimer(panel.dialog);

    // ...unless a WM_TIMER is already waiting in the dialog's queue.
    PostMessageA(panel.dialog, WM_TIMER, 9, 0);
    SendMessageA(panel.dialog, WM_TIMER, kRefreshTimerId, 0);
    MSG posted = {};
    // Id 9 tells the posted message apart from a genuine tick of timer 1. It is removed before the
    // wait, because otherwise it would hide timer 1 from RefreshTimerFiresWithin and the final
    // check would prove nothing.
    ASSERT_TRUE(PeekMessageA(&posted, panel.dialog, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_EQ(posted.wParam, 9u);
    EXPECT_FALSE(RefreshTimerFiresWithin(2 * kRefreshPeriodMs));
}

TEST_F(MainDialogTest, RunningCyclesShowNewHistoriesOnlyInUnpausedGraphs) {
    Build(2, 400, 300);
    ShowAndSettle();
    // Both series get new values, not drawn yet; then graph 1 is paused.
    for (std::vector<double>& history : histories.histories) {
        std::fill(history.begin(), history.end(), 1.0);
    }
    PublishGraphHistories(&panel, histories.pointers.data(), bandCount + 1, 50 * 25);
    // Pausing comes after publishing, so graph 1 also has values waiting and any request to it
    // would show in its picture.
    SetGraphBand(&panel, 1, -1);
    ui_test::Picture before0;
    ui_test::Picture before1;
    ASSERT_TRUE(before0.Compose(panel.plotWindows[0].WindowHandle()));
    ASSERT_TRUE(before1.Compose(panel.plotWindows[1].WindowHandle()));

    ArmRefreshTimer(panel.dialog);
    // WM_TIMER is delivered only while this thread takes messages, so pumping for three periods
    // lets the cycle run.
    ui_test::PumpMessagesFor(3 * kRefreshPeriodMs);
    KillRefreshTimer(panel.dialog);
    ASSERT_TRUE(TqWaitForPaints(panel.dialog, 30000));

    ui_test::Picture after0;
    ui_test::Picture after1;
    ASSERT_TRUE(after0.Compose(panel.plotWindows[0].WindowHandle()));
    ASSERT_TRUE(after1.Compose(panel.plotWindows[1].WindowHandle()));
    EXPECT_GT(ui_test::CountDifferences(after0, before0, 0, 0), 100);
    EXPECT_EQ(ui_test::CountDifferences(after1, before1, 0, 0), 0);
}

}  // namespace
