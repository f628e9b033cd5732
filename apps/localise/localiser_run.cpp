#include "apps/localise/localiser_run.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "apps/common/sound_file.h"
#include "apps/common/tool_support.h"
#include "database/database_folder.h"
#include "database/database_selection.h"
#include "database/feature_reader.h"
#include "dsp/analysis.h"
#include "dsp/latest_estimate.h"
#include "dsp/settings_limits.h"

namespace {

// The stream is described to the analysis as 16-bit integers (full scale
// 32768): QuerySampleFormat answers other than 2.
constexpr int32_t kSixteenBitFormat = 1;
constexpr double kSixteenBitFullScale = 32768.0;
// Inputs at least this long get a progress bar on a terminal.
constexpr double kProgressSeconds = 5.0;
// Level of a frame without any signal.
constexpr double kSilentLevelDb = -200.0;

const char kHelp[] =
    "Usage: tavmir-localise [--db FILE] [--block-size N] [--bands N] [--low HZ]\n"
    "                       [--high HZ] [--sharpness X] [--csv FILE] INPUT\n"
    "\n"
    "Localises the sound in a binaural recording (any stereo file libsndfile\n"
    "reads; channel 0 the left ear, channel 1 the right ear). The samples are fed\n"
    "at the 16-bit integer scale through the localiser's analysis in host blocks\n"
    "of 512, exactly as the plug-in processes them.\n"
    "\n"
    "  --db FILE        feature database to read; without it the Database folder\n"
    "                   beside this program is searched: SetupTavmir_CIPIC.dat\n"
    "                   first, then MIT, CIPIC, CIAIR (rejected files are skipped)\n"
    "  --block-size N   analysis frame length in samples (default 2200)\n"
    "  --bands N        gammatone bands (default 16)\n"
    "  --low HZ         lowest centre frequency (default 80)\n"
    "  --high HZ        upper filterbank limit (default 3000)\n"
    "  --sharpness X    divisor of the probability formula (default 0.9)\n"
    "  --csv FILE       one row per analysis frame: frame,time_s,azimuth_deg,peak,\n"
    "                   level_db (azimuth and value of the largest broadband\n"
    "                   probability; time_s the end of the frame; level_db the RMS\n"
    "                   of the louder ear in dB full scale). '-' writes to stdout.\n"
    "\n"
    "Settings are applied in the order given and limited as the plug-in's\n"
    "properties limit them (e.g. a block never shorter than 13 ms, 1 ... 128\n"
    "bands, low at least 10 Hz and below high, high at most half the rate).\n"
    "On any error nothing is written and the exit status is 2.\n";

bool TakeValue(int* index, int argc, const char* const* argv, const char** value, std::string* error) {
    if (*index + 1 >= argc) {
        *error = std::string("option ") + argv[*index] + " needs a value";
        return false;
    }
    *value = argv[++*index];
    return true;
}

// The properties' limits, in the properties' order of work: a high limit
// below the low one drags the low one under it.
void ApplySetting(Analysis* a, const LocaliserSettingChange& change) {
    switch (change.setting) {
        case LocaliserSetting::BlockSize:
            a->blockSize = ClampBlockSize(static_cast<int32_t>(change.value), a->tailLength);
            break;
        case LocaliserSetting::BandCount:
            a->bandCount = ClampBandCount(static_cast<int32_t>(change.value));
            break;
        case LocaliserSetting::LowFrequency:
            a->lowFrequency = ClampLowFrequencyHz(change.value, a->highFrequency);
            break;
        case LocaliserSetting::HighFrequency:
            a->highFrequency = ClampHighFrequencyHz(change.value, a->lowFrequency, a->sampleRate);
            if (a->highFrequency < a->lowFrequency)
                a->lowFrequency = ClampLowFrequencyHz(a->highFrequency - 1.0, a->highFrequency);
            break;
        case LocaliserSetting::Sharpness:
            a->sharpness = ClampSharpness(change.value);
            break;
    }
}

bool ReadGivenDatabase(Analysis* analysis, const std::string& path, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open database '" + path + "': " + std::strerror(errno);
        return false;
    }
    analysis->database.dbFile = file;
    FeatureDatabaseCheck check = FeatureDatabaseCheck::NoFile;
    ReadFeatureDatabase(analysis, &check);
    if (check != FeatureDatabaseCheck::Accepted) {
        *error = "database '" + path + "' rejected: " + FeatureDatabaseCheckText(check);
        return false;
    }
    return true;
}

