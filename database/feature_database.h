// The HRTF feature database tables in memory (one file at a time), as the
// reader (database/feature_reader.h) fills them and the analysis adopts them.
// N = dbBandCount database frequencies, M = positionCount positions; each
// M x N table is one contiguous block indexed [position * N + band].
#pragma once

#include <cstdint>

struct FeatureDatabase {
    int32_t dbBandCount = 0;          // N as read; 0 before the first read
    int32_t positionCount = 0;        // M as read; 0 before the first read
    double* dbBandFreqs = nullptr;    // N, Hz, strictly ascending
    double* positionValues = nullptr; // M, read and kept, otherwise unused
    double* itdMean = nullptr;        // M x N, seconds
    double* itdSpread = nullptr;      // M x N, s^2; 0: cue unused
    double* ildMean = nullptr;        // M x N, dB
    double* ildSpread = nullptr;      // M x N, dB^2; 0: cue unused
    double* itdWeight = nullptr;      // N
    double* ildWeight = nullptr;      // N
};

// The tables in file order, each with the count its length follows: N,
// M, or M x N. The reader allocates and fills them in this order; the
// release goes through the same list.
enum class FeatureTableLength : int32_t { Bands, Positions, Cells };
struct FeatureTableEntry {
    double* FeatureDatabase::*table;
    FeatureTableLength length;
};
inline constexpr FeatureTableEntry kFeatureTables[] = {
    {&FeatureDatabase::dbBandFreqs, FeatureTableLength::Bands},
    {&FeatureDatabase::positionValues, FeatureTableLength::Positions},
    {&FeatureDatabase::itdMean, FeatureTableLength::Cells},
    {&FeatureDatabase::itdSpread, FeatureTableLength::Cells},
    {&FeatureDatabase::ildMean, FeatureTableLength::Cells},
    {&FeatureDatabase::ildSpread, FeatureTableLength::Cells},
    {&FeatureDatabase::itdWeight, FeatureTableLength::Bands},
    {&FeatureDatabase::ildWeight, FeatureTableLength::Bands},
};

// Releases every table that exists and marks it empty. Leaves the counts as
// they are. Safe on an empty record and twice.
void FreeFeatureDatabase(FeatureDatabase* database);
