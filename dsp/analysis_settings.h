// The analysis settings: one plain value with its defaults, and the one
// change rule by which every face and tool applies a setting. The rule takes
// its limits from dsp/settings_limits.h, applies the order in which a change
// drags another (a high limit below the low one drags the low one under it)
// and the stream's rate limit, and says what the owner must re-make.
//
// Threads: the owner's [host thread]; the audio thread only reads the value.
#pragma once

#include <cstdint>

// Which cues the frame analysis keeps.
enum class CueChoice : int32_t {
    Standard = 0,  // every event's cues, as the standard analysis takes them
    Robust = 1,    // cue selection of our own (dsp/robust_cues.h)
};

// What makes the broadband column.
enum class LocalisationModel : int32_t {
    Database = 0,   // the database's position scores, the standard analysis
    Trained = 1,    // the trained model's posteriors (dsp/trained_localiser.h), when one is adopted
};

struct AnalysisSettings {
    int32_t frameLength = 2200;       // samples per analysis frame ("Block Size"), never below the tail length
    int32_t bandCount = 16;           // gammatone bands, 1 ... 128
    double lowFrequencyHz = 80.0;     // lowest centre frequency
    double highFrequencyHz = 3000.0;  // upper end of the ERB spacing, at most half the sample rate
    double sharpness = 0.9;           // divisor of the score-to-probability step, 0 ... 1
    CueChoice cues = CueChoice::Standard;
    LocalisationModel model = LocalisationModel::Database;
    // Time constant of the tracked estimate (dsp/azimuth_track.h); 0: off.
    double trackSeconds = 0.0;
    // A completed frame is analysed over the host blocks that follow it, a
    // share of its bands per call, while the next frame is collected; the
    // results and hand-overs are those of the whole frame in the call that
    // completes it, one frame later at most.
    bool spreadFrameAnalysis = false;
    // An event without a matched crossing pair counts as ITD 0 and a band
    // without events as 0, as the stored databases were built (the database
    // tool sets it, so their bytes stay); otherwise such an event stays out
    // of the band's ITD mean, and a band without any ITD scores from its ILD
    // alone.
    bool unmatchedItdAsZero = false;

    bool operator==(const AnalysisSettings&) const = default;
};

// What the limits depend on besides the settings: the stream.
struct SettingsStream {
    int32_t sampleRateHz = 0;
    int32_t tailLength = 0;  // samples a segment reaches back: the shortest frame
};

enum class AnalysisSetting : int32_t {
    FrameLength,
    BandCount,
    LowFrequency,
    HighFrequency,
    Sharpness,
    Cues,                 // 0 Standard, anything else Robust
    Model,                // 0 Database, anything else Trained
    SpreadFrameAnalysis,  // 0 off, anything else on
    UnmatchedItdAsZero,   // 0 off, anything else on
    TrackSeconds,         // 0 off, else the time constant
};

// What a change did and what its owner must re-make, as flags.
enum SettingChangeFlags : uint32_t {
    SettingUnchanged = 0,           // the request equalled the stored value: nothing was done
    SettingStored = 1u << 0,        // the request, limited, was stored (it may equal the old value)
    RemakeFrameBuffers = 1u << 1,   // frame buffers for the new length; a partly collected frame dropped
    RemakeBandFilters = 1u << 2,    // band filters, tails and histories for the new count
    RedesignFilterbank = 1u << 3,   // centre frequencies and taps for the new range or count
    LowFrequencyDragged = 1u << 4,  // the high limit fell below the low one and dragged it under
};
using SettingChanges = uint32_t;

// Applies one setting. A request equal to the stored value (before any limit;
// for the choices, after reading them as 0 or 1) changes nothing and returns
// SettingUnchanged. Otherwise the value is limited (clamped, never refused;
// a NaN takes the lower limit, integers are truncated towards zero and
// saturate) and stored, and the flags name what must be re-made. The caller
// finishes a held frame first when the analysis may hold one.
SettingChanges ChangeAnalysisSetting(AnalysisSettings* settings, const SettingsStream& stream, AnalysisSetting which,
                                     double value);

// The order of two frequency changes that move the whole range: the low one
// first when the present high one leaves it room, otherwise the high one
// first, so that a valid pair is limited by neither old value.
bool LowFrequencyGoesFirst(const AnalysisSettings& settings, double wantedLowHz);
