// Helpers for the windowing layer's tests: a window class whose procedure
// records what it receives, the paint of a one-colour window, and message
// pumping with a deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tqwin.h"

namespace tqtest {

struct Received {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD thread;
};

// What recording windows received, in order, from every thread.
class Journal {
public:
    void Add(const Received& r) {
        std::lock_guard<std::mutex> guard(lock_);
        entries_.push_back(r);
    }
    std::vector<Received> Take() {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<Received> out;
        out.swap(entries_);
        return out;
    }
    std::vector<Received> Of(UINT message) {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<Received> out;
        for (const Received& r : entries_) {
            if (r.message == message) out.push_back(r);
        }
        return out;
    }
    void Clear() { Take(); }

private:
    std::mutex lock_;
    std::vector<Received> entries_;
};

inline Journal& TheJournal() {
    static Journal journal;
    return journal;
}

// Messages a recording window does not write down (they come and go with
// every paint or creation and would clutter the journal).
inline bool Noise(UINT message) { return message == WM_ERASEBKGND || message == WM_NCDESTROY; }

// Records, then hands everything to the default procedure; a procedure set
// in `extra` (per process) runs first and may answer instead.
inline std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)>& Extra() {
    static std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> extra;
    return extra;
}

// Posted to a recording window: its thread's loop ends with code wParam.
constexpr UINT kQuitLoop = WM_APP + 99;

inline LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kQuitLoop) {
        PostQuitMessage(static_cast<int>(wParam));
        return 0;
    }
    if (!Noise(message)) TheJournal().Add(Received{window, message, wParam, lParam, GetCurrentThreadId()});
    LRESULT result = 0;
    if (Extra() && Extra()(window, message, wParam, lParam, &result)) return result;
    return DefWindowProcA(window, message, wParam, lParam);
}

// Registers `name` (with `style`) for this executable once.
inline void RegisterRecordingClass(const char* name, UINT style = 0) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = RecordingProc;
    wc.hInstance = TQ_THIS_MODULE;
    wc.lpszClassName = name;
    WNDCLASSEXA existing{};
    if (!GetClassInfoExA(TQ_THIS_MODULE, name, &existing)) RegisterClassExA(&wc);
}

inline HWND MakeTopLevel(const char* className, int width, int height, bool visible = true) {
    return CreateWindowExA(0, className, "top", WS_POPUP | (visible ? WS_VISIBLE : 0u), 0, 0, width, height, nullptr,
                           nullptr, TQ_THIS_MODULE, nullptr);
}

inline HWND MakeChild(const char* className, HWND parent, int x, int y, int width, int height,
                      DWORD extraStyle = 0) {
    return CreateWindowExA(0, className, nullptr, WS_CHILD | WS_VISIBLE | extraStyle, x, y, width, height, parent,
                           nullptr, TQ_THIS_MODULE, nullptr);
}

// WM_PAINT of a window that fills its client area with the colour kept in
// its user-data slot.
inline void PaintUserDataColour(HWND window) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(window, &ps);
    HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(GetWindowLongA(window, GWL_USERDATA)));
    RECT client{};
    GetClientRect(window, &client);
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    EndPaint(window, &ps);
}

// Handles every message of the calling thread until nothing is left.
inline void PumpPending() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

// Pumps the calling thread's messages until `done` holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        PumpPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace tqtest
