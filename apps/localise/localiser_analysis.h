// The localiser's hold on the analysis component: made from the command
// line's settings and a database, fed blocks of samples at full scale 1, and
// telling its owner one row per analysed frame. The only unit of the tool
// that sees the analysis' record.
//
// Threads: make, finish, summarise and release on the owner's thread; the
// feeds on the thread that runs the analysis (the owner's for a file, JACK's
// real-time thread live), and there they never allocate, lock or wait.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/localise/map_record.h"
#include "dsp/analysis_settings.h"
#include "dsp/source_peaks.h"

struct Analysis;

// One setting from the command line, applied in the order given through
// the analysis' change rule.
struct LocaliserSettingChange {
    AnalysisSetting setting = AnalysisSetting::FrameLength;
    double value = 0.0;   // integers for FrameLength and BandCount
};

// One analysed frame.
struct FrameRow {
    int64_t frame = 0;          // from 0
    double timeSeconds = 0.0;   // end of the frame: (frame + 1) x blockSize / rate
    double azimuthDeg = 0.0;    // of the largest value of the newest broadband column
    double peak = 0.0;          // that value
    double levelDb = 0.0;       // RMS of the louder ear over the frame, dB full scale
    bool learned = false;       // some band scored above 1: the azimuth is an estimate
    // The analysis passed the frame over: a sample not finite (or beyond
    // 1e30 full scale) in an ear. It has no level (levelDb is NaN).
    bool inputUnusable = false;
    bool tracking = false;      // a track is kept (--track)
    bool trackStarted = false;  // ... and some frame has learned since the start
    double trackDeg = 0.0;      // the track's azimuth, when started
    // --sources N: the N strongest sources of the integrated column (the
    // track's, or one of 0.5 s without --track); sourcesFound of them exist.
    int32_t sourceCount = 0;
    int32_t sourcesFound = 0;
    double sourceDeg[kMaxSources] = {};
};

// Called once per frame, in frame order, on the thread that feeds.
using FrameRowHandler = void (*)(void* context, const FrameRow& row);
// The frame's newest broadband column (positionCount values, database
// order), valid during the call; called just before the frame's row.
using FrameColumnHandler = void (*)(void* context, const double* broadband, int32_t positionCount);

struct LocaliserAnalysisSetup {
    int32_t sampleRateHz = 44100;
    int32_t hostBlockLength = 512;   // the stream's block length
    int32_t largestFeed = 512;       // longer feeds are handed over in pieces of this length
    std::string databasePath;        // empty: the startup search in databaseFolder
    // Empty: the Database folder beside the executable, or the installed
    // tree's (apps/common/install_layout.h).
    std::string databaseFolder;
    std::vector<LocaliserSettingChange> changes;
    // As the plug-in's Process: a completed frame analysed over the blocks
    // that follow it (results unchanged, handed over one frame later at most).
    bool spreadFrames = false;
    // Empty: the path the plug-in would use on this processor; otherwise a
    // BandFilterPathName ("plain", "sse2", "avx2", "avx2-fma", "avx512").
    std::string filterPath;
    bool robustCues = false;     // the cue selection of our own
    double trackSeconds = 0.0;   // > 0: integrate the broadband probabilities with this time constant
    // The trained localisation model in place of the database's scores in
    // the broadband column, from modelPath (empty: Models/tavmir-model.tvm
    // beside the executable).
    bool trainedModel = false;
    std::string modelPath;
    int32_t sourceCount = 0;     // > 0: name that many sources per frame and for the whole input
    // Not null: every frame is recorded there for the picture (made anew
    // for the analysis' positions; not owned).
    MapRecord* map = nullptr;
    int32_t mapBins = kDefaultMapBins;   // time bins the record keeps
};

// What became of the rows of one output.
struct RowOutputReport {
    std::string name;           // "standard output", "'rows.csv'", "OSC 127.0.0.1:9000"
    int64_t written = 0;
    int64_t dropped = 0;        // live: the output's queue was full (its reader was slow)
    int64_t lost = 0;           // sent but not delivered (OSC)
    int64_t discarded = 0;      // after standard output's reader had left
    bool readerLeft = false;
};

// "Near the mode": within this many degrees of the most frequent estimate.
constexpr double kNearModeDeg = 10.0;

