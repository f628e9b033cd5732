// The batch localiser: a stereo sound file fed through the analysis block by
// block as a host would, one CSV row per analysis frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One setting from the command line, applied in the order given.
enum class LocaliserSetting : int32_t { BlockSize, BandCount, LowFrequency, HighFrequency, Sharpness };

struct LocaliserSettingChange {
    LocaliserSetting setting = LocaliserSetting::BlockSize;
    double value = 0.0;   // integers for BlockSize and BandCount
};

struct LocaliserOptions {
    std::string inputPath;
    std::string databasePath;   // empty: the Database folder beside the executable
    std::string csvPath;        // empty: no CSV; "-": standard output
    int32_t hostBlockLength = 512;
    std::vector<LocaliserSettingChange> changes;
    bool showHelp = false;
};

// Parses the command line (argv[0] excluded). False with *error for a bad
// option or value, a missing or extra input.
bool ParseLocaliserArguments(int argc, const char* const* argv, LocaliserOptions* options, std::string* error);
const char* LocaliserHelpText();

// What the run found.
struct LocaliserSummary {
    int64_t framesAnalysed = 0;
    int64_t framesWithEstimate = 0;      // newest broadband column not all 0
    double modeAzimuthDeg = 0.0;         // most frequent estimate (lowest on ties)
    int64_t modeFrames = 0;
    int32_t sampleRateHz = 0;
    // The settings in force after the limits.
    int32_t blockSize = 0;
    int32_t bandCount = 0;
    double lowFrequencyHz = 0.0;
    double highFrequencyHz = 0.0;
    double sharpness = 0.0;
    std::string databasePath;            // the file that was read
};

// Runs everything; false with *error (one line) on any failure, and then no
// CSV file exists. progress: draw a bar on a terminal for long inputs.
bool RunLocaliser(const LocaliserOptions& options, bool progress, LocaliserSummary* summary, std::string* error);

