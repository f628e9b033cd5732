// Factored band group passes: the cascades of the filterbank design with
// each section's b0 taken out into one gain per cascade, run in direct form
// I with fused multiply-adds. A gammatone section (b2 = 0) then costs three
// multiplications, an envelope section (numerator b0 (1, 2, 1)) two and
// three additions; each section's recursion is one 4-cycle fused step.
// The results are those of the transposed direct form II of IirFilter up to
// rounding, not bit for bit. The delay lines stay in IirFilter's form: they
// are scaled into the factored cascade at the start of a call, and the last
// two samples of every section give them back at the end.
//
// Only intrinsics and headers here, like band_filter_kernel_impl.h. The lane
// type adds to the exact one: Sub, MulAdd (a b + c) and NegMulAdd (c - a b).
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "dsp/band_filter_kernel_impl.h"

// The passes keep their delay values in registers only when every step is
// inlined into the loop that runs it.
#define KERNEL_INLINE __attribute__((always_inline))

namespace {

// Fewest samples the factored passes take (the first two samples of each
// section run from the transposed state, the last two give it back).
constexpr int kFactoredMinLength = 8;

enum class CascadeShape { Gammatone, Envelope };

// One cascade per lane, factored. For section k: zero[k] = b1 / b0 (the
// gammatone numerator is 1 + zero z^-1), the poles a1, a2, and the scale
// that takes IirFilter's delay values into the factored cascade (the
// product of the later sections' b0; inverseScale gives them back). gain:
// the product of all b0.
template <int W>
struct FactoredCascade {
    alignas(64) double gain[W];
    alignas(64) double zero[kSections][W];
    alignas(64) double a1[kSections][W];
    alignas(64) double a2[kSections][W];
    alignas(64) double scale[kSections][W];
    alignas(64) double inverseScale[kSections][W];
    alignas(64) double s0[kSections][W];  // factored delay line
    alignas(64) double s1[kSections][W];
    bool sharedPoles = true;  // in every lane all sections have the poles of its section 0
};

bool UsableScale(double value) { return std::isfinite(value) && std::fabs(value) >= DBL_MIN; }

// Fills f from the lanes' stored taps (b0, b1, b2, a1, a2 per section) and
// delay lines; padding lanes copy lane 0's taps and start from zero. False
// when a lane's cascade is not of the shape (the pass must then run exact).
// gainLast: the pass applies the gain to the cascade's output instead of its
// input, so the factored delay values are those of the ungained input.
template <int W>
bool PrepareFactored(CascadeShape shape, const BiquadCascade* const* cascades, int count, FactoredCascade<W>* f,
                     bool gainLast = false) {
    // One division per section (1 / b0); everything else multiplies.
    for (int i = 0; i < W; ++i) {
        const double* t = &cascades[i < count ? i : 0]->taps[0][0];
        double inverseB0[kSections];
        for (int k = 0; k < kSections; ++k) {
            const double* s = t + k * kStoredTaps;
            const double b0 = s[0], b1 = s[1], b2 = s[2];
            const bool shaped =
                shape == CascadeShape::Gammatone ? b2 == 0.0 : (b1 == 2.0 * b0 && b2 == b0);
            if (!shaped || !UsableScale(b0) || !std::isfinite(b1)) return false;
            inverseB0[k] = 1.0 / b0;
            f->zero[k][i] = b1 * inverseB0[k];
            f->a1[k][i] = s[3];
            f->a2[k][i] = s[4];
            if (s[3] != t[3] || s[4] != t[4]) f->sharedPoles = false;
        }
        double product = 1.0, inverse = 1.0;
        for (int k = kSections - 1; k >= 0; --k) {
            f->scale[k][i] = product;
            f->inverseScale[k][i] = inverse;
            product *= t[k * kStoredTaps];
            inverse *= inverseB0[k];
        }
        f->gain[i] = product;
        for (int k = 0; k < kSections && gainLast; ++k) {
            f->scale[k][i] *= inverse;
            f->inverseScale[k][i] *= product;
        }
        for (int k = 0; k < kSections; ++k)
            if (!UsableScale(f->scale[k][i]) || !UsableScale(f->inverseScale[k][i])) return false;
        if (!UsableScale(product)) return false;
        for (int k = 0; k < kSections; ++k) {
            f->s0[k][i] = i < count ? f->scale[k][i] * cascades[i]->delays[k][0] : 0.0;
            f->s1[k][i] = i < count ? f->scale[k][i] * cascades[i]->delays[k][1] : 0.0;
        }
    }
    return true;
}

// The factored delay values back into the lanes' IirFilter delay lines.
template <class V>
inline void StoreFactoredDelays(const FactoredCascade<V::kLanes>& f, int k, typename V::Reg s0, typename V::Reg s1,
                                BiquadCascade* const* cascades, int count) {
    alignas(64) double lane0[V::kLanes], lane1[V::kLanes];
    V::Store(lane0, s0);
    V::Store(lane1, s1);
    for (int i = 0; i < count; ++i) {
        cascades[i]->delays[k][0] = lane0[i] * f.inverseScale[k][i];
        cascades[i]->delays[k][1] = lane1[i] * f.inverseScale[k][i];
    }
}

// The skewed schedule of RunSkewed for sections that need to know their
// sample: checked(t) runs step t with every section testing its sample
// (the first two samples, the filling and draining pipeline), steady(t, j)
// a step in which every section has a sample n >= 2. From step
// kBlockStart<B> on the steady steps run in blocks of B, the lane count (the
// shifts of the delay values become renamings, and a block's outputs
// transpose into the lanes' arrays at once): before(t), steady(t + j, j)
// for j = 0 ... B - 1, after(t); the steady steps outside the blocks get
// slot -1. A block's outputs (samples t - 3 ... t + B - 4) start at a
// multiple of B: the blocks start at the first such step from 7 on.
template <int B>
constexpr int kBlockStart = 7 + (B - (7 - 3) % B) % B;
template <int B, class Checked, class Steady, class Before, class After>
KERNEL_INLINE inline void RunFactoredBlocks(int length, Checked checked, Steady steady, Before before,
                                            After after) {
    int t = 0;
    for (; t < kBlockStart<B>; ++t) checked(t);
    for (; t + B - 1 < length; t += B) {
        before(t);
        [&]<int... J>(std::integer_sequence<int, J...>) KERNEL_INLINE {
            (steady(t + J, J), ...);
        }(std::make_integer_sequence<int, B>{});
        after(t);
    }
    for (; t < length; ++t) steady(t, -1);
    for (; t < length + kSections - 1; ++t) checked(t);
}

// The end of the blocks of a call of length samples (kBlockStart<B> when
// there is none).
template <int B>
inline int BlocksEnd(int length) {
    return length < kBlockStart<B> ? kBlockStart<B> : kBlockStart<B> + (length - kBlockStart<B>) / B * B;
}

// Lane-interleaved samples from ... to - 1 into the lanes' own arrays.
template <int W>
inline void CopyLanes(const double* interleaved, int from, int to, double* const* outputs, int count) {
    for (int n = from; n < to; ++n)
        for (int i = 0; i < count; ++i) outputs[i][n] = interleaved[n * W + i];
}

// Left or right gammatone: sections z[n] = x[n] + c x[n-1] - a1 z[n-1] -
// a2 z[n-2] on the gained input. Section k's input history is section
// k - 1's output history (y1, y2), read before that section takes its own
// step, so the cascade keeps two values per section and one input value.
// Outputs go lane-interleaved into out, or with direct (non-null) into the
// lanes' own arrays, W samples transposed at a time (out then holds only
// the samples outside the blocks). Crossing masks: W bits per sample (one
// per lane), 64 / W samples to a word; inside a block the W samples' bits
// are worked out together.
template <class V, bool kSharedPoles, bool kDirect>
inline void FactoredGammatonePass(const double* frame, int length, const FactoredCascade<V::kLanes>& f,
                                  BiquadCascade* const* cascades, int count, double* out, double* squareSums,
                                  uint64_t* crossingMasks, double* const* direct) {
    using Reg = typename V::Reg;
    constexpr int W = V::kLanes;
    static_assert(MaskBitsPerSample(W) == W, "a block's bits are W bits per sample");
    constexpr int kBits = W;
    constexpr int kPerWord = 64 / kBits;
    constexpr uint64_t kBlockBits = kBits * W == 64 ? ~uint64_t{0} : (uint64_t{1} << (kBits * W)) - 1;
    const Reg gain = V::Load(f.gain);
    const Reg sharedA1 = V::Load(f.a1[0]);
    const Reg sharedA2 = V::Load(f.a2[0]);
    auto a1 = [&](int k) KERNEL_INLINE { return kSharedPoles ? sharedA1 : V::Load(f.a1[k]); };
    auto a2 = [&](int k) KERNEL_INLINE { return kSharedPoles ? sharedA2 : V::Load(f.a2[k]); };
    auto zero = [&](int k) KERNEL_INLINE { return V::Load(f.zero[k]); };
    Reg y1[kSections], y2[kSections];
    for (int k = 0; k < kSections; ++k) y1[k] = y2[k] = V::Zero();
    Reg x1 = V::Zero();
    Reg sum = V::Zero();
    uint64_t word = 0;

    // Crossings from the sign bits alone (no compare on the multiplier
    // ports): a signed zero counts by its sign, a difference only where the
    // plain path's sample is zero to rounding.
    int negativeBefore = 0;  // no crossing ends at sample 0
    uint64_t blockNegatives = 0;  // sign bits of the block's samples so far
    Reg rows[W];
    auto output = [&](int n, Reg y, int slot) KERNEL_INLINE {
        sum = V::MulAdd(y, y, sum);
        if (kDirect && slot >= 0)
            rows[slot] = y;
        else
            V::Store(out + n * W, y);
        if (crossingMasks == nullptr) return;
        if (slot >= 0) {
            blockNegatives |= static_cast<uint64_t>(V::MaskBits(y)) << (kBits * slot);
            return;
        }
        const int negative = V::MaskBits(y);
        const int up = negativeBefore & ~negative;
        negativeBefore = negative;
        word |= static_cast<uint64_t>(up) << (kBits * (n % kPerWord));
        if (n % kPerWord == kPerWord - 1) {
            crossingMasks[n / kPerWord] = word;
            word = 0;
        }
    };
    auto shift = [&](int k, Reg z) KERNEL_INLINE {
        y2[k] = y1[k];
        y1[k] = z;
    };
    // The input x, which the section before has just given, comes in late
    // (one add and the last fused step); the rest is known a step earlier.
    auto steadySection = [&](int k, Reg x, Reg xPrev) KERNEL_INLINE {
        const Reg early = V::NegMulAdd(a2(k), y2[k], V::Mul(zero(k), xPrev));
        shift(k, V::NegMulAdd(a1(k), y1[k], V::Add(x, early)));
    };
    auto checkedSection = [&](int k, int n, Reg x, Reg xPrev) KERNEL_INLINE {
        if (n >= 2)
            steadySection(k, x, xPrev);
        else if (n == 1)  // x[1] + c x[0] + s1 - a1 z[0]
            shift(k, V::NegMulAdd(a1(k), y1[k], V::MulAdd(zero(k), xPrev, V::Add(x, V::Load(f.s1[k])))));
        else
            shift(k, V::Add(x, V::Load(f.s0[k])));
    };
    auto input = [&](int n) KERNEL_INLINE { return V::Mul(gain, V::Broadcast(frame[n])); };
    auto checked = [&](int t) KERNEL_INLINE {
        for (int k = kSections - 1; k >= 1; --k) {
            const int n = t - k;
            if (n < 0 || n >= length) continue;
            checkedSection(k, n, y1[k - 1], y2[k - 1]);
            if (k == kSections - 1) output(n, y1[k], -1);
        }
        if (t < length) {
            const Reg x = input(t);
            checkedSection(0, t, x, x1);
            x1 = x;
        }
    };
    auto steady = [&](int t, int slot) KERNEL_INLINE {
        steadySection(3, y1[2], y2[2]);
        output(t - 3, y1[3], slot);
        steadySection(2, y1[1], y2[1]);
        steadySection(1, y1[0], y2[0]);
        const Reg x = input(t);
        steadySection(0, x, x1);
        x1 = x;
    };
    // After a block of samples n0 ... n0 + W - 1 (n0 a multiple of W): an
    // upward crossing ends where a sample is not negative and the one before
    // it is.
    auto blockCrossings = [&](int n0) KERNEL_INLINE {
        const uint64_t negatives = blockNegatives;
        const uint64_t before = (negatives << kBits) | static_cast<uint64_t>(negativeBefore);
        const uint64_t up = before & ~negatives & kBlockBits;
        negativeBefore = static_cast<int>(negatives >> (kBits * (W - 1)));
        blockNegatives = 0;
        const int at = n0 % kPerWord;
        word |= up << (kBits * at);
        if (at == kPerWord - W) {
            crossingMasks[n0 / kPerWord] = word;
            word = 0;
        }
    };
    RunFactoredBlocks<W>(length, checked, steady, [](int) {},
                      [&](int t) KERNEL_INLINE {
                          if (crossingMasks != nullptr) blockCrossings(t - 3);
                          if constexpr (kDirect) V::TransposeStore(rows, direct, count, t - 3);
                      });
    if (crossingMasks != nullptr) crossingMasks[length / kPerWord] = length % kPerWord != 0 ? word : 0;
    if (kDirect) {  // the samples outside the blocks
        CopyLanes<W>(out, 0, std::min(kBlockStart<W> - 3, length), direct, count);
        CopyLanes<W>(out, BlocksEnd<W>(length) - 3, length, direct, count);
    }
    // s0 = c x[N-1] - a1 z[N-1] - a2 z[N-2], s1 = -a2 z[N-1].
    for (int k = 0; k < kSections; ++k) {
        const Reg xLast = k == 0 ? x1 : y1[k - 1];
        const Reg s0 = V::NegMulAdd(a1(k), y1[k], V::NegMulAdd(a2(k), y2[k], V::Mul(zero(k), xLast)));
        const Reg s1 = V::NegMulAdd(a2(k), y1[k], V::Zero());
        StoreFactoredDelays<V>(f, k, s0, s1, cascades, count);
    }
    alignas(64) double lane[W];
    V::Store(lane, sum);
    for (int i = 0; i < count; ++i) squareSums[i] = lane[i];
}

// The envelope low-pass on |left band|: sections z[n] = x[n] + 2 x[n-1] +
// x[n-2] - a1 z[n-1] - a2 z[n-2], the numerator as p[n] + p[n-1] with
// p[n] = x[n] + x[n-1]; the event tracker of EnvelopePass alongside. The
// cascade runs on the ungained input: the tracker's decisions do not change
// when every envelope value is scaled by the same positive gain, so the gain
// is applied only to the envelopes kept.
// leftOut (null: not wanted): the lanes' own arrays receive the left band
// signals as well, transposed four samples at a time from the rows the
// pass reads anyway.
template <class V>
inline void FactoredEnvelopePass(BandGroupJob* job, const FactoredCascade<V::kLanes>& f, const double* leftBands,
                                 double* out, double* const* leftOut) {
    using Reg = typename V::Reg;
    constexpr int W = V::kLanes;
    const int count = job->count;
    const int length = job->length;
    auto a1 = [&](int k) KERNEL_INLINE { return V::Load(f.a1[k]); };
    auto a2 = [&](int k) KERNEL_INLINE { return V::Load(f.a2[k]); };
    Reg y1[kSections], y2[kSections], p1[kSections];
    for (int k = 0; k < kSections; ++k) y1[k] = y2[k] = p1[k] = V::Zero();
    Reg x1 = V::Zero();

    const bool detect = job->events[0] != nullptr;
    const bool keep = job->outEnvelope[0] != nullptr;
    EnvelopeTracker<V, true> tracker(job->trackDecay, job->trackAttack, job->restartFactor, count, job->events,
                                     job->eventCapacity);
    auto output = [&](int n, Reg envelope) KERNEL_INLINE {
        if (keep) V::Store(out + n * W, V::Mul(V::Load(f.gain), envelope));
        if (detect) tracker.Step(n, envelope);
    };

    auto shift = [&](int k, Reg z) KERNEL_INLINE {
        y2[k] = y1[k];
        y1[k] = z;
    };
    // As in the gammatone pass, x comes in late: u = x + (x[n-1] + p[n-1]).
    auto steadySection = [&](int k, Reg x, Reg xPrev) KERNEL_INLINE {
        const Reg early = V::NegMulAdd(a2(k), y2[k], V::Add(xPrev, p1[k]));
        p1[k] = V::Add(x, xPrev);
        shift(k, V::NegMulAdd(a1(k), y1[k], V::Add(x, early)));
    };
    auto checkedSection = [&](int k, int n, Reg x, Reg xPrev) KERNEL_INLINE {
        if (n >= 2) {
            steadySection(k, x, xPrev);
        } else if (n == 1) {  // x[1] + 2 x[0] + s1 - a1 z[0]
            const Reg p = V::Add(x, xPrev);
            p1[k] = p;
            shift(k, V::NegMulAdd(a1(k), y1[k], V::Add(V::Add(p, xPrev), V::Load(f.s1[k]))));
        } else {
            shift(k, V::Add(x, V::Load(f.s0[k])));
        }
    };
    auto input = [&](int n) KERNEL_INLINE { return V::Abs(V::Load(leftBands + n * W)); };
    RunFactoredBlocks<W>(
        length,
        [&](int t) KERNEL_INLINE {
            for (int k = kSections - 1; k >= 1; --k) {
                const int n = t - k;
                if (n < 0 || n >= length) continue;
                checkedSection(k, n, y1[k - 1], y2[k - 1]);
                if (k == kSections - 1) output(n, y1[k]);
            }
            if (t < length) {
                const Reg x = input(t);
                checkedSection(0, t, x, x1);
                x1 = x;
            }
        },
        [&](int t, int) KERNEL_INLINE {
            steadySection(3, y1[2], y2[2]);
            output(t - 3, y1[3]);
            steadySection(2, y1[1], y2[1]);
            steadySection(1, y1[0], y2[0]);
            const Reg x = input(t);
            steadySection(0, x, x1);
            x1 = x;
        },
        [&](int t) KERNEL_INLINE {
            if (leftOut == nullptr) return;
            typename V::Reg rows[W];
            for (int j = 0; j < W; ++j) rows[j] = V::Load(leftBands + (t + j) * W);
            V::TransposeStore(rows, leftOut, count, t);
        },
        [](int) {});
    if (leftOut != nullptr) {  // the samples outside the blocks
        CopyLanes<W>(leftBands, 0, std::min(kBlockStart<W>, length), leftOut, count);
        CopyLanes<W>(leftBands, BlocksEnd<W>(length), length, leftOut, count);
    }
    // s0 = 2 x[N-1] + x[N-2] - a1 z[N-1] - a2 z[N-2], s1 = x[N-1] - a2 z[N-1].
    for (int k = 0; k < kSections; ++k) {
        const Reg xLast = k == 0 ? x1 : y1[k - 1];
        const Reg xBefore = k == 0 ? input(length - 2) : y2[k - 1];
        const Reg s0 =
            V::NegMulAdd(a1(k), y1[k], V::NegMulAdd(a2(k), y2[k], V::Add(V::Add(xLast, xLast), xBefore)));
        const Reg s1 = V::NegMulAdd(a2(k), y1[k], xLast);
        StoreFactoredDelays<V>(f, k, s0, s1, job->envelope, count);
    }
    if (detect) tracker.Finish(job->eventCount);
}

// RunGroup with the factored passes wherever the cascades have the design's
// shape (the others, and short calls, run the exact passes on V).
template <class V>
inline void RunFactoredGroup(BandGroupJob* job) {
    constexpr int W = V::kLanes;
    const int count = job->count;
    const int length = job->length;
    FactoredCascade<W> factored;
    // direct: the bands' own arrays for the outputs (the interleaved scratch
    // otherwise). Returns whether they were written.
    auto gammatone = [&](const double* frame, BiquadCascade* const* cascades, double* squareSums, uint64_t* masks,
                         double* const* direct) KERNEL_INLINE {
        factored.sharedPoles = true;
        if (length < kFactoredMinLength || !PrepareFactored<W>(CascadeShape::Gammatone, cascades, count, &factored)) {
            GammatonePass<V>(frame, length, cascades, count, job->scratchA, squareSums, masks);
            return false;
        }
        // Direct outputs on the shared-pole pass (the design's); cascades
        // with poles of their own per section take the interleaved road.
        if (factored.sharedPoles && direct != nullptr)
            FactoredGammatonePass<V, true, true>(frame, length, factored, cascades, count, job->scratchA, squareSums,
                                                 masks, direct);
        else if (factored.sharedPoles)
            FactoredGammatonePass<V, true, false>(frame, length, factored, cascades, count, job->scratchA,
                                                  squareSums, masks, nullptr);
        else
            FactoredGammatonePass<V, false, false>(frame, length, factored, cascades, count, job->scratchA,
                                                   squareSums, masks, nullptr);
        return factored.sharedPoles && direct != nullptr;
    };
    gammatone(job->frameLeft, job->left, job->squareSumLeft, job->crossingMasksLeft, nullptr);
    if (length < kFactoredMinLength ||
        !PrepareFactored<W>(CascadeShape::Envelope, job->envelope, count, &factored, true)) {
        EnvelopePass<V>(job, job->scratchA, job->scratchB);
        Deinterleave<V>(job->scratchA, length, job->outLeft, count);
    } else {
        FactoredEnvelopePass<V>(job, factored, job->scratchA, job->scratchB, job->outLeft);
    }
    if (job->outEnvelope[0] != nullptr) Deinterleave<V>(job->scratchB, length, job->outEnvelope, count);
    if (!gammatone(job->frameRight, job->right, job->squareSumRight, job->crossingMasksRight, job->outRight))
        Deinterleave<V>(job->scratchA, length, job->outRight, count);
}

}  // namespace

#undef KERNEL_INLINE
