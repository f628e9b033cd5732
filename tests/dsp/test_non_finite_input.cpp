// Frames that carry a NaN, an infinity or an absurdly large sample: they
// pass through unchanged, count as silent, and leave the filters and
// histories as a silent frame would, so the analysis goes on with the next
// clean frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/analysis.h"
#include "dsp/frame_workspace.h"
#include "dsp/synthetic_database.h"
#include "tests/test_signals.h"

namespace {

using test_signals::XorShiftNoise;

constexpr int32_t kFrame = 2200;
constexpr int32_t kFrames = 7;
constexpr int32_t kDelaySamples = 22;  // the right ear leads by 0.5 ms

// Positions -90, 0, +90 degrees told apart by ITD.
struct SideDatabase : SyntheticDatabase {
    SideDatabase() : SyntheticDatabase({300.0, 800.0}, 3) {
        for (int32_t k = 0; k < bands; ++k) {
            for (int32_t p = 0; p < positions; ++p) {
                itdMean[At(p, k)] = (p - 1) * 0.0005;
                itdSpread[At(p, k)] = 0.0002 * 0.0002;
            }
            itdWeight[static_cast<size_t>(k)] = 1.0;
        }
    }
};

// One complete run over kFrames frames; what is compared afterwards.
struct RunResult {
    std::vector<std::vector<double>> histories;
    std::vector<double> delayLines;  // every band filter's delay values
    int64_t framesAnalysed = 0;
    bool passThroughExact = true;
    int32_t broadbandBest = -1;
};

bool BitEqual(const double* a, const double* b, int32_t count) {
    return std::memcmp(a, b, static_cast<size_t>(count) * sizeof(double)) == 0;
}

void AppendDelays(const BiquadCascade& cascade, std::vector<double>* out) {
    out->insert(out->end(), &cascade.delays[0][0], &cascade.delays[0][0] + BiquadCascade::kSections * BiquadCascade::kDelays);
}

// Four bands from 200 to 800 Hz, as an owner sets them up.
void SetUpFourBands(Analysis* analysis, SideDatabase* db, int32_t hostBlockLength, bool spread) {
    InitAnalysis(analysis, 44100, hostBlockLength, 1);
    analysis->settings.bandCount = 4;
    analysis->settings.lowFrequencyHz = 200.0;
    analysis->settings.highFrequencyHz = 800.0;
    analysis->settings.spreadFrameAnalysis = spread ? 1 : 0;
    db->Attach(analysis->database);
    RebuildPositionHistories(analysis);
    SetUpAnalysis(analysis);
}

void Release(Analysis* analysis) {
    SyntheticDatabase::Detach(analysis->database);
    TearDownAnalysis(analysis);
    DestroyHistories(analysis);
}

RunResult RunFrames(const std::vector<double>& left, const std::vector<double>& right, int32_t hostBlockLength,
                    bool spread) {
    SideDatabase db;
    Analysis analysis;
    SetUpFourBands(&analysis, &db, hostBlockLength, spread);

    RunResult result;
    const size_t block = static_cast<size_t>(hostBlockLength);
    std::vector<double> outLeft(block), outRight(block);
    for (size_t at = 0; at + block <= left.size(); at += block) {
        ProcessBlock(&analysis, left.data() + at, right.data() + at, outLeft.data(), outRight.data());
        result.passThroughExact = result.passThroughExact &&
                                  BitEqual(outLeft.data(), left.data() + at, hostBlockLength) &&
                                  BitEqual(outRight.data(), right.data() + at, hostBlockLength);
    }
    FinishHeldFrame(&analysis);

    result.framesAnalysed = analysis.framesAnalysed;
    const int32_t values = analysis.histories.historyColumns * analysis.histories.positionRows;
    for (int32_t h = 0; h < analysis.histories.historyCount; ++h)
        result.histories.emplace_back(analysis.histories.bandHistory[h], analysis.histories.bandHistory[h] + values);
    for (int32_t b = 0; b < analysis.settings.bandCount; ++b) {
        AppendDelays(analysis.filterbank.bandFilters[b].gammatoneLeft, &result.delayLines);
        AppendDelays(analysis.filterbank.bandFilters[b].gammatoneRight, &result.delayLines);
        AppendDelays(analysis.filterbank.bandFilters[b].envelopeLowPass, &result.delayLines);
    }
    const double* newest = analysis.histories.bandHistory[0];
    result.broadbandBest = static_cast<int32_t>(std::max_element(newest, newest + analysis.histories.positionRows) - newest);

    Release(&analysis);
    return result;
}

bool AllFinite(const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

TEST(NonFiniteInput, BadFramesAreSilentAndTheAnalysisRecovers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        int32_t hostBlockLength;
        bool spread;
        double leftValue;   // one sample of frame 2, left ear
        double rightValue;  // one sample of frame 3, right ear
    };
    const std::vector<Case> cases = {
        {"NaN left, +inf right, whole frames", kFrame, false, nan, inf},
        {"-inf left, NaN right, spread over host blocks", kFrame / 4, true, -inf, -nan},
        {"+inf left, -inf right, host blocks across frames", 385, false, inf, -inf},
        // Finite, but the filter states would overflow to infinity and stay there.
        {"largest doubles", kFrame, false, std::numeric_limits<double>::max(), -1e300},
    };

    const std::vector<double> noise = XorShiftNoise(kFrames * kFrame + kDelaySamples, 6000.0, 11);
    std::vector<double> left(kFrames * kFrame), right(kFrames * kFrame);
    for (size_t n = 0; n < left.size(); ++n) {
        left[n] = noise[n];
        right[n] = noise[n + kDelaySamples];
    }
    // The reference never sees the bad frames: digital silence in their place.
    std::vector<double> silencedLeft = left, silencedRight = right;
    std::fill(silencedLeft.begin() + 2 * kFrame, silencedLeft.begin() + 4 * kFrame, 0.0);
    std::fill(silencedRight.begin() + 2 * kFrame, silencedRight.begin() + 4 * kFrame, 0.0);

    for (const Case& c : cases) {
        // Frames 2 and 3 are loud in both ears; each has one bad sample in one ear.
        std::vector<double> badLeft = left, badRight = right;
        badLeft[2 * kFrame + 700] = c.leftValue;
        badRight[3 * kFrame + 1500] = c.rightValue;

        const RunResult bad = RunFrames(badLeft, badRight, c.hostBlockLength, c.spread);
        const RunResult reference = RunFrames(silencedLeft, silencedRight, c.hostBlockLength, c.spread);

        EXPECT_TRUE(bad.passThroughExact) << c.name;  // NaN in, the same NaN out
        EXPECT_EQ(bad.framesAnalysed, kFrames) << c.name;
        ASSERT_EQ(bad.histories.size(), reference.histories.size()) << c.name;
        for (size_t h = 0; h < bad.histories.size(); ++h) {
            EXPECT_TRUE(AllFinite(bad.histories[h])) << c.name << " history " << h;
            EXPECT_EQ(bad.histories[h], reference.histories[h]) << c.name << " history " << h;
        }
        EXPECT_TRUE(AllFinite(bad.delayLines)) << c.name;
        EXPECT_EQ(bad.delayLines, reference.delayLines) << c.name;
        EXPECT_EQ(bad.broadbandBest, 2) << c.name;
    }
}

void CountBand(void* owner, int32_t, double, double, double) { ++*static_cast<int32_t*>(owner); }

TEST(NonFiniteInput, LoudFramesAreStillAnalysed) {
    // Far above full scale, but a signal: every band is analysed.
    for (double peak : {1e6, 1e20}) {
        SideDatabase db;
        Analysis analysis;
        SetUpFourBands(&analysis, &db, kFrame, false);
        int32_t bandsAnalysed = 0;
        analysis.listener.owner = &bandsAnalysed;
        analysis.listener.bandFeaturesReady = CountBand;
        std::vector<double> left = XorShiftNoise(kFrame, 6000.0, 12), right = XorShiftNoise(kFrame, 6000.0, 13);
        left[100] = peak * analysis.stream.fullScale;
        right[200] = -peak * analysis.stream.fullScale;
        std::vector<double> out(kFrame);
        ProcessBlock(&analysis, left.data(), right.data(), out.data(), out.data());
        EXPECT_EQ(bandsAnalysed, analysis.settings.bandCount) << peak;
        Release(&analysis);
    }
}

}  // namespace
