// Linked into every module that uses the windowing layer (a static helper
// brought in by TQ_THIS_MODULE): names the module and, when the module is
// unloaded, unregisters the window classes it registered.
#include "platform/tqwin.h"

namespace {
// An address inside this module.
const char kModuleAnchor = 0;
}  // namespace

extern "C" HINSTANCE TqThisModuleHandle() {
    static const HINSTANCE module = TqModuleFromAddress(&kModuleAnchor);
    return module;
}

__attribute__((destructor)) static void TqReleaseThisModule() {
    TqReleaseModule(TqModuleFromAddress(&kModuleAnchor));
}
