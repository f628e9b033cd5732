/*
 * Checks how a requested setting is limited, stored and reported as a set of change flags. The
 * main table starts from default settings for each request and compares both the returned flags
 * and the complete settings, so an unintended edit to another field fails too. Further tests cover
 * the comparison made before limiting, and the order in which a low and a high frequency must be
 * set so that neither is cut by the other's old value. The last one goes through an Analysis,
 * whose own sample rate and tail length supply the limits.
 */
#include "dsp/analysis_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dsp/analysis.h"
#include "dsp/settings_limits.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Sample rate and tail length: requests in the table are held to a frame of at least 574 samples
// and a high frequency of at most 22050 Hz.
constexpr SettingsStream kStream44k{44100, 574};

// Builds an expected result as the defaults plus one edit, so a case names only what differs. The
// edit is a plain function pointer, which a lambda converts to only while it captures nothing.
AnalysisSettings With(void (*edit)(AnalysisSettings*)) {
    AnalysisSettings s;
    if (edit != nullptr) edit(&s);
    return s;
}

// Expected flags follow the cost of a change: a frame length remakes buffers, a band count remakes
// and redesigns filters, a frequency only redesigns them, and the remaining settings are just
// stored.
TEST(AnalysisSettings, OneChangeStoresTheLimitedValueAndNamesWhatIsRemade) {
    struct Case {
        const char* name;
        AnalysisSetting which;
        double value;
        SettingsStream stream;
        AnalysisSettings expected;
        SettingChanges changes;
    };
    const SettingChanges filters = SettingStored | RemakeBandFilters | RedesignFilterbank;
    // Expected settings of {} are the defaults. They go with SettingUnchanged where the request
    // equals the stored value, but with SettingStored for a track time of -3 or NaN: the request
    // differs from the stored value even though limiting leads back to it.
    const Case cases[] = {
        {"frame length at its value", AnalysisSetting::FrameLength, 2200, kStream44k, {}, SettingUnchanged},
        {"frame length under the tail", AnalysisSetting::FrameLength, 100, kStream44k,
         With([](AnalysisSettings* s) { s->frameLength = 574; }), SettingStored | RemakeFrameBuffers},
        {"frame length NaN", AnalysisSetting::FrameLength, kNaN, kStream44k,
         With([](AnalysisSettings* s) { s->frameLength = 574; }), SettingStored | RemakeFrameBuffers},
        {"frame length far too long", AnalysisSetting::FrameLength, 1e12, kStream44k,
         With([](AnalysisSettings* s) { s->frameLength = kMaxBlockSize; }), SettingStored | RemakeFrameBuffers},
        {"bands truncated", AnalysisSetting::BandCount, 2.9, kStream44k,
         With([](AnalysisSettings* s) { s->bandCount = 2; }), filters},
        {"bands 0", AnalysisSetting::BandCount, 0, kStream44k, With([](AnalysisSettings* s) { s->bandCount = 1; }),
         filters},
        {"bands far too many", AnalysisSetting::BandCount, -1e12, kStream44k,
         With([](AnalysisSettings* s) { s->bandCount = 1; }), filters},
        {"low above the high", AnalysisSetting::LowFrequency, 5000.0, kStream44k,
         With([](AnalysisSettings* s) { s->lowFrequencyHz = 2999.0; }), SettingStored | RedesignFilterbank},
        {"high under the low", AnalysisSetting::HighFrequency, 50.0, kStream44k,
         With([](AnalysisSettings* s) { s->highFrequencyHz = 81.0; }), SettingStored | RedesignFilterbank},
        {"high above half the rate", AnalysisSetting::HighFrequency, 100000.0, kStream44k,
         With([](AnalysisSettings* s) { s->highFrequencyHz = 22050.0; }), SettingStored | RedesignFilterbank},
        {"half the rate under the low drags it", AnalysisSetting::HighFrequency, 3500.0, SettingsStream{100, 2},
         With([](AnalysisSettings* s) {
             // Half of a 100 Hz rate is 50 Hz, so the requested 3500 becomes 50. The default low
             // of 80 would then lie above it and is pulled to 50 - 1 = 49, which
             // LowFrequencyDragged reports.
             s->highFrequencyHz = 50.0;
             s->lowFrequencyHz = 49.0;
         }),
         SettingStored | RedesignFilterbank | LowFrequencyDragged},
        {"sharpness above 1", AnalysisSetting::Sharpness, 1.5, kStream44k,
         With([](AnalysisSettings* s) { s->sharpness = 1.0; }), SettingStored},
        {"robust cues", AnalysisSetting::Cues, 7, kStream44k,
         With([](AnalysisSettings* s) { s->cues = CueChoice::Robust; }), SettingStored},
        {"standard cues again", AnalysisSetting::Cues, 0, kStream44k, {}, SettingUnchanged},
        {"trained model", AnalysisSetting::Model, 1, kStream44k,
         With([](AnalysisSettings* s) { s->model = LocalisationModel::Trained; }), SettingStored},
        {"database model again", AnalysisSetting::Model, 0, kStream44k, {}, SettingUnchanged},
        {"spreading on", AnalysisSetting::SpreadFrameAnalysis, 1, kStream44k,
         With([](AnalysisSettings* s) { s->spreadFrameAnalysis = true; }), SettingStored},
        {"unmatched ITD as zero", AnalysisSetting::UnmatchedItdAsZero, 1, kStream44k,
         With([](AnalysisSettings* s) { s->unmatchedItdAsZero = true; }), SettingStored},
        {"track of half a second", AnalysisSetting::TrackSeconds, 0.5, kStream44k,
         With([](AnalysisSettings* s) { s->trackSeconds = 0.5; }), SettingStored},
        {"track below 0 is off", AnalysisSetting::TrackSeconds, -3.0, kStream44k, {}, SettingStored},
        {"track NaN is off", AnalysisSetting::TrackSeconds, kNaN, kStream44k, {}, SettingStored},
        {"track beyond an hour", AnalysisSetting::TrackSeconds, 1e9, kStream44k,
         With([](AnalysisSettings* s) { s->trackSeconds = kMaxTrackSeconds; }), SettingStored},
    };
    for (const Case& c : cases) {
        // Fresh defaults for each case, so no result depends on the order of the table.
        AnalysisSettings settings;
        EXPECT_EQ(ChangeAnalysisSetting(&settings, c.stream, c.which, c.value), c.changes) << c.name;
        EXPECT_TRUE(settings == c.expected) << c.name;
    }
}

