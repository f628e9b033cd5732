// Caption widgets on the headless layer: drawing, resizing, the shared
// window class and the message routing of BaseWndProc.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/ui/ui_test_support.h"
#include "ui/base_wnd.h"
#include "ui/text_line_wnd.h"

namespace {

using ui_test::FindLit;
using ui_test::Picture;

// Checks caption widgets and the message routing of their base class inside a real parent window.
// The fixture makes that parent, a test places widgets in it, and the result is read from composed
// pictures, widget fields or the calls a recording subclass noted. Window class and widget count
// belong to the whole module rather than to one test, so every widget must be gone when TearDown
// checks the count. SendMessageA returns only after the handler has run, so the effects of a sent
// message can be checked at once.
bool WidgetClassRegistered() {
    WNDCLASSA found = {};
    return GetClassInfoA(TQ_THIS_MODULE, kBaseWndClassName, &found) != 0;
}

class WidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        TqSelectBackend(TQ_BACKEND_HEADLESS);
        WNDCLASSEXA parentClass = {};
        parentClass.cbSize = sizeof parentClass;
        parentClass.lpfnWndProc = DefWindowProcA;
        parentClass.hInstance = TQ_THIS_MODULE;
        parentClass.lpszClassName = "UI_TEST_PARENT";
        // From the second test on this call fails because the class exists; its result is ignored
        // and the check on the parent window decides.
        RegisterClassExA(&parentClass);   // stays registered for later tests
        parent = CreateWindowExA(0, "UI_TEST_PARENT", "captions", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 400, 120,
                                 nullptr, nullptr, TQ_THIS_MODULE, nullptr);
        ASSERT_NE(parent, nullptr);
    }
    void TearDown() override {
        DestroyWindow(parent);
        // Widgets are locals of the test body and are destroyed before this runs, so a count above
        // 0 means a destructor missed its release.
        EXPECT_EQ(BaseWndWidgetCount(), 0);
    }

    HWND parent = nullptr;
};

TEST_F(WidgetTest, CaptionShowsItsTextCentredInWhiteOnBlack) {
    // The numbers are two corners, not a size: 10, 10 to 210, 30 makes a caption of 200 x 20.
    TextLineWnd caption(nullptr, parent, 10, 10, 210, 30);
    ASSERT_NE(caption.window, nullptr);
    ASSERT_TRUE(TqWaitForPaints(parent, 30000));
    {
        Picture empty;
        ASSERT_TRUE(empty.Compose(caption.window));
        ASSERT_EQ(empty.Width(), 200);
        ASSERT_EQ(empty.Height(), 20);
        EXPECT_EQ(FindLit(empty, 0, 0, 200, 20).count, 0);
    }

    caption.SetText("BroadBand");
    EXPECT_STREQ(caption.text, "BroadBand");
    ASSERT_TRUE(TqWaitForPaints(parent, 30000));
    Picture own;
    ASSERT_TRUE(own.Compose(caption.window));
    const ui_test::LitBox lit = FindLit(own, 0, 0, 200, 20);
    EXPECT_GT(lit.count, 40);
    EXPECT_TRUE(lit.greyOnly);   // white text, black background
    EXPECT_NEAR(lit.CentreX(), 100.0, 2.0);
    EXPECT_GT(lit.right - lit.left, 40);   // a word, not a dot

    // The same pixels in the composed parent, where the caption sits.
    Picture whole;
    ASSERT_TRUE(whole.Compose(parent));
    EXPECT_EQ(ui_test::CountDifferences(whole, own, 10, 10), 0);
}

TEST_F(WidgetTest, TextIsCutAt1023Characters) {
    const std::string longText(1500, 'x');
    TextLineWnd caption(longText.c_str(), parent, 0, 0, 100, 20);
    EXPECT_EQ(std::string(caption.text), std::string(1023, 'x'));
    caption.SetText("short");
    EXPECT_STREQ(caption.text, "short");
    // "short" fills indexes 0 to 4 and its terminator index 5, so index 6 held an 'x' until
    // SetText cleared it, as did the last character at 1022.
    EXPECT_EQ(caption.text[6], '\0');   // the rest is zeroed, not left over
    EXPECT_EQ(caption.text[1022], '\0');
}

