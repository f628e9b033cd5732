// Band filter bank: path choice and the group call. The plain path is the
// per-band code of the frame analysis itself (IirFilter, VecAbs,
// IirFilterInPlace, BandPower); the vector paths hand the states' arrays to
// a kernel. [audio thread] for FilterBandGroup, any thread otherwise.
#include "dsp/band_filter_bank.h"

#include <algorithm>

#include "dsp/band_filter_kernels.h"
#include "dsp/filterbank_design.h"
#include "dsp/frame_features.h"
#include "dsp/vec_iir.h"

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
#endif
    (void)feature;
    return false;
}

void FilterPlain(const BandFilterSet* filters, int32_t count, const double* frameLeft, const double* frameRight,
                 int32_t length, const BandGroupWork& work, BandSignals* signals) {
    for (int32_t i = 0; i < count; ++i) {
        BandSignals& out = signals[i];
        IirFilter(frameLeft, out.left, length, filters[i].gammatoneLeft);
        IirFilter(frameRight, out.right, length, filters[i].gammatoneRight);
        VecAbs(out.left, out.envelope, length);
        IirFilterInPlace(out.envelope, length, filters[i].envelopeLowPass);
        out.squareSumLeft = 0.0;
        out.squareSumRight = 0.0;
        VecSquare(out.left, work.squares, length);
        VecSum(work.squares, length, &out.squareSumLeft);
        VecSquare(out.right, work.squares, length);
        VecSum(work.squares, length, &out.squareSumRight);
        if (out.events != nullptr)
            out.eventCount = DetectEvents(out.envelope, work.track, length, work.restartFactor, out.events,
                                          work.eventCapacity);
    }
}

// The arrays of one 4-section state; false for anything else.
bool Arrays(IirState* state, const double** taps, double** delays) {
    IirStateArrays arrays;
    if (IirGetStateArrays(state, &arrays) != VecOk || arrays.sectionCount != BandGroupJob::kSections) return false;
    *taps = arrays.taps;
    *delays = arrays.delayLine;
    return true;
}

}  // namespace

bool BandFilterPathAvailable(BandFilterPath path) {
    switch (path) {
        case BandFilterPath::Plain: return true;
        case BandFilterPath::Sse2: return kX86 && CpuHas("sse2");
        case BandFilterPath::Avx2: return kX86 && CpuHas("avx2");
        case BandFilterPath::Avx2Fma: return kX86 && CpuHas("fma");
    }
    return false;
}

BandFilterPath PreferredBandFilterPath() {
    // The fused path is no faster on the processors measured (the cascade is
    // bound by multiplier throughput either way) and rounds differently, so
    // the exact paths come first.
    if (BandFilterPathAvailable(BandFilterPath::Avx2)) return BandFilterPath::Avx2;
    if (BandFilterPathAvailable(BandFilterPath::Sse2)) return BandFilterPath::Sse2;
    return BandFilterPath::Plain;
}

int32_t BandFilterPathLanes(BandFilterPath path) {
    switch (path) {
        case BandFilterPath::Plain: return 1;
        case BandFilterPath::Sse2: return 2;
        case BandFilterPath::Avx2:
        case BandFilterPath::Avx2Fma: return 4;
    }
    return 1;
}

const char* BandFilterPathName(BandFilterPath path) {
    switch (path) {
        case BandFilterPath::Plain: return "plain";
        case BandFilterPath::Sse2: return "sse2";
        case BandFilterPath::Avx2: return "avx2";
        case BandFilterPath::Avx2Fma: return "avx2-fma";
    }
    return "unknown";
}

void FilterBandGroup(BandFilterPath path, const BandFilterSet* filters, int32_t count, const double* frameLeft,
                     const double* frameRight, int32_t length, const BandGroupWork& work, BandSignals* signals) {
    if (count <= 0 || length <= 0) return;
    count = std::min(count, BandFilterPathLanes(path));
    if (path == BandFilterPath::Plain || work.interleavedA == nullptr || work.interleavedB == nullptr) {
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
    for (int32_t i = 0; i < count; ++i) {
        if (!Arrays(filters[i].gammatoneLeft, &job.tapsLeft[i], &job.delaysLeft[i]) ||
            !Arrays(filters[i].gammatoneRight, &job.tapsRight[i], &job.delaysRight[i]) ||
            !Arrays(filters[i].envelopeLowPass, &job.tapsEnvelope[i], &job.delaysEnvelope[i]) ||
            (signals[i].events != nullptr) != detect) {
            FilterPlain(filters, count, frameLeft, frameRight, length, work, signals);
            return;
        }
        job.outLeft[i] = signals[i].left;
        job.outRight[i] = signals[i].right;
        job.outEnvelope[i] = signals[i].envelope;
        job.events[i] = signals[i].events;
    }
    switch (path) {
        case BandFilterPath::Sse2: RunBandGroupSse2(&job); break;
        case BandFilterPath::Avx2: RunBandGroupAvx2(&job); break;
        case BandFilterPath::Avx2Fma: RunBandGroupAvx2Fma(&job); break;
        case BandFilterPath::Plain: break;
    }
    for (int32_t i = 0; i < count; ++i) {
        signals[i].squareSumLeft = job.squareSumLeft[i];
        signals[i].squareSumRight = job.squareSumRight[i];
        signals[i].eventCount = detect ? job.eventCount[i] : 0;
    }
}

double BandPowerFromSums(double squareSumLeft, double squareSumRight, int32_t length) {
    if (length <= 0) return 0.0;
    return std::max(squareSumLeft / length, squareSumRight / length);
}
