// Shared set-up of the analysis benchmarks: a synthetic feature database, a
// speech-like binaural test signal and an analysis made the way the effect
// makes it. [benchmark thread]
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dsp/analysis.h"

constexpr int32_t kBenchSampleRate = 44100;

// A database of positionCount positions from -90 to +90 degrees over
// bandCount frequencies from 80 Hz to 16 kHz (geometric), with ITD and ILD
// cues that follow the azimuth. The tables are new[] arrays handed to
// database (released by TearDownAnalysis, as read tables are).
void MakeSyntheticDatabase(FeatureDatabase* database, int32_t positionCount, int32_t bandCount);

// Reads a feature database file into analysis (the reader rebuilds the
// histories). False when the file is missing or rejected.
bool ReadDatabaseFile(Analysis* analysis, const std::string& path);

// Speech-like stereo test signal in the 16-bit host scale: white noise
// bursts under a syllabic envelope (about 4 syllables a second, never
// silent), the right ear 12 samples late and 3 dB softer.
struct BenchSignal {
    std::vector<double> left, right;
};
BenchSignal MakeSpeechLikeSignal(double seconds, uint32_t seed);

// InitAnalysis, database, bandCount, SetUpAnalysis. positionCount 0 loads
// the MIT database when the file is there and falls back to the synthetic
// 37-position, 32-band one. databaseName receives which was used.
void MakeBenchAnalysis(Analysis* analysis, int32_t hostBlockLength, int32_t bandCount, int32_t positionCount,
                       std::string* databaseName);

// The committed trained model adopted by the analysis, in the trained mode.
// False when the file is missing or rejected.
bool AdoptBenchModel(Analysis* analysis);
