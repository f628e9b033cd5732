// Which database is read at start-up and by a switch (the owner's sequence:
// open, tear down, read, adopt, set up); the status text.
#include "database/database_selection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "database/feature_file_builder.h"
#include "dsp/analysis.h"

namespace {

enum class SetupFile { Missing, Valid, Rejected };

// The owner's start-up: read, and adopt what was read.
int32_t StartUp(Analysis* analysis, const DatabaseFolder* folder, int32_t preferred)
{
    FeatureDatabase read;
    const int32_t index = OpenStartupDatabase(folder, preferred, &read);
    if (index != kNoDatabase) AdoptFeatureDatabase(analysis, &read);
    EXPECT_TRUE(HoldsNoTables(read));
    return index;
}

// The owner's switch, as the effect runs it inside its bracket: false when
// the file does not open (nothing but dbLoaded changes).
bool SwitchTo(Analysis* analysis, const DatabaseFolder* folder, int32_t newIndex, int32_t* dbIndex,
              FeatureDatabaseCheck* check)
{
    *check = FeatureDatabaseCheck::NoFile;
    MarkDatabaseNotLoaded(analysis);
    std::FILE* file = OpenSetupFile(folder, newIndex);
    if (file == nullptr) return false;
    *dbIndex = newIndex;
    TearDownAnalysis(analysis);
    FeatureDatabase read;
    *check = ReadFeatureDatabase(file, &read);
    AdoptFeatureDatabase(analysis, &read);
    SetUpAnalysis(analysis);
    return true;
}

// Positions of a valid setup file, different per index so the test sees
// which file was read.
int32_t PositionsOf(int32_t index)
{
    return 5 + 2 * index;
}

FeatureFileContents ValidContentsOf(int32_t index)
{
    return MakeFeatureContents(3, PositionsOf(index), 100.0 * index);
}

// A folder of its own per test, filled with setup files on request.
class DatabaseSelectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseFolder = TestFileFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        UseFolder("first");
    }

    void UseFolder(const std::string& name)
    {
        const std::filesystem::path path = baseFolder / name;
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        BuildDatabasePaths(&folder, path.c_str());
    }

    void Place(int32_t index, SetupFile kind)
    {
        const std::filesystem::path path = folder.setupPaths[index];
        std::filesystem::remove(path);
        if (kind == SetupFile::Valid) WriteBytes(path, FeatureFileBytes(ValidContentsOf(index)));
        // One position only: the reader rejects it.
        if (kind == SetupFile::Rejected) WriteBytes(path, FeatureFileBytes(MakeFeatureContents(3, 1)));
    }

    void PlaceAll(SetupFile mit, SetupFile cipic, SetupFile ciair)
    {
        Place(kDatabaseMit, mit);
        Place(kDatabaseCipic, cipic);
        Place(kDatabaseCiair, ciair);
    }

    std::filesystem::path baseFolder;
    DatabaseFolder folder;
};

