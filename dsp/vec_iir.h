// Double-precision vector primitives and the biquad-cascade IIR filter state
// (the analysis itself keeps its filters as values: dsp/biquad_cascade.h).
// Every primitive returns a VecStatus; outputs are written only on VecOk.
// Pure computation: no window system, no I/O; nothing allocates except
// IirCreateBiquad.
#pragma once

#include <cstdint>

enum VecStatus : int32_t {
    VecOk = 0,
    VecSizeError = -6,         // element count not positive
    VecNullPointer = -8,       // a required pointer is null
    VecNoMemory = -9,          // the filter state could not be allocated
    VecDivByZero = -10,        // a section's a0 or b0 tap is zero
    VecContextMismatch = -17,  // not a filter state of a known kind
    VecOrderError = -25,       // section count not positive
};

// A biquad cascade: kind tag, section count, 5 normalised taps and 2 delay
// values per section, in one allocation. Owned by whoever created it.
struct IirState;

// Taps per section in a tap array: b0, b1, b2, a0, a1, a2.
constexpr int32_t kIirTapsPerSection = 6;
// Delay values per section in a delay-line array: s0, s1.
constexpr int32_t kIirDelaysPerSection = 2;

VecStatus VecMulConst(double value, double* vector, int32_t length);
VecStatus VecSum(const double* source, int32_t length, double* result);
VecStatus VecAbs(const double* source, double* destination, int32_t length);
VecStatus VecSquare(const double* source, double* destination, int32_t length);
VecStatus VecMean(const double* source, int32_t length, double* result);
VecStatus VecMax(const double* source, int32_t length, double* result);
VecStatus VecAddInPlace(const double* source, double* destination, int32_t length);
VecStatus VecFlipInPlace(double* vector, int32_t length);

VecStatus IirCreateBiquad(IirState** state, const double* taps, int32_t sectionCount, const double* delayLine);
VecStatus IirSetTaps(const double* taps, IirState* state);
VecStatus IirSetDelayLine(IirState* state, const double* delayLine);
VecStatus IirFilter(const double* source, double* destination, int32_t length, IirState* state);
VecStatus IirFilterInPlace(double* vector, int32_t length, IirState* state);
VecStatus IirFree(IirState* state);
