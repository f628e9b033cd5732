// Classes, windows, the paint cycle, input routing, focus, dialogs and
// module resources of the windowing layer.
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "platform/tqwin_testing.h"
#include "tests/platform/tqwin_test_support.h"

using namespace tqtest;

namespace {

// Drives a Win32-style windowing layer through its public calls and checks the messages, handles,
// pixels and return values that come back. Most tests share a fixture that registers recording
// window classes. Their procedure notes messages in one process-wide journal and first offers them
// to an optional hook held by Extra(), so a test installs a hook, acts, pumps the queue and reads
// the journal. Input is injected rather than taken from a user, dialogs log through a global
// pointer, and a separately loaded shared library shows what becomes of classes, windows and
// resources when their module goes. The last tests work without the fixture, one of them in a
// child process.
constexpr const char* kClass = "TQTEST_WINDOWS";
constexpr const char* kDblClass = "TQTEST_DBLCLKS";
constexpr const char* kRedrawClass = "TQTEST_REDRAW";

class Windows : public ::testing::Test {
protected:
    // The hook is dropped before pumping, because it may refer to locals of an earlier test. The
    // journal is cleared last, so that whatever the pump delivers does not count towards the test
    // about to start.
    void SetUp() override {
        RegisterRecordingClass(kClass);
        RegisterRecordingClass(kDblClass, CS_DBLCLKS);
        RegisterRecordingClass(kRedrawClass, CS_HREDRAW | CS_VREDRAW);
        Extra() = nullptr;
        PumpPending();
        TheJournal().Clear();
    }
    // The hooks capture locals of the test body by reference, and those are gone by now. The hook
    // must therefore be cleared before releasing capture, dropping focus and pumping, as each of
    // these can deliver messages.
    void TearDown() override {
        Extra() = nullptr;
        ReleaseCapture();
        SetFocus(nullptr);
        PumpPending();
    }
};

// A procedure of this file's own, so that its address can be recognised when class information is
// read back.
LRESULT PlainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

// Fields not set here stay zero. The name is stored as a pointer only, so the caller's string must
// live at least until the class is registered.
WNDCLASSEXA PlainClass(const char* name, HINSTANCE module) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = PlainProc;
    wc.hInstance = module;
    wc.lpszClassName = name;
    return wc;
}

// Keeps the order of arrival and drops entries of other windows, so that a parent's messages
// cannot disturb a check on its child's sequence.
std::vector<UINT> Messages(const std::vector<Received>& entries, HWND window) {
    std::vector<UINT> out;
    for (const Received& r : entries) {
        if (r.window == window) out.push_back(r.message);
    }
    return out;
}

// --- classes ---------------------------------------------------------------

TEST_F(Windows, ClassNamesAreUniquePerModuleUntilUnregistered) {
    // An invented handle value, used only as a key that tells one module from another; nothing
    // here is loaded at that address.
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
    // The name is registered under two modules by now, but not under this third one, so the lookup
    // must compare the module as well as the name.
    EXPECT_FALSE(GetClassInfoA(reinterpret_cast<HINSTANCE>(uintptr_t{0x7004}), "TQTEST_UNIQUE", &found));

    // Not while a window of it exists.
    HWND w = CreateWindowExA(0, "TQTEST_UNIQUE", nullptr, WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, TQ_THIS_MODULE,
                             nullptr);
    ASSERT_NE(w, nullptr);
    // The live window still depends on the class, so the call must fail and leave the class
    // registered; the same call succeeds once the window is destroyed.
    EXPECT_FALSE(UnregisterClassA("TQTEST_UNIQUE", TQ_THIS_MODULE));
    DestroyWindow(w);
    EXPECT_TRUE(UnregisterClassA("TQTEST_UNIQUE", TQ_THIS_MODULE));
    EXPECT_FALSE(GetClassInfoA(TQ_THIS_MODULE, "TQTEST_UNIQUE", &found));
    EXPECT_FALSE(UnregisterClassA("TQTEST_UNIQUE", TQ_THIS_MODULE));
    // The other module still has a class of this name, so a null result also shows that creation
    // does not fall back on another module's class.
    EXPECT_EQ(CreateWindowExA(0, "TQTEST_UNIQUE", nullptr, WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, TQ_THIS_MODULE,
                              nullptr),
              nullptr);
    EXPECT_NE(RegisterClassExA(&wc), 0);   // afresh
    EXPECT_TRUE(UnregisterClassA("TQTEST_UNIQUE", TQ_THIS_MODULE));
    // The other module's class has outlived both removals above. Removing it here leaves the names
    // free if the test runs again in the same process.
    EXPECT_TRUE(UnregisterClassA("TQTEST_UNIQUE", other));
}

