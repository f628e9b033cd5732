// Database folder and setup file paths.
#include "database/database_folder.h"

#include <cstring>

namespace {

constexpr char kPathSeparator = '/';

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool IsDriveLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Where the components of a path end: [0, driveEnd) drive,
// [driveEnd, dirEnd) directory, [dirEnd, fnameEnd) file name,
// [fnameEnd, length) extension.
struct PathSplit {
    size_t driveEnd = 0;
    size_t dirEnd = 0;
    size_t fnameEnd = 0;
    size_t length = 0;
};

PathSplit LocatePathParts(const char* text)
{
    PathSplit split;
    split.length = std::strlen(text);
    if (split.length >= 2 && IsDriveLetter(text[0]) && text[1] == ':') split.driveEnd = 2;

    split.dirEnd = split.driveEnd;
    for (size_t i = split.driveEnd; i < split.length; ++i) {
        if (IsSeparator(text[i])) split.dirEnd = i + 1;
    }

    split.fnameEnd = split.length;
    for (size_t i = split.length; i > split.dirEnd; --i) {
        if (text[i - 1] == '.') {
            split.fnameEnd = i - 1;
            break;
        }
    }
    return split;
}

// Copies text[begin, end) into a buffer of `size` characters, cut to fit and
// always terminated.
void CopyRange(char* out, size_t size, const char* text, size_t begin, size_t end)
{
    size_t count = end - begin;
    if (count > size - 1) count = size - 1;
    std::memcpy(out, text + begin, count);
    out[count] = '\0';
}

// Appends text to the terminated string in a buffer of `size` characters,
// cut to fit.
void Append(char* out, size_t size, const char* text)
{
    const size_t used = std::strlen(out);
    if (used >= size - 1) return;
    CopyRange(out + used, size - used, text, 0, std::strlen(text));
}

}  // namespace

void SplitPath(const char* text, char (&drive)[kPathDriveChars], char (&dir)[kPathPartChars],
               char (&fname)[kPathPartChars], char (&ext)[kPathPartChars])
{
    if (text == nullptr) text = "";
    const PathSplit split = LocatePathParts(text);
    CopyRange(drive, sizeof drive, text, 0, split.driveEnd);
    CopyRange(dir, sizeof dir, text, split.driveEnd, split.dirEnd);
    CopyRange(fname, sizeof fname, text, split.dirEnd, split.fnameEnd);
    CopyRange(ext, sizeof ext, text, split.fnameEnd, split.length);
}

bool BuildDatabasePaths(DatabaseFolder* folder, const char* text)
{
    if (text == nullptr) text = "";
    const PathSplit split = LocatePathParts(text);
    // Drive, directory and file name are contiguous in the text, so the
    // folder is a prefix of it.
    const bool namesFolder = split.fnameEnd == split.length;
    const size_t folderEnd = namesFolder ? split.length : split.dirEnd;
    CopyRange(folder->dbDir, sizeof folder->dbDir, text, 0, folderEnd);
    if (folderEnd >= sizeof folder->dbDir) {
        ClearSetupPaths(folder);
        return false;
    }

    const char separator[2] = {kPathSeparator, '\0'};
    for (int32_t index = 0; index < kDatabaseCount; ++index) {
        char* path = folder->setupPaths[index];
        CopyRange(path, kSetupPathChars, folder->dbDir, 0, std::strlen(folder->dbDir));
        Append(path, kSetupPathChars, separator);
        Append(path, kSetupPathChars, kSetupFileNames[index]);
    }
    return true;
}

void ClearSetupPaths(DatabaseFolder* folder)
{
    for (int32_t index = 0; index < kDatabaseCount; ++index) folder->setupPaths[index][0] = '\0';
}

bool DefaultDatabaseFolder(const char* executablePath, char (&out)[kDatabaseDirChars])
{
    if (executablePath == nullptr) executablePath = "";
    const PathSplit split = LocatePathParts(executablePath);
    CopyRange(out, sizeof out, executablePath, 0, split.dirEnd);
    Append(out, sizeof out, "Database");
    return split.dirEnd + std::strlen("Database") < sizeof out;
}
