// The plot thread: window class and window, message loop, window procedure,
// pixel format and GL context, font, projection, refresh protocol and
// tear-down.
#include <GL/gl.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include "plot/plot_window.h"

struct PlotThreadLink {
    // Held by the plot thread while it handles a message that touches the
    // record, and by Stop when it gives the thread up; recursive because a
    // handler may cause another message to be handled inside it.
    std::recursive_mutex lock;
    PlotWindow* record = nullptr;       // null once Stop has given the thread up
    std::atomic<HWND> window{nullptr};  // the plot's window, once created
    std::atomic<bool> exitRequested{false};
    std::atomic<int32_t> references{2}; // the record's and the thread's
    // What the thread frees when it ends after Stop gave up on it.
    HWND ownWindow = nullptr;
    HDC ownDc = nullptr;
    HGLRC ownGlContext = nullptr;
};

namespace {

constexpr char kPlotAbort[] = "PLOT abort\n";
constexpr char kPlotStopTimeout[] = "PLOT stop: plot thread still running, left to end by itself\n";
constexpr DWORD kThreadFailed = static_cast<DWORD>(-1);

// The link of the plot thread running here; one window per plot thread.
thread_local PlotThreadLink* currentLink = nullptr;

// Mesa's software rasteriser crashes when contexts of several threads build
// or draw bitmap text at the same time, so the plot threads of a process
// draw one after another. Taken before a record's lock, never inside it.
std::mutex& DrawingLock() {
    static std::mutex lock;
    return lock;
}

void ReleaseLink(PlotThreadLink* link) {
    if (link->references.fetch_sub(1) == 1) {
        delete link;
    }
}

// The record of a plot window while it may be touched: the window's
// user-data slot names it and Stop has not given the thread up. The caller
// holds link->lock.
PlotWindow* RecordOf(PlotThreadLink* link, HWND window) {
    if (link == nullptr || link->record == nullptr) {
        return nullptr;
    }
    auto* plot = reinterpret_cast<PlotWindow*>(GetWindowLongA(window, GWL_USERDATA));
    return plot == link->record ? plot : nullptr;
}

struct ThreadStart {
    PlotWindow* plot = nullptr;
    HINSTANCE module = nullptr;
    HWND parent = nullptr;
    char className[255] = {};
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

DWORD RunPlotThread(PlotThreadLink* link) {
    ThreadStart start;
    {
        std::lock_guard<std::recursive_mutex> guard(link->lock);
        PlotWindow* plot = link->record;
        if (plot == nullptr || link->exitRequested.load()) {
            return 0;
        }
        start.plot = plot;
        start.module = plot->module;
        start.parent = plot->parent;
        static_assert(sizeof start.className == sizeof plot->className, "class name sizes");
        for (size_t n = 0; n < sizeof start.className; ++n) {
            start.className[n] = plot->className[n];
        }
        std::lock_guard<std::mutex> recordGuard(plot->recordLock);
        start.x = plot->x;
        start.y = plot->y;
        start.width = plot->view.width;
        start.height = plot->view.height;
    }

    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    windowClass.lpfnWndProc = PlotWndProc;
    windowClass.hInstance = start.module;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.lpszClassName = start.className;
    if (RegisterClassExA(&windowClass) == 0) {
        // Registered by an earlier plot of the same name: reuse it.
        WNDCLASSA existing = {};
        if (!GetClassInfoA(start.module, start.className, &existing)) {
            return kThreadFailed;
        }
    }

    const HWND window = CreateWindowExA(0, start.className, "",
                                        WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_BORDER,
                                        start.x, start.y, start.width, start.height, start.parent, nullptr,
                                        start.module, start.plot);
    if (window == nullptr) {
        std::lock_guard<std::recursive_mutex> guard(link->lock);
        if (link->record != nullptr) {
            link->record->window = nullptr;
        }
        return kThreadFailed;
    }
    // Stop asked before it could see the window: end here (the window goes
    // with the thread). Otherwise Stop sees the window and posts the exit.
    if (link->exitRequested.load()) {
        return 0;
    }
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);

