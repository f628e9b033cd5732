// The feature database file reader.
#include "database/feature_reader.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <new>

// The counts and doubles are read straight into memory with no byte swapping, so the host's byte
// order must match the file's.
static_assert(std::endian::native == std::endian::little,
              "feature files are little-endian and read in whole arrays");

namespace {

constexpr int64_t kCountBytes = 8;

// Bytes a complete file with these counts has.
int64_t CompleteFileBytes(int64_t bands, int64_t positions)
{
    // Three N arrays of doubles give 24N, one M array 8M and four M x N tables 32MN. For N = 2 and
    // M = 3 that is 8 + 48 + 24 + 192 = 272 bytes.
    return kCountBytes + 24 * bands + 8 * positions + 32 * positions * bands;
}

// True when the file holds at least `bytes` bytes. Seeks to the last byte
// needed and reads it; the position afterwards is unspecified.
bool FileHoldsBytes(std::FILE* file, int64_t bytes)
{
    // The largest complete file (4096 x 4096) is about 0.54 GB, so the
    // offset fits a long on every target.
    if (std::fseek(file, static_cast<long>(bytes - 1), SEEK_SET) != 0) return false;
    // A seek beyond the end of a file can succeed, so only reading the byte proves that it exists.
    return std::fgetc(file) != EOF;
}

double* MakeTable(int64_t count)
{
    // The nothrow form reports failure as null, which ReadTables turns into OutOfMemory instead of
    // letting an exception skip the fclose in ReadFeatureDatabase.
    return new (std::nothrow) double[static_cast<size_t>(count)];
}

bool ReadArray(std::FILE* file, double* array, int64_t count)
{
    return std::fread(array, sizeof(double), static_cast<size_t>(count), file) ==
           static_cast<size_t>(count);
}

bool AllFinite(const double* array, int64_t count)
{
    for (int64_t i = 0; i < count; ++i) {
        if (!std::isfinite(array[i])) return false;
    }
    return true;
}

bool StrictlyAscending(const double* array, int64_t count)
{
    for (int64_t i = 1; i < count; ++i) {
        // Equal neighbours fail. Written as a negated comparison, the test also fails on a NaN; a
        // single element passes because the loop never runs.
        if (!(array[i] > array[i - 1])) return false;
    }
    return true;
}

bool AllAtLeastZero(const double* array, int64_t count)
{
    for (int64_t i = 0; i < count; ++i) {
        if (!(array[i] >= 0.0)) return false;
    }
    return true;
}

bool AllWithin(const double* array, int64_t count, double lowest, double highest)
{
    for (int64_t i = 0; i < count; ++i) {
        if (!(array[i] >= lowest && array[i] <= highest)) return false;
    }
    return true;
}

bool AnyAboveZero(const double* array, int64_t count)
{
    for (int64_t i = 0; i < count; ++i) {
        if (array[i] > 0.0) return true;
    }
    return false;
}

FeatureDatabaseCheck CheckCounts(int32_t bands, int32_t positions)
{
    // This order decides which reason is given: M = 0 is CountsNotPositive, while M = 1 passes
    // here and becomes TooFewPositions.
    if (bands <= 0 || positions <= 0) return FeatureDatabaseCheck::CountsNotPositive;
    if (positions < 2) return FeatureDatabaseCheck::TooFewPositions;
    if (bands > kMaxDatabaseBands || positions > kMaxDatabasePositions)
        return FeatureDatabaseCheck::CountsTooLarge;
    return FeatureDatabaseCheck::Accepted;
}

// Counts, allocation, tables and their checks. The file is left open; on
// any outcome but Accepted the caller discards the tables.
FeatureDatabaseCheck ReadTables(std::FILE* file, FeatureDatabase* database)
{
    int32_t counts[2] = {0, 0};
    if (std::fread(counts, sizeof(int32_t), 2, file) != 2) return FeatureDatabaseCheck::FileTooShort;
    // The counts are stored before they are checked; on a refusal ReadFeatureDatabase sets them
    // back to 0.
    database->dbBandCount = counts[0];
    database->positionCount = counts[1];

    const FeatureDatabaseCheck countCheck = CheckCounts(counts[0], counts[1]);
    if (countCheck != FeatureDatabaseCheck::Accepted) return countCheck;

    // Widened to 64 bits before multiplying, so the cell and byte totals are not computed in
    // 32-bit arithmetic.
    const int64_t bands = counts[0];
    const int64_t positions = counts[1];
    const int64_t cells = bands * positions;
    // Testing the size before allocating means a short file that states huge counts is refused
    // without reserving memory for them.
    if (!FileHoldsBytes(file, CompleteFileBytes(bands, positions)))
        return FeatureDatabaseCheck::FileTooShort;
    // The size probe moved the file position, so it must return to byte 8, where the first table
    // begins.
    if (std::fseek(file, static_cast<long>(kCountBytes), SEEK_SET) != 0)
        return FeatureDatabaseCheck::FileTooShort;

    const auto countOf = [&](FeatureTableLength length) {
        return length == FeatureTableLength::Bands ? bands
               : length == FeatureTableLength::Positions ? positions
                                                        : cells;
    };
    // All tables are allocated before any is filled. If one allocation fails, the later pointers
    // are still null from the release at the start of ReadFeatureDatabase, so the caller can free
    // the partial set.
    for (const FeatureTableEntry& entry : kFeatureTables) {
        database->*entry.table = MakeTable(countOf(entry.length));
        if (database->*entry.table == nullptr) return FeatureDatabaseCheck::OutOfMemory;
    }
    // The list order is the file order, so consecutive reads need no seeks. A read can still come
    // up short after the size probe, hence the check on each table.
    for (const FeatureTableEntry& entry : kFeatureTables) {
        if (!ReadArray(file, database->*entry.table, countOf(entry.length))) return FeatureDatabaseCheck::FileTooShort;
    }
    // Only pointers are copied into this view; the record keeps ownership of the arrays.
    FeatureTableValues values;
    values.bandCount = counts[0];
    values.positionCount = counts[1];
    values.bandFreqs = database->dbBandFreqs;
    values.positionValues = database->positionValues;
    values.itdMean = database->itdMean;
    values.itdSpread = database->itdSpread;
    values.ildMean = database->ildMean;
    values.ildSpread = database->ildSpread;
    values.itdWeight = database->itdWeight;
    values.ildWeight = database->ildWeight;
    return CheckFeatureTableValues(values);
}

}  // namespace

