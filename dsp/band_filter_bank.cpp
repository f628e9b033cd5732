// Band filter bank: path choice and the group call. The plain path runs each
// band's cascades one after the other (RunBiquadCascade, VecAbs, the power
// sums); the vector paths hand the bands' cascades to a kernel. [audio
// thread] for FilterBandGroup, any thread otherwise.
#include "dsp/band_filter_bank.h"

#include <algorithm>

#include "dsp/band_filter_kernels.h"
#include "dsp/filterbank_design.h"
#include "dsp/frame_features.h"
#include "dsp/vec_iir.h"

static_assert(kMaxBandGroup <= BandGroupJob::kMaxLanes, "a kernel job holds a whole group");
static_assert(64 / MaskBitsPerSample(kMaxBandGroup) == kFewestSamplesPerMaskWord, "mask words hold the widest group");

namespace {

#if defined(__x86_64__) || defined(__i386__)
constexpr bool kX86 = true;
#else
constexpr bool kX86 = false;
#endif

bool CpuHas(const char* feature) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (feature[0] == 's') return __builtin_cpu_supports("sse2");
    if (feature[0] == 'a') return __builtin_cpu_supports("avx2");
    if (feature[0] == 'f') return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    // The 512-bit path uses the fused path's helpers too.
    if (feature[0] == 'z')
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#endif
    (void)feature;
    return false;
}

// The crossings n = first ... last a band's lists hold.
struct CrossingWindow {
    int32_t first = 1;
    int32_t last = 0;
};

CrossingWindow WindowOf(const BandGroupWork& work, const BandSignals& band, int32_t length) {
    CrossingWindow window{1, length - 1};
    if (work.crossingSegmentLength > 0 && band.events != nullptr) {
        if (band.eventCount <= 0) return CrossingWindow{1, 0};
        const int32_t firstEvent = band.events[0];
        const int32_t lastEvent = band.events[band.eventCount - 1];
        window.first = std::max(window.first, firstEvent - work.crossingTailLength + 1);
        window.last = std::min(window.last, lastEvent + work.crossingSegmentLength - work.crossingTailLength - 1);
    }
    return window;
}

int32_t CrossingsIn(const CrossingWindow& window, const double* signal, int32_t* indices) {
    if (window.first > window.last) return 0;
    // The crossings of signal[first - 1 ... last] are those at first ... last.
    const int32_t count = ListUpwardCrossings(signal + window.first - 1, window.last - window.first + 2, indices);
    for (int32_t c = 0; c < count; ++c) indices[c] += window.first - 1;
    return count;
}

void FilterPlain(BandFilterSet* filters, int32_t count, const double* frameLeft, const double* frameRight,
                 int32_t length, const BandGroupWork& work, BandSignals* signals) {
    for (int32_t i = 0; i < count; ++i) {
        BandSignals& out = signals[i];
        RunBiquadCascade(&filters[i].gammatoneLeft, frameLeft, out.left, length);
        RunBiquadCascade(&filters[i].gammatoneRight, frameRight, out.right, length);
        VecAbs(out.left, out.envelope, length);
        RunBiquadCascade(&filters[i].envelopeLowPass, out.envelope, out.envelope, length);
        out.squareSumLeft = 0.0;
        out.squareSumRight = 0.0;
        VecSquare(out.left, work.squares, length);
        VecSum(work.squares, length, &out.squareSumLeft);
        VecSquare(out.right, work.squares, length);
        VecSum(work.squares, length, &out.squareSumRight);
        if (out.events != nullptr)
            out.eventCount = DetectEvents(out.envelope, work.track, length, work.restartFactor, out.events,
                                          work.eventCapacity);
        if (out.crossingsLeft != nullptr) {
            const CrossingWindow window = WindowOf(work, out, length);
            out.crossingCountLeft = CrossingsIn(window, out.left, out.crossingsLeft);
            out.crossingCountRight = CrossingsIn(window, out.right, out.crossingsRight);
        }
    }
}

// Every lane's crossings in its window out of the kernel's mask words
// (kBits bits per sample), in one pass over the words that any window
// touches. A crossing outside its lane's window is stored but not counted
// (overwritten later; the lists have room for one more than their
// crossings).
template <int kBits>
void GroupCrossings(const uint64_t* masks, const CrossingWindow* windows, int32_t count, int32_t* const* lists,
                    int32_t* counts) {
    constexpr int32_t kPerWord = 64 / kBits;
    int32_t firstWord = INT32_MAX, lastWord = -1;  // none yet
    for (int32_t i = 0; i < count; ++i) {
        counts[i] = 0;
        if (windows[i].first > windows[i].last) continue;
        firstWord = std::min(firstWord, windows[i].first / kPerWord);
        lastWord = std::max(lastWord, windows[i].last / kPerWord);
    }
    uint64_t lanes = 0;  // the bits of lanes 0 ... count - 1 at every sample
    for (int32_t n = 0; n < kPerWord; ++n) lanes |= ((uint64_t{1} << count) - 1) << (n * kBits);
    for (int32_t w = firstWord; w <= lastWord; ++w) {
        uint64_t bits = masks[w] & lanes;
        while (bits != 0) {
            const int32_t bit = __builtin_ctzll(bits);
            const int32_t lane = bit & (kBits - 1);
            const int32_t n = kPerWord * w + bit / kBits;
            lists[lane][counts[lane]] = n;
            counts[lane] += (n >= windows[lane].first) & (n <= windows[lane].last);
            bits &= bits - 1;
        }
    }
}

