// Where a tool finds what ships with it. In the build tree everything sits
// beside the programs (build/Tavmir3D.so, build/Database); installed, a
// program in PREFIX/bin finds the plug-in and the windowing library in
// PREFIX/lib/tavmir3d and the databases in PREFIX/share/tavmir3d. Both are
// taken relative to the running executable, so a prefix works wherever it
// is copied. Touches no file but to ask whether one exists.
#pragma once

#include <string>

// Below the prefix of an installed tree.
inline constexpr const char* kInstalledLibraryFolder = "lib/tavmir3d";
inline constexpr const char* kInstalledDataFolder = "share/tavmir3d";

// The folder of a path, with its trailing '/'; "./" for a bare name.
std::string FolderOf(const std::string& path);

// NAME beside the executable when it exists there, else NAME in the
// installed tree's folder (PREFIX/<installedFolder>/NAME) when that exists,
// else the one beside (so that messages name the build-tree place).
std::string ShippedPath(const std::string& executablePath, const char* installedFolder, const std::string& name);

// The "Database" folder the tools read by default, by the rule above.
std::string ToolDatabaseFolder(const std::string& executablePath);
