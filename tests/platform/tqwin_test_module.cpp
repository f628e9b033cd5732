// A loadable module for the lifetime tests of classes and resources:
// registers a window class whose procedure lives here, makes a window of
// it, and adds resources of its own.
#include "platform/tqwin.h"

namespace {
LRESULT ModuleProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP + 1) return 4711;
    return DefWindowProcA(window, message, wParam, lParam);
}
}  // namespace

extern "C" __attribute__((visibility("default"))) HINSTANCE TestModuleRegister(const char* className) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ModuleProc;
    wc.hInstance = TQ_THIS_MODULE;
    wc.lpszClassName = className;
    return RegisterClassExA(&wc) != 0 ? TQ_THIS_MODULE : nullptr;
}

extern "C" __attribute__((visibility("default"))) HWND TestModuleWindow(const char* className) {
    return CreateWindowExA(0, className, nullptr, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, TQ_THIS_MODULE,
                           nullptr);
}

// Adds dialog template 9 and icon group 102 (one 2 x 2 image) to this
// module's resources; returns the module, or null when that fails.
extern "C" __attribute__((visibility("default"))) HINSTANCE TestModuleAddResources() {
    static const uint32_t pixels[4] = {0xFF102030u, 0xFF405060u, 0x00000000u, 0x80FFFFFFu};
    const TqIconImage image{2, 2, pixels};
    const TqIconGroup group{MAKEINTRESOURCEA(102), 1, &image};
    TqDialogTemplate dialog{};
    dialog.name = MAKEINTRESOURCEA(9);
    dialog.widthUnits = 40;
    dialog.heightUnits = 16;
    dialog.caption = "module dialog";
    dialog.fontPoints = 8;
    dialog.fontFace = "MS Shell Dlg";
    dialog.style = WS_POPUP | WS_CAPTION;
    const TqResourceTable table{&dialog, 1, &group, 1};
    return TqAddModuleResources(TQ_THIS_MODULE, &table) ? TQ_THIS_MODULE : nullptr;
}
