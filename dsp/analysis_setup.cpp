// The analysis as its owner sees it: defaults, set-up and tear-down in their
// order, the pieces' make and release composed, the database adoption and
// the owner's queries. Everything here runs on the owner's thread [host
// thread].
#include <cmath>
#include <cstdint>

#include "dsp/analysis.h"
#include "dsp/latest_estimate.h"

namespace {

constexpr double kSegmentSeconds = 0.01;
constexpr double kTailSeconds = 0.013;
constexpr int32_t kThirtyTwoBitFormat = 2;  // the stream's sample format answer for 32-bit integers
constexpr double kFullScale32Bit = 2147483392.0;
constexpr double kFullScale16Bit = 32768.0;
// Property id of the centre-frequency list.
constexpr int32_t kCentreFrequencyProperty = 4;

// ceil(sampleRate x seconds) with the product rounded to double first (no
// excess precision on x87), at least 1.
// The frame's newest broadband column enters the track when the frame
// learned something; without tracking the track is forgotten. [audio thread]
void UpdateTrackedEstimate(Analysis* a) {
    AzimuthTrack* track = &a->track;
    // The negated test sends a NaN time constant down the off path together with 0.
    if (!(a->settings.trackSeconds > 0.0)) {
        if (track->started) ResetAzimuthTrack(track);
        return;
    }
    const PositionHistories& histories = a->histories;
    // CreateScoreArrays sizes the track by the database's position count, while the histories can
    // keep other rows, such as the default 25 without a database. The column passed on below must
    // have exactly the length the track was made for.
    if (histories.bandHistory == nullptr || track->positionCount != histories.positionRows) return;
    // The frame's duration is worked out anew each time, so a changed frame length, rate or time
    // constant counts from the next frame: 2200 samples at 44100 Hz are about 49.9 ms. The cast
    // keeps this from being an integer division, which would give 0.
    SetAzimuthTrackTime(track, static_cast<double>(a->settings.frameLength) / a->stream.sampleRate,
                        a->settings.trackSeconds);
    // The newest column lies first in the broadband history, so the history's base pointer is also
    // the pointer to that column.
    if (LatestBroadbandEstimate(a).learned) UpdateAzimuthTrack(track, histories.bandHistory[0]);
}

// The volatile store drops any extra precision before the rounding up. The double nearest 0.01 is
// slightly larger than 0.01, so at 44100 Hz an extended product lies just above 441 and would
// become 442; rounded to double it is exactly 441. A rate of 0 gives 1.
int32_t SamplesFor(int32_t sampleRate, double seconds) {
    volatile double product = static_cast<double>(sampleRate) * seconds;
    const double samples = std::ceil(product);
    return samples < 1.0 ? 1 : static_cast<int32_t>(samples);
}

}  // namespace

void InitAnalysis(Analysis* analysis, int32_t sampleRate, int32_t hostBlockLength, int32_t sampleFormat) {
    if (analysis == nullptr) return;
    analysis->stream.sampleRate = sampleRate;
    analysis->stream.hostBlockLength = hostBlockLength;

    // The filterbank and frame defaults; the owner's choices of analysis
    // mode (cues, spreading, unmatched ITDs) stay as they are.
    const AnalysisSettings defaults;
    AnalysisSettings& settings = analysis->settings;
    settings.lowFrequencyHz = defaults.lowFrequencyHz;
    settings.highFrequencyHz = defaults.highFrequencyHz;
    settings.bandCount = defaults.bandCount;
    analysis->frames.frameFill = 0;
    settings.sharpness = defaults.sharpness;
    settings.frameLength = defaults.frameLength;
    analysis->constants.peakRestartFactor = AnalysisConstants().peakRestartFactor;
    analysis->frames.eventCount = 0;
    analysis->skipProcessing = 0;
    // Only the shape is recorded here, for CreateHistories to use later. Running this while
    // histories exist would make the recorded shape disagree with their memory.
    analysis->histories.historyColumns = 50;
    analysis->histories.positionRows = 25;
    analysis->framesAnalysed = 0;

    analysis->stream.fullScale = sampleFormat == kThirtyTwoBitFormat ? kFullScale32Bit : kFullScale16Bit;
    // The threshold follows the scale: about 0.000061 for 16-bit input and about 9.3e-10 for
    // 32-bit.
    analysis->stream.silenceThreshold = 2.0 / analysis->stream.fullScale;

    // No buffer exists yet, so a longer tail simply raises the frame length.
    if (ComputeSegmentLengths(analysis, sampleRate)) analysis->settings.frameLength = analysis->constants.tailLength;
}

