// Internal state of the windowing layer, shared by its source files.
//
// One lock (State::lock) guards windows, classes, queues, timers, focus and
// capture. It is never held while a window, dialog, timer or thread
// procedure runs, nor while a back-end op runs. Pixels have locks of their
// own (Surface::lock). A surface lock may be taken while State::lock is
// held, never the other way round; the drawing files' lock (GDI tables)
// and the GL file's lock are taken without State::lock and never with a
// surface lock held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/backend.h"
#include "platform/tqwin.h"

namespace tqwin {

using Clock = std::chrono::steady_clock;

// A new handle value; never repeats in the process.
uintptr_t NewHandle();

template <typename T>
inline uintptr_t Id(T* handle) {
    return reinterpret_cast<uintptr_t>(handle);
}
template <typename T>
inline T AsHandle(uintptr_t id) {
    return reinterpret_cast<T>(id);
}

// Milliseconds since the layer's clock started (MSG::time).
DWORD TickMs();

// Pixels of a window's client area or of a bitmap: 0x00RRGGBB, top-down.
struct Surface {
    std::mutex lock;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;

    // Keeps the overlapping part; new pixels are black. Hold `lock`.
    void Resize(int32_t newWidth, int32_t newHeight);
};

struct WindowClass {
    uintptr_t module = 0;   // 0: built into the layer, found for every module
    std::string name;
    UINT style = 0;
    WNDPROC procedure = nullptr;
    HBRUSH background = nullptr;
    HICON icon = nullptr;
    HICON smallIcon = nullptr;
    HCURSOR cursor = nullptr;
    ATOM atom = 0;
    int32_t windowCount = 0;
    bool registered = true;   // false once unregistered or its module is gone
};

struct ThreadQueue;

struct WindowRecord {
    uintptr_t handle = 0;
    DWORD ownerThread = 0;
    ThreadQueue* queue = nullptr;
    std::shared_ptr<WindowClass> windowClass;
    WNDPROC procedure = nullptr;     // null: default procedure
    DLGPROC dialogProcedure = nullptr;
    bool dialog = false;
    DWORD style = 0;
    DWORD exStyle = 0;
    uintptr_t parent = 0;            // children only
    uintptr_t owner = 0;             // top-level windows only
    std::vector<uintptr_t> children; // bottom to top
    // Window rectangle: parent's client coordinates (children) or screen
    // coordinates (top-level); includes the border.
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t border = 0;              // 1 for a child with WS_BORDER
    bool visible = false;
    bool enabled = true;
    bool destroying = false;
    LONG_PTR userData = 0;
    std::string title;
    RECT update{0, 0, 0, 0};         // empty when left >= right or top >= bottom
    bool erase = false;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    HFONT dialogFont = nullptr;      // dialogs: the template's font, owned
    int32_t pixelFormat = 0;
    std::shared_ptr<Surface> surface;
    std::vector<uintptr_t> glContexts;
    bool onBackend = false;          // shown to the back end
    uintptr_t nativeParent = 0;      // top-level windows: a window of another toolkit it is shown in

