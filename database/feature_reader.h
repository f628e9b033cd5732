// Reading an HRTF feature database file into a FeatureDatabase record.
// Knows nothing of the analysis: the owner hands the record on
// (AdoptFeatureDatabase in dsp/analysis.h). [host thread]
//
// File layout (little-endian, no header): int32 N, int32 M, then doubles:
// N band frequencies, M position values, the four M x N tables (ITD mean,
// ITD spread, ILD mean, ILD spread, row m = position m) and the two N weight
// arrays (ITD, ILD). A complete file is 8 + 24N + 8M + 32MN bytes; bytes after
// that are ignored.
#pragma once

#include <cstdint>
#include <cstdio>

#include "database/feature_database.h"

// Largest band and position counts a file may state.
constexpr int32_t kMaxDatabaseBands = 4096;
constexpr int32_t kMaxDatabasePositions = 4096;

// Outcome of a read.
enum class FeatureDatabaseCheck : int32_t {
    Accepted = 0,
    NoFile,                   // no file was given
    CountsNotPositive,        // N or M is zero or negative
    TooFewPositions,          // M below 2
    CountsTooLarge,           // N or M above its maximum
    FileTooShort,             // shorter than the counts require
    NotFinite,                // a NaN or an infinity in some table
    FrequenciesNotAscending,  // band frequencies not strictly ascending
    OutOfMemory,              // the tables could not be allocated
    NegativeSpread,           // a spread below 0
    WeightOutOfRange,         // a weight below 0 or above kMaxDatabaseWeight
    NoWeight,                 // every weight is 0: nothing could be localised
};

// Largest weight a file may hold. A position score is 1e8 x band power x
// weight; band powers of samples up to 1e30 full scale (the largest the
// analysis takes) stay below 1e61, so every score stays finite. Databases
// from tavmir-mkdb hold weights of 0 ... 1.
constexpr double kMaxDatabaseWeight = 1e100;

// A read file's tables, as CheckFeatureTableValues sees them.
struct FeatureTableValues {
    int32_t bandCount = 0;
    int32_t positionCount = 0;
    const double* bandFreqs = nullptr;       // bandCount
    const double* positionValues = nullptr;  // positionCount
    const double* itdMean = nullptr;         // the four: positionCount x bandCount
    const double* itdSpread = nullptr;
    const double* ildMean = nullptr;
    const double* ildSpread = nullptr;
    const double* itdWeight = nullptr;       // the two: bandCount
    const double* ildWeight = nullptr;
};

// The value checks of a read, on tables whose counts are in range: every
// value finite, frequencies strictly ascending, spreads 0 or above, weights
// within 0 ... kMaxDatabaseWeight and not all 0. Accepted or the first
// failing check.
FeatureDatabaseCheck CheckFeatureTableValues(const FeatureTableValues& tables);

// One line naming the outcome, e.g. for a tool's diagnostics.
const char* FeatureDatabaseCheckText(FeatureDatabaseCheck check);

// Reads file (open for binary reading at its start) into *database and
// closes it, whatever the outcome. The record's previous tables are released
// first. Accepted: the record holds the counts and every table. Otherwise:
// counts 0 and no tables. Whether a database is loaded is the analysis'
// state (it adopts the tables).
FeatureDatabaseCheck ReadFeatureDatabase(std::FILE* file, FeatureDatabase* database);