// Both lengths are stored even when the answer is true, and AnalysisIsReady then fails until the
// frame length is raised. With a frame of 2200, 48000 Hz gives 480 and 624 and returns false;
// 192000 Hz gives 1920 and 2496 and returns true.
bool ComputeSegmentLengths(Analysis* analysis, int32_t sampleRate) {
    if (analysis == nullptr) return false;
    analysis->constants.segmentLength = SamplesFor(sampleRate, kSegmentSeconds);
    analysis->constants.tailLength = SamplesFor(sampleRate, kTailSeconds);
    return analysis->constants.tailLength > analysis->settings.frameLength;
}

bool SetUpAnalysis(Analysis* analysis) {
    if (analysis == nullptr) return false;
    // The steps report nothing themselves: after a failed allocation the later ones still run, and
    // the test at the end finds what is absent. InitAnalysis has to come before, because the band
    // tails and segment buffers are sized from the lengths it computes.
    MakeFilterTapScratch(&analysis->filterbank);
    CreateScoreArrays(analysis);
    CreateBandFilters(analysis);
    CreateFrameBuffers(analysis);
    RemakeSegmentBuffers(analysis);
    DesignFilterbank(analysis);
    // Score arrays of length 0 count as a failure only when a database has positions to score. The
    // histories are tested separately because AnalysisIsReady does not look at them.
    return analysis->filterbank.tapScratch != nullptr && AnalysisIsReady(analysis) &&
           (analysis->database.positionCount <= 0 || analysis->estimate.scoreLength > 0) &&
           analysis->histories.bandHistory != nullptr;
}

void TearDownAnalysis(Analysis* analysis) {
    if (analysis == nullptr) return;
    ReleaseFilterTapScratch(&analysis->filterbank);
    DestroyScoreArrays(analysis);
    // This takes the band tails and the histories with it, so they have no release of their own
    // here.
    DestroyBandFilters(analysis);
    DestroyFrameBuffers(analysis);
    ReleaseSegmentBuffers(&analysis->frames);
    FreeFeatureDatabase(&analysis->database);
    ReleaseTrainedLocaliser(&analysis->trained);
}

// Compares the sizes the buffers were made with against the present settings, so a setting that
// was changed but not yet followed by its re-make reads as not ready.
bool AnalysisIsReady(const Analysis* a) {
    const FrameAssembly& frames = a->frames;
    const Filterbank& filterbank = a->filterbank;
    const int32_t frame = a->settings.frameLength;
    if (frame <= 0 || frames.frameBufferLength != frame || frames.workspace.frameLength != frame) return false;
    if (a->constants.segmentLength < 1 || frames.segmentBufferLength != a->constants.segmentLength) return false;
    // Keeps the order segment <= tail <= frame. The tails and filters may be made for more bands
    // than bandCount but not for fewer: with 16 made, a count of 8 passes and 32 fails.
    if (a->constants.tailLength < a->constants.segmentLength || a->constants.tailLength > frame || frames.tailBufferLength != a->constants.tailLength ||
        frames.tailLeft == nullptr || frames.tailRight == nullptr || frames.tailBandCount < a->settings.bandCount)
        return false;
    if (a->settings.bandCount < 1 || a->settings.bandCount > filterbank.filterBandCount || filterbank.bandFilters == nullptr ||
        filterbank.centreFreqs == nullptr)
        return false;
    for (int32_t b = 0; b < a->settings.bandCount; ++b) {
        if (frames.tailLeft[b] == nullptr || frames.tailRight[b] == nullptr) return false;
    }
    return true;
}

// --- Filterbank ---