void GroupCrossings(const uint64_t* masks, int32_t bitsPerSample, const CrossingWindow* windows, int32_t count,
                    int32_t* const* lists, int32_t* counts) {
    if (bitsPerSample == 8)
        GroupCrossings<8>(masks, windows, count, lists, counts);
    else
        GroupCrossings<4>(masks, windows, count, lists, counts);
}

}  // namespace

bool BandFilterPathAvailable(BandFilterPath path) {
    switch (path) {
        case BandFilterPath::Plain: return true;
        case BandFilterPath::Sse2: return kX86 && CpuHas("sse2");
        case BandFilterPath::Avx2: return kX86 && CpuHas("avx2");
        case BandFilterPath::Avx2Fma: return kX86 && CpuHas("fma");
        case BandFilterPath::Avx512: return kX86 && CpuHas("zmm");
    }
    return false;
}

BandFilterPath PreferredBandFilterPath() {
    // The fused paths run the design's cascades factored, with about a third
    // fewer multiplications; they agree with the plain path to rounding.
    // Eight bands a step take half the steps of four, each as long.
    if (BandFilterPathAvailable(BandFilterPath::Avx512)) return BandFilterPath::Avx512;
    if (BandFilterPathAvailable(BandFilterPath::Avx2Fma)) return BandFilterPath::Avx2Fma;
    if (BandFilterPathAvailable(BandFilterPath::Avx2)) return BandFilterPath::Avx2;
    if (BandFilterPathAvailable(BandFilterPath::Sse2)) return BandFilterPath::Sse2;
    return BandFilterPath::Plain;
}

bool BandFilterPathIsExact(BandFilterPath path) {
    return path != BandFilterPath::Avx2Fma && path != BandFilterPath::Avx512;
}

int32_t BandFilterPathLanes(BandFilterPath path) {
    switch (path) {
        case BandFilterPath::Plain: return 1;
        case BandFilterPath::Sse2: return 2;
        case BandFilterPath::Avx2:
        case BandFilterPath::Avx2Fma: return 4;
        case BandFilterPath::Avx512: return 8;
    }
    return 1;
}

const char* BandFilterPathName(BandFilterPath path) {
    switch (path) {
        case BandFilterPath::Plain: return "plain";
        case BandFilterPath::Sse2: return "sse2";
        case BandFilterPath::Avx2: return "avx2";
        case BandFilterPath::Avx2Fma: return "avx2-fma";
        case BandFilterPath::Avx512: return "avx512";
    }
    return "unknown";
}