TEST_F(WidgetTest, AResizedCaptionKeepsItsTextInANewImage) {
    TextLineWnd caption("Pause", parent, 0, 0, 100, 20);
    ASSERT_NE(caption.window, nullptr);
    const HBITMAP before = caption.memoryBitmap;
    ASSERT_TRUE(MoveWindow(caption.window, 0, 0, 300, 20, TRUE));
    // ResizeImage makes the new bitmap while the old one still exists, so a replaced image cannot
    // come back under the same handle.
    EXPECT_NE(caption.memoryBitmap, before);
    EXPECT_STREQ(caption.text, "Pause");
    ASSERT_TRUE(TqWaitForPaints(parent, 30000));
    Picture resized;
    ASSERT_TRUE(resized.Compose(caption.window));
    ASSERT_EQ(resized.Width(), 300);
    const ui_test::LitBox lit = FindLit(resized, 0, 0, 300, 20);
    EXPECT_GT(lit.count, 20);
    EXPECT_NEAR(lit.CentreX(), 150.0, 2.0);
}

TEST_F(WidgetTest, TheClassIsSharedAndGoesWithTheLastCaption) {
    // Two effects with their captions.
    auto firstA = std::make_unique<TextLineWnd>("A0", parent, 0, 0, 100, 20);
    auto firstB = std::make_unique<TextLineWnd>("A1", parent, 0, 30, 100, 50);
    auto second = std::make_unique<TextLineWnd>("B0", parent, 200, 0, 300, 20);
    ASSERT_NE(firstA->window, nullptr);
    ASSERT_NE(second->window, nullptr);
    // The count runs 3, then 1 after both of A's captions go, 2 with B1, 1 again and 0 at the end;
    // the class must be there for as long as it is above 0.
    EXPECT_EQ(BaseWndWidgetCount(), 3);

    firstA.reset();
    firstB.reset();
    EXPECT_TRUE(WidgetClassRegistered());
    EXPECT_TRUE(IsWindow(second->window));
    // The surviving effect can still make captions.
    auto more = std::make_unique<TextLineWnd>("B1", parent, 200, 30, 300, 50);
    EXPECT_NE(more->window, nullptr);
    more.reset();
    EXPECT_TRUE(WidgetClassRegistered());

    second.reset();
    EXPECT_FALSE(WidgetClassRegistered());
    EXPECT_EQ(BaseWndWidgetCount(), 0);

    // A later caption registers it afresh.
    TextLineWnd again("C", parent, 0, 0, 100, 20);
    EXPECT_NE(again.window, nullptr);
    EXPECT_TRUE(WidgetClassRegistered());
}

TEST_F(WidgetTest, CloseDestroysTheWindowAndTheWidgetStillReleasesTheClass) {
    auto caption = std::make_unique<TextLineWnd>("x", parent, 0, 0, 100, 20);
    const HWND window = caption->window;
    ASSERT_NE(window, nullptr);
    // OnClose allows the close, so the default handling destroys the window while the widget
    // object lives on.
    SendMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
    caption->SetText("after");   // draws into the image only
    // The destructor finds the window gone, skips DestroyWindow and still lowers the count to 0,
    // which unregisters the class.
    caption.reset();
    EXPECT_FALSE(WidgetClassRegistered());
}

// Records what reaches the handlers.
class RecordingWnd final : public BaseWnd {
public:
    using BaseWnd::BaseWnd;