FeatureDatabaseCheck CheckFeatureTableValues(const FeatureTableValues& t)
{
    const int64_t bands = t.bandCount;
    const int64_t positions = t.positionCount;
    const int64_t cells = bands * positions;
    const struct {
        const double* values;
        int64_t count;
    } tables[] = {
        {t.bandFreqs, bands}, {t.positionValues, positions}, {t.itdMean, cells},  {t.itdSpread, cells},
        {t.ildMean, cells},   {t.ildSpread, cells},          {t.itdWeight, bands}, {t.ildWeight, bands},
    };
    // Finiteness is checked first, so a NaN or infinity in any table is reported as NotFinite and
    // not as an ordering, spread or weight failure.
    for (const auto& table : tables) {
        if (!AllFinite(table.values, table.count)) return FeatureDatabaseCheck::NotFinite;
    }
    if (!StrictlyAscending(t.bandFreqs, bands)) return FeatureDatabaseCheck::FrequenciesNotAscending;
    if (!AllAtLeastZero(t.itdSpread, cells) || !AllAtLeastZero(t.ildSpread, cells))
        return FeatureDatabaseCheck::NegativeSpread;
    if (!AllWithin(t.itdWeight, bands, 0.0, kMaxDatabaseWeight) ||
        !AllWithin(t.ildWeight, bands, 0.0, kMaxDatabaseWeight))
        return FeatureDatabaseCheck::WeightOutOfRange;
    // One positive weight in either array is enough; the ITD weights may all be 0 if some ILD
    // weight is not.
    if (!AnyAboveZero(t.itdWeight, bands) && !AnyAboveZero(t.ildWeight, bands)) return FeatureDatabaseCheck::NoWeight;
    return FeatureDatabaseCheck::Accepted;
}

const char* FeatureDatabaseCheckText(FeatureDatabaseCheck check)
{
    switch (check) {
    case FeatureDatabaseCheck::Accepted: return "database read";
    case FeatureDatabaseCheck::NoFile: return "no database file open";
    case FeatureDatabaseCheck::CountsNotPositive: return "band or position count not positive";
    case FeatureDatabaseCheck::TooFewPositions: return "fewer than 2 positions";
    case FeatureDatabaseCheck::CountsTooLarge: return "band or position count above 4096";
    case FeatureDatabaseCheck::FileTooShort: return "file shorter than its counts require";
    case FeatureDatabaseCheck::NotFinite: return "table holds a NaN or an infinity";
    case FeatureDatabaseCheck::FrequenciesNotAscending:
        return "band frequencies not strictly ascending";
    case FeatureDatabaseCheck::OutOfMemory: return "tables could not be allocated";
    case FeatureDatabaseCheck::NegativeSpread: return "a spread is negative";
    case FeatureDatabaseCheck::WeightOutOfRange: return "a weight is negative or above 1e100";
    case FeatureDatabaseCheck::NoWeight: return "every weight is 0 (no cue tells the positions apart)";
    }
    // Reached only by a value outside the enumerators, for instance one cast from an integer.
    return "unknown database check";
}

FeatureDatabaseCheck ReadFeatureDatabase(std::FILE* file, FeatureDatabase* database)
{
    // The old tables must go before ReadTables overwrites their pointers, or they would leak. They
    // are therefore gone even when the new read fails.
    FreeFeatureDatabase(database);
    const FeatureDatabaseCheck outcome =
        file == nullptr ? FeatureDatabaseCheck::NoFile : ReadTables(file, database);
    if (file != nullptr) std::fclose(file);
    if (outcome != FeatureDatabaseCheck::Accepted) {
        // ReadTables can stop with some or all tables allocated, so every failure is cleaned up
        // here, in one place.
        FreeFeatureDatabase(database);
        database->dbBandCount = 0;
        database->positionCount = 0;
    }
    return outcome;
}
