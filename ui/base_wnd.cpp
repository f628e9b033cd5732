// Base widget: class registration shared by the module's widgets, the
// off-screen image and the message routing of BaseWndProc.
#include "ui/base_wnd.h"

#include <mutex>

namespace {

// Widgets of this module that reached the class registration; the class
// lives while it is above 0. The lock keeps the count and the class
// registration in step when widgets come and go on several host threads.
std::mutex classLock;
// Guarded by classLock. A widget whose window could not be created still counts, and its
// destructor lowers the number through countedInModule.
int32_t widgetCount = 0;

// Registers the class or finds it registered already.
bool EnsureWidgetClass() {
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = BaseWndProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = TQ_THIS_MODULE;
    windowClass.hIcon = nullptr;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    // With no brush the system does not erase the window; Paint covers the invalid area from the
    // image instead, which avoids flicker.
    windowClass.hbrBackground = nullptr;
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = kBaseWndClassName;
    windowClass.hIconSm = nullptr;
    if (RegisterClassExA(&windowClass) != 0) {
        return true;
    }
    // RegisterClassExA also fails when an earlier widget registered the class already; finding it
    // by name tells that case from a real failure.
    WNDCLASSA existing = {};
    return GetClassInfoA(TQ_THIS_MODULE, kBaseWndClassName, &existing) != 0;
}

BaseWnd* WidgetOf(HWND window) {
    return reinterpret_cast<BaseWnd*>(GetWindowLongA(window, GWL_USERDATA));
}

// Focus to the window and the window to the top of its siblings, unless it
// has the focus already or is disabled.
void FocusAndRaise(HWND window) {
    if (GetFocus() != window && IsWindowEnabled(window)) {
        SetFocus(window);
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
}

}  // namespace

int32_t BaseWndWidgetCount() {
    std::lock_guard<std::mutex> guard(classLock);
    return widgetCount;
}

// Registration or window creation may fail; window is then null and nothing is thrown, so callers
// have to check it. The four numbers are corners: the width is right - left.
BaseWnd::BaseWnd(HWND parentWindow, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    parent = parentWindow;
    memoryDC = nullptr;
    backgroundBrush = nullptr;
    backgroundColour = RGB(0, 0, 0);
    window = nullptr;
    {
        std::lock_guard<std::mutex> guard(classLock);
        if (!EnsureWidgetClass()) {
            return;
        }
        // Counting before the window is created keeps another thread's last destructor from
        // unregistering the class in between. The block then frees the lock, because creation
        // messages run handlers, and one that made a widget would lock classLock twice.
        ++widgetCount;
        countedInModule = true;
    }
    // OnCreate runs inside and stores the handle.
    const HWND created =
        CreateWindowExA(0, kBaseWndClassName, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                        left, top, right - left, bottom - top, parent, nullptr, TQ_THIS_MODULE, this);
    if (created != nullptr) {
        window = created;
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
    } else {
        window = nullptr;
    }
}

BaseWnd::~BaseWnd() {
    if (backgroundBrush != nullptr) {
        DeleteObject(backgroundBrush);
        backgroundBrush = nullptr;
    }
    if (memoryDC != nullptr) {
        // A bitmap cannot be deleted while it is selected into a device context, so memoryDC goes
        // before memoryBitmap.
        DeleteDC(memoryDC);
        memoryDC = nullptr;
    }
    if (memoryBitmap != nullptr) {
        DeleteObject(memoryBitmap);
        memoryBitmap = nullptr;
    }
    if (window != nullptr) {
        // Messages of the destruction no longer reach this object.
        SetWindowLongA(window, GWL_USERDATA, 0);
        // WM_CLOSE or the parent's destruction may have destroyed the window already; the stored
        // handle does not show that.
        if (IsWindow(window)) {
            DestroyWindow(window);
        }
        window = nullptr;
    }
    if (countedInModule) {
        std::lock_guard<std::mutex> guard(classLock);
        // A class can only be unregistered when no window of it remains, so this step follows
        // DestroyWindow.
        if (--widgetCount == 0) {
            UnregisterClassA(kBaseWndClassName, TQ_THIS_MODULE);
        }
        countedInModule = false;
    }
}

void BaseWnd::OnCreate(HWND newWindow) {
    // Handle and pointer are stored first, so that messages caused by the steps below already find
    // this widget.
    window = newWindow;
    SetWindowLongA(window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(this));
    backgroundBrush = CreateSolidBrush(backgroundColour);

    const HDC windowDC = GetDC(window);
    RECT client = {};
    GetClientRect(window, &client);
    memoryDC = CreateCompatibleDC(windowDC);
    if (memoryDC != nullptr) {
        // The bitmap is made for the window's DC, since a fresh memory DC holds a 1 x 1 monochrome
        // bitmap and would yield a monochrome image.
        memoryBitmap = CreateCompatibleBitmap(windowDC, client.right - client.left, client.bottom - client.top);
        if (memoryBitmap != nullptr) {
            SelectObject(memoryDC, memoryBitmap);
        }
        SelectObject(memoryDC, backgroundBrush);
        FillRect(memoryDC, &client, backgroundBrush);
        SetBkMode(memoryDC, TRANSPARENT);
    }
    ReleaseDC(window, windowDC);

    // This runs inside the BaseWnd constructor, so the base Redraw is called even for a class that
    // overrides it; a derived class has to start its own drawing once its constructor runs.
    Redraw(true);
}

// Copies just the invalid rectangle. Image and client area share one origin, so the same
// coordinates serve source and target.
void BaseWnd::Paint(HDC dc, const PAINTSTRUCT* paint) {
    if (memoryDC == nullptr || paint == nullptr) {
        return;
    }
    const RECT& area = paint->rcPaint;
    BitBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, memoryDC, area.left, area.top,
           SRCCOPY);
}

