// PNG snapshots: round trips through a file, the file's format, and the
// failures of both directions.
#include "platform/png_write.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Puts all files under one directory with a common prefix. They stay there after a run, so a test
// that expects a file to be absent has to remove it first.
std::string OutputPath(const char* name) { return std::string(TAVMIR_TEST_OUTPUT_DIR) + "/gfx_png_" + name; }

bool FileExists(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) std::fclose(file);
    return file != nullptr;
}

// A file that cannot be opened gives an empty vector, just like an empty one, so callers check the
// size or use a path they have just written.
std::vector<unsigned char> FileBytes(const std::string& path) {
    std::vector<unsigned char> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    // An int, so that the byte 0xFF stays distinct from EOF.
    int c;
    while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(file);
    return bytes;
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

TEST(Png, RoundTripKeepsEveryPixelAndSkipsRowPadding) {
    struct Size {
        int32_t width, height, padPixels;
    };
    // Covers a single pixel, odd sizes and rows with and without padding.
    for (const Size size : {Size{1, 1, 0}, Size{7, 5, 3}, Size{64, 33, 0}, Size{300, 2, 1}}) {
        const int32_t stridePixels = size.width + size.padPixels;
        // The fill marks the padding. A writer that ignored the stride would take it for pixels
        // and shift the rows after the first.
        std::vector<uint32_t> pixels(static_cast<size_t>(stridePixels * size.height), 0xDEADBEEF);
        // Each channel depends on the position in its own way, so swapped channels or rows are
        // noticed: x = 3, y = 2 gives 0x711601. Column 0 also has its top byte set.
        for (int32_t y = 0; y < size.height; ++y)
            for (int32_t x = 0; x < size.width; ++x)
                pixels[static_cast<size_t>(y * stridePixels + x)] =
                    (static_cast<uint32_t>(x * 37 + y) & 0xFF) << 16 | (static_cast<uint32_t>(y * 11) & 0xFF) << 8 |
                    (static_cast<uint32_t>(x ^ y) & 0xFF) | (x == 0 ? 0xFF000000u : 0u);  // top byte ignored
        const std::string path = OutputPath("roundtrip.png");
        ASSERT_TRUE(WritePng(path.c_str(), pixels.data(), size.width, size.height, stridePixels * 4));

        // An 8-bit RGB file: IHDR bit depth 8, colour type 2.
        const std::vector<unsigned char> bytes = FileBytes(path);
        // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes. Bit depth is at 24, after
        // the signature, the chunk's length and type, and the two 4-byte dimensions.
        ASSERT_GT(bytes.size(), 33u);
        EXPECT_EQ(bytes[24], 8);
        EXPECT_EQ(bytes[25], 2);

        PngImage image{};
        ASSERT_TRUE(ReadPng(path.c_str(), &image));
        ASSERT_EQ(image.width, size.width);
        ASSERT_EQ(image.height, size.height);
        // The image that was read has no padding, so its rows are width apart while the source
        // rows are stridePixels apart. The mask expects a top byte of zero in the result.
        for (int32_t y = 0; y < size.height; ++y)
            for (int32_t x = 0; x < size.width; ++x)
                ASSERT_EQ(image.pixels[y * size.width + x], pixels[static_cast<size_t>(y * stridePixels + x)] & 0xFFFFFFu)
                    << x << "," << y;
        FreePngImage(&image);
        EXPECT_EQ(image.pixels, nullptr);
        // The first call set the pointer to null, so freeing again has nothing to release.
        FreePngImage(&image);
    }
}

TEST(Png, ReaderTakesOtherFormatsAndComposesAlphaOverBlack) {
    // A grey-and-alpha file written by libpng directly.
    const std::string path = OutputPath("grey_alpha.png");
    png_image writer;
    // libpng's simplified interface expects a zeroed structure with the version filled in.
    std::memset(&writer, 0, sizeof writer);
    writer.version = PNG_IMAGE_VERSION;
    writer.width = 2;
    writer.height = 1;
    writer.format = PNG_FORMAT_GA;
    const unsigned char data[4] = {200, 255, 200, 0};  // opaque grey, then fully transparent grey
    // The stride of 0 lets libpng work out the row length: two pixels of two bytes, grey then
    // alpha.
    ASSERT_TRUE(png_image_write_to_file(&writer, path.c_str(), 0, data, 0, nullptr));
    PngImage image{};
    ASSERT_TRUE(ReadPng(path.c_str(), &image));
    ASSERT_EQ(image.width, 2);
    // Opaque grey 200 is 0xC8 in all three channels. The second pixel has the same grey, but alpha
    // 0 leaves only the black behind it.
    EXPECT_EQ(image.pixels[0], 0xC8C8C8u);
    EXPECT_EQ(image.pixels[1], 0u);
    FreePngImage(&image);
}

TEST(Png, FailuresLeaveNoFileAndNoImage) {
    const uint32_t pixels[4] = {1, 2, 3, 4};
    const std::string path = OutputPath("bad.png");
    // Removes what an earlier run may have left, so the FileExists check below speaks for these
    // calls alone.
    std::remove(path.c_str());
    // Two pixels need 8 bytes per row, and 4 are given.
    EXPECT_FALSE(WritePng(path.c_str(), pixels, 2, 2, 4)) << "stride shorter than a row";
    EXPECT_FALSE(WritePng(path.c_str(), pixels, 0, 2, 8));
    EXPECT_FALSE(WritePng(path.c_str(), pixels, 2, -1, 8));
    EXPECT_FALSE(WritePng(path.c_str(), nullptr, 2, 2, 8));
    EXPECT_FALSE(WritePng(nullptr, pixels, 2, 2, 8));
    EXPECT_FALSE(FileExists(path));
    // The arguments are valid here; the directory in the path is what is missing.
    EXPECT_FALSE(WritePng((OutputPath("no_such_dir") + "/x.png").c_str(), pixels, 2, 2, 8));

    PngImage image{};
    EXPECT_FALSE(ReadPng(OutputPath("missing.png").c_str(), &image));
    EXPECT_EQ(image.pixels, nullptr);

    // Not a PNG, and a PNG cut short: both refused, the old picture released.
    ASSERT_TRUE(WritePng(path.c_str(), pixels, 2, 2, 8));
    std::vector<unsigned char> bytes = FileBytes(path);
    // Fills the image on purpose, so the failed read that follows has an old picture to release.
    ASSERT_TRUE(ReadPng(path.c_str(), &image));
    const std::string cut = OutputPath("cut.png");
    // Half the file keeps a valid signature, so the refusal has to come from the missing data.
    WriteBytes(cut, std::vector<unsigned char>(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)));
    EXPECT_FALSE(ReadPng(cut.c_str(), &image));
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.width, 0);
    const std::string text = OutputPath("text.png");
    WriteBytes(text, std::vector<unsigned char>{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
    EXPECT_FALSE(ReadPng(text.c_str(), &image));
    EXPECT_FALSE(ReadPng(nullptr, &image));
}

}  // namespace
