// The headless back end: top-level windows shown nowhere but mirrored here
// (geometry, title, icon, visibility, presented frames), so that the core
// sees the same calls as with a display. The user's actions come through
// the synthetic input calls, which report the same events a display would.
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/backend.h"

namespace {

struct MirroredWindow {
    TqTopLevelInfo info{};
    bool visible = false;
    HICON icon = nullptr;
    uint64_t pictures = 0;   // pictureChanged calls since shown
};

struct HeadlessState {
    std::mutex lock;
    bool started = false;
    std::unordered_map<HWND, MirroredWindow> windows;
};

HeadlessState& H() {
    static HeadlessState* state = new HeadlessState;
    return *state;
}

bool Start() {
    std::lock_guard<std::mutex> guard(H().lock);
    H().started = true;
    return true;
}

void Stop() {
    std::lock_guard<std::mutex> guard(H().lock);
    H().windows.clear();
    H().started = false;
}

void Show(HWND window, const TqTopLevelInfo& info) {
    std::lock_guard<std::mutex> guard(H().lock);
    MirroredWindow& m = H().windows[window];
    m.info = info;
    m.visible = true;
}

void Hide(HWND window) {
    std::lock_guard<std::mutex> guard(H().lock);
    auto it = H().windows.find(window);
    if (it != H().windows.end()) it->second.visible = false;
}

void Destroy(HWND window) {
    std::lock_guard<std::mutex> guard(H().lock);
    H().windows.erase(window);
}

void SetGeometry(HWND window, int32_t x, int32_t y, int32_t width, int32_t height) {
    std::lock_guard<std::mutex> guard(H().lock);
    auto it = H().windows.find(window);
    if (it == H().windows.end()) return;
    it->second.info.x = x;
    it->second.info.y = y;
    it->second.info.width = width;
    it->second.info.height = height;
}

void SetTitle(HWND window, const char* title) {
    std::lock_guard<std::mutex> guard(H().lock);
    auto it = H().windows.find(window);
    if (it == H().windows.end()) return;
    std::snprintf(it->second.info.title, sizeof it->second.info.title, "%s", title != nullptr ? title : "");
}

void SetIcon(HWND window, HICON icon) {
    std::lock_guard<std::mutex> guard(H().lock);
    auto it = H().windows.find(window);
    if (it != H().windows.end()) it->second.icon = icon;
}

void PictureChanged(HWND window) {
    std::lock_guard<std::mutex> guard(H().lock);
    auto it = H().windows.find(window);
    if (it != H().windows.end()) ++it->second.pictures;
}

void SetNativeParent(HWND window, uintptr_t nativeParent) {
    std::lock_guard<std::mutex> guard(H().lock);
    auto it = H().windows.find(window);
    if (it != H().windows.end()) it->second.info.nativeParent = nativeParent;
}

// Nothing native shows a window kept in memory.
uintptr_t NativeWindow(HWND) { return 0; }

const TqBackendOps kHeadless = {
    .name = "headless",
    .start = Start,
    .stop = Stop,
    .show = Show,
    .hide = Hide,
    .destroy = Destroy,
    .setGeometry = SetGeometry,
    .setTitle = SetTitle,
    .setIcon = SetIcon,
    .pictureChanged = PictureChanged,
    .setNativeParent = SetNativeParent,
    .nativeWindow = NativeWindow,
};

}  // namespace

const TqBackendOps* TqHeadlessBackend() { return &kHeadless; }