void BaseWnd::OnSize(uint32_t, uint32_t, WPARAM) {}
void BaseWnd::OnLButtonDown(int32_t, int32_t, WPARAM) {}
void BaseWnd::OnLButtonUp(int32_t, int32_t, WPARAM) {}
void BaseWnd::OnLButtonDblClk(int32_t, int32_t, WPARAM) {}
void BaseWnd::OnRButtonDown(int32_t, int32_t, WPARAM) {}
void BaseWnd::OnRButtonUp(int32_t, int32_t, WPARAM) {}
void BaseWnd::OnMouseMove(int32_t, int32_t, WPARAM) {}
void BaseWnd::OnMouseWheel(int32_t, int32_t, WPARAM) {}
void BaseWnd::OnMouseLeave() {}
void BaseWnd::OnKillFocus() {}
void BaseWnd::OnSetFocus() {}
void BaseWnd::OnSpare(int32_t) {}
void BaseWnd::OnMouseHover(int32_t, int32_t) {}
int32_t BaseWnd::OnKeyDown(WPARAM, LPARAM) { return 0; }
int32_t BaseWnd::OnKeyUp(WPARAM, LPARAM) { return 0; }
void BaseWnd::OnCommand(WPARAM, HWND) {}
void BaseWnd::OnTimer(UINT_PTR, TIMERPROC) {}
LRESULT BaseWnd::OnUserMessage(HWND, UINT, WPARAM, LPARAM) { return 0; }
int32_t BaseWnd::OnClose() { return 1; }
void BaseWnd::OnShowWindow(WPARAM) {}

void BaseWnd::Redraw(bool invalidate) {
    FillBackground();
    if (invalidate) {
        RepaintNow();
    }
}

void BaseWnd::FillBackground() {
    if (memoryDC == nullptr) {
        return;
    }
    RECT client = {};
    GetClientRect(window, &client);
    FillRect(memoryDC, &client, backgroundBrush);
}

void BaseWnd::RepaintNow() {
    if (window == nullptr || memoryDC == nullptr) {
        return;
    }
    // FALSE skips the erase, and UpdateWindow sends WM_PAINT straight away instead of leaving it
    // to the message loop.
    InvalidateRect(window, nullptr, FALSE);
    UpdateWindow(window);
}

// Nothing is copied into the new image, so the caller has to draw it again. The base OnSize is
// empty, so the image keeps its old size unless a derived widget calls this. If the new bitmap
// cannot be made, the old one stays in use.
void BaseWnd::ResizeImage(int32_t width, int32_t height) {
    if (window == nullptr || memoryDC == nullptr) {
        return;
    }
    const HDC windowDC = GetDC(window);
    const HBITMAP resized = CreateCompatibleBitmap(windowDC, width, height);
    ReleaseDC(window, windowDC);
    if (resized == nullptr) {
        return;
    }
    // Selecting the new bitmap first releases the old one from the DC, so that it can be deleted.
    SelectObject(memoryDC, resized);
    if (memoryBitmap != nullptr) {
        DeleteObject(memoryBitmap);
    }
    memoryBitmap = resized;
}

