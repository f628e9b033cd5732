// The opt-in cue selection and the ITD of events without a matched crossing
// pair: the selection's measures on plain arrays, then whole frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/analysis.h"
#include "dsp/robust_cues.h"
#include "dsp/synthetic_database.h"

namespace {

std::vector<double> Noise(size_t length, uint32_t seed) {
    std::vector<double> samples(length);
    uint32_t state = seed;
    for (double& sample : samples) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        sample = static_cast<double>(state) / 4294967296.0 * 2.0 - 1.0;
    }
    return samples;
}

TEST(RobustCues, CoherenceAtTheLagAndOnsetRatio) {
    const int32_t length = 400;
    const std::vector<double> source = Noise(length + 20, 3);
    const std::vector<double> other = Noise(length, 4);
    // right[n] = source[n + 10]: the right ear 10 samples ahead, so the left
    // one matches the right 10 samples earlier (left[n] = right[n - 10]).
    std::vector<double> left(source.begin() + 10, source.begin() + 10 + length);
    std::vector<double> right(source.begin() + 20, source.begin() + 20 + length);
    EXPECT_NEAR(SegmentCoherence(left.data(), right.data(), length, 10), 1.0, 1e-12);
    EXPECT_LT(std::fabs(SegmentCoherence(left.data(), right.data(), length, -10)), 0.2);
    EXPECT_LT(std::fabs(SegmentCoherence(left.data(), other.data(), length, 0)), 0.2);
    const std::vector<double> silent(length, 0.0);
    EXPECT_EQ(SegmentCoherence(left.data(), silent.data(), length, 0), 0.0);
    // Lags beyond the segment leave nothing to compare.
    EXPECT_EQ(SegmentCoherence(left.data(), right.data(), length, length), 0.0);

    std::vector<double> rising(length);
    for (int32_t n = 0; n < length; ++n) rising[n] = n < length / 2 ? 0.5 * left[n] : 2.0 * left[n];
    EXPECT_GT(SegmentOnsetRatio(rising.data(), rising.data(), length), 10.0);
    EXPECT_NEAR(SegmentOnsetRatio(left.data(), left.data(), length), 1.0, 0.5);
    EXPECT_EQ(SegmentOnsetRatio(silent.data(), silent.data(), length), 0.0);

    // An event passes in a rising segment whose ears agree at its ITD, and
    // never in a falling one or without an ITD.
    const double rate = 44100.0;
    const double wideHz = kRobustWideBandHz;
    std::vector<double> risingRight(length), falling(length), fallingRight(length);
    for (int32_t n = 0; n < length; ++n) {
        risingRight[n] = n < length / 2 ? 0.5 * right[n] : 2.0 * right[n];
        falling[n] = n < length / 2 ? 2.0 * left[n] : 0.5 * left[n];
        fallingRight[n] = n < length / 2 ? 2.0 * right[n] : 0.5 * right[n];
    }
    EXPECT_TRUE(RobustEventPasses(rising.data(), risingRight.data(), length, 10.0 / rate, rate, wideHz));
    EXPECT_FALSE(RobustEventPasses(rising.data(), risingRight.data(), length, -10.0 / rate, rate, wideHz));
    EXPECT_FALSE(RobustEventPasses(falling.data(), fallingRight.data(), length, 10.0 / rate, rate, wideHz));
    EXPECT_FALSE(RobustEventPasses(rising.data(), risingRight.data(), length, std::nan(""), rate, wideHz));
}

// Ears that agree only partly (a common part plus noise of their own, at
// coherence 0.95) pass in a wide band and fail in a narrow one; the
// threshold rises towards 1 as the centre frequency falls.
TEST(RobustCues, NarrowBandsNeedMoreCoherence) {
    const int32_t length = 400;
    const std::vector<double> common = Noise(length, 7);
    const std::vector<double> ownLeft = Noise(length, 8);
    const std::vector<double> ownRight = Noise(length, 9);
    std::vector<double> left(length), right(length);
    const double mix = std::sqrt(1.0 / 0.95 - 1.0);  // own / common amplitude for coherence 0.95
    for (int32_t n = 0; n < length; ++n) {
        const double rise = n < length / 2 ? 0.5 : 2.0;
        left[n] = rise * (common[n] + mix * ownLeft[n]);
        right[n] = rise * (common[n] + mix * ownRight[n]);
    }
    const double coherence = SegmentCoherence(left.data(), right.data(), length, 0);
    ASSERT_GT(coherence, 0.92);
    ASSERT_LT(coherence, 0.98);
    const double rate = 44100.0;
    EXPECT_TRUE(RobustEventPasses(left.data(), right.data(), length, 0.0, rate, kRobustWideBandHz));
    EXPECT_TRUE(RobustEventPasses(left.data(), right.data(), length, 0.0, rate, 4.0 * kRobustWideBandHz));
    EXPECT_FALSE(RobustEventPasses(left.data(), right.data(), length, 0.0, rate, 250.0));

    EXPECT_DOUBLE_EQ(RobustCoherenceThreshold(kRobustWideBandHz), kRobustCoherence);
    EXPECT_DOUBLE_EQ(RobustCoherenceThreshold(20000.0), kRobustCoherence);
    double previous = 1.0;
    for (double hz : {0.0, 100.0, 500.0, 1500.0, 2999.0}) {
        const double threshold = RobustCoherenceThreshold(hz);
        EXPECT_LE(threshold, previous) << hz;
        EXPECT_GT(threshold, kRobustCoherence) << hz;
        previous = threshold;
    }
    EXPECT_DOUBLE_EQ(RobustCoherenceThreshold(0.0), 1.0);
}

