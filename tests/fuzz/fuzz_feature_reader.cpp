// Fuzz target: the feature database reader on arbitrary file contents.
//
// Every input is read as a database file in a database switch of a set-up
// analysis that holds a small valid database. Afterwards the record
// must be in one of its two documented states: accepted (counts in range,
// every table present and equal to the file's bytes, histories rebuilt for
// M, dbLoaded 1) or rejected (counts 0, no tables, dbLoaded 0, histories
// with their previous position count). The outcome itself is worked out
// from the bytes independently of the reader. The analysis is then set up
// again and given one host block: passed through with the new database,
// outputs untouched without one.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "database/feature_reader.h"
#include "dsp/analysis.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr int64_t kCountBytes = 8;
constexpr int32_t kHostBlockLength = 64;

int64_t CompleteFileBytes(int64_t bands, int64_t positions) {
    return kCountBytes + 24 * bands + 8 * positions + 32 * positions * bands;
}

double DoubleAt(const uint8_t* data, int64_t offset) {
    double value;
    std::memcpy(&value, data + offset, sizeof value);
    return value;
}

// What the reader must decide for these bytes, in the order of its checks.
FeatureDatabaseCheck ExpectedOutcome(const uint8_t* data, size_t size) {
    if (size < static_cast<size_t>(kCountBytes)) return FeatureDatabaseCheck::FileTooShort;
    int32_t counts[2];
    std::memcpy(counts, data, sizeof counts);
    const int64_t bands = counts[0], positions = counts[1];
    if (bands <= 0 || positions <= 0) return FeatureDatabaseCheck::CountsNotPositive;
    if (positions < 2) return FeatureDatabaseCheck::TooFewPositions;
    if (bands > kMaxDatabaseBands || positions > kMaxDatabasePositions) return FeatureDatabaseCheck::CountsTooLarge;
    const int64_t complete = CompleteFileBytes(bands, positions);
    if (static_cast<int64_t>(size) < complete) return FeatureDatabaseCheck::FileTooShort;
    for (int64_t offset = kCountBytes; offset < complete; offset += 8) {
        if (!std::isfinite(DoubleAt(data, offset))) return FeatureDatabaseCheck::NotFinite;
    }
    for (int64_t k = 1; k < bands; ++k) {
        if (!(DoubleAt(data, kCountBytes + 8 * k) > DoubleAt(data, kCountBytes + 8 * (k - 1))))
            return FeatureDatabaseCheck::FrequenciesNotAscending;
    }
    // File order: frequencies, positions, ITD means, ITD spreads, ILD means,
    // ILD spreads, ITD weights, ILD weights.
    const int64_t cells = bands * positions;
    const int64_t itdSpreads = kCountBytes + 8 * (bands + positions + cells);
    const int64_t ildSpreads = itdSpreads + 16 * cells;
    const int64_t weights = ildSpreads + 8 * cells;
    for (int64_t c = 0; c < cells; ++c) {
        if (!(DoubleAt(data, itdSpreads + 8 * c) >= 0.0) || !(DoubleAt(data, ildSpreads + 8 * c) >= 0.0))
            return FeatureDatabaseCheck::NegativeSpread;
    }
    bool anyWeight = false;
    for (int64_t k = 0; k < 2 * bands; ++k) {
        const double weight = DoubleAt(data, weights + 8 * k);
        if (!(weight >= 0.0 && weight <= kMaxDatabaseWeight)) return FeatureDatabaseCheck::WeightOutOfRange;
        anyWeight = anyWeight || weight > 0.0;
    }
    if (!anyWeight) return FeatureDatabaseCheck::NoWeight;
    return FeatureDatabaseCheck::Accepted;
}

// N = 2, M = 3, ascending frequencies, every value finite.
std::vector<uint8_t> PreviousDatabaseFile() {
    const int32_t counts[2] = {2, 3};
    std::vector<double> values;
    values.push_back(500.0);
    values.push_back(1500.0);
    for (int i = 0; i < 3; ++i) values.push_back(-90.0 + 90.0 * i);
    for (int table = 0; table < 4; ++table) {
        for (int cell = 0; cell < 6; ++cell) values.push_back(0.001 * (table + 1) * (cell + 1));
    }
    for (int i = 0; i < 4; ++i) values.push_back(1.0);
    std::vector<uint8_t> bytes(sizeof counts + values.size() * sizeof(double));
    std::memcpy(bytes.data(), counts, sizeof counts);
    std::memcpy(bytes.data() + sizeof counts, values.data(), values.size() * sizeof(double));
    return bytes;
}

std::FILE* OpenBytes(const uint8_t* data, size_t size) {
    if (size == 0) return std::tmpfile();
    return fmemopen(const_cast<uint8_t*>(data), size, "rb");
}

bool HoldsNoTables(const FeatureDatabase& db) {
    return db.dbBandFreqs == nullptr && db.positionValues == nullptr && db.itdMean == nullptr &&
           db.itdSpread == nullptr && db.ildMean == nullptr && db.ildSpread == nullptr && db.itdWeight == nullptr &&
           db.ildWeight == nullptr;
}

