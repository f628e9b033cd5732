// Classes, windows, the paint cycle, input routing, focus and dialogs of
// the windowing layer.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "tests/platform/tqwin_test_support.h"

using namespace tqtest;

namespace {

constexpr const char* kClass = "TQTEST_WINDOWS";
constexpr const char* kDblClass = "TQTEST_DBLCLKS";
constexpr const char* kRedrawClass = "TQTEST_REDRAW";

class Windows : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterRecordingClass(kClass);
        RegisterRecordingClass(kDblClass, CS_DBLCLKS);
        RegisterRecordingClass(kRedrawClass, CS_HREDRAW | CS_VREDRAW);
        Extra() = nullptr;
        PumpPending();
        TheJournal().Clear();
    }
    void TearDown() override {
        Extra() = nullptr;
        ReleaseCapture();
        SetFocus(nullptr);
        PumpPending();
    }
};

LRESULT PlainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

WNDCLASSEXA PlainClass(const char* name, HINSTANCE module) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = PlainProc;
    wc.hInstance = module;
    wc.lpszClassName = name;
    return wc;
}

std::vector<UINT> Messages(const std::vector<Received>& entries, HWND window) {
    std::vector<UINT> out;
    for (const Received& r : entries) {
        if (r.window == window) out.push_back(r.message);
    }
    return out;
}

// --- classes ---------------------------------------------------------------

