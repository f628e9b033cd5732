// The windowing layer's basic types, handles and value helpers.
#pragma once

#include <cstddef>
#include <cstdint>

// Gives the windowing layer its Win32 vocabulary on this platform: fixed-width and pointer-sized
// integer types, opaque handle types, procedure types, and helpers that pack and unpack 16-bit
// halves and colour bytes. The calling-convention words expand to nothing, so declarations written
// with them still compile.
#define TQWIN_API __attribute__((visibility("default")))
#define CALLBACK
#define WINAPI

// ---------------------------------------------------------------------------
// Basic types

using BOOL = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ATOM = uint16_t;
using COLORREF = uint32_t;   // 0x00BBGGRR
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using SIZE_T = size_t;
using LPCSTR = const char*;
using LPSTR = char*;
using LPVOID = void*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// The tags are only declared here. Each handle kind is therefore a distinct pointer type, and
// passing an HDC where an HWND is expected fails to compile; HANDLE and HGDIOBJ are void* and lack
// that check.
struct TqWindowTag;
struct TqModuleTag;
struct TqDcTag;
struct TqGlrcTag;
struct TqBrushTag;
struct TqFontTag;
struct TqBitmapTag;
struct TqIconTag;
struct TqCursorTag;
struct TqMenuTag;
struct SECURITY_ATTRIBUTES;

using HANDLE = void*;          // thread handles
using HWND = TqWindowTag*;
using HINSTANCE = TqModuleTag*;
using HMODULE = HINSTANCE;
using HDC = TqDcTag*;
using HGLRC = TqGlrcTag*;
using HGDIOBJ = void*;         // any of HBRUSH, HFONT, HBITMAP
using HBRUSH = TqBrushTag*;
using HFONT = TqFontTag*;
using HBITMAP = TqBitmapTag*;
using HICON = TqIconTag*;
using HCURSOR = TqCursorTag*;
using HMENU = TqMenuTag*;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

struct POINT {
    LONG x;
    LONG y;
};

// With exclusive edges the width is right - left: left 10 and right 30 span 20 pixels.
struct RECT {
    LONG left;
    LONG top;
    LONG right;    // exclusive
    LONG bottom;   // exclusive
};

// ---------------------------------------------------------------------------
// Helpers

constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFFu); }
constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFFu); }
// The cast to int16_t restores the sign, so a low word of 0xFFF6 gives -10. Mouse positions left
// of or above the client area need this.
constexpr int GET_X_LPARAM(LPARAM v) { return static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(v))); }
constexpr int GET_Y_LPARAM(LPARAM v) { return static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(v))); }
// Going through int32_t sign-extends on 64-bit: (5, 0xFFFF) packs to 0xFFFF0005, which becomes
// -65531. MAKEWPARAM leaves the same bits zero-extended.
constexpr LPARAM MAKELPARAM(uint32_t low, uint32_t high) {
    return static_cast<LPARAM>(static_cast<int32_t>((low & 0xFFFFu) | ((high & 0xFFFFu) << 16)));
}
constexpr WPARAM MAKEWPARAM(uint32_t low, uint32_t high) {
    return static_cast<WPARAM>((low & 0xFFFFu) | ((high & 0xFFFFu) << 16));
}
// Red sits in the lowest byte: RGB(0x12, 0x34, 0x56) is 0x00563412. Each part is masked, so 256
// becomes 0.
constexpr COLORREF RGB(uint32_t r, uint32_t g, uint32_t b) {
    return (r & 0xFFu) | ((g & 0xFFu) << 8) | ((b & 0xFFu) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFFu); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFFu); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFFu); }
// The number itself becomes the pointer value, so the result must not be read as text.
inline LPCSTR MAKEINTRESOURCEA(uintptr_t id) { return reinterpret_cast<LPCSTR>(id); }
#define MAKEINTRESOURCE(id) MAKEINTRESOURCEA(id)