    int32_t ClientWidth() const { return width - 2 * border > 0 ? width - 2 * border : 0; }
    int32_t ClientHeight() const { return height - 2 * border > 0 ? height - 2 * border : 0; }
};

// A message sent to another thread's window. With a waiter the sender
// waits for `done`; without one it was sent on and nobody waits.
struct SentMessage {
    uintptr_t window = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;
    ThreadQueue* waiter = nullptr;
};

struct Timer {
    uintptr_t window = 0;
    UINT_PTR id = 0;
    UINT periodMs = 0;
    TIMERPROC procedure = nullptr;
    Clock::time_point due;
};

struct ThreadQueue {
    DWORD threadId = 0;
    std::condition_variable wake;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::vector<Timer> timers;
    std::vector<uintptr_t> windows;   // owned windows, creation order
    bool quit = false;
    int quitCode = 0;
    bool idle = false;                // waiting for messages with none to take
};

struct State {
    std::mutex lock;
    std::condition_variable idleChanged;   // some queue went idle
    std::unordered_map<uintptr_t, std::unique_ptr<WindowRecord>> windows;
    std::vector<std::shared_ptr<WindowClass>> classes;
    std::unordered_map<DWORD, ThreadQueue*> queues;
    uintptr_t focus = 0;
    uintptr_t capture = 0;
    POINT cursor{0, 0};
    ATOM nextAtom = 0xC000;
};

// The layer's state; lives for the whole process.
State& S();

// --- with S().lock held --------------------------------------------------

WindowRecord* FindWindowLocked(uintptr_t handle);   // null when gone or being destroyed
WindowRecord* FindWindowAnyLocked(uintptr_t handle); // also while being destroyed
ThreadQueue* QueueOfLocked(DWORD threadId);
ThreadQueue* CurrentQueueLocked();   // makes the calling thread's queue
bool VisibleLocked(const WindowRecord* window);  // itself and every ancestor
uintptr_t TopLevelOfLocked(uintptr_t handle);
// Origin of the client area in screen coordinates.
POINT ClientOriginLocked(const WindowRecord* window);
void InvalidateLocked(WindowRecord* window, const RECT* rect, bool erase);
// What the back end is told of a top-level window.
void FillTopLevelInfoLocked(const WindowRecord* window, TqTopLevelInfo* info);
// Window rectangle of a child in its parent's client coordinates.
RECT WindowRectInParent(const WindowRecord* window);
void InvalidateTreeLocked(WindowRecord* window, bool erase);
// Queues a sent-on message (nobody waits) for the window's thread.
void SendOnLocked(WindowRecord* window, UINT message, WPARAM wParam, LPARAM lParam);
void PostLocked(ThreadQueue* queue, const MSG& message);
// Makes the classes built into the layer once.
void EnsureBuiltInClassesLocked();
// A registered class of `module`, else one built into the layer; null when none.
std::shared_ptr<WindowClass> LookUpClassLocked(uintptr_t module, const char* name);

// --- without S().lock ----------------------------------------------------

// Removes every `handle` from the list.
void Unlink(std::vector<uintptr_t>& list, uintptr_t handle);
// Creation shared by CreateWindowExA and CreateDialogParamA
// (window_lifetime.cpp).
HWND CreateWindowInternal(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x,
                          int y, int width, int height, HWND parent, HINSTANCE module, void* createParam,
                          DLGPROC dialogProcedure, HFONT dialogFont);

int32_t LiveGlContextCount();

DWORD CurrentThreadIdInternal();
// Calls the window's procedure on the calling thread (its owner).
LRESULT CallWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// On the owner's thread: a direct call. Otherwise sent on without waiting.
void DeliverOrSendOn(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The window's client surface and size; null when gone.
std::shared_ptr<Surface> WindowSurface(HWND window, int32_t* width, int32_t* height);
// Tells the back end that the window's tree has new pixels.
void PictureChanged(HWND window);
// Hands one line to the layer's error sink (errors.cpp). [any thread]
void ReportLayerError(TqErrorKind kind, const char* text);
// Ends the calling thread's use of the layer: its windows, timers and
// queue go. Safe to call twice.
void ThreadEnding();

// Back-end calls, serialised; `op` runs with no core lock held.
const TqBackendOps* ActiveBackend();
template <typename F>
void WithBackend(F op);
std::mutex& BackendOpsLock();

template <typename F>
void WithBackend(F op) {
    std::lock_guard<std::mutex> guard(BackendOpsLock());
    op(ActiveBackend());
}

// Hooks into the GL file.
void GlWindowResized(const std::vector<uintptr_t>& contexts, int32_t width, int32_t height);
void GlWindowDestroyed(const std::vector<uintptr_t>& contexts);
// The calling thread is ending: its GL state is released before anyone
// waiting for the thread goes on.
void GlThreadEnding();

// Hooks into the drawing files.
// A device context of the window's client area clipped to `clip` (null:
// the whole client area); released with ReleaseDC, which tells the back
// end of the new pixels.
HDC MakeWindowDcInternal(HWND window, const RECT* clip);
HFONT MakeDialogFont(int32_t points, const char* face, int32_t* baseUnitX, int32_t* baseUnitY);
void DeleteGdiObjectInternal(HGDIOBJ object);
uint32_t PixelFromColour(COLORREF colour);
COLORREF ColourFromPixel(uint32_t pixel);
COLORREF BrushColour(HBRUSH brush, bool* valid);

// Hooks into the resources file.
// A dialog template of a module's resources, as the layer keeps it.
struct DialogTemplateCopy {
    int32_t x = 0;
    int32_t y = 0;
    int32_t widthUnits = 0;
    int32_t heightUnits = 0;
    std::string caption;
    int32_t fontPoints = 0;
    std::string fontFace;
    DWORD style = 0;
    DWORD exStyle = 0;
};
// Copies template `name` of `module`; false when the module has none.
bool FindModuleDialogTemplate(HINSTANCE module, LPCSTR name, DialogTemplateCopy* copy);
// Drops every resource of `module`; waits for a running back-end op first.
void ReleaseModuleResources(HINSTANCE module);

// The built-in dialog class name.
extern const char kDialogClassName[];
LRESULT DialogWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace tqwin