void CreateBandFilters(Analysis* analysis) {
    if (analysis == nullptr) return;
    // Releasing first lets the same call serve as a re-make after bandCount or tailLength changed.
    // It also means that a count below 1 leaves no filters, tails or histories behind.
    DestroyBandFilters(analysis);
    const int32_t bands = analysis->settings.bandCount;
    if (bands < 1) return;
    if (!MakeBandFilters(&analysis->filterbank, bands) ||
        !MakeBandTails(&analysis->frames, bands, analysis->constants.tailLength)) {
        // Out of memory: nothing of the filterbank is left half made.
        DestroyBandFilters(analysis);
        return;
    }
    CreateHistories(analysis);
}

void DestroyBandFilters(Analysis* analysis) {
    if (analysis == nullptr) return;
    ReleaseBandFilters(&analysis->filterbank);
    ReleaseBandTails(&analysis->frames);
    DestroyHistories(analysis);
}

void DesignFilterbank(Analysis* analysis) {
    // The filters hold filterBandCount bands; the owner keeps bandCount equal
    // to it by re-creating the filters before a new count is designed.
    if (analysis == nullptr || analysis->stream.sampleRate < 1) return;
    // The centres come first because the taps are derived from them. If they cannot be computed,
    // the listener is not called and the taps stay as they were.
    if (!ComputeFilterbankCentres(&analysis->filterbank, analysis->settings.lowFrequencyHz, analysis->settings.highFrequencyHz)) return;
    const AnalysisListener& listener = analysis->listener;
    // During this call CentreFrequencies already gives the new values, while the filters still
    // hold their previous taps.
    if (listener.propertyChanged != nullptr) listener.propertyChanged(listener.owner, kCentreFrequencyProperty);
    RetuneBandFilters(&analysis->filterbank, analysis->stream.sampleRate);
}

void ResetBandFilterDelayLines(Analysis* analysis) {
    if (analysis == nullptr) return;
    ResetFilterDelayLines(&analysis->filterbank);
    ResetTrainedLocaliser(&analysis->trained);
}

BandFilterSet* BandFilters(Analysis* analysis) { return analysis->filterbank.bandFilters; }

// Borrowed from the filterbank, like the filter set above: CreateBandFilters and
// DestroyBandFilters release what it points to, so fetch it again after either.
const double* CentreFrequencies(const Analysis* analysis) { return analysis->filterbank.centreFreqs; }

int32_t CentreFrequencyCount(const Analysis* analysis) {
    const Filterbank& filterbank = analysis->filterbank;
    if (filterbank.centreFreqs == nullptr) return 0;
    // Between a change of bandCount and the re-make of the filters the two counts differ, and the
    // smaller one keeps a reader inside the array: 16 filters with bandCount 32 give 16.
    return filterbank.filterBandCount < analysis->settings.bandCount ? filterbank.filterBandCount : analysis->settings.bandCount;
}

// --- Feature database ---

void AdoptFeatureDatabase(Analysis* analysis, FeatureDatabase* read) {
    FeatureDatabase& database = analysis->database;
    analysis->dbLoaded = 0;
    FreeFeatureDatabase(&database);
    // Ownership moves in two steps: the record is assigned, then the source is emptied. Without
    // the second step two records would refer to the same tables and both could release them.
    database = *read;
    *read = FeatureDatabase();
    const bool accepted = database.dbBandCount > 0 && database.positionCount > 0;
    if (!accepted) {
        // Emptying the record as well makes DatabasePositionCount answer 0 after a rejection.
        FreeFeatureDatabase(&database);
        database = FeatureDatabase();
        return;
    }
    RebuildPositionHistories(analysis);
    if (analysis->listener.positionCountChanged != nullptr)
        analysis->listener.positionCountChanged(analysis->listener.owner);
    // Set only after the arrays fit the new position count and the owner has been told, so the
    // listener above still sees DatabaseLoaded answer false.
    analysis->dbLoaded = 1;
}

bool DatabaseLoaded(const Analysis* analysis) { return analysis->dbLoaded != 0; }

int32_t DatabasePositionCount(const Analysis* analysis) { return analysis->database.positionCount; }

void MarkDatabaseNotLoaded(Analysis* analysis) { analysis->dbLoaded = 0; }

// --- Trained model ---

