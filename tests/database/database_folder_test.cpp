// Database folder, setup paths and path splitting.
#include "database/database_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// head, count copies of c, tail (built by appending: GCC 12 warns wrongly
// about "/" + std::string(...) here).
std::string Repeated(const char* head, size_t count, char c, const char* tail = "")
{
    return std::string(head).append(count, c).append(tail);
}

struct SplitCase {
    const char* text;
    const char* drive;
    const char* dir;
    const char* fname;
    const char* ext;
};

TEST(SplitPath, SplitsByWindowsRulesWithBothSeparators)
{
    const SplitCase cases[] = {
        {"C:\\dir\\name.ext", "C:", "\\dir\\", "name", ".ext"},
        {"/opt/audio/host", "", "/opt/audio/", "host", ""},
        {"d:/mixed\\seps/file.dat", "d:", "/mixed\\seps/", "file", ".dat"},
        {"/a/b.c/d.tar.gz", "", "/a/b.c/", "d.tar", ".gz"},  // last dot of the last component
        {"C:name", "C:", "", "name", ""},
        {"C:", "C:", "", "", ""},
        {"1:\\x", "", "1:\\", "x", ""},  // no drive letter
        {"name.", "", "", "name", "."},
        {".hidden", "", "", "", ".hidden"},
        {"/trailing/", "", "/trailing/", "", ""},
        {"", "", "", "", ""},
    };
    for (const SplitCase& c : cases) {
        char drive[kPathDriveChars];
        char dir[kPathPartChars];
        char fname[kPathPartChars];
        char ext[kPathPartChars];
        SplitPath(c.text, drive, dir, fname, ext);
        EXPECT_STREQ(drive, c.drive) << c.text;
        EXPECT_STREQ(dir, c.dir) << c.text;
        EXPECT_STREQ(fname, c.fname) << c.text;
        EXPECT_STREQ(ext, c.ext) << c.text;
    }
}

TEST(SplitPath, NullIsEmptyAndLongComponentsAreCutTerminated)
{
    char drive[kPathDriveChars] = "x";
    char dir[kPathPartChars] = "x";
    char fname[kPathPartChars] = "x";
    char ext[kPathPartChars] = "x";
    SplitPath(nullptr, drive, dir, fname, ext);
    EXPECT_STREQ(drive, "");
    EXPECT_STREQ(dir, "");
    EXPECT_STREQ(fname, "");
    EXPECT_STREQ(ext, "");

    const std::string longDir = Repeated("/", 400, 'd', "/");
    const std::string longName = std::string(400, 'n');
    const std::string longExt = Repeated(".", 400, 'e');
    SplitPath((longDir + longName + longExt).c_str(), drive, dir, fname, ext);
    EXPECT_EQ(std::string(dir), longDir.substr(0, kPathPartChars - 1));
    EXPECT_EQ(std::string(fname), longName.substr(0, kPathPartChars - 1));
    EXPECT_EQ(std::string(ext), longExt.substr(0, kPathPartChars - 1));
}

TEST(DefaultDatabaseFolder, IsDatabaseBesideTheExecutable)
{
    const struct {
        const char* executable;
        const char* folder;
    } cases[] = {
        {"D:\\Audio\\host.exe", "D:\\Audio\\Database"},
        {"/opt/audio/host", "/opt/audio/Database"},
        {"/host", "/Database"},
        {"C:host.exe", "C:Database"},
        {"host", "Database"},
        {nullptr, "Database"},
    };
    for (const auto& c : cases) {
        char folder[kDatabaseDirChars];
        DefaultDatabaseFolder(c.executable, folder);
        EXPECT_STREQ(folder, c.folder) << (c.executable ? c.executable : "(null)");
    }

    // A folder longer than its field: cut and terminated for display, and
    // reported as not fitting; the longest that fits is 259 characters.
    const std::string longDir = Repeated("/", 300, 'a', "/");
    char folder[kDatabaseDirChars];
    EXPECT_FALSE(DefaultDatabaseFolder((longDir + "host").c_str(), folder));
    EXPECT_EQ(std::string(folder), (longDir + "Database").substr(0, kDatabaseDirChars - 1));
    const size_t inner = kDatabaseDirChars - 1 - 8 - 2;   // "/...b/Database": 259 characters
    EXPECT_TRUE(DefaultDatabaseFolder(Repeated("/", inner, 'b', "/host").c_str(), folder));
    EXPECT_EQ(std::string(folder), Repeated("/", inner, 'b', "/Database"));
    EXPECT_FALSE(DefaultDatabaseFolder(Repeated("/", inner + 1, 'b', "/host").c_str(), folder));
}

struct FolderCase {
    const char* text;
    const char* dbDir;
};

