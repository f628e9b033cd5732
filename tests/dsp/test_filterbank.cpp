// Filterbank design and analysis set-up: ERB-spaced centre frequencies, the
// measured response of every designed cascade, redesign versus re-creation,
// the design's notification, and the lengths the set-up derives from the
// sample rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/analysis.h"
#include "dsp/biquad_cascade.h"
#include "dsp/filterbank_design.h"
#include "dsp/vec_iir.h"
#include "tests/test_signals.h"

namespace {

using test_signals::UniformNoise;

constexpr double kPi = std::numbers::pi;

// An analysis set up as the effect's construction does it, without database.
struct SetUpFilterbank {
    Analysis analysis;
    // The order matters: InitAnalysis fills in the defaults, the arguments then replace some of
    // them, and SetUpAnalysis creates and designs the filters from the result. The listener has to
    // be in place before that last call to hear of the first design.
    explicit SetUpFilterbank(int32_t sampleRate, int32_t bands = 16, double lowHz = 80.0, double highHz = 3000.0,
                             AnalysisListener listener = {}) {
        InitAnalysis(&analysis, sampleRate, 512, 1);
        analysis.settings.bandCount = bands;
        analysis.settings.lowFrequencyHz = lowHz;
        analysis.settings.highFrequencyHz = highHz;
        analysis.listener = listener;
        SetUpAnalysis(&analysis);
    }
    ~SetUpFilterbank() { TearDownAnalysis(&analysis); }
    // The record holds raw pointers to its buffers, and a copy would tear the same ones down a
    // second time.
    SetUpFilterbank(const SetUpFilterbank&) = delete;
    SetUpFilterbank& operator=(const SetUpFilterbank&) = delete;
};

// Filters its own copy of the signal in place. The cascade is taken by reference, so its delay
// lines move on and a second call continues where the first stopped; the tests for kept and
// cleared state depend on this.
std::vector<double> RunFilter(BiquadCascade& cascade, std::vector<double> signal) {
    RunBiquadCascade(&cascade, signal.data(), signal.data(), static_cast<int32_t>(signal.size()));
    return signal;
}

// The same through the primitives' filter state, as a reference.
std::vector<double> RunFilter(IirState* state, std::vector<double> signal) {
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_EQ(IirFilterInPlace(signal.data(), static_cast<int32_t>(signal.size()), state), VecOk);
    return signal;
}

// Steady-state amplitude of a filter's answer to a unit sine: half a second
// to settle, then a window of whole periods correlated with the sine.
double SineAmplitude(BiquadCascade cascade, double frequencyHz, int32_t sampleRate) {
    // Starts from rest, so earlier signals do not leak into the measurement.
    ClearBiquadCascadeDelays(&cascade);
    const double omega = 2.0 * kPi * frequencyHz / sampleRate;
    const size_t settle = static_cast<size_t>(sampleRate / 2);
    // At least ten periods and at least about a tenth of a second: 80 Hz gets 10 periods, 1000 Hz
    // gets 100.
    const double cycles = std::max(10.0, std::ceil(0.1 * frequencyHz));
    // Rounded to whole samples, so the window may miss whole periods by up to half a sample: 1000
    // Hz at 44100 gives exactly 4410, while 80 Hz gives 5512.5 and takes 5513.
    const size_t window = static_cast<size_t>(std::llround(cycles * sampleRate / frequencyHz));
    std::vector<double> x(settle + window);
    for (size_t n = 0; n < x.size(); ++n) x[n] = std::sin(omega * static_cast<double>(n));
    const std::vector<double> y = RunFilter(cascade, x);
    // Correlating with both sine and cosine makes the result independent of the filter's phase
    // shift; the sine alone would read too low for a delayed output.
    double inPhase = 0.0, quadrature = 0.0;
    for (size_t n = settle; n < y.size(); ++n) {
        inPhase += y[n] * std::sin(omega * static_cast<double>(n));
        quadrature += y[n] * std::cos(omega * static_cast<double>(n));
    }
    // Over whole periods a squared sine averages one half, so an output of amplitude A sums to A *
    // window / 2. The factor 2 / window brings that back to A.
    return 2.0 / static_cast<double>(window) * std::hypot(inPhase, quadrature);
}

// Final value of the step response after half a second.
double StepGain(BiquadCascade cascade, int32_t sampleRate) {
    ClearBiquadCascadeDelays(&cascade);
    // The last sample stands for the final value, so the rate must be at least 2 for the signal to
    // have one.
    return RunFilter(cascade, std::vector<double>(static_cast<size_t>(sampleRate / 2), 1.0)).back();
}

// Exact comparison without a tolerance: the smallest remainder in a delay line counts as not zero.
// An empty vector passes.
bool AllZero(const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return x == 0.0; });
}

