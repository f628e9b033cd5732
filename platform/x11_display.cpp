// X11 windows served by one thread per connection; see x11_display.h. The
// operations here queue commands for that thread (x11_serve.cpp).
#include "platform/x11_display.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/x11_display_internal.h"

using namespace x11display;

namespace {

// Turns calls made on other threads into commands for the one thread that owns the X connection.
// The window operations fill a Command, append it to the queue under the display's lock and wake
// that thread through a pipe; once alive is false, nothing more is queued. Opening readies the
// shared record before the thread starts, and closing queues Quit and joins it. Sync waits for its
// serial number to come back, and Present may overwrite a picture that is still waiting.
void Wake(X11Display* display) {
    const char byte = 1;
    // The pipe does not block. When it is full, the bytes in it already keep the read end
    // readable, so a failed write loses no wake-up.
    [[maybe_unused]] const ssize_t written = write(display->wakeWrite, &byte, 1);
}

// Tests alive and appends under one hold of the lock, and drops the command silently on a dead
// display. Wake follows the release, so the woken thread does not run into a held lock.
void Enqueue(X11Display* display, Command&& command) {
    {
        std::lock_guard<std::mutex> hold(display->lock);
        if (!display->alive) return;
        display->queue.push_back(std::move(command));
    }
    Wake(display);
}

// Whether 0x00RRGGBB words can go to the server as they are.
bool PixelsFitVisual(::Display* x, Visual* visual, int depth) {
    if (visual->c_class != TrueColor || (depth != 24 && depth != 32) || visual->red_mask != 0xFF0000u ||
        visual->green_mask != 0xFF00u || visual->blue_mask != 0xFFu)
        return false;
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(x, &count);
    bool fits = false;
    // Depth does not tell the size of a pixel in memory: a server may keep depth 24 in 24 or 32
    // bits, and only 32 matches one uint32_t each. With a null list count stays 0 and the answer
    // is false.
    for (int i = 0; i < count; ++i)
        if (formats[i].depth == depth && formats[i].bits_per_pixel == 32) fits = true;
    if (formats != nullptr) XFree(formats);
    return fits;
}

}  // namespace

X11Display* OpenX11Display(const char* displayName, const X11Callbacks& callbacks) {
    ::Display* x = XOpenDisplay(displayName);
    if (x == nullptr) return nullptr;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC) != 0) {
        XCloseDisplay(x);
        return nullptr;
    }
    auto* display = new X11Display;
    display->x = x;
    display->callbacks = callbacks;
    display->wakeRead = pipeEnds[0];
    display->wakeWrite = pipeEnds[1];
    XSetIOErrorExitHandler(x, OnConnectionBroken, display);
    const int screen = DefaultScreen(x);
    display->visual = DefaultVisual(x, screen);
    display->depth = DefaultDepth(x, screen);
    display->directImage = PixelsFitVisual(x, display->visual, display->depth);
    display->wmProtocols = XInternAtom(x, "WM_PROTOCOLS", False);
    display->wmDeleteWindow = XInternAtom(x, "WM_DELETE_WINDOW", False);
    display->netWmName = XInternAtom(x, "_NET_WM_NAME", False);
    display->netWmIcon = XInternAtom(x, "_NET_WM_ICON", False);
    display->utf8String = XInternAtom(x, "UTF8_STRING", False);
    // Started last, because the thread uses fields that no lock guards; from here on the Xlib
    // calls are its own.
    display->thread = std::thread(ServeDisplay, display);
    return display;
}

void CloseX11Display(X11Display* display) {
    if (display == nullptr) return;
    Command quit;
    quit.kind = Command::Quit;
    // Dropped if the connection has already broken; the thread then ends by itself, so the join
    // still returns.
    Enqueue(display, std::move(quit));
    display->thread.join();
    close(display->wakeRead);
    close(display->wakeWrite);
    delete display;
}

// Takes the serial and queues it under one hold of the lock, so serials rise in queue order and a
// single syncDone serves several waiting callers. A callback must not wait here, as it runs on the
// thread that has to advance syncDone.
bool SyncX11Display(X11Display* display) {
    std::unique_lock<std::mutex> hold(display->lock);
    if (!display->alive) return false;
    Command sync;
    sync.kind = Command::Sync;
    sync.serial = ++display->syncRequested;
    const uint64_t serial = sync.serial;
    display->queue.push_back(std::move(sync));
    hold.unlock();
    Wake(display);
    hold.lock();
    display->synced.wait(hold, [&] { return display->syncDone >= serial || !display->alive; });
    return display->syncDone >= serial;
}