bool ReadStartupDatabase(Analysis* analysis, std::string* usedPath, std::string* error) {
    const std::string executable = ExecutablePath();
    DatabaseFolder folder;
    char directory[kDatabaseDirChars];
    DefaultDatabaseFolder(executable.c_str(), directory);
    BuildDatabasePaths(&folder, directory);
    const int32_t index = OpenStartupDatabase(analysis, &folder, kDatabaseCipic);
    if (index == kNoDatabase) {
        *error = std::string("no usable feature database in '") + folder.dbDir + "' (" + kSetupFileNames[1] + ", " +
                 kSetupFileNames[0] + ", " + kSetupFileNames[2] + " missing or rejected); use --db FILE";
        return false;
    }
    *usedPath = folder.setupPaths[index];
    return true;
}

// Collects one CSV row per frame from the analysis' hand-over.
struct FrameRecorder {
    std::FILE* csv = nullptr;
    int32_t sampleRateHz = 0;
    int32_t blockSize = 0;
    int64_t frame = 0;
    // Per-frame levels, measured as the samples are fed; frames complete in
    // the order they were filled.
    std::vector<double> pendingLevels;
    size_t nextLevel = 0;
    std::map<int32_t, int64_t> votes;   // position of the peak -> frames
    int32_t positionCount = 0;
    int64_t framesWithEstimate = 0;
};

void RecordFrame(void* owner, double* const* bandHistory, int32_t /*historyCount*/, int32_t /*valuesPerHistory*/) {
    auto* r = static_cast<FrameRecorder*>(owner);
    const double* newest = bandHistory[0];
    int32_t best = 0;
    for (int32_t p = 1; p < r->positionCount; ++p) {
        if (newest[p] > newest[best]) best = p;
    }
    const double peak = newest[best];
    if (peak > 0.0) {
        ++r->votes[best];
        ++r->framesWithEstimate;
    }
    const double level = r->nextLevel < r->pendingLevels.size() ? r->pendingLevels[r->nextLevel] : kSilentLevelDb;
    ++r->nextLevel;
    if (r->csv != nullptr) {
        const double endSeconds = static_cast<double>((r->frame + 1) * r->blockSize) / r->sampleRateHz;
        std::fprintf(r->csv, "%lld,%.6f,%.3f,%.9g,%.2f\n", static_cast<long long>(r->frame), endSeconds,
                     PositionAzimuthDeg(best, r->positionCount), peak, level);
    }
    ++r->frame;
}

double LevelDb(double sumSquares, int32_t count) {
    if (!(sumSquares > 0.0) || count <= 0) return kSilentLevelDb;
    return std::max(kSilentLevelDb, 10.0 * std::log10(sumSquares / count));
}

}  // namespace

const char* LocaliserHelpText() { return kHelp; }


bool ParseLocaliserArguments(int argc, const char* const* argv, LocaliserOptions* options, std::string* error) {
    *options = LocaliserOptions();
    bool haveInput = false;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = nullptr;
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            options->showHelp = true;
            return true;
        }
        if (std::strcmp(arg, "--db") == 0 || std::strcmp(arg, "--csv") == 0) {
            if (!TakeValue(&i, argc, argv, &value, error)) return false;
            if (*value == '\0') {
                *error = std::string("option ") + arg + " needs a file name";
                return false;
            }
            (arg[2] == 'd' ? options->databasePath : options->csvPath) = value;
            continue;
        }
        LocaliserSettingChange change;
        bool integer = false;
        if (std::strcmp(arg, "--block-size") == 0) {
            change.setting = LocaliserSetting::BlockSize;
            integer = true;
        } else if (std::strcmp(arg, "--bands") == 0) {
            change.setting = LocaliserSetting::BandCount;
            integer = true;
        } else if (std::strcmp(arg, "--low") == 0) {
            change.setting = LocaliserSetting::LowFrequency;
        } else if (std::strcmp(arg, "--high") == 0) {
            change.setting = LocaliserSetting::HighFrequency;
        } else if (std::strcmp(arg, "--sharpness") == 0) {
            change.setting = LocaliserSetting::Sharpness;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            *error = std::string("unknown option ") + arg + " (see --help)";
            return false;
        } else {
            if (haveInput) {
                *error = std::string("unexpected argument '") + arg + "' (only one INPUT)";
                return false;
            }
            options->inputPath = arg;
            haveInput = true;
            continue;
        }
        if (!TakeValue(&i, argc, argv, &value, error)) return false;
        bool parsed = false;
        if (integer) {
            int32_t number = 0;
            parsed = ParseInt32(value, &number);
            change.value = number;
        } else {
            parsed = ParseDouble(value, &change.value);
        }
        if (!parsed) {
            *error = std::string("bad value for ") + arg + ": '" + value + "'";
            return false;
        }
        options->changes.push_back(change);
    }
    if (!haveInput) {
        *error = "needs an INPUT sound file (see --help)";
        return false;
    }
    return true;
}

