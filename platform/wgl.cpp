// OpenGL (WGL subset) on the EGL module: pixel formats per window,
// rendering contexts tied to a window, made current per thread, bitmap
// fonts in display lists, and SwapBuffers, which turns the finished frame
// into the window's picture.
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "platform/egl_gl.h"
#include "platform/gdi_internal.h"

namespace tqwin {
namespace {

// Implements the WGL calls over off-window GL contexts whose finished frames are copied into the
// window's surface. A window needs SetPixelFormat before wglCreateContext, and the context must be
// current on the drawing thread before SwapBuffers. Context handles resolve through one table
// under its own lock, while each window record lists its context handles under the S() lock.
// Functions here that need both locks take them one after the other, so either side may change in
// between and is looked up again.
struct GlrcRecord {
    uintptr_t handle = 0;
    GlContext* context = nullptr;
    uintptr_t window = 0;
};

struct GlTables {
    std::mutex lock;
    std::unordered_map<uintptr_t, GlrcRecord> contexts;
};

// Allocated on first use and not deleted, so threads still running during process exit do not meet
// a destroyed table.
GlTables& G() {
    static GlTables* tables = new GlTables;
    return *tables;
}

// Handle this thread last made current through wglMakeCurrent, 0 for none. A deletion on another
// thread does not clear it, so readers must look it up in the table before relying on it.
thread_local uintptr_t tCurrent = 0;

// Tries a 1 x 1 context once and remembers the outcome, including a failure, for all later calls.
bool GlAvailable() {
    static const bool available = [] {
        GlContext* probe = CreateGlContext(1, 1);
        DestroyGlContext(probe);
        return probe != nullptr;
    }();
    return available;
}

}  // namespace

// Handles no longer in the table are skipped. The lock is held across the resize, because
// GlWindowDestroyed must take it to remove an entry before it destroys the context. A client size
// of 0 x 0 becomes 1 x 1.
void GlWindowResized(const std::vector<uintptr_t>& contexts, int32_t width, int32_t height) {
    std::lock_guard<std::mutex> guard(G().lock);
    for (uintptr_t h : contexts) {
        auto it = G().contexts.find(h);
        if (it != G().contexts.end()) ResizeGlContext(it->second.context, std::max(width, 1), std::max(height, 1));
    }
}

void GlThreadEnding() { ReleaseGlThread(); }

// Removes the entries under the lock and destroys the contexts after releasing it. Since only the
// caller that erased an entry destroys its context, two racing callers cannot destroy it twice.
void GlWindowDestroyed(const std::vector<uintptr_t>& contexts) {
    std::vector<GlContext*> doomed;
    {
        std::lock_guard<std::mutex> guard(G().lock);
        for (uintptr_t h : contexts) {
            auto it = G().contexts.find(h);
            if (it == G().contexts.end()) continue;
            doomed.push_back(it->second.context);
            G().contexts.erase(it);
        }
    }
    for (GlContext* c : doomed) DestroyGlContext(c);
    // Only the calling thread's variable can be reset here; other threads notice through the
    // failed table lookup.
    if (std::find(contexts.begin(), contexts.end(), tCurrent) != contexts.end()) tCurrent = 0;
}

int32_t LiveGlContextCount() {
    std::lock_guard<std::mutex> guard(G().lock);
    return static_cast<int32_t>(G().contexts.size());
}

}  // namespace tqwin

using namespace tqwin;

// There is a single format, number 1, offered for any RGBA descriptor that asks for OpenGL; colour
// depth and the other fields are not examined. 0 means failure.
int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* descriptor) {
    if (descriptor == nullptr || WindowOfDc(dc) == 0) return 0;
    if ((descriptor->dwFlags & PFD_SUPPORT_OPENGL) == 0 || descriptor->iPixelType != PFD_TYPE_RGBA) return 0;
    return GlAvailable() ? 1 : 0;
}

// The descriptor is ignored, and setting the same format again succeeds.
BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR*) {
    const uintptr_t window = WindowOfDc(dc);
    if (window == 0 || format != 1) return FALSE;
    std::lock_guard<std::mutex> guard(S().lock);
    WindowRecord* w = FindWindowLocked(window);
    if (w == nullptr) return FALSE;
    if (w->pixelFormat != 0 && w->pixelFormat != format) return FALSE;
    w->pixelFormat = format;
    return TRUE;
}

