// PNG writing with libpng's row interface (the filler byte of each pixel is
// dropped by libpng, so rows go out straight from the caller's buffer), and
// reading with libpng's simplified interface.
#include "platform/png_write.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Everything the error path needs, outside the setjmp frame.
struct WriteState {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
};

// Returns true when every row was written. Holds no objects with
// destructors: libpng leaves it by longjmp on errors.
bool WriteRows(WriteState* state, const uint32_t* pixels, int32_t width, int32_t height, int32_t strideBytes) {
    if (setjmp(png_jmpbuf(state->png))) return false;
    png_init_io(state->png, state->file);
    png_set_IHDR(state->png, state->info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(state->png, state->info);
    // A pixel in memory: B, G, R, unused on little-endian machines; R, G, B
    // after the unused byte on big-endian ones.
    const uint32_t probe = 1;
    unsigned char firstByte = 0;
    std::memcpy(&firstByte, &probe, 1);
    if (firstByte == 1) {
        png_set_bgr(state->png);
        png_set_filler(state->png, 0, PNG_FILLER_AFTER);
    } else {
        png_set_filler(state->png, 0, PNG_FILLER_BEFORE);
    }
    const auto* row = reinterpret_cast<const unsigned char*>(pixels);
    for (int32_t y = 0; y < height; ++y) {
        png_write_row(state->png, row);
        row += strideBytes;
    }
    png_write_end(state->png, state->info);
    return true;
}

}  // namespace

namespace {

bool GoodPixels(const uint32_t* pixels, int32_t width, int32_t height, int32_t strideBytes) {
    return pixels != nullptr && width > 0 && height > 0 && strideBytes / 4 >= width && strideBytes % 4 == 0;
}

bool WriteToOpenFile(std::FILE* file, const uint32_t* pixels, int32_t width, int32_t height, int32_t strideBytes) {
    WriteState state;
    state.file = file;
    bool written = false;
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (state.png != nullptr) state.info = png_create_info_struct(state.png);
    if (state.info != nullptr) written = WriteRows(&state, pixels, width, height, strideBytes);
    png_destroy_write_struct(&state.png, state.info != nullptr ? &state.info : nullptr);
    return written;
}

}  // namespace

bool WritePng(const char* path, const uint32_t* pixels, int32_t width, int32_t height, int32_t strideBytes) {
    if (path == nullptr || !GoodPixels(pixels, width, height, strideBytes)) return false;
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    bool written = WriteToOpenFile(file, pixels, width, height, strideBytes);
    if (std::fclose(file) != 0) written = false;
    if (!written) std::remove(path);
    return written;
}

bool WritePngToFile(std::FILE* file, const uint32_t* pixels, int32_t width, int32_t height, int32_t strideBytes) {
    if (file == nullptr || !GoodPixels(pixels, width, height, strideBytes)) return false;
    return WriteToOpenFile(file, pixels, width, height, strideBytes) && std::fflush(file) == 0;
}

bool ReadPng(const char* path, PngImage* image) {
    FreePngImage(image);
    if (path == nullptr) return false;
    png_image reader;
    std::memset(&reader, 0, sizeof reader);
    reader.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&reader, path)) {
        png_image_free(&reader);
        return false;
    }
    // Read as B, G, R, A bytes into the pixel block, then packed in place.
    reader.format = PNG_FORMAT_BGRA;
    const size_t count = static_cast<size_t>(reader.width) * reader.height;
    if (reader.width == 0 || reader.height == 0 || reader.width > INT32_MAX / 4 || reader.height > INT32_MAX ||
        count > SIZE_MAX / 4) {
        png_image_free(&reader);
        return false;
    }
    auto* pixels = new (std::nothrow) uint32_t[count];
    if (pixels == nullptr) {
        png_image_free(&reader);
        return false;
    }
    png_color black{0, 0, 0};
    if (!png_image_finish_read(&reader, &black, pixels, 0, nullptr)) {
        png_image_free(&reader);
        delete[] pixels;
        return false;
    }
    auto* bytes = reinterpret_cast<unsigned char*>(pixels);
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* p = bytes + i * 4;
        const unsigned b = p[0], g = p[1], r = p[2], a = p[3];
        // Compose over black where the file has transparency.
        pixels[i] = ((r * a + 127) / 255) << 16 | ((g * a + 127) / 255) << 8 | ((b * a + 127) / 255);
    }
    image->pixels = pixels;
    image->width = static_cast<int32_t>(reader.width);
    image->height = static_cast<int32_t>(reader.height);
    return true;
}

void FreePngImage(PngImage* image) {
    if (image == nullptr) return;
    delete[] image->pixels;
    *image = PngImage{};
}