// What the run found.
struct LocaliserSummary {
    int64_t framesAnalysed = 0;
    int64_t framesWithEstimate = 0;      // frames in which some band learned
    int64_t framesPassedOver = 0;        // frames the analysis passed over: input not finite
    int64_t firstPassedOver = -1;        // the first of them
    double modeAzimuthDeg = 0.0;         // most frequent estimate (lowest on ties)
    int64_t modeFrames = 0;
    int64_t nearModeFrames = 0;          // frames with an estimate within kNearModeDeg of the mode
    // Tracking: the most frequent track azimuth over the frames once the
    // track started (lowest on ties), and those frames.
    bool tracking = false;
    double trackModeAzimuthDeg = 0.0;
    int64_t trackFrames = 0;
    double inputSeconds = 0.0;           // a file run: the file's length
    int32_t sampleRateHz = 0;
    // The settings in force after the limits.
    int32_t blockSize = 0;
    int32_t bandCount = 0;
    double lowFrequencyHz = 0.0;
    double highFrequencyHz = 0.0;
    double sharpness = 0.0;
    std::string databasePath;            // the file that was read
    std::string modelPath;               // the trained model read (empty: the database's scores)
    int32_t sourceCount = 0;             // --sources N
    std::vector<double> sourcesDeg;      // the strongest sources of the whole input, strongest first
    bool robustCues = false;
    double trackSeconds = 0.0;           // 0: not tracked
    // With tracking: the tracked azimuth at the end of every pathStepSeconds
    // (and of the run), NaN before the track started.
    double pathStepSeconds = 0.0;
    std::vector<double> trackedPathDeg;
    // Settings the limits changed ("--bands 0 asked, 1 used (limited)"),
    // and a database built for a higher rate than the stream's.
    std::vector<std::string> limitedSettings;
    // Filled by the run, not by the analysis.
    std::vector<RowOutputReport> outputs;
    bool stoppedByReader = false;        // every output's reader left: the run ended there
    // The input ended before its header's length: the rows up to there are
    // kept, and this line makes the run's status an error.
    std::string inputCutShort;
    bool live = false;
    std::string liveInput;               // live: the client, its stream and its buffers
    // Live: the JACK server stopped answering and its client was left, a
    // thread of ours still inside libjack: the process must end without
    // the library's teardown.
    bool jackClientLeft = false;
};

struct LocaliserAnalysis {
    Analysis* analysis = nullptr;
    std::string databasePath;
    std::vector<std::string> limitedSettings;   // as in LocaliserSummary
    int32_t sampleRateHz = 0;
    int32_t blockSize = 0;
    int32_t positionCount = 0;
    FrameRowHandler rowReady = nullptr;
    FrameColumnHandler columnReady = nullptr;   // optional
    void* rowContext = nullptr;                 // for both
    // Feeding: the samples at the analysis' scale, largestFeed each.
    int32_t largestFeed = 0;
    std::vector<double> left, right;
    // The frame being collected, for its level.
    double squaresLeft = 0.0, squaresRight = 0.0;
    int32_t frameSamples = 0;
    // Levels of frames collected but not yet handed over, oldest first.
    std::vector<double> pendingLevels;
    int64_t levelsPushed = 0, levelsTaken = 0;
    std::vector<int64_t> votes;        // per position: frames whose peak it was
    std::vector<int64_t> trackVotes;   // per position: frames whose track azimuth it was
    int64_t frames = 0;
    int64_t framesWithEstimate = 0;
    int64_t framesPassedOver = 0;
    int64_t firstPassedOver = -1;
    // Tracking (--track).
    bool tracking = false;
    double trackSeconds = 0.0;
    // Every frame for the picture and the tracked path: the setup's record,
    // or with tracking alone this one.
    MapRecord* map = nullptr;
    MapRecord ownMap;
    bool robustCues = false;
    // --sources: the column integrated over the whole input, and the
    // per-frame integral when there is no track (0.5 s).
    int32_t sourceCount = 0;
    std::string modelPath;
    std::vector<double> wholeInput;
    std::vector<double> sourceTrack;
    double sourceKeep = 0.0;
    bool sourceTrackStarted = false;
};

// Sets up the analysis, applies the settings, reads the database. False
// with a one-line *error (then nothing is left to release).
bool MakeLocaliserAnalysis(LocaliserAnalysis* localiser, const LocaliserAnalysisSetup& setup, std::string* error);
void ReleaseLocaliserAnalysis(LocaliserAnalysis* localiser);   // safe twice

// The stream in, at full scale 1. Any length.
void FeedInterleaved(LocaliserAnalysis* localiser, const double* interleaved, int64_t frames);
void FeedChannels(LocaliserAnalysis* localiser, const float* left, const float* right, int64_t frames);
void FeedChannels(LocaliserAnalysis* localiser, const double* left, const double* right, int64_t frames);
// Hands over a frame still held by spread analysis (after the last feed).
void FinishLocaliserAnalysis(LocaliserAnalysis* localiser);
void SummariseLocaliserAnalysis(const LocaliserAnalysis* localiser, LocaliserSummary* summary);

// The band filter paths' names ("plain", "sse2", "avx2", "avx2-fma", "avx512").
std::vector<std::string> FilterPathNames();