TEST_F(Windows, ClassNamesAreUniquePerModuleUntilUnregistered) {
    HINSTANCE other = reinterpret_cast<HINSTANCE>(uintptr_t{0x7000});
    WNDCLASSEXA wc = PlainClass("TQTEST_UNIQUE", TQ_THIS_MODULE);
    const ATOM atom = RegisterClassExA(&wc);
    ASSERT_NE(atom, 0);
    EXPECT_EQ(RegisterClassExA(&wc), 0);   // same module, same name (any case)
    WNDCLASSEXA upper = PlainClass("tqtest_unique", TQ_THIS_MODULE);
    EXPECT_EQ(RegisterClassExA(&upper), 0);
    WNDCLASSEXA elsewhere = PlainClass("TQTEST_UNIQUE", other);
    EXPECT_NE(RegisterClassExA(&elsewhere), 0);   // another module's own

    WNDCLASSA found{};
    ASSERT_TRUE(GetClassInfoA(TQ_THIS_MODULE, "TQTEST_UNIQUE", &found));
    EXPECT_EQ(found.lpfnWndProc, &PlainProc);
    EXPECT_EQ(found.style, static_cast<UINT>(CS_DBLCLKS));
    EXPECT_FALSE(GetClassInfoA(reinterpret_cast<HINSTANCE>(uintptr_t{0x7004}), "TQTEST_UNIQUE", &found));

    // Not while a window of it exists.
    HWND w = CreateWindowExA(0, "TQTEST_UNIQUE", nullptr, WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, TQ_THIS_MODULE,
                             nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(UnregisterClassA("TQTEST_UNIQUE", TQ_THIS_MODULE));
    DestroyWindow(w);
    EXPECT_TRUE(UnregisterClassA("TQTEST_UNIQUE", TQ_THIS_MODULE));
    EXPECT_FALSE(GetClassInfoA(TQ_THIS_MODULE, "TQTEST_UNIQUE", &found));
    EXPECT_FALSE(UnregisterClassA("TQTEST_UNIQUE", TQ_THIS_MODULE));
    EXPECT_EQ(CreateWindowExA(0, "TQTEST_UNIQUE", nullptr, WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, TQ_THIS_MODULE,
                              nullptr),
              nullptr);
    EXPECT_NE(RegisterClassExA(&wc), 0);   // afresh
    EXPECT_TRUE(UnregisterClassA("TQTEST_UNIQUE", TQ_THIS_MODULE));
    EXPECT_TRUE(UnregisterClassA("TQTEST_UNIQUE", other));
}

TEST_F(Windows, UnloadedModuleTakesItsClassesAndLeavesItsWindowsHarmless) {
    using Register = HINSTANCE (*)(const char*);
    using MakeWindow = HWND (*)(const char*);
    void* library = dlopen(TQWIN_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto registerClass = reinterpret_cast<Register>(dlsym(library, "TestModuleRegister"));
    auto makeWindow = reinterpret_cast<MakeWindow>(dlsym(library, "TestModuleWindow"));
    HINSTANCE module = registerClass("TQTEST_MODULE_CLASS");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(module, TQ_THIS_MODULE);
    EXPECT_EQ(registerClass("TQTEST_MODULE_CLASS"), nullptr);   // registered already
    WNDCLASSA found{};
    EXPECT_TRUE(GetClassInfoA(module, "TQTEST_MODULE_CLASS", &found));
    HWND survivor = makeWindow("TQTEST_MODULE_CLASS");
    ASSERT_NE(survivor, nullptr);
    EXPECT_EQ(SendMessageA(survivor, WM_APP + 1, 0, 0), 4711);
    char path[4096] = {};
    EXPECT_GT(GetModuleFileNameA(module, path, sizeof path), 0u);
    EXPECT_NE(std::string(path).find("tqwin_test_module"), std::string::npos);

    ASSERT_EQ(dlclose(library), 0);
    ASSERT_EQ(dlopen(TQWIN_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "module still loaded";
    EXPECT_FALSE(GetClassInfoA(module, "TQTEST_MODULE_CLASS", &found));
    // The window's procedure was in the unloaded code: it gets the default one.
    EXPECT_EQ(SendMessageA(survivor, WM_APP + 1, 0, 0), 0);
    EXPECT_TRUE(DestroyWindow(survivor));

    // Loaded again, the module registers its class afresh.
    library = dlopen(TQWIN_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    registerClass = reinterpret_cast<Register>(dlsym(library, "TestModuleRegister"));
    makeWindow = reinterpret_cast<MakeWindow>(dlsym(library, "TestModuleWindow"));
    module = registerClass("TQTEST_MODULE_CLASS");
    ASSERT_NE(module, nullptr);
    HWND fresh = makeWindow("TQTEST_MODULE_CLASS");
    EXPECT_EQ(SendMessageA(fresh, WM_APP + 1, 0, 0), 4711);
    DestroyWindow(fresh);
    dlclose(library);
}

TEST_F(Windows, ExecutablePathIsThisProgram) {
    char path[4096] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(path[0], '/');
    EXPECT_NE(std::string(path).find("test_tqwin_windows"), std::string::npos);
    char small[5] = {};
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 4u);
    EXPECT_EQ(std::string(small), std::string(path, 4));
}

// --- windows ---------------------------------------------------------------

TEST_F(Windows, CreationDeliversCreateWithParamsThenSizeAndPlacesOnTop) {
    HWND parent = MakeTopLevel(kClass, 200, 100);
    int marker = 0;
    LPVOID seenParam = nullptr;
    Extra() = [&](HWND, UINT message, WPARAM, LPARAM lParam, LRESULT*) {
        if (message == WM_CREATE) seenParam = reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams;
        return false;
    };
    TheJournal().Clear();
    HWND child = CreateWindowExA(0, kClass, nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 20, 50, 40, parent,
                                 nullptr, TQ_THIS_MODULE, &marker);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(seenParam, &marker);
    const auto sequence = Messages(TheJournal().Take(), child);
    ASSERT_GE(sequence.size(), 3u);
    EXPECT_EQ(sequence[0], WM_CREATE);
    EXPECT_EQ(sequence[1], WM_SIZE);
    EXPECT_EQ(sequence[2], WM_SHOWWINDOW);

    RECT client{};
    GetClientRect(child, &client);
    EXPECT_EQ(client.right, 48);   // a 1-pixel border each side
    EXPECT_EQ(client.bottom, 38);
    POINT p{0, 0};
    ClientToScreen(child, &p);
    EXPECT_EQ(p.x, 11);
    EXPECT_EQ(p.y, 21);
    ScreenToClient(parent, &p);
    EXPECT_EQ(p.x, 11);
    EXPECT_EQ(GetParent(child), parent);

    // A window whose WM_CREATE answers -1 is not made.
    Extra() = [](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
        *result = -1;
        return message == WM_CREATE;
    };
    EXPECT_EQ(MakeChild(kClass, parent, 0, 0, 5, 5), nullptr);
    Extra() = nullptr;
    EXPECT_EQ(CreateWindowExA(0, kClass, nullptr, WS_CHILD, 0, 0, 5, 5, nullptr, nullptr, TQ_THIS_MODULE, nullptr),
              nullptr);   // a child needs a parent
    DestroyWindow(parent);
}

TEST_F(Windows, UserDataSlotHoldsAPointer) {
    HWND w = MakeTopLevel(kClass, 10, 10, false);
    int value = 0;
    const auto pointer = reinterpret_cast<LONG_PTR>(&value);
    EXPECT_EQ(SetWindowLongA(w, GWL_USERDATA, pointer), 0);
    EXPECT_EQ(GetWindowLongA(w, GWL_USERDATA), pointer);
    EXPECT_EQ(SetWindowLongPtrA(w, GWLP_USERDATA, 0), pointer);
    EXPECT_EQ(GetWindowLongA(w, GWL_STYLE) & static_cast<LONG_PTR>(WS_POPUP), static_cast<LONG_PTR>(WS_POPUP));
    DestroyWindow(w);
    EXPECT_EQ(GetWindowLongA(w, GWL_USERDATA), 0);
}

TEST_F(Windows, DestroyTakesChildrenTimersAndQueuedMessagesAndNeverReusesHandles) {
    HWND parent = MakeTopLevel(kClass, 100, 100);
    HWND child = MakeChild(kClass, parent, 0, 0, 50, 50);
    HWND grandchild = MakeChild(kClass, child, 0, 0, 20, 20);
    HWND owned = CreateWindowExA(0, kClass, "owned", WS_POPUP, 0, 0, 10, 10, parent, nullptr, TQ_THIS_MODULE,
                                 nullptr);
    EXPECT_EQ(GetParent(owned), parent);
    SetTimer(child, 3, 1, nullptr);
    PostMessageA(grandchild, WM_APP + 40, 0, 0);
    TheJournal().Clear();
    ASSERT_TRUE(DestroyWindow(parent));
    for (HWND w : {parent, child, grandchild, owned}) EXPECT_FALSE(IsWindow(w));
    auto destroys = TheJournal().Of(WM_DESTROY);
    ASSERT_EQ(destroys.size(), 4u);
    // Parents hear of it before their children.
    auto position = [&](HWND w) {
        return std::find_if(destroys.begin(), destroys.end(), [&](const Received& r) { return r.window == w; }) -
               destroys.begin();
    };
    EXPECT_LT(position(parent), position(child));
    EXPECT_LT(position(child), position(grandchild));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    PumpPending();
    EXPECT_TRUE(TheJournal().Of(WM_APP + 40).empty());
    EXPECT_TRUE(TheJournal().Of(WM_TIMER).empty());
    EXPECT_FALSE(DestroyWindow(parent));
    EXPECT_FALSE(PostMessageA(child, WM_APP, 0, 0));

    std::set<HWND> seen{parent, child, grandchild, owned};
    for (int i = 0; i < 50; ++i) {
        HWND w = MakeTopLevel(kClass, 5, 5, false);
        EXPECT_TRUE(seen.insert(w).second);
        DestroyWindow(w);
    }
}

TEST_F(Windows, CloseDestroysAnOrdinaryWindowByDefault) {
    HWND w = MakeTopLevel(kClass, 10, 10, false);
    PostMessageA(w, WM_CLOSE, 0, 0);
    PumpPending();
    EXPECT_FALSE(IsWindow(w));
    HWND shown = MakeTopLevel(kClass, 10, 10, true);
    EXPECT_TRUE(TqInjectClose(shown));   // the user's close box
    PumpPending();
    EXPECT_FALSE(IsWindow(shown));
}

// --- paint cycle -------------------------------------------------------------

struct PaintCounter {
    int paints = 0;
    RECT lastArea{};
    BOOL lastErase = FALSE;
};

TEST_F(Windows, PaintComesOnlyForVisibleInvalidWindowsWhenNothingElseWaits) {
    HWND top = MakeTopLevel(kClass, 100, 100, false);
    HWND child = MakeChild(kClass, top, 0, 0, 30, 30);
    PaintCounter counter;
    Extra() = [&](HWND window, UINT message, WPARAM, LPARAM, LRESULT* result) {
        if (message != WM_PAINT || window != child) return false;
        PAINTSTRUCT ps{};
        BeginPaint(window, &ps);
        counter.paints++;
        counter.lastArea = ps.rcPaint;
        counter.lastErase = ps.fErase;
        EndPaint(window, &ps);
        *result = 0;
        return true;
    };
    MSG m;
    // The child is visible itself, but its parent is hidden.
    EXPECT_TRUE(GetUpdateRect(child, nullptr, FALSE));
    EXPECT_FALSE(PeekMessageA(&m, child, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    ShowWindow(top, SW_SHOW);
    PostMessageA(child, WM_APP + 50, 0, 0);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_APP + 50u);   // posted first
    PumpPending();
    EXPECT_EQ(counter.paints, 1);
    EXPECT_FALSE(GetUpdateRect(child, nullptr, FALSE));
    EXPECT_FALSE(PeekMessageA(&m, child, WM_PAINT, WM_PAINT, PM_NOREMOVE));

    // Two invalidations make one paint of their union.
    RECT a{2, 3, 5, 6};
    RECT b{10, 1, 12, 4};
    InvalidateRect(child, &a, FALSE);
    InvalidateRect(child, &b, FALSE);
    PumpPending();
    EXPECT_EQ(counter.paints, 2);
    EXPECT_EQ(counter.lastArea.left, 2);
    EXPECT_EQ(counter.lastArea.top, 1);
    EXPECT_EQ(counter.lastArea.right, 12);
    EXPECT_EQ(counter.lastArea.bottom, 6);

    // UpdateWindow paints at once; a valid window is not painted.
    InvalidateRect(child, nullptr, FALSE);
    UpdateWindow(child);
    EXPECT_EQ(counter.paints, 3);
    UpdateWindow(child);
    EXPECT_EQ(counter.paints, 3);

    // Hidden: no paint; showing again makes it invalid.
    ShowWindow(child, SW_HIDE);
    InvalidateRect(child, nullptr, FALSE);
    UpdateWindow(child);
    PumpPending();
    EXPECT_EQ(counter.paints, 3);
    ShowWindow(child, SW_SHOW);
    PumpPending();
    EXPECT_EQ(counter.paints, 4);
    DestroyWindow(top);
}

TEST_F(Windows, SizingInvalidatesWholeRedrawClassesAndOnlyNewAreaOfOthers) {
    HWND top = MakeTopLevel(kClass, 200, 200);
    HWND redraw = CreateWindowExA(0, kRedrawClass, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 40, 40, top, nullptr,
                                  TQ_THIS_MODULE, nullptr);
    HWND plain = MakeChild(kClass, top, 100, 0, 40, 40);
    PumpPending();
    SetWindowPos(redraw, nullptr, 0, 0, 60, 40, SWP_NOMOVE | SWP_NOZORDER);
    SetWindowPos(plain, nullptr, 0, 0, 60, 40, SWP_NOMOVE | SWP_NOZORDER);
    RECT r{};
    ASSERT_TRUE(GetUpdateRect(redraw, &r, FALSE));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 60);
    ASSERT_TRUE(GetUpdateRect(plain, &r, FALSE));
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.right, 60);
    // Raising changes the order only.
    SetWindowPos(redraw, HWND_TOP, 99, 99, 1, 1, SWP_NOMOVE | SWP_NOSIZE);
    RECT client{};
    GetClientRect(redraw, &client);
    EXPECT_EQ(client.right, 60);
    GetWindowRect(redraw, &r);
    EXPECT_EQ(r.left, 0);
    DestroyWindow(top);
}

// --- input -------------------------------------------------------------------

TEST_F(Windows, MouseGoesToTheTopmostWindowUnderThePointOrToTheCapture) {
    HWND top = MakeTopLevel(kClass, 200, 200);
    HWND lower = MakeChild(kClass, top, 10, 10, 100, 100);
    HWND upper = MakeChild(kClass, top, 50, 50, 100, 100);   // made later: on top
    HWND disabled = MakeChild(kClass, top, 160, 160, 30, 30);
    EnableWindow(disabled, FALSE);
    PumpPending();
    TheJournal().Clear();
    auto last = [&](UINT message) {
        PumpPending();
        auto got = TheJournal().Of(message);
        TheJournal().Clear();
        return got.empty() ? Received{} : got.back();
    };

    ASSERT_TRUE(TqInjectMouse(top, WM_LBUTTONDOWN, 60, 70, MK_LBUTTON));
    Received r = last(WM_LBUTTONDOWN);
    EXPECT_EQ(r.window, upper);
    EXPECT_EQ(GET_X_LPARAM(r.lParam), 10);
    EXPECT_EQ(GET_Y_LPARAM(r.lParam), 20);
    EXPECT_EQ(r.wParam, MK_LBUTTON);

    SetWindowPos(lower, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    TqInjectMouse(top, WM_LBUTTONDOWN, 60, 70, 0);
    EXPECT_EQ(last(WM_LBUTTONDOWN).window, lower);
    TqInjectMouse(top, WM_MOUSEMOVE, 5, 5, 0);
    EXPECT_EQ(last(WM_MOUSEMOVE).window, top);
    EXPECT_FALSE(TqInjectMouse(top, WM_LBUTTONDOWN, 170, 170, 0));   // the disabled one swallows it

    // With capture, everything goes to the capture, in its coordinates.
    EXPECT_EQ(SetCapture(upper), nullptr);
    EXPECT_EQ(GetCapture(), upper);
    TqInjectMouse(top, WM_MOUSEMOVE, 5, 5, 0);
    r = last(WM_MOUSEMOVE);
    EXPECT_EQ(r.window, upper);
    EXPECT_EQ(GET_X_LPARAM(r.lParam), -45);
    EXPECT_EQ(GET_Y_LPARAM(r.lParam), -45);
    ReleaseCapture();
    TqInjectMouse(top, WM_LBUTTONUP, 5, 5, 0);
    EXPECT_EQ(last(WM_LBUTTONUP).window, top);
    EXPECT_FALSE(TqInjectMouse(top, WM_LBUTTONDOWN, 500, 500, 0));   // outside

    // Coordinates given in a child's client area route the same way.
    TqInjectMouse(lower, WM_RBUTTONDOWN, 1, 1, 0);
    r = last(WM_RBUTTONDOWN);
    EXPECT_EQ(r.window, lower);
    EXPECT_EQ(GET_X_LPARAM(r.lParam), 1);
    DestroyWindow(top);
}

TEST_F(Windows, DoubleClicksReachOnlyClassesThatAskForThem) {
    HWND top = MakeTopLevel(kClass, 100, 100);
    HWND wants = CreateWindowExA(0, kDblClass, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, top, nullptr,
                                 TQ_THIS_MODULE, nullptr);
    PumpPending();
    TheJournal().Clear();
    TqInjectMouse(top, WM_LBUTTONDBLCLK, 10, 10, 0);
    TqInjectMouse(top, WM_LBUTTONDBLCLK, 70, 70, 0);
    PumpPending();
    auto doubles = TheJournal().Of(WM_LBUTTONDBLCLK);
    auto downs = TheJournal().Of(WM_LBUTTONDOWN);
    ASSERT_EQ(doubles.size(), 1u);
    EXPECT_EQ(doubles[0].window, wants);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].window, top);
    DestroyWindow(top);
}

TEST_F(Windows, FocusMovesWithKillAndSetAndKeysGoToIt) {
    HWND top = MakeTopLevel(kClass, 100, 100);
    HWND a = MakeChild(kClass, top, 0, 0, 10, 10);
    HWND b = MakeChild(kClass, top, 20, 0, 10, 10);
    PumpPending();
    TheJournal().Clear();
    EXPECT_EQ(SetFocus(a), nullptr);
    EXPECT_EQ(GetFocus(), a);
    EXPECT_EQ(SetFocus(b), a);
    auto entries = TheJournal().Take();
    std::vector<std::pair<HWND, UINT>> seen;
    for (const Received& r : entries) {
        if (r.message == WM_SETFOCUS || r.message == WM_KILLFOCUS) seen.emplace_back(r.window, r.message);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<HWND, UINT>>{{a, WM_SETFOCUS}, {a, WM_KILLFOCUS}, {b, WM_SETFOCUS}}));
    TqInjectKey(WM_KEYDOWN, 'Q', 1);
    PumpPending();   // translated: WM_CHAR follows
    auto keys = TheJournal().Of(WM_KEYDOWN);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].window, b);
    EXPECT_EQ(keys[0].wParam, static_cast<WPARAM>('Q'));
    auto chars = TheJournal().Of(WM_CHAR);
    ASSERT_EQ(chars.size(), 1u);
    EXPECT_EQ(chars[0].wParam, static_cast<WPARAM>('q'));
    DestroyWindow(b);
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_FALSE(TqInjectKey(WM_KEYDOWN, 'Q', 1));
    DestroyWindow(top);
}

