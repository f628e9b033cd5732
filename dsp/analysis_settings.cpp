/*
 * Applies one requested setting to the settings record and reports through flags what its owner
 * has to re-make. A request is converted where needed, compared with the stored value and then
 * limited and stored by one shared helper, so repeating a request triggers no work. The two
 * frequency limits read each other's stored value, which makes the order of changes matter; the
 * last function tells a caller which one to send first. No buffer is touched here.
 */
#include "dsp/analysis_settings.h"

#include <cmath>
#include <limits>

#include "dsp/settings_limits.h"

namespace {

// Towards zero, saturating; a NaN is the lowest value.
int32_t WholeValue(double value) {
    // The negated comparison catches a NaN too, since it compares false with everything. Both
    // range tests must precede the cast, which is undefined for a double outside int32_t.
    if (!(value > static_cast<double>(std::numeric_limits<int32_t>::min()))) return std::numeric_limits<int32_t>::min();
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

template <typename Value>
SettingChanges StoreIfRequested(Value* stored, Value requested, Value limited, SettingChanges remake) {
    // Compares the raw request, not the limited one: if 100 is limited to an already stored 624,
    // the flags still ask for a re-make.
    if (requested == *stored) return SettingUnchanged;
    *stored = limited;
    return SettingStored | remake;
}

SettingChanges StoreSwitch(bool* stored, double value) {
    const bool on = value != 0.0;
    return StoreIfRequested(stored, on, on, SettingUnchanged);
}

}  // namespace

SettingChanges ChangeAnalysisSetting(AnalysisSettings* s, const SettingsStream& stream, AnalysisSetting which,
                                     double value) {
    switch (which) {
        case AnalysisSetting::FrameLength: {
            const int32_t requested = WholeValue(value);
            return StoreIfRequested(&s->frameLength, requested, ClampBlockSize(requested, stream.tailLength),
                                    RemakeFrameBuffers);
        }
        case AnalysisSetting::BandCount: {
            const int32_t requested = WholeValue(value);
            return StoreIfRequested(&s->bandCount, requested, ClampBandCount(requested),
                                    RemakeBandFilters | RedesignFilterbank);
        }
        case AnalysisSetting::LowFrequency:
            return StoreIfRequested(&s->lowFrequencyHz, value, ClampLowFrequencyHz(value, s->highFrequencyHz),
                                    RedesignFilterbank);
        case AnalysisSetting::HighFrequency: {
            SettingChanges changes = StoreIfRequested(
                &s->highFrequencyHz, value, ClampHighFrequencyHz(value, s->lowFrequencyHz, stream.sampleRateHz),
                RedesignFilterbank);
            // Half the sample rate lay below lowFrequency + 1: the low one
            // follows, 1 Hz under the high one.
            if (changes != SettingUnchanged && s->highFrequencyHz < s->lowFrequencyHz) {
                // With a low limit of 5000 Hz and a rate of 8000 Hz, a request of 6000 is limited
                // to 4000, and the low one then drops to 3999.
                s->lowFrequencyHz = ClampLowFrequencyHz(s->highFrequencyHz - kMinFrequencyGapHz, s->highFrequencyHz);
                changes |= LowFrequencyDragged;
            }
            return changes;
        }
        case AnalysisSetting::Sharpness:
            return StoreIfRequested(&s->sharpness, value, ClampSharpness(value), SettingUnchanged);
        case AnalysisSetting::Cues: {
            const CueChoice cues = value != 0.0 ? CueChoice::Robust : CueChoice::Standard;
            return StoreIfRequested(&s->cues, cues, cues, SettingUnchanged);
        }
        case AnalysisSetting::Model: {
            const LocalisationModel model = value != 0.0 ? LocalisationModel::Trained : LocalisationModel::Database;
            return StoreIfRequested(&s->model, model, model, SettingUnchanged);
        }
        case AnalysisSetting::SpreadFrameAnalysis:
            return StoreSwitch(&s->spreadFrameAnalysis, value);
        case AnalysisSetting::UnmatchedItdAsZero:
            return StoreSwitch(&s->unmatchedItdAsZero, value);
        case AnalysisSetting::TrackSeconds:
            return StoreIfRequested(&s->trackSeconds, value, ClampTrackSeconds(value), SettingUnchanged);
    }
    return SettingUnchanged;
}

bool LowFrequencyGoesFirst(const AnalysisSettings& settings, double wantedLowHz) {
    // With a stored range of 80 to 3000 Hz, a move to 4000 to 8000 sends the high one first,
    // because 4000 exceeds 2999.
    return wantedLowHz <= settings.highFrequencyHz - kMinFrequencyGapHz;
}