    // Each handler passes its arguments to Note in a fixed order, so a call reads as its name and
    // three numbers; unused places are 0.
    void OnSize(uint32_t width, uint32_t height, WPARAM flags) override { Note("Size", width, height, flags); }
    void OnLButtonDown(int32_t x, int32_t y, WPARAM keys) override { Note("LDown", x, y, keys); }
    void OnLButtonUp(int32_t x, int32_t y, WPARAM keys) override { Note("LUp", x, y, keys); }
    void OnLButtonDblClk(int32_t x, int32_t y, WPARAM keys) override { Note("LDbl", x, y, keys); }
    void OnRButtonDown(int32_t x, int32_t y, WPARAM keys) override { Note("RDown", x, y, keys); }
    void OnRButtonUp(int32_t x, int32_t y, WPARAM keys) override { Note("RUp", x, y, keys); }
    void OnMouseMove(int32_t x, int32_t y, WPARAM keys) override { Note("Move", x, y, keys); }
    void OnMouseWheel(int32_t x, int32_t y, WPARAM wheel) override { Note("Wheel", x, y, wheel); }
    void OnMouseHover(int32_t x, int32_t y) override { Note("Hover", x, y, 0); }
    void OnMouseLeave() override { Note("Leave", 0, 0, 0); }
    void OnSetFocus() override { Note("SetFocus", 0, 0, 0); }
    void OnKillFocus() override { Note("KillFocus", 0, 0, 0); }
    void OnShowWindow(WPARAM show) override { Note("Show", 0, 0, show); }
    void OnCommand(WPARAM command, HWND control) override {
        Note("Command", static_cast<int64_t>(command), reinterpret_cast<intptr_t>(control), 0);
    }
    void OnTimer(UINT_PTR id, TIMERPROC) override { Note("Timer", static_cast<int64_t>(id), 0, 0); }
    // The key and user-message handlers return distinct values, 7, 9 and 0x55, so a test can see
    // that BaseWndProc hands back the handler's own result.
    int32_t OnKeyDown(WPARAM key, LPARAM data) override {
        Note("KeyDown", static_cast<int64_t>(key), data, 0);
        return 7;
    }
    int32_t OnKeyUp(WPARAM key, LPARAM data) override {
        Note("KeyUp", static_cast<int64_t>(key), data, 0);
        return 9;
    }
    LRESULT OnUserMessage(HWND, UINT message, WPARAM wParam, LPARAM) override {
        Note("User", message, static_cast<int64_t>(wParam), 0);
        return 0x55;
    }
    int32_t OnClose() override {
        Note("Close", 0, 0, 0);
        return closeResult;
    }
    void Redraw(bool invalidate) override {
        Note("Redraw", invalidate ? 1 : 0, 0, 0);
        BaseWnd::Redraw(invalidate);
    }

    // Joins the notes in call order, each closed by a semicolon, and clears the list, so the next
    // Take sees only later calls.
    std::string Take() {
        std::string taken;
        for (const std::string& call : calls) {
            taken += call + ";";
        }
        calls.clear();
        return taken;
    }

    int32_t closeResult = 1;

private:
    // The third number is printed unsigned because it carries a WPARAM; the first two are signed
    // so that negative coordinates stay readable.
    void Note(const char* name, int64_t a, int64_t b, uint64_t c) {
        char line[96];
        std::snprintf(line, sizeof line, "%s %lld %lld %llu", name, static_cast<long long>(a),
                      static_cast<long long>(b), static_cast<unsigned long long>(c));
        calls.emplace_back(line);
    }
    std::vector<std::string> calls;
};