void FilterBandGroup(BandFilterPath path, BandFilterSet* filters, int32_t count, const double* frameLeft,
                     const double* frameRight, int32_t length, const BandGroupWork& work, BandSignals* signals) {
    if (count <= 0 || length <= 0) return;
    count = std::min(count, path == BandFilterPath::Plain ? kMaxBandGroup : BandFilterPathLanes(path));
    const bool wantCrossings = signals[0].crossingsLeft != nullptr && signals[0].crossingsRight != nullptr;
    if (path == BandFilterPath::Plain || work.interleavedA == nullptr || work.interleavedB == nullptr ||
        (wantCrossings && work.crossingMasks == nullptr)) {
        FilterPlain(filters, count, frameLeft, frameRight, length, work, signals);
        return;
    }
    BandGroupJob job;
    job.count = count;
    job.length = length;
    job.frameLeft = frameLeft;
    job.frameRight = frameRight;
    job.scratchA = work.interleavedA;
    job.scratchB = work.interleavedB;
    job.trackDecay = work.trackDecay;
    job.trackAttack = work.trackAttack;
    job.restartFactor = work.restartFactor;
    job.eventCapacity = work.eventCapacity;
    const bool detect = signals[0].events != nullptr;
    const bool crossings = signals[0].crossingsLeft != nullptr && signals[0].crossingsRight != nullptr;
    for (int32_t i = 0; i < count; ++i) {
        if ((signals[i].events != nullptr) != detect ||
            (signals[i].crossingsLeft != nullptr) != crossings || (signals[i].crossingsRight != nullptr) != crossings) {
            FilterPlain(filters, count, frameLeft, frameRight, length, work, signals);
            return;
        }
        job.left[i] = &filters[i].gammatoneLeft;
        job.right[i] = &filters[i].gammatoneRight;
        job.envelope[i] = &filters[i].envelopeLowPass;
        job.outLeft[i] = signals[i].left;
        job.outRight[i] = signals[i].right;
        job.outEnvelope[i] = work.keepEnvelopes ? signals[i].envelope : nullptr;
        job.events[i] = signals[i].events;
    }
    const int32_t bitsPerSample = MaskBitsPerSample(BandFilterPathLanes(path));
    const size_t maskWords = static_cast<size_t>(length / (64 / bitsPerSample) + 1);
    if (crossings) {
        job.crossingMasksLeft = work.crossingMasks;
        job.crossingMasksRight = work.crossingMasks + maskWords;
    }
    switch (path) {
        case BandFilterPath::Sse2: RunBandGroupSse2(&job); break;
        case BandFilterPath::Avx2: RunBandGroupAvx2(&job); break;
        case BandFilterPath::Avx2Fma: RunBandGroupAvx2Fma(&job); break;
        case BandFilterPath::Avx512: RunBandGroupAvx512(&job); break;
        case BandFilterPath::Plain: break;
    }
    CrossingWindow windows[kMaxBandGroup];
    int32_t* listsLeft[kMaxBandGroup];
    int32_t* listsRight[kMaxBandGroup];
    int32_t countsLeft[kMaxBandGroup] = {};
    int32_t countsRight[kMaxBandGroup] = {};
    for (int32_t i = 0; i < count; ++i) {
        signals[i].squareSumLeft = job.squareSumLeft[i];
        signals[i].squareSumRight = job.squareSumRight[i];
        signals[i].eventCount = detect ? job.eventCount[i] : 0;
        windows[i] = WindowOf(work, signals[i], length);
        listsLeft[i] = signals[i].crossingsLeft;
        listsRight[i] = signals[i].crossingsRight;
    }
    if (crossings) {
        GroupCrossings(job.crossingMasksLeft, bitsPerSample, windows, count, listsLeft, countsLeft);
        GroupCrossings(job.crossingMasksRight, bitsPerSample, windows, count, listsRight, countsRight);
    }
    for (int32_t i = 0; i < count; ++i) {
        signals[i].crossingCountLeft = countsLeft[i];
        signals[i].crossingCountRight = countsRight[i];
    }
}

int32_t ListUpwardCrossings(const double* signal, int32_t length, int32_t* indices) {
    // No branch per sample: a sign change is rare and unpredictable.
    int32_t count = 0;
    for (int32_t n = 1; n < length; ++n) {
        indices[count] = n;
        count += (signal[n - 1] < 0.0) & (signal[n] > 0.0);
    }
    return count;
}

int32_t ListUpwardCrossings(BandFilterPath path, const double* signal, int32_t length, int32_t* indices) {
    switch (path) {
        case BandFilterPath::Sse2: return ListUpwardCrossingsSse2(signal, length, indices);
        case BandFilterPath::Avx2:
        case BandFilterPath::Avx2Fma: return ListUpwardCrossingsAvx2(signal, length, indices);
        case BandFilterPath::Avx512: return ListUpwardCrossingsAvx512(signal, length, indices);
        case BandFilterPath::Plain: break;
    }
    return ListUpwardCrossings(signal, length, indices);
}

bool FusedSegmentEnergies(BandFilterPath path, const double* left, const double* right, const int32_t* starts,
                          int32_t count, int32_t offset, int32_t length, double* energyLeft, double* energyRight) {
    if (BandFilterPathIsExact(path)) return false;
    if (count > 0 && length > 0)
        SegmentEnergiesAvx2Fma(left, right, starts, count, offset, length, energyLeft, energyRight);
    return true;
}

bool FusedSegmentEnergiesAt(BandFilterPath path, const double* const* lefts, const double* const* rights,
                            int32_t count, int32_t length, double* energyLeft, double* energyRight) {
    if (BandFilterPathIsExact(path)) return false;
    if (count > 0 && length > 0) SegmentEnergiesAtAvx2Fma(lefts, rights, count, length, energyLeft, energyRight);
    return true;
}

bool FusedExponentials(BandFilterPath path, const double* x, double* y, int32_t count) {
    if (BandFilterPathIsExact(path)) return false;
    if (count > 0 && path == BandFilterPath::Avx512)
        ExpAvx512(x, y, count);
    else if (count > 0)
        ExpAvx2Fma(x, y, count);
    return true;
}

bool FusedScaleEnergyAndCheck(BandFilterPath path, double scale, double* left, double* right, int32_t length,
                              double largest, double* energyLeft, double* energyRight, bool* usable) {
    if (BandFilterPathIsExact(path)) return false;
    *usable = ScaleEnergyAndCheckAvx2Fma(scale, left, right, std::max<int32_t>(length, 0), largest, energyLeft,
                                         energyRight);
    return true;
}

double BandPowerFromSums(double squareSumLeft, double squareSumRight, int32_t length) {
    if (length <= 0) return 0.0;
    return std::max(squareSumLeft / length, squareSumRight / length);
}
