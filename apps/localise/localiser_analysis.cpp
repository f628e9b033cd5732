/*
 * Builds an analysis from a setup, feeds it stereo samples, turns each frame it hands back into a
 * FrameRow, and adds up the run's summary. Samples pass through FeedPiece, which scales them and
 * queues the level of each completed frame, into ProcessBlock; OnHistoriesReady then takes the
 * level off the queue and updates votes, source columns and map. The calls go make, feed, finish,
 * summarise, release. No lock guards the counters, so feeding and summarising must not overlap.
 */
#include "apps/localise/localiser_analysis.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "apps/common/install_layout.h"
#include "apps/common/tool_support.h"
#include "apps/localise/map_record.h"
#include "database/database_folder.h"
#include "database/database_selection.h"
#include "database/feature_reader.h"
#include "database/file_bytes.h"
#include "dsp/analysis.h"
#include "dsp/band_filter_bank.h"
#include "dsp/latest_estimate.h"
#include "dsp/source_peaks.h"
#include "dsp/trained_model.h"

namespace {

// The stream is described to the analysis as 16-bit integers (full scale
// 32768): QuerySampleFormat answers other than 2.
constexpr int32_t kSixteenBitFormat = 1;
// A sample of 0.5 becomes 16384.0. It stays a double, so nothing is rounded or clipped to the
// integer range here.
constexpr double kSixteenBitFullScale = 32768.0;
// Level of a frame without any signal.
constexpr double kSilentLevelDb = -200.0;

// The trained model's file in the Models folder beside the executable.
constexpr const char* kDefaultModelFileName = "tavmir-model.tvm";
// --sources without --track: the per-frame integral's time constant.
constexpr double kSourceTrackSeconds = 0.5;

// The stored value of a numeric setting.
double SettingValue(const AnalysisSettings& settings, AnalysisSetting which) {
    // A setting used in setup.changes needs a case here and in SettingOption; without one it reads
    // as 0.0 and is reported under --sharpness.
    switch (which) {
        case AnalysisSetting::FrameLength:
            return settings.frameLength;
        case AnalysisSetting::BandCount:
            return settings.bandCount;
        case AnalysisSetting::LowFrequency:
            return settings.lowFrequencyHz;
        case AnalysisSetting::HighFrequency:
            return settings.highFrequencyHz;
        case AnalysisSetting::Sharpness:
            return settings.sharpness;
        default:
            return 0.0;
    }
}

const char* SettingOption(AnalysisSetting which) {
    switch (which) {
        case AnalysisSetting::FrameLength:
            return "--block-size";
        case AnalysisSetting::BandCount:
            return "--bands";
        case AnalysisSetting::LowFrequency:
            return "--low";
        case AnalysisSetting::HighFrequency:
            return "--high";
        default:
            return "--sharpness";
    }
}

// "--bands 0 asked, 1 used (limited)"; with a reason, "--low 49 used (dragged ...)".
std::string LimitedText(AnalysisSetting which, double asked, double used, const char* reason) {
    char text[160];
    if (*reason != '\0')
        std::snprintf(text, sizeof text, "%s %.10g used (%s)", SettingOption(which), used, reason);
    else
        std::snprintf(text, sizeof text, "%s %.10g asked, %.10g used (limited)", SettingOption(which), asked, used);
    return text;
}

bool ReadGivenDatabase(Analysis* analysis, const std::string& path, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // A folder opens as a stream that fails its first read.
    struct stat status {};
    if (file != nullptr && fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::fclose(file);
        file = nullptr;
        // Set by hand, and after fclose, which may change errno: the message below is then the
        // same for a folder as for a file that did not open.
        errno = EISDIR;
    }
    if (file == nullptr) {
        *error = "cannot open database " + QuotedForMessage(path) + ": " + std::strerror(errno);
        return false;
    }
    FeatureDatabase read;
    const FeatureDatabaseCheck check = ReadFeatureDatabase(file, &read);
    // The hand-over comes before the verdict, so a rejected database also ends up in the analysis,
    // which the caller tears down on false.
    AdoptFeatureDatabase(analysis, &read);
    if (check != FeatureDatabaseCheck::Accepted) {
        *error = "database " + QuotedForMessage(path) + " rejected: " + FeatureDatabaseCheckText(check);
        return false;
    }
    return true;
}

bool ReadStartupDatabase(Analysis* analysis, const std::string& folderText, std::string* usedPath,
                         std::string* error) {
    const std::string directory = folderText.empty() ? ToolDatabaseFolder(ExecutablePath()) : folderText;
    DatabaseFolder folder;
    // A path of kDatabaseDirChars - 1 characters still passes; one more is refused here, before
    // BuildDatabasePaths sees it.
    if (directory.size() >= kDatabaseDirChars) {
        *error = "the database folder " + QuotedForMessage(directory) + " is longer than " +
                 std::to_string(kDatabaseDirChars - 1) + " characters; use --db FILE";
        return false;
    }
    BuildDatabasePaths(&folder, directory.c_str());
    FeatureDatabase read;
    const int32_t index = OpenStartupDatabase(&folder, kDatabaseCipic, &read);
    if (index != kNoDatabase) AdoptFeatureDatabase(analysis, &read);
    if (index == kNoDatabase) {
        *error = std::string("no usable feature database in '") + folder.dbDir + "' (" + kSetupFileNames[1] + ", " +
                 kSetupFileNames[0] + ", " + kSetupFileNames[2] + " missing or rejected); use --db FILE";
        return false;
    }
    *usedPath = folder.setupPaths[index];
    return true;
}

// The named band filter path; false when this processor cannot run it.
bool ChooseFilterPath(Analysis* analysis, const std::string& name, std::string* error) {
    // An empty name leaves the analysis with the path it already has.
    if (name.empty()) return true;
    for (BandFilterPath path : kBandFilterPaths) {
        if (name != BandFilterPathName(path)) continue;
        // Being available is not enough: the selection answers with the path now in use, and a
        // different one counts as a refusal.
        if (!BandFilterPathAvailable(path) || SelectBandFilterPath(analysis, path) != path) {
            *error = "filter path '" + name + "' is not available on this processor";
            return false;
        }
        return true;
    }
    *error = "unknown filter path '" + name + "'";
    return false;
}

// The trained model file: given, or Models/tavmir-model.tvm beside the
// executable.
bool ReadTrainedModel(Analysis* analysis, const std::string& given, std::string* usedPath, std::string* error) {
    std::string path = given;
    if (path.empty())
        path = ShippedPath(ExecutablePath(), kInstalledDataFolder, std::string("Models/") + kDefaultModelFileName);
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!ReadFileBytes(path, kLargestModelFileBytes, &bytes, &reason)) {
        *error = "model: " + reason;
        return false;
    }
    TrainedModel model;
    if (!ParseTrainedModel(bytes.data(), bytes.size(), &model, &reason)) {
        *error = "model " + QuotedForMessage(path) + " rejected: " + reason;
        return false;
    }
    if (!AdoptTrainedModel(analysis, &model)) {
        // A model that was not adopted still belongs to this function and is released here; after
        // a successful adoption it must not be.
        ReleaseTrainedModel(&model);
        *error = "model " + QuotedForMessage(path) + " cannot run at " + std::to_string(analysis->stream.sampleRate) +
                 " Hz (8000 ... 384000 Hz) or memory ran out";
        return false;
    }
    *usedPath = path;
    return true;
}

