// Dialogs from the templates of a module's resources, the default dialog
// handling, the built-in cursor, message boxes and the debugger-output sink.
#include <cstdio>
#include <cstring>

#include "platform/core.h"
#include "platform/gdi_internal.h"

namespace tqwin {

// Creates dialogs from module templates and gives them their default behaviour, and supplies small
// stand-alone services: the arrow cursor, message boxes and debug output. CreateDialogParamA turns
// a template into a hidden window, sends it the font and the initial message, then shows it if the
// template asks. Messages that reach DialogWindowProcedure go to the dialog's own procedure first
// and get default handling if that returns FALSE. Debug output passes through one process-wide
// sink guarded by its own lock.
const char kDialogClassName[] = "#32770";

namespace {

// Colour of a dialog's background.
constexpr COLORREF kDialogBackground = RGB(240, 240, 240);

struct DebugSink {
    std::mutex lock;
    TqDebugSink sink = nullptr;
    void* context = nullptr;
};

// Allocated once and never deleted, so the lock and sink still exist for code that logs during
// static destruction.
DebugSink& Debug() {
    static DebugSink* sink = new DebugSink;
    return *sink;
}

int gCursorTag = 0;

}  // namespace

LRESULT DialogWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DLGPROC procedure = nullptr;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        // The lookup includes windows being destroyed, so the dialog procedure still gets the
        // messages of its own teardown. The pointer is copied out because no procedure may run
        // under State::lock.
        WindowRecord* w = FindWindowAnyLocked(Id(window));
        if (w == nullptr) return 0;
        procedure = w->dialogProcedure;
    }
    if (procedure != nullptr) {
        const INT_PTR handled = procedure(window, message, wParam, lParam);
        // A nonzero answer is itself the message result, not just a flag.
        if (handled != FALSE) return handled;
    }
    // Default dialog handling.
    switch (message) {
    case WM_CLOSE:
        return 0;   // a modeless dialog stays open
    case WM_ERASEBKGND: {
        RECT client{};
        GetClientRect(window, &client);
        HBRUSH brush = CreateSolidBrush(kDialogBackground);
        FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
        DeleteObject(brush);
        return 1;
    }
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace tqwin

using namespace tqwin;

HWND CreateDialogParamA(HINSTANCE module, LPCSTR templateName, HWND owner, DLGPROC procedure, LPARAM initParam) {
    DialogTemplateCopy t;
    if (!FindModuleDialogTemplate(module, templateName, &t)) return nullptr;
    int32_t baseX = 0;
    int32_t baseY = 0;
    HFONT font = MakeDialogFont(t.fontPoints, t.fontFace.c_str(), &baseX, &baseY);
    if (font == nullptr) return nullptr;
    // Dialog units: a quarter of the base width, an eighth of the base height.
    const int width = MulDiv(t.widthUnits, baseX, 4);
    const int height = MulDiv(t.heightUnits, baseY, 8);
    // With a base of 8 x 16, a template position of 10,20 becomes 20,40 pixels. With an owner this
    // is relative to its client area and is converted to screen coordinates.
    POINT origin{MulDiv(t.x, baseX, 4), MulDiv(t.y, baseY, 8)};
    if (owner != nullptr) ClientToScreen(owner, &origin);
    // Every message goes to the dialog procedure first; a null procedure
    // leaves the default handling alone.
    static const DLGPROC kNoProcedure = [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; };
    // WS_VISIBLE is held back so that the dialog isn't seen before WM_INITDIALOG has set it up.
    HWND dialog = CreateWindowInternal(t.exStyle, kDialogClassName, t.caption.c_str(), t.style & ~WS_VISIBLE,
                                       origin.x, origin.y, width, height, owner, module, nullptr,
                                       procedure != nullptr ? procedure : kNoProcedure, font);
    if (dialog == nullptr) {
        // The font passes to the dialog only when creation succeeds; until then it must be freed
        // here.
        DeleteObject(font);
        return nullptr;
    }
    CallWindowProcedure(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // The dialog procedure may destroy the window during either message, so the handle is checked
    // after each.
    if (!IsWindow(dialog)) return nullptr;
    CallWindowProcedure(dialog, WM_INITDIALOG, 0, initParam);
    if (!IsWindow(dialog)) return nullptr;
    if ((t.style & WS_VISIBLE) != 0) ShowWindow(dialog, SW_SHOW);
    return dialog;
}

HCURSOR LoadCursorA(HINSTANCE, LPCSTR name) {
    if (name != IDC_ARROW) return nullptr;
    // The tag's address serves as a unique non-null handle; its value is not used.
    return reinterpret_cast<HCURSOR>(&gCursorTag);
}

// Doesn't wait for the user: the text goes to stderr and the answer is IDOK at once.
int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
    std::fprintf(stderr, "%s: %s\n", caption != nullptr ? caption : "Error", text != nullptr ? text : "");
    std::fflush(stderr);
    return IDOK;
}

void OutputDebugStringA(LPCSTR text) {
    if (text == nullptr) return;
    DebugSink& d = Debug();
    std::lock_guard<std::mutex> guard(d.lock);
    // The sink runs with the lock held, so it must not call OutputDebugStringA or
    // TqSetDebugOutput. In return, once TqSetDebugOutput has returned, the previous sink is no
    // longer running.
    if (d.sink != nullptr) d.sink(text, d.context);
}

void TqSetDebugOutput(TqDebugSink sink, void* context) {
    DebugSink& d = Debug();
    std::lock_guard<std::mutex> guard(d.lock);
    d.sink = sink;
    d.context = context;
}

void TqDebugToStderr(const char* text, void*) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}
