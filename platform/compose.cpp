// Composition: a top-level window's picture from its own pixels and its
// visible children in z-order, each clipped to its parent; telling the
// back end that a picture changed.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/core.h"

namespace tqwin {
namespace {

// Builds a window's picture in two phases. With State::lock held, TqComposeWindow walks the window
// tree and records a flat, bottom-to-top list of layers, each with its surface, origin and clip.
// With that lock released, Paint copies the layers in list order, so later ones cover earlier
// ones, taking each surface's own lock for the copy. The shared pointer in a layer keeps its
// pixels alive if the window goes in between. PictureChanged is the separate signal that a new
// picture is worth composing.
struct Layer {
    std::shared_ptr<Surface> surface;
    int32_t originX;   // client origin in the picture
    int32_t originY;
    RECT clip;         // in picture pixels
    bool frame;        // draw the 1-pixel border around the client area
    RECT frameRect;
    RECT frameClip;
};

// Rectangles that don't meet give an inverted result, not a zeroed one, so test it with Empty
// before using its sides as loop bounds or sizes.
RECT Intersect(const RECT& a, const RECT& b) {
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

bool Empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

// Layers of `w` and its visible descendants, bottom to top. `originX/Y`:
// where w's window rectangle starts in the picture; `parentClip`: the
// parent's client area in the picture.
void CollectLayersLocked(const WindowRecord* w, int32_t originX, int32_t originY, const RECT& parentClip,
                         std::vector<Layer>& out) {
    Layer layer{};
    layer.surface = w->surface;
    // A child at 10,20 sized 50 x 30 with border 1 has its client origin at 11,21 and a client
    // area of 48 x 28, so the client rectangle ends at 59,49.
    layer.originX = originX + w->border;
    layer.originY = originY + w->border;
    const RECT client{layer.originX, layer.originY, layer.originX + w->ClientWidth(),
                      layer.originY + w->ClientHeight()};
    layer.clip = Intersect(client, parentClip);
    layer.frame = w->border > 0;
    layer.frameRect = RECT{originX, originY, originX + w->width, originY + w->height};
    layer.frameClip = parentClip;
    // Pushed before the empty test because a child whose client area is clipped away or has no
    // size can still show part of its border.
    out.push_back(layer);
    // Descendants are clipped to this area, so none of them could show a pixel.
    if (Empty(layer.clip)) return;
    for (uintptr_t h : w->children) {
        const WindowRecord* child = FindWindowAnyLocked(h);
        if (child == nullptr || child->destroying || !child->visible) continue;
        CollectLayersLocked(child, layer.originX + child->x, layer.originY + child->y, layer.clip, out);
    }
}

void Paint(const Layer& layer, TqPicture* picture) {
    uint32_t* pixels = picture->pixels;
    const int32_t width = picture->width;
    if (layer.frame) {
        const RECT f = layer.frameRect;
        const RECT c = layer.frameClip;
        // frameClip lies within the picture, as every clip is cut down from the picture's own
        // rectangle, so the indices below stay in range even for a child at negative coordinates.
        for (int32_t y = std::max(f.top, c.top); y < std::min(f.bottom, c.bottom); ++y) {
            for (int32_t x = std::max(f.left, c.left); x < std::min(f.right, c.right); ++x) {
                if (x == f.left || x == f.right - 1 || y == f.top || y == f.bottom - 1) {
                    pixels[static_cast<size_t>(y) * width + x] = 0x000000u;
                }
            }
        }
    }
    if (Empty(layer.clip)) return;
    std::lock_guard<std::mutex> guard(layer.surface->lock);
    const Surface& s = *layer.surface;
    // The surface may have been resized since the layers were collected, so the copy is limited to
    // its present size; pixels beyond it keep what lower layers painted.
    RECT r = Intersect(layer.clip, RECT{layer.originX, layer.originY, layer.originX + s.width, layer.originY + s.height});
    if (Empty(r)) return;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        std::memcpy(&pixels[static_cast<size_t>(y) * width + r.left],
                    &s.pixels[static_cast<size_t>(y - layer.originY) * s.width + (r.left - layer.originX)],
                    static_cast<size_t>(r.right - r.left) * sizeof(uint32_t));
    }
}

}  // namespace

void PictureChanged(HWND window) {
    uintptr_t top = 0;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        // Only the handle leaves this block. The record may be gone once the lock is released, and
        // the lock must be released because no back-end op may run under it.
        top = TopLevelOfLocked(Id(window));
        WindowRecord* w = FindWindowAnyLocked(top);
        if (w == nullptr || !w->onBackend || !w->visible) return;
    }
    WithBackend([&](const TqBackendOps* ops) { ops->pictureChanged(AsHandle<HWND>(top)); });
}

}  // namespace tqwin

using namespace tqwin;

BOOL TqComposeWindow(HWND window, TqPicture* picture) {
    if (picture == nullptr) return FALSE;
    // Frees the result of an earlier call, so the picture passed in must be zeroed or previously
    // filled here. On a later failure it stays empty.
    TqFreePicture(picture);
    std::vector<Layer> layers;
    int32_t width = 0;
    int32_t height = 0;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        WindowRecord* w = FindWindowLocked(Id(window));
        if (w == nullptr || w->destroying) return FALSE;
        // No bigger than a surface can be.
        width = std::clamp(w->ClientWidth(), 0, kTqMaxSurfaceSide);
        height = std::clamp(w->ClientHeight(), 0, kTqMaxSurfaceSide);
        // The window itself is drawn without its frame, at the picture's origin.
        const RECT all{0, 0, width, height};
        Layer own{w->surface, 0, 0, all, false, {}, {}};
        layers.push_back(own);
        for (uintptr_t h : w->children) {
            const WindowRecord* child = FindWindowAnyLocked(h);
            if (child == nullptr || child->destroying || !child->visible) continue;
            CollectLayersLocked(child, child->x, child->y, all, layers);
        }
    }
    // At least one pixel is allocated, so a null result means failure even for a window of zero
    // width or height. Zeroed memory makes uncovered pixels black.
    picture->pixels = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(std::max(width, 1)) * std::max(height, 1),
                                                         sizeof(uint32_t)));
    if (picture->pixels == nullptr) return FALSE;
    picture->width = width;
    picture->height = height;
    for (const Layer& layer : layers) Paint(layer, picture);
    return TRUE;
}

void TqFreePicture(TqPicture* picture) {
    if (picture == nullptr) return;
    std::free(picture->pixels);
    picture->pixels = nullptr;
    picture->width = 0;
    picture->height = 0;
}
