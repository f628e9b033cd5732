// The factored gammatone cascade of the fused filter path in its bare form
// (four sections on a gained input, shared poles, the input of each section
// its predecessor's output of the step before), for one or two cascades per
// loop on a lane type of four or eight bands. Compiled once per instruction
// set by the bench_cascade_layout_*.cpp units: only intrinsics and this
// header there. [benchmark thread]
#pragma once

#include <immintrin.h>

#define LAYOUT_INLINE __attribute__((always_inline)) inline

namespace {

struct Lanes256 {
    using Reg = __m256d;
    static constexpr int kLanes = 4;
    static LAYOUT_INLINE Reg Broadcast(double x) { return _mm256_set1_pd(x); }
    static LAYOUT_INLINE Reg Zero() { return _mm256_setzero_pd(); }
    static LAYOUT_INLINE void Store(double* p, Reg v) { _mm256_storeu_pd(p, v); }
    static LAYOUT_INLINE Reg Add(Reg a, Reg b) { return _mm256_add_pd(a, b); }
    static LAYOUT_INLINE Reg Mul(Reg a, Reg b) { return _mm256_mul_pd(a, b); }
    static LAYOUT_INLINE Reg MulAdd(Reg a, Reg b, Reg c) { return _mm256_fmadd_pd(a, b, c); }
    static LAYOUT_INLINE Reg NegMulAdd(Reg a, Reg b, Reg c) { return _mm256_fnmadd_pd(a, b, c); }
};

#ifdef __AVX512F__
struct Lanes512 {
    using Reg = __m512d;
    static constexpr int kLanes = 8;
    static LAYOUT_INLINE Reg Broadcast(double x) { return _mm512_set1_pd(x); }
    static LAYOUT_INLINE Reg Zero() { return _mm512_setzero_pd(); }
    static LAYOUT_INLINE void Store(double* p, Reg v) { _mm512_storeu_pd(p, v); }
    static LAYOUT_INLINE Reg Add(Reg a, Reg b) { return _mm512_add_pd(a, b); }
    static LAYOUT_INLINE Reg Mul(Reg a, Reg b) { return _mm512_mul_pd(a, b); }
    static LAYOUT_INLINE Reg MulAdd(Reg a, Reg b, Reg c) { return _mm512_fmadd_pd(a, b, c); }
    static LAYOUT_INLINE Reg NegMulAdd(Reg a, Reg b, Reg c) { return _mm512_fnmadd_pd(a, b, c); }
};
#endif

// C cascades side by side, cascade c on frames[c], lane-interleaved
// outputs into out[c] (length x V::kLanes), sums of squares into sums[c].
template <class V, int C>
__attribute__((noinline)) void RunLayout(const double* const* frames, int length, double* const* out,
                                         const double* taps, double* sums) {
    using Reg = typename V::Reg;
    Reg gain[C], a1[C], a2[C], zero[C][4], y1[C][4], y2[C][4], x1[C], sum[C];
    for (int c = 0; c < C; ++c) {
        gain[c] = V::Broadcast(taps[0]);
        a1[c] = V::Broadcast(taps[1]);
        a2[c] = V::Broadcast(taps[2]);
        for (int k = 0; k < 4; ++k) {
            zero[c][k] = V::Broadcast(taps[3 + k]);
            y1[c][k] = y2[c][k] = V::Zero();
        }
        x1[c] = sum[c] = V::Zero();
    }
    for (int t = 0; t < length; ++t) {
        for (int c = 0; c < C; ++c) {
            auto section = [&](int k, Reg x, Reg xPrevious) __attribute__((always_inline)) {
                const Reg early = V::NegMulAdd(a2[c], y2[c][k], V::Mul(zero[c][k], xPrevious));
                const Reg z = V::NegMulAdd(a1[c], y1[c][k], V::Add(x, early));
                y2[c][k] = y1[c][k];
                y1[c][k] = z;
            };
            section(3, y1[c][2], y2[c][2]);
            sum[c] = V::MulAdd(y1[c][3], y1[c][3], sum[c]);
            V::Store(out[c] + t * V::kLanes, y1[c][3]);
            section(2, y1[c][1], y2[c][1]);
            section(1, y1[c][0], y2[c][0]);
            const Reg x = V::Mul(gain[c], V::Broadcast(frames[c][t]));
            section(0, x, x1[c]);
            x1[c] = x;
        }
    }
    for (int c = 0; c < C; ++c) {
        alignas(64) double lanes[8];
        V::Store(lanes, sum[c]);
        sums[c] = lanes[0];
    }
}

}  // namespace

#undef LAYOUT_INLINE
