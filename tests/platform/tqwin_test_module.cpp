// A loadable module for the class-lifetime tests: registers a window class
// whose procedure lives here, and makes a window of it.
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
