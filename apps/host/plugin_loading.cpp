/*
 * Locates the plug-in and the installed databases from the executable's own path, and loads the
 * plug-in. LoadPlugin checks the file, maps it, looks up three entry points and asks for the
 * channel counts, stopping at the first failure with a one-line reason. It creates no effect:
 * RunHost does that through the returned loadEffect, and HostMain later ends it through
 * app->unloadEffect.
 */
#include "apps/host/plugin_loading.h"

#include <dlfcn.h>

#include "apps/common/install_layout.h"
#include "apps/common/tool_support.h"
#include "apps/host/elf_check.h"

namespace {

constexpr const char* kPluginFileName = "Tavmir3D.so";

// Built from the returned length, so a failed call, which returns 0, gives an empty string.
std::string ExecutableFile() {
    char path[4096] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, length);
}

}  // namespace

std::string DefaultPluginPath() { return ShippedPath(ExecutableFile(), kInstalledLibraryFolder, kPluginFileName); }

// Empty when the databases are in "Database" beside the executable; PointAtInstalledDatabases then
// leaves the plug-in's own folder setting alone.
std::string InstalledDatabaseFolder() {
    const std::string executable = ExecutableFile();
    const std::string folder = ToolDatabaseFolder(executable);
    return folder == FolderOf(executable) + "Database" ? std::string() : folder;
}

bool LoadPlugin(HostApp* app, const std::string& path, LoadEffectFunction* loadEffect, std::string* error) {
    std::string unfit;
    if (!CheckSharedObjectFile(path, &unfit)) {
        *error = "cannot load plug-in " + QuotedForMessage(path, '"') + ": " + unfit;
        return false;
    }
    // RTLD_NOW makes an unresolved function fail here and not at its first call, perhaps on the
    // audio thread. RTLD_LOCAL keeps the plug-in's symbols from resolving references in libraries
    // loaded later.
    app->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (app->library == nullptr) {
        // dlerror clears its message when called, so the answer is kept and tested for null before
        // it is appended.
        const char* reason = dlerror();
        *error = "cannot load plug-in " + QuotedForMessage(path, '"') + ": " + (reason != nullptr ? reason : "unknown reason");
        return false;
    }
    void* load = dlsym(app->library, "LoadEffect");
    void* unload = dlsym(app->library, "UnLoadEffect");
    void* defProps = dlsym(app->library, "TQORVSDefProps");
    const char* missing = load == nullptr ? "LoadEffect" : unload == nullptr ? "UnLoadEffect"
                                                       : defProps == nullptr ? "TQORVSDefProps" : nullptr;
    if (missing != nullptr) {
        *error = "plug-in " + QuotedForMessage(path, '"') + " has no entry point " + missing;
        return false;
    }
    *loadEffect = reinterpret_cast<LoadEffectFunction>(load);
    app->unloadEffect = reinterpret_cast<UnLoadEffectFunction>(unload);

    // Only the channel counts in props are used; name and value just receive what the call writes.
    char name[16] = {};
    int32_t value = 0;
    DefaultProps props{};
    reinterpret_cast<DefPropsFunction>(defProps)(name, &value, &props);
    if (props.inputChannels != 2 || props.outputChannels != 2) {
        *error = "plug-in " + QuotedForMessage(path, '"') + " has " + std::to_string(props.inputChannels) + " inputs and " +
                 std::to_string(props.outputChannels) + " outputs; this host runs two of each";
        return false;
    }
    return true;
}
