// Reading, checking and releasing the feature tables, and the analysis
// adopting what was read.
#include "database/feature_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "database/feature_file_builder.h"
#include "dsp/analysis.h"

namespace {

// Runs the feature reader on files built in memory and checks what the analysis holds afterwards.
// Contents or raw bytes are written to a test folder, opened, read into a local record and adopted
// by the fixture's analysis. The outcome is then judged from the tables, the histories, dbLoaded
// and a listener that counts notifications. An accepted file rebuilds the histories for its
// position count; a refused one empties the tables but leaves the histories as they were. Several
// tests push many files through one analysis, so each case starts from the state the previous one
// left.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// An analysis with histories for the default 25 rows, a listener that records
// the state it sees, and a folder of its own for the files.
class FeatureReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before CreateHistories, because the number of histories follows from it: 4 bands
        // give 5 histories, the bandCount + 1 that ExpectLoaded checks.
        analysis.settings.bandCount = 4;
        CreateHistories(&analysis);
        ASSERT_NE(analysis.histories.bandHistory, nullptr);
        analysis.listener.owner = this;
        // The lambda captures nothing and gets the fixture back through the owner pointer. It
        // copies the state at the moment of the call, because after the adoption a test could no
        // longer tell whether dbLoaded was set before or after the notification.
        analysis.listener.positionCountChanged = [](void* owner) {
            auto* self = static_cast<FeatureReaderTest*>(owner);
            ++self->notifications;
            self->rowsWhenNotified = self->analysis.histories.positionRows;
            self->loadedWhenNotified = self->analysis.dbLoaded;
        };
        folder = TestFileFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // SetUp creates only the histories. Tables and score arrays appear when a file is accepted, so
    // this also has to work after tests in which no file was.
    void TearDown() override
    {
        FreeFeatureDatabase(&analysis.database);
        DestroyHistories(&analysis);
        DestroyScoreArrays(&analysis);
    }

    // The open file is handed on and not closed here; the descriptor counts in the tests check
    // that reading closes it, also when the file is refused. A failed open is recorded but does
    // not stop the test: the null file goes on to the reader. Each call overwrites the same
    // features.dat.
    FeatureDatabaseCheck ReadBytes(const std::vector<unsigned char>& bytes)
    {
        const std::filesystem::path path = folder / "features.dat";
        WriteBytes(path, bytes);
        std::FILE* file = std::fopen(path.c_str(), "rb");
        EXPECT_NE(file, nullptr);
        return ReadAndAdopt(file);
    }

    // The owner's sequence: read into a record of its own, then adopt it.
    FeatureDatabaseCheck ReadAndAdopt(std::FILE* file)
    {
        FeatureDatabase read;
        const FeatureDatabaseCheck check = ReadFeatureDatabase(file, &read);
        // A refused read must leave the record empty by itself, before adoption, since the
        // adoption below runs whatever the result was.
        if (check != FeatureDatabaseCheck::Accepted) {
            EXPECT_EQ(read.dbBandCount, 0);
            EXPECT_EQ(read.positionCount, 0);
            EXPECT_TRUE(HoldsNoTables(read));
        }
        AdoptFeatureDatabase(&analysis, &read);
        // Adoption takes the tables out of the local record, so the analysis is left as their one
        // holder and a later release happens there.
        EXPECT_TRUE(HoldsNoTables(read));
        return check;
    }

    FeatureDatabaseCheck Read(const FeatureFileContents& contents)
    {
        return ReadBytes(FeatureFileBytes(contents));
    }

    // "Closed" here means dbLoaded is 0, not that the file handle was closed. Histories are left
    // out, because what they should hold depends on what was loaded before.
    void ExpectEmptyAndClosed(const std::string& label)
    {
        const FeatureDatabase& db = analysis.database;
        EXPECT_EQ(db.dbBandCount, 0) << label;
        EXPECT_EQ(db.positionCount, 0) << label;
        EXPECT_TRUE(HoldsNoTables(db)) << label;
        EXPECT_EQ(analysis.dbLoaded, 0) << label;
    }