// --- dialogs -------------------------------------------------------------------

struct DialogLog {
    std::vector<UINT> messages;
    LPARAM initParam = 0;
};
DialogLog* gDialogLog = nullptr;

INT_PTR CALLBACK LoggingDialog(HWND, UINT message, WPARAM, LPARAM lParam) {
    gDialogLog->messages.push_back(message);
    if (message == WM_INITDIALOG) {
        gDialogLog->initParam = lParam;
        return TRUE;
    }
    return FALSE;
}

TEST_F(Windows, DialogFiveIsBuiltFromItsTemplateInDialogUnits) {
    DialogLog log;
    gDialogLog = &log;
    int effect = 0;
    HWND owner = MakeTopLevel(kClass, 10, 10, false);
    HWND dialog = CreateDialogParamA(TQ_THIS_MODULE, MAKEINTRESOURCEA(5), owner, LoggingDialog,
                                     reinterpret_cast<LPARAM>(&effect));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(log.initParam, reinterpret_cast<LPARAM>(&effect));
    auto init = std::find(log.messages.begin(), log.messages.end(), WM_INITDIALOG);
    ASSERT_NE(init, log.messages.end());
    EXPECT_NE(std::find(log.messages.begin(), init, WM_CREATE), init);   // creation came first
    EXPECT_NE(std::find(log.messages.begin(), init, WM_SIZE), init);
    EXPECT_FALSE(IsWindowVisible(dialog));
    char caption[32] = {};
    GetWindowTextA(dialog, caption, sizeof caption);
    EXPECT_STREQ(caption, "Dialog");
    const LONG_PTR style = GetWindowLongA(dialog, GWL_STYLE);
    EXPECT_EQ(static_cast<DWORD>(style) & (WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_CLIPCHILDREN),
              WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_CLIPCHILDREN);

    // Dialog units from the 8-point dialog font: the base width is half of
    // (letter average + 1), the base height the font's cell height.
    HDC memory = CreateCompatibleDC(nullptr);
    HFONT font = CreateFontA(-MulDiv(8, 96, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "MS Shell Dlg");
    SelectObject(memory, font);
    const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    RECT measured{0, 0, 0, 0};
    DrawTextA(memory, letters, -1, &measured, DT_CALCRECT | DT_SINGLELINE);
    const int baseX = (measured.right / 26 + 1) / 2;
    const int baseY = measured.bottom;
    DeleteDC(memory);
    DeleteObject(font);
    RECT client{};
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, MulDiv(591, baseX, 4));
    EXPECT_EQ(client.bottom, MulDiv(337, baseY, 8));
    EXPECT_GT(client.right, 700);   // about 887 x 548 with a 6 x 13 base
    EXPECT_GT(client.bottom, 450);

    // The default dialog handling keeps it open on WM_CLOSE.
    SendMessageA(dialog, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(dialog));
    HICON icon = LoadIconA(TQ_THIS_MODULE, MAKEINTRESOURCEA(102));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIconA(TQ_THIS_MODULE, MAKEINTRESOURCEA(102)), icon);
    EXPECT_EQ(LoadIconA(TQ_THIS_MODULE, MAKEINTRESOURCEA(103)), nullptr);
    SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageA(dialog, WM_GETICON, ICON_BIG, 0)), icon);
    EXPECT_EQ(CreateDialogParamA(TQ_THIS_MODULE, MAKEINTRESOURCEA(6), nullptr, LoggingDialog, 0), nullptr);
    DestroyWindow(owner);   // owned: the dialog goes too
    EXPECT_FALSE(IsWindow(dialog));
    gDialogLog = nullptr;
}

TEST_F(Windows, DebugOutputIsSilentUntilASinkIsSet) {
    OutputDebugStringA("nobody hears this\n");
    std::string heard;
    TqSetDebugOutput([](const char* text, void* context) { *static_cast<std::string*>(context) += text; }, &heard);
    OutputDebugStringA("PLOT abort\n");
    TqSetDebugOutput(nullptr, nullptr);
    OutputDebugStringA("gone again\n");
    EXPECT_EQ(heard, "PLOT abort\n");
    EXPECT_EQ(MessageBoxA(nullptr, "SetPixelFormat failed", "Error", MB_OK), IDOK);
}

TEST(WindowsMath, MulDivRoundsHalfAwayFromZero) {
    struct Case {
        int a, b, c, expected;
    } cases[] = {
        {8, 96, 72, 11}, {10, 96, 72, 13}, {6, 96, 72, 8}, {5, 1, 2, 3}, {-5, 1, 2, -3},
        {7, 1, -2, -4},  {1, 1, 3, 0},     {2, 1, 3, 1},   {1, 1, 0, -1}, {0x7FFFFFFF, 2, 1, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

}  // namespace