TEST_F(Windows, UnloadedModuleTakesItsClassesAndLeavesItsWindowsHarmless) {
    using Register = HINSTANCE (*)(const char*);
    using MakeWindow = HWND (*)(const char*);
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so its functions are reached
    // through dlsym alone.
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
    // This window is deliberately left alive across the unload below.
    HWND survivor = makeWindow("TQTEST_MODULE_CLASS");
    ASSERT_NE(survivor, nullptr);
    // The answer 4711 marks the module's own procedure; after the unload the same message yields
    // 0.
    EXPECT_EQ(SendMessageA(survivor, WM_APP + 1, 0, 0), 4711);
    char path[4096] = {};
    EXPECT_GT(GetModuleFileNameA(module, path, sizeof path), 0u);
    EXPECT_NE(std::string(path).find("tqwin_test_module"), std::string::npos);

    ASSERT_EQ(dlclose(library), 0);
    // With RTLD_NOLOAD, dlopen returns a handle only if the library is still resident. Null proves
    // that dlclose really unmapped it; otherwise the checks below would say nothing about
    // unloading.
    ASSERT_EQ(dlopen(TQWIN_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "module still loaded";
    // The handle is now merely an old value used as a key. Nobody unregistered the class by name,
    // so it must have gone with the module.
    EXPECT_FALSE(GetClassInfoA(module, "TQTEST_MODULE_CLASS", &found));
    // The window's procedure was in the unloaded code: it gets the default one.
    EXPECT_EQ(SendMessageA(survivor, WM_APP + 1, 0, 0), 0);
    EXPECT_TRUE(DestroyWindow(survivor));

    // Loaded again, the module registers its class afresh.
    library = dlopen(TQWIN_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    // The earlier function pointers referred to the unmapped image and must not be called, so both
    // are looked up again.
    registerClass = reinterpret_cast<Register>(dlsym(library, "TestModuleRegister"));
    makeWindow = reinterpret_cast<MakeWindow>(dlsym(library, "TestModuleWindow"));
    module = registerClass("TQTEST_MODULE_CLASS");
    ASSERT_NE(module, nullptr);
    HWND fresh = makeWindow("TQTEST_MODULE_CLASS");
    EXPECT_EQ(SendMessageA(fresh, WM_APP + 1, 0, 0), 4711);
    // Destroyed before dlclose, while the code of its procedure is still mapped.
    DestroyWindow(fresh);
    dlclose(library);
}

TEST_F(Windows, ExecutablePathIsThisProgram) {
    char path[4096] = {};
    // A null module stands for the executable itself.
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(path[0], '/');
    EXPECT_NE(std::string(path).find("test_tqwin_windows"), std::string::npos);
    char small[5] = {};
    // Five bytes hold four characters and the terminator, so the result is cut and the count
    // returned is 4. A path starting "/home" would come back as "/hom".
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 4u);
    EXPECT_EQ(std::string(small), std::string(path, 4));
}

// --- windows ---------------------------------------------------------------

TEST_F(Windows, CreationDeliversCreateWithParamsThenSizeAndPlacesOnTop) {
    HWND parent = MakeTopLevel(kClass, 200, 100);
    // Only the address matters: it has to arrive unchanged as the creation parameter.
    int marker = 0;
    LPVOID seenParam = nullptr;
    // A hook that returns true answers the message with *result; false lets it go on to the usual
    // handling, so this one merely looks on.
    Extra() = [&](HWND, UINT message, WPARAM, LPARAM lParam, LRESULT*) {
        if (message == WM_CREATE) seenParam = reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams;
        return false;
    };
    TheJournal().Clear();
    HWND child = CreateWindowExA(0, kClass, nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 20, 50, 40, parent,
                                 nullptr, TQ_THIS_MODULE, &marker);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(seenParam, &marker);
    // The child's sequence is complete without pumping, because these messages are sent during
    // creation rather than queued.
    const auto sequence = Messages(TheJournal().Take(), child);
    // Later messages are allowed; only the first three and their order are fixed.
    ASSERT_GE(sequence.size(), 3u);
    EXPECT_EQ(sequence[0], WM_CREATE);
    EXPECT_EQ(sequence[1], WM_SIZE);
    EXPECT_EQ(sequence[2], WM_SHOWWINDOW);

    RECT client{};
    GetClientRect(child, &client);
    // 50 - 2 = 48 wide and 40 - 2 = 38 high.
    EXPECT_EQ(client.right, 48);   // a 1-pixel border each side
    EXPECT_EQ(client.bottom, 38);
    POINT p{0, 0};
    ClientToScreen(child, &p);
    // The child's position plus its border: 10 + 1 and 20 + 1. The parent's client area starts at
    // the screen origin, so converting back into the parent's coordinates below changes nothing.
    EXPECT_EQ(p.x, 11);
    EXPECT_EQ(p.y, 21);
    ScreenToClient(parent, &p);
    EXPECT_EQ(p.x, 11);
    EXPECT_EQ(GetParent(child), parent);

    // A window whose WM_CREATE answers -1 is not made.
    Extra() = [](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
        *result = -1;
        // The result is written for every message but counts only where the hook returns true, so
        // creation alone is refused.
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
    // Each set returns the value it replaces: 0 from a new window, then the pointer. The slot has
    // to be as wide as a pointer, since a 32-bit value would cut an address on a 64-bit platform.
    EXPECT_EQ(SetWindowLongA(w, GWL_USERDATA, pointer), 0);
    EXPECT_EQ(GetWindowLongA(w, GWL_USERDATA), pointer);
    EXPECT_EQ(SetWindowLongPtrA(w, GWLP_USERDATA, 0), pointer);
    // Masked, because the style may hold further bits that do not matter here.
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
    // For an owned popup GetParent answers the owner, although the popup is not a child.
    EXPECT_EQ(GetParent(owned), parent);
    // A timer due after 1 ms and a queued message are both outstanding when the tree is destroyed,
    // so anything not cancelled would turn up in the pump below.
    SetTimer(child, 3, 1, nullptr);
    PostMessageA(grandchild, WM_APP + 40, 0, 0);
    TheJournal().Clear();
    ASSERT_TRUE(DestroyWindow(parent));
    for (HWND w : {parent, child, grandchild, owned}) EXPECT_FALSE(IsWindow(w));
    auto destroys = TheJournal().Of(WM_DESTROY);
    // One WM_DESTROY for each of the four windows, the owned popup included. The positions
    // compared below rely on all of them being present.
    ASSERT_EQ(destroys.size(), 4u);
    // Parents hear of it before their children.
    auto position = [&](HWND w) {
        // Gives the index within the recorded destroys. A window that is absent would get the
        // index past the last one, and not an error.
        return std::find_if(destroys.begin(), destroys.end(), [&](const Received& r) { return r.window == w; }) -
               destroys.begin();
    };
    EXPECT_LT(position(parent), position(child));
    EXPECT_LT(position(child), position(grandchild));
    // Longer than the timer's 1 ms, so a timer that had survived would be due by the time of the
    // pump.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    PumpPending();
    EXPECT_TRUE(TheJournal().Of(WM_APP + 40).empty());
    EXPECT_TRUE(TheJournal().Of(WM_TIMER).empty());
    EXPECT_FALSE(DestroyWindow(parent));
    EXPECT_FALSE(PostMessageA(child, WM_APP, 0, 0));

    // Starts with the dead handles, and insert reports false for a value seen before. Every new
    // window is destroyed at once, so a layer that recycled handles would soon repeat one of them.
    std::set<HWND> seen{parent, child, grandchild, owned};
    for (int i = 0; i < 50; ++i) {
        HWND w = MakeTopLevel(kClass, 5, 5, false);
        EXPECT_TRUE(seen.insert(w).second);
        DestroyWindow(w);
    }
}

TEST_F(Windows, CloseDestroysAnOrdinaryWindowByDefault) {
    // The recording procedure leaves WM_CLOSE alone here, so it is the default handling that
    // destroys the window once the posted message is pumped.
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
    // The area of the latest paint only; each paint overwrites it.
    RECT lastArea{};
    BOOL lastErase = FALSE;
};

TEST_F(Windows, PaintComesOnlyForVisibleInvalidWindowsWhenNothingElseWaits) {
    // Hidden at first, so the visible child inside it cannot appear on screen yet.
    HWND top = MakeTopLevel(kClass, 100, 100, false);
    HWND child = MakeChild(kClass, top, 0, 0, 30, 30);
    PaintCounter counter;
    Extra() = [&](HWND window, UINT message, WPARAM, LPARAM, LRESULT* result) {
        if (message != WM_PAINT || window != child) return false;
        PAINTSTRUCT ps{};
        // BeginPaint is what makes the window valid again. Without it the update area would
        // remain, WM_PAINT would keep being generated and the pump would not run dry.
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
    // PM_NOREMOVE only looks. The child does have an update area, yet no paint may be offered
    // while an ancestor is hidden.
    EXPECT_FALSE(PeekMessageA(&m, child, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    ShowWindow(top, SW_SHOW);
    PostMessageA(child, WM_APP + 50, 0, 0);
    // The child is now due a paint as well, but WM_PAINT is produced only when the queue holds
    // nothing else. The message taken out here is not dispatched.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_APP + 50u);   // posted first
    PumpPending();
    EXPECT_EQ(counter.paints, 1);
    EXPECT_FALSE(GetUpdateRect(child, nullptr, FALSE));
    EXPECT_FALSE(PeekMessageA(&m, child, WM_PAINT, WM_PAINT, PM_NOREMOVE));

    // Two invalidations make one paint of their union.
    RECT a{2, 3, 5, 6};
    // The union takes the outermost edge on each side: left min(2, 10) = 2, top min(3, 1) = 1,
    // right max(5, 12) = 12, bottom max(6, 4) = 6.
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
    // The paint is sent straight to the procedure, so the count rises without a pump.
    UpdateWindow(child);
    EXPECT_EQ(counter.paints, 3);
    UpdateWindow(child);
    EXPECT_EQ(counter.paints, 3);

    // Hidden: no paint; showing again makes it invalid.
    ShowWindow(child, SW_HIDE);
    InvalidateRect(child, nullptr, FALSE);
    // Neither the direct call nor the pump may paint a hidden window, even though it has just been
    // invalidated.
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
    // New windows start out wholly invalid. This pump paints them, so that the update areas read
    // below come from the resizing alone.
    PumpPending();
    SetWindowPos(redraw, nullptr, 0, 0, 60, 40, SWP_NOMOVE | SWP_NOZORDER);
    SetWindowPos(plain, nullptr, 0, 0, 60, 40, SWP_NOMOVE | SWP_NOZORDER);
    RECT r{};
    ASSERT_TRUE(GetUpdateRect(redraw, &r, FALSE));
    // The redraw class loses everything from 0 to 60, not merely the strip that was added.
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 60);
    ASSERT_TRUE(GetUpdateRect(plain, &r, FALSE));
    // Growing from 40 to 60 exposes only the columns 40 to 60; what was painted before stays
    // valid.
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.right, 60);
    // Raising changes the order only.
    SetWindowPos(redraw, HWND_TOP, 99, 99, 1, 1, SWP_NOMOVE | SWP_NOSIZE);
    RECT client{};
    GetClientRect(redraw, &client);
    // SWP_NOMOVE and SWP_NOSIZE make the layer ignore the 99, 99, 1, 1 given above, so the width
    // stays 60 and the left edge 0.
    EXPECT_EQ(client.right, 60);
    GetWindowRect(redraw, &r);
    EXPECT_EQ(r.left, 0);
    DestroyWindow(top);
}

// --- input -------------------------------------------------------------------

TEST_F(Windows, MouseGoesToTheTopmostWindowUnderThePointOrToTheCapture) {
    HWND top = MakeTopLevel(kClass, 200, 200);
    // This child covers 10 to 110 on both axes and the next one 50 to 150. They overlap from 50 to
    // 110, where the point 60, 70 lies.
    HWND lower = MakeChild(kClass, top, 10, 10, 100, 100);
    HWND upper = MakeChild(kClass, top, 50, 50, 100, 100);   // made later: on top
    HWND disabled = MakeChild(kClass, top, 160, 160, 30, 30);
    EnableWindow(disabled, FALSE);
    PumpPending();
    TheJournal().Clear();
    // Pumps, returns the latest message of the kind asked for and empties the journal, so each
    // injection is judged alone. If none came it returns a default entry, as back() on an empty
    // vector is undefined.
    auto last = [&](UINT message) {
        PumpPending();
        auto got = TheJournal().Of(message);
        TheJournal().Clear();
        return got.empty() ? Received{} : got.back();
    };

    ASSERT_TRUE(TqInjectMouse(top, WM_LBUTTONDOWN, 60, 70, MK_LBUTTON));
    Received r = last(WM_LBUTTONDOWN);
    EXPECT_EQ(r.window, upper);
    // Delivered in the receiver's own client coordinates: 60 - 50 = 10 and 70 - 50 = 20.
    EXPECT_EQ(GET_X_LPARAM(r.lParam), 10);
    EXPECT_EQ(GET_Y_LPARAM(r.lParam), 20);
    EXPECT_EQ(r.wParam, MK_LBUTTON);

    SetWindowPos(lower, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    TqInjectMouse(top, WM_LBUTTONDOWN, 60, 70, 0);
    // The same point as before, but raising the other child has reversed the order, so the
    // receiver changes.
    EXPECT_EQ(last(WM_LBUTTONDOWN).window, lower);
    TqInjectMouse(top, WM_MOUSEMOVE, 5, 5, 0);
    // No child covers 5, 5, so the message stays with the top-level window.
    EXPECT_EQ(last(WM_MOUSEMOVE).window, top);
    // The point lies within 160 to 190. The click is not handed on to the enabled parent, and the
    // call reports that nothing was delivered.
    EXPECT_FALSE(TqInjectMouse(top, WM_LBUTTONDOWN, 170, 170, 0));   // the disabled one swallows it

    // With capture, everything goes to the capture, in its coordinates.
    EXPECT_EQ(SetCapture(upper), nullptr);
    EXPECT_EQ(GetCapture(), upper);
    TqInjectMouse(top, WM_MOUSEMOVE, 5, 5, 0);
    r = last(WM_MOUSEMOVE);
    EXPECT_EQ(r.window, upper);
    // 5 - 50 = -45: a captured point may lie left of or above the window. The coordinate must be
    // read as signed; taken as an unsigned 16-bit word it would be 65491.
    EXPECT_EQ(GET_X_LPARAM(r.lParam), -45);
    EXPECT_EQ(GET_Y_LPARAM(r.lParam), -45);
    ReleaseCapture();
    TqInjectMouse(top, WM_LBUTTONUP, 5, 5, 0);
    // Once capture is released, the position decides again.
    EXPECT_EQ(last(WM_LBUTTONUP).window, top);
    EXPECT_FALSE(TqInjectMouse(top, WM_LBUTTONDOWN, 500, 500, 0));   // outside

    // Coordinates given in a child's client area route the same way.
    TqInjectMouse(lower, WM_RBUTTONDOWN, 1, 1, 0);
    // The child sits at 10, 10, so its point 1, 1 is 11, 11 in the top-level window. Routing finds
    // the child there and converts back to 1, 1.
    r = last(WM_RBUTTONDOWN);
    EXPECT_EQ(r.window, lower);
    EXPECT_EQ(GET_X_LPARAM(r.lParam), 1);
    DestroyWindow(top);
}

TEST_F(Windows, DoubleClicksReachOnlyClassesThatAskForThem) {
    HWND top = MakeTopLevel(kClass, 100, 100);
    // Covers 0 to 50 of the top-level window, so the double-click at 10, 10 hits this one and the
    // one at 70, 70 hits the top-level window behind it.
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
    // The top-level window's class was registered without CS_DBLCLKS, so its double-click arrives
    // as a plain button press instead of being lost. The count also shows that the other window
    // got no extra press.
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
    // SetFocus returns the window that had the focus before. It is null here because the fixture
    // drops the focus after each test.
    EXPECT_EQ(SetFocus(a), nullptr);
    EXPECT_EQ(GetFocus(), a);
    EXPECT_EQ(SetFocus(b), a);
    // Read without a pump: the focus messages are sent while SetFocus runs.
    auto entries = TheJournal().Take();
    std::vector<std::pair<HWND, UINT>> seen;
    for (const Received& r : entries) {
        if (r.message == WM_SETFOCUS || r.message == WM_KILLFOCUS) seen.emplace_back(r.window, r.message);
    }
    // The old window hears of its loss before the new one hears of its gain.
    EXPECT_EQ(seen, (std::vector<std::pair<HWND, UINT>>{{a, WM_SETFOCUS}, {a, WM_KILLFOCUS}, {b, WM_SETFOCUS}}));
    TqInjectKey(WM_KEYDOWN, 'Q', 1);
    PumpPending();   // translated: WM_CHAR follows
    auto keys = TheJournal().Of(WM_KEYDOWN);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].window, b);
    EXPECT_EQ(keys[0].wParam, static_cast<WPARAM>('Q'));
    auto chars = TheJournal().Of(WM_CHAR);
    ASSERT_EQ(chars.size(), 1u);
    // The key code of a letter is its capital, whereas the character depends on Shift. No Shift is
    // held, so 'Q' becomes 'q'.
    EXPECT_EQ(chars[0].wParam, static_cast<WPARAM>('q'));
    DestroyWindow(b);
    // Destroying the focused window leaves no focus at all, neither on its sibling nor on its
    // parent, so the next injected key has no receiver and is refused.
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_FALSE(TqInjectKey(WM_KEYDOWN, 'Q', 1));
    DestroyWindow(top);
}

// --- dialogs -------------------------------------------------------------------

struct DialogLog {
    // In order of arrival, so that a test can ask what came before WM_INITDIALOG.
    std::vector<UINT> messages;
    LPARAM initParam = 0;
};
// A dialog procedure gets no context of its own here, so the log is reached through this pointer.
// It must point to a live log before a dialog using LoggingDialog is created and until that dialog
// is destroyed, because the procedure does not check it.
DialogLog* gDialogLog = nullptr;

// Notes every message and returns FALSE for all but WM_INITDIALOG, which leaves them to the
// default dialog handling. That default is what the WM_CLOSE check relies on.
INT_PTR CALLBACK LoggingDialog(HWND, UINT message, WPARAM, LPARAM lParam) {
    gDialogLog->messages.push_back(message);
    if (message == WM_INITDIALOG) {
        gDialogLog->initParam = lParam;
        return TRUE;
    }
    return FALSE;
}

// Dialog units of the 8-point dialog font: the base width is half of
// (twice the letter average + 1), the base height the font's cell height.
POINT DialogBaseUnits() {
    HDC memory = CreateCompatibleDC(nullptr);
    // The height is 8 * 96 / 72 = 10.67, rounded to 11. The minus sign asks for the height of the
    // characters rather than of the whole cell.
    HFONT font = CreateFontA(-MulDiv(8, 96, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "MS Shell Dlg");
    SelectObject(memory, font);
    const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    RECT measured{0, 0, 0, 0};
    // DT_CALCRECT only measures: it widens the rectangle to the 52 letters and sets its bottom to
    // the line height, drawing nothing.
    DrawTextA(memory, letters, -1, &measured, DT_CALCRECT | DT_SINGLELINE);
    // The context goes first, since a font should not be deleted while it is still selected into
    // one.
    DeleteDC(memory);
    DeleteObject(font);
    // 52 letters divided by 26 give twice the average width. A total of 312 yields 12, and (12 +
    // 1) / 2 gives a base width of 6.
    return POINT{(measured.right / 26 + 1) / 2, measured.bottom};
}

// Position, caption and font are the same for each template. The strings are stored as pointers,
// and name may instead be a number wrapped by MAKEINTRESOURCEA.
TqDialogTemplate TestTemplate(LPCSTR name, int32_t widthUnits, int32_t heightUnits, DWORD style) {
    TqDialogTemplate t{};
    t.name = name;
    t.x = 10;
    t.y = 8;
    t.widthUnits = widthUnits;
    t.heightUnits = heightUnits;
    t.caption = "Test dialog";
    t.fontPoints = 8;
    t.fontFace = "MS Shell Dlg";
    t.style = style;
    return t;
}

// DS_SETFONT makes the template's own font the measure of its dialog units. A test compares the
// finished window's style with this whole value, so the layer may neither add nor drop a bit.
constexpr DWORD kTestDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN | DS_SETFONT;

// This executable's test templates: dialog 40 (hidden) and "Shown Dialog"
// (WS_VISIBLE); added once per process.
void AddTestTemplates() {
    // The initialiser of a function-level static runs once. A second attempt would be refused,
    // because the module would already have these names.
    static const bool added = [] {
        const TqDialogTemplate dialogs[] = {
            TestTemplate(MAKEINTRESOURCEA(40), 300, 150, kTestDialogStyle),
            TestTemplate("Shown Dialog", 20, 10, WS_POPUP | WS_VISIBLE),
        };
        // The table and the templates are locals of this lambda, so the layer cannot go on using
        // these pointers once the call is over.
        const TqResourceTable table{dialogs, 2, nullptr, 0};
        return TqAddModuleResources(TQ_THIS_MODULE, &table) != FALSE;
    }();
    // A failed ASSERT leaves only this helper; the calling test would carry on.
    ASSERT_TRUE(added);
}

TEST_F(Windows, DialogIsBuiltFromItsModulesTemplateInDialogUnits) {
    AddTestTemplates();
    DialogLog log;
    // Set before the dialog is created, since its procedure already runs during creation.
    gDialogLog = &log;
    // Only its address is used, as a distinctive value that WM_INITDIALOG has to hand over.
    int effect = 0;
    HWND owner = MakeTopLevel(kClass, 10, 10, false);
    SetWindowPos(owner, nullptr, 100, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    HWND dialog = CreateDialogParamA(TQ_THIS_MODULE, MAKEINTRESOURCEA(40), owner, LoggingDialog,
                                     reinterpret_cast<LPARAM>(&effect));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(log.initParam, reinterpret_cast<LPARAM>(&effect));
    auto init = std::find(log.messages.begin(), log.messages.end(), WM_INITDIALOG);
    ASSERT_NE(init, log.messages.end());
    // The search stops at init, so a result equal to init means "not found before it".
    EXPECT_NE(std::find(log.messages.begin(), init, WM_CREATE), init);   // creation came first
    EXPECT_NE(std::find(log.messages.begin(), init, WM_SIZE), init);
    EXPECT_FALSE(IsWindowVisible(dialog));
    char caption[32] = {};
    GetWindowTextA(dialog, caption, sizeof caption);
    EXPECT_STREQ(caption, "Test dialog");
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(dialog, GWL_STYLE)), kTestDialogStyle);

    const POINT base = DialogBaseUnits();
    RECT client{};
    GetClientRect(dialog, &client);
    // A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
    // height. With a 6 x 13 base, 300 * 6 / 4 = 450 and 150 * 13 / 8 = 243.75, rounded to 244.
    EXPECT_EQ(client.right, MulDiv(300, base.x, 4));
    EXPECT_EQ(client.bottom, MulDiv(150, base.y, 8));
    EXPECT_GT(client.right, 350);   // about 450 x 244 with a 6 x 13 base
    RECT placed{};
    GetWindowRect(dialog, &placed);
    // With the same base this is 100 + 15 = 115, and the top below is 50 + 13 = 63.
    EXPECT_EQ(placed.left, 100 + MulDiv(10, base.x, 4));   // from the owner's client origin
    EXPECT_EQ(placed.top, 50 + MulDiv(8, base.y, 8));

    // The default dialog handling keeps it open on WM_CLOSE.
    SendMessageA(dialog, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(dialog));
    // A template with WS_VISIBLE shows once WM_INITDIALOG is done; text
    // names are found whatever their case.
    HWND shown = CreateDialogParamA(TQ_THIS_MODULE, "shown dialog", nullptr, nullptr, 0);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(IsWindowVisible(shown));
    DestroyWindow(shown);
    EXPECT_EQ(CreateDialogParamA(TQ_THIS_MODULE, MAKEINTRESOURCEA(41), nullptr, LoggingDialog, 0), nullptr);
    DestroyWindow(owner);   // owned: the dialog goes too
    EXPECT_FALSE(IsWindow(dialog));
    // Reset only after the dialog is gone, because its last messages still go to the log.
    gDialogLog = nullptr;
}

// --- resources of modules --------------------------------------------------

// Two images of one icon group, given largest first.
struct TestIcon {
    // The images below point into these two arrays of the same object. A copied TestIcon would
    // still point at the original's pixels, so it is used in place.
    uint32_t large[4 * 4];
    uint32_t small[2 * 2];
    TqIconImage images[2];
    TestIcon() {
        // Each pixel differs from the others and from those of the small image, so a mixed-up
        // order or image would show.
        for (uint32_t i = 0; i < 16; ++i) large[i] = 0xFF000000u | i;
        for (uint32_t i = 0; i < 4; ++i) small[i] = 0x80000100u | i;
        images[0] = TqIconImage{4, 4, large};
        images[1] = TqIconImage{2, 2, small};
    }
};

TEST_F(Windows, ResourcesAreFoundOnlyInTheModuleThatAddedThem) {
    // Like the other invented handles, this one serves as a key only.
    HINSTANCE owner = reinterpret_cast<HINSTANCE>(uintptr_t{0x7100});
    HINSTANCE other = reinterpret_cast<HINSTANCE>(uintptr_t{0x7104});
    TestIcon icon;
    const TqDialogTemplate dialogs[] = {TestTemplate(MAKEINTRESOURCEA(7), 30, 20, WS_POPUP)};
    // A dialog and an icon group may share a name.
    const TqIconGroup groups[] = {{MAKEINTRESOURCEA(7), 2, icon.images}, {"Named", 1, &icon.images[1]}};
    const TqResourceTable table{dialogs, 1, groups, 2};
    ASSERT_TRUE(TqAddModuleResources(owner, &table));
    icon.large[0] = 0;   // the layer keeps its own copy

    const HICON seven = LoadIconA(owner, MAKEINTRESOURCEA(7));
    ASSERT_NE(seven, nullptr);
    // Loading the same icon again gives the same handle, not a second one.
    EXPECT_EQ(LoadIconA(owner, MAKEINTRESOURCEA(7)), seven);
    EXPECT_NE(LoadIconA(owner, "NAMED"), nullptr);
    EXPECT_NE(LoadIconA(owner, "Named"), seven);
    // A null module is no shorthand for the executable or for a search through all modules: it
    // finds nothing either.
    for (HINSTANCE module : {other, TQ_THIS_MODULE, static_cast<HINSTANCE>(nullptr)}) {
        EXPECT_EQ(LoadIconA(module, MAKEINTRESOURCEA(7)), nullptr);
        EXPECT_EQ(CreateDialogParamA(module, MAKEINTRESOURCEA(7), nullptr, nullptr, 0), nullptr);
    }
    EXPECT_EQ(LoadIconA(owner, MAKEINTRESOURCEA(8)), nullptr);
    // The whole name has to match; a name that merely begins with a known one does not.
    EXPECT_EQ(LoadIconA(owner, "Named7"), nullptr);
    EXPECT_EQ(CreateDialogParamA(owner, "7", nullptr, nullptr, 0), nullptr);   // a text is not a number
    HWND dialog = CreateDialogParamA(owner, MAKEINTRESOURCEA(7), nullptr, nullptr, 0);
    EXPECT_NE(dialog, nullptr);
    DestroyWindow(dialog);

    TqIconImages images{};
    ASSERT_TRUE(TqGetIconImages(seven, &images));
    ASSERT_EQ(images.count, 2);
    EXPECT_EQ(images.images[0].width, 2);   // smallest first
    EXPECT_EQ(images.images[1].width, 4);
    EXPECT_EQ(images.images[1].height, 4);
    EXPECT_EQ(std::vector<uint32_t>(images.images[0].pixels, images.images[0].pixels + 4),
              std::vector<uint32_t>(icon.small, icon.small + 4));
    // Still the value from the constructor, although the source array was changed after the table
    // was added.
    EXPECT_EQ(images.images[1].pixels[0], 0xFF000000u);
    EXPECT_EQ(images.images[1].pixels[15], 0xFF00000Fu);

    // Names the module has already: all or nothing.
    const TqIconGroup fresh[] = {{MAKEINTRESOURCEA(9), 1, icon.images}, {"named", 1, icon.images}};
    const TqResourceTable clashing{nullptr, 0, fresh, 2};
    EXPECT_FALSE(TqAddModuleResources(owner, &clashing));
    // Number 9 was free and came first in the table, yet the clash of "named" with "Named" behind
    // it kept it out as well.
    EXPECT_EQ(LoadIconA(owner, MAKEINTRESOURCEA(9)), nullptr);
    EXPECT_FALSE(TqAddModuleResources(owner, &table));
    EXPECT_TRUE(TqAddModuleResources(other, &clashing));   // another module's own

    // Released, the module's resources and their handles are gone; added
    // again, they get new handles.
    TqReleaseModule(owner);
    EXPECT_EQ(LoadIconA(owner, MAKEINTRESOURCEA(7)), nullptr);
    EXPECT_FALSE(TqGetIconImages(seven, &images));
    EXPECT_EQ(CreateDialogParamA(owner, MAKEINTRESOURCEA(7), nullptr, nullptr, 0), nullptr);
    // Releasing one module leaves the other's icon of the same name in place.
    EXPECT_NE(LoadIconA(other, "NAMED"), nullptr);
    ASSERT_TRUE(TqAddModuleResources(owner, &table));
    EXPECT_NE(LoadIconA(owner, MAKEINTRESOURCEA(7)), nullptr);
    // The old handle must not come to mean the new icon, or code still holding it would silently
    // get different data.
    EXPECT_NE(LoadIconA(owner, MAKEINTRESOURCEA(7)), seven);
    TqReleaseModule(owner);
    TqReleaseModule(other);
}

TEST_F(Windows, IncompleteResourceTablesAddNothing) {
    HINSTANCE module = reinterpret_cast<HINSTANCE>(uintptr_t{0x7200});
    TestIcon icon;
    // As many pixels as the width of 257 calls for, so the width is the only thing wrong in that
    // case.
    uint32_t wide[257] = {};
    struct Case {
        const char* what;
        // Receives the table, then the second dialog, the second icon group and that group's
        // image; each case damages one of them.
        std::function<void(TqResourceTable&, TqDialogTemplate&, TqIconGroup&, TqIconImage&)> spoil;
    };
    const std::vector<Case> cases = {
        {"dialog without a name", [](auto&, auto& d, auto&, auto&) { d.name = nullptr; }},
        {"empty text name", [](auto&, auto& d, auto&, auto&) { d.name = ""; }},
        {"negative width", [](auto&, auto& d, auto&, auto&) { d.widthUnits = -1; }},
        {"no font face", [](auto&, auto& d, auto&, auto&) { d.fontFace = nullptr; }},
        {"no font size", [](auto&, auto& d, auto&, auto&) { d.fontPoints = 0; }},
        {"no images", [](auto&, auto&, auto& g, auto&) { g.imageCount = 0; }},
        {"too many images", [](auto&, auto&, auto& g, auto&) { g.imageCount = kTqMaxIconImages + 1; }},
        {"image without pixels", [](auto&, auto&, auto&, auto& i) { i.pixels = nullptr; }},
        {"image of width 0", [](auto&, auto&, auto&, auto& i) { i.width = 0; }},
        {"image wider than 256", [&](auto&, auto&, auto&, auto& i) { i = TqIconImage{257, 1, wide}; }},
        {"negative count", [](auto& t, auto&, auto&, auto&) { t.dialogCount = -1; }},
        {"count without records", [](auto& t, auto&, auto&, auto&) { t.iconGroups = nullptr; }},
        {"repeated number", [](auto&, auto& d, auto&, auto&) { d.name = MAKEINTRESOURCEA(1); }},
        {"repeated text", [](auto&, auto&, auto& g, auto&) { g.name = "FIRST"; }},
    };
    for (const Case& c : cases) {
        // A sound dialog and icon group, then the spoilt second of each.
        TqDialogTemplate dialogs[] = {TestTemplate(MAKEINTRESOURCEA(1), 10, 10, WS_POPUP),
                                      TestTemplate(MAKEINTRESOURCEA(2), 10, 10, WS_POPUP)};
        // A copy, so that the damage touches neither the sound first group nor the next case.
        TqIconImage image = icon.images[1];
        // The second group points at the copy, so a change made to the image is seen through the
        // table.
        TqIconGroup groups[] = {{"first", 1, &icon.images[1]}, {"second", 1, &image}};
        TqResourceTable table{dialogs, 2, groups, 2};
        // All records are built anew in each round, so the cases do not add up.
        c.spoil(table, dialogs[1], groups[1], image);
        EXPECT_FALSE(TqAddModuleResources(module, &table)) << c.what;
        // The first dialog and group are faultless and come ahead of the damaged ones. Their
        // absence shows that a refused table leaves nothing behind.
        EXPECT_EQ(LoadIconA(module, "first"), nullptr) << c.what;
        EXPECT_EQ(CreateDialogParamA(module, MAKEINTRESOURCEA(1), nullptr, nullptr, 0), nullptr) << c.what;
    }
    const TqResourceTable empty{nullptr, 0, nullptr, 0};
    EXPECT_FALSE(TqAddModuleResources(nullptr, &empty));
    EXPECT_FALSE(TqAddModuleResources(module, nullptr));
    // A table with no records is valid; only the null module and the null table are refused.
    EXPECT_TRUE(TqAddModuleResources(module, &empty));
}

TEST_F(Windows, UnloadedModuleTakesItsResourcesAlong) {
    using AddResources = HINSTANCE (*)();
    void* library = dlopen(TQWIN_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto addResources = reinterpret_cast<AddResources>(dlsym(library, "TestModuleAddResources"));
    HINSTANCE module = addResources();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(addResources(), nullptr);   // added already
    const HICON icon = LoadIconA(module, MAKEINTRESOURCEA(102));
    ASSERT_NE(icon, nullptr);
    // The icon belongs to the library's handle, so the executable does not find it under the same
    // number.
    EXPECT_EQ(LoadIconA(TQ_THIS_MODULE, MAKEINTRESOURCEA(102)), nullptr);
    EXPECT_EQ(CreateDialogParamA(TQ_THIS_MODULE, MAKEINTRESOURCEA(9), nullptr, nullptr, 0), nullptr);
    // Another module's template serves this one's dialog procedure.
    DialogLog log;
    // The log must outlive the dialog, which is destroyed only after the library has been
    // unloaded.
    gDialogLog = &log;
    HWND dialog = CreateDialogParamA(module, MAKEINTRESOURCEA(9), nullptr, LoggingDialog, 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(std::find(log.messages.begin(), log.messages.end(), WM_INITDIALOG), log.messages.end());
    SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    TqIconImages images{};
    ASSERT_TRUE(TqGetIconImages(icon, &images));
    ASSERT_EQ(images.count, 1);
    EXPECT_EQ(images.images[0].pixels[3], 0x80FFFFFFu);

    ASSERT_EQ(dlclose(library), 0);
    ASSERT_EQ(dlopen(TQWIN_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "module still loaded";
    EXPECT_EQ(LoadIconA(module, MAKEINTRESOURCEA(102)), nullptr);
    EXPECT_FALSE(TqGetIconImages(icon, &images));
    EXPECT_EQ(CreateDialogParamA(module, MAKEINTRESOURCEA(9), nullptr, LoggingDialog, 0), nullptr);
    // The dialog made from the template lives on, its icon handle now dead.
    EXPECT_TRUE(IsWindow(dialog));
    // The window keeps the handle as a mere value and returns it even though it no longer leads to
    // any images.
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageA(dialog, WM_GETICON, ICON_BIG, 0)), icon);
    // This works after the unload because the dialog's procedure lives in this executable and not
    // in the library.
    EXPECT_TRUE(DestroyWindow(dialog));
    gDialogLog = nullptr;

    // Loaded again, the module adds them afresh.
    library = dlopen(TQWIN_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    // Looked up again, since the earlier address belonged to the unmapped image.
    addResources = reinterpret_cast<AddResources>(dlsym(library, "TestModuleAddResources"));
    module = addResources();
    ASSERT_NE(module, nullptr);
    EXPECT_NE(LoadIconA(module, MAKEINTRESOURCEA(102)), nullptr);
    dlclose(library);
}

TEST_F(Windows, DebugOutputIsSilentUntilASinkIsSet) {
    OutputDebugStringA("nobody hears this\n");
    std::string heard;
    // A lambda without captures converts to a plain function pointer, so the string is passed as
    // the context.
    TqSetDebugOutput([](const char* text, void* context) { *static_cast<std::string*>(context) += text; }, &heard);
    OutputDebugStringA("PLOT abort\n");
    // The sink is taken away before the string it writes to leaves scope; later output would
    // otherwise go to a dead object.
    TqSetDebugOutput(nullptr, nullptr);
    OutputDebugStringA("gone again\n");
    EXPECT_EQ(heard, "PLOT abort\n");
    // The box has to answer by itself, as there is no user to press the button.
    EXPECT_EQ(MessageBoxA(nullptr, "SetPixelFormat failed", "Error", MB_OK), IDOK);
}

TEST(WindowsMath, MulDivRoundsHalfAwayFromZero) {
    struct Case {
        // Halves move away from zero: 5 / 2 gives 3, -5 / 2 gives -3 and 7 / -2 gives -4. A
        // divisor of zero and a result beyond 32 bits, such as 0x7FFFFFFF * 2, both give -1.
        int a, b, c, expected;
    } cases[] = {
        {8, 96, 72, 11}, {10, 96, 72, 13}, {6, 96, 72, 8}, {5, 1, 2, 3}, {-5, 1, 2, -3},
        {7, 1, -2, -4},  {1, 1, 3, 0},     {2, 1, 3, 1},   {1, 1, 0, -1}, {0x7FFFFFFF, 2, 1, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

// Surfaces: sizes from none to beyond the cap draw what fits, and memory
// that cannot be had leaves the surface empty with one report instead of
// an exception out of the layer.
// A hidden 5 x 5 popup of a class of its own (registered once).
HWND MakePlainPopup(const char* className) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = TQ_THIS_MODULE;
    wc.lpszClassName = className;
    // The result is ignored: on a repeated call the name is taken already and the class registered
    // earlier serves.
    RegisterClassExA(&wc);
    return CreateWindowExA(0, className, nullptr, WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, TQ_THIS_MODULE, nullptr);
}

TEST(WindowSurfaces, SizesAreCappedAndZeroOrNegativeSizesDrawNothing) {
    HWND w = MakePlainPopup("TQTEST_SURFACE_SIZES");
    ASSERT_NE(w, nullptr);
    const struct {
        // Each side is limited on its own, below by 0 and above by the cap. Thus 0 x 300 keeps its
        // height of 300 although it has no pixels, and 65535 x 3 is cut in width only.
        int width, height, drawnWidth, drawnHeight;
    } sizes[] = {{0, 0, 0, 0}, {0, 300, 0, 300}, {-20, -10, 0, 0}, {1, 1, 1, 1},
                 {20000, 15000, kTqMaxSurfaceSide, kTqMaxSurfaceSide}, {65535, 3, kTqMaxSurfaceSide, 3}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        ASSERT_TRUE(SetWindowPos(w, nullptr, 0, 0, size.width, size.height, SWP_NOMOVE | SWP_NOZORDER));
        HDC dc = GetDC(w);
        // Starts before the origin and ends beyond the largest size tried, so the fill must be
        // clipped on every side.
        const RECT all{-5, -5, 70000, 70000};
        HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
        FillRect(dc, &all, brush);
        DeleteObject(brush);
        // With either side at 0 there is no pixel to read, and GetPixel answers CLR_INVALID.
        EXPECT_EQ(GetPixel(dc, 0, 0), size.drawnWidth > 0 && size.drawnHeight > 0 ? RGB(1, 2, 3) : CLR_INVALID);
        ReleaseDC(w, dc);
        TqPicture picture{};
        ASSERT_TRUE(TqComposeWindow(w, &picture));
        EXPECT_EQ(picture.width, size.drawnWidth);
        EXPECT_EQ(picture.height, size.drawnHeight);
        // The caller owns the composed picture and has to free it on each round.
        TqFreePicture(&picture);
    }
    DestroyWindow(w);
}

// Raised only by the error sink that the function below installs.
int32_t gSurfaceReports = 0;

// In a process of its own: a window grown to 4096 x 4096 pixels with room
// for small allocations only. Exits 0 when its surface stayed empty and one
// report came.
[[maybe_unused]] [[noreturn]] void GrowAWindowWithoutTheMemory() {
    // The window and the sink are set up while memory is still plentiful, so that only the growth
    // can run short.
    HWND w = MakePlainPopup("TQTEST_SURFACE_MEMORY");
    // The comparison adds 1 for a surface memory error and 0 for any other kind.
    TqSetErrorSink([](TqErrorKind kind, const char*, void*) { gSurfaceReports += kind == TQ_ERROR_SURFACE_MEMORY; },
                   nullptr);
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        // The first number in statm is the process's whole virtual size in pages, the same
        // quantity that RLIMIT_AS limits.
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    // Present size plus 16 MiB. At four bytes a pixel, 4096 x 4096 needs 64 MiB, which cannot fit,
    // while small allocations still can. Only the soft limit is lowered, so it can be raised
    // again.
    const rlimit tight{static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (16u << 20),
                       limit.rlim_max};
    setrlimit(RLIMIT_AS, &tight);
    SetWindowPos(w, nullptr, 0, 0, 4096, 4096, SWP_NOMOVE | SWP_NOZORDER);
    HDC dc = GetDC(w);
    const RECT all{0, 0, 4096, 4096};
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    FillRect(dc, &all, brush);
    // Kept in a variable, as the context is released before the verdict is given.
    const bool empty = GetPixel(dc, 0, 0) == CLR_INVALID;
    ReleaseDC(w, dc);
    // Restored before exiting, so that the exit handlers are not short of memory.
    setrlimit(RLIMIT_AS, &limit);
    // Exactly one report is expected, even though the window was resized, its context fetched,
    // filled and read while memory was short.
    std::exit(empty && gSurfaceReports == 1 ? 0 : 1);
}

TEST(WindowSurfaces, MemoryThatCannotBeHadLeavesTheSurfaceEmptyAndIsReported) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers reserve a vast address range of their own, so a limit near the present size
    // would upset them instead of the surface.
    GTEST_SKIP() << "an address-space limit does not mix with the sanitizers' shadow memory";
#else
    // In this style the child process starts the test program again and runs just this test,
    // rather than going on from a fork of a process that may have threads. The lowered limit and
    // the error sink stay in that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(GrowAWindowWithoutTheMemory(), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
