// Drawing (GDI subset): window and memory device contexts, compatible
// bitmaps of 32-bit pixels, solid brushes, object selection and deletion,
// rectangle fills, bit-block copies, pixel reads, device capabilities.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/gdi_internal.h"

namespace tqwin {
namespace {

// Handles resolve to state through these maps, which are touched only under GdiLock(). Objects are
// shared: the table holds one reference and each DC with the object selected holds another, so
// erasing a handle stops lookups at once while the object lives until the last DC lets go. A DC
// record has a single owner, so erasing it destroys it and drops its references.
struct GdiTables {
    std::unordered_map<uintptr_t, std::shared_ptr<GdiObject>> objects;
    std::unordered_map<uintptr_t, std::unique_ptr<DcRecord>> dcs;
    std::shared_ptr<GdiObject> stockBrush;    // white
    std::shared_ptr<GdiObject> stockFont;     // the default font
    std::shared_ptr<GdiObject> stockBitmap;   // 1 x 1
};

// The tables are allocated once and never freed, so a call made while static objects are being
// destroyed at exit still finds them.
GdiTables& T() {
    static GdiTables* tables = new GdiTables;
    return *tables;
}

// Makes the stock objects once; GdiLock() held.
void EnsureStockLocked() {
    GdiTables& t = T();
    // The brush stands for the pair: brush and bitmap are made in one go under the lock, so if one
    // exists the other does too. The stock font is left to StockFontLocked().
    if (t.stockBrush) return;
    t.stockBrush = std::make_shared<GdiObject>();
    t.stockBrush->kind = GdiKind::Brush;
    t.stockBrush->handle = NewHandle();
    t.stockBrush->colour = RGB(255, 255, 255);
    t.objects.emplace(t.stockBrush->handle, t.stockBrush);
    t.stockBitmap = std::make_shared<GdiObject>();
    t.stockBitmap->kind = GdiKind::Bitmap;
    t.stockBitmap->handle = NewHandle();
    t.stockBitmap->surface = std::make_shared<Surface>();
    t.stockBitmap->surface->Resize(1, 1);
    t.objects.emplace(t.stockBitmap->handle, t.stockBitmap);
}

// `o` must not be null: a stock object that has not been made yet is a null pointer and would
// compare equal to it. DeleteObject rules that out first.
bool IsStock(const std::shared_ptr<GdiObject>& o) {
    GdiTables& t = T();
    return o == t.stockBrush || o == t.stockBitmap || o == t.stockFont;
}

std::shared_ptr<GdiObject> StockFontLocked() {
    GdiTables& t = T();
    if (!t.stockFont) {
        t.stockFont = std::make_shared<GdiObject>();
        t.stockFont->kind = GdiKind::Font;
        t.stockFont->handle = NewHandle();
        // GdiLock() is held during this call and is not recursive, so DefaultFont() must not take
        // it.
        t.stockFont->font = DefaultFont();
        t.objects.emplace(t.stockFont->handle, t.stockFont);
    }
    return t.stockFont;
}

// The pointer belongs to the table and is good only while GdiLock() stays held; afterwards another
// thread may erase the record.
DcRecord* FindDcLocked(HDC dc) {
    auto it = T().dcs.find(Id(dc));
    return it == T().dcs.end() ? nullptr : it->second.get();
}

std::shared_ptr<GdiObject> FindObjectLocked(const void* handle) {
    auto it = T().objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == T().objects.end() ? nullptr : it->second;
}

HDC NewDcLocked(std::unique_ptr<DcRecord> record) {
    EnsureStockLocked();
    record->handle = NewHandle();
    record->brush = T().stockBrush;
    // ViewDc reads a memory DC's bitmap without a null check, so one has to be in place from the
    // start. New memory DCs share this one-pixel surface until a bitmap is selected.
    if (record->memory) record->bitmap = T().stockBitmap;
    // The handle is read out first because `record` is null once it has been moved into the map.
    const uintptr_t handle = record->handle;
    T().dcs.emplace(handle, std::move(record));
    return AsHandle<HDC>(handle);
}

// The part of `r` inside the view's clip and its surface.
RECT ClipToView(const RECT& r, const DcView& view) {
    // The result is inverted when nothing is left: 120 to 150 on a surface 100 wide gives left
    // 120, right 100. Callers must test for that. They must also hold the surface's lock, since
    // its size is read here.
    RECT out = r;
    out.left = std::max<LONG>(out.left, 0);
    out.top = std::max<LONG>(out.top, 0);
    out.right = std::min<LONG>(out.right, view.surface->width);
    out.bottom = std::min<LONG>(out.bottom, view.surface->height);
    if (view.clipped) {
        out.left = std::max(out.left, view.clip.left);
        out.top = std::max(out.top, view.clip.top);
        out.right = std::min(out.right, view.clip.right);
        out.bottom = std::min(out.bottom, view.clip.bottom);
    }
    return out;
}

}  // namespace

std::mutex& GdiLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// A COLORREF keeps red in the low byte, a pixel keeps it in the third, so red and blue swap and
// green stays: RGB(255, 128, 0) is 0x0080FF and becomes 0xFF8000. The top byte is dropped.
uint32_t PixelFromColour(COLORREF c) { return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu); }

