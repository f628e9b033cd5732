// The band group kernel, written once over a lane type V and compiled in one
// translation unit per instruction set. Each lane carries one band: its left
// and right gammatone cascades and its envelope low-pass. Every section runs
// the transposed direct form II of IirFilter with the same operations in the
// same order, so the exact lane types give IirFilter's results bit for bit.
// The three cascades run in separate passes so that each pass keeps its
// delay line in registers; a pass writes lane-interleaved samples, which are
// then transposed into the per-band arrays.
//
// Only intrinsics and this header here: nothing with external linkage may be
// compiled with the unit's instruction-set flags except its entry point.
#pragma once

#include "dsp/band_filter_kernels.h"
#include "dsp/envelope_tracker.h"

namespace {

constexpr int kSections = BandGroupJob::kSections;
constexpr int kStoredTaps = BiquadCascade::kStoredTaps;  // b0, b1, b2, a1, a2 per section

template <class V>
struct LaneTaps {
    typename V::Reg b0[kSections], b1[kSections], b2[kSections], a1[kSections], a2[kSections];
};

template <class V>
struct LaneDelays {
    typename V::Reg s0[kSections], s1[kSections];
};

// Padding lanes run pass-through sections from a zero state: finite and cheap.
template <class V>
inline void LoadCascade(LaneTaps<V>& taps, LaneDelays<V>& delays, const BiquadCascade* const* cascades, int count) {
    alignas(64) double lane[V::kLanes];
    typename V::Reg* tapRegs[kStoredTaps] = {taps.b0, taps.b1, taps.b2, taps.a1, taps.a2};
    for (int k = 0; k < kSections; ++k) {
        for (int t = 0; t < kStoredTaps; ++t) {
            for (int i = 0; i < V::kLanes; ++i) lane[i] = i < count ? cascades[i]->taps[k][t] : (t == 0 ? 1.0 : 0.0);
            tapRegs[t][k] = V::Load(lane);
        }
        for (int i = 0; i < V::kLanes; ++i) lane[i] = i < count ? cascades[i]->delays[k][0] : 0.0;
        delays.s0[k] = V::Load(lane);
        for (int i = 0; i < V::kLanes; ++i) lane[i] = i < count ? cascades[i]->delays[k][1] : 0.0;
        delays.s1[k] = V::Load(lane);
    }
}

template <class V>
inline void StoreDelays(const LaneDelays<V>& delays, BiquadCascade* const* cascades, int count) {
    alignas(64) double lane[V::kLanes];
    for (int k = 0; k < kSections; ++k) {
        V::Store(lane, delays.s0[k]);
        for (int i = 0; i < count; ++i) cascades[i]->delays[k][0] = lane[i];
        V::Store(lane, delays.s1[k]);
        for (int i = 0; i < count; ++i) cascades[i]->delays[k][1] = lane[i];
    }
}

// Section k of one sample:
//   y = b0 x + s0;  s0 = b1 x + s1 - a1 y;  s1 = b2 x - a2 y.
template <class V>
inline typename V::Reg Section(const LaneTaps<V>& c, LaneDelays<V>& d, int k, typename V::Reg x) {
    const typename V::Reg y = V::Head(c.b0[k], x, d.s0[k]);
    d.s0[k] = V::Middle(c.b1[k], x, d.s1[k], c.a1[k], y);
    d.s1[k] = V::Last(c.b2[k], x, c.a2[k], y);
    return y;
}

// The cascade over length samples, skewed: at step t section k works on
// sample t - k, so the four sections of a step are independent and their
// recursions overlap. Each section still sees its input samples in order,
// so every output is the one of the sample-by-sample cascade.
// input(n) gives sample n; output(n, y) takes output sample n, in order.
template <class V, class Input, class Output>
inline void RunSkewed(const LaneTaps<V>& c, LaneDelays<V>& d, int length, Input input, Output output) {
    using Reg = typename V::Reg;
    Reg piped[kSections - 1] = {V::Zero(), V::Zero(), V::Zero()};  // piped[k]: section k's output for k + 1
    auto partial = [&](int t) {
        for (int k = kSections - 1; k >= 0; --k) {
            const int n = t - k;
            if (n < 0 || n >= length) continue;
            const Reg y = Section<V>(c, d, k, k == 0 ? input(n) : piped[k - 1]);
            if (k == kSections - 1)
                output(n, y);
            else
                piped[k] = y;
        }
    };
    int t = 0;
    for (; t < kSections - 1 && t < length + kSections - 1; ++t) partial(t);
    for (; t < length; ++t) {
        const Reg y3 = Section<V>(c, d, 3, piped[2]);
        piped[2] = Section<V>(c, d, 2, piped[1]);
        piped[1] = Section<V>(c, d, 1, piped[0]);
        piped[0] = Section<V>(c, d, 0, input(t));
        output(t - 3, y3);
    }
    for (; t < length + kSections - 1; ++t) partial(t);
}

// A gammatone pass: frame samples broadcast to every lane, outputs
// lane-interleaved into out, sums of squares in sample order.
// Upward crossings go into mask words (MaskBitsPerSample bits per sample,
// one per lane), integer work that runs beside the floating-point work.
template <class V>
inline void GammatonePass(const double* frame, int length, BiquadCascade* const* cascades, int count, double* out,
                          double* squareSums, uint64_t* crossingMasks) {
    using Reg = typename V::Reg;
    constexpr int kBits = MaskBitsPerSample(V::kLanes);
    constexpr int kPerWord = 64 / kBits;
    LaneTaps<V> taps;
    LaneDelays<V> delays;
    LoadCascade<V>(taps, delays, cascades, count);
    Reg sum = V::Zero();
    Reg previous = V::Zero();  // no crossing ends at sample 0
    const Reg zero = V::Zero();
    uint64_t word = 0;
    RunSkewed<V>(
        taps, delays, length, [&](int n) { return V::Broadcast(frame[n]); },
        [&](int n, Reg y) {
            sum = V::AddSquare(sum, y);
            V::Store(out + n * V::kLanes, y);
            if (crossingMasks == nullptr) return;
            const int up = V::MaskBits(V::And(V::Less(previous, zero), V::Greater(y, zero)));
            word |= static_cast<uint64_t>(up) << (kBits * (n % kPerWord));
            if (n % kPerWord == kPerWord - 1) {
                crossingMasks[n / kPerWord] = word;
                word = 0;
            }
            previous = y;
        });
    if (crossingMasks != nullptr) crossingMasks[length / kPerWord] = length % kPerWord != 0 ? word : 0;
    StoreDelays<V>(delays, cascades, count);
    alignas(64) double lane[V::kLanes];
    V::Store(lane, sum);
    for (int i = 0; i < count; ++i) squareSums[i] = lane[i];
}

// The envelope pass: |left band| through the low-pass, lane-interleaved
// into out, with the event tracker (dsp/envelope_tracker.h) run alongside.
template <class V>
inline void EnvelopePass(BandGroupJob* job, const double* leftBands, double* out) {
    using Reg = typename V::Reg;
    constexpr int W = V::kLanes;
    const int count = job->count;
    const int length = job->length;
    LaneTaps<V> taps;
    LaneDelays<V> delays;
    LoadCascade<V>(taps, delays, job->envelope, count);

    const bool detect = job->events[0] != nullptr;
    EnvelopeTracker<V> tracker(job->trackDecay, job->trackAttack, job->restartFactor, count, job->events,
                               job->eventCapacity);
    RunSkewed<V>(
        taps, delays, length, [&](int n) { return V::Abs(V::Load(leftBands + n * W)); },
        [&](int n, Reg envelope) {
            V::Store(out + n * W, envelope);
            if (detect) tracker.Step(n, envelope);
        });
    StoreDelays<V>(delays, job->envelope, count);
    if (detect) tracker.Finish(job->eventCount);
}

// Lane-interleaved samples into the lanes' own arrays.
template <class V>
inline void Deinterleave(const double* interleaved, int length, double* const* outputs, int count) {
    constexpr int W = V::kLanes;
    int n = 0;
    for (; n + W <= length; n += W) {
        typename V::Reg rows[W];
        for (int j = 0; j < W; ++j) rows[j] = V::Load(interleaved + (n + j) * W);
        V::TransposeStore(rows, outputs, count, n);
    }
    for (; n < length; ++n) {
        for (int i = 0; i < count; ++i) outputs[i][n] = interleaved[n * W + i];
    }
}

template <class V>
inline void RunGroup(BandGroupJob* job) {
    const int count = job->count;
    const int length = job->length;
    GammatonePass<V>(job->frameLeft, length, job->left, count, job->scratchA, job->squareSumLeft,
                     job->crossingMasksLeft);
    EnvelopePass<V>(job, job->scratchA, job->scratchB);
    Deinterleave<V>(job->scratchA, length, job->outLeft, count);
    if (job->outEnvelope[0] != nullptr) Deinterleave<V>(job->scratchB, length, job->outEnvelope, count);
    GammatonePass<V>(job->frameRight, length, job->right, count, job->scratchA, job->squareSumRight,
                     job->crossingMasksRight);
    Deinterleave<V>(job->scratchA, length, job->outRight, count);
}

// The indices n >= 1 with signal[n-1] < 0 < signal[n], in order, W pairs
// per compare.
template <class V>
inline int32_t ListCrossings(const double* signal, int32_t length, int32_t* indices) {
    constexpr int W = V::kLanes;
    const typename V::Reg zero = V::Zero();
    int32_t count = 0;
    int32_t n = 1;
    for (; n + W <= length; n += W) {
        int bits = V::MaskBits(V::And(V::Less(V::Load(signal + n - 1), zero), V::Greater(V::Load(signal + n), zero)));
        while (bits != 0) {
            indices[count++] = n + __builtin_ctz(static_cast<unsigned>(bits));
            bits &= bits - 1;
        }
    }
    for (; n < length; ++n) {
        indices[count] = n;
        count += (signal[n - 1] < 0.0) & (signal[n] > 0.0);
    }
    return count;
}

}  // namespace
