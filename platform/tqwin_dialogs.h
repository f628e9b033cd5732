// Dialogs from templates, icons, the cursor, message boxes and the
// debugger output.
#pragma once

#include "platform/tqwin_types.h"

// Dialog template styles.
constexpr DWORD DS_FIXEDSYS = 0x0008u;
constexpr DWORD DS_SETFONT = 0x0040u;

// Message boxes.
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_ICONERROR = 0x0010;
constexpr int IDOK = 1;

// Built-in cursor.
#define IDC_ARROW MAKEINTRESOURCEA(32512)

// Creates a modeless dialog from template `templateName` of `module`'s
// resources; null when the module has no such template. `owner` may be
// null. The dialog procedure receives every message; when it returns FALSE
// the default dialog handling applies, which leaves the dialog open on
// WM_CLOSE. WM_INITDIALOG (lParam `initParam`) follows the creation
// messages. [any thread; the caller owns the dialog]
TQWIN_API HWND CreateDialogParamA(HINSTANCE module, LPCSTR templateName, HWND owner, DLGPROC procedure,
                                  LPARAM initParam);
// Icon group `name` of `module`'s resources: the same handle on every call
// while the module's resources last; null when the module has no such
// group. [any thread]
TQWIN_API HICON LoadIconA(HINSTANCE module, LPCSTR name);
// IDC_ARROW; shared. [any thread]
TQWIN_API HCURSOR LoadCursorA(HINSTANCE module, LPCSTR name);
// Never modal: writes "caption: text" as one line on stderr; returns IDOK.
// [any thread]
TQWIN_API int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// Hands the text to the debugger-output sink; silent until one is set.
// [any thread]
TQWIN_API void OutputDebugStringA(LPCSTR text);
// Sets the sink (null: silent again). The sink may be called on any thread,
// one call at a time. [any thread]
using TqDebugSink = void (*)(const char* text, void* context);
TQWIN_API void TqSetDebugOutput(TqDebugSink sink, void* context);
// A sink that writes to stderr.
TQWIN_API void TqDebugToStderr(const char* text, void* context);
