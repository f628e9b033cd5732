// The trained localiser's feature stage: both ears resampled to 16 kHz, split
// into 32 ERB-spaced gammatone bands (80 Hz ... 7 kHz, the filterbank
// design of dsp/filterbank_design.h), and per 20 ms frame every 10 ms, per
// band: the normalised interaural cross-correlation at every lag of -1 ...
// +1 ms (one sample apart), the ILD and the band's level relative to the
// frame's mean band level. Training features and live inference come from
// this one code.
//
// Make and release on the owner's thread [host thread]; ModelFeaturesPush
// runs on the audio thread and allocates, locks and waits for nothing.
#pragma once

#include <cstdint>

#include "dsp/band_filter_bank.h"
#include "dsp/filterbank.h"

// The layout the model reads; a model file names each of these and is
// refused when one differs.
constexpr int32_t kModelFeatureRateHz = 16000;
constexpr int32_t kModelBandCount = 32;
constexpr double kModelLowFrequencyHz = 80.0;
constexpr double kModelHighFrequencyHz = 7000.0;
constexpr int32_t kModelHopSamples = 160;     // 10 ms
constexpr int32_t kModelFrameSamples = 320;   // 20 ms: two hops
constexpr int32_t kModelMaxLagSamples = 16;   // 1 ms
constexpr int32_t kModelLagCount = 2 * kModelMaxLagSamples + 1;
// Per band: the lags (-1 ms first), the ILD / 10 dB, the relative level / 10 dB.
constexpr int32_t kModelValuesPerBand = kModelLagCount + 2;
constexpr int32_t kModelFeatureCount = kModelBandCount * kModelValuesPerBand;

// A frame is handed over with its features and the level of the louder ear
// over the frame (dB full scale, at the feature rate; -200 for silence).
// frameIndex counts from 0; the frame's centre lies at
// ModelFrameCentreSeconds(frameIndex) of the stream.
using ModelFrameHandler = void (*)(void* owner, const float* features, double levelDb, int64_t frameIndex);

double ModelFrameCentreSeconds(int64_t frameIndex);

struct ModelFeatures {
    int32_t inputRateHz = 0;
    // Resampler: a tabulated windowed-sinc kernel (phaseCount phases of
    // 2 x halfTaps taps), the input history written twice (ring of
    // ringLength, mirrored) so every window is contiguous.
    int32_t halfTaps = 0;
    int32_t phaseCount = 0;
    double* kernel = nullptr;
    int32_t ringLength = 0;
    double* ringLeft = nullptr;
    double* ringRight = nullptr;
    int64_t inputCount = 0;     // input samples taken
    int64_t outputCount = 0;    // samples made at the feature rate
    // The hop being collected at the feature rate.
    double* hopLeft = nullptr;
    double* hopRight = nullptr;
    int32_t hopFill = 0;
    // Per band: the filter states, run by the band filter paths a group of
    // bands at a time (the left envelope low-pass runs along unused), and
    // the band signals of the current hop behind the last
    // 2 x kModelMaxLagSamples of the one before.
    double centreFrequenciesHz[kModelBandCount] = {};
    BandFilterSet bandFilters[kModelBandCount] = {};
    BandFilterPath path = BandFilterPath::Plain;
    double* groupScratch = nullptr;   // two interleaved blocks, squares, track, envelopes
    double* bandLeft = nullptr;    // kModelBandCount x bandStride
    double* bandRight = nullptr;
    int32_t bandStride = 0;
    // Per band the sums of the last hop: lags, left energy, right energy;
    // and the hop's input energies per ear.
    double* hopSums = nullptr;     // 2 x kModelBandCount x (kModelLagCount + 2): previous and current
    double hopInputEnergy[2][2] = {};
    int32_t currentHop = 0;
    int64_t hopsDone = 0;
    float features[kModelFeatureCount] = {};
};

// All or nothing for a stream at inputRateHz (8000 ... 384000), on the
// preferred band filter path; false: out of memory or a rate outside that
// range (nothing is left to release).
bool MakeModelFeatures(ModelFeatures* stage, int32_t inputRateHz);
void ReleaseModelFeatures(ModelFeatures* stage);   // safe on an empty record
// Zero delay lines and history: the next sample starts the stream.
void ResetModelFeatures(ModelFeatures* stage);

// count samples of each ear, times scale to full scale 1; every frame
// completed on the way goes to handler at once. Non-finite or absurd samples
// count as 0.
void ModelFeaturesPush(ModelFeatures* stage, const double* left, const double* right, int32_t count, double scale,
                       ModelFrameHandler handler, void* owner);