LRESULT BaseWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        if (create != nullptr && create->lpCreateParams != nullptr) {
            // The constructor passed `this` as a BaseWnd pointer, so the cast back is exact. The
            // window holds no widget pointer yet, which is why WM_CREATE is handled before
            // WidgetOf.
            static_cast<BaseWnd*>(create->lpCreateParams)->OnCreate(window);
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }
    if (message == WM_GETDLGCODE) {
        return DLGC_WANTALLKEYS;
    }
    BaseWnd* widget = WidgetOf(window);
    if (widget == nullptr) {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    // Everything from WM_APP (0x8000) up goes to OnUserMessage, and its result is final; WM_USER
    // messages below that fall through to the default.
    if (message >= WM_APP) {
        return widget->OnUserMessage(window, message, wParam, lParam);
    }
    // The macros sign-extend each half, so a mouse left of the window gives 0xfffd as -3. For
    // messages without a position the values are not used.
    const int32_t x = GET_X_LPARAM(lParam);
    const int32_t y = GET_Y_LPARAM(lParam);
    switch (message) {
        case WM_SIZE:
            // Sizes are read unsigned: 60000 would turn into -5536 if taken like a mouse
            // coordinate.
            widget->OnSize(LOWORD(static_cast<uintptr_t>(lParam)), HIWORD(static_cast<uintptr_t>(lParam)), wParam);
            break;
        case WM_SETFOCUS:
            SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
            widget->OnSetFocus();
            break;
        case WM_KILLFOCUS:
            widget->OnKillFocus();
            break;
        case WM_ENABLE:
            widget->Redraw(true);
            break;
        case WM_PAINT: {
            PAINTSTRUCT paint = {};
            // BeginPaint and EndPaint run even when nothing is painted, because BeginPaint marks
            // the area valid; otherwise WM_PAINT would keep coming.
            const HDC dc = BeginPaint(window, &paint);
            if (widget->window != nullptr) {
                widget->Paint(dc, &paint);
            }
            EndPaint(window, &paint);
            break;
        }
        case WM_CLOSE:
            if (widget->OnClose() == 0) {
                return 0;
            }
            break;
        case WM_SHOWWINDOW:
            widget->OnShowWindow(wParam);
            break;
        case WM_KEYDOWN:
            return widget->OnKeyDown(wParam, lParam);
        case WM_KEYUP:
            return widget->OnKeyUp(wParam, lParam);
        case WM_COMMAND:
            widget->OnCommand(wParam, reinterpret_cast<HWND>(lParam));
            break;
        case WM_TIMER:
            widget->OnTimer(wParam, reinterpret_cast<TIMERPROC>(lParam));
            break;
        case WM_MOUSEMOVE:
            widget->OnMouseMove(x, y, wParam);
            break;
        case WM_LBUTTONDOWN:
            FocusAndRaise(window);
            widget->OnLButtonDown(x, y, wParam);
            break;
        case WM_LBUTTONUP:
            widget->OnLButtonUp(x, y, wParam);
            break;
        case WM_LBUTTONDBLCLK:
            widget->OnLButtonDblClk(x, y, wParam);
            break;
        case WM_RBUTTONDOWN:
            FocusAndRaise(window);
            widget->OnRButtonDown(x, y, wParam);
            break;
        case WM_RBUTTONUP:
            widget->OnRButtonUp(x, y, wParam);
            break;
        case WM_MOUSEWHEEL: {
            POINT point = {x, y};   // screen coordinates
            ScreenToClient(window, &point);
            widget->OnMouseWheel(point.x, point.y, wParam);
            break;
        }
        case WM_MOUSEHOVER:
            widget->OnMouseHover(x, y);
            break;
        case WM_MOUSELEAVE:
            widget->OnMouseLeave();
            break;
        default:
            break;
    }
    // Handled messages arrive here too unless their case returned, so the default action follows
    // the handler; for WM_CLOSE that destroys the window.
    return DefWindowProcA(window, message, wParam, lParam);
}