bool AdoptTrainedModel(Analysis* analysis, TrainedModel* read) {
    // The silence threshold expressed as a level: 2 / 32768 becomes about -84.3 dB. It is handed
    // over at adoption only; FollowStreamRateWithModel passes no level.
    const double silenceLevelDb = 20.0 * std::log10(analysis->stream.silenceThreshold);
    return AdoptTrainedModel(&analysis->trained, read, analysis->stream.sampleRate, analysis->histories.positionRows,
                             silenceLevelDb);
}

bool FollowStreamRateWithModel(Analysis* analysis) {
    // The rate is read from the stream, so the new one must be stored there before this call.
    return RemakeTrainedLocaliser(&analysis->trained, analysis->stream.sampleRate, analysis->histories.positionRows);
}

void ReleaseTrainedModelOf(Analysis* analysis) { ReleaseTrainedLocaliser(&analysis->trained); }

bool TrainedModelInUse(const Analysis* analysis) {
    return analysis->settings.model == LocalisationModel::Trained &&
           TrainedLocaliserReady(analysis->trained, analysis->stream.sampleRate, analysis->histories.positionRows);
}

// --- Frame assembly ---

void CreateFrameBuffers(Analysis* analysis) {
    if (analysis == nullptr) return;
    MakeFrameBuffers(&analysis->frames, analysis->settings.frameLength);
}

void DestroyFrameBuffers(Analysis* analysis) {
    if (analysis == nullptr) return;
    ReleaseFrameBuffers(&analysis->frames);
}

void RemakeSegmentBuffers(Analysis* analysis) {
    if (analysis == nullptr) return;
    // After a change of rate, ComputeSegmentLengths must run before this. The band tails depend on
    // tailLength instead and are re-made by CreateBandFilters, not here.
    MakeSegmentBuffers(&analysis->frames, analysis->constants.segmentLength);
}

// Concerns only the frame being collected; a held frame stays until FinishHeldFrame or
// DropHeldFrame deals with it.
void RestartFrameCollection(Analysis* analysis) { analysis->frames.frameFill = 0; }

BandFilterPath SelectBandFilterPath(Analysis* analysis, BandFilterPath path) {
    if (analysis == nullptr) return BandFilterPath::Plain;
    return ChooseWorkspacePath(&analysis->frames.workspace, path);
}

BandFilterPath CurrentBandFilterPath(const Analysis* analysis) {
    const FrameWorkspace& w = analysis->frames.workspace;
    // The scoring functions below ask for the path here too, so they can run on the plain one
    // while no frame buffers exist.
    return w.frameLength > 0 ? w.path : BandFilterPath::Plain;
}

void DropHeldFrame(Analysis* analysis) {
    if (analysis == nullptr) return;
    analysis->frames.workspace.held = 0;
    analysis->frames.workspace.begun = 0;
}

// --- Histories and estimate ---

PositionHistoryView ViewPositionHistories(const Analysis* analysis) {
    const PositionHistories& h = analysis->histories;
    PositionHistoryView view;
    // A borrowed pointer, null while no histories are made. Columns and rows then still give the
    // shape they would be made with, so a reader has to test the pointer and not the sizes.
    view.bandHistory = h.bandHistory;
    view.historyCount = h.historyCount;
    view.historyColumns = h.historyColumns;
    view.positionRows = h.positionRows;
    return view;
}

void SetPositionHistoryShape(Analysis* analysis, int32_t columns, int32_t rows) {
    analysis->histories.historyColumns = columns;
    analysis->histories.positionRows = rows;
}

void CreateHistories(Analysis* analysis) {
    if (analysis == nullptr) return;
    // One more than the bands, because index 0 is the broadband history: 16 bands make 17.
    MakePositionHistories(&analysis->histories, analysis->settings.bandCount + 1);
}

void DestroyHistories(Analysis* analysis) {
    if (analysis == nullptr) return;
    ReleasePositionHistories(&analysis->histories);
}

void CreateScoreArrays(Analysis* analysis) {
    if (analysis == nullptr) return;
    // Sized by the database's count and not by positionRows, which keeps its earlier value when
    // there is no database.
    MakeScoreArrays(&analysis->estimate, analysis->database.positionCount);
    MakeAzimuthTrack(&analysis->track, analysis->database.positionCount);
}

