// The localiser's analysis component: filterbank, frame assembly, interaural
// cues, position estimate and position histories, and the feature database it
// compares against. A plain record owned by the effect (or by a tool) with
// paired make and release operations; it never talks to a host or a display
// itself: where something must be told, it calls the listener its owner
// installed.
//
// Threads: set-up, design and every make/release operation run on the owner's
// thread [host thread]; ProcessBlock and everything it calls run on the audio
// thread [audio thread] and never allocate, lock or wait. The owner keeps the
// two apart (the host's state-change bracket).
#pragma once

#include <cstdint>

#include "database/feature_database.h"
#include "dsp/vec_iir.h"

struct FrameWorkspace;  // dsp/frame_workspace.h

// Per band: three 4-section cascades.
struct BandFilterSet {
    IirState* gammatoneLeft = nullptr;
    IirState* gammatoneRight = nullptr;
    IirState* envelopeLowPass = nullptr;   // left ear only
};

// What the owner wants to hear about. Every pointer may be null.
struct AnalysisListener {
    void* owner = nullptr;
    // The analysis changed the value behind a property id by itself (the
    // filterbank design changes id 4). [host thread]
    void (*propertyChanged)(void* owner, int32_t propertyId) = nullptr;
    // A database read set a new positionCount; the histories are already
    // re-made zeroed for it. [host thread]
    void (*positionCountChanged)(void* owner) = nullptr;
    // End of every analysed frame: bandHistory[0] is broadband, [b + 1] band
    // b, each historyColumns x positionRows values, newest column first. The
    // arrays stay owned by the analysis and are valid during the call only.
    // [audio thread; the owner's thread when it finishes a held frame while
    // Process cannot run]
    void (*historiesReady)(void* owner, double* const* bandHistory, int32_t historyCount,
                           int32_t valuesPerHistory) = nullptr;
    // Band b of a frame that is not silent has its cues, exactly as they go
    // to ScorePositions (a database tool averages them). [audio thread]
    void (*bandFeaturesReady)(void* owner, int32_t band, double itdSeconds, double ildDb,
                              double power) = nullptr;
};

struct Analysis {
    // Stream (from the host).
    int32_t sampleRate = 0;
    int32_t hostBlockLength = 0;
    double fullScale = 32768.0;
    double silenceThreshold = 2.0 / 32768.0;

    // Settings (properties).
    int32_t blockSize = 2200;        // analysis frame length F, never below tailLength
    int32_t bandCount = 16;          // 1 ... 128
    double lowFrequency = 80.0;      // Hz
    double highFrequency = 3000.0;   // Hz
    double sharpness = 0.9;          // 0 ... 1

    // Frame assembly constants.
    double peakRestartFactor = 1.07;
    int32_t segmentLength = 0;       // L = ceil(0.01 * sampleRate), at least 1
    int32_t tailLength = 0;          // H = ceil(0.013 * sampleRate), at least 1
    int32_t frameFill = 0;
    int32_t eventCount = 0;
    int32_t skipProcessing = 0;

    // Filterbank.
    double* centreFreqs = nullptr;          // bandCount, ascending
    double* tapScratch = nullptr;           // 4 sections x 6 taps
    BandFilterSet* bandFilters = nullptr;   // filterBandCount sets
    int32_t filterBandCount = 0;            // the band count the filters were created with

    // Frame buffers (length F = frameBufferLength, or F/2 + 1 where noted); 0 when released.
    int32_t frameBufferLength = 0;
    double* frameLeft = nullptr;
    double* frameRight = nullptr;
    double* bandLeft = nullptr;
    double* bandRight = nullptr;
    double* envelope = nullptr;
    double* envelopeTrack = nullptr;
    double* squares = nullptr;
    int32_t* eventIndices = nullptr;
    double* crossingsLeft = nullptr;    // F/2 + 1
    double* crossingsRight = nullptr;   // F/2 + 1
    double* itdCandidates = nullptr;    // F/2 + 1
    double* eventItd = nullptr;         // F/2 + 1
    double* eventIld = nullptr;         // F/2 + 1

    // Segment buffers (segmentBufferLength = L when made).
    int32_t segmentBufferLength = 0;
    double* segmentLeft = nullptr;
    double* segmentRight = nullptr;

    // Band tails: filterBandCount arrays of tailBufferLength (H when made).
    int32_t tailBufferLength = 0;
    double** tailLeft = nullptr;
    double** tailRight = nullptr;

    // Position estimate.
    int32_t dbBandIndex = 0;
    int32_t scoreLength = 0;                 // M when the arrays were made
    double* positionScore = nullptr;
    double* positionProbability = nullptr;

    // Position histories: historyCount (= bandCount + 1 when made) arrays of
    // historyColumns x positionRows doubles, newest column first; index 0
    // broadband, b + 1 band b. Each bandHistory[h] is a window into
    // historyStorage[h], which holds historySlackColumns more columns: a new
    // frame moves the window back by one column instead of moving the
    // history, and only when the window reaches the front is the history
    // moved to the back (once every historySlackColumns frames).
    int32_t historyColumns = 50;
    int32_t positionRows = 25;
    int32_t historyCount = 0;
    int32_t historySlackColumns = 0;
    double** bandHistory = nullptr;
    double** historyStorage = nullptr;

