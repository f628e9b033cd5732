// The gammatone filterbank: centre frequencies, the creation taps, and per
// band the three filter states (left and right gammatone, left envelope
// low-pass). Made, released and designed on the owner's thread [host
// thread]; the band filter paths run the states on the audio thread.
#pragma once

#include <cstdint>

#include "dsp/vec_iir.h"

// Per band: three 4-section cascades.
struct BandFilterSet {
    IirState* gammatoneLeft = nullptr;
    IirState* gammatoneRight = nullptr;
    IirState* envelopeLowPass = nullptr;   // left ear only
};

struct Filterbank {
    double* centreFreqs = nullptr;          // filterBandCount, ascending
    double* tapScratch = nullptr;           // 4 sections x 6 taps
    BandFilterSet* bandFilters = nullptr;   // filterBandCount sets
    int32_t filterBandCount = 0;            // the band count the filters were made with; 0 when released
};

// tapScratch as pass-through sections (the creation taps of every state);
// released on its own, as it lives from set-up to tear-down.
void MakeFilterTapScratch(Filterbank* filterbank);
void ReleaseFilterTapScratch(Filterbank* filterbank);

// centreFreqs (values set by the next design) and bandCount filter sets with
// zero delay lines, all or nothing. Releases the old ones first.
bool MakeBandFilters(Filterbank* filterbank, int32_t bandCount);
// Releases centreFreqs and every filter state, with the count they were made with.
void ReleaseBandFilters(Filterbank* filterbank);

// centreFreqs for the limits (ERB-spaced, ascending); false when the filters
// are not made.
bool ComputeFilterbankCentres(Filterbank* filterbank, double lowFrequencyHz, double highFrequencyHz);
// New taps for every band from centreFreqs (delay lines kept).
void RetuneBandFilters(Filterbank* filterbank, int32_t sampleRate);
// Zeroes every filter's delay line.
void ResetFilterDelayLines(Filterbank* filterbank);