void DestroyScoreArrays(Analysis* analysis) {
    if (analysis == nullptr) return;
    ReleaseScoreArrays(&analysis->estimate);
    ReleaseAzimuthTrack(&analysis->track);
}

void ZeroHistories(Analysis* analysis) {
    if (analysis == nullptr) return;
    ZeroPositionHistories(&analysis->histories);
    // The track is integrated from the broadband columns, so it must not outlive them.
    ResetAzimuthTrack(&analysis->track);
}

void RebuildPositionHistories(Analysis* analysis) {
    if (analysis == nullptr) return;
    // Without positions (a rejected file) the rows stay as they were, so the
    // histories and graphs keep a usable shape.
    if (analysis->database.positionCount > 0) analysis->histories.positionRows = analysis->database.positionCount;
    CreateScoreArrays(analysis);
    // Histories are re-made only where they already exist; before set-up, the rows stored above
    // are simply picked up by the later CreateHistories. The rows must be stored first, since
    // CreateHistories takes its shape from them.
    if (analysis->histories.bandHistory != nullptr) {
        DestroyHistories(analysis);
        CreateHistories(analysis);
    }
    // A trained model follows the new position count (nothing without one).
    RemakeTrainedLocaliser(&analysis->trained, analysis->stream.sampleRate, analysis->histories.positionRows);
}

void ResizeHistoryColumns(Analysis* analysis, int32_t columns) {
    if (analysis == nullptr) return;
    ResizePositionHistories(&analysis->histories, columns, analysis->settings.bandCount + 1);
}

void BeginFrameHistory(Analysis* analysis) {
    // The index carries over from band to band within a frame. Without this reset, the first band
    // of a new frame would start its search where the last band of the previous one ended.
    analysis->estimate.dbBandIndex = 0;
    analysis->estimate.bandsLearned = 0;
    BeginFrameHistory(&analysis->histories);
}

void ChooseDatabaseBand(Analysis* analysis, double centreFrequencyHz) {
    ChooseDatabaseBand(&analysis->estimate, analysis->database, centreFrequencyHz);
}

void ScorePositions(Analysis* analysis, double itdSeconds, double ildDb, double power) {
    // Sharpness is read at each call, which is why changing it asks for no re-make.
    ScorePositions(&analysis->estimate, analysis->database, CurrentBandFilterPath(analysis), analysis->settings.sharpness,
                   itdSeconds, ildDb, power);
}

void ScorePositionsWeighted(Analysis* analysis, double itdSeconds, double ildDb, double scoreWeight) {
    ScorePositionsWeighted(&analysis->estimate, analysis->database, CurrentBandFilterPath(analysis),
                           analysis->settings.sharpness, itdSeconds, ildDb, scoreWeight);
}

int32_t FrameBandsLearned(const Analysis* analysis) { return analysis->estimate.bandsLearned; }

bool FrameInputUnusable(const Analysis* analysis) { return analysis->estimate.inputUnusable != 0; }

void PushBandHistory(Analysis* analysis, int32_t band) {
    PushBandHistory(&analysis->histories, &analysis->estimate, band, analysis->settings.bandCount);
}

void PublishHistories(Analysis* analysis) {
    // Runs before the listener is checked, so the track advances even when nobody listens, and a
    // listener finds this frame already included.
    UpdateTrackedEstimate(analysis);
    const AnalysisListener& listener = analysis->listener;
    if (listener.historiesReady == nullptr || analysis->histories.bandHistory == nullptr) return;
    listener.historiesReady(listener.owner, analysis->histories.bandHistory, analysis->histories.historyCount,
                            ValuesPerHistory(analysis->histories));
}

// --- Stream ---

void SetHostBlockLength(Analysis* analysis, int32_t samples) { analysis->stream.hostBlockLength = samples; }

// --- Settings ---

SettingChanges ChangeAnalysisSetting(Analysis* analysis, AnalysisSetting which, double value) {
    // The limits are read at each call and are only as current as the stream record: at 48000 Hz
    // the tail length of 624 is the shortest frame and 24000 Hz the highest frequency.
    SettingsStream stream;
    stream.sampleRateHz = analysis->stream.sampleRate;
    stream.tailLength = analysis->constants.tailLength;
    return ChangeAnalysisSetting(&analysis->settings, stream, which, value);
}
