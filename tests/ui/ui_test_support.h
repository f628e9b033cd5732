// Helpers of the user-interface tests on the headless windowing layer:
// debugger output, pictures, waiting and the message pump.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/tqwin.h"

namespace ui_test {

// Collects the debugger output.
struct DebugLines {
    std::mutex lock;
    std::string text;

    static void Sink(const char* line, void* context) {
        auto* self = static_cast<DebugLines*>(context);
        std::lock_guard<std::mutex> guard(self->lock);
        self->text += line;
    }
    std::string Take() {
        std::lock_guard<std::mutex> guard(lock);
        std::string taken;
        taken.swap(text);
        return taken;
    }
};

// A composed picture, released on scope exit.
struct Picture {
    TqPicture picture = {};
    ~Picture() { TqFreePicture(&picture); }
    bool Compose(HWND window) { return TqComposeWindow(window, &picture) != 0; }
    uint32_t At(int32_t x, int32_t y) const { return picture.pixels[y * picture.width + x]; }
    int32_t Width() const { return picture.width; }
    int32_t Height() const { return picture.height; }
};

inline int32_t Brightness(uint32_t pixel) {
    return static_cast<int32_t>(((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff));
}

// Columns and rows of the pixels brighter than mid grey, within a region.
struct LitBox {
    int32_t count = 0;
    int32_t left = 1 << 30;
    int32_t right = -1;
    int32_t top = 1 << 30;
    int32_t bottom = -1;
    bool greyOnly = true;   // every lit pixel has equal red, green and blue

    double CentreX() const { return 0.5 * (left + right); }
};

inline LitBox FindLit(const Picture& picture, int32_t x0, int32_t y0, int32_t width, int32_t height) {
    LitBox box;
    for (int32_t y = y0; y < y0 + height; ++y) {
        for (int32_t x = x0; x < x0 + width; ++x) {
            const uint32_t pixel = picture.At(x, y);
            if (Brightness(pixel) == 0) {
                continue;
            }
            const uint32_t r = (pixel >> 16) & 0xff;
            const uint32_t g = (pixel >> 8) & 0xff;
            const uint32_t b = pixel & 0xff;
            box.greyOnly = box.greyOnly && r == g && g == b;
            if (Brightness(pixel) < 3 * 128) {
                continue;
            }
            ++box.count;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    }
    return box;
}

// Pixels of `part` (composed on its own) that differ from `whole` at offset
// (x, y).
inline int32_t CountDifferences(const Picture& whole, const Picture& part, int32_t x, int32_t y) {
    int32_t differences = 0;
    for (int32_t row = 0; row < part.Height(); ++row) {
        for (int32_t column = 0; column < part.Width(); ++column) {
            differences += whole.At(x + column, y + row) != part.At(column, row);
        }
    }
    return differences;
}

// Handles what the calling thread's queue holds, until it stays empty for
// `quietMs`.
inline void PumpMessages(int32_t quietMs = 30) {
    auto quietSince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - quietSince < std::chrono::milliseconds(quietMs)) {
        MSG message = {};
        if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
            quietSince = std::chrono::steady_clock::now();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

// Handles what the calling thread's queue holds for `durationMs`.
inline void PumpMessagesFor(int32_t durationMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(durationMs);
    while (std::chrono::steady_clock::now() < end) {
        MSG message = {};
        if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

inline bool WaitUntil(const std::function<bool()>& condition, int32_t limitMs = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A window's rectangle relative to the client origin of `parent`.
inline RECT RectInParent(HWND window, HWND parent) {
    RECT rect = {};
    GetWindowRect(window, &rect);
    POINT origin = {0, 0};
    ClientToScreen(parent, &origin);
    rect.left -= origin.x;
    rect.right -= origin.x;
    rect.top -= origin.y;
    rect.bottom -= origin.y;
    return rect;
}

}  // namespace ui_test
