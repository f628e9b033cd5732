// Database selection.
#include "database/database_selection.h"

#include <cstdio>

#include "dsp/analysis.h"

namespace {

bool IsDatabaseIndex(int32_t index)
{
    return index >= 0 && index < kDatabaseCount;
}

// Opens the setup file of `index` as the database file; false when it does
// not open.
bool OpenSetupFile(Analysis* analysis, const DatabaseFolder* folder, int32_t index)
{
    std::FILE* file = std::fopen(folder->setupPaths[index], "rb");
    if (file == nullptr) return false;
    analysis->database.dbFile = file;
    return true;
}

// Opens and reads one candidate; true when its tables were accepted.
bool ReadCandidate(Analysis* analysis, const DatabaseFolder* folder, int32_t index)
{
    if (!OpenSetupFile(analysis, folder, index)) return false;
    FeatureDatabaseCheck check = FeatureDatabaseCheck::NoFile;
    ReadFeatureDatabase(analysis, &check);
    return check == FeatureDatabaseCheck::Accepted;
}

}  // namespace

int32_t OpenStartupDatabase(Analysis* analysis, const DatabaseFolder* folder,
                            int32_t preferredIndex)
{
    if (IsDatabaseIndex(preferredIndex) && ReadCandidate(analysis, folder, preferredIndex))
        return preferredIndex;
    for (int32_t index = 0; index < kDatabaseCount; ++index) {
        if (index == preferredIndex) continue;  // already tried
        if (ReadCandidate(analysis, folder, index)) return index;
    }
    return kNoDatabase;
}

bool SwitchDatabase(Analysis* analysis, const DatabaseFolder* folder, int32_t newIndex,
                    int32_t* dbIndex, FeatureDatabaseCheck* check)
{
    if (check != nullptr) *check = FeatureDatabaseCheck::NoFile;
    analysis->database.dbLoaded = 0;
    if (!IsDatabaseIndex(newIndex) || !OpenSetupFile(analysis, folder, newIndex)) return false;

    *dbIndex = newIndex;
    TearDownAnalysis(analysis);
    ReadFeatureDatabase(analysis, check);
    SetUpAnalysis(analysis);
    return true;
}

const char* DatabaseStatusText(const FeatureDatabase& database)
{
    return database.dbLoaded != 0 ? "Data Base opened!" : "Data Base not found!";
}
