// The localiser's analysis component, composed of owned pieces: the
// filterbank (dsp/filterbank.h), the frame assembly (dsp/frame_assembly.h),
// the position estimate (dsp/position_estimate.h) and the position
// histories (dsp/position_histories.h), with the stream, the settings and
// the feature database they work from. A plain record owned by the effect
// (or by a tool) with paired make and release operations; code outside dsp/
// uses the operations below, never the pieces' fields. It never talks to a
// host or a display itself: where something must be told, it calls the
// listener its owner installed.
//
// Threads: set-up, design and every make/release operation run on the owner's
// thread [host thread]; ProcessBlock and everything it calls run on the audio
// thread [audio thread] and never allocate, lock or wait. The owner keeps the
// two apart (the host's state-change bracket).
#pragma once

#include <cstdint>

#include "database/feature_database.h"
#include "dsp/analysis_settings.h"
#include "dsp/azimuth_track.h"
#include "dsp/band_filter_bank.h"
#include "dsp/filterbank.h"
#include "dsp/frame_assembly.h"
#include "dsp/position_estimate.h"
#include "dsp/position_histories.h"
#include "dsp/trained_localiser.h"

// What the owner wants to hear about. Every pointer may be null.
struct AnalysisListener {
    void* owner = nullptr;
    // The analysis changed the value behind a property id by itself (the
    // filterbank design changes id 4). [host thread]
    void (*propertyChanged)(void* owner, int32_t propertyId) = nullptr;
    // An adopted database set a new positionCount; the histories are already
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

// The stream, as the host describes it.
struct AnalysisStream {
    int32_t sampleRate = 0;          // Hz
    int32_t hostBlockLength = 0;     // samples per channel in each host block
    double fullScale = 32768.0;      // input full scale, from the sample format
    double silenceThreshold = 2.0 / 32768.0;
};

// Constants of the frame analysis, set from the stream.
struct AnalysisConstants {
    double peakRestartFactor = 1.07;
    int32_t segmentLength = 0;       // L = ceil(0.01 * sampleRate), at least 1
    int32_t tailLength = 0;          // H = ceil(0.013 * sampleRate), at least 1
};

struct Analysis {
    AnalysisStream stream;
    // Changed through ChangeAnalysisSetting (below) only.
    AnalysisSettings settings;
    AnalysisConstants constants;

    // 1: ProcessBlock returns at once.
    int32_t skipProcessing = 0;
    // Frames analysed since set-up (silent ones included). [audio thread writes]
    int64_t framesAnalysed = 0;
    // 1 while an accepted database is adopted; 0 from the start of a switch.
    int32_t dbLoaded = 0;

    // The pieces.
    Filterbank filterbank;
    FrameAssembly frames;
    PositionEstimate estimate;
    PositionHistories histories;
    FeatureDatabase database;
    TrainedLocaliser trained;
    // The broadband columns integrated over time (settings.trackSeconds),
    // updated at the end of every frame before the listener hears of it.
    AzimuthTrack track;

