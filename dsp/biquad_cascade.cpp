// The biquad cascade value and the section code shared with the IirState
// primitives. Any thread; nothing allocates or locks.
#include "dsp/biquad_cascade.h"

#include <cstddef>

namespace {

constexpr int32_t kTapsPerSection = 6;  // b0, b1, b2, a0, a1, a2 in a tap array

}  // namespace

bool NormaliseBiquadSections(const double* taps, int32_t sectionCount, double* storedTaps) {
    for (int32_t k = 0; k < sectionCount; ++k) {
        const double* given = taps + static_cast<size_t>(k) * kTapsPerSection;
        const double b0 = given[0], b1 = given[1], b2 = given[2];
        const double a0 = given[3], a1 = given[4], a2 = given[5];
        if (a0 == 0.0) return false;
        if (b0 == 0.0) return false;
        double* section = storedTaps + static_cast<size_t>(k) * BiquadCascade::kStoredTaps;
        section[0] = b0 / a0;
        section[1] = b1 / a0;
        section[2] = b2 / a0;
        section[3] = a1 / a0;
        section[4] = a2 / a0;
    }
    return true;
}

// Every sample through all sections in turn. Each input sample is read
// before its output is written, so source and destination may be the same.
void RunBiquadSections(const double* storedTaps, double* delays, int32_t sectionCount, const double* source,
                       double* destination, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
        double x = source[i];
        for (int32_t k = 0; k < sectionCount; ++k) {
            const double* t = storedTaps + static_cast<size_t>(k) * BiquadCascade::kStoredTaps;
            double* s = delays + static_cast<size_t>(k) * BiquadCascade::kDelays;
            const double y = t[0] * x + s[0];
            s[0] = t[1] * x + s[1] - t[3] * y;
            s[1] = t[2] * x - t[4] * y;
            x = y;
        }
        destination[i] = x;
    }
}

BiquadCascade PassThroughCascade() {
    BiquadCascade cascade;
    for (auto& section : cascade.taps) section[0] = 1.0;
    return cascade;
}

bool SetBiquadCascadeTaps(BiquadCascade* cascade, const double* taps) {
    return NormaliseBiquadSections(taps, BiquadCascade::kSections, &cascade->taps[0][0]);
}

void ClearBiquadCascadeDelays(BiquadCascade* cascade) {
    for (auto& section : cascade->delays) section[0] = section[1] = 0.0;
}

void RunBiquadCascade(BiquadCascade* cascade, const double* source, double* destination, int32_t length) {
    RunBiquadSections(&cascade->taps[0][0], &cascade->delays[0][0], BiquadCascade::kSections, source, destination,
                      length);
}