TEST_F(DatabaseSelectionTest, StartUpReadsThePreferredFileElseTheFirstGoodOne)
{
    using F = SetupFile;
    const struct {
        const char* label;
        SetupFile mit, cipic, ciair;
        int32_t preferred;
        int32_t expected;
    } cases[] = {
        {"all present", F::Valid, F::Valid, F::Valid, kDatabaseCipic, kDatabaseCipic},
        {"CIPIC missing", F::Valid, F::Missing, F::Valid, kDatabaseCipic, kDatabaseMit},
        {"CIPIC rejected, MIT good", F::Valid, F::Rejected, F::Valid, kDatabaseCipic, kDatabaseMit},
        {"only CIAIR", F::Missing, F::Missing, F::Valid, kDatabaseCipic, kDatabaseCiair},
        {"MIT rejected, CIAIR good", F::Rejected, F::Missing, F::Valid, kDatabaseCipic, kDatabaseCiair},
        {"preferred CIAIR missing", F::Missing, F::Valid, F::Missing, kDatabaseCiair, kDatabaseCipic},
        {"preferred out of range", F::Valid, F::Valid, F::Valid, 3, kDatabaseMit},
        {"none present", F::Missing, F::Missing, F::Missing, kDatabaseCipic, kNoDatabase},
        {"all rejected", F::Rejected, F::Rejected, F::Rejected, kDatabaseCipic, kNoDatabase},
    };
    const int descriptorsBefore = OpenDescriptorCount();
    for (const auto& c : cases) {
        PlaceAll(c.mit, c.cipic, c.ciair);
        Analysis analysis;
        InitAnalysis(&analysis, 44100, 512, 1);
        const int32_t index = StartUp(&analysis, &folder, c.preferred);
        EXPECT_EQ(index, c.expected) << c.label;
        const FeatureDatabase& db = analysis.database;
        if (c.expected == kNoDatabase) {
            EXPECT_EQ(analysis.dbLoaded, 0) << c.label;
            EXPECT_EQ(db.positionCount, 0) << c.label;
            EXPECT_TRUE(HoldsNoTables(db)) << c.label;
            EXPECT_STREQ(DatabaseStatusText(DatabaseLoaded(&analysis)), "Data Base not found!") << c.label;
        } else {
            EXPECT_EQ(analysis.dbLoaded, 1) << c.label;
            EXPECT_TRUE(TablesMatch(db, ValidContentsOf(c.expected))) << c.label;
            EXPECT_STREQ(DatabaseStatusText(DatabaseLoaded(&analysis)), "Data Base opened!") << c.label;
        }
        TearDownAnalysis(&analysis);
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

// One effect's life through the states of the selection: none, loaded,
// failed switch, switch to a rejected file, loaded again, new folder.
TEST_F(DatabaseSelectionTest, SwitchesMoveThroughTheStateTable)
{
    PlaceAll(SetupFile::Missing, SetupFile::Missing, SetupFile::Missing);
    Analysis analysis;
    InitAnalysis(&analysis, 44100, 512, 1);
    const FeatureDatabase& db = analysis.database;

    // None: no file at construction; the analysis is set up for 0 positions.
    int32_t dbIndex = StartUp(&analysis, &folder, kDatabaseCipic);
    SetUpAnalysis(&analysis);
    EXPECT_EQ(dbIndex, kNoDatabase);
    EXPECT_EQ(db.positionCount, 0);
    EXPECT_EQ(analysis.histories.positionRows, 25);
    EXPECT_STREQ(DatabaseStatusText(DatabaseLoaded(&analysis)), "Data Base not found!");

    // Loaded, once the file exists.
    Place(kDatabaseMit, SetupFile::Valid);
    FeatureDatabaseCheck check = FeatureDatabaseCheck::NoFile;
    EXPECT_TRUE(SwitchTo(&analysis, &folder, kDatabaseMit, &dbIndex, &check));
    EXPECT_EQ(check, FeatureDatabaseCheck::Accepted);
    EXPECT_EQ(dbIndex, kDatabaseMit);
    EXPECT_EQ(analysis.dbLoaded, 1);
    EXPECT_TRUE(TablesMatch(db, ValidContentsOf(kDatabaseMit)));
    EXPECT_EQ(analysis.histories.positionRows, PositionsOf(kDatabaseMit));
    EXPECT_EQ(analysis.estimate.scoreLength, PositionsOf(kDatabaseMit));
    EXPECT_NE(analysis.filterbank.centreFreqs, nullptr);  // set up again
    EXPECT_STREQ(DatabaseStatusText(DatabaseLoaded(&analysis)), "Data Base opened!");

    // Failed switches (missing file, indices out of range): the old tables
    // stay in use, not loaded.
    const double* mitFreqs = db.dbBandFreqs;
    for (int32_t index : {kDatabaseCiair, 3, -1, kNoDatabase - 5}) {
        check = FeatureDatabaseCheck::Accepted;
        EXPECT_FALSE(SwitchTo(&analysis, &folder, index, &dbIndex, &check)) << index;
        EXPECT_EQ(check, FeatureDatabaseCheck::NoFile) << index;
        EXPECT_EQ(dbIndex, kDatabaseMit) << index;
        EXPECT_EQ(analysis.dbLoaded, 0) << index;
        EXPECT_EQ(db.dbBandFreqs, mitFreqs) << index;
        EXPECT_TRUE(TablesMatch(db, ValidContentsOf(kDatabaseMit))) << index;
        EXPECT_STREQ(DatabaseStatusText(DatabaseLoaded(&analysis)), "Data Base not found!") << index;
    }

    // A file that opens but is rejected: selected, nothing held, set up again
    // with the previous position rows.
    Place(kDatabaseCipic, SetupFile::Rejected);
    EXPECT_TRUE(SwitchTo(&analysis, &folder, kDatabaseCipic, &dbIndex, &check));
    EXPECT_EQ(check, FeatureDatabaseCheck::TooFewPositions);
    EXPECT_EQ(dbIndex, kDatabaseCipic);
    EXPECT_EQ(analysis.dbLoaded, 0);
    EXPECT_EQ(db.positionCount, 0);
    EXPECT_EQ(db.dbBandCount, 0);
    EXPECT_TRUE(HoldsNoTables(db));
    EXPECT_EQ(analysis.histories.positionRows, PositionsOf(kDatabaseMit));
    EXPECT_NE(analysis.filterbank.centreFreqs, nullptr);
    EXPECT_NE(analysis.histories.bandHistory, nullptr);
    EXPECT_STREQ(DatabaseStatusText(DatabaseLoaded(&analysis)), "Data Base not found!");

    // Loaded again, with another M.
    Place(kDatabaseCiair, SetupFile::Valid);
    EXPECT_TRUE(SwitchTo(&analysis, &folder, kDatabaseCiair, &dbIndex, &check));
    EXPECT_EQ(dbIndex, kDatabaseCiair);
    EXPECT_EQ(analysis.dbLoaded, 1);
    EXPECT_TRUE(TablesMatch(db, ValidContentsOf(kDatabaseCiair)));
    EXPECT_EQ(analysis.histories.positionRows, PositionsOf(kDatabaseCiair));

    // A new folder takes effect at the next switch.
    UseFolder("second");
    const FeatureFileContents moved = MakeFeatureContents(2, 11, 77.0);
    WriteBytes(folder.setupPaths[kDatabaseMit], FeatureFileBytes(moved));
    EXPECT_TRUE(SwitchTo(&analysis, &folder, kDatabaseMit, &dbIndex, &check));
    EXPECT_EQ(dbIndex, kDatabaseMit);
    EXPECT_TRUE(TablesMatch(db, moved));
    EXPECT_EQ(analysis.histories.positionRows, 11);

    TearDownAnalysis(&analysis);
    EXPECT_TRUE(HoldsNoTables(db));
}

}  // namespace