// Creates the context with no lock held, so the window may be resized or destroyed meanwhile. The
// size is therefore read twice, before the creation and again when the handle is attached to the
// window.
HGLRC wglCreateContext(HDC dc) {
    const uintptr_t window = WindowOfDc(dc);
    if (window == 0) return nullptr;
    int32_t width = 0;
    int32_t height = 0;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        WindowRecord* w = FindWindowLocked(window);
        if (w == nullptr || w->pixelFormat == 0) return nullptr;
        width = w->ClientWidth();
        height = w->ClientHeight();
    }
    GlContext* context = CreateGlContext(std::max(width, 1), std::max(height, 1));
    if (context == nullptr) return nullptr;
    const uintptr_t handle = NewHandle();
    {
        std::lock_guard<std::mutex> guard(G().lock);
        // Entered in the table before the window lists the handle, so whoever takes the handle
        // from the window's list can already find its record.
        G().contexts.emplace(handle, GlrcRecord{handle, context, window});
    }
    bool attached = false;
    int32_t nowWidth = width;
    int32_t nowHeight = height;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        if (WindowRecord* w = FindWindowLocked(window); w != nullptr && !w->destroying) {
            w->glContexts.push_back(handle);
            attached = true;
            nowWidth = w->ClientWidth();
            nowHeight = w->ClientHeight();
        }
    }
    // The window went away during the creation. No window lists the handle, so it is taken out of
    // the table and destroyed here.
    if (!attached) {
        GlWindowDestroyed({handle});
        return nullptr;
    }
    // Catches a resize that happened before the handle was attached: created at 640 x 480 but
    // attached at 800 x 600, the context is resized now.
    if (nowWidth != width || nowHeight != height) GlWindowResized({handle}, nowWidth, nowHeight);
    return AsHandle<HGLRC>(handle);
}

BOOL wglMakeCurrent(HDC dc, HGLRC context) {
    // A null context releases the current one whatever the dc is, and always succeeds.
    if (context == nullptr) {
        ReleaseCurrentGlContext();
        tCurrent = 0;
        return TRUE;
    }
    const uintptr_t window = dc != nullptr ? WindowOfDc(dc) : 0;
    // Made current under the table's lock, so that a deletion from another
    // thread either comes first or finds the context current (and defers).
    std::lock_guard<std::mutex> guard(G().lock);
    auto it = G().contexts.find(Id(context));
    if (it == G().contexts.end()) return FALSE;
    // A context works only with a dc of the window it was created for; a null dc skips this check.
    if (dc != nullptr && window != it->second.window) return FALSE;
    // On failure tCurrent keeps its earlier value.
    if (!MakeGlContextCurrent(it->second.context)) return FALSE;
    tCurrent = Id(context);
    return TRUE;
}

// Finds the owning window, takes the handle off that window's list, then destroys the context. If
// another thread deletes it in between, the last step finds no entry and destroys nothing.
BOOL wglDeleteContext(HGLRC context) {
    uintptr_t window = 0;
    {
        std::lock_guard<std::mutex> guard(G().lock);
        auto it = G().contexts.find(Id(context));
        if (it == G().contexts.end()) return FALSE;
        window = it->second.window;
    }
    {
        std::lock_guard<std::mutex> guard(S().lock);
        if (WindowRecord* w = FindWindowAnyLocked(window)) {
            w->glContexts.erase(std::remove(w->glContexts.begin(), w->glContexts.end(), Id(context)),
                                w->glContexts.end());
        }
    }
    GlWindowDestroyed({Id(context)});
    return TRUE;
}

HGLRC wglGetCurrentContext() {
    if (tCurrent == 0) return nullptr;
    std::lock_guard<std::mutex> guard(G().lock);
    auto it = G().contexts.find(tCurrent);
    // The handle is returned only if its record still exists and its context really is the one
    // current on this thread.
    if (it == G().contexts.end() || CurrentGlContext() != it->second.context) return nullptr;
    return AsHandle<HGLRC>(tCurrent);
}

BOOL wglUseFontBitmapsA(HDC dc, DWORD first, DWORD count, DWORD listBase) {
    std::shared_ptr<FtFont> font = FontOfDc(dc);
    // A context must be current, because the display lists are built in it.
    if (!font || CurrentGlContext() == nullptr) return FALSE;
    FtGlyphBitmapSet glyphs{};
    if (!MakeFtGlyphBitmaps(font.get(), static_cast<int32_t>(first), static_cast<int32_t>(count), &glyphs)) {
        return FALSE;
    }
    const bool built = BuildGlBitmapFontLists(glyphs, listBase);
    FreeFtGlyphBitmaps(&glyphs);
    return built ? TRUE : FALSE;
}

