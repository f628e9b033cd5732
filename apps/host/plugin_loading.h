// Loading the plug-in: the library beside the executable, its three entry
// points, and the channel counts it declares.
#pragma once

#include <string>

#include "apps/host/host_app.h"

// The plug-in file in the executable's folder, or in an installed tree's
// library folder (apps/common/install_layout.h).
std::string DefaultPluginPath();

// Installed, the plug-in's own default (a Database folder beside this
// program) finds nothing: the installed tree's database folder, for the
// host to set. Empty in the build tree.
std::string InstalledDatabaseFolder();

// Opens the library into `app` and finds its entry points; false with
// `error` set when it cannot be used.
bool LoadPlugin(HostApp* app, const std::string& path, LoadEffectFunction* loadEffect, std::string* error);
