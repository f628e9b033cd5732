// Internals of the X11 display shared by its files (x11_*.cpp): the queued
// commands, each window's state, the connection record, and what one part
// calls in another. Everything here runs on the display's own thread
// unless its comment says otherwise.
#pragma once

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11_display.h"

namespace x11display {

using Clock = std::chrono::steady_clock;

constexpr int32_t kMaxSide = 16384;

struct Command {
    enum Kind { Create, Destroy, Show, MoveResize, Title, Icon, Embed, Present, Sync, Quit } kind = Sync;
    uintptr_t tag = 0;
    uintptr_t parent = 0;  // Embed: the foreign parent, 0 for the root
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool flag = false;
    std::string text;
    std::vector<uint32_t> data;  // Present: width * height pixels; Icon: the cardinals
    uint64_t serial = 0;
};

struct WindowState {
    Window window = 0;   // 0: destroyed by the server with a foreign parent, made anew when needed
    Window parent = 0;   // a foreign parent, 0 for the root
    Pixmap pixmap = 0;
    std::string title;
    std::vector<long> icon;  // _NET_WM_ICON cardinals
    int32_t width = 0;  // client size as last reported by the server
    int32_t height = 0;
    int32_t screenX = 0;
    int32_t screenY = 0;
    bool mapped = false;
    int32_t expectedWidth = -1;  // size asked for and not yet reported
    int32_t expectedHeight = -1;
    bool expectingPosition = false;  // position asked for and not yet reported
    int32_t expectedX = 0;
    int32_t expectedY = 0;
    bool sizeMoving = false;
    Clock::time_point lastResize;
};

inline int32_t ClampSide(int32_t side) { return std::clamp(side, 1, kMaxSide); }

}  // namespace x11display

struct X11Display {
    ::Display* x = nullptr;
    X11Callbacks callbacks{};
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread thread;

    // Shared with callers, under lock.
    std::mutex lock;
    std::condition_variable synced;
    std::deque<x11display::Command> queue;
    uint64_t syncRequested = 0;
    uint64_t syncDone = 0;
    bool alive = true;

    std::map<uintptr_t, Window> published;  // X ids for X11WindowId

    // The X thread's own.
    std::map<uintptr_t, x11display::WindowState> windows;
    std::map<Window, uintptr_t> tagOf;
    GC gc = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    bool directImage = false;  // pixels go to the server as they are
    Atom wmProtocols = 0, wmDeleteWindow = 0, netWmName = 0, netWmIcon = 0, utf8String = 0;
    X11ClickTracker clicks{};
    bool lost = false;                       // the connection broke
    std::vector<std::string> requestErrors;  // refused requests not yet reported
};

namespace x11display {

inline WindowState* Find(X11Display* display, uintptr_t tag) {
    auto it = display->windows.find(tag);
    return it == display->windows.end() ? nullptr : &it->second;
}

// Text encoding (x11_text.cpp): code page 1252 to UTF-8, and to Latin-1
// for the old title property (bytes outside it become '?'). [any thread]
std::string Utf8From1252(const std::string& text);
std::string Latin1From1252(const std::string& text);

// The error trap (x11_error_trap.cpp).
// Xlib calls on `display` made while one lives (the I/O error handler is
// trapped the same way); it ends with every reply in, so that the errors of
// those calls have arrived.
class XErrorBracket {
public:
    explicit XErrorBracket(X11Display* display);
    ~XErrorBracket();
    XErrorBracket(const XErrorBracket&) = delete;
    XErrorBracket& operator=(const XErrorBracket&) = delete;

private:
    X11Display* display_;
};
// Hands the refused requests noted meanwhile to the callback.
void ReportRequestErrors(X11Display* display);
// Xlib found the connection broken: no exit, the display's thread ends.
void OnConnectionBroken(::Display* x, void* user);
// Xlib makes no more I/O on a connection we found closed (its close then
// only frees).
void MarkBroken(::Display* x);

// Commands (x11_commands.cpp). Returns false on Quit.
bool RunCommand(X11Display* display, Command& command);
// A pixmap of the window's size that keeps the old picture's top-left part.
void ResizePixmap(X11Display* display, WindowState* state, int32_t width, int32_t height);
// The server destroyed the window with its foreign parent: forgotten until
// it is shown or embedded again (the picture stays in the pixmap).
void ForgetDestroyedWindow(X11Display* display, uintptr_t tag, WindowState* state);

// Events (x11_events.cpp): handles every event that has arrived.
void HandlePendingEvents(X11Display* display);
// Ends the size-move bursts that have been quiet long enough; returns the
// poll timeout until the next one may end (-1: none open).
int EndQuietSizeMoves(X11Display* display);

// The serve loop (x11_serve.cpp): the display's thread, from OpenX11Display
// until Quit or a broken connection.
void ServeDisplay(X11Display* display);

}  // namespace x11display