    // Frames analysed since set-up (silent ones included). [audio thread writes]
    int64_t framesAnalysed = 0;

    // 1: a completed frame is analysed over the host blocks that follow it,
    // a share of its bands per call, while the next frame is collected; the
    // results and hand-overs are those of 0 (the whole frame in the call that
    // completes it), one frame later at most. See dsp/frame_workspace.h.
    int32_t spreadFrameAnalysis = 0;
    // Band signals of a filter group and the held frame; made with the frame
    // buffers.
    FrameWorkspace* frameWorkspace = nullptr;

    // 1: cue selection of our own (dsp/robust_cues.h); 0: the standard analysis.
    int32_t robustCues = 0;
    // 1: an event without a matched crossing pair counts as ITD 0 and a band
    // without events as 0, as the stored databases were built (the database
    // tool sets it, so their bytes stay); 0: such an event stays out of the
    // band's ITD mean, and a band without any ITD scores from its ILD alone.
    int32_t unmatchedItdAsZero = 0;
    // Bands of the frame analysed last whose best score exceeded 1 (0: the
    // frame learned nothing). [audio thread writes]
    int32_t bandsLearned = 0;

    FeatureDatabase database;
    AnalysisListener listener;
};

// --- Set-up and filterbank [host thread] ---

// Stream values and every default, as the effect's construction sets them;
// computes the segment lengths and raises blockSize to tailLength if needed.
// No buffer is made. sampleFormat: the QuerySampleFormat answer (2: 32-bit
// integer scale, otherwise 16-bit).
void InitAnalysis(Analysis* analysis, int32_t sampleRate, int32_t hostBlockLength, int32_t sampleFormat);
// tapScratch, score/probability arrays, band filters, frame and segment
// buffers, then DesignFilterbank.
void SetUpAnalysis(Analysis* analysis);
// The reverse, including the database tables (FreeFeatureDatabase).
void TearDownAnalysis(Analysis* analysis);
// centreFreqs, filter states (zero delay lines), band tails, and the
// position histories when they do not exist yet.
void CreateBandFilters(Analysis* analysis);
// Releases centreFreqs, filter states, band tails and histories.
void DestroyBandFilters(Analysis* analysis);
// Centre frequencies, listener->propertyChanged(4), then new taps for every
// band (delay lines kept).
void DesignFilterbank(Analysis* analysis);
// Zeroes every filter's delay line (Start).
void ResetBandFilterDelayLines(Analysis* analysis);

// --- Frame assembly [host thread] ---

// Sets segmentLength and tailLength for sampleRate. Returns true when
// tailLength now exceeds blockSize: the owner then raises the block size
// through its block-size change (with buffers) or, before any buffer exists,
// by storing tailLength.
bool ComputeSegmentLengths(Analysis* analysis, int32_t sampleRate);
void CreateFrameBuffers(Analysis* analysis);
void DestroyFrameBuffers(Analysis* analysis);
// Releases and re-makes the two segment buffers for segmentLength (zeroed).
void RemakeSegmentBuffers(Analysis* analysis);

// --- Histories [host thread] ---

// Makes the histories (historyCount = bandCount + 1, zeroed) when absent;
// releases them.
void CreateHistories(Analysis* analysis);
void DestroyHistories(Analysis* analysis);
// Makes positionScore and positionProbability for the database's M (zeroed);
// releases them.
void CreateScoreArrays(Analysis* analysis);
void DestroyScoreArrays(Analysis* analysis);
// Zeroes every history (Start).
void ZeroHistories(Analysis* analysis);
// The analysis half of a new position count: positionRows = positionCount,
// score and probability arrays follow M, histories re-made zeroed.
void RebuildPositionHistories(Analysis* analysis);
// Re-makes every history with n frames, keeping the newest min(old, n).
void ResizeHistoryColumns(Analysis* analysis, int32_t columns);

// --- Processing [audio thread] ---

// Steps 1-5 of the host's per-block call: guards, pass-through of
// hostBlockLength samples to the present outputs, frame collection and the
// frame analysis. Any pointer may be null as the guards allow.
void ProcessBlock(Analysis* analysis, const double* inLeft, const double* inRight, double* outLeft,
                  double* outRight);

// Frame steps (called by the frame analysis, exposed for tests).
void BeginFrameHistory(Analysis* analysis);
void ChooseDatabaseBand(Analysis* analysis, double centreFrequencyHz);
// A non-finite itdSeconds (no event of the band had a matched crossing pair)
// scores the ILD term alone.
void ScorePositions(Analysis* analysis, double itdSeconds, double ildDb, double power);
// The same with the weight that multiplies both cue weights given directly
// (ScorePositions' is 10^8 x power).
void ScorePositionsWeighted(Analysis* analysis, double itdSeconds, double ildDb, double scoreWeight);
void PushBandHistory(Analysis* analysis, int32_t band);
void PublishHistories(Analysis* analysis);