// The strongest sources of a column of count positions as azimuths.
int32_t SourceAzimuths(const double* column, int32_t count, int32_t wanted, double* azimuthsDeg) {
    // The array bounds wanted: it must not exceed kMaxSources, which is why MakeLocaliserAnalysis
    // caps sourceCount. Fewer sources than wanted may be found, and the return value tells how
    // many azimuths were written.
    int32_t positions[kMaxSources];
    const int32_t found = StrongestSources(column, count, wanted, kSourceSeparationDeg, positions);
    for (int32_t k = 0; k < found; ++k) azimuthsDeg[k] = PositionAzimuthDeg(positions[k], count);
    return found;
}

// At most this many entries in the summary's tracked path.
constexpr int32_t kMaxPathEntries = 30;

// The mean square in decibels relative to full scale 1: a sum of 256 over 1024 samples is a mean
// of 0.25, about -6.02 dB.
double LevelDb(double sumSquares, int32_t count) {
    // Negated rather than written as <= 0, so that a NaN sum also gives the silent level.
    if (!(sumSquares > 0.0) || count <= 0) return kSilentLevelDb;
    return std::max(kSilentLevelDb, 10.0 * std::log10(sumSquares / count));
}

// The analysis' hand-over at the end of every frame. [the feeding thread]
void OnHistoriesReady(void* owner, double* const* bandHistory, int32_t, int32_t) {
    // Runs once per frame, from within ProcessBlock or FinishHeldFrame. Until the increment near
    // the end, l->frames is the zero-based index of this frame, and the handlers come last because
    // they need the finished row.
    auto* l = static_cast<LocaliserAnalysis*>(owner);
    const double* newest = bandHistory[0];
    // The newest broadband column's peak, and whether the frame learned
    // something (silent frames and frames whose bands all scored 1 or less
    // give no estimate).
    const BroadbandEstimate latest = LatestBroadbandEstimate(l->analysis);
    FrameRow row;
    row.frame = l->frames;
    // The time is that of the frame's end: with 4800-sample frames at 48000 Hz, frame 0 is stamped
    // 0.1 s.
    row.timeSeconds = static_cast<double>((l->frames + 1) * l->blockSize) / l->sampleRateHz;
    row.azimuthDeg = latest.azimuthDeg;
    row.peak = latest.peak;
    row.learned = latest.learned;
    if (row.learned) {
        ++l->votes[static_cast<size_t>(latest.position)];
        ++l->framesWithEstimate;
    }
    // A frame that learned nothing leaves both columns as they were, so without --track the
    // sources found before a pause are still reported during it.
    if (row.learned && l->sourceCount > 0) {
        for (int32_t p = 0; p < l->positionCount; ++p) l->wholeInput[static_cast<size_t>(p)] += newest[p];
        if (!l->tracking) {
            // The first learned frame is taken whole. Mixing it with the zeroed column would only
            // scale it down.
            const double keep = l->sourceTrackStarted ? l->sourceKeep : 0.0;
            for (int32_t p = 0; p < l->positionCount; ++p)
                l->sourceTrack[static_cast<size_t>(p)] =
                    keep * l->sourceTrack[static_cast<size_t>(p)] + (1.0 - keep) * newest[p];
            l->sourceTrackStarted = true;
        }
    }
    // With --track the analysis' own track, updated before this hand-over.
    row.sourceCount = l->sourceCount;
    if (l->sourceCount > 0) {
        const AzimuthTrack& track = l->analysis->track;
        // The analysis' integral is used if it exists and has the same number of positions.
        // Otherwise sourceTrack is read, which stays all zero while tracking, since the update
        // above is skipped then.
        const bool own = l->tracking && track.integral != nullptr && track.positionCount == l->positionCount;
        row.sourcesFound = SourceAzimuths(own ? track.integral : l->sourceTrack.data(), l->positionCount,
                                          l->sourceCount, row.sourceDeg);
    }
    row.tracking = l->tracking;
    row.trackStarted = latest.tracked;
    if (row.trackStarted) row.trackDeg = latest.trackedAzimuthDeg;
    // -1 stands for "no track yet", both for the vote below and for the map.
    const int32_t trackPosition = latest.tracked ? latest.trackedPosition : -1;
    if (trackPosition >= 0) ++l->trackVotes[static_cast<size_t>(trackPosition)];
    if (l->map != nullptr) RecordMapFrame(l->map, newest, row.learned ? latest.position : -1, trackPosition);
    if (l->map != nullptr && row.sourcesFound > 0) RecordMapSources(l->map, row.sourceDeg, row.sourcesFound);
    row.levelDb = kSilentLevelDb;
    // Levels leave in the order FeedPiece queued them, so a frame handed over some pieces after
    // its last sample still gets its own level. An empty queue leaves the silent level in the row.
    if (l->levelsTaken < l->levelsPushed) {
        row.levelDb = l->pendingLevels[static_cast<size_t>(l->levelsTaken % l->pendingLevels.size())];
        ++l->levelsTaken;
    }
    // Not digital silence: the frame was not analysed at all.
    row.inputUnusable = latest.inputUnusable;
    // The level was taken off the queue above even for such a frame, or each later frame would get
    // its predecessor's. Here its value is replaced by NaN.
    if (row.inputUnusable) {
        row.levelDb = std::nan("");
        // The index is noted while the count is still zero, so it stays that of the first such
        // frame.
        if (l->framesPassedOver == 0) l->firstPassedOver = l->frames;
        ++l->framesPassedOver;
    }
    // Counted before the handlers run: one that looks at l->frames sees this frame included, one
    // more than row.frame.
    ++l->frames;
    if (l->columnReady != nullptr) l->columnReady(l->rowContext, newest, l->positionCount);
    if (l->rowReady != nullptr) l->rowReady(l->rowContext, row);
}

