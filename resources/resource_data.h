// The data behind the plug-in's resources, for RegisterPlugInResources.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/tqwin.h"

// Dialog template 5 (its name included).
TqDialogTemplate MainDialogTemplate();

constexpr int32_t kMainIconImageCount = 4;
constexpr int32_t kMainIconSizes[kMainIconImageCount] = {16, 32, 48, 256};

// Icon group 102's images, smallest first; `images` point into `pixels`.
struct MainIconPixels {
    std::vector<uint32_t> pixels[kMainIconImageCount];
    TqIconImage images[kMainIconImageCount] = {};
};

// Draws every size into `icon`; DestroyMainIcon frees the pixels again.
void DrawMainIcon(MainIconPixels* icon);
void DestroyMainIcon(MainIconPixels* icon);