TEST(BuildDatabasePaths, FolderTextsAndFileTexts)
{
    const FolderCase cases[] = {
        {"D:\\Audio\\Database", "D:\\Audio\\Database"},
        {"/opt/audio/Database", "/opt/audio/Database"},
        {"/opt/sets/", "/opt/sets/"},  // trailing separator kept: paths get two
        {"E:\\sets\\", "E:\\sets\\"},
        {"/opt/sets/SetupTavmir_MIT.dat", "/opt/sets/"},  // a file: its folder
        {"E:\\sets\\SetupTavmir_MIT.dat", "E:\\sets\\"},
        {"/opt/hrtf/sets.new", "/opt/hrtf/"},  // dotted last component counts as a file
        {"E:\\hrtf\\sets.new", "E:\\hrtf\\"},
        {"/opt/sets.d/db", "/opt/sets.d/db"},  // a dot in an inner component does not
        {"Database", "Database"},              // relative folder
        {"C:", "C:"},
        {"", ""},
    };
    for (const FolderCase& c : cases) {
        DatabaseFolder folder;
        BuildDatabasePaths(&folder, c.text);
        EXPECT_STREQ(folder.dbDir, c.dbDir) << c.text;
        for (int32_t index = 0; index < kDatabaseCount; ++index) {
            EXPECT_EQ(std::string(folder.setupPaths[index]),
                      std::string(c.dbDir) + "/" + kSetupFileNames[index])
                << c.text;
        }
    }
}

TEST(BuildDatabasePaths, IndexOrderAndFileNames)
{
    DatabaseFolder folder;
    BuildDatabasePaths(&folder, "/opt/audio/Database");
    EXPECT_STREQ(folder.setupPaths[kDatabaseMit], "/opt/audio/Database/SetupTavmir_MIT.dat");
    EXPECT_STREQ(folder.setupPaths[kDatabaseCipic], "/opt/audio/Database/SetupTavmir_CIPIC.dat");
    EXPECT_STREQ(folder.setupPaths[kDatabaseCiair], "/opt/audio/Database/SetupTavmir_CIAIR.dat");
    EXPECT_EQ(std::strlen(kSetupFileNames[kDatabaseCipic]), kLongestSetupFileNameChars);

    // A new text replaces everything of the old one; a null text is empty.
    BuildDatabasePaths(&folder, nullptr);
    EXPECT_STREQ(folder.dbDir, "");
    EXPECT_STREQ(folder.setupPaths[kDatabaseCiair], "/SetupTavmir_CIAIR.dat");
}

// The folder record between two guard blocks, every byte pre-filled, so a
// write past any field or past the record shows.
struct GuardedFolder {
    unsigned char before[64];
    DatabaseFolder folder;
    unsigned char after[64];
};

void ExpectGuardsIntact(const GuardedFolder& guarded)
{
    for (unsigned char byte : guarded.before) ASSERT_EQ(byte, 0xA5);
    for (unsigned char byte : guarded.after) ASSERT_EQ(byte, 0xA5);
}

TEST(BuildDatabasePaths, LongFoldersFitOrAreShownCutAndNeverSearched)
{
    const std::string name250 = Repeated("/", 248, 'f', "/");     // 250 characters
    const std::string name259 = Repeated("/", 258, 'g');           // the longest that fits
    const std::string name400 = Repeated("/", 399, 'h');           // cut to 259
    const std::string file400 = Repeated("/", 396, 'i', "/x.dat");  // its folder is cut

    const std::string name260 = Repeated("/", 259, 'j');           // one too many
    const struct {
        std::string text;
        std::string dbDir;
        bool fits;
    } cases[] = {
        {name250, name250, true},
        {name259, name259, true},
        {name260, name260.substr(0, kDatabaseDirChars - 1), false},
        {name400, name400.substr(0, kDatabaseDirChars - 1), false},
        {file400, file400.substr(0, kDatabaseDirChars - 1), false},
    };
    for (const auto& c : cases) {
        GuardedFolder guarded;
        std::memset(static_cast<void*>(&guarded), 0xA5, sizeof guarded);
        EXPECT_EQ(BuildDatabasePaths(&guarded.folder, c.text.c_str()), c.fits) << c.text.size();
        ExpectGuardsIntact(guarded);
        EXPECT_EQ(std::string(guarded.folder.dbDir), c.dbDir) << c.text.size();
        for (int32_t index = 0; index < kDatabaseCount; ++index) {
            // Whole paths, never cut ones: a folder that does not fit gives none.
            EXPECT_EQ(std::string(guarded.folder.setupPaths[index]),
                      c.fits ? c.dbDir + "/" + kSetupFileNames[index] : std::string())
                << c.text.size();
        }
    }
}

}  // namespace
