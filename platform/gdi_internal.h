// Device contexts and drawing objects, shared by the drawing, font, GL and
// dialog files. The tables are guarded by GdiLock(); pixels by their
// surface's lock, taken after GdiLock() is released.
#pragma once

#include <memory>
#include <mutex>

#include "platform/core.h"
#include "platform/ft_fonts.h"

namespace tqwin {

enum class GdiKind { Brush, Font, Bitmap };

struct GdiObject {
    GdiKind kind = GdiKind::Brush;
    uintptr_t handle = 0;
    COLORREF colour = 0;                 // brushes
    std::shared_ptr<FtFont> font;        // fonts
    std::shared_ptr<Surface> surface;    // bitmaps
};

struct DcRecord {
    uintptr_t handle = 0;
    bool memory = false;
    uintptr_t window = 0;                // window DCs
    std::shared_ptr<Surface> windowSurface;
    bool clipped = false;                // window DCs from BeginPaint
    RECT clip{0, 0, 0, 0};
    std::shared_ptr<GdiObject> brush;
    std::shared_ptr<GdiObject> font;
    std::shared_ptr<GdiObject> bitmap;   // memory DCs
    COLORREF textColour = 0x000000;
    COLORREF backgroundColour = 0xFFFFFF;
    int backgroundMode = OPAQUE;
};

// What drawing needs from a DC, copied out of the table.
struct DcView {
    std::shared_ptr<Surface> surface;
    RECT clip{0, 0, 0, 0};               // in surface pixels; may exceed the surface
    bool clipped = false;
    std::shared_ptr<FtFont> font;        // the DC's font, or the default one
    COLORREF textColour = 0;
    COLORREF backgroundColour = 0xFFFFFF;
    int backgroundMode = OPAQUE;
    uintptr_t window = 0;
};

std::mutex& GdiLock();
// Takes GdiLock() itself. Returns false for a bad DC.
bool ViewDc(HDC dc, DcView* view);
// The window of a window DC, 0 otherwise.
uintptr_t WindowOfDc(HDC dc);
// The font selected into the DC, or the default font.
std::shared_ptr<FtFont> FontOfDc(HDC dc);
// The font of a font handle; null for a bad one.
std::shared_ptr<FtFont> FontOfHandle(HFONT font);
// The default font of a DC without one (a sans-serif 16-pixel cell).
std::shared_ptr<FtFont> DefaultFont();
// Registers a font object; returns its handle.
HFONT RegisterFont(std::shared_ptr<FtFont> font);

}  // namespace tqwin
