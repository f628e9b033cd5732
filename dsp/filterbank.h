// The gammatone filterbank: centre frequencies, the creation taps, and per
// band the three filters (left and right gammatone, left envelope low-pass)
// as cascade values. Made, released and designed on the owner's thread [host
// thread]; the band filter paths run the cascades on the audio thread.
#pragma once

#include <cstdint>

#include "dsp/biquad_cascade.h"

// Per band: three 4-section cascades.
struct BandFilterSet {
    BiquadCascade gammatoneLeft;
    BiquadCascade gammatoneRight;
    BiquadCascade envelopeLowPass;  // left ear only
};

struct Filterbank {
    double* centreFreqs = nullptr;          // filterBandCount, ascending
    double* tapScratch = nullptr;           // 4 sections x 6 taps
    BandFilterSet* bandFilters = nullptr;   // filterBandCount sets
    int32_t filterBandCount = 0;            // the band count the filters were made with; 0 when released
};

// tapScratch as pass-through sections (the creation taps of every filter);
// released on its own, as it lives from set-up to tear-down.
void MakeFilterTapScratch(Filterbank* filterbank);
void ReleaseFilterTapScratch(Filterbank* filterbank);

// centreFreqs (values set by the next design) and bandCount filter sets with
// zero delay lines, all or nothing. Releases the old ones first.
bool MakeBandFilters(Filterbank* filterbank, int32_t bandCount);
// Releases centreFreqs and the filter sets.
void ReleaseBandFilters(Filterbank* filterbank);

// centreFreqs for the limits (ERB-spaced, ascending); false when the filters
// are not made.
bool ComputeFilterbankCentres(Filterbank* filterbank, double lowFrequencyHz, double highFrequencyHz);
// New taps for every band from centreFreqs (delay lines kept).
void RetuneBandFilters(Filterbank* filterbank, int32_t sampleRate);
// Zeroes every filter's delay line.
void ResetFilterDelayLines(Filterbank* filterbank);
