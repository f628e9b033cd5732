// The X11 back end: one X window per shown top-level window, through
// x11_display. Ops only queue work for the display's thread or for the
// presenting thread, which composes changed windows (at most one picture
// per window about every 16 ms) and hands the pictures to the display.
// Events from the display's thread go to the core as the window system's
// messages.
#include "platform/backend.h"
#include "platform/x11_display.h"

#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr auto kFramePeriod = std::chrono::milliseconds(16);

struct X11Backend {
    X11Display* display = nullptr;
    std::atomic<bool> reporting{false};  // events reach the core

    std::mutex lock;  // guards what follows
    std::condition_variable wake;
    bool stopping = false;
    std::vector<HWND> changed;
    std::unordered_set<uintptr_t> mirrored;  // windows that have an X window
    std::unordered_map<uintptr_t, HICON> icons;
    std::thread presenter;
};

X11Backend& B() {
    static X11Backend* backend = new X11Backend;
    return *backend;
}

uintptr_t TagOf(HWND window) { return reinterpret_cast<uintptr_t>(window); }
HWND WindowOf(uintptr_t tag) { return reinterpret_cast<HWND>(tag); }

void Present() {
    X11Backend& b = B();
    TqPicture picture{};
    std::unique_lock<std::mutex> hold(b.lock);
    while (true) {
        b.wake.wait(hold, [&] { return b.stopping || !b.changed.empty(); });
        if (b.stopping) break;
        const auto passStart = std::chrono::steady_clock::now();
        std::vector<HWND> batch;
        batch.swap(b.changed);
        hold.unlock();
        for (HWND window : batch) {
            if (TqComposeWindow(window, &picture) == FALSE || picture.pixels == nullptr) continue;
            PresentX11Window(b.display, TagOf(window), picture.pixels, picture.width, picture.height,
                             picture.width * 4);
        }
        hold.lock();
        b.wake.wait_until(hold, passStart + kFramePeriod, [&] { return b.stopping; });
    }
    hold.unlock();
    TqFreePicture(&picture);
}

void ApplyIcon(uintptr_t tag, HICON icon) {
    TqIconImages images{};
    X11IconImage converted[kTqMaxIconImages];
    int32_t count = 0;
    if (icon != nullptr && TqGetIconImages(icon, &images)) {
        for (int32_t i = 0; i < images.count && i < kTqMaxIconImages; ++i)
            converted[count++] = X11IconImage{images.images[i].width, images.images[i].height, images.images[i].pixels};
    }
    SetX11WindowIcon(B().display, tag, converted, count);
}

void MarkChanged(HWND window) {
    X11Backend& b = B();
    {
        std::lock_guard<std::mutex> hold(b.lock);
        if (b.mirrored.count(TagOf(window)) == 0) return;
        for (HWND waiting : b.changed)
            if (waiting == window) return;
        b.changed.push_back(window);
    }
    b.wake.notify_one();
}

// Virtual key of an X keysym, 0 for keys the layer does not name.
WPARAM VirtualKeyOf(uint32_t keysym) {
    if (keysym >= XK_a && keysym <= XK_z) return 'A' + (keysym - XK_a);
    if (keysym >= XK_A && keysym <= XK_Z) return 'A' + (keysym - XK_A);
    if (keysym >= XK_0 && keysym <= XK_9) return '0' + (keysym - XK_0);
    switch (keysym) {
        case XK_BackSpace: return VK_BACK;
        case XK_Tab: return VK_TAB;
        case XK_Return:
        case XK_KP_Enter: return VK_RETURN;
        case XK_Shift_L:
        case XK_Shift_R: return VK_SHIFT;
        case XK_Escape: return VK_ESCAPE;
        case XK_space: return VK_SPACE;
        case XK_Left:
        case XK_KP_Left: return VK_LEFT;
        case XK_Up:
        case XK_KP_Up: return VK_UP;
        case XK_Right:
        case XK_KP_Right: return VK_RIGHT;
        case XK_Down:
        case XK_KP_Down: return VK_DOWN;
        default: return 0;
    }
}