// Levels of the frames this piece completes, then the piece itself.
// left[n * stride], right[n * stride] at full scale 1. The sums run in
// locals, sample by sample in order, up to each frame's end.
template <typename Sample>
void FeedPiece(LocaliserAnalysis* l, const Sample* left, const Sample* right, int64_t stride, int32_t count) {
    const size_t ring = l->pendingLevels.size();
    // Both buffers hold largestFeed samples, so count must not exceed that; Feed cuts the stream
    // accordingly.
    double* const scaledLeft = l->left.data();
    double* const scaledRight = l->right.data();
    double squaresLeft = l->squaresLeft, squaresRight = l->squaresRight;
    int32_t frameSamples = l->frameSamples;
    for (int32_t n = 0; n < count;) {
        const int32_t start = n;
        // Each pass stops at the frame's end or the piece's, whichever is nearer. With 4800-sample
        // frames, 4000 samples already in and a piece of 2000, the first pass takes 800 and
        // completes the frame, the second takes 1200 into the next.
        const int32_t end = n + std::min(count - n, l->blockSize - frameSamples);
        for (; n < end; ++n) {
            const double a = static_cast<double>(left[n * stride]);
            const double b = static_cast<double>(right[n * stride]);
            scaledLeft[n] = a * kSixteenBitFullScale;
            scaledRight[n] = b * kSixteenBitFullScale;
            // The level is measured on the unscaled samples, so a constant 1.0 gives 0 dB.
            squaresLeft += a * a;
            squaresRight += b * b;
        }
        frameSamples += end - start;
        if (frameSamples == l->blockSize) {
            // Both counters only grow, and the remainder picks the slot: in a ring of 4, level
            // number 6 goes to slot 2. When the ring is full the new level is left out rather than
            // written over one still waiting.
            if (l->levelsPushed - l->levelsTaken < static_cast<int64_t>(ring)) {
                // The louder channel gives the level; the two are not averaged.
                l->pendingLevels[static_cast<size_t>(l->levelsPushed % ring)] =
                    LevelDb(std::max(squaresLeft, squaresRight), l->blockSize);
                ++l->levelsPushed;
            }
            squaresLeft = squaresRight = 0.0;
            frameSamples = 0;
        }
    }
    // An unfinished frame carries over to the next piece in these three fields, so the cutting of
    // the stream into pieces does not change the levels.
    l->squaresLeft = squaresLeft;
    l->squaresRight = squaresRight;
    l->frameSamples = frameSamples;
    // A short piece is handed over as a host would: with its own length.
    SetHostBlockLength(l->analysis, count);
    // Comes after the levels are queued, because OnHistoriesReady runs inside this call and takes
    // them.
    ProcessBlock(l->analysis, l->left.data(), l->right.data(), nullptr, nullptr);
}