    // Loaded from `contents`, histories re-made zeroed for its M, owner told
    // once before dbLoaded was set.
    void ExpectLoaded(const FeatureFileContents& contents, int expectedNotifications, const std::string& label)
    {
        const FeatureDatabase& db = analysis.database;
        EXPECT_TRUE(TablesMatch(db, contents)) << label;
        EXPECT_EQ(analysis.dbLoaded, 1) << label;
        EXPECT_EQ(analysis.histories.positionRows, contents.positions) << label;
        EXPECT_EQ(analysis.estimate.scoreLength, contents.positions) << label;
        ASSERT_NE(analysis.histories.bandHistory, nullptr) << label;
        EXPECT_EQ(analysis.histories.historyCount, analysis.settings.bandCount + 1) << label;
        // Widened before multiplying so that large position counts cannot overflow 32 bits. Each
        // history is one block of historyColumns times positions values, and its first and last
        // values stand for the whole: reaching the last one also shows that the block was sized
        // for the new count.
        const int64_t values = static_cast<int64_t>(analysis.histories.historyColumns) * contents.positions;
        for (int32_t h = 0; h < analysis.histories.historyCount; ++h) {
            EXPECT_EQ(analysis.histories.bandHistory[h][0], 0.0) << label;
            EXPECT_EQ(analysis.histories.bandHistory[h][values - 1], 0.0) << label;
        }
        // The counter runs over the whole test, so callers pass the running total: 1 after the
        // first accepted file, 2 after the second.
        EXPECT_EQ(notifications, expectedNotifications) << label;
        EXPECT_EQ(rowsWhenNotified, contents.positions) << label;
        // From the second load on, dbLoaded was already 1 beforehand, so a 0 here also shows that
        // adoption clears it before telling the owner.
        EXPECT_EQ(loadedWhenNotified, 0) << label;
    }

    Analysis analysis;
    std::filesystem::path folder;
    int notifications = 0;
    // Neither -1 can come from a real notification, so a listener that was never called fails
    // ExpectLoaded instead of matching by chance.
    int32_t rowsWhenNotified = -1;
    int32_t loadedWhenNotified = -1;
};