WPARAM KeyStateOf(uint32_t held) {
    WPARAM state = 0;
    if (held & kX11HeldLeft) state |= MK_LBUTTON;
    if (held & kX11HeldRight) state |= MK_RBUTTON;
    if (held & kX11HeldShift) state |= MK_SHIFT;
    if (held & kX11HeldControl) state |= MK_CONTROL;
    return state;
}

// --- events, on the display's thread ---------------------------------------

void OnResized(void*, uintptr_t tag, int32_t width, int32_t height, bool asked) {
    if (!asked && B().reporting) TqBackendResized(WindowOf(tag), width, height);
}

void OnMoved(void*, uintptr_t tag, int32_t x, int32_t y, bool asked) {
    if (!asked && B().reporting) TqBackendMoved(WindowOf(tag), x, y);
}

void OnSizeMove(void*, uintptr_t tag, bool entering) {
    if (!B().reporting) return;
    if (entering)
        TqBackendSizeMoveBegin(WindowOf(tag));
    else
        TqBackendSizeMoveEnd(WindowOf(tag));
}

void OnCloseRequested(void*, uintptr_t tag) {
    if (B().reporting) TqBackendCloseRequested(WindowOf(tag));
}

void OnRequestFailed(void*, const char* text) { TqBackendError(TQ_ERROR_DISPLAY_REQUEST, text); }

// The display's thread has ended: nothing is shown any more and no event
// comes; the windows stay mirrored, so that the ops have nothing to do.
void OnConnectionLost(void*, const char* reason) {
    B().reporting = false;
    TqBackendError(TQ_ERROR_DISPLAY_LOST, reason);
}

void OnMouse(void*, uintptr_t tag, const X11MouseEvent& event) {
    if (!B().reporting) return;
    const bool left = event.button == kX11LeftButton;
    const bool right = event.button == kX11RightButton;
    UINT message = 0;
    WPARAM wParam = KeyStateOf(event.held);
    switch (event.kind) {
        case X11MouseKind::Move: message = WM_MOUSEMOVE; break;
        case X11MouseKind::ButtonDown: message = left ? WM_LBUTTONDOWN : right ? WM_RBUTTONDOWN : 0; break;
        case X11MouseKind::ButtonUp: message = left ? WM_LBUTTONUP : right ? WM_RBUTTONUP : 0; break;
        case X11MouseKind::DoubleClick: message = left ? WM_LBUTTONDBLCLK : right ? WM_RBUTTONDBLCLK : 0; break;
        case X11MouseKind::Wheel:
            message = WM_MOUSEWHEEL;
            wParam = MAKEWPARAM(static_cast<uint32_t>(wParam), static_cast<uint16_t>(event.wheelDelta));
            break;
        case X11MouseKind::Leave: break;
    }
    if (message != 0) TqBackendMouse(WindowOf(tag), message, event.x, event.y, wParam);
}

void OnKey(void*, uintptr_t, const X11KeyEvent& event) {
    if (!B().reporting) return;
    const WPARAM key = VirtualKeyOf(event.keysym);
    if (key == 0) return;
    // Repeat count 1, the scan code, and for a release the previous-state
    // and transition bits.
    uint32_t keyData = 1u | (event.scanCode & 0xFFu) << 16;
    if (!event.pressed) keyData |= 1u << 30 | 1u << 31;
    TqBackendKey(event.pressed ? WM_KEYDOWN : WM_KEYUP, key, static_cast<LPARAM>(static_cast<int32_t>(keyData)));
}

// --- ops -------------------------------------------------------------------

bool Start() {
    X11Backend& b = B();
    X11Callbacks callbacks{};
    callbacks.resized = OnResized;
    callbacks.moved = OnMoved;
    callbacks.sizeMove = OnSizeMove;
    callbacks.closeRequested = OnCloseRequested;
    callbacks.mouse = OnMouse;
    callbacks.key = OnKey;
    callbacks.requestFailed = OnRequestFailed;
    callbacks.connectionLost = OnConnectionLost;
    b.display = OpenX11Display(nullptr, callbacks);
    if (b.display == nullptr) return false;
    b.stopping = false;
    b.reporting = true;
    b.presenter = std::thread(Present);
    return true;
}