COLORREF ColourFromPixel(uint32_t p) { return ((p >> 16) & 0xFFu) | (p & 0xFF00u) | ((p & 0xFFu) << 16); }

// Copies the DC's state under the lock, so drawing can go on without it. The shared pointers keep
// surface and font alive even if the DC is released or another bitmap is selected meanwhile; such
// later changes don't reach the view. For a bad DC the view is left untouched.
bool ViewDc(HDC dc, DcView* view) {
    std::shared_ptr<FtFont> font;
    {
        std::lock_guard<std::mutex> guard(GdiLock());
        DcRecord* d = FindDcLocked(dc);
        if (d == nullptr) return false;
        view->surface = d->memory ? d->bitmap->surface : d->windowSurface;
        view->clip = d->clip;
        view->clipped = d->clipped;
        view->textColour = d->textColour;
        view->backgroundColour = d->backgroundColour;
        view->backgroundMode = d->backgroundMode;
        view->window = d->window;
        if (d->font) font = d->font->font;
    }
    view->font = font ? font : DefaultFont();
    return view->surface != nullptr;
}

uintptr_t WindowOfDc(HDC dc) {
    std::lock_guard<std::mutex> guard(GdiLock());
    DcRecord* d = FindDcLocked(dc);
    return d != nullptr && !d->memory ? d->window : 0;
}

std::shared_ptr<FtFont> FontOfDc(HDC dc) {
    {
        std::lock_guard<std::mutex> guard(GdiLock());
        DcRecord* d = FindDcLocked(dc);
        if (d == nullptr) return nullptr;
        if (d->font && d->font->font) return d->font->font;
    }
    return DefaultFont();
}

std::shared_ptr<FtFont> FontOfHandle(HFONT font) {
    std::lock_guard<std::mutex> guard(GdiLock());
    auto o = FindObjectLocked(font);
    return o && o->kind == GdiKind::Font ? o->font : nullptr;
}

// The object is complete before it enters the table, so no other thread can look up a half-filled
// one. The lock covers just the insertion.
HFONT RegisterFont(std::shared_ptr<FtFont> font) {
    if (!font) return nullptr;
    auto o = std::make_shared<GdiObject>();
    o->kind = GdiKind::Font;
    o->handle = NewHandle();
    o->font = std::move(font);
    std::lock_guard<std::mutex> guard(GdiLock());
    T().objects.emplace(o->handle, o);
    return AsHandle<HFONT>(o->handle);
}

void DeleteGdiObjectInternal(HGDIOBJ object) { DeleteObject(object); }

// A bad handle gives 0, which is also black, so the caller has to look at `valid` and must pass a
// non-null pointer for it.
COLORREF BrushColour(HBRUSH brush, bool* valid) {
    std::lock_guard<std::mutex> guard(GdiLock());
    auto o = FindObjectLocked(brush);
    *valid = o && o->kind == GdiKind::Brush;
    return *valid ? o->colour : 0;
}

HDC MakeWindowDcInternal(HWND window, const RECT* clip) {
    int32_t width = 0;
    int32_t height = 0;
    // The surface is fetched before GdiLock() is taken, and the DC then shares it for as long as
    // the record exists.
    std::shared_ptr<Surface> surface = WindowSurface(window, &width, &height);
    if (!surface) return nullptr;
    auto d = std::make_unique<DcRecord>();
    d->window = Id(window);
    d->windowSurface = std::move(surface);
    if (clip != nullptr) {
        d->clipped = true;
        d->clip = *clip;
    }
    std::lock_guard<std::mutex> guard(GdiLock());
    return NewDcLocked(std::move(d));
}

}  // namespace tqwin

using namespace tqwin;

HDC GetDC(HWND window) { return MakeWindowDcInternal(window, nullptr); }