TEST_F(FeatureReaderTest, ValidFilesLoadExactlyAndRebuildTheHistories)
{
    FeatureFileContents withTrailingBytes = MakeFeatureContents(3, 5, 10.0);
    std::vector<unsigned char> trailing = FeatureFileBytes(withTrailingBytes);
    const double nan = kNaN;
    const auto* nanBytes = reinterpret_cast<const unsigned char*>(&nan);
    // Eight NaNs, 64 bytes, follow the 600 bytes that N=3 and M=5 need. Had the reader checked
    // them as table values, the file would be refused as not finite.
    for (int i = 0; i < 8; ++i) trailing.insert(trailing.end(), nanBytes, nanBytes + 8);  // ignored

    FeatureFileContents arbitraryPositions = MakeFeatureContents(1, 37, 20.0);
    // Position values only have to be finite: neither size nor order matters. TablesMatch compares
    // bytes, so the sign of -0.0 must survive too, which a comparison with == would not notice.
    arbitraryPositions.positionValues[0] = 1e300;
    arbitraryPositions.positionValues[36] = -0.0;

    // The edges of the value checks: weights up to the bound, spreads of 0
    // (a cue off), one cue weighing nothing.
    FeatureFileContents boundary = MakeFeatureContents(2, 3, 50.0);
    // The single nonzero weight keeps this file from being refused for having no weight at all.
    // Band 1 weighs nothing in either cue, and that alone is allowed.
    boundary.itdWeight = {kMaxDatabaseWeight, 0.0};
    boundary.ildWeight = {0.0, 0.0};
    std::fill(boundary.ildSpread.begin(), boundary.ildSpread.end(), 0.0);

    const struct {
        const char* label;
        FeatureFileContents contents;
        std::vector<unsigned char> bytes;  // empty: the contents' exact image
    } cases[] = {
        {"smallest file N=1 M=2", MakeFeatureContents(1, 2), {}},
        {"N=1 M=37 with arbitrary position values", arbitraryPositions, {}},
        {"trailing bytes", withTrailingBytes, trailing},
        {"most positions", MakeFeatureContents(2, kMaxDatabasePositions, 30.0), {}},
        {"most bands", MakeFeatureContents(kMaxDatabaseBands, 2, 40.0), {}},
        {"weights at the bound, spreads and one cue's weights 0", boundary, {}},
    };
    const int descriptorsBefore = OpenDescriptorCount();
    int reads = 0;
    for (const auto& c : cases) {
        analysis.histories.bandHistory[0][0] = 7.0;  // must be gone after the rebuild
        const FeatureDatabaseCheck check =
            c.bytes.empty() ? Read(c.contents) : ReadBytes(c.bytes);
        ++reads;
        EXPECT_EQ(check, FeatureDatabaseCheck::Accepted) << c.label;
        ExpectLoaded(c.contents, reads, c.label);
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

TEST_F(FeatureReaderTest, ASecondFileReplacesEveryTable)
{
    const FeatureFileContents first = MakeFeatureContents(3, 5, 1.0);
    // Smaller than the first file in both counts, 8 cells per table against 15, and with another
    // seed, so a table or count kept from the first file shows up.
    const FeatureFileContents second = MakeFeatureContents(2, 4, 2.0);
    ASSERT_EQ(Read(first), FeatureDatabaseCheck::Accepted);
    ASSERT_EQ(Read(second), FeatureDatabaseCheck::Accepted);
    ExpectLoaded(second, 2, "second file");
}

struct MalformedCase {
    std::string label;
    std::vector<unsigned char> bytes;
    FeatureDatabaseCheck expected;
};

// Takes the image by value, so the caller's copy stays intact, and overwrites only the two leading
// counts; the image must hold at least 8 bytes. The tables keep their old length, so the counts no
// longer describe the data behind them.
std::vector<unsigned char> WithCounts(std::vector<unsigned char> bytes, int32_t bands, int32_t positions)
{
    std::memcpy(bytes.data(), &bands, 4);
    std::memcpy(bytes.data() + 4, &positions, 4);
    return bytes;
}

std::vector<MalformedCase> MalformedFiles()
{
    using Check = FeatureDatabaseCheck;
    // 64-bit, as the file lengths below are computed from them. Unequal counts keep tables of N, M
    // and N times M values apart in length.
    const int64_t n = 3, m = 4;
    const FeatureFileContents base = MakeFeatureContents(static_cast<int32_t>(n), static_cast<int32_t>(m));
    const std::vector<unsigned char> good = FeatureFileBytes(base);
    std::vector<MalformedCase> cases;

    // Counts.
    const struct {
        int32_t bands, positions;
        Check expected;
    } counts[] = {
        {0, 4, Check::CountsNotPositive},
        {-1, 4, Check::CountsNotPositive},
        {std::numeric_limits<int32_t>::min(), 4, Check::CountsNotPositive},
        {3, 0, Check::CountsNotPositive},
        {3, -2, Check::CountsNotPositive},
        {0, 0, Check::CountsNotPositive},
        {3, 1, Check::TooFewPositions},
        {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), Check::CountsTooLarge},
        // Whose product overflows 32 bits: the length check must not wrap.
        {kMaxDatabaseBands, kMaxDatabasePositions, Check::FileTooShort},
    };
    for (const auto& c : counts) {
        cases.push_back({"counts " + std::to_string(c.bands) + " x " + std::to_string(c.positions),
                         WithCounts(good, c.bands, c.positions), c.expected});
    }
    // Counts over the limit, in otherwise complete files.
    cases.push_back({"N above the limit", FeatureFileBytes(MakeFeatureContents(kMaxDatabaseBands + 1, 2)),
                     Check::CountsTooLarge});
    cases.push_back({"M above the limit", FeatureFileBytes(MakeFeatureContents(2, kMaxDatabasePositions + 1)),
                     Check::CountsTooLarge});

    // Cut at every table boundary, and one byte short.
    const int64_t boundaries[] = {0,
                                  4,
                                  8,
                                  8 + 8 * n,
                                  8 + 8 * n + 8 * m,
                                  8 + 8 * n + 8 * m + 8 * m * n,
                                  8 + 8 * n + 8 * m + 16 * m * n,
                                  8 + 8 * n + 8 * m + 24 * m * n,
                                  8 + 8 * n + 8 * m + 32 * m * n,
                                  8 + 16 * n + 8 * m + 32 * m * n,
                                  8 + 24 * n + 8 * m + 32 * m * n - 1};
    // Ties the length formula to the real image. If a table were added to the layout, the cuts
    // would no longer fall on table ends, and this would report it.
    EXPECT_EQ(static_cast<int64_t>(good.size()), 8 + 24 * n + 8 * m + 32 * m * n);
    for (int64_t length : boundaries) {
        cases.push_back({"cut at " + std::to_string(length),
                         std::vector<unsigned char>(good.begin(), good.begin() + length), Check::FileTooShort});
    }

    // A NaN or an infinity in each table in turn.
    const struct {
        const char* name;
        std::vector<double> FeatureFileContents::*table;
        double value;
    } poisons[] = {
        {"band frequency", &FeatureFileContents::bandFreqs, kNaN},
        {"band frequency", &FeatureFileContents::bandFreqs, kInf},  // last, so still ascending
        {"position value", &FeatureFileContents::positionValues, kNaN},
        {"ITD mean", &FeatureFileContents::itdMean, -kInf},
        {"ITD spread", &FeatureFileContents::itdSpread, kNaN},
        {"ILD mean", &FeatureFileContents::ildMean, kInf},
        {"ILD spread", &FeatureFileContents::ildSpread, kNaN},
        {"ITD weight", &FeatureFileContents::itdWeight, kInf},
        {"ILD weight", &FeatureFileContents::ildWeight, kNaN},
    };
    // The last element is spoiled, so a check that stops early in a table fails. The infinite ITD
    // weight is also above the weight bound, yet NotFinite is expected: that result takes
    // precedence.
    for (const auto& p : poisons) {
        FeatureFileContents poisoned = base;
        (poisoned.*p.table).back() = p.value;
        cases.push_back({std::string(p.name) + " " + std::to_string(p.value), FeatureFileBytes(poisoned),
                         Check::NotFinite});
    }

    // Frequencies out of order.
    FeatureFileContents descending = base;
    // Exactly three values, to match N; another number would shift every table after this one in
    // the image.
    descending.bandFreqs = {300.0, 200.0, 100.0};
    cases.push_back({"descending frequencies", FeatureFileBytes(descending), Check::FrequenciesNotAscending});
    FeatureFileContents repeated = base;
    // Equal neighbours are refused as well: the order must be strictly ascending.
    repeated.bandFreqs = {100.0, 200.0, 200.0};
    cases.push_back({"repeated frequency", FeatureFileBytes(repeated), Check::FrequenciesNotAscending});

    // Finite values no score can be made of.
    const struct {
        const char* name;
        std::vector<double> FeatureFileContents::*table;
        double value;
        Check expected;
    } hostile[] = {
        {"negative ITD spread", &FeatureFileContents::itdSpread, -1e-9, Check::NegativeSpread},
        {"negative ILD spread", &FeatureFileContents::ildSpread, -0.5, Check::NegativeSpread},
        {"negative ITD weight", &FeatureFileContents::itdWeight, -1.0, Check::WeightOutOfRange},
        {"ILD weight 1e308", &FeatureFileContents::ildWeight, 1e308, Check::WeightOutOfRange},
        {"ITD weight just above the bound", &FeatureFileContents::itdWeight, 1.000001 * kMaxDatabaseWeight,
         Check::WeightOutOfRange},
    };
    // Here the first element is spoiled, the counterpart to the last one above. The limits sit
    // next to values accepted elsewhere: a spread of 0 passes and -1e-9 does not, the weight bound
    // itself passes and 1.000001 times it does not.
    for (const auto& h : hostile) {
        FeatureFileContents spoiled = base;
        (spoiled.*h.table).front() = h.value;
        cases.push_back({h.name, FeatureFileBytes(spoiled), h.expected});
    }
    FeatureFileContents weightless = base;
    std::fill(weightless.itdWeight.begin(), weightless.itdWeight.end(), 0.0);
    std::fill(weightless.ildWeight.begin(), weightless.ildWeight.end(), 0.0);
    cases.push_back({"every weight 0", FeatureFileBytes(weightless), Check::NoWeight});
    return cases;
}

TEST_F(FeatureReaderTest, MalformedFilesAreRejectedWithoutRebuild)
{
    const int descriptorsBefore = OpenDescriptorCount();
    for (const MalformedCase& c : MalformedFiles()) {
        // A marker that must survive, in contrast to the valid files, where the same 7.0 must be
        // gone. It is set anew for each case so that every refusal is tested on its own.
        analysis.histories.bandHistory[0][0] = 7.0;
        EXPECT_EQ(ReadBytes(c.bytes), c.expected) << c.label;
        ExpectEmptyAndClosed(c.label);
        // The histories keep their shape and contents.
        EXPECT_EQ(analysis.histories.positionRows, 25) << c.label;
        EXPECT_EQ(analysis.histories.bandHistory[0][0], 7.0) << c.label;
        EXPECT_EQ(analysis.estimate.scoreLength, 0) << c.label;
    }
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

TEST_F(FeatureReaderTest, ARejectedFileAfterAGoodOneLeavesNothingOfIt)
{
    const FeatureFileContents good = MakeFeatureContents(2, 37);
    ASSERT_EQ(Read(good), FeatureDatabaseCheck::Accepted);
    analysis.histories.bandHistory[1][0] = 3.0;

    FeatureFileContents bad = good;
    // The weights of the ILD are the last table in the file, so every table before it is good when
    // this value is found, and all of them must still be dropped.
    bad.ildWeight[0] = kNaN;
    EXPECT_EQ(Read(bad), FeatureDatabaseCheck::NotFinite);
    ExpectEmptyAndClosed("after the good file");
    // The position count the graphs use stays the good file's.
    EXPECT_EQ(analysis.histories.positionRows, 37);
    EXPECT_EQ(analysis.histories.bandHistory[1][0], 3.0);
    EXPECT_EQ(notifications, 1);
}

TEST_F(FeatureReaderTest, WithoutAnOpenFileNothingIsRead)
{
    ASSERT_EQ(Read(MakeFeatureContents(2, 3)), FeatureDatabaseCheck::Accepted);
    // A null file still goes through adoption, so the empty record replaces the good tables. The
    // notification count stays at 1, from the first file.
    EXPECT_EQ(ReadAndAdopt(nullptr), FeatureDatabaseCheck::NoFile);
    ExpectEmptyAndClosed("no file");
    EXPECT_EQ(notifications, 1);
}

TEST_F(FeatureReaderTest, FreeReleasesTablesOnlyAndIsSafeTwice)
{
    FreeFeatureDatabase(&analysis.database);  // nothing loaded yet
    EXPECT_TRUE(HoldsNoTables(analysis.database));

    ASSERT_EQ(Read(MakeFeatureContents(3, 6)), FeatureDatabaseCheck::Accepted);
    // The second pass starts with null table pointers and must change nothing. Counts and dbLoaded
    // outlive the release, so neither tells whether tables are held; only the pointers do.
    for (int pass = 0; pass < 2; ++pass) {
        FreeFeatureDatabase(&analysis.database);
        EXPECT_TRUE(HoldsNoTables(analysis.database));
        EXPECT_EQ(analysis.database.dbBandCount, 3);
        EXPECT_EQ(analysis.database.positionCount, 6);
        EXPECT_EQ(analysis.dbLoaded, 1);
    }
}

}  // namespace