    MSG message = {};
    BOOL got;
    while ((got = GetMessageA(&message, nullptr, 0, 0)) != 0) {
        if (got == -1) {
            return kThreadFailed;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
        // The window destroyed with its parent ends the thread too; Stop
        // then finds it ended.
        if (message.message == WM_PLOT_EXIT || !IsWindow(window)) {
            return 0;
        }
    }
    return static_cast<DWORD>(message.wParam & 0xFFFFu);
}

}  // namespace

DWORD PlotThreadProc(LPVOID threadLink) {
    auto* link = static_cast<PlotThreadLink*>(threadLink);
    currentLink = link;
    const DWORD exitCode = RunPlotThread(link);
    {
        std::lock_guard<std::recursive_mutex> guard(link->lock);
        if (link->record == nullptr && link->ownGlContext != nullptr) {
            // Given up by Stop: what the window held is ours to free.
            wglMakeCurrent(nullptr, nullptr);
            wglDeleteContext(link->ownGlContext);
            ReleaseDC(link->ownWindow, link->ownDc);
            DestroyWindow(link->ownWindow);
        }
    }
    currentLink = nullptr;
    ReleaseLink(link);
    return exitCode;
}

LRESULT PlotWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    PlotThreadLink* link = currentLink;
    switch (message) {
    case WM_CREATE: {
        const auto* creation = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        if (link != nullptr && creation != nullptr && creation->lpCreateParams != nullptr) {
            std::lock_guard<std::recursive_mutex> guard(link->lock);
            if (link->record != nullptr && creation->lpCreateParams == link->record) {
                link->record->CreateContext(window);
            }
        }
        return 1;
    }
    case WM_SIZE: {
        if (link == nullptr) {
            return 1;
        }
        std::lock_guard<std::recursive_mutex> guard(link->lock);
        if (PlotWindow* plot = RecordOf(link, window)) {
            const int32_t newWidth = LOWORD(static_cast<uintptr_t>(lParam));
            const int32_t newHeight = HIWORD(static_cast<uintptr_t>(lParam));
            {
                std::lock_guard<std::mutex> recordGuard(plot->recordLock);
                plot->view.width = newWidth;
                plot->view.height = newHeight;
            }
            plot->Resize(newWidth, newHeight);
        }
        return 1;
    }
    case WM_PAINT: {
        PAINTSTRUCT paint = {};
        BeginPaint(window, &paint);
        if (link != nullptr) {
            std::lock_guard<std::recursive_mutex> guard(link->lock);
            if (PlotWindow* plot = RecordOf(link, window)) {
                plot->Paint();
            }
        }
        EndPaint(window, &paint);
        return 1;
    }
    case WM_MOUSEMOVE: {
        if (link == nullptr) {
            return 1;
        }
        std::lock_guard<std::recursive_mutex> guard(link->lock);
        PlotWindow* plot = RecordOf(link, window);
        if (plot != nullptr && plot->dragging != 0) {
            plot->previousMouseX = plot->currentMouseX;
            plot->previousMouseY = plot->currentMouseY;
            plot->currentMouseX = GET_X_LPARAM(lParam);
            plot->currentMouseY = GET_Y_LPARAM(lParam);
            plot->Rotate(plot->previousMouseX, plot->previousMouseY, plot->currentMouseX, plot->currentMouseY);
            plot->RequestRefresh();
        }
        return 1;
    }
    case WM_LBUTTONDOWN: {
        SetCapture(window);
        if (link != nullptr) {
            std::lock_guard<std::recursive_mutex> guard(link->lock);
            if (PlotWindow* plot = RecordOf(link, window)) {
                plot->dragging |= 2u;
                plot->currentMouseX = LOWORD(static_cast<uintptr_t>(lParam));
                plot->currentMouseY = HIWORD(static_cast<uintptr_t>(lParam));
            }
        }
        return 1;
    }
    case WM_LBUTTONUP: {
        ReleaseCapture();
        if (link != nullptr) {
            std::lock_guard<std::recursive_mutex> guard(link->lock);
            if (PlotWindow* plot = RecordOf(link, window)) {
                plot->dragging = 0;
            }
        }
        return 1;
    }
    case WM_LBUTTONDBLCLK: {
        // A double click turns a dragged view back to where it started.
        if (link != nullptr) {
            std::lock_guard<std::recursive_mutex> guard(link->lock);
            if (PlotWindow* plot = RecordOf(link, window)) {
                {
                    std::lock_guard<std::mutex> record(plot->recordLock);
                    ResetViewTurn(plot->view);
                }
                plot->dragging = 0;
                plot->RequestRefresh();
            }
        }
        return 1;
    }
    case WM_PLOT_REFRESH:
        InvalidateRect(window, nullptr, FALSE);
        UpdateWindow(window);   // paints now
        return 1;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

bool SetupPixelFormat(HDC dc) {
    PIXELFORMATDESCRIPTOR descriptor = {};
    descriptor.nSize = sizeof descriptor;
    descriptor.nVersion = 1;
    descriptor.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    descriptor.iPixelType = PFD_TYPE_RGBA;
    descriptor.cColorBits = 32;
    descriptor.cAccumBits = 0;
    descriptor.cDepthBits = 32;
    descriptor.cStencilBits = 0;
    const int format = ChoosePixelFormat(dc, &descriptor);
    if (format == 0) {
        MessageBoxA(nullptr, "ChoosePixelFormat failed", "Error", MB_OK);
        return false;
    }
    if (!SetPixelFormat(dc, format, &descriptor)) {
        MessageBoxA(nullptr, "SetPixelFormat failed", "Error", MB_OK);
        return false;
    }
    return true;
}

void PlotWindow::Start(HWND parentWindow, int32_t left, int32_t top, int32_t clientWidth, int32_t clientHeight,
                       const PlotFont& font, const char* windowClassName) {
    InitRecord(parentWindow, left, top, clientWidth, clientHeight, font, windowClassName);
    module = TQ_THIS_MODULE;
    link = new PlotThreadLink;
    link->record = this;
    DWORD newThreadId = 0;
    thread = CreateThread(nullptr, 0, PlotThreadProc, link, 0, &newThreadId);
    threadId = newThreadId;
    if (thread == nullptr) {
        link->references.store(1);   // no thread will hold it
    }
}

void PlotWindow::Stop() {
    PlotThreadLink* shared = link;
    if (shared == nullptr) {   // never started
        ReleaseTables();
        return;
    }
    // Either the exit reaches the window, or the thread, coming out of
    // CreateWindowExA, finds the request.
    shared->exitRequested.store(true);
    const HWND target = shared->window.load();
    if (target != nullptr) {
        PostMessageA(target, WM_PLOT_EXIT, 0, 0);
    }
    bool ended = true;
    if (thread != nullptr) {
        ended = WaitForSingleObject(thread, kPlotStopWaitMs) != WAIT_TIMEOUT;
        CloseHandle(thread);
        thread = nullptr;
    }
    if (!ended) {
        OutputDebugStringA(kPlotStopTimeout);
    }
    {
        // Waits for the message the thread is handling, if any.
        std::lock_guard<std::recursive_mutex> guard(shared->lock);
        if (ended) {
            // The thread's window went with it; these find nothing left to do.
            ReleaseDC(window, dc);
            wglDeleteContext(glContext);
            DestroyWindow(window);
        } else {
            shared->ownWindow = window;
            shared->ownDc = dc;
            shared->ownGlContext = glContext;
            shared->record = nullptr;
        }
        window = nullptr;
        dc = nullptr;
        glContext = nullptr;
    }
    ReleaseTables();
    link = nullptr;
    ReleaseLink(shared);
}

HWND PlotWindow::WindowHandle() const {
    return link != nullptr ? link->window.load() : nullptr;
}

void PlotWindow::PostRefresh() {
    // Before the window exists (or after creation failed) there is nothing
    // to post to; a null window would post to the caller's own queue.
    const HWND target = link != nullptr ? link->window.load() : nullptr;
    if (target != nullptr) {
        PostMessageA(target, WM_PLOT_REFRESH, 0, 0);
    }
}

void PlotWindow::RequestRefresh() {
    if (busy.load() != 0) {
        OutputDebugStringA(kPlotAbort);
        return;
    }
    PostRefresh();
}

void PlotWindow::CreateContext(HWND newWindow) {
    window = newWindow;
    SetWindowLongA(newWindow, GWL_USERDATA, reinterpret_cast<LONG_PTR>(this));
    if (link != nullptr) {
        link->window.store(newWindow);
    }
    dc = GetDC(newWindow);
    if (!SetupPixelFormat(dc)) {
        PostQuitMessage(0);   // the message loop ends; the rest finds no context
    }
    glContext = wglCreateContext(dc);
    wglMakeCurrent(dc, glContext);
    RECT client = {};
    GetClientRect(newWindow, &client);
    InitGL(client.right - client.left, client.bottom - client.top);
}

void PlotWindow::InitGL(int32_t clientWidth, int32_t clientHeight) {
    {
        std::lock_guard<std::mutex> guard(recordLock);
        ResetView(view);
        dragging = 0;
        fontListBase = 0;
    }
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glShadeModel(GL_SMOOTH);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);

    BuildFont(fontFace, PlotTextPixelsFor(clientWidth, clientHeight));

    {
        std::lock_guard<std::mutex> guard(recordLock);
        if (view.colourMap != nullptr) {
            view.colourMap->Release();
        } else {
            view.colourMap = new ColourMap;
        }
        view.colourMap->Build(64);
        view.colourMin = 0.0f;
        view.colourMax = 0.0f;
    }
    Resize(clientWidth, clientHeight);
}

void PlotWindow::BuildFont(const char* face, int32_t emPixels) {
    std::lock_guard<std::mutex> drawing(DrawingLock());
    if (fontListBase == 0) {
        fontListBase = glGenLists(96);
    }
    fontPixels = emPixels;
    const HFONT font = CreateFontA(-fontPixels, 0, 0, 0, FW_BOLD, FALSE,
                                   FALSE, FALSE, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                                   ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
    const HGDIOBJ previous = SelectObject(dc, font);
    wglUseFontBitmapsA(dc, 32, 96, fontListBase);
    TqGetFontGlyphBitmaps(dc, 32, 96, &textGlyphs);
    // Each character's advance and the cell height, for placing the texts.
    int32_t widths[96] = {};
    int32_t cellHeight = fontPixels;
    for (int32_t c = 0; c < 96; ++c) {
        const char glyph[1] = {static_cast<char>(32 + c)};
        RECT extent = {0, 0, 0, 0};
        const int height = DrawTextA(dc, glyph, 1, &extent, DT_SINGLELINE | DT_CALCRECT);
        widths[c] = extent.right - extent.left;
        if (height > 0) cellHeight = height;
    }
    MakePlotTextMetrics(cellHeight, widths, &textMetrics);
    SelectObject(dc, previous);
    DeleteObject(font);
}

void PlotWindow::Resize(int32_t clientWidth, int32_t clientHeight) {
    if (clientHeight <= 0) {
        return;
    }
    glViewport(0, 0, clientWidth, clientHeight);
    const int32_t textPixels = PlotTextPixelsFor(clientWidth, clientHeight);
    if (fontListBase != 0 && textPixels != fontPixels) {
        BuildFont(fontFace, textPixels);
    }
    std::lock_guard<std::mutex> guard(recordLock);
    // The box follows the new size here already, so that the camera
    // distance does not depend on whether an owner has placed it; the
    // planes are then set from the new box's distance, so the first paint
    // after any resize is right.
    UpdateViewBox(view);
    ReapplyRangesWithLockHeld();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const double nearPlane = 0.1 * view.cameraDistance;
    const double farPlane = 10.0 * view.cameraDistance;
    const double half = std::tan(0.3926990817) * nearPlane;   // 45 degrees vertical field of view
    const double aspect = static_cast<double>(clientWidth) / clientHeight;
    glFrustum(-half * aspect, half * aspect, -half, half, nearPlane, farPlane);
    glMatrixMode(GL_MODELVIEW);
}

void PlotWindow::Paint() {
    std::lock_guard<std::mutex> drawing(DrawingLock());
    std::lock_guard<std::mutex> guard(recordLock);
    ReapplyRangesWithLockHeld();
    Render();
}

void PlotWindow::ReapplyRangesWithLockHeld() {
    const PlotLimits* limits = view.requested;
    SetViewRanges(view, limits[kPlotAxisX].min, limits[kPlotAxisX].max, limits[kPlotAxisY].min,
                  limits[kPlotAxisY].max, limits[kPlotAxisZ].min, limits[kPlotAxisZ].max);
}
