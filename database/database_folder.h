// Where the three setup files (feature databases) live: path splitting, the
// default folder beside the host executable, and the setup file paths.
// Touches no file. [host thread]
#pragma once

#include <cstddef>
#include <cstdint>

// Database indices, in the order of the "Data Base" choices.
constexpr int32_t kDatabaseMit = 0;
constexpr int32_t kDatabaseCipic = 1;
constexpr int32_t kDatabaseCiair = 2;
constexpr int32_t kDatabaseCount = 3;
constexpr int32_t kNoDatabase = -1;

// Setup file names by database index.
inline constexpr const char* kSetupFileNames[kDatabaseCount] = {
    "SetupTavmir_MIT.dat",
    "SetupTavmir_CIPIC.dat",
    "SetupTavmir_CIAIR.dat",
};
constexpr size_t kLongestSetupFileNameChars = 21;  // "SetupTavmir_CIPIC.dat"

// Folder text: at most 259 characters and the terminator.
constexpr size_t kDatabaseDirChars = 260;
// Any folder, one separator, the longest file name, the terminator.
constexpr size_t kSetupPathChars = kDatabaseDirChars + 1 + kLongestSetupFileNameChars;

// Path component buffers of SplitPath.
constexpr size_t kPathDriveChars = 3;  // "C:" and the terminator
constexpr size_t kPathPartChars = 260;

struct DatabaseFolder {
    char dbDir[kDatabaseDirChars] = {};                      // also property "Data Base Dir"
    char setupPaths[kDatabaseCount][kSetupPathChars] = {};  // by database index
};

// Splits a path by the Windows rules, with both '\' and '/' as separators:
// drive "C:" (a letter and a colon at the start), directory up to and
// including the last separator, file name, and extension from the last dot
// of the final component on (dot included). Components always come out
// terminated; one longer than its buffer is cut. A null text is empty.
void SplitPath(const char* text, char (&drive)[kPathDriveChars], char (&dir)[kPathPartChars],
               char (&fname)[kPathPartChars], char (&ext)[kPathPartChars]);

// Sets dbDir and the three setup paths from a folder or file text: without an
// extension the text names the folder itself, with one the folder holding it
// (drive and directory, trailing separator kept). Paths are dbDir + "/" +
// file name. A null text is empty. A folder over 259 characters is cut in
// dbDir (the property's text) and never searched: the setup paths are then
// empty and the result false. Tells nobody; the owner reports the new folder.
bool BuildDatabasePaths(DatabaseFolder* folder, const char* text);

// Empties the setup paths, so that no file is searched for.
void ClearSetupPaths(DatabaseFolder* folder);

// The folder named "Database" beside the host executable: drive and directory
// of executablePath followed by "Database". False when that is over 259
// characters: out then holds it cut, for display only.
bool DefaultDatabaseFolder(const char* executablePath, char (&out)[kDatabaseDirChars]);
