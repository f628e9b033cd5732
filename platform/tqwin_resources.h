// Resources of modules: dialog templates and icon groups.
#pragma once

#include "platform/tqwin_types.h"

// Resources belong to a module, as window classes do. A module adds its own
// with TqAddModuleResources; CreateDialogParamA and LoadIconA look a name up
// in the resources of the module they are given, and only there. The layer
// keeps a copy of everything it is given, so nothing points into the
// module's memory afterwards. A resource name is a number,
// MAKEINTRESOURCEA(1 .. 0xFFFF), or a non-empty text (case-insensitive); a
// number and a text never match each other.

// A dialog template. Position and size are in dialog units of the
// template's font: a horizontal unit is a quarter of the base width, (sum of
// the advances of A-Z and a-z / 26 + 1) / 2, a vertical unit an eighth of
// the cell height, each rounded as MulDiv does. The position is relative to
// the owner's client area (the screen without an owner). WS_VISIBLE in
// `style` shows the dialog once WM_INITDIALOG has been handled; otherwise it
// stays hidden.
struct TqDialogTemplate {
    LPCSTR name;
    int32_t x;
    int32_t y;
    int32_t widthUnits;    // 0 or more
    int32_t heightUnits;   // 0 or more
    LPCSTR caption;        // null: no caption
    int32_t fontPoints;    // 1 or more
    LPCSTR fontFace;       // as for CreateFontA
    DWORD style;           // WS_* and DS_*
    DWORD exStyle;
};

// One image of an icon: width x height pixels 0xAARRGGBB (straight alpha),
// top-down rows without padding.
struct TqIconImage {
    int32_t width;
    int32_t height;
    const uint32_t* pixels;
};

constexpr int32_t kTqMaxIconImages = 8;

// An icon group: the same picture in several sizes.
struct TqIconGroup {
    LPCSTR name;
    int32_t imageCount;          // 1 .. kTqMaxIconImages
    const TqIconImage* images;   // each 1 .. 256 pixels a side
};

// What a module adds at once.
struct TqResourceTable {
    const TqDialogTemplate* dialogs;
    int32_t dialogCount;
    const TqIconGroup* iconGroups;
    int32_t iconGroupCount;
};

// Adds the table's dialog templates and icon groups to `module`'s
// resources. All or nothing: fails (FALSE, nothing added) when the module
// is null, a record is incomplete or out of range, or a name repeats within
// the table or is one the module already has for that kind. [any thread]
TQWIN_API BOOL TqAddModuleResources(HINSTANCE module, const TqResourceTable* table);

// The images of an icon from LoadIconA, smallest first. The pixels stay
// valid until the icon's module is released (a back-end op is never cut
// short by that). Returns false for a bad or dropped handle. [any thread]
struct TqIconImages {
    int32_t count;
    TqIconImage images[kTqMaxIconImages];
};
TQWIN_API bool TqGetIconImages(HICON icon, TqIconImages* images);