TEST_F(WidgetTest, MessagesReachTheirHandlersWithDecodedParameters) {
    // While the BaseWnd constructor runs, the object is not yet a RecordingWnd, so virtual calls
    // made by creation messages go to BaseWnd.
    RecordingWnd widget(parent, 20, 10, 120, 60);
    const HWND window = widget.window;
    ASSERT_NE(window, nullptr);
    widget.Take();   // creation ran the base handlers only

    // Wheel messages carry screen coordinates, unlike the other mouse messages here; starting from
    // the client point 5, 6 makes the expected handler arguments known.
    POINT screen = {5, 6};
    ClientToScreen(window, &screen);
    struct Case {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT result;
        const char* calls;
    };
    // The expected numbers follow from the packing: 0x1e0001 is 1966081, a wheel turn of 120 in
    // the high word is 120 * 65536 = 7864320, and WM_APP + 0x80 is 32896. Mouse x is signed, so -3
    // survives, while a width of 60000 has to stay positive.
    const Case cases[] = {
        {WM_GETDLGCODE, 0, 0, 4, ""},
        {WM_KEYDOWN, 'A', 0x1e0001, 7, "KeyDown 65 1966081 0;"},
        {WM_KEYUP, 'A', 3, 9, "KeyUp 65 3 0;"},
        {WM_MOUSEMOVE, MK_SHIFT, MAKELPARAM(static_cast<uint32_t>(-3), 40), 0, "Move -3 40 4;"},
        {WM_LBUTTONUP, 0, MAKELPARAM(7, 8), 0, "LUp 7 8 0;"},
        {WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(1, 2), 0, "LDbl 1 2 1;"},
        {WM_RBUTTONUP, 0, MAKELPARAM(3, 4), 0, "RUp 3 4 0;"},
        {WM_MOUSEWHEEL, MAKEWPARAM(0, 120), MAKELPARAM(screen.x, screen.y), 0, "Wheel 5 6 7864320;"},
        {WM_MOUSEHOVER, 0, MAKELPARAM(11, 12), 0, "Hover 11 12 0;"},
        {WM_MOUSELEAVE, 0, 0, 0, "Leave 0 0 0;"},
        {WM_COMMAND, 42, 0, 0, "Command 42 0 0;"},
        {WM_TIMER, 3, 0, 0, "Timer 3 0 0;"},
        {WM_SIZE, SIZE_RESTORED, MAKELPARAM(60000, 20), 0, "Size 60000 20 0;"},
        {WM_ENABLE, 1, 0, 0, "Redraw 1 0 0;"},
        {WM_SHOWWINDOW, 1, 0, 0, "Show 0 0 1;"},
        {WM_USER + 1, 0, 0, 0, ""},   // below 0x8000: default
        {WM_APP, 5, 0, 0x55, "User 32768 5 0;"},
        {WM_APP + 0x80, 6, 0, 0x55, "User 32896 6 0;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(SendMessageA(window, c.message, c.wParam, c.lParam), c.result);
        EXPECT_EQ(widget.Take(), c.calls);
    }

    // A button press takes the focus and then reaches the handler; once
    // focused, a press only reaches the handler.
    ASSERT_NE(GetFocus(), window);
    SendMessageA(window, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(9, 10));
    EXPECT_EQ(GetFocus(), window);
    // SetFocus sends WM_SETFOCUS at once, from inside the press, so its note comes first.
    EXPECT_EQ(widget.Take(), "SetFocus 0 0 0;RDown 9 10 2;");
    SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(9, 10));
    EXPECT_EQ(widget.Take(), "LDown 9 10 1;");
    SetFocus(parent);
    EXPECT_EQ(widget.Take(), "KillFocus 0 0 0;");

    // A disabled widget is not focused by a press.
    EnableWindow(window, FALSE);
    // EnableWindow sent WM_ENABLE, which noted a Redraw; that note is dropped here.
    widget.Take();
    SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 1));
    EXPECT_NE(GetFocus(), window);
    // Sending the message directly bypasses input routing, which is why a disabled window receives
    // a press at all.
    EXPECT_EQ(widget.Take(), "LDown 1 1 1;");
    EnableWindow(window, TRUE);

    // OnClose 0 keeps the window; 1 lets the default handling destroy it.
    widget.closeResult = 0;
    EXPECT_EQ(SendMessageA(window, WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(IsWindow(window));
    widget.closeResult = 1;
    SendMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
}

}  // namespace