void Stop() {
    X11Backend& b = B();
    if (b.display == nullptr) return;
    b.reporting = false;
    {
        std::lock_guard<std::mutex> hold(b.lock);
        b.stopping = true;
    }
    b.wake.notify_all();
    b.presenter.join();
    CloseX11Display(b.display);
    b.display = nullptr;
    std::lock_guard<std::mutex> hold(b.lock);
    b.changed.clear();
    b.mirrored.clear();
    b.icons.clear();
}

void Show(HWND window, const TqTopLevelInfo& info) {
    X11Backend& b = B();
    const uintptr_t tag = TagOf(window);
    bool known = false;
    HICON icon = nullptr;
    {
        std::lock_guard<std::mutex> hold(b.lock);
        known = !b.mirrored.insert(tag).second;
        auto found = b.icons.find(tag);
        if (found != b.icons.end()) icon = found->second;
    }
    if (!known) {
        CreateX11Window(b.display, tag, info.x, info.y, info.width, info.height, info.title);
        if (info.nativeParent != 0) EmbedX11Window(b.display, tag, info.nativeParent);
        if (icon != nullptr) ApplyIcon(tag, icon);
    } else {
        MoveResizeX11Window(b.display, tag, info.x, info.y, info.width, info.height);
        SetX11WindowTitle(b.display, tag, info.title);
    }
    ShowX11Window(b.display, tag, true);
    MarkChanged(window);
}

void Hide(HWND window) { ShowX11Window(B().display, TagOf(window), false); }

void Destroy(HWND window) {
    X11Backend& b = B();
    const uintptr_t tag = TagOf(window);
    {
        std::lock_guard<std::mutex> hold(b.lock);
        b.mirrored.erase(tag);
        b.icons.erase(tag);
        for (auto it = b.changed.begin(); it != b.changed.end();)
            it = *it == window ? b.changed.erase(it) : it + 1;
    }
    DestroyX11Window(b.display, tag);
}

void SetGeometry(HWND window, int32_t x, int32_t y, int32_t width, int32_t height) {
    MoveResizeX11Window(B().display, TagOf(window), x, y, width, height);
}

void SetTitle(HWND window, const char* title) { SetX11WindowTitle(B().display, TagOf(window), title); }

void SetIcon(HWND window, HICON icon) {
    X11Backend& b = B();
    const uintptr_t tag = TagOf(window);
    bool mirrored = false;
    {
        std::lock_guard<std::mutex> hold(b.lock);
        b.icons[tag] = icon;
        mirrored = b.mirrored.count(tag) != 0;
    }
    if (mirrored) ApplyIcon(tag, icon);
}

void PictureChanged(HWND window) { MarkChanged(window); }

bool Mirrored(HWND window) {
    X11Backend& b = B();
    std::lock_guard<std::mutex> hold(b.lock);
    return b.mirrored.count(TagOf(window)) != 0;
}

// A window not mirrored yet gets its parent with its first show.
void SetNativeParent(HWND window, uintptr_t nativeParent) {
    if (Mirrored(window)) EmbedX11Window(B().display, TagOf(window), nativeParent);
}

uintptr_t NativeWindow(HWND window) {
    X11Backend& b = B();
    if (!Mirrored(window) || !SyncX11Display(b.display)) return 0;
    return X11WindowId(b.display, TagOf(window));
}

}  // namespace

const TqBackendOps* TqX11Backend() {
    static const TqBackendOps ops{
        .name = "x11",
        .start = Start,
        .stop = Stop,
        .show = Show,
        .hide = Hide,
        .destroy = Destroy,
        .setGeometry = SetGeometry,
        .setTitle = SetTitle,
        .setIcon = SetIcon,
        .pictureChanged = PictureChanged,
        .setNativeParent = SetNativeParent,
        .nativeWindow = NativeWindow,
    };
    return &ops;
}
