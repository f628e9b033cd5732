// Composition and presentation: a top-level window's picture from its own
// pixels and its visible children in z-order, each clipped to its parent;
// the back-end choice; snapshots; waiting until a window tree has painted.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/core.h"
#include "platform/png_write.h"

// The X11 back end lives in its own file, which the build may leave out.
__attribute__((weak)) const TqBackendOps* TqX11Backend();

namespace tqwin {
namespace {

struct BackendState {
    std::mutex opsLock;   // serialises op calls
    std::atomic<const TqBackendOps*> active{nullptr};
    std::mutex chooseLock;
};

BackendState& B() {
    static BackendState* state = new BackendState;
    return *state;
}

struct Layer {
    std::shared_ptr<Surface> surface;
    int32_t originX;   // client origin in the picture
    int32_t originY;
    RECT clip;         // in picture pixels
    bool frame;        // draw the 1-pixel border around the client area
    RECT frameRect;
    RECT frameClip;
};

RECT Intersect(const RECT& a, const RECT& b) {
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

bool Empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

// Layers of `w` and its visible descendants, bottom to top. `originX/Y`:
// where w's window rectangle starts in the picture; `parentClip`: the
// parent's client area in the picture.
void CollectLayersLocked(const WindowRecord* w, int32_t originX, int32_t originY, const RECT& parentClip,
                         std::vector<Layer>& out) {
    Layer layer{};
    layer.surface = w->surface;
    layer.originX = originX + w->border;
    layer.originY = originY + w->border;
    const RECT client{layer.originX, layer.originY, layer.originX + w->ClientWidth(),
                      layer.originY + w->ClientHeight()};
    layer.clip = Intersect(client, parentClip);
    layer.frame = w->border > 0;
    layer.frameRect = RECT{originX, originY, originX + w->width, originY + w->height};
    layer.frameClip = parentClip;
    out.push_back(layer);
    if (Empty(layer.clip)) return;
    for (uintptr_t h : w->children) {
        const WindowRecord* child = FindWindowAnyLocked(h);
        if (child == nullptr || child->destroying || !child->visible) continue;
        CollectLayersLocked(child, layer.originX + child->x, layer.originY + child->y, layer.clip, out);
    }
}

void Paint(const Layer& layer, TqPicture* picture) {
    uint32_t* pixels = picture->pixels;
    const int32_t width = picture->width;
    if (layer.frame) {
        const RECT f = layer.frameRect;
        const RECT c = layer.frameClip;
        for (int32_t y = std::max(f.top, c.top); y < std::min(f.bottom, c.bottom); ++y) {
            for (int32_t x = std::max(f.left, c.left); x < std::min(f.right, c.right); ++x) {
                if (x == f.left || x == f.right - 1 || y == f.top || y == f.bottom - 1) {
                    pixels[static_cast<size_t>(y) * width + x] = 0x000000u;
                }
            }
        }
    }
    if (Empty(layer.clip)) return;
    std::lock_guard<std::mutex> guard(layer.surface->lock);
    const Surface& s = *layer.surface;
    RECT r = Intersect(layer.clip, RECT{layer.originX, layer.originY, layer.originX + s.width, layer.originY + s.height});
    if (Empty(r)) return;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        std::memcpy(&pixels[static_cast<size_t>(y) * width + r.left],
                    &s.pixels[static_cast<size_t>(y - layer.originY) * s.width + (r.left - layer.originX)],
                    static_cast<size_t>(r.right - r.left) * sizeof(uint32_t));
    }
}

const TqBackendOps* StartedDefault() {
    const TqBackendOps* active = B().active.load();
    if (active != nullptr) return active;
    std::lock_guard<std::mutex> choose(B().chooseLock);
    active = B().active.load();
    if (active == nullptr) {
        active = TqHeadlessBackend();
        active->start();
        B().active.store(active);
    }
    return active;
}

// Ends the back end's threads before the process's statics go.
void StopBackendAtExit() {
    std::lock_guard<std::mutex> choose(B().chooseLock);
    const TqBackendOps* active = B().active.load();
    if (active == nullptr) return;
    {
        std::lock_guard<std::mutex> ops(B().opsLock);
        B().active.store(TqHeadlessBackend());
    }
    if (active != TqHeadlessBackend()) active->stop();
}

}  // namespace

std::mutex& BackendOpsLock() { return B().opsLock; }

const TqBackendOps* ActiveBackend() { return StartedDefault(); }

void PictureChanged(HWND window) {
    uintptr_t top = 0;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        top = TopLevelOfLocked(Id(window));
        WindowRecord* w = FindWindowAnyLocked(top);
        if (w == nullptr || !w->onBackend || !w->visible) return;
    }
    WithBackend([&](const TqBackendOps* ops) { ops->pictureChanged(AsHandle<HWND>(top)); });
}

}  // namespace tqwin

