// A private Xvfb server for the X11 tests of one process: started on first
// use on a display number it picks itself, ended with the process; and the
// look-up of a window on a display by its title, and the close request a
// window manager sends.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

extern char** environ;

class XServer {
public:
    static XServer& Get() {
        static XServer server;
        return server;
    }
    bool Running() const { return !name_.empty(); }
    const char* Name() const { return name_.c_str(); }
    ~XServer() {
        if (keepAlive_ != nullptr) XCloseDisplay(keepAlive_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }

private:
    XServer() {
        // The tests' own connections look at windows that may go meanwhile;
        // the layer leaves the process's X error handler alone (Xlib's
        // default ends the process), so the tests set a tolerant one.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        // -terminate: the server ends with its last client, so that it
        // does not outlive a test process that dies; keepAlive_ is that
        // client while the tests run.
        const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24",
                              "-nolisten", "tcp", "-terminate", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            pid_ = -1;
            close(fds[0]);
            return;
        }
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return;
        keepAlive_ = XOpenDisplay((":" + number).c_str());
        if (keepAlive_ != nullptr) name_ = ":" + number;
    }
    pid_t pid_ = -1;
    Display* keepAlive_ = nullptr;
    std::string name_;
};

enum class XWindowSearch {
    TopLevel,         // the children of `under`; the topmost of several with the title
    MappedTopLevel,   // the children of `under` that are viewable
    WholeTree,        // every descendant, depth first; the first found
};

// The window titled `title` below `under`, or 0.
inline Window FindXWindowTitled(Display* display, Window under, const char* title, XWindowSearch search) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, under, &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && (found == 0 || search == XWindowSearch::TopLevel); ++i) {
        bool eligible = true;
        if (search == XWindowSearch::MappedTopLevel) {
            XWindowAttributes attributes;
            eligible = XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                       attributes.map_state == IsViewable;
        }
        char* name = nullptr;
        if (eligible && XFetchName(display, children[i], &name) != 0 && name != nullptr) {
            if (std::strcmp(name, title) == 0) found = children[i];
            XFree(name);
        }
        if (search == XWindowSearch::WholeTree && found == 0)
            found = FindXWindowTitled(display, children[i], title, search);
    }
    if (children != nullptr) XFree(children);
    return found;
}

// Asks the owner of `window` to close it, as a window manager does
// (WM_PROTOCOLS with WM_DELETE_WINDOW), and flushes the request.
inline void SendXCloseRequest(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}
