// Reading the host's snapshots back: PNG pixels and what they show.
#pragma once

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;   // rows top-down, 3 bytes a pixel

    const uint8_t* At(uint32_t x, uint32_t y) const { return rgb.data() + 3 * (static_cast<size_t>(y) * width + x); }
};

inline bool ReadPng(const std::string& path, Picture* picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    picture->width = image.width;
    picture->height = image.height;
    picture->rgb.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, picture->rgb.data(), 0, nullptr)) return false;
    return true;
}

// Pixels of a rectangle that pass `test` (r, g, b).
template <typename Test>
int CountPixels(const Picture& picture, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom, Test test) {
    int count = 0;
    for (uint32_t y = top; y < bottom && y < picture.height; ++y)
        for (uint32_t x = left; x < right && x < picture.width; ++x) {
            const uint8_t* p = picture.At(x, y);
            count += test(p[0], p[1], p[2]) ? 1 : 0;
        }
    return count;
}

inline bool Bright(uint8_t r, uint8_t g, uint8_t b) { return r > 200 && g > 200 && b > 200; }
// The colour map's curtains; the box, the ticks and the captions are grey.
inline bool Coloured(uint8_t r, uint8_t g, uint8_t b) {
    const int high = std::max({r, g, b});
    const int low = std::min({r, g, b});
    return high - low > 80;
}
