// 5. The layout of the factored gammatone cascade that a filter path could
// take: one or two cascades per loop, with 256-bit registers (16 of them, or
// the 32 of AVX-512VL) or 512-bit registers of eight bands. Counter
// ns_per_cascade_sample: one band's cascade, one sample. [benchmark thread]
#include <benchmark/benchmark.h>

#include <vector>

void RunCascadeLayoutAvx2(int cascades, const double* const* frames, int length, double* const* out,
                          const double* taps, double* sums);
void RunCascadeLayoutAvx512(bool wide, int cascades, const double* const* frames, int length, double* const* out,
                            const double* taps, double* sums);

namespace {

// variant 0: 256-bit, 16 registers; 1: 256-bit, 32 registers; 2: 512-bit.
void BM_CascadeLayout(benchmark::State& state) {
    const int variant = static_cast<int>(state.range(0));
    const int cascades = static_cast<int>(state.range(1));
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (!avx2 || (variant > 0 && !__builtin_cpu_supports("avx512f")) ||
        (variant == 1 && !__builtin_cpu_supports("avx512vl"))) {
        state.SkipWithError("not available on this processor");
        return;
    }
    const int length = 2200, lanes = variant == 2 ? 8 : 4;
    std::vector<double> frames[2], out[2];
    for (int c = 0; c < 2; ++c) {
        frames[c].resize(length);
        for (int n = 0; n < length; ++n) frames[c][n] = ((n * 7919 + c * 13) % 1000) / 1000.0 - 0.5;
        out[c].resize(static_cast<size_t>(length) * 8);
    }
    const double* framePointers[2] = {frames[0].data(), frames[1].data()};
    double* outPointers[2] = {out[0].data(), out[1].data()};
    // A gammatone band near 1 kHz at 44.1 kHz: gain, a1, a2, the four zeros.
    const double taps[7] = {1e-4, -1.941976, 0.962218, 0.3, -0.2, 0.1, -0.4};
    double sums[2] = {};
    for (auto _ : state) {
        if (variant == 0)
            RunCascadeLayoutAvx2(cascades, framePointers, length, outPointers, taps, sums);
        else
            RunCascadeLayoutAvx512(variant == 2, cascades, framePointers, length, outPointers, taps, sums);
        benchmark::DoNotOptimize(sums[0]);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_cascade_sample"] =
        benchmark::Counter(static_cast<double>(length) * cascades * lanes * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    static const char* const kNames[] = {"256-bit, 16 registers", "256-bit, 32 registers", "512-bit, eight bands"};
    state.SetLabel(kNames[variant]);
}
BENCHMARK(BM_CascadeLayout)->ArgNames({"variant", "cascades"})->ArgsProduct({{0, 1, 2}, {1, 2}});

}  // namespace
