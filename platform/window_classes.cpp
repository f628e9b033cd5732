// Window classes: registration per module, look-up (a module's own class,
// else one built into the layer), and what a module leaves behind when it
// is released (its classes, resources and window procedures).
#include <dlfcn.h>
#include <strings.h>

#include <algorithm>

#include "platform/core.h"

namespace tqwin {

namespace {

// Class names compare without regard to case, so "Panel" and "PANEL" are one class for
// registration, look-up and removal.
bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Matches the exact module, with no fallback to built-in classes. The caller must hold S().lock.
// The shared pointer keeps the class record alive even after the class has left the list.
std::shared_ptr<WindowClass> FindClassLocked(uintptr_t module, const char* name) {
    for (const auto& c : S().classes) {
        if (c->registered && c->module == module && SameName(c->name, name)) return c;
    }
    return nullptr;
}

}  // namespace

// A class of `module`, else one built into the layer.
std::shared_ptr<WindowClass> LookUpClassLocked(uintptr_t module, const char* name) {
    if (auto c = FindClassLocked(module, name)) return c;
    for (const auto& c : S().classes) {
        // Module 0 alone does not make a class built-in: one registered with a null hInstance also
        // has module 0. Its atom is non-zero, so it is not offered to other modules here.
        if (c->registered && c->module == 0 && c->atom == 0 && SameName(c->name, name)) return c;
    }
    return nullptr;
}

// Must run under S().lock, which also guards the `made` flag. Registration, class queries and
// window creation call it before their look-up, so the dialog class exists by the time a name is
// searched.
void EnsureBuiltInClassesLocked() {
    static bool made = false;
    if (made) return;
    made = true;
    auto dialogClass = std::make_shared<WindowClass>();
    dialogClass->module = 0;
    dialogClass->name = kDialogClassName;
    dialogClass->style = CS_DBLCLKS;
    dialogClass->procedure = DialogWindowProcedure;
    dialogClass->atom = 0;   // marks a built-in class
    S().classes.push_back(dialogClass);
}

}  // namespace tqwin

using namespace tqwin;

// ---------------------------------------------------------------------------
// Modules

HINSTANCE TqModuleFromAddress(const void* address) {
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0) return nullptr;
    // The load base of the shared object that contains the address serves as its module handle, so
    // two addresses in one library give equal handles.
    return static_cast<HINSTANCE>(info.dli_fbase);
}

