// X protocol and I/O errors of our connections, caught instead of ending
// the process.
#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/x11_display_internal.h"

// Last: it defines min and max.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace x11display {

namespace {

// X protocol errors are caught only while a thread of this file is inside
// Xlib calls on one of its displays: the trap is installed by the first
// bracket that opens and the handler found there is put back by the last
// one that closes. Errors of other connections made meanwhile go on to
// that handler.
struct ErrorTrap {
    std::mutex lock;
    int openBrackets = 0;
    std::atomic<XErrorHandler> previous{nullptr};
    std::atomic<XIOErrorHandler> previousIo{nullptr};
};

ErrorTrap& Trap() {
    static ErrorTrap* trap = new ErrorTrap;
    return *trap;
}

thread_local X11Display* tTrappedDisplay = nullptr;

int TrapXError(::Display* x, XErrorEvent* error) {
    X11Display* display = tTrappedDisplay;
    if (display == nullptr || display->x != x) {
        const XErrorHandler previous = Trap().previous.load();
        return previous != nullptr ? previous(x, error) : 0;
    }
    if (display->requestErrors.size() < 16) {
        char text[128] = {};
        XGetErrorText(x, error->error_code, text, sizeof text);
        char line[256];
        std::snprintf(line, sizeof line, "the X server refused request %d.%d: %s",
                      static_cast<int>(error->request_code), static_cast<int>(error->minor_code), text);
        display->requestErrors.push_back(line);
    }
    return 0;
}

// A broken connection of ours: back to Xlib, which then calls the
// display's exit handler (OnConnectionBroken) instead of ending the
// process. Other connections' go on to the handler found.
int TrapXIoError(::Display* x) {
    X11Display* display = tTrappedDisplay;
    if (display != nullptr && display->x == x) return 0;
    const XIOErrorHandler previous = Trap().previousIo.load();
    return previous != nullptr ? previous(x) : 0;
}

}  // namespace

XErrorBracket::XErrorBracket(X11Display* display) : display_(display) {
    ErrorTrap& trap = Trap();
    std::lock_guard<std::mutex> hold(trap.lock);
    if (trap.openBrackets++ == 0) {
        trap.previous.store(XSetErrorHandler(TrapXError));
        trap.previousIo.store(XSetIOErrorHandler(TrapXIoError));
    }
    tTrappedDisplay = display;
}

XErrorBracket::~XErrorBracket() {
    if (!display_->lost && display_->x != nullptr) XSync(display_->x, False);
    tTrappedDisplay = nullptr;
    ErrorTrap& trap = Trap();
    std::lock_guard<std::mutex> hold(trap.lock);
    if (--trap.openBrackets == 0) {
        // A handler set meanwhile by someone else stays.
        const XErrorHandler current = XSetErrorHandler(trap.previous.load());
        if (current != TrapXError) XSetErrorHandler(current);
        const XIOErrorHandler currentIo = XSetIOErrorHandler(trap.previousIo.load());
        if (currentIo != TrapXIoError) XSetIOErrorHandler(currentIo);
    }
}

void ReportRequestErrors(X11Display* display) {
    for (const std::string& text : display->requestErrors)
        if (display->callbacks.requestFailed != nullptr) display->callbacks.requestFailed(display->callbacks.user, text.c_str());
    display->requestErrors.clear();
}

// Xlib found the connection broken: no exit, the display's thread ends.
void OnConnectionBroken(::Display*, void* user) { static_cast<X11Display*>(user)->lost = true; }

// Xlib makes no more I/O on a connection we found closed (its close then
// only frees).
void MarkBroken(::Display* x) {
    _XDisplay* inside = reinterpret_cast<_XDisplay*>(x);
    inside->flags = inside->flags | XlibDisplayIOError;
}

}  // namespace x11display
