// The LV2 UI: the effect's own dialog, with its live graphs. A host that
// hands over a parent window (ui:parent, an X window) gets the dialog
// embedded in it, sized through ui:resize; any other host shows it as a
// window of its own through the show interface, and closing that window
// hides it while the plug-in goes on. The graphs (plot windows, their
// threads and GL contexts) are built when the dialog is shown and released
// when it is hidden, closed or cleaned up; the analysis and its histories
// run all along, so the graphs open on the recent past. The UI reaches the
// effect in the same process through instance access; the host's idle calls
// pump the windowing layer's messages on the UI thread. [UI thread]
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "host/tq_effect.h"
#include "lv2/lv2_face.h"
#include "lv2/lv2_ports.h"
#include "platform/tqwin.h"

namespace {

struct Lv2Ui {
    Lv2Face* face = nullptr;
    HWND dialog = nullptr;
    bool embedded = false;   // inside the host's parent window
};

// The layer starts headless (the plug-in alone never opens a display);
// showing needs the X11 back end.
bool DisplayReady() {
    if (TqCurrentBackend() == TQ_BACKEND_X11) return true;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') return false;
    return TqSelectBackend(TQ_BACKEND_X11) == TQ_BACKEND_X11;
}

// The dialog shown with its graphs built first, and hidden with them
// released. Called with hostSide held.
void ShowDialog(Lv2Ui* ui) {
    ui->face->buildGraphs(ui->face);
    ShowWindow(ui->dialog, SW_SHOW);
}

void HideDialog(Lv2Ui* ui) {
    if (IsWindow(ui->dialog)) ShowWindow(ui->dialog, SW_HIDE);
    ui->face->releaseGraphs(ui->face);
}

// Shows the dialog inside `parent` and hands its X window to the host.
// Called with hostSide held.
bool Embed(Lv2Ui* ui, uintptr_t parent, const LV2UI_Resize* resize, LV2UI_Widget* widget) {
    if (!DisplayReady() || TqSetNativeParent(ui->dialog, parent) == FALSE) return false;
    ShowDialog(ui);
    const uintptr_t native = TqGetNativeWindow(ui->dialog);
    if (native == 0) {
        HideDialog(ui);
        TqSetNativeParent(ui->dialog, 0);
        return false;
    }
    ui->embedded = true;
    *widget = reinterpret_cast<LV2UI_Widget>(native);
    RECT client{};
    if (resize != nullptr && GetClientRect(ui->dialog, &client) != FALSE)
        resize->ui_resize(resize->handle, client.right - client.left, client.bottom - client.top);
    return true;
}

// A message range nothing is posted in: a look with it handles only the
// messages other threads send (a worker's change of the graphs waits for them).
constexpr UINT kNoPostedMessage = WM_USER + 0x3f00;

LV2UI_Handle Instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function,
                         LV2UI_Controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
    if (pluginUri == nullptr || std::strcmp(pluginUri, kLv2PluginUri) != 0) return nullptr;
    Lv2Face* face = nullptr;
    void* parent = nullptr;
    const LV2UI_Resize* resize = nullptr;
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
        if (std::strcmp((*f)->URI, LV2_INSTANCE_ACCESS_URI) == 0) face = static_cast<Lv2Face*>((*f)->data);
        if (std::strcmp((*f)->URI, LV2_UI__parent) == 0) parent = (*f)->data;
        if (std::strcmp((*f)->URI, LV2_UI__resize) == 0) resize = static_cast<const LV2UI_Resize*>((*f)->data);
    }
    if (face == nullptr || face->effect == nullptr || face->buildGraphs == nullptr || face->releaseGraphs == nullptr)
        return nullptr;
    auto* ui = new (std::nothrow) Lv2Ui;
    if (ui == nullptr) return nullptr;
    ui->face = face;
    LV2UI_Widget shown = nullptr;   // none: shown through the show interface
    {
        std::lock_guard<std::mutex> guard(face->hostSide);
        ui->dialog = static_cast<HWND>(face->effect->GetWindow());
        if (parent != nullptr && !Embed(ui, reinterpret_cast<uintptr_t>(parent), resize, &shown)) {
            delete ui;
            return nullptr;
        }
    }
    if (widget != nullptr) *widget = shown;
    return ui;
}

// An embedded dialog goes back to being a window of its own, hidden: its
// parent may be gone already (hosts destroy it first).
void Cleanup(LV2UI_Handle handle) {
    auto* ui = static_cast<Lv2Ui*>(handle);
    {
        std::lock_guard<std::mutex> guard(ui->face->hostSide);
        HideDialog(ui);
        if (ui->embedded) TqSetNativeParent(ui->dialog, 0);
    }
    delete ui;
}

void PortEvent(LV2UI_Handle, uint32_t, uint32_t, uint32_t, const void*) {}

int Show(LV2UI_Handle handle) {
    auto* ui = static_cast<Lv2Ui*>(handle);
    if (!IsWindow(ui->dialog) || !DisplayReady()) return 1;
    std::lock_guard<std::mutex> guard(ui->face->hostSide);
    ShowDialog(ui);
    return 0;
}

int Hide(LV2UI_Handle handle) {
    auto* ui = static_cast<Lv2Ui*>(handle);
    std::lock_guard<std::mutex> guard(ui->face->hostSide);
    HideDialog(ui);
    return 0;
}

// Every waiting message of this thread; a close of the dialog hides it and
// releases its graphs.
// Returns 0 always: the window closed is only hidden.
int Idle(LV2UI_Handle handle) {
    auto* ui = static_cast<Lv2Ui*>(handle);
    MSG message;
    std::unique_lock<std::mutex> guard(ui->face->hostSide, std::try_to_lock);
    if (!guard.owns_lock()) {
        PeekMessageA(&message, nullptr, kNoPostedMessage, kNoPostedMessage, PM_NOREMOVE);
        return 0;
    }
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
        if (message.message == WM_CLOSE && message.hwnd == ui->dialog) {
            HideDialog(ui);
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

const LV2UI_Show_Interface kShowInterface = {Show, Hide};
const LV2UI_Idle_Interface kIdleInterface = {Idle};

const void* ExtensionData(const char* uri) {
    if (std::strcmp(uri, LV2_UI__showInterface) == 0) return &kShowInterface;
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &kIdleInterface;
    return nullptr;
}

const LV2UI_Descriptor kDescriptor = {kLv2UiUri, Instantiate, Cleanup, PortEvent, ExtensionData};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