int ReleaseDC(HWND window, HDC dc) {
    uintptr_t drawnWindow = 0;
    {
        std::lock_guard<std::mutex> guard(GdiLock());
        DcRecord* d = FindDcLocked(dc);
        // A null window accepts the DC whatever window it belongs to. On a mismatch, or for a
        // memory DC, nothing is released.
        if (d == nullptr || d->memory || (window != nullptr && d->window != Id(window))) return 0;
        drawnWindow = d->window;
        T().dcs.erase(Id(dc));
    }
    // Releasing the DC is what announces the drawing. The window was noted beforehand because the
    // record is gone by now, and the call is made after GdiLock() has been let go.
    PictureChanged(AsHandle<HWND>(drawnWindow));
    return 1;
}

HDC CreateCompatibleDC(HDC) {
    auto d = std::make_unique<DcRecord>();
    d->memory = true;
    std::lock_guard<std::mutex> guard(GdiLock());
    return NewDcLocked(std::move(d));
}

BOOL DeleteDC(HDC dc) {
    std::lock_guard<std::mutex> guard(GdiLock());
    DcRecord* d = FindDcLocked(dc);
    // Window DCs are refused here; they end through ReleaseDC, which also reports the changed
    // picture.
    if (d == nullptr || !d->memory) return FALSE;
    T().dcs.erase(Id(dc));
    return TRUE;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
    // The product is taken in 64 bits so it cannot wrap before the test. The limit is 2^28 pixels,
    // 1 GiB at four bytes each: 16384 x 16384 just passes. Zero sizes are allowed.
    if (width < 0 || height < 0 || static_cast<int64_t>(width) * height > (int64_t{1} << 28)) return nullptr;
    std::lock_guard<std::mutex> guard(GdiLock());
    if (dc != nullptr && FindDcLocked(dc) == nullptr) return nullptr;
    auto o = std::make_shared<GdiObject>();
    o->kind = GdiKind::Bitmap;
    o->handle = NewHandle();
    o->surface = std::make_shared<Surface>();
    o->surface->Resize(width, height);
    T().objects.emplace(o->handle, o);
    return AsHandle<HBITMAP>(o->handle);
}

HBRUSH CreateSolidBrush(COLORREF colour) {
    auto o = std::make_shared<GdiObject>();
    o->kind = GdiKind::Brush;
    o->handle = NewHandle();
    o->colour = colour & 0x00FFFFFFu;
    std::lock_guard<std::mutex> guard(GdiLock());
    T().objects.emplace(o->handle, o);
    return AsHandle<HBRUSH>(o->handle);
}

// The object's kind picks the slot, and the handle of what was there is returned so the caller can
// select it back. The DC shares the object, so the same bitmap may sit in two DCs at once.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    std::lock_guard<std::mutex> guard(GdiLock());
    DcRecord* d = FindDcLocked(dc);
    auto o = FindObjectLocked(object);
    if (d == nullptr || !o) return nullptr;
    std::shared_ptr<GdiObject>* slot = nullptr;
    switch (o->kind) {
    case GdiKind::Brush:
        slot = &d->brush;
        break;
    case GdiKind::Font:
        slot = &d->font;
        // A DC starts with no font, meaning the default. Filling the slot first gives the caller a
        // real handle to restore instead of null, which would look like failure.
        if (!*slot) *slot = StockFontLocked();
        break;
    case GdiKind::Bitmap:
        if (!d->memory) return nullptr;
        slot = &d->bitmap;
        break;
    }
    std::shared_ptr<GdiObject> previous = *slot;
    *slot = o;
    return reinterpret_cast<HGDIOBJ>(previous ? previous->handle : 0);
}

BOOL DeleteObject(HGDIOBJ object) {
    std::lock_guard<std::mutex> guard(GdiLock());
    auto o = FindObjectLocked(object);
    if (!o) return FALSE;
    // Stock objects report success but stay, since new DCs go on using them.
    if (IsStock(o)) return TRUE;
    T().objects.erase(o->handle);   // a DC that still has it selected keeps it alive
    return TRUE;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    if (rect == nullptr) return 0;
    bool valid = false;
    // Brush and DC are looked up one after the other, each under its own hold of GdiLock(); the
    // surface's lock is taken only after both.
    const uint32_t pixel = PixelFromColour(BrushColour(brush, &valid));
    DcView view;
    if (!valid || !ViewDc(dc, &view)) return 0;
    {
        std::lock_guard<std::mutex> pixels(view.surface->lock);
        const RECT r = ClipToView(*rect, view);
        // Testing the columns in the loop condition skips inverted rectangles before a row pointer
        // is formed. A fill that is clipped away entirely still returns 1.
        for (LONG y = r.top; r.left < r.right && y < r.bottom; ++y) {
            uint32_t* row = &view.surface->pixels[static_cast<size_t>(y) * view.surface->width];
            std::fill(row + r.left, row + std::max(r.left, r.right), pixel);
        }
    }
    return 1;
}

BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
            DWORD rop) {
    if (rop != SRCCOPY || width < 0 || height < 0) return FALSE;
    DcView to;
    DcView from;
    if (!ViewDc(destination, &to) || !ViewDc(source, &from)) return FALSE;
    auto copy = [&](const uint32_t* sourcePixels, int32_t sourceWidth, int32_t sourceHeight) {
        RECT r = ClipToView(RECT{x, y, x + width, y + height}, to);
        // Keep to the source's pixels as well.
        r.left = std::max<LONG>(r.left, x - sourceX);
        // Source row 0 lands on y - sourceY. With y = 10 and sourceY = -4 that is row 14, so rows
        // 10 to 13 are left as they were.
        r.top = std::max<LONG>(r.top, y - sourceY);
        r.right = std::min<LONG>(r.right, x - sourceX + sourceWidth);
        r.bottom = std::min<LONG>(r.bottom, y - sourceY + sourceHeight);
        if (r.left >= r.right || r.top >= r.bottom) return;
        const size_t count = static_cast<size_t>(r.right - r.left);
        for (LONG row = r.top; row < r.bottom; ++row) {
            const uint32_t* src = sourcePixels + static_cast<size_t>(row - y + sourceY) * sourceWidth +
                                  static_cast<size_t>(r.left - x + sourceX);
            uint32_t* dst = &to.surface->pixels[static_cast<size_t>(row) * to.surface->width + r.left];
            std::memmove(dst, src, count * sizeof(uint32_t));
        }
    };
    // Two DCs can share one surface, so surfaces are compared, not handles. Locking the same mutex
    // twice in the other branch would be undefined.
    if (to.surface == from.surface) {
        // Overlapping rows are copied from a snapshot.
        std::lock_guard<std::mutex> pixels(to.surface->lock);
        const std::vector<uint32_t> snapshot = from.surface->pixels;
        copy(snapshot.data(), from.surface->width, from.surface->height);
    } else {
        // Both locks are taken together with deadlock avoidance, so two threads copying in
        // opposite directions between the same surfaces cannot block each other.
        std::scoped_lock pixels(to.surface->lock, from.surface->lock);
        copy(from.surface->pixels.data(), from.surface->width, from.surface->height);
    }
    return TRUE;
}

COLORREF GetPixel(HDC dc, int x, int y) {
    DcView view;
    if (!ViewDc(dc, &view)) return CLR_INVALID;
    std::lock_guard<std::mutex> pixels(view.surface->lock);
    if (x < 0 || y < 0 || x >= view.surface->width || y >= view.surface->height) return CLR_INVALID;
    // The conversion clears the top byte, so no pixel can be mistaken for CLR_INVALID.
    return ColourFromPixel(view.surface->pixels[static_cast<size_t>(y) * view.surface->width + x]);
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
    std::lock_guard<std::mutex> guard(GdiLock());
    DcRecord* d = FindDcLocked(dc);
    if (d == nullptr) return CLR_INVALID;
    COLORREF previous = d->textColour;
    d->textColour = colour & 0x00FFFFFFu;
    return previous;
}

int SetBkMode(HDC dc, int mode) {
    if (mode != TRANSPARENT && mode != OPAQUE) return 0;
    std::lock_guard<std::mutex> guard(GdiLock());
    DcRecord* d = FindDcLocked(dc);
    if (d == nullptr) return 0;
    int previous = d->backgroundMode;
    d->backgroundMode = mode;
    return previous;
}

int GetDeviceCaps(HDC dc, int index) {
    {
        std::lock_guard<std::mutex> guard(GdiLock());
        if (FindDcLocked(dc) == nullptr) return 0;
    }
    if (index == LOGPIXELSX || index == LOGPIXELSY) return 96;
    return 0;
}

int MulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    const int64_t product = static_cast<int64_t>(a) * b;
    int64_t quotient = product / c;
    const int64_t remainder = product % c;
    // Rounds to nearest, halves away from zero: 5 / 2 gives 3. The direction comes from the
    // operands' signs because the truncated quotient may be 0: for -1 / 2 it is 0, remainder -1,
    // and the result is -1.
    if (2 * std::llabs(remainder) >= std::llabs(static_cast<int64_t>(c))) {
        quotient += ((product < 0) != (c < 0)) ? -1 : 1;
    }
    if (quotient > INT32_MAX || quotient < INT32_MIN) return -1;
    return static_cast<int>(quotient);
}
