// The display's thread: runs the queued commands in batches, handles the
// events, answers syncs, waits on the connection and the wake pipe, and
// tears everything down at the end.
#include <X11/Xlib.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/x11_display_internal.h"

namespace x11display {

namespace {

// Whether the server has closed the connection: the socket reads as ended
// (checked before Xlib reads it, so that Xlib's own I/O error report stays
// out of the process's stderr).
bool ConnectionEnded(X11Display* display, short revents) {
    if (revents & (POLLERR | POLLHUP)) return true;
    if ((revents & POLLIN) == 0) return false;
    char byte = 0;
    const ssize_t peeked = recv(ConnectionNumber(display->x), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void ReportLost(X11Display* display, const char* reason) {
    display->lost = true;
    if (display->callbacks.connectionLost != nullptr) display->callbacks.connectionLost(display->callbacks.user, reason);
}

}  // namespace

void ServeDisplay(X11Display* display) {
    std::deque<Command> batch;
    bool running = true;
    while (running && !display->lost) {
        {
            std::lock_guard<std::mutex> hold(display->lock);
            batch.swap(display->queue);
        }
        uint64_t syncedSerial = 0;
        {
            XErrorBracket bracket(display);
            for (Command& command : batch) {
                if (!RunCommand(display, command)) {
                    running = false;
                    break;
                }
                if (command.kind == Command::Sync) {
                    XSync(display->x, False);
                    HandlePendingEvents(display);
                    syncedSerial = command.serial;
                }
                if (display->lost) break;
            }
            batch.clear();
            if (running && !display->lost) HandlePendingEvents(display);
        }
        ReportRequestErrors(display);
        if (!running || display->lost) break;
        if (syncedSerial != 0) {
            std::lock_guard<std::mutex> hold(display->lock);
            display->syncDone = std::max(display->syncDone, syncedSerial);
            display->synced.notify_all();
        }
        const int timeout = EndQuietSizeMoves(display);
        {
            std::lock_guard<std::mutex> hold(display->lock);
            if (!display->queue.empty()) continue;
        }
        if (XEventsQueued(display->x, QueuedAlready) > 0) continue;
        pollfd fds[2] = {{ConnectionNumber(display->x), POLLIN, 0}, {display->wakeRead, POLLIN, 0}};
        poll(fds, 2, timeout);
        if (fds[1].revents & POLLIN) {
            char drain[64];
            while (read(display->wakeRead, drain, sizeof drain) > 0) {
            }
        }
        if (ConnectionEnded(display, fds[0].revents)) {
            display->lost = true;
            break;
        }
    }
    if (display->lost) {
        ReportLost(display, "the connection to the X server was lost");
        MarkBroken(display->x);
    }
    {
        // On a broken connection this only frees the client's side.
        XErrorBracket bracket(display);
        if (!display->lost) {
            for (auto& [tag, state] : display->windows) {
                if (state.window != 0) XDestroyWindow(display->x, state.window);
                XFreePixmap(display->x, state.pixmap);
            }
        }
        if (display->gc != nullptr) XFreeGC(display->x, display->gc);
        XCloseDisplay(display->x);
        display->x = nullptr;
    }
    display->windows.clear();
    display->tagOf.clear();
    {
        std::lock_guard<std::mutex> hold(display->lock);
        display->published.clear();
        display->alive = false;
        display->queue.clear();
        display->synced.notify_all();
    }
}

}  // namespace x11display
