// The three functions the plug-in library exports. [host thread]
#include <cstring>
#include <new>

#include "effect/plug_in.h"
#include "host/tq_effect.h"

extern "C" {

TQEffect* LoadEffect(HostCallback callback, intptr_t hostContext, TQWindowHandle parentWindow) {
    // Construction itself never fails; only the allocation can.
    try {
        return new (std::nothrow) PlugIn(callback, hostContext, parentWindow);
    } catch (...) {
        return nullptr;
    }
}

int32_t UnLoadEffect(TQEffect* effect) {
    delete effect;
    return 1;
}

void TQORVSDefProps(char* text, int32_t* value, DefaultProps* props) {
    if (text != nullptr) std::strncpy(text, kEffectName, kEffectNameBytes);
    if (value != nullptr) *value = 75;
    if (props != nullptr) {
        props->inputChannels = 2;
        props->outputChannels = 2;
        props->fourth = 7;
        props->fifth = 1;
    }
}

}  // extern "C"
