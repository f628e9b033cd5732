// A 4-section biquad cascade as a plain value: the normalised taps and the
// delay line side by side, read directly by every band filter path. The
// design (dsp/filterbank_design.h) computes tap arrays; SetBiquadCascadeTaps
// takes one in. The recursion is the transposed direct form II:
//   y = b0 x + s0;  s0 = b1 x + s1 - a1 y;  s1 = b2 x - a2 y.
// The section code here is also what the IirState primitives run.
//
// Declarations and plain types only: the vector kernel units include this
// with their own instruction-set flags. Any thread; a cascade is used by one
// thread at a time, and nothing here allocates.
#pragma once

#include <cstdint>

struct BiquadCascade {
    static constexpr int32_t kSections = 4;
    static constexpr int32_t kStoredTaps = 5;  // b0, b1, b2, a1, a2, all over a0
    static constexpr int32_t kDelays = 2;      // s0, s1
    double taps[kSections][kStoredTaps] = {};
    double delays[kSections][kDelays] = {};
};

// Four pass-through sections (b0 = 1, every other tap 0), zero delay line.
BiquadCascade PassThroughCascade();

// Takes a tap array (6 per section: b0, b1, b2, a0, a1, a2) in section order,
// normalised by a0. Stops at the first section whose a0 or b0 is zero (false):
// that section and the later ones keep their taps. The delay line is kept.
bool SetBiquadCascadeTaps(BiquadCascade* cascade, const double* taps);
// Zeroes the delay line.
void ClearBiquadCascadeDelays(BiquadCascade* cascade);
// Filters length samples (source and destination may be the same array);
// the delay line carries on.
void RunBiquadCascade(BiquadCascade* cascade, const double* source, double* destination, int32_t length);

// The same on loose arrays of sectionCount sections: stored taps (5 per
// section) and delay line (2 per section).
bool NormaliseBiquadSections(const double* taps, int32_t sectionCount, double* storedTaps);
void RunBiquadSections(const double* storedTaps, double* delays, int32_t sectionCount, const double* source,
                       double* destination, int32_t length);
