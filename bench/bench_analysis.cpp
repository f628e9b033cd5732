// Analysis benchmarks: ProcessBlock throughput as a real-time factor, the
// longest single ProcessBlock call, and the position estimate with the
// history hand-over. Run as build/tavmir-bench; never part of the tests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "dsp/analysis.h"
#include "dsp/band_filter_bank.h"
#include "dsp/frame_workspace.h"

namespace {

const BenchSignal& SharedSignal() {
    static const BenchSignal signal = MakeSpeechLikeSignal(8.0, 0x5eed1234u);
    return signal;
}

// Stands in for the graph panel: four graphs (broadband and three bands)
// copy their history out of every hand-over.
struct GraphCopies {
    std::vector<double> series[4];
    int32_t bandToView[4] = {0, 1, 2, 3};
};

void CopyHistories(void* owner, double* const* histories, int32_t count, int32_t values) {
    auto* graphs = static_cast<GraphCopies*>(owner);
    for (int32_t g = 0; g < 4; ++g) {
        const int32_t h = graphs->bandToView[g];
        if (h < count && static_cast<int32_t>(graphs->series[g].size()) == values)
            std::memcpy(graphs->series[g].data(), histories[h], static_cast<size_t>(values) * sizeof(double));
    }
}

void InstallGraphs(Analysis* analysis, GraphCopies* graphs) {
    const PositionHistoryView histories = ViewPositionHistories(analysis);
    const size_t values = static_cast<size_t>(histories.historyColumns) * static_cast<size_t>(histories.positionRows);
    for (auto& s : graphs->series) s.assign(values, 0.0);
    analysis->listener.owner = graphs;
    analysis->listener.historiesReady = CopyHistories;
}

// Feeds `seconds` of the shared signal in host blocks of `block` samples,
// wrapping round the signal.
struct Feeder {
    size_t at = 0;
    std::vector<double> outLeft, outRight;
    explicit Feeder(int32_t block) : outLeft(static_cast<size_t>(block)), outRight(static_cast<size_t>(block)) {}
    void Call(Analysis* analysis) {
        const BenchSignal& s = SharedSignal();
        const size_t block = outLeft.size();
        if (at + block > s.left.size()) at = 0;
        ProcessBlock(analysis, s.left.data() + at, s.right.data() + at, outLeft.data(), outRight.data());
        at += block;
    }
};

// Third argument 1: the trained localisation model (the committed one).
bool ChooseModel(benchmark::State& state, Analysis* analysis, std::string* database) {
    if (state.range(2) == 0) return true;
    if (!AdoptBenchModel(analysis)) {
        state.SkipWithError("the trained model file is missing or rejected");
        return false;
    }
    *database += ", trained model";
    return true;
}

// 1. Throughput: seconds of stereo audio analysed per CPU second (second
// argument, when given: 1 for the robust cue selection; third: 1 for the
// trained model).
void BM_ProcessBlockRtf(benchmark::State& state) {
    const int32_t bands = static_cast<int32_t>(state.range(0));
    const int32_t robust = state.range(1) != 0 ? 1 : 0;
    const int32_t block = 512;
    Analysis analysis;
    std::string database;
    MakeBenchAnalysis(&analysis, block, bands, 0, &database);
    ChangeAnalysisSetting(&analysis, AnalysisSetting::SpreadFrameAnalysis, 1);  // as the plug-in runs it
    ChangeAnalysisSetting(&analysis, AnalysisSetting::Cues, robust);
    if (!ChooseModel(state, &analysis, &database)) {
        TearDownAnalysis(&analysis);
        return;
    }
    GraphCopies graphs;
    InstallGraphs(&analysis, &graphs);
    Feeder feeder(block);
    const int32_t callsPerIteration = 2 * kBenchSampleRate / block;  // about 2 s of audio
    for (int32_t i = 0; i < 20; ++i) feeder.Call(&analysis);           // filters settle
    const int64_t framesBefore = analysis.framesAnalysed;
    for (auto _ : state) {
        for (int32_t c = 0; c < callsPerIteration; ++c) feeder.Call(&analysis);
    }
    const double audioSeconds =
        static_cast<double>(state.iterations()) * callsPerIteration * block / kBenchSampleRate;
    state.counters["rtf"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.counters["frames"] = static_cast<double>(analysis.framesAnalysed - framesBefore);
    state.SetLabel(database + " db, block size " + std::to_string(analysis.settings.frameLength) + ", " +
                   BandFilterPathName(CurrentBandFilterPath(&analysis)));
    analysis.listener = AnalysisListener();
    TearDownAnalysis(&analysis);
}
BENCHMARK(BM_ProcessBlockRtf)
    ->ArgNames({"bands", "robust", "model"})
    ->ArgsProduct({{16, 32, 64, 128}, {0}, {0}})
    ->Args({16, 1, 0})
    ->Args({128, 1, 0})
    ->Args({16, 0, 1})
    ->Unit(benchmark::kMillisecond);

// 2. Longest single call with 512-sample host blocks, as a share of the
// block's duration; also the median over frames of each frame's longest call.
// spread 1: the plug-in's mode, a frame's analysis spread over the calls that
// follow it; spread 0: the whole frame in the call that completes it.
void BM_ProcessBlockLongestCall(benchmark::State& state) {
    const int32_t bands = static_cast<int32_t>(state.range(0));
    const int32_t spread = static_cast<int32_t>(state.range(1));
    const int32_t block = 512;
    const double blockSeconds = static_cast<double>(block) / kBenchSampleRate;
    Analysis analysis;
    std::string database;
    MakeBenchAnalysis(&analysis, block, bands, 0, &database);
    ChangeAnalysisSetting(&analysis, AnalysisSetting::SpreadFrameAnalysis, spread);
    if (!ChooseModel(state, &analysis, &database)) {
        TearDownAnalysis(&analysis);
        return;
    }
    GraphCopies graphs;
    InstallGraphs(&analysis, &graphs);
    Feeder feeder(block);
    for (int32_t i = 0; i < 20; ++i) feeder.Call(&analysis);
    const int32_t calls = 4 * kBenchSampleRate / block;  // about 4 s of audio
    std::vector<double> callSeconds(static_cast<size_t>(calls));
    std::vector<double> frameLongest;
    double longest = 0.0;
    for (auto _ : state) {
        double frameMax = 0.0;
        for (int32_t c = 0; c < calls; ++c) {
            const int64_t framesBefore = analysis.framesAnalysed;
            const auto start = std::chrono::steady_clock::now();
            feeder.Call(&analysis);
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            callSeconds[static_cast<size_t>(c)] = took;
            frameMax = std::max(frameMax, took);
            if (analysis.framesAnalysed != framesBefore) {
                frameLongest.push_back(frameMax);
                frameMax = 0.0;
            }
        }
        longest = std::max(longest, *std::max_element(callSeconds.begin(), callSeconds.end()));
    }
    std::sort(frameLongest.begin(), frameLongest.end());
    const double median = frameLongest.empty() ? 0.0 : frameLongest[frameLongest.size() / 2];
    state.counters["longest_share"] = longest / blockSeconds;
    state.counters["median_frame_longest_share"] = median / blockSeconds;
    state.SetLabel(database + " db, share of a " + std::to_string(block) + "-sample block (" +
                   std::to_string(blockSeconds * 1000.0).substr(0, 5) + " ms)");
    analysis.listener = AnalysisListener();
    TearDownAnalysis(&analysis);
}
BENCHMARK(BM_ProcessBlockLongestCall)
    ->ArgNames({"bands", "spread", "model"})
    ->ArgsProduct({{16, 128}, {1, 0}, {0}})
    ->Args({16, 1, 1})
    ->Args({16, 0, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// 3. The filterbank alone: every band's left and right gammatone and left
// envelope over one frame, on each path, same bands and same data. The plain
// path is IirFilter, VecAbs, IirFilterInPlace and the band power sums (no
// event detection on either).
void BM_Filterbank(benchmark::State& state) {
    const auto path = static_cast<BandFilterPath>(state.range(0));
    const int32_t bands = static_cast<int32_t>(state.range(1));
    if (!BandFilterPathAvailable(path)) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    Analysis analysis;
    MakeBenchAnalysis(&analysis, 512, bands, 37, nullptr);
    const int32_t frame = analysis.settings.frameLength;
    const int32_t lanes = BandFilterPathLanes(path);
    const BenchSignal& s = SharedSignal();
    std::vector<double> left(s.left.begin(), s.left.begin() + frame), right(s.right.begin(), s.right.begin() + frame);
    for (double& v : left) v /= 32768.0;
    for (double& v : right) v /= 32768.0;
    std::vector<double> out(static_cast<size_t>(3 * kMaxBandGroup * frame)), squares(static_cast<size_t>(frame));
    std::vector<double> interleaved(static_cast<size_t>(2 * kMaxBandGroup * frame));
    BandGroupWork work;
    work.squares = squares.data();
    work.interleavedA = interleaved.data();
    work.interleavedB = interleaved.data() + kMaxBandGroup * frame;
    BandSignals signals[kMaxBandGroup];
    for (int32_t i = 0; i < kMaxBandGroup; ++i) {
        signals[i].left = out.data() + static_cast<size_t>(3 * i * frame);
        signals[i].right = signals[i].left + frame;
        signals[i].envelope = signals[i].right + frame;
    }
    for (auto _ : state) {
        for (int32_t b = 0; b < bands; b += lanes) {
            FilterBandGroup(path, BandFilters(&analysis) + b, std::min(lanes, bands - b), left.data(), right.data(),
                            frame, work, signals);
        }
        benchmark::DoNotOptimize(signals[0].squareSumLeft);
        benchmark::ClobberMemory();
    }
    const double filterSamples = 3.0 * bands * frame;
    state.counters["ns_per_filter_sample"] = benchmark::Counter(
        filterSamples * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["ns_per_band_sample"] = benchmark::Counter(
        bands * frame * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["band_frames_per_s"] =
        benchmark::Counter(static_cast<double>(bands), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(BandFilterPathName(path));
    TearDownAnalysis(&analysis);
}
BENCHMARK(BM_Filterbank)
    ->ArgNames({"path", "bands"})
    ->ArgsProduct({{static_cast<int64_t>(BandFilterPath::Plain), static_cast<int64_t>(BandFilterPath::Sse2),
                    static_cast<int64_t>(BandFilterPath::Avx2), static_cast<int64_t>(BandFilterPath::Avx2Fma),
                    static_cast<int64_t>(BandFilterPath::Avx512)},
                   {16, 128}})
    ->Unit(benchmark::kMicrosecond);

// 4. Position estimate and history hand-over of one frame: every band chooses
// its database frequency, scores every position and pushes its history;
// then four graphs receive their copies.
void BM_PositionEstimateFrame(benchmark::State& state) {
    const int32_t positions = static_cast<int32_t>(state.range(0));
    const int32_t bands = static_cast<int32_t>(state.range(1));
    Analysis analysis;
    MakeBenchAnalysis(&analysis, 512, bands, positions, nullptr);
    GraphCopies graphs;
    InstallGraphs(&analysis, &graphs);
    std::vector<double> itd(static_cast<size_t>(bands)), ild(static_cast<size_t>(bands));
    const double* centreFreqs = CentreFrequencies(&analysis);
    for (int32_t b = 0; b < bands; ++b) {
        itd[static_cast<size_t>(b)] = 0.0002 * ((b % 7) - 3) / 3.0;
        ild[static_cast<size_t>(b)] = 2.0 * ((b % 5) - 2);
    }
    for (auto _ : state) {
        BeginFrameHistory(&analysis);
        for (int32_t b = 0; b < bands; ++b) {
            ChooseDatabaseBand(&analysis, centreFreqs[b]);
            ScorePositions(&analysis, itd[static_cast<size_t>(b)], ild[static_cast<size_t>(b)], 0.001);
            PushBandHistory(&analysis, b);
        }
        PublishHistories(&analysis);
        benchmark::DoNotOptimize(ViewPositionHistories(&analysis).bandHistory[0][0]);
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
    analysis.listener = AnalysisListener();
    TearDownAnalysis(&analysis);
}
BENCHMARK(BM_PositionEstimateFrame)
    ->ArgNames({"positions", "bands"})
    ->Args({37, 16})
    ->Args({181, 16})
    ->Args({37, 128})
    ->Args({181, 128})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