template <typename Sample>
void Feed(LocaliserAnalysis* l, const Sample* left, const Sample* right, int64_t stride, int64_t frames) {
    // Before a successful make, and after a release, samples are dropped without a word.
    if (l->analysis == nullptr) return;
    for (int64_t done = 0; done < frames;) {
        // The minimum is taken in 64 bits before narrowing. With largestFeed 4096, 10000 frames go
        // in as 4096, 4096 and 1808.
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(frames - done, l->largestFeed));
        FeedPiece(l, left + done * stride, right + done * stride, stride, count);
        done += count;
    }
}

}  // namespace

// The names ChooseFilterPath compares with, in the same order, including paths this processor
// cannot run.
std::vector<std::string> FilterPathNames() {
    std::vector<std::string> names;
    for (BandFilterPath path : kBandFilterPaths) names.push_back(BandFilterPathName(path));
    return names;
}


// Works on a local Analysis and stores it in l->analysis once the database, the set-up, the filter
// path and the model have all succeeded, so a null pointer further down means failure. After a
// failure l may still hold limitedSettings from the attempt, until the next make or release clears
// them.
bool MakeLocaliserAnalysis(LocaliserAnalysis* l, const LocaliserAnalysisSetup& setup, std::string* error) {
    ReleaseLocaliserAnalysis(l);
    Analysis* analysis = new Analysis;
    InitAnalysis(analysis, setup.sampleRateHz, setup.hostBlockLength, kSixteenBitFormat);
    // The default high limit follows the stream's rate as the plug-in's does
    // when the rate changes.
    const double nyquistHz = setup.sampleRateHz * 0.5;
    // Done before the requested changes, so that a --high given by the user is applied on top of
    // it. A stream at 32000 Hz brings a higher default down to 16000 Hz.
    if (nyquistHz < analysis->settings.highFrequencyHz)
        ChangeAnalysisSetting(analysis, AnalysisSetting::HighFrequency, nyquistHz);
    for (const LocaliserSettingChange& change : setup.changes) {
        const SettingChanges done = ChangeAnalysisSetting(analysis, change.setting, change.value);
        const double used = SettingValue(analysis->settings, change.setting);
        // The value is read back and compared exactly, so any adjustment by the analysis is
        // reported to the user.
        if (used != change.value) l->limitedSettings.push_back(LimitedText(change.setting, change.value, used, ""));
        // Changing one limit can move the other. The user did not ask for that second change, so
        // it gets a line of its own.
        if ((done & LowFrequencyDragged) != 0)
            l->limitedSettings.push_back(LimitedText(AnalysisSetting::LowFrequency, analysis->settings.lowFrequencyHz,
                                                     analysis->settings.lowFrequencyHz, "dragged under --high"));
    }
    // Holds the given file's path, or is overwritten by ReadStartupDatabase with the file it
    // found.
    std::string usedPath = setup.databasePath;
    const bool databaseRead = setup.databasePath.empty() ? ReadStartupDatabase(analysis, setup.databaseFolder, &usedPath, error)
                                                         : ReadGivenDatabase(analysis, setup.databasePath, error);
    if (databaseRead) {
        // The steps run in sequence and the first failure skips the rest, so *error keeps the
        // message of the step that failed.
        if (!SetUpAnalysis(analysis)) {
            *error = "cannot set up the analysis (out of memory)";
        } else if (ChooseFilterPath(analysis, setup.filterPath, error) &&
                   (!setup.trainedModel || ReadTrainedModel(analysis, setup.modelPath, &l->modelPath, error))) {
            ChangeAnalysisSetting(analysis, AnalysisSetting::SpreadFrameAnalysis, setup.spreadFrames ? 1 : 0);
            ChangeAnalysisSetting(analysis, AnalysisSetting::Cues, setup.robustCues ? 1 : 0);
            ChangeAnalysisSetting(analysis, AnalysisSetting::Model, setup.trainedModel ? 1 : 0);
            ChangeAnalysisSetting(analysis, AnalysisSetting::TrackSeconds, setup.trackSeconds);
            // The votes, the level ring and the source columns that the callback uses are sized
            // further down, so nothing may be fed before this function returns.
            analysis->listener.owner = l;
            analysis->listener.historiesReady = OnHistoriesReady;
            l->analysis = analysis;
        }
    }
    if (l->analysis == nullptr) {
        // The one exit for each failure above, whether or not SetUpAnalysis was reached.
        TearDownAnalysis(analysis);
        delete analysis;
        return false;
    }
    l->databasePath = usedPath;
    l->sampleRateHz = setup.sampleRateHz;
    // Read back from the settings rather than the setup, because a requested frame length may have
    // been limited.
    l->blockSize = analysis->settings.frameLength;
    l->positionCount = DatabasePositionCount(analysis);
    // The format holds no rate; a band above half the stream's rate shows a
    // database built for a higher one.
    const FeatureDatabase& database = analysis->database;
    const double highestBandHz = database.dbBandCount > 0 ? database.dbBandFreqs[database.dbBandCount - 1] : 0.0;
    // A warning, not a failure. Bands reaching 18000 Hz trigger it on a 32000 Hz stream, whose
    // half rate is 16000 Hz.
    if (highestBandHz > 0.5 * setup.sampleRateHz) {
        char text[240];
        std::snprintf(text, sizeof text,
                      "the database's bands reach %.0f Hz, above half the input's rate (%.0f Hz): it was built "
                      "for a higher rate (tavmir-mkdb --rate makes one for this rate)",
                      highestBandHz, 0.5 * setup.sampleRateHz);
        l->limitedSettings.push_back(text);
    }
    // At least 1, since a piece length of 0 would keep the loop in Feed from ever advancing.
    l->largestFeed = std::max(1, setup.largestFeed);
    l->left.assign(static_cast<size_t>(l->largestFeed), 0.0);
    l->right.assign(static_cast<size_t>(l->largestFeed), 0.0);
    // Frames one piece completes, the held one and a margin.
    l->pendingLevels.assign(static_cast<size_t>(l->largestFeed / l->blockSize + 4), 0.0);
    l->votes.assign(static_cast<size_t>(std::max(1, l->positionCount)), 0);
    l->trackVotes.assign(l->votes.size(), 0);
    l->sourceCount = std::min(setup.sourceCount, kMaxSources);
    // Sums over the whole run, unlike sourceTrack, which forgets; the summary's sources come from
    // here and the rows' from the other.
    l->wholeInput.assign(static_cast<size_t>(std::max(0, l->positionCount)), 0.0);
    l->sourceTrack.assign(static_cast<size_t>(std::max(0, l->positionCount)), 0.0);
    // The share of the old column kept per frame. Frames of 0.1 s against 0.5 s give exp(-0.2),
    // about 0.819, so a new frame enters with a weight of about 0.181.
    l->sourceKeep = std::exp(-static_cast<double>(l->blockSize) / l->sampleRateHz / kSourceTrackSeconds);
    const double frameSeconds = static_cast<double>(l->blockSize) / l->sampleRateHz;
    // Taken from the settings after the change above, so tracking follows the time constant in
    // effect rather than the one asked for.
    l->trackSeconds = analysis->settings.trackSeconds;
    l->tracking = l->trackSeconds > 0.0;
    l->robustCues = setup.robustCues;
    // A caller's map comes first. Failing that, tracking needs one of its own, because the summary
    // reads the tracked path from it. The pointer may then lead into l itself, so l must not be
    // copied or moved while in use.
    l->map = setup.map != nullptr ? setup.map : l->tracking ? &l->ownMap : nullptr;
    if (l->map != nullptr) MakeMapRecord(l->map, l->positionCount, frameSeconds, setup.mapBins);
    return true;
}