bool RunLocaliser(const LocaliserOptions& options, bool progress, LocaliserSummary* summary, std::string* error) {
    *summary = LocaliserSummary();
    SoundReader reader;
    if (!OpenSoundReader(&reader, options.inputPath, error)) return false;
    if (reader.channelCount != 2) {
        *error = "input '" + options.inputPath + "' has " + std::to_string(reader.channelCount) +
                 " channel(s); needs 2 (left ear, right ear)";
        CloseSoundReader(&reader);
        return false;
    }

    Analysis analysis;
    InitAnalysis(&analysis, reader.sampleRateHz, options.hostBlockLength, kSixteenBitFormat);
    for (const LocaliserSettingChange& change : options.changes) ApplySetting(&analysis, change);
    const bool databaseRead = options.databasePath.empty()
                                  ? ReadStartupDatabase(&analysis, &summary->databasePath, error)
                                  : ReadGivenDatabase(&analysis, options.databasePath, error);
    if (!databaseRead) {
        TearDownAnalysis(&analysis);
        CloseSoundReader(&reader);
        return false;
    }
    if (summary->databasePath.empty()) summary->databasePath = options.databasePath;
    SetUpAnalysis(&analysis);
    if (analysis.frameBufferLength != analysis.blockSize || analysis.centreFreqs == nullptr) {
        *error = "cannot set up the analysis (out of memory)";
        TearDownAnalysis(&analysis);
        CloseSoundReader(&reader);
        return false;
    }

    OutputFile output;
    FrameRecorder recorder;
    recorder.sampleRateHz = reader.sampleRateHz;
    recorder.blockSize = analysis.blockSize;
    recorder.positionCount = analysis.database.positionCount;
    if (options.csvPath == "-") {
        recorder.csv = stdout;
    } else if (!options.csvPath.empty()) {
        if (!OpenOutputFile(&output, options.csvPath, error)) {
            TearDownAnalysis(&analysis);
            CloseSoundReader(&reader);
            return false;
        }
        recorder.csv = output.file;
    }
    if (recorder.csv != nullptr) std::fputs("frame,time_s,azimuth_deg,peak,level_db\n", recorder.csv);
    analysis.listener.owner = &recorder;
    analysis.listener.historiesReady = RecordFrame;

    ProgressBar bar;
    StartProgressBar(&bar, progress && reader.frameCount > kProgressSeconds * reader.sampleRateHz);

    const int32_t block = options.hostBlockLength;
    const int32_t frameLength = analysis.blockSize;
    std::vector<double> interleaved(static_cast<size_t>(block) * 2);
    std::vector<double> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    double frameSquaresLeft = 0.0, frameSquaresRight = 0.0;
    int32_t frameSamples = 0;
    int64_t fed = 0;
    for (;;) {
        const int64_t got = ReadSoundFrames(&reader, interleaved.data(), block);
        if (got == 0) break;
        for (int64_t n = 0; n < got; ++n) {
            left[static_cast<size_t>(n)] = interleaved[static_cast<size_t>(2 * n)] * kSixteenBitFullScale;
            right[static_cast<size_t>(n)] = interleaved[static_cast<size_t>(2 * n + 1)] * kSixteenBitFullScale;
            const double l = interleaved[static_cast<size_t>(2 * n)];
            const double r = interleaved[static_cast<size_t>(2 * n + 1)];
            frameSquaresLeft += l * l;
            frameSquaresRight += r * r;
            if (++frameSamples == frameLength) {
                recorder.pendingLevels.push_back(
                    LevelDb(std::max(frameSquaresLeft, frameSquaresRight), frameLength));
                frameSquaresLeft = frameSquaresRight = 0.0;
                frameSamples = 0;
            }
        }
        // A short last block is handed over as a host would: with its own length.
        analysis.hostBlockLength = static_cast<int32_t>(got);
        ProcessBlock(&analysis, left.data(), right.data(), nullptr, nullptr);
        fed += got;
        UpdateProgressBar(&bar, fed, reader.frameCount);
    }
    FinishProgressBar(&bar);
    CloseSoundReader(&reader);
    analysis.listener = AnalysisListener();

    summary->framesAnalysed = recorder.frame;
    summary->framesWithEstimate = recorder.framesWithEstimate;
    summary->sampleRateHz = recorder.sampleRateHz;
    summary->blockSize = frameLength;
    summary->bandCount = analysis.bandCount;
    summary->lowFrequencyHz = analysis.lowFrequency;
    summary->highFrequencyHz = analysis.highFrequency;
    summary->sharpness = analysis.sharpness;
    for (const auto& [position, frames] : recorder.votes) {
        if (frames > summary->modeFrames) {
            summary->modeFrames = frames;
            summary->modeAzimuthDeg = PositionAzimuthDeg(position, recorder.positionCount);
        }
    }
    TearDownAnalysis(&analysis);

    if (recorder.csv == stdout) {
        if (std::fflush(stdout) != 0) {
            *error = "cannot write the CSV to standard output";
            return false;
        }
    } else if (recorder.csv != nullptr && !CommitOutputFile(&output, error)) {
        return false;
    }
    return true;
}