using namespace tqwin;

int32_t TqSelectBackend(TqBackendKind kind) {
    if (kind == TQ_BACKEND_AUTO) {
        const char* display = std::getenv("DISPLAY");
        kind = (display != nullptr && display[0] != '\0' && TqX11Backend != nullptr) ? TQ_BACKEND_X11
                                                                                       : TQ_BACKEND_HEADLESS;
    }
    const TqBackendOps* wanted = nullptr;
    if (kind == TQ_BACKEND_HEADLESS) {
        wanted = TqHeadlessBackend();
    } else if (kind == TQ_BACKEND_X11) {
        if (TqX11Backend == nullptr) return -1;
        wanted = TqX11Backend();
    }
    if (wanted == nullptr) return -1;
    std::lock_guard<std::mutex> choose(B().chooseLock);
    const TqBackendOps* previous = B().active.load();
    if (previous != wanted) {
        if (!wanted->start()) return -1;
        // Shown windows move over to the new back end.
        struct Shown {
            HWND window;
            TqTopLevelInfo info;
            HICON icon;
            bool visible;
        };
        std::vector<Shown> shown;
        {
            std::lock_guard<std::mutex> guard(S().lock);
            for (auto& [id, w] : S().windows) {
                if (w->parent != 0 || !w->onBackend || w->destroying) continue;
                Shown s{AsHandle<HWND>(id), {}, w->bigIcon, w->visible};
                FillTopLevelInfoLocked(w.get(), &s.info);
                shown.push_back(s);
            }
        }
        {
            std::lock_guard<std::mutex> ops(B().opsLock);
            if (previous != nullptr) {
                for (const Shown& s : shown) previous->destroy(s.window);
            }
            B().active.store(wanted);
            for (const Shown& s : shown) {
                if (!s.visible) continue;
                wanted->show(s.window, s.info);
                if (s.icon != nullptr) wanted->setIcon(s.window, s.icon);
                wanted->pictureChanged(s.window);
            }
        }
        // Stopped outside the ops lock: its event thread may be reporting
        // into the core (which calls ops) until it has ended.
        if (previous != nullptr) previous->stop();
        static std::once_flag stopAtExit;
        std::call_once(stopAtExit, [] { std::atexit(StopBackendAtExit); });
    }
    return kind;
}

// Asked beside the other ops, not under their lock: the back end may wait
// for its own thread, whose events reach the core and through it the ops.
// The choice of back end holds still meanwhile.
uintptr_t TqGetNativeWindow(HWND window) {
    {
        std::lock_guard<std::mutex> guard(S().lock);
        WindowRecord* w = FindWindowLocked(Id(window));
        if (w == nullptr || w->parent != 0 || !w->visible) return 0;
    }
    ActiveBackend();   // started first: starting takes the choice's lock
    std::lock_guard<std::mutex> choose(B().chooseLock);
    return B().active.load()->nativeWindow(window);
}

int32_t TqCurrentBackend() {
    const TqBackendOps* active = ActiveBackend();
    return active == TqHeadlessBackend() ? TQ_BACKEND_HEADLESS : TQ_BACKEND_X11;
}

