// The gammatone filterbank of the analysis: centre frequencies, the three
// filter states of every band (left and right gammatone, left envelope
// low-pass), the band tails, and the design that retunes them.
// Everything here runs on the owner's thread [host thread].
#include <cstdint>
#include <cstdlib>
#include <new>

#include "dsp/analysis.h"
#include "dsp/filterbank_design.h"
#include "dsp/vec_iir.h"

namespace {

// Property id of the centre-frequency list.
constexpr int32_t kCentreFrequencyProperty = 4;

double* MakeZeroed(int32_t count) {
    if (count <= 0) return nullptr;
    return static_cast<double*>(std::calloc(static_cast<size_t>(count), sizeof(double)));
}

void SetPassThrough(double taps[kBandFilterTaps]) {
    for (int32_t i = 0; i < kBandFilterTaps; ++i) taps[i] = 0.0;
    for (int32_t k = 0; k < kBandFilterSections; ++k) {
        taps[k * kIirTapsPerSection + 0] = 1.0;  // b0
        taps[k * kIirTapsPerSection + 3] = 1.0;  // a0
    }
}

// Per-band tails of length H, all made or none.
double** MakeTails(int32_t bandCount, int32_t tailLength) {
    double** tails = new (std::nothrow) double*[static_cast<size_t>(bandCount)]();
    if (tails == nullptr || tailLength <= 0) return tails;
    for (int32_t b = 0; b < bandCount; ++b) {
        tails[b] = MakeZeroed(tailLength);
        if (tails[b] == nullptr) {
            for (int32_t k = 0; k < b; ++k) std::free(tails[k]);
            delete[] tails;
            return nullptr;
        }
    }
    return tails;
}

void ReleaseTails(double** tails, int32_t bandCount) {
    if (tails == nullptr) return;
    for (int32_t b = 0; b < bandCount; ++b) std::free(tails[b]);
    delete[] tails;
}

void ReleaseState(IirState*& state) {
    if (state != nullptr) IirFree(state);
    state = nullptr;
}

}  // namespace

void CreateBandFilters(Analysis* analysis) {
    if (analysis == nullptr) return;
    if (analysis->bandFilters != nullptr || analysis->centreFreqs != nullptr) DestroyBandFilters(analysis);
    const int32_t bands = analysis->bandCount;
    if (bands < 1) return;

    // Every state starts as pass-through sections with a zero delay line; the
    // design gives it its taps.
    double passThrough[kBandFilterTaps];
    SetPassThrough(passThrough);
    const double* creationTaps = analysis->tapScratch != nullptr ? analysis->tapScratch : passThrough;

    analysis->filterBandCount = bands;
    analysis->centreFreqs = MakeZeroed(bands);
    analysis->bandFilters = new (std::nothrow) BandFilterSet[static_cast<size_t>(bands)];
    analysis->tailLeft = MakeTails(bands, analysis->tailLength);
    analysis->tailRight = MakeTails(bands, analysis->tailLength);
    analysis->tailBufferLength = analysis->tailLength > 0 ? analysis->tailLength : 0;
    bool complete = analysis->centreFreqs != nullptr && analysis->bandFilters != nullptr &&
                    analysis->tailLeft != nullptr && analysis->tailRight != nullptr;
    for (int32_t b = 0; complete && b < bands; ++b) {
        BandFilterSet& set = analysis->bandFilters[b];
        complete = IirCreateBiquad(&set.gammatoneLeft, creationTaps, kBandFilterSections, nullptr) == VecOk &&
                   IirCreateBiquad(&set.gammatoneRight, creationTaps, kBandFilterSections, nullptr) == VecOk &&
                   IirCreateBiquad(&set.envelopeLowPass, creationTaps, kBandFilterSections, nullptr) == VecOk;
    }
    if (!complete) {
        // Out of memory: nothing of the filterbank is left half made.
        DestroyBandFilters(analysis);
        return;
    }
    CreateHistories(analysis);
}

void DestroyBandFilters(Analysis* analysis) {
    if (analysis == nullptr) return;
    const int32_t bands = analysis->filterBandCount;
    if (analysis->bandFilters != nullptr) {
        for (int32_t b = 0; b < bands; ++b) {
            ReleaseState(analysis->bandFilters[b].gammatoneLeft);
            ReleaseState(analysis->bandFilters[b].gammatoneRight);
            ReleaseState(analysis->bandFilters[b].envelopeLowPass);
        }
        delete[] analysis->bandFilters;
        analysis->bandFilters = nullptr;
    }
    ReleaseTails(analysis->tailLeft, bands);
    ReleaseTails(analysis->tailRight, bands);
    analysis->tailLeft = nullptr;
    analysis->tailRight = nullptr;
    analysis->tailBufferLength = 0;
    std::free(analysis->centreFreqs);
    analysis->centreFreqs = nullptr;
    DestroyHistories(analysis);
    analysis->filterBandCount = 0;
}

void DesignFilterbank(Analysis* analysis) {
    // The arrays hold filterBandCount bands; the owner keeps bandCount equal
    // to it by re-creating the filters before a new count is designed.
    if (analysis == nullptr || analysis->centreFreqs == nullptr || analysis->bandFilters == nullptr) return;
    const int32_t bands = analysis->filterBandCount;
    if (bands < 1 || analysis->sampleRate < 1) return;

    ComputeCentreFrequencies(analysis->lowFrequency, analysis->highFrequency, bands, analysis->centreFreqs);
    const AnalysisListener& listener = analysis->listener;
    if (listener.propertyChanged != nullptr) listener.propertyChanged(listener.owner, kCentreFrequencyProperty);

    double localTaps[kBandFilterTaps];
    double* taps = analysis->tapScratch != nullptr ? analysis->tapScratch : localTaps;
    for (int32_t b = 0; b < bands; ++b) {
        const double centreHz = analysis->centreFreqs[b];
        BandFilterSet& set = analysis->bandFilters[b];
        DesignGammatoneTaps(centreHz, analysis->sampleRate, taps);
        IirSetTaps(taps, set.gammatoneLeft);
        IirSetTaps(taps, set.gammatoneRight);
        DesignEnvelopeTaps(centreHz, analysis->sampleRate, taps);
        IirSetTaps(taps, set.envelopeLowPass);
    }
}

void ResetBandFilterDelayLines(Analysis* analysis) {
    if (analysis == nullptr || analysis->bandFilters == nullptr) return;
    for (int32_t b = 0; b < analysis->filterBandCount; ++b) {
        const BandFilterSet& set = analysis->bandFilters[b];
        IirSetDelayLine(set.gammatoneLeft, nullptr);
        IirSetDelayLine(set.gammatoneRight, nullptr);
        IirSetDelayLine(set.envelopeLowPass, nullptr);
    }
}