TEST(AnalysisSettings, ARequestThatTheLimitsTurnIntoTheStoredValueIsStillAChange) {
    // The handlers compare before any limit: 500 bands differ from 128,
    // although 128 is what is stored again.
    AnalysisSettings settings;
    // Written directly, so the starting value does not itself depend on the function under test.
    settings.bandCount = 128;
    // Only the stored flag matters here, so the remake flags are masked out.
    EXPECT_NE(ChangeAnalysisSetting(&settings, kStream44k, AnalysisSetting::BandCount, 500) & SettingStored, 0u);
    EXPECT_EQ(settings.bandCount, 128);
    EXPECT_EQ(ChangeAnalysisSetting(&settings, kStream44k, AnalysisSetting::BandCount, 128), SettingUnchanged);
}

// From the default 80 to 3000 Hz, sending 4000 first as the low would be cut to 2999, so the high
// must go first. For 20 to 60 Hz, sending 60 first as the high would be raised to 81, so the low
// must go first. A low of 2999.5 is below 3000 yet still above the 2999 cap, so a plain comparison
// with the present high is not enough.
TEST(AnalysisSettings, TheOrderRuleLetsAValidRangeReachBothValues) {
    struct Case {
        double lowHz, highHz;
    };
    // Up past the present high one, down below the present low one, and
    // a low one just under the present high one.
    for (const Case c : {Case{4000.0, 8000.0}, Case{20.0, 60.0}, Case{2999.5, 3500.0}, Case{100.0, 20000.0}}) {
        AnalysisSettings settings;
        const bool lowFirst = LowFrequencyGoesFirst(settings, c.lowHz);
        const AnalysisSetting first = lowFirst ? AnalysisSetting::LowFrequency : AnalysisSetting::HighFrequency;
        const AnalysisSetting second = lowFirst ? AnalysisSetting::HighFrequency : AnalysisSetting::LowFrequency;
        ChangeAnalysisSetting(&settings, kStream44k, first, lowFirst ? c.lowHz : c.highHz);
        ChangeAnalysisSetting(&settings, kStream44k, second, lowFirst ? c.highHz : c.lowHz);
        // Exact comparison: a value cut on the way would not be restored by the second call.
        EXPECT_EQ(settings.lowFrequencyHz, c.lowHz) << c.lowHz << " " << c.highHz;
        EXPECT_EQ(settings.highFrequencyHz, c.highHz) << c.lowHz << " " << c.highHz;
    }
}

TEST(AnalysisSettings, TheAnalysisChangeTakesItsLimitsFromItsStream) {
    Analysis analysis;
    InitAnalysis(&analysis, 8000, 512, 1);  // tail 104 samples, half the rate 4000 Hz
    // Both requests lie outside this stream's limits: 50 is under the tail and 5000 is over half
    // the rate, so each must come back as the limit itself.
    ChangeAnalysisSetting(&analysis, AnalysisSetting::FrameLength, 50);
    ChangeAnalysisSetting(&analysis, AnalysisSetting::HighFrequency, 5000.0);
    EXPECT_EQ(analysis.settings.frameLength, 104);
    EXPECT_EQ(analysis.settings.highFrequencyHz, 4000.0);
}

}  // namespace
