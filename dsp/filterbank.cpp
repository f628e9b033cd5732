// The gammatone filterbank: creation taps, filter states, centre frequencies
// and the design that retunes them. [host thread]
#include "dsp/filterbank.h"

#include <cstdint>
#include <new>

#include "dsp/filterbank_design.h"
#include "dsp/vec_iir.h"
#include "dsp/zeroed_array.h"

namespace {

void SetPassThrough(double taps[kBandFilterTaps]) {
    for (int32_t i = 0; i < kBandFilterTaps; ++i) taps[i] = 0.0;
    for (int32_t k = 0; k < kBandFilterSections; ++k) {
        taps[k * kIirTapsPerSection + 0] = 1.0;  // b0
        taps[k * kIirTapsPerSection + 3] = 1.0;  // a0
    }
}

void ReleaseState(IirState*& state) {
    if (state != nullptr) IirFree(state);
    state = nullptr;
}

}  // namespace

void MakeFilterTapScratch(Filterbank* filterbank) {
    ReleaseFilterTapScratch(filterbank);
    filterbank->tapScratch = MakeZeroedArray<double>(kBandFilterTaps);
    if (filterbank->tapScratch != nullptr) SetPassThrough(filterbank->tapScratch);
}

void ReleaseFilterTapScratch(Filterbank* filterbank) { ReleaseZeroedArray(filterbank->tapScratch); }

bool MakeBandFilters(Filterbank* filterbank, int32_t bandCount) {
    if (filterbank->bandFilters != nullptr || filterbank->centreFreqs != nullptr) ReleaseBandFilters(filterbank);
    if (bandCount < 1) return false;

    // Every state starts as pass-through sections with a zero delay line; the
    // design gives it its taps.
    double passThrough[kBandFilterTaps];
    SetPassThrough(passThrough);
    const double* creationTaps = filterbank->tapScratch != nullptr ? filterbank->tapScratch : passThrough;

    filterbank->filterBandCount = bandCount;
    filterbank->centreFreqs = MakeZeroedArray<double>(bandCount);
    filterbank->bandFilters = new (std::nothrow) BandFilterSet[static_cast<size_t>(bandCount)];
    bool complete = filterbank->centreFreqs != nullptr && filterbank->bandFilters != nullptr;
    for (int32_t b = 0; complete && b < bandCount; ++b) {
        BandFilterSet& set = filterbank->bandFilters[b];
        complete = IirCreateBiquad(&set.gammatoneLeft, creationTaps, kBandFilterSections, nullptr) == VecOk &&
                   IirCreateBiquad(&set.gammatoneRight, creationTaps, kBandFilterSections, nullptr) == VecOk &&
                   IirCreateBiquad(&set.envelopeLowPass, creationTaps, kBandFilterSections, nullptr) == VecOk;
    }
    if (!complete) ReleaseBandFilters(filterbank);
    return complete;
}

void ReleaseBandFilters(Filterbank* filterbank) {
    if (filterbank->bandFilters != nullptr) {
        for (int32_t b = 0; b < filterbank->filterBandCount; ++b) {
            ReleaseState(filterbank->bandFilters[b].gammatoneLeft);
            ReleaseState(filterbank->bandFilters[b].gammatoneRight);
            ReleaseState(filterbank->bandFilters[b].envelopeLowPass);
        }
        delete[] filterbank->bandFilters;
        filterbank->bandFilters = nullptr;
    }
    ReleaseZeroedArray(filterbank->centreFreqs);
    filterbank->filterBandCount = 0;
}

bool ComputeFilterbankCentres(Filterbank* filterbank, double lowFrequencyHz, double highFrequencyHz) {
    if (filterbank->centreFreqs == nullptr || filterbank->bandFilters == nullptr || filterbank->filterBandCount < 1)
        return false;
    ComputeCentreFrequencies(lowFrequencyHz, highFrequencyHz, filterbank->filterBandCount, filterbank->centreFreqs);
    return true;
}

void RetuneBandFilters(Filterbank* filterbank, int32_t sampleRate) {
    if (filterbank->centreFreqs == nullptr || filterbank->bandFilters == nullptr) return;
    double localTaps[kBandFilterTaps];
    double* taps = filterbank->tapScratch != nullptr ? filterbank->tapScratch : localTaps;
    for (int32_t b = 0; b < filterbank->filterBandCount; ++b) {
        const double centreHz = filterbank->centreFreqs[b];
        BandFilterSet& set = filterbank->bandFilters[b];
        DesignGammatoneTaps(centreHz, sampleRate, taps);
        IirSetTaps(taps, set.gammatoneLeft);
        IirSetTaps(taps, set.gammatoneRight);
        DesignEnvelopeTaps(centreHz, sampleRate, taps);
        IirSetTaps(taps, set.envelopeLowPass);
    }
}

void ResetFilterDelayLines(Filterbank* filterbank) {
    if (filterbank->bandFilters == nullptr) return;
    for (int32_t b = 0; b < filterbank->filterBandCount; ++b) {
        const BandFilterSet& set = filterbank->bandFilters[b];
        IirSetDelayLine(set.gammatoneLeft, nullptr);
        IirSetDelayLine(set.gammatoneRight, nullptr);
        IirSetDelayLine(set.envelopeLowPass, nullptr);
    }
}