// Three positions (-90, 0, +90 degrees) told apart by ITD alone.
struct SideDatabase : SyntheticDatabase {
    static constexpr double kSideItd = 0.0005;
    SideDatabase() : SyntheticDatabase({300.0, 800.0}, 3) {
        for (int32_t k = 0; k < bands; ++k) {
            for (int32_t p = 0; p < positions; ++p) {
                itdMean[At(p, k)] = (p - 1) * kSideItd;
                itdSpread[At(p, k)] = 0.0002 * 0.0002;
                ildSpread[At(p, k)] = 0.0;
            }
            itdWeight[static_cast<size_t>(k)] = 1.0;
        }
    }
};

struct AnalysisRun {
    std::vector<std::vector<double>> broadband;  // newest column of every frame
    std::vector<double> itdSeconds;
    int32_t rows = 0;
};

void OnHistories(void* owner, double* const* histories, int32_t, int32_t) {
    auto* run = static_cast<AnalysisRun*>(owner);
    run->broadband.emplace_back(histories[0], histories[0] + run->rows);
}

void OnCues(void* owner, int32_t, double itdSeconds, double, double) {
    static_cast<AnalysisRun*>(owner)->itdSeconds.push_back(itdSeconds);
}

// Noise bursts (20 ms on, 80 ms off) reaching the right ear `delay` samples
// first, scaled by gain; analysed in 4 bands from 200 to 800 Hz.
AnalysisRun Analyse(int32_t robust, double gain, int32_t delay, int32_t bandCount = 4, double lowHz = 200.0,
            double highHz = 800.0, bool bursts = true) {
    const int32_t frame = 2200, frames = 20;
    SideDatabase db;
    Analysis analysis;
    InitAnalysis(&analysis, 44100, 512, 1);
    analysis.settings.bandCount = bandCount;
    analysis.settings.lowFrequencyHz = lowHz;
    analysis.settings.highFrequencyHz = highHz;
    analysis.settings.cues = robust != 0 ? CueChoice::Robust : CueChoice::Standard;
    db.Attach(analysis.database);
    RebuildPositionHistories(&analysis);
    SetUpAnalysis(&analysis);
    AnalysisRun run;
    run.rows = analysis.histories.positionRows;
    analysis.listener.owner = &run;
    analysis.listener.historiesReady = OnHistories;
    analysis.listener.bandFeaturesReady = OnCues;
    const size_t length = static_cast<size_t>(frames * frame);
    const std::vector<double> noise = Noise(length + 64, 9);
    std::vector<double> left(length), right(length);
    for (size_t n = 0; n < length; ++n) {
        const double on = !bursts || n % 4410 < 882 ? 6000.0 * gain : 0.0;
        left[n] = on * noise[n + 32 - static_cast<size_t>(delay)];
        right[n] = on * noise[n + 32];
    }
    for (size_t at = 0; at + 512 <= length; at += 512)
        ProcessBlock(&analysis, left.data() + at, right.data() + at, nullptr, nullptr);
    SyntheticDatabase::Detach(analysis.database);
    TearDownAnalysis(&analysis);
    DestroyHistories(&analysis);
    return run;
}

int32_t Best(const std::vector<double>& column) {
    return static_cast<int32_t>(std::max_element(column.begin(), column.end()) - column.begin());
}

TEST(RobustCues, BurstsAreFoundAndTheLevelChangesNothing) {
    const int32_t delay = 22;  // 0.5 ms: the right side
    const AnalysisRun loud = Analyse(1, 1.0, delay);
    const AnalysisRun quiet = Analyse(1, 1.0 / 1024.0, delay);
    ASSERT_EQ(loud.broadband.size(), 19u);  // the whole frames in whole host blocks
    int32_t right = 0, learned = 0;
    for (const std::vector<double>& column : loud.broadband) {
        if (*std::max_element(column.begin(), column.end()) <= 0.0) continue;
        ++learned;
        right += Best(column) == 2;
    }
    EXPECT_GE(learned, 10);
    // A crossing matched a period away (800 Hz: 1.25 ms) may still pass.
    EXPECT_GE(right, learned - 2);
    // Every step of the selection and the scores is unchanged by a power of
    // two: the histories agree bit for bit.
    EXPECT_EQ(loud.broadband, quiet.broadband);
    // The plain mode's scores follow the power: there the level tells.
    EXPECT_NE(Analyse(0, 1.0, delay).broadband, Analyse(0, 1.0 / 1024.0, delay).broadband);
}

TEST(RobustCues, AnEventWithoutACrossingPairLeavesTheItdMean) {
    // One low band: its 10 ms segments hold one upward crossing per ear or
    // none, so some events match no pair. Their ITD was counted as 0; now
    // the band's ITD is the mean of the events that matched, or none.
    const AnalysisRun run = Analyse(0, 1.0, 13, 1, 90.0, 100.0, false);
    int32_t none = 0, measured = 0;
    for (size_t i = 2; i < run.itdSeconds.size(); ++i) {
        const double itd = run.itdSeconds[i];
        if (std::isnan(itd)) {
            ++none;
            continue;
        }
        ++measured;
        EXPECT_NEAR(itd, 13.0 / 44100.0, 0.00003) << "frame " << i;
    }
    EXPECT_GE(measured, 10);
}

}  // namespace
