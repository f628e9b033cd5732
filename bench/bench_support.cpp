/*
 * Prepares what the analysis benchmarks measure: a configured analysis, its feature database, an
 * optional trained model and a repeatable stereo signal. MakeBenchAnalysis ties the database parts
 * together, trying a file first when no position count is given and otherwise computing a
 * synthetic one. The model is adopted separately, on an analysis that is already initialised. The
 * signal depends only on its length and seed, so separate runs work on the same samples.
 */
#include "bench/bench_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "database/feature_reader.h"
#include "database/file_bytes.h"
#include "dsp/trained_model.h"

#ifndef TAVMIR_BENCH_DATABASE_DIRS
#define TAVMIR_BENCH_DATABASE_DIRS ""
#endif

namespace {

constexpr double kPi = 3.14159265358979323846;

// The trailing parentheses zero the table; being a new[] array, it needs delete[].
double* NewTable(size_t count) { return new double[count](); }

}  // namespace

void MakeSyntheticDatabase(FeatureDatabase* database, int32_t positionCount, int32_t bandCount) {
    FreeFeatureDatabase(database);
    const size_t cells = static_cast<size_t>(positionCount) * static_cast<size_t>(bandCount);
    database->dbBandCount = bandCount;
    database->positionCount = positionCount;
    database->dbBandFreqs = NewTable(static_cast<size_t>(bandCount));
    database->positionValues = NewTable(static_cast<size_t>(positionCount));
    database->itdMean = NewTable(cells);
    database->itdSpread = NewTable(cells);
    database->ildMean = NewTable(cells);
    database->ildSpread = NewTable(cells);
    database->itdWeight = NewTable(static_cast<size_t>(bandCount));
    database->ildWeight = NewTable(static_cast<size_t>(bandCount));
    for (int32_t k = 0; k < bandCount; ++k) {
        // Equal ratios between bands: k = 0 gives 80 Hz and the last band 80 * 200 = 16000 Hz. A
        // single band takes exponent 0, which avoids dividing by zero.
        const double hz = 80.0 * std::pow(200.0, bandCount > 1 ? static_cast<double>(k) / (bandCount - 1) : 0.0);
        database->dbBandFreqs[k] = hz;
        database->itdWeight[k] = hz < 1500.0 ? 1.0 : 0.3;
        database->ildWeight[k] = hz < 1500.0 ? 0.3 : 1.0;
    }
    for (int32_t p = 0; p < positionCount; ++p) {
        // Stored in radians: with 37 positions the step is 5 degrees and p = 18 is straight ahead,
        // at 0.
        const double azimuth = (-90.0 + 180.0 * p / (positionCount - 1)) * kPi / 180.0;
        database->positionValues[p] = azimuth;
        for (int32_t k = 0; k < bandCount; ++k) {
            // The cue tables hold all bands of one position together: with 32 bands, position 2
            // and band 5 are at 69.
            const size_t at = static_cast<size_t>(p) * static_cast<size_t>(bandCount) + static_cast<size_t>(k);
            const double hz = database->dbBandFreqs[k];
            database->itdMean[at] = 0.00066 * std::sin(azimuth);
            database->itdSpread[at] = 0.00015 * 0.00015;
            // The level cue grows with frequency up to 4000 Hz: at 90 degrees, 1000 Hz gives 12 *
            // 0.25 = 3.
            database->ildMean[at] = 12.0 * std::sin(azimuth) * std::min(1.0, hz / 4000.0);
            database->ildSpread[at] = 9.0;
        }
    }
}

bool ReadDatabaseFile(Analysis* analysis, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    FeatureDatabase read;
    const FeatureDatabaseCheck check = ReadFeatureDatabase(file, &read);
    // Adoption comes before the check is tested, so after a rejected file only the return value
    // tells the caller to choose another database.
    AdoptFeatureDatabase(analysis, &read);
    return check == FeatureDatabaseCheck::Accepted;
}

