// The back-end choice: which back end shows the top-level windows, the
// default one started on first use, shown windows moved over on a change,
// and the serialised calls of its ops.
#include <cstdlib>

#include "platform/core.h"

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