    AnalysisListener listener;
};

// --- Settings [host thread] ---

// The change rule (dsp/analysis_settings.h) on the analysis' settings, with
// its stream's rate and tail length as limits. Nothing is re-made: the
// returned flags say what the owner must re-make before the next block.
SettingChanges ChangeAnalysisSetting(Analysis* analysis, AnalysisSetting which, double value);

// --- Set-up and filterbank [host thread] ---

// Stream values and every default, as the effect's construction sets them;
// computes the segment lengths and raises the frame length to tailLength if needed.
// No buffer is made. sampleFormat: the QuerySampleFormat answer (2: 32-bit
// integer scale, otherwise 16-bit).
void InitAnalysis(Analysis* analysis, int32_t sampleRate, int32_t hostBlockLength, int32_t sampleFormat);
// In this order: the filter creation taps, the score arrays, the band filters
// (CreateBandFilters), the frame and segment buffers, then DesignFilterbank.
// Returns whether everything was made (false: out of memory; the analysis
// then only passes the audio through).
bool SetUpAnalysis(Analysis* analysis);
// The reverse, including the database tables (FreeFeatureDatabase).
void TearDownAnalysis(Analysis* analysis);
// Whether every piece the frame analysis needs exists for the current
// settings (set up and, in the plug-in, started).
bool AnalysisIsReady(const Analysis* analysis);
// centreFreqs, filter states (zero delay lines), band tails, and the
// position histories when they do not exist yet.
void CreateBandFilters(Analysis* analysis);
// Releases centreFreqs, filter states, band tails and histories.
void DestroyBandFilters(Analysis* analysis);
// Centre frequencies, listener->propertyChanged(4), then new taps for every
// band (delay lines kept).
void DesignFilterbank(Analysis* analysis);
// The band filters, bandCount sets, for a benchmark that runs them alone;
// null while they are not made.
BandFilterSet* BandFilters(Analysis* analysis);
// Zeroes every filter's delay line (Start).
void ResetBandFilterDelayLines(Analysis* analysis);
// bandCount centre frequencies in Hz, ascending; null while the filters are
// not made.
const double* CentreFrequencies(const Analysis* analysis);
// How many of them there are: bandCount, or fewer while the filters are
// made for fewer bands; 0 while they are not made.
int32_t CentreFrequencyCount(const Analysis* analysis);

// --- Feature database [host thread] ---

// Takes over the tables of a database that database/ has read (the record
// is left empty), releasing the previous ones. An accepted database (both
// counts above 0) then has positionRows set to its M, the score arrays and
// the histories re-made zeroed for it, the owner told
// (listener.positionCountChanged) and, last, dbLoaded = 1. A rejected one
// (counts 0, no tables) leaves the analysis without a database and the
// histories with their previous position count.
void AdoptFeatureDatabase(Analysis* analysis, FeatureDatabase* read);

// Whether an accepted database is loaded ("Data Base Info").
bool DatabaseLoaded(const Analysis* analysis);
// The adopted database's position count M; 0 without a database.
int32_t DatabasePositionCount(const Analysis* analysis);
// dbLoaded = 0 as a database switch begins; the tables stay in use until a
// new database is adopted.
void MarkDatabaseNotLoaded(Analysis* analysis);

// --- Trained model [host thread] ---

// Takes over a parsed model (the record is left empty) for the stream's rate
// and the histories' positions. False: no model is kept (rate outside 8000
// ... 384000 Hz, or out of memory).
bool AdoptTrainedModel(Analysis* analysis, TrainedModel* read);
// After a change of the stream's rate: the model's feature stage follows it
// (false: the model is dropped).
bool FollowStreamRateWithModel(Analysis* analysis);
void ReleaseTrainedModelOf(Analysis* analysis);
// Whether the broadband history takes the model's posteriors now: the
// setting is Trained and a model is ready for this rate and these positions.
bool TrainedModelInUse(const Analysis* analysis);

// --- Frame assembly [host thread] ---

// Sets segmentLength and tailLength for sampleRate. Returns true when
// tailLength now exceeds the frame length: the owner then raises it
// through its block-size change (with buffers) or, before any buffer exists,
// by storing tailLength.
bool ComputeSegmentLengths(Analysis* analysis, int32_t sampleRate);
void CreateFrameBuffers(Analysis* analysis);
void DestroyFrameBuffers(Analysis* analysis);
// Releases and re-makes the two segment buffers for segmentLength (zeroed).
void RemakeSegmentBuffers(Analysis* analysis);
// Drops a partly collected frame: the next sample starts a frame.
void RestartFrameCollection(Analysis* analysis);
// Chooses the filter path (the preferred one whenever the frame buffers are
// made); a path this processor cannot run selects the plain one. Returns the
// path now in use (plain while the frame buffers are released).
BandFilterPath SelectBandFilterPath(Analysis* analysis, BandFilterPath path);
// The path the frame analysis runs on.
BandFilterPath CurrentBandFilterPath(const Analysis* analysis);
// A frame held for spread analysis: analyse its remaining bands and hand it
// over now. The owner calls this inside its state-change bracket before it
// changes anything the analysis uses (filters, bands, histories), so that
// the frame is analysed as it would have been at once. Nothing when no frame
// is held. [audio thread, or the owner's thread while Process cannot run]
void FinishHeldFrame(Analysis* analysis);
// Forgets a held frame without analysing it.
void DropHeldFrame(Analysis* analysis);

// --- Histories [host thread] ---

// The histories as the graphs read them (valid until they are re-made).
struct PositionHistoryView {
    double* const* bandHistory = nullptr;
    int32_t historyCount = 0;
    int32_t historyColumns = 0;
    int32_t positionRows = 0;
};
PositionHistoryView ViewPositionHistories(const Analysis* analysis);
// The shape histories are made with before a database sets the rows.
void SetPositionHistoryShape(Analysis* analysis, int32_t columns, int32_t rows);
// Makes the histories (historyCount = bandCount + 1, zeroed) when absent;
// releases them.
void CreateHistories(Analysis* analysis);
void DestroyHistories(Analysis* analysis);
// Makes positionScore and positionProbability for the database's M (zeroed),
// with the tracked estimate's integral; releases them.
void CreateScoreArrays(Analysis* analysis);
void DestroyScoreArrays(Analysis* analysis);
// Zeroes every history and forgets the track (Start).
void ZeroHistories(Analysis* analysis);
// The analysis half of a new position count: positionRows = positionCount,
// score and probability arrays follow M, histories re-made zeroed.
void RebuildPositionHistories(Analysis* analysis);
// Re-makes every history with n frames, keeping the newest min(old, n).
void ResizeHistoryColumns(Analysis* analysis, int32_t columns);

// --- Processing [audio thread] ---

// The samples per channel of the blocks handed to ProcessBlock from now on
// (a tool's last, shorter block). [the thread that feeds]
void SetHostBlockLength(Analysis* analysis, int32_t samples);

// The host's per-block call: returns at once without both inputs, without a
// database or while skipProcessing is 1; otherwise passes hostBlockLength
// samples through to the present outputs, collects them into frames and
// analyses every complete frame (at once, or spread over the blocks that
// follow it).
void ProcessBlock(Analysis* analysis, const double* inLeft, const double* inRight, double* outLeft,
                  double* outRight);

// Frame steps of the position estimate and histories, as the frame analysis
// takes them (exposed for tests and benchmarks). BeginFrameHistory starts a
// frame: the database band search from the first, no band learned yet.
void BeginFrameHistory(Analysis* analysis);
void ChooseDatabaseBand(Analysis* analysis, double centreFrequencyHz);
// A non-finite itdSeconds (no event of the band had a matched crossing pair)
// scores the ILD term alone.
void ScorePositions(Analysis* analysis, double itdSeconds, double ildDb, double power);
// The same with the weight that multiplies both cue weights given directly
// (ScorePositions' is 10^8 x power).
void ScorePositionsWeighted(Analysis* analysis, double itdSeconds, double ildDb, double scoreWeight);
void PushBandHistory(Analysis* analysis, int32_t band);
// Bands of the frame analysed last whose best score exceeded 1 (0: the frame
// learned nothing). [audio thread, or the owner once the frame is done]
int32_t FrameBandsLearned(const Analysis* analysis);
// Whether the frame analysed last was passed over because a sample in an
// ear was not finite (or absurdly large). [as FrameBandsLearned]
bool FrameInputUnusable(const Analysis* analysis);
void PublishHistories(Analysis* analysis);