// The table equals count doubles of the file from offset on.
bool TableIs(const double* table, const uint8_t* data, int64_t offset, int64_t count) {
    return table != nullptr && std::memcmp(table, data + offset, static_cast<size_t>(count) * sizeof(double)) == 0;
}

void OnPositionCountChanged(void* owner) { ++*static_cast<int32_t*>(owner); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> previous = PreviousDatabaseFile();

    // The start-up: defaults, the first database, set-up.
    Analysis analysis;
    InitAnalysis(&analysis, 44100, kHostBlockLength, 1);
    // A cheap set-up: the reader depends on neither.
    analysis.settings.bandCount = 2;
    analysis.settings.frameLength = analysis.constants.tailLength;
    int32_t notifications = 0;
    analysis.listener.owner = &notifications;
    analysis.listener.positionCountChanged = OnPositionCountChanged;
    std::FILE* file = OpenBytes(previous.data(), previous.size());
    FUZZ_CHECK(file != nullptr);
    FeatureDatabase read;
    FeatureDatabaseCheck check = ReadFeatureDatabase(file, &read);
    AdoptFeatureDatabase(&analysis, &read);
    FUZZ_CHECK(check == FeatureDatabaseCheck::Accepted);
    SetUpAnalysis(&analysis);
    FUZZ_CHECK(analysis.histories.positionRows == 3 && notifications == 1 && analysis.histories.bandHistory != nullptr);

    // A database switch to the input: tear down, read, set up again.
    TearDownAnalysis(&analysis);
    file = OpenBytes(data, size);
    FUZZ_CHECK(file != nullptr);
    check = ReadFeatureDatabase(file, &read);  // closes the file whatever the outcome
    FUZZ_CHECK(check == FeatureDatabaseCheck::Accepted || (read.dbBandCount == 0 && read.positionCount == 0));
    AdoptFeatureDatabase(&analysis, &read);
    SetUpAnalysis(&analysis);
    const FeatureDatabase& db = analysis.database;
    FUZZ_CHECK(check == ExpectedOutcome(data, size));

    if (check == FeatureDatabaseCheck::Accepted) {
        const int64_t bands = db.dbBandCount, positions = db.positionCount, cells = bands * positions;
        FUZZ_CHECK(bands >= 1 && bands <= kMaxDatabaseBands);
        FUZZ_CHECK(positions >= 2 && positions <= kMaxDatabasePositions);
        FUZZ_CHECK(analysis.dbLoaded == 1);
        int64_t offset = kCountBytes;
        const struct {
            const double* table;
            int64_t count;
        } tables[] = {{db.dbBandFreqs, bands}, {db.positionValues, positions}, {db.itdMean, cells},
                      {db.itdSpread, cells},   {db.ildMean, cells},          {db.ildSpread, cells},
                      {db.itdWeight, bands},   {db.ildWeight, bands}};
        for (const auto& t : tables) {
            FUZZ_CHECK(TableIs(t.table, data, offset, t.count));
            offset += 8 * t.count;
        }
        FUZZ_CHECK(offset == CompleteFileBytes(bands, positions));
        FUZZ_CHECK(analysis.histories.positionRows == positions && analysis.estimate.scoreLength == positions);
        FUZZ_CHECK(analysis.estimate.positionScore != nullptr && analysis.estimate.positionProbability != nullptr);
        FUZZ_CHECK(analysis.histories.bandHistory != nullptr && analysis.histories.historyCount == analysis.settings.bandCount + 1);
        FUZZ_CHECK(notifications == 2);
    } else {
        FUZZ_CHECK(db.dbBandCount == 0 && db.positionCount == 0);
        FUZZ_CHECK(HoldsNoTables(db));
        FUZZ_CHECK(analysis.dbLoaded == 0);
        FUZZ_CHECK(analysis.histories.positionRows == 3);  // the graphs keep their previous shape
        FUZZ_CHECK(analysis.histories.bandHistory != nullptr && analysis.histories.historyCount == analysis.settings.bandCount + 1);
        FUZZ_CHECK(analysis.estimate.scoreLength == 0);
        FUZZ_CHECK(notifications == 1);
    }

    // Block processing runs on what the switch left: a pass-through with a
    // database, untouched outputs without one.
    double in[kHostBlockLength], outLeft[kHostBlockLength], outRight[kHostBlockLength];
    for (int32_t n = 0; n < kHostBlockLength; ++n) {
        in[n] = 100.0 * n;
        outLeft[n] = outRight[n] = -1.0;
    }
    ProcessBlock(&analysis, in, in, outLeft, outRight);
    const bool passedThrough = std::memcmp(outLeft, in, sizeof in) == 0 && std::memcmp(outRight, in, sizeof in) == 0;
    FUZZ_CHECK(passedThrough == (check == FeatureDatabaseCheck::Accepted));

    TearDownAnalysis(&analysis);
    DestroyHistories(&analysis);
    FUZZ_CHECK(HoldsNoTables(analysis.database));
    return 0;
}