// Band i of n lies i/n of the way from the low to the high frequency on the ERB scale, so the high
// one is never a centre. Two bands put the second halfway, at 769.75 Hz, which is also band 8 of
// 16.
TEST(CentreFrequencies, ErbSpacingFromTheLowFrequency) {
    struct Case {
        int32_t bands;
        double lowHz, highHz;
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        {16, 80.0, 3000.0, {80.00, 128.79, 185.30, 250.73, 326.50, 414.24, 515.85, 633.50, 769.75, 927.52,
                            1110.23, 1321.79, 1566.79, 1850.49, 2179.02, 2559.46}},
        {2, 80.0, 3000.0, {80.00, 769.75}},
        {1, 80.0, 3000.0, {80.00}},
        {1, 250.0, 4000.0, {250.00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bands);
        SetUpFilterbank bank(44100, c.bands, c.lowHz, c.highHz);
        ASSERT_EQ(bank.analysis.filterbank.filterBandCount, c.bands);
        ASSERT_NE(bank.analysis.filterbank.centreFreqs, nullptr);
        // The table is rounded to two decimals, hence a tolerance of half the last digit.
        for (int32_t b = 0; b < c.bands; ++b) EXPECT_NEAR(bank.analysis.filterbank.centreFreqs[b], c.expected[b], 0.005) << b;

        std::vector<double> pure(static_cast<size_t>(c.bands));
        ComputeCentreFrequencies(c.lowHz, c.highHz, c.bands, pure.data());
        // The design must store exactly what the pure function returns, so this comparison has no
        // tolerance.
        EXPECT_EQ(pure, std::vector<double>(bank.analysis.filterbank.centreFreqs, bank.analysis.filterbank.centreFreqs + c.bands));
    }
}

TEST(GammatoneDesign, FeedbackTapsAtOneKilohertz) {
    EXPECT_NEAR(ErbBandwidthHz(1000.0), 132.639, 0.0005);
    double taps[kBandFilterTaps];
    DesignGammatoneTaps(1000.0, 44100, taps);
    // Six taps per section: b0, b1, b2, a0, a1, a2. The feedback taps are the same in each
    // section; b0 and b1 are left to the gain check of the whole cascade below.
    for (int32_t k = 0; k < kBandFilterSections; ++k) {
        SCOPED_TRACE(k);
        const double* section = taps + 6 * k;
        EXPECT_EQ(section[2], 0.0);  // b2
        EXPECT_EQ(section[3], 1.0);  // a0
        // These describe a pole pair at the centre frequency. a2 is the squared radius, so the
        // radius is about 0.98093, inside the unit circle and therefore stable. a1 is -2 * radius
        // * cos(2 pi * 1000 / 44100) = -1.96185 * 0.98987, about -1.94198.
        EXPECT_NEAR(section[4], -1.941976, 5e-7);
        EXPECT_NEAR(section[5], 0.962218, 5e-7);
    }
    EXPECT_NEAR(CascadeResponseMagnitude(taps, kBandFilterSections, 2.0 * kPi * 1000.0 / 44100.0), 1.0, 1e-12);
}

// Every band of a 16-band design, measured by running the analysis' own
// filter states.
class DesignedBands : public testing::TestWithParam<int32_t> {};

// Measures the filters by running signals through them instead of evaluating their taps, so a
// fault in either the design or its transfer to the cascades shows up. Left and right are measured
// separately because each has its own cascade.
TEST_P(DesignedBands, GammatoneUnitGainAtCentreEnvelopeButterworth) {
    const int32_t rate = GetParam();
    SetUpFilterbank bank(rate);
    const Analysis& a = bank.analysis;
    ASSERT_EQ(a.filterbank.filterBandCount, 16);
    for (int32_t b = 0; b < a.filterbank.filterBandCount; ++b) {
        const double cf = a.filterbank.centreFreqs[b];
        SCOPED_TRACE(testing::Message() << "band " << b << " at " << cf << " Hz");
        const BandFilterSet& set = a.filterbank.bandFilters[b];
        EXPECT_NEAR(SineAmplitude(set.gammatoneLeft, cf, rate), 1.0, 1e-3);
        EXPECT_NEAR(SineAmplitude(set.gammatoneRight, cf, rate), 1.0, 1e-3);
        // Selective: three ERBs away it passes only about 1 %.
        const double offHz = cf + 3.0 * ErbBandwidthHz(cf) < 0.45 * rate ? cf + 3.0 * ErbBandwidthHz(cf)
                                                                          : cf - 3.0 * ErbBandwidthHz(cf);
        // The probe frequency lies above the centre unless that would reach 0.45 of the rate, 3600
        // Hz at 8000, and then below it. This keeps the sine under half the rate, where it would
        // otherwise fold back to another frequency.
        EXPECT_LT(SineAmplitude(set.gammatoneLeft, offHz, rate), 0.03);
        EXPECT_LT(SineAmplitude(set.gammatoneRight, offHz, rate), 0.03);
        // A constant input must pass unchanged, so the low-pass does not scale the envelope's mean
        // level.
        EXPECT_NEAR(StepGain(set.envelopeLowPass, rate), 1.0, 1e-9);
        // The corner of the low-pass is the band's own centre frequency, where a Butterworth
        // response has fallen to the square root of one half, about 0.7071.
        EXPECT_NEAR(SineAmplitude(set.envelopeLowPass, cf, rate), std::sqrt(0.5), 1e-3);
    }
}

// At 8000 the usable range ends at 4000 Hz, not far above the default high frequency of 3000 Hz,
// which makes it the tightest of these rates.
INSTANTIATE_TEST_SUITE_P(SampleRates, DesignedBands, testing::Values(44100, 8000, 16000, 48000, 96000));

// What the notification sees: it comes after the new centre frequencies and
// before any filter has its new taps.
struct NotificationProbe {
    // Must be set before a design runs; while it is null only the property ids are recorded.
    Analysis* analysis = nullptr;
    std::vector<int32_t> ids;
    std::vector<double> centreAtCall;
    std::vector<std::vector<double>> impulseAtCall;  // band 0 left gammatone
};

// Runs inside the design, so what it samples is the state at the moment of the call. Centres and
// impulse responses are recorded together and share an index, which equals the index in ids only
// if no call took the early return.
void RecordNotification(void* owner, int32_t propertyId) {
    auto* probe = static_cast<NotificationProbe*>(owner);
    probe->ids.push_back(propertyId);
    Analysis* a = probe->analysis;
    if (a == nullptr || a->filterbank.centreFreqs == nullptr) return;
    probe->centreAtCall.push_back(a->filterbank.centreFreqs[0]);
    std::vector<double> impulse(64, 0.0);
    impulse[0] = 1.0;
    BiquadCascade fromRest = a->filterbank.bandFilters[0].gammatoneLeft;
    // With the delays cleared, the 64-sample answer depends on the taps alone and tells which
    // design is in the filter.
    ClearBiquadCascadeDelays(&fromRest);
    probe->impulseAtCall.push_back(RunFilter(fromRest, impulse));
}

TEST(DesignFilterbank, NotifiesCentreFrequencyPropertyBeforeTheTaps) {
    NotificationProbe probe;
    AnalysisListener listener;
    listener.owner = &probe;
    listener.propertyChanged = RecordNotification;
    // The probe learns the record once it exists; the first design runs
    // inside the set-up.
    Analysis a;
    // The address is handed over before SetUpAnalysis, since the first notification already comes
    // from within that call.
    probe.analysis = &a;
    InitAnalysis(&a, 44100, 512, 1);
    a.listener = listener;
    SetUpAnalysis(&a);

    // Fatal on failure, because the checks below index the probe's vectors. One set-up must notify
    // exactly once.
    ASSERT_EQ(probe.ids, std::vector<int32_t>{4});
    EXPECT_NEAR(probe.centreAtCall[0], 80.0, 1e-9);
    std::vector<double> impulse(64, 0.0);
    impulse[0] = 1.0;
    EXPECT_EQ(probe.impulseAtCall[0], impulse);  // still the creation's pass-through

    // Builds the 80 Hz answer independently, through the other filter implementation, before the
    // low frequency changes. It is later compared for exact equality, so both implementations must
    // agree to the last bit.
    double oldTaps[kBandFilterTaps];
    DesignGammatoneTaps(a.filterbank.centreFreqs[0], 44100, oldTaps);
    IirState* reference = nullptr;
    ASSERT_EQ(IirCreateBiquad(&reference, oldTaps, kBandFilterSections, nullptr), VecOk);
    const std::vector<double> oldResponse = RunFilter(reference, impulse);
    IirFree(reference);

    // Only the frequency changes, so the existing filters are redesigned without being re-created,
    // and the second notification can still find the old taps in them.
    a.settings.lowFrequencyHz = 100.0;
    DesignFilterbank(&a);
    ASSERT_EQ(probe.ids, (std::vector<int32_t>{4, 4}));
    EXPECT_NEAR(probe.centreAtCall[1], 100.0, 1e-9);
    EXPECT_EQ(probe.impulseAtCall[1], oldResponse);  // the 80 Hz taps, not yet 100 Hz
    // Once the design has returned, the live filter no longer answers like the 80 Hz one, so the
    // new taps did arrive after the notification.
    EXPECT_NE(RunFilter(a.filterbank.bandFilters[0].gammatoneLeft, impulse), oldResponse);

    TearDownAnalysis(&a);
}

TEST(DesignFilterbank, RedesignKeepsDelayLinesNewBandCountRestarts) {
    SetUpFilterbank bank(44100);
    Analysis& a = bank.analysis;
    const std::vector<double> signal = UniformNoise(2200, 3);
    const std::vector<double> silence(500, 0.0);

    // Reference for band 0: the old design's state fed the same signal, then retuned.
    double taps[kBandFilterTaps];
    IirState* reference = nullptr;
    DesignGammatoneTaps(a.filterbank.centreFreqs[0], a.stream.sampleRate, taps);
    ASSERT_EQ(IirCreateBiquad(&reference, taps, kBandFilterSections, nullptr), VecOk);
    // Leaves the reference with the same delay contents that the analysis' band 0 filter gets from
    // the loop below.
    RunFilter(reference, signal);

    for (int32_t b = 0; b < a.filterbank.filterBandCount; ++b) {
        RunFilter(a.filterbank.bandFilters[b].gammatoneLeft, signal);
        RunFilter(a.filterbank.bandFilters[b].gammatoneRight, signal);
        RunFilter(a.filterbank.bandFilters[b].envelopeLowPass, signal);
    }
    // Marks the first sample of one tail and the last of another. The redesign has to keep the
    // first mark, and the re-creation with five bands has to clear both, as bands 0 and 3 exist
    // again.
    a.frames.tailLeft[0][0] = 1.0;
    a.frames.tailRight[3][a.frames.tailBufferLength - 1] = -1.0;

    a.settings.lowFrequencyHz = 120.0;
    DesignFilterbank(&a);
    ASSERT_NEAR(a.filterbank.centreFreqs[0], 120.0, 1e-9);
    DesignGammatoneTaps(120.0, a.stream.sampleRate, taps);
    // Replaces the taps and keeps the delay lines, which is what the redesign is expected to do to
    // the analysis' own filter.
    ASSERT_EQ(IirSetTaps(taps, reference), VecOk);
    const std::vector<double> ringing = RunFilter(a.filterbank.bandFilters[0].gammatoneLeft, silence);
    // Silence in and sound out shows that the old state survived. The comparison with the
    // reference then shows that it survived unaltered; without the first check, two silent outputs
    // would also agree.
    EXPECT_FALSE(AllZero(ringing));
    EXPECT_EQ(ringing, RunFilter(reference, silence));
    IirFree(reference);
    for (int32_t b = 0; b < a.filterbank.filterBandCount; ++b) {
        EXPECT_FALSE(AllZero(RunFilter(a.filterbank.bandFilters[b].gammatoneRight, silence))) << b;
        EXPECT_FALSE(AllZero(RunFilter(a.filterbank.bandFilters[b].envelopeLowPass, silence))) << b;
    }
    EXPECT_EQ(a.frames.tailLeft[0][0], 1.0);  // the redesign leaves the tails alone

    // A new band count re-creates everything from zero.
    for (int32_t b = 0; b < a.filterbank.filterBandCount; ++b) RunFilter(a.filterbank.bandFilters[b].gammatoneLeft, signal);
    // Releases the tails and band histories along with the filters, since their sizes depend on
    // the band count too. The order is destroy, change the count, create, design: creation reads
    // the new count and the design fills the filters it made.
    DestroyBandFilters(&a);
    EXPECT_EQ(a.filterbank.filterBandCount, 0);
    EXPECT_EQ(a.filterbank.bandFilters, nullptr);
    EXPECT_EQ(a.filterbank.centreFreqs, nullptr);
    EXPECT_EQ(a.frames.tailLeft, nullptr);
    EXPECT_EQ(a.histories.bandHistory, nullptr);
    a.settings.bandCount = 5;
    CreateBandFilters(&a);
    DesignFilterbank(&a);
    ASSERT_EQ(a.filterbank.filterBandCount, 5);
    // One history more than there are bands.
    EXPECT_EQ(a.histories.historyCount, 6);
    EXPECT_EQ(a.frames.tailBufferLength, a.constants.tailLength);
    for (int32_t b = 0; b < 5; ++b) {
        SCOPED_TRACE(b);
        // Filters started from zero delays give exact zeros for silence, so any output would be
        // state carried over from the old filters.
        EXPECT_TRUE(AllZero(RunFilter(a.filterbank.bandFilters[b].gammatoneLeft, silence)));
        EXPECT_TRUE(AllZero(RunFilter(a.filterbank.bandFilters[b].gammatoneRight, silence)));
        EXPECT_TRUE(AllZero(RunFilter(a.filterbank.bandFilters[b].envelopeLowPass, silence)));
        EXPECT_TRUE(AllZero(std::vector<double>(a.frames.tailLeft[b], a.frames.tailLeft[b] + a.frames.tailBufferLength)));
        EXPECT_TRUE(AllZero(std::vector<double>(a.frames.tailRight[b], a.frames.tailRight[b] + a.frames.tailBufferLength)));
    }
    // The low frequency set earlier is a setting, not filter state, so it outlives the
    // re-creation.
    EXPECT_NEAR(a.filterbank.centreFreqs[0], 120.0, 1e-9);
}

TEST(DesignFilterbank, ResetZeroesEveryDelayLine) {
    SetUpFilterbank bank(48000, 3);
    Analysis& a = bank.analysis;
    // Noise puts non-zero values in the delay lines first; without it the zeros checked after the
    // reset would prove nothing.
    const std::vector<double> signal = UniformNoise(1000, 11);
    const std::vector<double> silence(200, 0.0);
    for (int32_t b = 0; b < 3; ++b) {
        RunFilter(a.filterbank.bandFilters[b].gammatoneLeft, signal);
        RunFilter(a.filterbank.bandFilters[b].gammatoneRight, signal);
        RunFilter(a.filterbank.bandFilters[b].envelopeLowPass, signal);
    }
    ResetBandFilterDelayLines(&a);
    for (int32_t b = 0; b < 3; ++b) {
        EXPECT_TRUE(AllZero(RunFilter(a.filterbank.bandFilters[b].gammatoneLeft, silence)));
        EXPECT_TRUE(AllZero(RunFilter(a.filterbank.bandFilters[b].gammatoneRight, silence)));
        EXPECT_TRUE(AllZero(RunFilter(a.filterbank.bandFilters[b].envelopeLowPass, silence)));
    }
}

// The segment is a hundredth of a second and the tail 1.3 hundredths, rounded up: 44100 gives 441
// and 573.3, so 574. Both are at least 1, even for a rate of 0. The frame is 2200 unless the tail
// is longer, as with 2496 at 192000.
TEST(AnalysisSetUp, LengthsFollowTheSampleRate) {
    struct Case {
        int32_t rate;
        int32_t segment, tail, blockSize;
    };
    const std::vector<Case> cases = {
        {8000, 80, 104, 2200},     {44100, 441, 574, 2200}, {48000, 480, 624, 2200},
        {192000, 1920, 2496, 2496}, {1, 1, 1, 2200},         {0, 1, 1, 2200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Analysis a;
        InitAnalysis(&a, c.rate, 512, 1);
        EXPECT_EQ(a.constants.segmentLength, c.segment);
        EXPECT_EQ(a.constants.tailLength, c.tail);
        EXPECT_EQ(a.settings.frameLength, c.blockSize);
    }
    // The caller learns when the tail outgrows the frame; the frame is left to it.
    Analysis a;
    InitAnalysis(&a, 44100, 512, 1);
    // The tail for 96000 is 1248 samples and fits the 2200-sample frame. For 192000 it is 2496 and
    // does not, so the result turns true while the frame length stays as it was.
    EXPECT_FALSE(ComputeSegmentLengths(&a, 96000));
    EXPECT_TRUE(ComputeSegmentLengths(&a, 192000));
    EXPECT_EQ(a.settings.frameLength, 2200);
    EXPECT_EQ(a.constants.tailLength, 2496);
}

// Exact comparisons throughout, since these values are assigned or come from a single division and
// any difference means a changed default.
TEST(AnalysisSetUp, DefaultsAndFullScale) {
    Analysis a;
    InitAnalysis(&a, 44100, 256, 2);
    EXPECT_EQ(a.stream.sampleRate, 44100);
    EXPECT_EQ(a.stream.hostBlockLength, 256);
    EXPECT_EQ(a.stream.fullScale, 2147483392.0);
    // The silence threshold is two units of the sample format relative to full scale, so it has to
    // follow the format: for 32768 it is about 0.000061.
    EXPECT_EQ(a.stream.silenceThreshold, 2.0 / 2147483392.0);
    EXPECT_EQ(a.settings.bandCount, 16);
    EXPECT_EQ(a.settings.lowFrequencyHz, 80.0);
    EXPECT_EQ(a.settings.highFrequencyHz, 3000.0);
    EXPECT_EQ(a.settings.sharpness, 0.9);
    EXPECT_EQ(a.constants.peakRestartFactor, 1.07);
    EXPECT_EQ(a.histories.historyColumns, 50);
    EXPECT_EQ(a.histories.positionRows, 25);
    // Format 2 alone has the larger full scale; the others tried here share 32768. The same record
    // is initialised again each time, so values left by the previous format must be overwritten.
    for (int32_t format : {0, 1, 3}) {
        InitAnalysis(&a, 44100, 256, format);
        EXPECT_EQ(a.stream.fullScale, 32768.0) << format;
        EXPECT_EQ(a.stream.silenceThreshold, 2.0 / 32768.0) << format;
    }
}

TEST(AnalysisSetUp, BuffersMadeZeroedAndReleasedEmpty) {
    Analysis a;
    InitAnalysis(&a, 44100, 512, 1);
    a.settings.frameLength = 2201;  // odd: the half-frame buffers hold 1101
    SetUpAnalysis(&a);
    ASSERT_EQ(a.frames.frameBufferLength, 2201);
    ASSERT_EQ(a.frames.segmentBufferLength, 441);
    ASSERT_EQ(a.frames.tailBufferLength, 574);
    ASSERT_EQ(a.filterbank.filterBandCount, 16);
    ASSERT_NE(a.filterbank.tapScratch, nullptr);
    // These hold one value per sample of the frame, so all 2201 are read; a buffer sized for the
    // default 2200 would be one short.
    for (double* buffer : {a.frames.frameLeft, a.frames.frameRight, a.frames.bandLeft, a.frames.bandRight, a.frames.envelope, a.frames.envelopeTrack, a.frames.squares}) {
        ASSERT_NE(buffer, nullptr);
        EXPECT_TRUE(AllZero(std::vector<double>(buffer, buffer + 2201)));
    }
    // Rounding half of 2201 down would leave 1100 elements, one fewer than is read here.
    for (double* buffer : {a.frames.crossingsLeft, a.frames.crossingsRight, a.frames.itdCandidates, a.frames.eventItd, a.frames.eventIld}) {
        ASSERT_NE(buffer, nullptr);
        EXPECT_TRUE(AllZero(std::vector<double>(buffer, buffer + 1101)));
    }
    ASSERT_NE(a.frames.eventIndices, nullptr);
    // Unlike the other event buffers, the indices have room for a full frame.
    EXPECT_TRUE(std::all_of(a.frames.eventIndices, a.frames.eventIndices + 2201, [](int32_t i) { return i == 0; }));
    for (double* buffer : {a.frames.segmentLeft, a.frames.segmentRight}) {
        ASSERT_NE(buffer, nullptr);
        EXPECT_TRUE(AllZero(std::vector<double>(buffer, buffer + 441)));
    }

    // Re-made for a new length.
    a.settings.frameLength = 3000;
    CreateFrameBuffers(&a);
    EXPECT_EQ(a.frames.frameBufferLength, 3000);
    // Writes near the ends of the new buffers: index 1500 needs at least 1501 elements in a
    // half-frame buffer. A buffer still sized for 2201 samples would be overrun, which a memory
    // checker would report.
    a.frames.frameLeft[2999] = 1.0;
    a.frames.eventIld[1500] = 1.0;
    // Set directly to show that the remake takes its size from this field and not from the sample
    // rate, which would give 441.
    a.constants.segmentLength = 100;
    RemakeSegmentBuffers(&a);
    EXPECT_EQ(a.frames.segmentBufferLength, 100);
    a.frames.segmentRight[99] = 1.0;

    TearDownAnalysis(&a);
    for (const void* p : {static_cast<const void*>(a.filterbank.tapScratch), static_cast<const void*>(a.filterbank.centreFreqs),
                          static_cast<const void*>(a.filterbank.bandFilters), static_cast<const void*>(a.frames.frameLeft),
                          static_cast<const void*>(a.frames.eventIndices), static_cast<const void*>(a.frames.eventIld),
                          static_cast<const void*>(a.frames.segmentLeft), static_cast<const void*>(a.frames.tailLeft),
                          static_cast<const void*>(a.frames.tailRight), static_cast<const void*>(a.histories.bandHistory)})
        EXPECT_EQ(p, nullptr);
    // The lengths must drop to zero together with the pointers, or later code could take a
    // released buffer for one that is still large enough.
    EXPECT_EQ(a.frames.frameBufferLength, 0);
    EXPECT_EQ(a.frames.segmentBufferLength, 0);
    EXPECT_EQ(a.frames.tailBufferLength, 0);
    EXPECT_EQ(a.filterbank.filterBandCount, 0);
    // Releasing what is already released is harmless.
    TearDownAnalysis(&a);
    // The separate release functions must also cope with null pointers and zero counts, because
    // they can be called on a record that has already been torn down.
    DestroyFrameBuffers(&a);
    DestroyBandFilters(&a);
}

}  // namespace
