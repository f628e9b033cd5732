// Database selection.
#include "database/database_selection.h"

#include <cstdio>

namespace {

bool IsDatabaseIndex(int32_t index)
{
    return index >= 0 && index < kDatabaseCount;
}

// Opens and reads one candidate; true when its tables were accepted.
bool ReadCandidate(const DatabaseFolder* folder, int32_t index, FeatureDatabase* read)
{
    // No fclose is needed here: ReadFeatureDatabase closes the file on every outcome, and after a
    // rejection it leaves the record empty for the next candidate.
    std::FILE* file = OpenSetupFile(folder, index);
    if (file == nullptr) return false;
    return ReadFeatureDatabase(file, read) == FeatureDatabaseCheck::Accepted;
}

}  // namespace

std::FILE* OpenSetupFile(const DatabaseFolder* folder, int32_t index)
{
    // The index must be checked before it subscripts setupPaths; kNoDatabase (-1) stops here.
    if (!IsDatabaseIndex(index)) return nullptr;
    return std::fopen(folder->setupPaths[index], "rb");
}

int32_t OpenStartupDatabase(const DatabaseFolder* folder, int32_t preferredIndex, FeatureDatabase* read)
{
    if (IsDatabaseIndex(preferredIndex) && ReadCandidate(folder, preferredIndex, read))
        return preferredIndex;
    // With preferredIndex 1 the order of attempts is 1, 0, 2. With -1 nothing is skipped and the
    // order is 0, 1, 2.
    for (int32_t index = 0; index < kDatabaseCount; ++index) {
        if (index == preferredIndex) continue;  // already tried
        if (ReadCandidate(folder, index, read)) return index;
    }
    return kNoDatabase;
}

std::string DatabaseFileProblem(const DatabaseFolder* folder, int32_t index)
{
    if (!IsDatabaseIndex(index)) return "no database " + std::to_string(index);
    const std::string name = kSetupFileNames[index];
    std::FILE* file = OpenSetupFile(folder, index);
    if (file == nullptr) return name + " is missing";
    FeatureDatabase read;
    const FeatureDatabaseCheck check = ReadFeatureDatabase(file, &read);
    // An accepted read leaves tables allocated in this local record, which has no destructor to
    // release them. After a rejection the call finds only null pointers.
    FreeFeatureDatabase(&read);
    if (check == FeatureDatabaseCheck::Accepted) return std::string();
    return name + ": " + FeatureDatabaseCheckText(check);
}

const char* DatabaseStatusText(bool databaseLoaded)
{
    return databaseLoaded ? "Data Base opened!" : "Data Base not found!";
}
