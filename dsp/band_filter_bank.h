// The band filters of several bands run side by side: per band the left and
// right gammatone cascades and the left envelope low-pass, each a separate
// 4-section biquad cascade value (dsp/biquad_cascade.h). A vector path puts
// one band in each lane. The exact paths run every filter's recursion as the
// plain RunBiquadCascade runs it (same operations in the same order per
// lane, the order of IirFilter too); the
// fused multiply-add path runs cascades of the design's shape factored (one
// gain per cascade, direct form) and agrees with the plain path to rounding.
// The plain path is the reference and the fallback.
//
// Path choice runs on the owner's thread [host thread]; FilterBandGroup runs
// on the audio thread and allocates nothing.
#pragma once

#include <cstdint>

#include "dsp/filterbank.h"

enum class BandFilterPath : int32_t {
    Plain = 0,    // RunBiquadCascade per filter, then BandPower: the reference
    Sse2 = 1,     // two bands per step, exact
    Avx2 = 2,     // four bands per step, exact
    Avx2Fma = 3,  // four bands per step, fused multiply-add, factored (rounding differs)
    Avx512 = 4,   // eight bands per step in 512-bit registers, the fused path's operations per band
};

// Every path, in the order of their numbers (the tools' choices).
constexpr BandFilterPath kBandFilterPaths[] = {BandFilterPath::Plain, BandFilterPath::Sse2, BandFilterPath::Avx2,
                                               BandFilterPath::Avx2Fma, BandFilterPath::Avx512};

// Most bands a path filters in one call.
constexpr int32_t kMaxBandGroup = 8;
// Samples per crossing mask word at the most lanes (words of 64 bits, one
// bit per lane and sample).
constexpr int32_t kFewestSamplesPerMaskWord = 64 / kMaxBandGroup;

// Whether this processor and build can run the path.
bool BandFilterPathAvailable(BandFilterPath path);
// The path ProcessBlock uses: the widest fused path the processor has, else
// the widest exact one.
BandFilterPath PreferredBandFilterPath();
// Whether the path gives the plain path's results bit for bit (where the
// plain code rounds every operation to double); the others agree to
// rounding, and the frame analysis may round freely on them too.
bool BandFilterPathIsExact(BandFilterPath path);
// Bands the path filters per call (1, 2, 4 or 8).
int32_t BandFilterPathLanes(BandFilterPath path);
const char* BandFilterPathName(BandFilterPath path);

// What one band of a group receives: its three signals (length samples each),
// the sums of squares of the two gammatone outputs (summed in sample order
// as VecSquare and VecSum would), and the events of its envelope as
// DetectEvents finds them.
struct BandSignals {
    double* left = nullptr;
    double* right = nullptr;
    double* envelope = nullptr;
    int32_t* events = nullptr;  // eventCapacity entries; null: no event detection
    // Upward zero crossings of left and right: indices n >= 1 with
    // y[n-1] < 0 < y[n], in order (room for length/2 + 1 each); null: none.
    int32_t* crossingsLeft = nullptr;
    int32_t* crossingsRight = nullptr;
    int32_t crossingCountLeft = 0;
    int32_t crossingCountRight = 0;
    double squareSumLeft = 0.0;
    double squareSumRight = 0.0;
    int32_t eventCount = 0;
};

// Scratch and settings shared by the bands of a group.
struct BandGroupWork {
    double* squares = nullptr;      // length doubles (plain path)
    double* track = nullptr;        // length doubles (plain path's envelope track)
    double* interleavedA = nullptr; // kMaxBandGroup x length doubles (vector paths)
    double* interleavedB = nullptr; // kMaxBandGroup x length doubles (vector paths)
    uint64_t* crossingMasks = nullptr;  // 2 x (length / kFewestSamplesPerMaskWord + 1) words (vector paths)
    double trackDecay = 0.0;        // DetectEvents' constants
    double trackAttack = 0.0;
    double restartFactor = 0.0;
    int32_t eventCapacity = 0;
    // false: the vector paths may leave the envelope arrays unwritten (the
    // events are found all the same).
    bool keepEnvelopes = true;
    // With a segment length > 0 (and events detected) the crossing lists hold
    // only the crossings a segment of an event can use when each band has a
    // tail of crossingTailLength samples in front: n with first event - tail
    // < n < last event + segment - tail (none without events).
    int32_t crossingTailLength = 0;
    int32_t crossingSegmentLength = 0;
};

// Filters count bands (1 ... BandFilterPathLanes(path), or kMaxBandGroup on
// the plain path): frameLeft through each band's left gammatone cascade,
// frameRight through its right gammatone cascade, and the magnitude of the
// left band signal through its envelope low-pass, as RunBiquadCascade and
// VecAbs do one band after the other, then finds the envelope's events.
// Every delay line carries on as theirs would. path must be available.
void FilterBandGroup(BandFilterPath path, BandFilterSet* filters, int32_t count, const double* frameLeft,
                     const double* frameRight, int32_t length, const BandGroupWork& work, BandSignals* signals);

// The upward zero crossings of signal[0 ... length-1] (indices n >= 1 with
// signal[n-1] < 0 < signal[n]), in order; at most length/2 of them.
int32_t ListUpwardCrossings(const double* signal, int32_t length, int32_t* indices);
// The same with the path's vector compares (the plain path: the above).
int32_t ListUpwardCrossings(BandFilterPath path, const double* signal, int32_t length, int32_t* indices);

// The sums of squares of count segments of length samples,
// left[starts[i] + offset ...] and right[starts[i] + offset ...], on the
// fused paths: four partial sums per segment with fused multiply-adds, equal
// to SegmentIldDb's index-order sums up to rounding. False (nothing
// written) on the other paths, which keep the index order.
bool FusedSegmentEnergies(BandFilterPath path, const double* left, const double* right, const int32_t* starts,
                          int32_t count, int32_t offset, int32_t length, double* energyLeft, double* energyRight);
// The same for count segments that start at lefts[i] and rights[i]: each
// segment's sums are those FusedSegmentEnergies gives it.
bool FusedSegmentEnergiesAt(BandFilterPath path, const double* const* lefts, const double* const* rights,
                            int32_t count, int32_t length, double* energyLeft, double* energyRight);

// y[i] = exp(x[i]) for count values on the fused paths (the same values on
// both), to within about an ulp of std::exp (subnormal results, overflow and
// NaN as std::exp gives them, to rounding). False (nothing written) on the
// other paths, which keep std::exp.
bool FusedExponentials(BandFilterPath path, const double* x, double* y, int32_t count);

// On the fused path: left and right times scale in place (the products
// bit for bit those of a scalar loop), the sum of squares of each ear in
// partial sums (equal to index-order sums up to rounding), and in *usable
// whether every product is finite with a magnitude of at most largest.
// False (nothing done) on the other paths.
bool FusedScaleEnergyAndCheck(BandFilterPath path, double scale, double* left, double* right, int32_t length,
                              double largest, double* energyLeft, double* energyRight, bool* usable);

// max(PL, PR) from the sums of squares, as BandPower computes it.
double BandPowerFromSums(double squareSumLeft, double squareSumRight, int32_t length);