void ReleaseLocaliserAnalysis(LocaliserAnalysis* l) {
    if (l->analysis != nullptr) {
        // Unhooked before the teardown, so that no hand-over can reach l while it is being taken
        // apart.
        l->analysis->listener = AnalysisListener();
        TearDownAnalysis(l->analysis);
        delete l->analysis;
    }
    // The handlers outlive the reset because callers set them before MakeLocaliserAnalysis, which
    // starts by calling this function. With no analysis left the reset alone runs, so a second
    // call does no harm.
    const FrameRowHandler handler = l->rowReady;
    const FrameColumnHandler columnHandler = l->columnReady;
    void* context = l->rowContext;
    *l = LocaliserAnalysis();
    l->rowReady = handler;
    l->columnReady = columnHandler;
    l->rowContext = context;
}

// The right channel begins one sample in, and a stride of 2 steps over the other channel, so the
// input must have exactly two channels.
void FeedInterleaved(LocaliserAnalysis* l, const double* interleaved, int64_t frames) {
    Feed(l, interleaved, interleaved + 1, 2, frames);
}

void FeedChannels(LocaliserAnalysis* l, const float* left, const float* right, int64_t frames) {
    Feed(l, left, right, 1, frames);
}

void FeedChannels(LocaliserAnalysis* l, const double* left, const double* right, int64_t frames) {
    Feed(l, left, right, 1, frames);
}

