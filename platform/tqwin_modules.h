// Modules of the process: what window classes and resources belong to.
#pragma once

#include "platform/tqwin_types.h"

// A module is a shared object (or the executable) of the process. Its handle
// is what window classes and resources belong to. TQ_THIS_MODULE gives the
// handle of the module whose code uses it; linking the CMake target tqwin
// brings the small helper that provides it into that module. When the module
// is unloaded (dlclose), the helper unregisters the module's classes and
// drops its resources, so a module loaded again adds them afresh.

extern "C" __attribute__((visibility("hidden"))) HINSTANCE TqThisModuleHandle();
#define TQ_THIS_MODULE (TqThisModuleHandle())

// The module that contains `address`, or null. [any thread]
TQWIN_API HINSTANCE TqModuleFromAddress(const void* address);

// Unregisters every class of `module`, drops its resources (their handles
// become invalid) and gives its surviving windows the default window
// procedure. Called by the helper when its module is unloaded. [any thread]
TQWIN_API void TqReleaseModule(HINSTANCE module);
