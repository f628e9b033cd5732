/*
 * Locates what ships with a program by trying two places derived from the executable's path, the
 * build-tree one first. Paths are cut as plain text at their last slash, so links are not
 * resolved.
 */
#include "apps/common/install_layout.h"

#include <sys/stat.h>

namespace {

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// PREFIX/ of an executable in PREFIX/bin/ (or in any folder): the folder
// above its own.
std::string PrefixOf(const std::string& executablePath) {
    std::string folder = FolderOf(executablePath);
    // A bare program name means the current folder, whose parent cannot be cut out of the text.
    if (folder == "./") return "../";
    // Without its trailing slash, "/opt/x/bin" can be cut at the slash before, which leaves
    // "/opt/x/".
    folder.pop_back();
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos) return "./";
    return folder.substr(0, slash + 1);
}

}  // namespace

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "./";
    return path.substr(0, slash + 1);
}

std::string ShippedPath(const std::string& executablePath, const char* installedFolder, const std::string& name) {
    const std::string beside = FolderOf(executablePath) + name;
    if (Exists(beside)) return beside;
    const std::string installed = PrefixOf(executablePath) + installedFolder + "/" + name;
    if (Exists(installed)) return installed;
    return beside;
}

std::string ToolDatabaseFolder(const std::string& executablePath) {
    return ShippedPath(executablePath, kInstalledDataFolder, "Database");
}
