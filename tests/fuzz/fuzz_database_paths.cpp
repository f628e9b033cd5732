// Fuzz target: splitting of folder and file texts, the database folder and
// the setup file paths, on arbitrary bytes (the text ends at the first NUL
// or at the end of the input).
//
// Every output buffer is a heap block of exactly its declared size, so a
// write past one is caught by AddressSanitizer; each must hold its
// terminator, and the parts must be the pieces of the text the rules name.
#include <cstdint>
#include <cstring>
#include <string>

#include "database/database_folder.h"
#include "fuzz/fuzz_check.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

template <size_t Size>
bool Terminated(const char (&buffer)[Size]) {
    return std::memchr(buffer, '\0', Size) != nullptr;
}

// A part that is not cut is shorter than its buffer's room.
template <size_t Size>
bool Cut(const std::string& part, const char (&)[Size]) {
    return part.size() == Size - 1;
}

template <size_t Size>
std::string CutTo(const std::string& text, const char (&)[Size]) {
    return text.substr(0, Size - 1);
}

template <typename Array>
Array* MakePatterned() {
    auto* block = new Array[1];
    std::memset(block, 0x5A, sizeof(Array));
    return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const char* text = input.c_str();
    const std::string whole(text);  // up to the first NUL

    using Drive = char[kPathDriveChars];
    using Part = char[kPathPartChars];
    Drive* drive = MakePatterned<Drive>();
    Part* dir = MakePatterned<Part>();
    Part* fname = MakePatterned<Part>();
    Part* ext = MakePatterned<Part>();
    SplitPath(text, *drive, *dir, *fname, *ext);
    FUZZ_CHECK(Terminated(*drive) && Terminated(*dir) && Terminated(*fname) && Terminated(*ext));
    const std::string d(*drive), p(*dir), f(*fname), e(*ext);

    // Each part is what the rules make of it.
    FUZZ_CHECK(d.empty() || (d.size() == 2 && d[1] == ':'));
    FUZZ_CHECK(p.empty() || IsSeparator(p.back()) || Cut(p, *dir));
    for (char c : f) FUZZ_CHECK(!IsSeparator(c));
    for (char c : e) FUZZ_CHECK(!IsSeparator(c));
    FUZZ_CHECK(e.empty() || (e[0] == '.' && e.find('.', 1) == std::string::npos));
    if (e.empty() && !Cut(f, *fname)) FUZZ_CHECK(f.find('.') == std::string::npos);
    // ... and they are the text's pieces, in order, as far as none is cut.
    FUZZ_CHECK(whole.compare(0, d.size(), d) == 0);
    FUZZ_CHECK(whole.compare(d.size(), p.size(), p) == 0);
    if (!Cut(p, *dir)) {
        FUZZ_CHECK(whole.compare(d.size() + p.size(), f.size(), f) == 0);
        if (!Cut(f, *fname)) {
            FUZZ_CHECK(whole.compare(d.size() + p.size() + f.size(), std::string::npos, e) == 0 || Cut(e, *ext));
            if (!Cut(e, *ext)) FUZZ_CHECK(d + p + f + e == whole);
        }
    }
    const bool partsWhole = !Cut(p, *dir) && !Cut(f, *fname) && !Cut(e, *ext);

    // The folder and its three setup paths.
    auto* folder = new DatabaseFolder;
    std::memset(folder, 0x5A, sizeof *folder);
    const bool folderFits = BuildDatabasePaths(folder, text);
    FUZZ_CHECK(Terminated(folder->dbDir));
    const std::string dbDir(folder->dbDir);
    FUZZ_CHECK(whole.compare(0, dbDir.size(), dbDir) == 0);
    if (partsWhole) FUZZ_CHECK(dbDir == CutTo(e.empty() ? whole : d + p, folder->dbDir));
    for (int32_t index = 0; index < kDatabaseCount; ++index) {
        FUZZ_CHECK(Terminated(folder->setupPaths[index]));
        // A folder cut to its field is never searched.
        FUZZ_CHECK(std::string(folder->setupPaths[index]) ==
                   (folderFits ? dbDir + "/" + kSetupFileNames[index] : std::string()));
    }

    // The default folder beside an executable of that name, and the paths
    // the construction forms from it.
    using Dir = char[kDatabaseDirChars];
    Dir* defaultDir = MakePatterned<Dir>();
    const bool defaultFits = DefaultDatabaseFolder(text, *defaultDir);
    FUZZ_CHECK(Terminated(*defaultDir));
    if (partsWhole) FUZZ_CHECK(defaultFits == ((d + p).size() + 8 < kDatabaseDirChars));
    if (partsWhole) FUZZ_CHECK(std::string(*defaultDir) == CutTo(d + p + "Database", *defaultDir));
    BuildDatabasePaths(folder, *defaultDir);
    FUZZ_CHECK(Terminated(folder->dbDir));
    if (partsWhole && (d + p).size() + 8 < kDatabaseDirChars)
        FUZZ_CHECK(std::string(folder->dbDir) == d + p + "Database");

    delete[] defaultDir;
    delete folder;
    delete[] ext;
    delete[] fname;
    delete[] dir;
    delete[] drive;
    return 0;
}