bool AdoptBenchModel(Analysis* analysis) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadFileBytes(TAVMIR_BENCH_MODEL_FILE, kLargestModelFileBytes, &bytes, &error)) return false;
    TrainedModel model;
    if (!ParseTrainedModel(bytes.data(), bytes.size(), &model, &error)) return false;
    if (!AdoptTrainedModel(analysis, &model)) return false;
    // Switched on last, so a failed read, parse or adoption leaves the Model setting as it was.
    ChangeAnalysisSetting(analysis, AnalysisSetting::Model, 1);
    return true;
}

BenchSignal MakeSpeechLikeSignal(double seconds, uint32_t seed) {
    const size_t count = static_cast<size_t>(seconds * kBenchSampleRate);
    constexpr size_t kRightDelay = 12;
    std::vector<double> source(count + kRightDelay);
    uint32_t state = seed;
    double lowPassed = 0.0;
    for (size_t n = 0; n < source.size(); ++n) {
        // A xorshift generator: the seed must not be 0, because 0 would stay 0 on every step.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const double white = static_cast<double>(state) / 4294967296.0 * 2.0 - 1.0;
        lowPassed = 0.7 * lowPassed + 0.3 * white;  // a little speech-like spectral tilt
        const double t = static_cast<double>(n) / kBenchSampleRate;
        // Syllables at about 4 Hz with a slower phrase contour; the floor keeps it from silence.
        const double syllable = std::pow(std::fabs(std::sin(kPi * 4.1 * t)), 1.5);
        const double phrase = 0.6 + 0.4 * std::sin(2.0 * kPi * 0.37 * t);
        // The envelope peaks at 1.03 and lowPassed stays within -1 to 1, so samples stay within
        // 9270, well inside the 16-bit range.
        source[n] = 9000.0 * (0.03 + syllable * phrase) * lowPassed;
    }
    BenchSignal signal;
    // left[n] is source[n + 12] while right[n] comes from source[n], so the same sound reaches the
    // right channel 12 samples later, about 0.27 ms.
    signal.left.assign(source.begin() + kRightDelay, source.end());
    signal.right.resize(count);
    for (size_t n = 0; n < count; ++n) signal.right[n] = 0.7079 * source[n];
    return signal;
}

void MakeBenchAnalysis(Analysis* analysis, int32_t hostBlockLength, int32_t bandCount, int32_t positionCount,
                       std::string* databaseName) {
    InitAnalysis(analysis, kBenchSampleRate, hostBlockLength, 1);
    ChangeAnalysisSetting(analysis, AnalysisSetting::BandCount, bandCount);
    bool haveDatabase = false;
    if (positionCount == 0) {
        const std::string dirs = TAVMIR_BENCH_DATABASE_DIRS;
        size_t start = 0;
        // Splits the list at each '|': for "a|b" start goes 0, 2, 4, and 4 is past the size of 3,
        // which ends the loop.
        while (!haveDatabase && start <= dirs.size()) {
            size_t end = dirs.find('|', start);
            if (end == std::string::npos) end = dirs.size();
            const std::string dir = dirs.substr(start, end - start);
            if (!dir.empty() && ReadDatabaseFile(analysis, dir + "/SetupTavmir_MIT.dat")) {
                haveDatabase = true;
                if (databaseName != nullptr) *databaseName = "MIT";
            }
            start = end + 1;
        }
    }
    if (!haveDatabase) {
        const int32_t positions = positionCount > 0 ? positionCount : 37;
        FeatureDatabase synthetic;
        MakeSyntheticDatabase(&synthetic, positions, 32);
        AdoptFeatureDatabase(analysis, &synthetic);
        if (databaseName != nullptr) *databaseName = "synthetic-" + std::to_string(positions);
    }
    // Runs last, once the band count and the database are both in place.
    SetUpAnalysis(analysis);
}
