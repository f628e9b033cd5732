// Painting and drawing: the paint cycle and the GDI subset (device
// contexts, bitmaps, brushes, fonts, text).
#pragma once

#include "platform/tqwin_types.h"

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;    // nonzero: the background still needs erasing
    RECT rcPaint;   // the update rectangle, client coordinates
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

// Text drawing (DrawTextA).
constexpr UINT DT_TOP = 0x0000;
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;   // with DT_SINGLELINE
constexpr UINT DT_BOTTOM = 0x0008;    // with DT_SINGLELINE
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_NOCLIP = 0x0100;
constexpr UINT DT_CALCRECT = 0x0400;

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// Raster operation of BitBlt.
constexpr DWORD SRCCOPY = 0x00CC0020u;

// GetDeviceCaps.
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;

// CreateFontA.
constexpr int FW_DONTCARE = 0;
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr DWORD ANSI_CHARSET = 0;
constexpr DWORD DEFAULT_CHARSET = 1;
constexpr DWORD OUT_DEFAULT_PRECIS = 0;
constexpr DWORD OUT_TT_PRECIS = 4;
constexpr DWORD CLIP_DEFAULT_PRECIS = 0;
constexpr DWORD DEFAULT_QUALITY = 0;
constexpr DWORD PROOF_QUALITY = 2;
constexpr DWORD ANTIALIASED_QUALITY = 4;
constexpr DWORD DEFAULT_PITCH = 0;
constexpr DWORD FF_DONTCARE = 0;

// A window's drawing surface (and a GL target) is at most this many pixels
// on each side; a larger window keeps its size and draws into its top-left
// part. A window of 0 or fewer pixels on a side draws nothing.
constexpr int32_t kTqMaxSurfaceSide = 4096;

// ---------------------------------------------------------------------------
// Painting

// Adds `rect` (null: the whole client area) to the update region; `erase`
// asks for WM_ERASEBKGND at BeginPaint. [any thread]
TQWIN_API BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
// Paints the window at once (WM_PAINT through SendMessageA) when it is
// visible and invalid. [any thread]
TQWIN_API BOOL UpdateWindow(HWND window);
// The update rectangle; returns nonzero when it is not empty. [any thread]
TQWIN_API BOOL GetUpdateRect(HWND window, RECT* rect, BOOL erase);
// Validates the window, erases the background when asked for, and gives a
// device context clipped to the update rectangle. [the window's thread]
TQWIN_API HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
TQWIN_API BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);

// ---------------------------------------------------------------------------
// Drawing (GDI subset). Pixels are 32-bit; colours are COLORREF.

// Device context of the window's client area; release with ReleaseDC.
// [any thread]
TQWIN_API HDC GetDC(HWND window);
TQWIN_API int ReleaseDC(HWND window, HDC dc);
// A memory device context with a 1 x 1 bitmap selected. [any thread]
TQWIN_API HDC CreateCompatibleDC(HDC dc);
TQWIN_API BOOL DeleteDC(HDC dc);
// A bitmap of 32-bit pixels, initially black. [any thread]
TQWIN_API HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
TQWIN_API HBRUSH CreateSolidBrush(COLORREF colour);
// height > 0: cell height, < 0: character height, 0: default, in pixels.
// Faces "Arial" and "MS Shell Dlg" are Liberation Sans, "Times New Roman"
// Liberation Serif. Width, angles, italic, underline, strike-out, character
// set, precision, quality and pitch are accepted and not used. [any thread]
TQWIN_API HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight,
                            DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                            DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                            DWORD pitchAndFamily, LPCSTR face);
// Selects a brush, font or (into a memory DC) bitmap; returns the previous
// object of that kind, null on failure. [any thread]
TQWIN_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// An object still selected somewhere lives on until it is deselected.
// [any thread]
TQWIN_API BOOL DeleteObject(HGDIOBJ object);
TQWIN_API int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// Draws text in the selected font and text colour; DT_CENTER, DT_RIGHT,
// DT_VCENTER, DT_BOTTOM, DT_SINGLELINE, DT_NOCLIP, DT_CALCRECT. length -1:
// up to the terminator. Returns the text height. [any thread]
TQWIN_API int DrawTextA(HDC dc, LPCSTR text, int length, RECT* rect, UINT format);
TQWIN_API COLORREF SetTextColor(HDC dc, COLORREF colour);   // returns the previous
TQWIN_API int SetBkMode(HDC dc, int mode);                  // returns the previous
TQWIN_API BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX,
                      int sourceY, DWORD rop);
// CLR_INVALID (0xFFFFFFFF) outside the surface.
TQWIN_API COLORREF GetPixel(HDC dc, int x, int y);
constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;
// LOGPIXELSX, LOGPIXELSY: 96. [any thread]
TQWIN_API int GetDeviceCaps(HDC dc, int index);
// a * b / c rounded half away from zero; -1 when c is 0. [any thread]
TQWIN_API int MulDiv(int a, int b, int c);
