// The plug-in's resources as the windowing layer sees them once they are
// registered for this module: the main dialog's template and its icon.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/tqwin.h"
#include "resources/resources.h"

namespace {

// Base units of the 8-point "MS Shell Dlg" dialog font: the base width is
// (sum of the 52 letter advances / 26 + 1) / 2, the base height the cell height.
POINT DialogBaseUnits() {
    HDC memory = CreateCompatibleDC(nullptr);
    HFONT font = CreateFontA(-MulDiv(8, 96, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "MS Shell Dlg");
    SelectObject(memory, font);
    RECT measured{0, 0, 0, 0};
    DrawTextA(memory, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", -1, &measured,
              DT_CALCRECT | DT_SINGLELINE);
    DeleteDC(memory);
    DeleteObject(font);
    return POINT{(measured.right / 26 + 1) / 2, measured.bottom};
}

HICON MainIcon() { return LoadIconA(TQ_THIS_MODULE, MAKEINTRESOURCEA(kMainIconGroupId)); }

// Channels of an icon pixel at a point of the unit square.
struct Argb {
    uint32_t a;
    uint32_t r;
    uint32_t g;
    uint32_t b;
};
Argb PixelAt(const TqIconImage& image, double u, double v) {
    const int32_t x = static_cast<int32_t>(u * image.width);
    const int32_t y = static_cast<int32_t>(v * image.height);
    const uint32_t p = image.pixels[static_cast<size_t>(y) * image.width + x];
    return Argb{p >> 24, (p >> 16) & 0xFFu, (p >> 8) & 0xFFu, p & 0xFFu};
}

TEST(PlugInResources, NothingUntilRegisteredThenTheSameResourcesOnEveryCall) {
    EXPECT_EQ(MainIcon(), nullptr);
    EXPECT_EQ(CreateDialogParamA(TQ_THIS_MODULE, MAKEINTRESOURCEA(kMainDialogTemplateId), nullptr, nullptr, 0),
              nullptr);
    // Several threads at once: registered once.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(RegisterPlugInResources);
    for (std::thread& t : threads) t.join();
    const HICON icon = MainIcon();
    ASSERT_NE(icon, nullptr);
    RegisterPlugInResources();
    EXPECT_EQ(MainIcon(), icon);
    // Only this module has them.
    EXPECT_EQ(LoadIconA(reinterpret_cast<HINSTANCE>(uintptr_t{0x7300}), MAKEINTRESOURCEA(kMainIconGroupId)), nullptr);

    // Once the module's resources are dropped, the next call adds them anew.
    TqReleaseModule(TQ_THIS_MODULE);
    EXPECT_EQ(MainIcon(), nullptr);
    RegisterPlugInResources();
    EXPECT_NE(MainIcon(), nullptr);
    EXPECT_NE(MainIcon(), icon);
}

TEST(PlugInResources, MainDialogIsAHidden591By337UnitPopUp) {
    RegisterPlugInResources();
    HWND dialog = CreateDialogParamA(TQ_THIS_MODULE, MAKEINTRESOURCEA(kMainDialogTemplateId), nullptr, nullptr, 0);
    ASSERT_NE(dialog, nullptr);
    const POINT base = DialogBaseUnits();
    RECT client{};
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, MulDiv(591, base.x, 4));
    EXPECT_EQ(client.bottom, MulDiv(337, base.y, 8));
    EXPECT_GT(client.right, 800);   // about 887 x 548 with a 6 x 13 base
    EXPECT_GT(client.bottom, 450);
    RECT placed{};
    GetWindowRect(dialog, &placed);
    EXPECT_EQ(placed.left, 0);
    EXPECT_EQ(placed.top, 0);
    char caption[32] = {};
    GetWindowTextA(dialog, caption, sizeof caption);
    EXPECT_STREQ(caption, "Dialog");
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(dialog, GWL_STYLE)),
              WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | DS_SETFONT |
                  DS_FIXEDSYS);
    EXPECT_FALSE(IsWindowVisible(dialog));
    DestroyWindow(dialog);
}

TEST(PlugInResources, IconIsOnePictureInFourSizes) {
    RegisterPlugInResources();
    TqIconImages images{};
    ASSERT_TRUE(TqGetIconImages(MainIcon(), &images));
    ASSERT_EQ(images.count, 4);
    const int32_t sizes[] = {16, 32, 48, 256};
    for (int32_t i = 0; i < 4; ++i) {
        const TqIconImage& image = images.images[i];
        SCOPED_TRACE(image.width);
        ASSERT_EQ(image.width, sizes[i]);
        ASSERT_EQ(image.height, sizes[i]);
        // Rounded corners are transparent, the inside opaque.
        EXPECT_EQ(PixelAt(image, 0.0, 0.0).a, 0u);
        EXPECT_EQ(PixelAt(image, 0.99, 0.99).a, 0u);
        EXPECT_EQ(PixelAt(image, 0.5, 0.5).a, 255u);
        EXPECT_EQ(PixelAt(image, 0.15, 0.85).a, 255u);
        // The same places in every size: the head in the middle is light,
        // the background blue.
        const Argb head = PixelAt(image, 0.5, 0.64);
        EXPECT_GT(head.r, 200u);
        EXPECT_GT(head.g, 200u);
        EXPECT_GT(head.b, 200u);
        const Argb background = PixelAt(image, 0.15, 0.9);
        EXPECT_LT(background.r, 80u);
        EXPECT_GT(background.b, background.r + 20);
        // The sound source, on the arc right of straight ahead, is yellow
        // where it spans more than a pixel or two.
        if (image.width >= 32) {
            const Argb source = PixelAt(image, 0.5 + 0.4 * std::sin(35.0 * std::numbers::pi / 180.0),
                                        0.64 - 0.4 * std::cos(35.0 * std::numbers::pi / 180.0));
            EXPECT_GT(source.r, 200u);
            EXPECT_GT(source.g, 150u);
            EXPECT_LT(source.b, 150u);
        }
    }
}

}  // namespace