// Releases what the caller's struct held first, so it must be initialised before the call; after a
// failure it is left empty.
BOOL TqGetFontGlyphBitmaps(HDC dc, DWORD first, DWORD count, TqGlyphBitmaps* glyphs) {
    if (glyphs == nullptr) return FALSE;
    TqFreeGlyphBitmaps(glyphs);
    std::shared_ptr<FtFont> font = FontOfDc(dc);
    // Testing first before the subtraction keeps 256u - first from wrapping. With first 250, a
    // count of 6 passes and 7 fails.
    if (!font || first > 255u || count == 0u || count > 256u - first) return FALSE;
    FtGlyphBitmapSet made{};
    if (!MakeFtGlyphBitmaps(font.get(), static_cast<int32_t>(first), static_cast<int32_t>(count), &made)) {
        return FALSE;
    }
    // Sums rowBytes * height over the glyphs, so that one buffer can hold all the bitmaps.
    size_t bitBytes = 0;
    for (int32_t i = 0; i < made.count; ++i)
        bitBytes += static_cast<size_t>(made.glyphs[i].rowBytes) * static_cast<size_t>(made.glyphs[i].height);
    auto* outGlyphs = new (std::nothrow) TqGlyphBitmap[static_cast<size_t>(made.count)];
    uint8_t* outBits = bitBytes > 0 ? new (std::nothrow) uint8_t[bitBytes] : nullptr;
    if (outGlyphs == nullptr || (bitBytes > 0 && outBits == nullptr)) {
        delete[] outGlyphs;
        delete[] outBits;
        FreeFtGlyphBitmaps(&made);
        return FALSE;
    }
    size_t offset = 0;
    for (int32_t i = 0; i < made.count; ++i) {
        const FtGlyphBitmap& from = made.glyphs[i];
        const size_t bytes = from.bits != nullptr ? static_cast<size_t>(from.rowBytes) * from.height : 0;
        TqGlyphBitmap& to = outGlyphs[i];
        // A glyph without bits gets an empty box and null bits but keeps its advance, so text
        // spacing stays right.
        to = TqGlyphBitmap{bytes > 0 ? from.width : 0, bytes > 0 ? from.height : 0, bytes > 0 ? from.rowBytes : 0,
                           bytes > 0 ? from.xorig : 0, bytes > 0 ? from.yorig : 0, from.advance, nullptr};
        if (bytes > 0) {
            std::memcpy(outBits + offset, from.bits, bytes);
            // Points into the shared buffer, so a glyph's bits must not be freed on their own.
            to.bits = outBits + offset;
            offset += bytes;
        }
    }
    glyphs->first = static_cast<int32_t>(first);
    glyphs->count = made.count;
    glyphs->glyphs = outGlyphs;
    glyphs->bits = outBits;
    FreeFtGlyphBitmaps(&made);
    return TRUE;
}

// Resetting the struct makes a second call do nothing, as delete[] ignores null.
void TqFreeGlyphBitmaps(TqGlyphBitmaps* glyphs) {
    if (glyphs == nullptr) return;
    delete[] glyphs->glyphs;
    delete[] glyphs->bits;
    *glyphs = TqGlyphBitmaps{};
}

BOOL SwapBuffers(HDC dc) {
    const uintptr_t window = WindowOfDc(dc);
    if (window == 0 || tCurrent == 0) return FALSE;
    GlContext* gl = nullptr;
    {
        std::lock_guard<std::mutex> guard(G().lock);
        auto it = G().contexts.find(tCurrent);
        // The current context must belong to the window being swapped; otherwise its frame would
        // land in another window's picture.
        if (it == G().contexts.end() || it->second.window != window) return FALSE;
        gl = it->second.context;
    }
    if (CurrentGlContext() != gl) return FALSE;
    int32_t width = 0;
    int32_t height = 0;
    std::shared_ptr<Surface> surface = WindowSurface(AsHandle<HWND>(window), &width, &height);
    if (!surface) return FALSE;
    {
        // No more than the surface holds.
        std::lock_guard<std::mutex> pixels(surface->lock);
        width = std::min(width, surface->width);
        height = std::min(height, surface->height);
    }
    if (width <= 0 || height <= 0) return FALSE;
    // The read-back buffer is kept by the drawing thread at the frame's size:
    // a frame of the same size allocates nothing, and a window made smaller
    // does not leave its largest frame held.
    thread_local std::vector<uint32_t> frame;
    const size_t framePixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Swapping in a new vector gives back the old memory, which resize() would keep as capacity
    // when shrinking.
    if (frame.size() != framePixels) std::vector<uint32_t>(framePixels).swap(frame);
    // What a smaller target leaves unread stays black.
    std::fill(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(framePixels), 0u);
    // The last argument is the row length in bytes: 3200 for a width of 800. The surface is not
    // locked during the read-back.
    if (!ReadGlFrame(gl, frame.data(), width, height, width * static_cast<int32_t>(sizeof(uint32_t)))) return FALSE;
    {
        std::lock_guard<std::mutex> pixels(surface->lock);
        // Clamped again because the surface may have shrunk during the read-back. With an 800 x
        // 600 frame and a 640 x 480 surface, 480 rows of 640 pixels are copied, stepping 800
        // pixels in the source and 640 in the target.
        const int32_t w = std::min(width, surface->width);
        const int32_t h = std::min(height, surface->height);
        for (int32_t row = 0; row < h; ++row) {
            std::memcpy(&surface->pixels[static_cast<size_t>(row) * surface->width],
                        &frame[static_cast<size_t>(row) * width], static_cast<size_t>(w) * sizeof(uint32_t));
        }
    }
    // Reported after the surface lock is released and the whole frame is in place.
    PictureChanged(AsHandle<HWND>(window));
    return TRUE;
}
