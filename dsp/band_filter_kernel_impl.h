// The band group kernel, written once over a lane type V and compiled in one
// translation unit per instruction set. Each lane carries one band: its left
// and right gammatone cascades and its envelope low-pass. Every section runs
// the transposed direct form II of IirFilter with the same operations in the
// same order, so the exact lane types give IirFilter's results bit for bit.
//
// Only intrinsics and this header here: nothing with external linkage may be
// compiled with the unit's instruction-set flags except its entry point.
#pragma once

#include "dsp/band_filter_kernels.h"

namespace {

constexpr int kSections = BandGroupJob::kSections;
constexpr int kStoredTaps = 5;  // b0, b1, b2, a1, a2 per section
constexpr int kDelays = 2;      // s0, s1 per section

template <class V>
struct LaneCascade {
    using Reg = typename V::Reg;
    Reg b0[kSections], b1[kSections], b2[kSections], a1[kSections], a2[kSections];
    Reg s0[kSections], s1[kSections];
};

// Padding lanes run pass-through sections from a zero state: finite and cheap.
template <class V>
inline void LoadCascade(LaneCascade<V>& c, const double* const* taps, double* const* delays, int count) {
    alignas(32) double lane[V::kLanes];
    typename V::Reg* tapRegs[kStoredTaps] = {c.b0, c.b1, c.b2, c.a1, c.a2};
    for (int k = 0; k < kSections; ++k) {
        for (int t = 0; t < kStoredTaps; ++t) {
            for (int i = 0; i < V::kLanes; ++i)
                lane[i] = i < count ? taps[i][k * kStoredTaps + t] : (t == 0 ? 1.0 : 0.0);
            tapRegs[t][k] = V::Load(lane);
        }
        for (int i = 0; i < V::kLanes; ++i) lane[i] = i < count ? delays[i][k * kDelays + 0] : 0.0;
        c.s0[k] = V::Load(lane);
        for (int i = 0; i < V::kLanes; ++i) lane[i] = i < count ? delays[i][k * kDelays + 1] : 0.0;
        c.s1[k] = V::Load(lane);
    }
}

template <class V>
inline void StoreDelays(const LaneCascade<V>& c, double* const* delays, int count) {
    alignas(32) double lane[V::kLanes];
    for (int k = 0; k < kSections; ++k) {
        V::Store(lane, c.s0[k]);
        for (int i = 0; i < count; ++i) delays[i][k * kDelays + 0] = lane[i];
        V::Store(lane, c.s1[k]);
        for (int i = 0; i < count; ++i) delays[i][k * kDelays + 1] = lane[i];
    }
}

// One sample through the four sections:
//   y = b0 x + s0;  s0 = b1 x + s1 - a1 y;  s1 = b2 x - a2 y.
template <class V>
inline typename V::Reg Step(LaneCascade<V>& c, typename V::Reg x) {
#pragma GCC unroll 4
    for (int k = 0; k < kSections; ++k) {
        const typename V::Reg y = V::Head(c.b0[k], x, c.s0[k]);
        c.s0[k] = V::Middle(c.b1[k], x, c.s1[k], c.a1[k], y);
        c.s1[k] = V::Last(c.b2[k], x, c.a2[k], y);
        x = y;
    }
    return x;
}

// One lane's value of samples at n (fewer than a full block).
template <class V>
inline void StoreSample(typename V::Reg value, double* const* outputs, int count, int n) {
    alignas(32) double lane[V::kLanes];
    V::Store(lane, value);
    for (int i = 0; i < count; ++i) outputs[i][n] = lane[i];
}

template <class V>
inline void RunGroup(BandGroupJob* job) {
    using Reg = typename V::Reg;
    constexpr int W = V::kLanes;
    const int count = job->count;
    const int length = job->length;
    const double* left = job->frameLeft;
    const double* right = job->frameRight;

    LaneCascade<V> gl, gr, env;
    LoadCascade<V>(gl, job->tapsLeft, job->delaysLeft, count);
    LoadCascade<V>(gr, job->tapsRight, job->delaysRight, count);
    LoadCascade<V>(env, job->tapsEnvelope, job->delaysEnvelope, count);
    Reg sumLeft = V::Zero();
    Reg sumRight = V::Zero();

    int n = 0;
    for (; n + W <= length; n += W) {
        Reg yl[W], yr[W], ye[W];
#pragma GCC unroll 4
        for (int j = 0; j < W; ++j) {
            yl[j] = Step<V>(gl, V::Broadcast(left[n + j]));
            yr[j] = Step<V>(gr, V::Broadcast(right[n + j]));
            ye[j] = Step<V>(env, V::Abs(yl[j]));
            sumLeft = V::AddSquare(sumLeft, yl[j]);
            sumRight = V::AddSquare(sumRight, yr[j]);
        }
        V::TransposeStore(yl, job->outLeft, count, n);
        V::TransposeStore(yr, job->outRight, count, n);
        V::TransposeStore(ye, job->outEnvelope, count, n);
    }
    for (; n < length; ++n) {
        const Reg yl = Step<V>(gl, V::Broadcast(left[n]));
        const Reg yr = Step<V>(gr, V::Broadcast(right[n]));
        const Reg ye = Step<V>(env, V::Abs(yl));
        sumLeft = V::AddSquare(sumLeft, yl);
        sumRight = V::AddSquare(sumRight, yr);
        StoreSample<V>(yl, job->outLeft, count, n);
        StoreSample<V>(yr, job->outRight, count, n);
        StoreSample<V>(ye, job->outEnvelope, count, n);
    }

    StoreDelays<V>(gl, job->delaysLeft, count);
    StoreDelays<V>(gr, job->delaysRight, count);
    StoreDelays<V>(env, job->delaysEnvelope, count);
    alignas(32) double lane[W];
    V::Store(lane, sumLeft);
    for (int i = 0; i < count; ++i) job->squareSumLeft[i] = lane[i];
    V::Store(lane, sumRight);
    for (int i = 0; i < count; ++i) job->squareSumRight[i] = lane[i];
}

}  // namespace
