// Loading the plug-in: the library beside the executable, its three entry
// points, and the channel counts it declares.
#pragma once

#include <string>

#include "apps/host/host_app.h"

// The plug-in file in the executable's folder.
std::string DefaultPluginPath();

// Opens the library into `app` and finds its entry points; false with
// `error` set when it cannot be used.
bool LoadPlugin(HostApp* app, const std::string& path, LoadEffectFunction* loadEffect, std::string* error);
