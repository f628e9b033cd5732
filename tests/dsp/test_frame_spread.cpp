// A frame's analysis spread over the following host blocks, and the exact
// vector filter paths, give exactly the hand-overs of the plain analysis of
// each frame in the call that completes it, only later; the fused path gives
// its cues to rounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/analysis.h"
#include "dsp/frame_features.h"
#include "dsp/frame_workspace.h"
#include "dsp/synthetic_database.h"
#include "tests/test_signals.h"

namespace {

struct Database : SyntheticDatabase {
    Database() : SyntheticDatabase({200.0, 700.0, 2000.0}, 5) {
        for (int32_t k = 0; k < bands; ++k) {
            for (int32_t p = 0; p < positions; ++p) {
                itdMean[At(p, k)] = (p - 2) * 0.0003;
                itdSpread[At(p, k)] = 0.0002 * 0.0002;
                ildMean[At(p, k)] = (p - 2) * 2.5;
                ildSpread[At(p, k)] = k == 0 ? 0.0 : 6.0;
            }
            itdWeight[static_cast<size_t>(k)] = 1.0;
            ildWeight[static_cast<size_t>(k)] = 0.5;
        }
    }
};

// Every hand-over: all histories, and every band's cues, in order.
struct Recorder {
    std::vector<std::vector<double>> handovers;
    std::vector<double> cues;
};

void OnHistories(void* owner, double* const* histories, int32_t count, int32_t values) {
    std::vector<double> all;
    for (int32_t h = 0; h < count; ++h) all.insert(all.end(), histories[h], histories[h] + values);
    static_cast<Recorder*>(owner)->handovers.push_back(std::move(all));
}

// A band without an ITD (no matched crossing pair) is recorded as this,
// which compares equal to itself.
constexpr double kNoItdRecorded = 1.0;

void OnCues(void* owner, int32_t band, double itd, double ild, double power) {
    auto* r = static_cast<Recorder*>(owner);
    r->cues.insert(r->cues.end(), {static_cast<double>(band), std::isfinite(itd) ? itd : kNoItdRecorded, ild, power});
}

std::vector<double> Noise(size_t length, uint32_t seed, double amplitude) {
    std::vector<double> samples(length);
    uint32_t state = seed;
    for (size_t n = 0; n < length; ++n) {
        test_signals::NextXorShift(state);
        const double syllable = 0.05 + std::fabs(std::sin(3.14159 * 3.7 * static_cast<double>(n) / 44100.0));
        samples[n] = amplitude * syllable * (static_cast<double>(state) / 4294967296.0 * 2.0 - 1.0);
    }
    return samples;
}

// Where every operation rounds to double, exactly the plain run's
// hand-overs and cues; under x87 excess precision (FLT_EVAL_METHOD != 0)
// the cues agree to rounding: within relative x |plain| + absolute.
void ExpectSameHandoversOrCuesToRounding(const Recorder& got, const Recorder& plain, double relative,
                                         double absolute) {
    if (FLT_EVAL_METHOD != 0) {
        ASSERT_EQ(got.cues.size(), plain.cues.size());
        for (size_t i = 0; i < plain.cues.size(); ++i)
            EXPECT_NEAR(got.cues[i], plain.cues[i], relative * std::fabs(plain.cues[i]) + absolute);
        return;
    }
    EXPECT_TRUE(got.handovers == plain.handovers);
    EXPECT_TRUE(got.cues == plain.cues);
}

struct StreamRun {
    Database db;
    Analysis analysis;
    Recorder recorder;
    StreamRun(int32_t hostBlock, int32_t bands, int32_t spread, BandFilterPath path) {
        InitAnalysis(&analysis, 44100, hostBlock, 1);
        analysis.settings.bandCount = bands;
        db.Attach(analysis.database);
        RebuildPositionHistories(&analysis);
        SetUpAnalysis(&analysis);
        analysis.settings.spreadFrameAnalysis = spread;
        SelectBandFilterPath(&analysis, path);
        analysis.listener.owner = &recorder;
        analysis.listener.historiesReady = OnHistories;
        analysis.listener.bandFeaturesReady = OnCues;
    }
    ~StreamRun() {
        SyntheticDatabase::Detach(analysis.database);
        TearDownAnalysis(&analysis);
        DestroyHistories(&analysis);
    }
    void Call(const std::vector<double>& left, const std::vector<double>& right, size_t at) {
        std::vector<double> outLeft(static_cast<size_t>(analysis.stream.hostBlockLength)), outRight(outLeft.size());
        ProcessBlock(&analysis, left.data() + at, right.data() + at, outLeft.data(), outRight.data());
        ASSERT_EQ(outLeft, std::vector<double>(left.begin() + static_cast<std::ptrdiff_t>(at),
                                               left.begin() + static_cast<std::ptrdiff_t>(at + outLeft.size())));
    }
};

// A stream with a stretch of digital silence in the middle (silent frames
// copy the last filtered band into every tail).
void MakeStream(size_t length, std::vector<double>* left, std::vector<double>* right) {
    *left = Noise(length, 5, 5000.0);
    *right = Noise(length, 6, 4000.0);
    for (size_t n = length / 2; n < std::min(length, length / 2 + 5000); ++n) (*left)[n] = (*right)[n] = 0.0;
}

TEST(FrameSpread, SameHandoversOneFrameLaterAtMost) {
    // 22 bands: the last filter group is not full.
    for (const int32_t hostBlock : {512, 300, 1000}) {
        SCOPED_TRACE(testing::Message() << "host block " << hostBlock);
        StreamRun atOnce(hostBlock, 22, 0, PreferredBandFilterPath());
        StreamRun spread(hostBlock, 22, 1, PreferredBandFilterPath());
        std::vector<double> left, right;
        MakeStream(static_cast<size_t>(hostBlock) * 200, &left, &right);
        for (size_t at = 0; at + static_cast<size_t>(hostBlock) <= left.size(); at += static_cast<size_t>(hostBlock)) {
            atOnce.Call(left, right, at);
            spread.Call(left, right, at);
            const int64_t lag = atOnce.analysis.framesAnalysed - spread.analysis.framesAnalysed;
            ASSERT_GE(lag, 0);
            ASSERT_LE(lag, 1);
        }
        FinishHeldFrame(&spread.analysis);
        ASSERT_EQ(spread.analysis.framesAnalysed, atOnce.analysis.framesAnalysed);
        ASSERT_GT(atOnce.recorder.handovers.size(), 10u);
        EXPECT_TRUE(spread.recorder.handovers == atOnce.recorder.handovers);
        EXPECT_TRUE(spread.recorder.cues == atOnce.recorder.cues);
        EXPECT_EQ(spread.recorder.cues.size(), atOnce.recorder.cues.size());
        // The band buffers and tails end where the plain analysis left them.
        const int32_t frame = atOnce.analysis.settings.frameLength, tail = atOnce.analysis.constants.tailLength;
        EXPECT_EQ(std::vector<double>(spread.analysis.frames.bandLeft, spread.analysis.frames.bandLeft + frame),
                  std::vector<double>(atOnce.analysis.frames.bandLeft, atOnce.analysis.frames.bandLeft + frame));
        for (int32_t b = 0; b < 22; ++b)
            EXPECT_EQ(std::vector<double>(spread.analysis.frames.tailRight[b], spread.analysis.frames.tailRight[b] + tail),
                      std::vector<double>(atOnce.analysis.frames.tailRight[b], atOnce.analysis.frames.tailRight[b] + tail));
    }
}

TEST(FrameSpread, EachCallTakesAShareOfTheBands) {
    // 128 bands, 512-sample blocks: four calls come before the next frame
    // completes, so a call analyses at most a quarter of the bands (rounded
    // up to whole filter groups).
    StreamRun spread(512, 128, 1, PreferredBandFilterPath());
    std::vector<double> left, right;
    MakeStream(512 * 60, &left, &right);
    std::vector<int32_t> cuesPerCall;
    for (size_t at = 0; at + 512 <= left.size(); at += 512) {
        const size_t before = spread.recorder.cues.size();
        spread.Call(left, right, at);
        cuesPerCall.push_back(static_cast<int32_t>((spread.recorder.cues.size() - before) / 4));
    }
    const int32_t share = 32;
    int32_t busiest = 0;
    for (int32_t c : cuesPerCall) busiest = std::max(busiest, c);
    EXPECT_GT(busiest, 0);
    EXPECT_LE(busiest, share);
}

TEST(FrameSpread, LargeBlocksAreAnalysedAtOnce) {
    // A host block of a whole frame leaves no call in between: no spreading.
    StreamRun spread(2200, 16, 1, PreferredBandFilterPath());
    std::vector<double> left, right;
    MakeStream(2200 * 4, &left, &right);
    for (int32_t c = 0; c < 4; ++c) {
        spread.Call(left, right, static_cast<size_t>(c) * 2200);
        EXPECT_EQ(spread.analysis.framesAnalysed, c + 1);
    }
}

TEST(FrameSpread, HeldFrameOfAnOldBandCountIsDropped) {
    StreamRun spread(512, 16, 1, PreferredBandFilterPath());
    std::vector<double> left, right;
    MakeStream(512 * 40, &left, &right);
    for (int32_t c = 0; c < 5; ++c) spread.Call(left, right, static_cast<size_t>(c) * 512);
    ASSERT_EQ(spread.analysis.framesAnalysed, 0);  // the first frame is held
    // The owner changes the band count without finishing the frame first.
    Analysis& a = spread.analysis;
    DestroyBandFilters(&a);
    a.settings.bandCount = 40;
    CreateBandFilters(&a);
    DesignFilterbank(&a);
    for (int32_t c = 5; c < 40; ++c) spread.Call(left, right, static_cast<size_t>(c) * 512);
    // 40 calls hold 9 frames: the first was dropped, the last may still be held.
    EXPECT_GE(a.framesAnalysed, 7);
    EXPECT_LE(a.framesAnalysed, 8);
    FinishHeldFrame(&a);
    EXPECT_EQ(a.framesAnalysed, 8);
}

TEST(FramePaths, WithoutAWorkspaceTheAudioOnlyPassesThrough) {
    // The workspace belongs to the frame buffers: without it (its allocation
    // failed) nothing is analysed, and the pass-through goes on.
    std::vector<double> left, right;
    MakeStream(512 * 20, &left, &right);
    StreamRun bare(512, 9, 1, BandFilterPath::Plain);
    ReleaseFrameWorkspace(&bare.analysis.frames.workspace);
    EXPECT_FALSE(AnalysisIsReady(&bare.analysis));
    for (size_t at = 0; at + 512 <= left.size(); at += 512) bare.Call(left, right, at);
    EXPECT_EQ(bare.analysis.framesAnalysed, 0);
    EXPECT_TRUE(bare.recorder.handovers.empty());
    FinishHeldFrame(&bare.analysis);
    EXPECT_EQ(bare.analysis.framesAnalysed, 0);
}

TEST(FramePaths, EveryAvailablePathGivesThePlainHandovers) {
    std::vector<double> left, right;
    MakeStream(512 * 80, &left, &right);
    StreamRun plain(512, 19, 0, BandFilterPath::Plain);
    for (size_t at = 0; at + 512 <= left.size(); at += 512) plain.Call(left, right, at);
    for (const BandFilterPath path : {BandFilterPath::Sse2, BandFilterPath::Avx2}) {
        if (!BandFilterPathAvailable(path)) continue;
        SCOPED_TRACE(BandFilterPathName(path));
        StreamRun vector(512, 19, 0, path);
        for (size_t at = 0; at + 512 <= left.size(); at += 512) vector.Call(left, right, at);
        ASSERT_EQ(vector.recorder.handovers.size(), plain.recorder.handovers.size());
        ASSERT_EQ(vector.recorder.cues.size(), plain.recorder.cues.size());
        ExpectSameHandoversOrCuesToRounding(vector.recorder, plain.recorder, 1e-6, 1e-12);
    }
}

TEST(FramePaths, TheFusedPathsGiveThePlainCuesToRounding) {
    std::vector<double> left, right;
    MakeStream(512 * 80, &left, &right);
    StreamRun plain(512, 19, 0, BandFilterPath::Plain);
    for (size_t at = 0; at + 512 <= left.size(); at += 512) plain.Call(left, right, at);
    int32_t pathsRun = 0;
    for (const BandFilterPath path : {BandFilterPath::Avx2Fma, BandFilterPath::Avx512}) {
        if (!BandFilterPathAvailable(path)) continue;
        SCOPED_TRACE(BandFilterPathName(path));
        ++pathsRun;
        StreamRun fused(512, 19, 0, path);
        for (size_t at = 0; at + 512 <= left.size(); at += 512) fused.Call(left, right, at);
        const std::vector<double>& p = plain.recorder.cues;
        const std::vector<double>& f = fused.recorder.cues;
        ASSERT_EQ(fused.recorder.handovers.size(), plain.recorder.handovers.size());
        ASSERT_EQ(f.size(), p.size());
        ASSERT_GT(p.size(), 4u * 19u * 10u);
        // Band and power depend on the filters alone; ITD and ILD also on
        // events and crossings, which may fall the other way at a near-tie:
        // nearly all of them agree to rounding, and a differing one stays
        // within a lag.
        int32_t agreeing = 0;
        for (size_t i = 0; i < p.size(); i += 4) {
            ASSERT_EQ(f[i], p[i]);
            EXPECT_NEAR(f[i + 3], p[i + 3], 1e-9 * std::fabs(p[i + 3])) << "power of cue " << i / 4;
            const bool itd = std::fabs(f[i + 1] - p[i + 1]) <= 1e-12 + 1e-9 * std::fabs(p[i + 1]);
            const bool ild = std::fabs(f[i + 2] - p[i + 2]) <= 1e-9 + 1e-9 * std::fabs(p[i + 2]);
            agreeing += itd && ild;
            EXPECT_LT(std::fabs(f[i + 1] - p[i + 1]), 2.0 * kMaxItdSeconds) << "ITD of cue " << i / 4;
        }
        EXPECT_GE(agreeing, static_cast<int32_t>(0.95 * static_cast<double>(p.size() / 4)));
        // The histories follow the cues (the position scores with the fused
        // paths' exponentials, to rounding).
        size_t values = 0, close = 0;
        for (size_t h = 0; h < plain.recorder.handovers.size(); ++h) {
            const std::vector<double>& a = plain.recorder.handovers[h];
            const std::vector<double>& b = fused.recorder.handovers[h];
            ASSERT_EQ(b.size(), a.size());
            for (size_t i = 0; i < a.size(); ++i) {
                ++values;
                close += std::fabs(b[i] - a[i]) <= 1e-8 * std::fabs(a[i]) + 1e-15;
            }
        }
        EXPECT_GE(static_cast<double>(close), 0.95 * static_cast<double>(values));
    }
    if (pathsRun == 0) GTEST_SKIP() << "no fused path here";
}

}  // namespace
