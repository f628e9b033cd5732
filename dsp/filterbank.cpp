// The gammatone filterbank: creation taps, filter sets, centre frequencies
// and the design that retunes them. [host thread]
#include "dsp/filterbank.h"

#include <cstdint>

#include "dsp/filterbank_design.h"
#include "dsp/vec_iir.h"
#include "dsp/zeroed_array.h"

namespace {

// Zeroes everything first, so b1, b2, a1 and a2 are 0 and each section reduces to y = x. Both b0
// and a0 have to be non-zero here, because SetBiquadCascadeTaps stops at a section where either is
// zero.
void SetPassThrough(double taps[kBandFilterTaps]) {
    for (int32_t i = 0; i < kBandFilterTaps; ++i) taps[i] = 0.0;
    for (int32_t k = 0; k < kBandFilterSections; ++k) {
        taps[k * kIirTapsPerSection + 0] = 1.0;  // b0
        taps[k * kIirTapsPerSection + 3] = 1.0;  // a0
    }
}

}  // namespace

void MakeFilterTapScratch(Filterbank* filterbank) {
    ReleaseFilterTapScratch(filterbank);
    filterbank->tapScratch = MakeZeroedArray<double>(kBandFilterTaps);
    // A failed allocation leaves tapScratch null, which the rest of the code tolerates:
    // MakeBandFilters then keeps the plain pass-through cascade and RetuneBandFilters designs in a
    // stack array.
    if (filterbank->tapScratch != nullptr) SetPassThrough(filterbank->tapScratch);
}

void ReleaseFilterTapScratch(Filterbank* filterbank) { ReleaseZeroedArray(filterbank->tapScratch); }

bool MakeBandFilters(Filterbank* filterbank, int32_t bandCount) {
    // Comes before the bandCount check, so a call with a count below 1 still drops the old filters
    // and returns false.
    if (filterbank->bandFilters != nullptr || filterbank->centreFreqs != nullptr) ReleaseBandFilters(filterbank);
    if (bandCount < 1) return false;

    // Every filter starts as the creation taps with a zero delay line; the
    // design gives it its own.
    filterbank->filterBandCount = bandCount;
    filterbank->centreFreqs = MakeZeroedArray<double>(bandCount);
    filterbank->bandFilters = MakeZeroedArray<BandFilterSet>(bandCount);
    if (filterbank->centreFreqs == nullptr || filterbank->bandFilters == nullptr) {
        // Also puts filterBandCount back to 0, so a half-made set never leaves a band count behind
        // for the loops below.
        ReleaseBandFilters(filterbank);
        return false;
    }
    BiquadCascade creation = PassThroughCascade();
    if (filterbank->tapScratch != nullptr) SetBiquadCascadeTaps(&creation, filterbank->tapScratch);
    for (int32_t b = 0; b < bandCount; ++b) filterbank->bandFilters[b] = BandFilterSet{creation, creation, creation};
    return true;
}

void ReleaseBandFilters(Filterbank* filterbank) {
    ReleaseZeroedArray(filterbank->bandFilters);
    ReleaseZeroedArray(filterbank->centreFreqs);
    filterbank->filterBandCount = 0;
}

bool ComputeFilterbankCentres(Filterbank* filterbank, double lowFrequencyHz, double highFrequencyHz) {
    if (filterbank->centreFreqs == nullptr || filterbank->bandFilters == nullptr || filterbank->filterBandCount < 1)
        return false;
    // Changes the frequencies only; the cascades keep their taps until RetuneBandFilters runs.
    ComputeCentreFrequencies(lowFrequencyHz, highFrequencyHz, filterbank->filterBandCount, filterbank->centreFreqs);
    return true;
}

// One tap array serves every design in turn: SetBiquadCascadeTaps stores the normalised values in
// the cascade before the next design overwrites the array. Both ears get the same gammatone taps,
// and the band's centre frequency doubles as the cutoff of its envelope low-pass.
void RetuneBandFilters(Filterbank* filterbank, int32_t sampleRate) {
    if (filterbank->centreFreqs == nullptr || filterbank->bandFilters == nullptr) return;
    double localTaps[kBandFilterTaps];
    double* taps = filterbank->tapScratch != nullptr ? filterbank->tapScratch : localTaps;
    for (int32_t b = 0; b < filterbank->filterBandCount; ++b) {
        const double centreHz = filterbank->centreFreqs[b];
        BandFilterSet& set = filterbank->bandFilters[b];
        DesignGammatoneTaps(centreHz, sampleRate, taps);
        SetBiquadCascadeTaps(&set.gammatoneLeft, taps);
        SetBiquadCascadeTaps(&set.gammatoneRight, taps);
        DesignEnvelopeTaps(centreHz, sampleRate, taps);
        SetBiquadCascadeTaps(&set.envelopeLowPass, taps);
    }
}

// Taps are untouched, so the filters keep their tuning and start again as if from silence.
void ResetFilterDelayLines(Filterbank* filterbank) {
    if (filterbank->bandFilters == nullptr) return;
    for (int32_t b = 0; b < filterbank->filterBandCount; ++b) {
        BandFilterSet& set = filterbank->bandFilters[b];
        ClearBiquadCascadeDelays(&set.gammatoneLeft);
        ClearBiquadCascadeDelays(&set.gammatoneRight);
        ClearBiquadCascadeDelays(&set.envelopeLowPass);
    }
}
