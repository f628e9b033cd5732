// PNG files of 32-bit 0x00RRGGBB pixel buffers (top-down rows): snapshots
// written as 8-bit RGB, and a reader that loads any PNG back into the same
// layout so that saved pictures can be checked pixel by pixel.
// Threads: any; calls share no state.
#pragma once

#include <cstdint>
#include <cstdio>

// Writes `height` rows of `width` pixels, row y starting strideBytes * y
// bytes after `pixels`, as an RGB PNG at `path` (replacing the file).
// Returns false on bad arguments or when the file cannot be written; a
// partly written file is removed.
bool WritePng(const char* path, const uint32_t* pixels, int32_t width, int32_t height, int32_t strideBytes);
// The same PNG into a file already open for writing, from where it stands;
// the file stays open and nothing is removed on failure (false).
bool WritePngToFile(std::FILE* file, const uint32_t* pixels, int32_t width, int32_t height, int32_t strideBytes);

// A picture read from a file: width * height pixels 0x00RRGGBB, rows
// top-down without padding.
struct PngImage {
    uint32_t* pixels;
    int32_t width;
    int32_t height;
};

// Reads the PNG at `path` (any colour type and depth; transparency is
// composed over black). Releases what `image` held first. Returns false and
// an empty image when the file is missing or not a readable PNG.
bool ReadPng(const char* path, PngImage* image);

// Releases the picture and marks it empty. Safe on an empty image and twice.
void FreePngImage(PngImage* image);
