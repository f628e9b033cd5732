// Entry points of the per-processor band filter kernels (one translation
// unit each, built with its own instruction-set flags). Internal to the
// band filter bank. [audio thread]
#pragma once

#include <cstdint>

#include "dsp/biquad_cascade.h"

// One group of bands for a kernel: per lane its three cascades, whose taps
// the kernel reads and whose delay lines it carries on. Lanes at and above
// count are padding; the kernel neither reads nor writes them.
struct BandGroupJob {
    static constexpr int32_t kSections = BiquadCascade::kSections;
    static constexpr int32_t kMaxLanes = 8;
    int32_t count = 0;
    int32_t length = 0;
    const double* frameLeft = nullptr;
    const double* frameRight = nullptr;
    BiquadCascade* left[kMaxLanes] = {};
    BiquadCascade* right[kMaxLanes] = {};
    BiquadCascade* envelope[kMaxLanes] = {};
    double* outLeft[kMaxLanes] = {};
    double* outRight[kMaxLanes] = {};
    double* outEnvelope[kMaxLanes] = {};  // all null: envelopes not wanted
    double squareSumLeft[kMaxLanes] = {};
    double squareSumRight[kMaxLanes] = {};

    // Upward zero crossings of the left and right band signals (n >= 1 with
    // y[n-1] < 0 < y[n]), B = MaskBitsPerSample(W) bits per sample for a
    // kernel of W lanes and P = 64 / B samples to a word: word n / P holds
    // in bit B (n % P) + i whether lane i has one at n (length / P + 1 words
    // each). Off when null.
    uint64_t* crossingMasksLeft = nullptr;
    uint64_t* crossingMasksRight = nullptr;

    // Two scratch blocks of W x length doubles (lane-interleaved signals).
    double* scratchA = nullptr;
    double* scratchB = nullptr;

    // Event detection on each lane's envelope as DetectEvents does it (the
    // track itself is not kept): up to eventCapacity indices per lane into
    // events[i], their number into eventCount[i]. Off when events[0] is null.
    double trackDecay = 0.0;
    double trackAttack = 0.0;
    double restartFactor = 0.0;
    int32_t eventCapacity = 0;
    int32_t* events[kMaxLanes] = {};
    int32_t eventCount[kMaxLanes] = {};
};

namespace {

// Bits per sample in the crossing mask words of a kernel of `lanes` lanes.
constexpr int32_t MaskBitsPerSample(int32_t lanes) { return lanes < 4 ? 4 : lanes; }

}  // namespace

// ListUpwardCrossings (band_filter_bank.h), several samples per compare.
int32_t ListUpwardCrossingsSse2(const double* signal, int32_t length, int32_t* indices);
int32_t ListUpwardCrossingsAvx2(const double* signal, int32_t length, int32_t* indices);
int32_t ListUpwardCrossingsAvx512(const double* signal, int32_t length, int32_t* indices);

// FusedSegmentEnergies (band_filter_bank.h) on the fused path.
void SegmentEnergiesAvx2Fma(const double* left, const double* right, const int32_t* starts, int32_t count,
                            int32_t offset, int32_t length, double* energyLeft, double* energyRight);
// FusedSegmentEnergiesAt (band_filter_bank.h) on the fused path.
void SegmentEnergiesAtAvx2Fma(const double* const* lefts, const double* const* rights, int32_t count,
                              int32_t length, double* energyLeft, double* energyRight);

// FusedExponentials (band_filter_bank.h) on the fused paths.
void ExpAvx2Fma(const double* x, double* y, int32_t count);
void ExpAvx512(const double* x, double* y, int32_t count);

// FusedScaleEnergyAndCheck (band_filter_bank.h) on the fused path.
bool ScaleEnergyAndCheckAvx2Fma(double scale, double* left, double* right, int32_t length, double largest,
                                double* energyLeft, double* energyRight);

void RunBandGroupSse2(BandGroupJob* job);
void RunBandGroupAvx2(BandGroupJob* job);
void RunBandGroupAvx2Fma(BandGroupJob* job);
void RunBandGroupAvx512(BandGroupJob* job);