void TqCountLiveObjects(TqLiveObjects* counts) {
    if (counts == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        counts->windows = static_cast<int32_t>(S().windows.size());
        counts->windowClasses = 0;
        for (const auto& c : S().classes) {
            if (c->module != 0 && c->registered) ++counts->windowClasses;
        }
        counts->messageQueues = static_cast<int32_t>(S().queues.size());
    }
    counts->glContexts = LiveGlContextCount();
}

BOOL TqComposeWindow(HWND window, TqPicture* picture) {
    if (picture == nullptr) return FALSE;
    TqFreePicture(picture);
    std::vector<Layer> layers;
    int32_t width = 0;
    int32_t height = 0;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        WindowRecord* w = FindWindowLocked(Id(window));
        if (w == nullptr || w->destroying) return FALSE;
        // No bigger than a surface can be.
        width = std::clamp(w->ClientWidth(), 0, kTqMaxSurfaceSide);
        height = std::clamp(w->ClientHeight(), 0, kTqMaxSurfaceSide);
        // The window itself is drawn without its frame, at the picture's origin.
        const RECT all{0, 0, width, height};
        Layer own{w->surface, 0, 0, all, false, {}, {}};
        layers.push_back(own);
        for (uintptr_t h : w->children) {
            const WindowRecord* child = FindWindowAnyLocked(h);
            if (child == nullptr || child->destroying || !child->visible) continue;
            CollectLayersLocked(child, child->x, child->y, all, layers);
        }
    }
    picture->pixels = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(std::max(width, 1)) * std::max(height, 1),
                                                         sizeof(uint32_t)));
    if (picture->pixels == nullptr) return FALSE;
    picture->width = width;
    picture->height = height;
    for (const Layer& layer : layers) Paint(layer, picture);
    return TRUE;
}

void TqFreePicture(TqPicture* picture) {
    if (picture == nullptr) return;
    std::free(picture->pixels);
    picture->pixels = nullptr;
    picture->width = 0;
    picture->height = 0;
}

BOOL TqSaveWindowPng(HWND window, LPCSTR path) {
    TqPicture picture{};
    if (path == nullptr || !TqComposeWindow(window, &picture)) return FALSE;
    const bool written = WritePng(path, picture.pixels, picture.width, picture.height,
                                  picture.width * static_cast<int32_t>(sizeof(uint32_t)));
    TqFreePicture(&picture);
    return written ? TRUE : FALSE;
}

BOOL TqWaitForPaints(HWND window, DWORD timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const DWORD me = CurrentThreadIdInternal();
    for (;;) {
        std::vector<uintptr_t> ownToPaint;
        {
            std::unique_lock<std::mutex> lock(S().lock);
            WindowRecord* root = FindWindowLocked(Id(window));
            if (root == nullptr) return FALSE;
            bool pending = false;
            std::vector<const WindowRecord*> stack{root};
            std::vector<DWORD> owners;
            while (!stack.empty()) {
                const WindowRecord* w = stack.back();
                stack.pop_back();
                const RECT& u = w->update;
                const bool invalid = u.left < u.right && u.top < u.bottom && VisibleLocked(w);
                if (w->ownerThread == me) {
                    if (invalid) ownToPaint.push_back(w->handle);
                } else {
                    if (invalid) pending = true;
                    if (std::find(owners.begin(), owners.end(), w->ownerThread) == owners.end()) {
                        owners.push_back(w->ownerThread);
                    }
                }
                for (uintptr_t h : w->children) {
                    if (const WindowRecord* c = FindWindowAnyLocked(h); c != nullptr && !c->destroying) {
                        stack.push_back(c);
                    }
                }
            }
            for (DWORD owner : owners) {
                ThreadQueue* q = QueueOfLocked(owner);
                if (q != nullptr && (!q->idle || !q->posted.empty() || !q->sent.empty())) pending = true;
            }
            if (ownToPaint.empty()) {
                if (!pending) return TRUE;
                if (Clock::now() >= deadline) return FALSE;
                S().idleChanged.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(20)));
                continue;
            }
        }
        for (uintptr_t h : ownToPaint) UpdateWindow(AsHandle<HWND>(h));
        if (Clock::now() >= deadline) return FALSE;
    }
}