void TqReleaseModule(HINSTANCE module) {
    if (module == nullptr) return;
    ReleaseModuleResources(module);
    const uintptr_t m = Id(module);
    // A copy of one window's procedures. It names the window by handle, not by pointer, because
    // the record may be freed while the lock is released.
    struct Procedures {
        uintptr_t window;
        WNDPROC procedure;
        DLGPROC dialogProcedure;
    };
    std::vector<Procedures> procedures;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        for (auto& c : S().classes) {
            if (c->module == m) c->registered = false;
        }
        // Windows that still use one of these classes hold their own shared pointer, so the class
        // data and its window count outlive this erase.
        S().classes.erase(std::remove_if(S().classes.begin(), S().classes.end(),
                                         [](const std::shared_ptr<WindowClass>& c) { return !c->registered; }),
                          S().classes.end());
        for (auto& [id, w] : S().windows) procedures.push_back({id, w->procedure, w->dialogProcedure});
    }
    // The loader is asked outside the lock.
    for (Procedures& p : procedures) {
        // A procedure from another module is blanked in the copy, so what stays non-null is
        // exactly what must be cleared from the windows.
        if (p.procedure != nullptr && TqModuleFromAddress(reinterpret_cast<const void*>(p.procedure)) != module) {
            p.procedure = nullptr;
        }
        if (p.dialogProcedure != nullptr &&
            TqModuleFromAddress(reinterpret_cast<const void*>(p.dialogProcedure)) != module) {
            p.dialogProcedure = nullptr;
        }
    }
    std::lock_guard<std::mutex> guard(S().lock);
    for (const Procedures& p : procedures) {
        WindowRecord* w = FindWindowAnyLocked(p.window);
        if (w == nullptr) continue;
        // The record is compared again because it may have changed while the lock was free. With a
        // null procedure, CallWindowProcedure falls back to DefWindowProcA instead of jumping into
        // unloaded code.
        if (p.procedure != nullptr && w->procedure == p.procedure) w->procedure = nullptr;
        if (p.dialogProcedure != nullptr && w->dialogProcedure == p.dialogProcedure) w->dialogProcedure = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Classes

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
    // Extra class or window bytes are refused, since a class record has no room for them. Failure
    // is reported as atom 0.
    if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXA) || wc->lpfnWndProc == nullptr ||
        wc->lpszClassName == nullptr || wc->lpszClassName[0] == '\0' || wc->cbClsExtra != 0 ||
        wc->cbWndExtra != 0) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(S().lock);
    EnsureBuiltInClassesLocked();
    const uintptr_t module = Id(wc->hInstance);
    // A name may be used once per module; two modules can each register the same name.
    if (FindClassLocked(module, wc->lpszClassName) != nullptr) return 0;
    if (module == 0 && LookUpClassLocked(0, wc->lpszClassName) != nullptr) return 0;
    auto c = std::make_shared<WindowClass>();
    c->module = module;
    c->name = wc->lpszClassName;
    c->style = wc->style;
    c->procedure = wc->lpfnWndProc;
    c->background = wc->hbrBackground;
    c->icon = wc->hIcon;
    c->smallIcon = wc->hIconSm;
    c->cursor = wc->hCursor;
    c->atom = S().nextAtom++;
    // When the counter wraps to 0 it restarts at 0xC000, because atom 0 is the mark of a built-in
    // class and the failure result.
    if (S().nextAtom == 0) S().nextAtom = 0xC000;
    S().classes.push_back(c);
    return c->atom;
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE module) {
    if (className == nullptr) return FALSE;
    std::lock_guard<std::mutex> guard(S().lock);
    auto c = FindClassLocked(Id(module), className);
    // Built-in classes stay, and so does a class with live windows. The count drops in
    // RemoveRecordLocked, so a window still handling WM_DESTROY blocks this call.
    if (c == nullptr || c->atom == 0 || c->windowCount > 0) return FALSE;
    c->registered = false;
    S().classes.erase(std::remove(S().classes.begin(), S().classes.end(), c), S().classes.end());
    return TRUE;
}

BOOL GetClassInfoExA(HINSTANCE module, LPCSTR className, WNDCLASSEXA* out) {
    if (className == nullptr || out == nullptr) return FALSE;
    std::lock_guard<std::mutex> guard(S().lock);
    EnsureBuiltInClassesLocked();
    auto c = LookUpClassLocked(Id(module), className);
    if (c == nullptr) return FALSE;
    out->cbSize = sizeof(WNDCLASSEXA);
    out->style = c->style;
    out->lpfnWndProc = c->procedure;
    out->cbClsExtra = 0;
    out->cbWndExtra = 0;
    out->hInstance = module;
    out->hIcon = c->icon;
    out->hCursor = c->cursor;
    out->hbrBackground = c->background;
    out->lpszMenuName = nullptr;
    // This is the caller's own pointer, not the stored name, so it is valid for as long as the
    // caller's string is.
    out->lpszClassName = className;
    out->hIconSm = c->smallIcon;
    // A built-in class has atom 0, which would read as failure, so TRUE is returned in its place.
    return c->atom != 0 ? c->atom : TRUE;
}

// Goes through the extended query and copies the shared fields. `out` is left untouched on
// failure.
BOOL GetClassInfoA(HINSTANCE module, LPCSTR className, WNDCLASSA* out) {
    if (out == nullptr) return FALSE;
    WNDCLASSEXA ex{};
    if (!GetClassInfoExA(module, className, &ex)) return FALSE;
    out->style = ex.style;
    out->lpfnWndProc = ex.lpfnWndProc;
    out->cbClsExtra = 0;
    out->cbWndExtra = 0;
    out->hInstance = ex.hInstance;
    out->hIcon = ex.hIcon;
    out->hCursor = ex.hCursor;
    out->hbrBackground = ex.hbrBackground;
    out->lpszMenuName = nullptr;
    out->lpszClassName = ex.lpszClassName;
    return TRUE;
}
