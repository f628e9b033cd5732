// The plug-in's resources: the main dialog's template and its icon, added
// to the windowing layer as resources of the module this code is compiled
// into (TQ_THIS_MODULE).
#pragma once

#include <cstdint>

// Dialog template 5: the main dialog, 591 x 337 dialog units, hidden.
constexpr uintptr_t kMainDialogTemplateId = 5;
// Icon group 102: the main dialog's big icon, 16, 32, 48 and 256 pixels.
constexpr uintptr_t kMainIconGroupId = 102;

// Adds the template and the icon group to this module's resources unless
// they are there already; safe to call any number of times, from any
// thread. The layer drops them when the module is unloaded; the next call
// after that adds them again. [host thread]
void RegisterPlugInResources();
