// OpenGL: pixel formats and the WGL subset.
#pragma once

#include "platform/tqwin_types.h"

struct PIXELFORMATDESCRIPTOR {
    WORD nSize;      // 40
    WORD nVersion;   // 1
    DWORD dwFlags;   // PFD_*
    BYTE iPixelType;
    BYTE cColorBits;
    BYTE cRedBits;
    BYTE cRedShift;
    BYTE cGreenBits;
    BYTE cGreenShift;
    BYTE cBlueBits;
    BYTE cBlueShift;
    BYTE cAlphaBits;
    BYTE cAlphaShift;
    BYTE cAccumBits;
    BYTE cAccumRedBits;
    BYTE cAccumGreenBits;
    BYTE cAccumBlueBits;
    BYTE cAccumAlphaBits;
    BYTE cDepthBits;
    BYTE cStencilBits;
    BYTE cAuxBuffers;
    BYTE iLayerType;
    BYTE bReserved;
    DWORD dwLayerMask;
    DWORD dwVisibleMask;
    DWORD dwDamageMask;
};
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40, "pixel format descriptor is 40 bytes");

// Pixel formats.
constexpr DWORD PFD_DOUBLEBUFFER = 0x00000001u;
constexpr DWORD PFD_DRAW_TO_WINDOW = 0x00000004u;
constexpr DWORD PFD_SUPPORT_OPENGL = 0x00000020u;
constexpr BYTE PFD_TYPE_RGBA = 0;
constexpr BYTE PFD_MAIN_PLANE = 0;

// ---------------------------------------------------------------------------
// OpenGL (WGL subset), on Mesa through EGL without a display. What a
// window's context draws and swaps becomes that window's picture.

// Format 1 (RGBA 8-8-8-8, 24-bit depth, double-buffered) for a request of
// PFD_SUPPORT_OPENGL RGBA; 0 when that cannot be met or GL is unavailable.
// [any thread]
TQWIN_API int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* descriptor);
// Sets the window's pixel format, once per window. [any thread]
TQWIN_API BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* descriptor);
// A context for the DC's window (which needs a pixel format). [any thread]
TQWIN_API HGLRC wglCreateContext(HDC dc);
// Makes the context current on the calling thread (null: releases).
// [the thread that will draw]
TQWIN_API BOOL wglMakeCurrent(HDC dc, HGLRC context);
// Safe from any thread; a context current elsewhere goes when released.
TQWIN_API BOOL wglDeleteContext(HGLRC context);
TQWIN_API HGLRC wglGetCurrentContext();   // [calling thread]
// Display lists listBase .. listBase + count - 1 draw characters first ..
// first + count - 1 of the DC's font with glBitmap. [context's thread]
TQWIN_API BOOL wglUseFontBitmapsA(HDC dc, DWORD first, DWORD count, DWORD listBase);
// Finishes the frame of the context current on the calling thread and
// makes it the window's picture. [context's thread]
TQWIN_API BOOL SwapBuffers(HDC dc);

// The glyphs wglUseFontBitmapsA compiles, for a program that places them
// itself: characters first .. first + count - 1 of the DC's font, each a
// 1-bit bitmap as glBitmap takes it (rows bottom-up, most significant bit
// leftmost, rowBytes a multiple of 4) with its origin and advance in
// pixels. A glyph without ink (a space) has no bits, only its advance.
struct TqGlyphBitmap {
    int32_t width;
    int32_t height;
    int32_t rowBytes;
    int32_t xorig;
    int32_t yorig;
    int32_t advance;
    const uint8_t* bits;
};
struct TqGlyphBitmaps {
    int32_t first;
    int32_t count;
    TqGlyphBitmap* glyphs;
    uint8_t* bits;   // the glyphs' bits in one block
};
// Releases what `glyphs` held first; on failure (no font, a bad range, no
// memory) leaves it empty. [any thread]
TQWIN_API BOOL TqGetFontGlyphBitmaps(HDC dc, DWORD first, DWORD count, TqGlyphBitmaps* glyphs);
// Empties the set; safe on an empty one. [any thread]
TQWIN_API void TqFreeGlyphBitmaps(TqGlyphBitmaps* glyphs);