// To be called after the last feed and before the summary: the held frame goes through
// OnHistoriesReady here, and without it its row and its votes would be missing.
void FinishLocaliserAnalysis(LocaliserAnalysis* l) {
    if (l->analysis != nullptr) FinishHeldFrame(l->analysis);
}

// Replaces *summary completely, so a caller sets its own fields afterwards. Call it before the
// release, which clears the counters and settings it reads.
void SummariseLocaliserAnalysis(const LocaliserAnalysis* l, LocaliserSummary* summary) {
    *summary = LocaliserSummary();
    summary->databasePath = l->databasePath;
    summary->framesAnalysed = l->frames;
    summary->framesWithEstimate = l->framesWithEstimate;
    summary->framesPassedOver = l->framesPassedOver;
    summary->firstPassedOver = l->firstPassedOver;
    summary->sampleRateHz = l->sampleRateHz;
    summary->blockSize = l->blockSize;
    summary->modelPath = l->modelPath;
    summary->sourceCount = l->sourceCount;
    if (l->sourceCount > 0) {
        double found[kMaxSources];
        summary->sourcesDeg.assign(
            found, found + SourceAzimuths(l->wholeInput.data(), l->positionCount, l->sourceCount, found));
    }
    if (l->analysis != nullptr) {
        summary->bandCount = l->analysis->settings.bandCount;
        summary->lowFrequencyHz = l->analysis->settings.lowFrequencyHz;
        summary->highFrequencyHz = l->analysis->settings.highFrequencyHz;
        summary->sharpness = l->analysis->settings.sharpness;
    }
    summary->robustCues = l->robustCues;
    summary->trackSeconds = l->trackSeconds;
    if (l->tracking && l->map != nullptr && l->map->frames > 0) {
        const MapRecord& record = *l->map;
        const double seconds = MapRecordSeconds(record);
        // The loop moves to the next step while the current one gives more than kMaxPathEntries.
        // For 100 s, 1 gives 100 entries and 2 gives 50, then 5 gives 20 and is kept. Past 30
        // hours even 3600 s is too short, and the step doubles from there.
        summary->pathStepSeconds = 1.0;
        for (double step : {2.0, 5.0, 10.0, 20.0, 30.0, 60.0, 120.0, 300.0, 600.0, 1200.0, 1800.0, 3600.0})
            if (seconds / summary->pathStepSeconds > kMaxPathEntries) summary->pathStepSeconds = step;
        while (seconds / summary->pathStepSeconds > kMaxPathEntries) summary->pathStepSeconds *= 2.0;
        // The track at the end of the last bin that ends by each time.
        double next = summary->pathStepSeconds;
        // Until a bin with a track has been seen, the path's entries are NaN.
        int32_t tracked = -1;
        for (int32_t bin = 0; bin < record.binCount; ++bin) {
            const double end = MapBinEndSeconds(record, bin);
            // Entries are written before this bin's own track is taken in. The 1e-9 lets a bin
            // ending on the step, give or take rounding, still count for it, and a bin that spans
            // several steps repeats the entry.
            while (end > next + 1e-9) {
                summary->trackedPathDeg.push_back(tracked < 0 ? std::nan("") : PositionAzimuthDeg(tracked, l->positionCount));
                next += summary->pathStepSeconds;
            }
            // A bin without a track leaves the last known position standing.
            if (record.trackLast[static_cast<size_t>(bin)] >= 0) tracked = record.trackLast[static_cast<size_t>(bin)];
        }
        // The closing entry stands for the end of the recording, even when that is not a whole
        // step: 100 s at a step of 5 gives 19 entries in the loop and this one.
        summary->trackedPathDeg.push_back(tracked < 0 ? std::nan("") : PositionAzimuthDeg(tracked, l->positionCount));
    }
    summary->limitedSettings = l->limitedSettings;
    int32_t mode = 0;
    for (size_t position = 0; position < l->votes.size(); ++position) {
        // Strictly greater, so of equal counts the lowest position wins, and a run without any
        // estimate leaves modeFrames unchanged.
        if (l->votes[position] > summary->modeFrames) {
            summary->modeFrames = l->votes[position];
            mode = static_cast<int32_t>(position);
        }
    }
    if (summary->modeFrames > 0) summary->modeAzimuthDeg = PositionAzimuthDeg(mode, l->positionCount);
    // Needs a second pass, because the mode is not known until all votes have been compared. The
    // mode's own frames are counted too.
    for (size_t position = 0; position < l->votes.size() && summary->modeFrames > 0; ++position) {
        const double azimuthDeg = PositionAzimuthDeg(static_cast<int32_t>(position), l->positionCount);
        if (std::fabs(azimuthDeg - summary->modeAzimuthDeg) <= kNearModeDeg)
            summary->nearModeFrames += l->votes[position];
    }
    summary->tracking = l->tracking;
    // Tracked frames get the same treatment, with ties again going to the lowest position;
    // trackFrames counts the frames that had a track at all.
    int64_t trackModeFrames = 0;
    for (size_t position = 0; position < l->trackVotes.size(); ++position) {
        summary->trackFrames += l->trackVotes[position];
        if (l->trackVotes[position] > trackModeFrames) {
            trackModeFrames = l->trackVotes[position];
            summary->trackModeAzimuthDeg = PositionAzimuthDeg(static_cast<int32_t>(position), l->positionCount);
        }
    }
}