void CreateX11Window(X11Display* display, uintptr_t tag, int32_t x, int32_t y, int32_t width, int32_t height,
                     const char* title) {
    Command command;
    command.kind = Command::Create;
    command.tag = tag;
    command.x = x;
    command.y = y;
    command.width = width;
    command.height = height;
    if (title != nullptr) command.text = title;
    Enqueue(display, std::move(command));
}

void DestroyX11Window(X11Display* display, uintptr_t tag) {
    Command command;
    command.kind = Command::Destroy;
    command.tag = tag;
    Enqueue(display, std::move(command));
}

void ShowX11Window(X11Display* display, uintptr_t tag, bool visible) {
    Command command;
    command.kind = Command::Show;
    command.tag = tag;
    command.flag = visible;
    Enqueue(display, std::move(command));
}

void MoveResizeX11Window(X11Display* display, uintptr_t tag, int32_t x, int32_t y, int32_t width, int32_t height) {
    Command command;
    command.kind = Command::MoveResize;
    command.tag = tag;
    command.x = x;
    command.y = y;
    command.width = width;
    command.height = height;
    Enqueue(display, std::move(command));
}

void SetX11WindowTitle(X11Display* display, uintptr_t tag, const char* title) {
    Command command;
    command.kind = Command::Title;
    command.tag = tag;
    if (title != nullptr) command.text = title;
    Enqueue(display, std::move(command));
}

void SetX11WindowIcon(X11Display* display, uintptr_t tag, const X11IconImage* images, int32_t count) {
    Command command;
    command.kind = Command::Icon;
    command.tag = tag;
    // Packs the images one after another as width, height, pixels: a 2x1 image becomes 2, 1, p0,
    // p1. Unusable images are skipped; if none is left, the command goes out with empty data.
    for (int32_t i = 0; i < count; ++i) {
        const X11IconImage& image = images[i];
        if (image.width <= 0 || image.height <= 0 || image.pixels == nullptr) continue;
        command.data.push_back(static_cast<uint32_t>(image.width));
        command.data.push_back(static_cast<uint32_t>(image.height));
        command.data.insert(command.data.end(), image.pixels,
                            image.pixels + static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    }
    Enqueue(display, std::move(command));
}

void PresentX11Window(X11Display* display, uintptr_t tag, const uint32_t* pixels, int32_t width, int32_t height,
                      int32_t strideBytes) {
    // The stride test also turns away negative strides: -400 / 4 is less than any positive width.
    if (pixels == nullptr || width <= 0 || height <= 0 || strideBytes % 4 != 0 || strideBytes / 4 < width) return;
    width = std::min(width, kMaxSide);
    height = std::min(height, kMaxSide);
    // Copied before the lock is taken, so a large picture holds up no other caller. Gaps between
    // rows are closed: with width 3 and stride 16, row 1 is read at byte 16 and lands at word 3.
    std::vector<uint32_t> copy(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(copy.data() + static_cast<size_t>(y) * width,
                    reinterpret_cast<const uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * strideBytes,
                    static_cast<size_t>(width) * 4);
    {
        std::lock_guard<std::mutex> hold(display->lock);
        if (!display->alive) return;
        // A picture still waiting, with nothing else for the window after
        // it, is replaced.
        for (auto it = display->queue.rbegin(); it != display->queue.rend(); ++it) {
            // Searches from the newest command back, passing over syncs and other windows. With
            // A's picture, B's move and a sync waiting, a new picture for A takes the place of the
            // old one.
            if (it->tag != tag || it->kind == Command::Sync) continue;
            // A later command for this window, say a resize, must stay ahead of the new picture,
            // so an older one before it is left alone.
            if (it->kind != Command::Present) break;
            it->data.swap(copy);
            it->width = width;
            it->height = height;
            // No Wake is needed: the command reused here has its own.
            return;
        }
        Command command;
        command.kind = Command::Present;
        command.tag = tag;
        command.width = width;
        command.height = height;
        command.data.swap(copy);
        display->queue.push_back(std::move(command));
    }
    Wake(display);
}

void EmbedX11Window(X11Display* display, uintptr_t tag, uintptr_t parent) {
    Command command;
    command.kind = Command::Embed;
    command.tag = tag;
    command.parent = parent;
    Enqueue(display, std::move(command));
}

uintptr_t X11WindowId(X11Display* display, uintptr_t tag) {
    std::lock_guard<std::mutex> hold(display->lock);
    auto found = display->published.find(tag);
    return found == display->published.end() ? 0 : static_cast<uintptr_t>(found->second);
}
