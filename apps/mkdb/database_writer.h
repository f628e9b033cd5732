// The feature database file: int32 N, int32 M, then doubles: N band
// frequencies, M position values, ITD means, ITD spreads, ILD means, ILD
// spreads (M rows of N each) and the ITD and ILD weights (N each), all
// little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/mkdb/feature_builder.h"

// False (with *error) for tables a reader would reject: counts, sizes,
// non-finite values, band frequencies not ascending.
bool CheckFeatureTables(const FeatureTables& tables, std::string* error);
std::vector<uint8_t> SerialiseFeatureTables(const FeatureTables& tables);
struct OutputFile;
// Checks, then writes into an output file opened beforehand and commits it
// (renames it onto its target); on failure the output is discarded.
bool WriteFeatureTables(const FeatureTables& tables, OutputFile* output, std::string* error);
// Checks, then writes under a temporary name and renames onto path.
bool WriteFeatureDatabaseFile(const FeatureTables& tables, const std::string& path, std::string* error);
