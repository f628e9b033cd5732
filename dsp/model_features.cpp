// The trained localiser's feature stage: resampling, gammatone bands and the
// per-frame interaural features. [host thread] for make/release, [audio
// thread] for ModelFeaturesPush, which allocates nothing.
#include "dsp/model_features.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/filterbank_design.h"
#include "dsp/vector_clones.h"
#include "dsp/zeroed_array.h"

namespace {

// BandHopSums reads 32 samples more than a hop, so the last 32 band samples of the hop before stay
// in front of the 160 new ones.
constexpr int32_t kBandHistory = 2 * kModelMaxLagSamples;
// Lags, left energy, right energy (the same samples), right energy over every
// sample a lag reads.
constexpr int32_t kSumsPerBand = kModelLagCount + 3;
// Resampling kernel: zero crossings of the low-pass a side, Kaiser window.
constexpr double kZeroCrossings = 12.0;
constexpr double kKaiserBeta = 8.0;
// Output places are rounded to the nearest 1/256 of an input sample.
constexpr int32_t kPhaseCount = 256;
// Low-pass edge: below the feature rate's Nyquist frequency (and the input's).
constexpr double kPassEdgeHz = 7600.0;
constexpr double kLargestSample = 1e30;
// Keeps the logarithms finite in silence and marks the norm below which a correlation counts as 0.
constexpr double kTinyEnergy = 1e-20;

// Sums the power series of the modified Bessel function I0, making each term from the one before,
// until a term no longer matters to the sum. For x = 2 the terms run 1, 1, 0.25, 0.0278 and so on,
// towards about 2.28.
double BesselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 60; ++k) {
        const double half = x / (2.0 * k);
        term *= half * half;
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// The comparison is false for NaN, so NaN becomes 0 as infinities do; one such value let through
// would stay in the recursive filter states.
double Usable(double sample) { return std::fabs(sample) <= kLargestSample ? sample : 0.0; }

// Output sample m lies at input time m x inputRate / featureRate.
void OutputPlace(const ModelFeatures& s, int64_t m, int64_t* base, int32_t* phase) {
    // Integer arithmetic from the stream's start, so rounding never builds up over a long stream.
    // At 44100 Hz, m = 1 gives base 2 and rest 12100, which rounds to phase 194 of 256.
    const int64_t scaled = m * s.inputRateHz;
    *base = scaled / kModelFeatureRateHz;
    const int64_t rest = scaled % kModelFeatureRateHz;
    int32_t q = static_cast<int32_t>((rest * s.phaseCount + kModelFeatureRateHz / 2) / kModelFeatureRateHz);
    // A rest just short of a whole sample rounds up to phase 256, which the kernel table does not
    // have; phase 0 of the next input sample is the same place.
    if (q == s.phaseCount) {
        *base += 1;
        q = 0;
    }
    *phase = q;
}

// For one band, sums left times right over a hop at every lag. Entry k pairs left[n + 16] with
// right[n + k], so k = 16 is lag zero and a larger k pairs left with a later right sample. The
// summed window therefore ends 16 samples before the newest band sample, which
// ModelFrameCentreSeconds takes into account.
TAVMIR_WIDE_VECTOR_CLONES
void BandHopSums(const double* left, const double* right, double* sums) {
    double lags[kModelLagCount] = {};
    double energyLeft = 0.0;
    double energyRight = 0.0;
    double energyRightReach = 0.0;
    // Left delayed by the largest lag, so every lag reads inside the buffer;
    // the inner loop runs over the lags (vectorises without reordering sums).
    for (int32_t n = 0; n < kModelHopSamples; ++n) {
        const double l = left[n + kModelMaxLagSamples];
        const double* r = right + n;
        for (int32_t k = 0; k < kModelLagCount; ++k) lags[k] += l * r[k];
        energyLeft += l * l;
        // The middle lag's samples, so that the level difference compares both ears over the same
        // stretch of time.
        const double rc = right[n + kModelMaxLagSamples];
        energyRight += rc * rc;
    }
    // The right energy over every sample a lag reads: each lag's product sum
    // is then at most the geometric mean of the energies (|correlation| <= 1).
    for (int32_t n = 0; n < kModelHopSamples + 2 * kModelMaxLagSamples; ++n) energyRightReach += right[n] * right[n];
    std::memcpy(sums, lags, sizeof(lags));
    sums[kModelLagCount] = energyLeft;
    sums[kModelLagCount + 1] = energyRight;
    sums[kModelLagCount + 2] = energyRightReach;
}

// Adds the stored sums of two hops to get a 20 ms frame, so no band is filtered or correlated
// twice. The order of values written per band is the layout the model reads.
void EmitFrame(ModelFeatures* s, ModelFrameHandler handler, void* owner) {
    const double* previous = s->hopSums + static_cast<size_t>(1 - s->currentHop) * kModelBandCount * kSumsPerBand;
    const double* current = s->hopSums + static_cast<size_t>(s->currentHop) * kModelBandCount * kSumsPerBand;
    double levels[kModelBandCount];
    double meanLevel = 0.0;
    for (int32_t b = 0; b < kModelBandCount; ++b) {
        const double* p = previous + b * kSumsPerBand;
        const double* c = current + b * kSumsPerBand;
        const double energyLeft = p[kModelLagCount] + c[kModelLagCount];
        const double energyRight = p[kModelLagCount + 1] + c[kModelLagCount + 1];
        const double energyReach = p[kModelLagCount + 2] + c[kModelLagCount + 2];
        // Adding the reach of both hops counts the samples they share twice; that only enlarges
        // the norm, so the bound on the correlation still holds.
        const double norm = std::sqrt(energyLeft * energyReach);
        float* out = s->features + b * kModelValuesPerBand;
        const double inverse = norm > kTinyEnergy ? 1.0 / norm : 0.0;
        for (int32_t k = 0; k < kModelLagCount; ++k) out[k] = static_cast<float>((p[k] + c[k]) * inverse);
        // Positive when the right ear is louder: four times the left energy gives about 6.02 dB,
        // stored as 0.602. With both ears silent the ratio is 1 and the result 0.
        const double ildDb = 10.0 * std::log10((energyRight + kTinyEnergy) / (energyLeft + kTinyEnergy));
        out[kModelLagCount] = static_cast<float>(std::clamp(ildDb, -40.0, 40.0) / 10.0);
        levels[b] = 10.0 * std::log10(energyLeft + energyRight + kTinyEnergy);
        meanLevel += levels[b];
    }
    meanLevel /= kModelBandCount;
    // A second pass, because the mean is known only after every band's level is in.
    for (int32_t b = 0; b < kModelBandCount; ++b)
        s->features[b * kModelValuesPerBand + kModelLagCount + 1] =
            static_cast<float>(std::clamp(levels[b] - meanLevel, -60.0, 60.0) / 10.0);
    // Taken from the signal before the band filters. Both slots are added, so it does not matter
    // which one is current; a full-scale sine has power 0.5, about -3 dB.
    const double powerLeft = (s->hopInputEnergy[0][0] + s->hopInputEnergy[1][0]) / kModelFrameSamples;
    const double powerRight = (s->hopInputEnergy[0][1] + s->hopInputEnergy[1][1]) / kModelFrameSamples;
    const double power = std::max(powerLeft, powerRight);
    const double levelDb = power > 0.0 ? 10.0 * std::log10(power) : -200.0;
    // FinishHop has already counted this hop, so the first frame, after hop 2, gets index 0. The
    // features lie in a buffer that the next frame overwrites, so the handler must use or copy
    // them before then.
    if (handler != nullptr) handler(owner, s->features, levelDb, s->hopsDone - 2);
}

// A full hop at the feature rate: band filters, sums, and a frame once two
// hops are in.
void FinishHop(ModelFeatures* s, ModelFrameHandler handler, void* owner) {
    // The two slots take turns: the new hop overwrites the older one, and the other becomes the
    // previous hop for EmitFrame.
    s->currentHop = 1 - s->currentHop;
    double* sums = s->hopSums + static_cast<size_t>(s->currentHop) * kModelBandCount * kSumsPerBand;
    double energyLeft = 0.0;
    double energyRight = 0.0;
    for (int32_t n = 0; n < kModelHopSamples; ++n) {
        energyLeft += s->hopLeft[n] * s->hopLeft[n];
        energyRight += s->hopRight[n] * s->hopRight[n];
    }
    s->hopInputEnergy[s->currentHop][0] = energyLeft;
    s->hopInputEnergy[s->currentHop][1] = energyRight;
    const int32_t lanes = BandFilterPathLanes(s->path);
    BandGroupWork work;
    // The scratch is cut into two interleaved blocks, squares, track and envelopes, in this order;
    // the size allocated in MakeModelFeatures must cover the same layout.
    work.interleavedA = s->groupScratch;
    work.interleavedB = s->groupScratch + kMaxBandGroup * kModelHopSamples;
    work.squares = s->groupScratch + 2 * kMaxBandGroup * kModelHopSamples;
    work.track = work.squares + kModelHopSamples;
    work.keepEnvelopes = false;
    double* envelopes = work.track + kModelHopSamples;
    for (int32_t first = 0; first < kModelBandCount; first += lanes) {
        // The last group is shorter when the lane count does not divide the band count.
        const int32_t count = std::min(lanes, kModelBandCount - first);
        BandSignals signals[kMaxBandGroup];
        for (int32_t i = 0; i < count; ++i) {
            // Filter output goes behind the 32 history samples, so each band's buffer reads as one
            // unbroken signal.
            const size_t at = static_cast<size_t>(first + i) * s->bandStride + kBandHistory;
            signals[i].left = s->bandLeft + at;
            signals[i].right = s->bandRight + at;
            signals[i].envelope = envelopes + static_cast<size_t>(i) * kModelHopSamples;
        }
        FilterBandGroup(s->path, s->bandFilters + first, count, s->hopLeft, s->hopRight, kModelHopSamples, work,
                        signals);
    }
    for (int32_t b = 0; b < kModelBandCount; ++b) {
        double* left = s->bandLeft + static_cast<size_t>(b) * s->bandStride;
        double* right = s->bandRight + static_cast<size_t>(b) * s->bandStride;
        BandHopSums(left, right, sums + b * kSumsPerBand);
        // Only after the sums are taken: this overwrites the oldest samples with the newest 32,
        // the history for the next hop.
        std::memmove(left, left + kModelHopSamples, kBandHistory * sizeof(double));
        std::memmove(right, right + kModelHopSamples, kBandHistory * sizeof(double));
    }
    ++s->hopsDone;
    // From the second hop on every hop completes a frame, so neighbouring frames share half their
    // samples.
    if (s->hopsDone >= 2) EmitFrame(s, handler, owner);
}

// Collects one sample pair; every 160th pair runs the filters, and possibly the handler, inside
// this call.
void TakeFeatureSample(ModelFeatures* s, double left, double right, ModelFrameHandler handler, void* owner) {
    s->hopLeft[s->hopFill] = left;
    s->hopRight[s->hopFill] = right;
    if (++s->hopFill == kModelHopSamples) {
        s->hopFill = 0;
        FinishHop(s, handler, owner);
    }
}

}  // namespace

// The first frame's two hops would centre on sample 160, but the summed window lies 16 samples
// earlier, so frame 0 gives 144 / 16000 = 9 ms. Delay in the band filters is not included.
double ModelFrameCentreSeconds(int64_t frameIndex) {
    return static_cast<double>(frameIndex * kModelHopSamples + kModelHopSamples - kModelMaxLagSamples) /
           kModelFeatureRateHz;
}

bool MakeModelFeatures(ModelFeatures* s, int32_t inputRateHz) {
    // Frees what an earlier make left, so the record must be default-initialised or made before,
    // never raw memory.
    ReleaseModelFeatures(s);
    if (inputRateHz < 8000 || inputRateHz > 384000) return false;
    s->inputRateHz = inputRateHz;
    if (inputRateHz != kModelFeatureRateHz) {
        // The second bound applies to inputs below 16 kHz: at 8000 Hz the edge is 3800 Hz.
        const double edgeHz = std::min(kPassEdgeHz, 0.475 * inputRateHz);
        const double cutoff = edgeHz / inputRateHz;   // cycles per input sample
        // A lower cutoff spreads the zero crossings over more input samples: at 48000 Hz 12 /
        // 0.3167 rounds up to 38 taps a side, at 8000 Hz to 13.
        s->halfTaps = static_cast<int32_t>(std::ceil(kZeroCrossings / (2.0 * cutoff)));
        s->phaseCount = kPhaseCount;
        const int32_t taps = 2 * s->halfTaps;
        s->kernel = MakeZeroedArray<double>(static_cast<int64_t>(s->phaseCount) * taps);
        s->ringLength = taps + 1;
        s->ringLeft = MakeZeroedArray<double>(2 * s->ringLength);
        s->ringRight = MakeZeroedArray<double>(2 * s->ringLength);
        // A failed allocation only skips the table here; the shared check further down reports it.
        if (s->kernel != nullptr) {
            const double norm = BesselI0(kKaiserBeta);
            for (int32_t q = 0; q < s->phaseCount; ++q) {
                for (int32_t j = 0; j < taps; ++j) {
                    // Distance in input samples from the output place to tap j, which reads input
                    // sample base - halfTaps + 1 + j. ModelFeaturesPush must lay its window out
                    // the same way.
                    const double d = static_cast<double>(q) / s->phaseCount + (s->halfTaps - 1 - j);
                    const double x = d / s->halfTaps;
                    // At phase 0 the last tap lies exactly at x = -1, where the window is set to
                    // 0.
                    const double window = std::fabs(x) < 1.0 ? BesselI0(kKaiserBeta * std::sqrt(1.0 - x * x)) / norm
                                                             : 0.0;
                    const double arg = 2.0 * cutoff * d;
                    const double sinc = arg == 0.0 ? 1.0 : std::sin(M_PI * arg) / (M_PI * arg);
                    // The factor 2 x cutoff brings the gain at low frequencies to about 1.
                    s->kernel[static_cast<size_t>(q) * taps + j] = 2.0 * cutoff * sinc * window;
                }
            }
        }
    }
    s->hopLeft = MakeZeroedArray<double>(kModelHopSamples);
    s->hopRight = MakeZeroedArray<double>(kModelHopSamples);
    s->bandStride = kBandHistory + kModelHopSamples;
    s->bandLeft = MakeZeroedArray<double>(static_cast<int64_t>(kModelBandCount) * s->bandStride);
    s->bandRight = MakeZeroedArray<double>(static_cast<int64_t>(kModelBandCount) * s->bandStride);
    s->hopSums = MakeZeroedArray<double>(2 * kModelBandCount * kSumsPerBand);
    ComputeCentreFrequencies(kModelLowFrequencyHz, kModelHighFrequencyHz, kModelBandCount, s->centreFrequenciesHz);
    bool made = s->hopLeft && s->hopRight && s->bandLeft && s->bandRight && s->hopSums;
    if (inputRateHz != kModelFeatureRateHz) made = made && s->kernel && s->ringLeft && s->ringRight;
    s->groupScratch = MakeZeroedArray<double>((2 * kMaxBandGroup + 2 + kMaxBandGroup) * kModelHopSamples);
    made = made && s->groupScratch != nullptr;
    s->path = PreferredBandFilterPath();
    double taps[kBandFilterTaps];
    double envelopeTaps[kBandFilterTaps];
    // Stops at the first band whose taps are refused, and is skipped when an allocation failed.
    for (int32_t b = 0; b < kModelBandCount && made; ++b) {
        DesignGammatoneTaps(s->centreFrequenciesHz[b], kModelFeatureRateHz, taps);
        DesignEnvelopeTaps(s->centreFrequenciesHz[b], kModelFeatureRateHz, envelopeTaps);
        BandFilterSet& set = s->bandFilters[b];
        set = BandFilterSet{PassThroughCascade(), PassThroughCascade(), PassThroughCascade()};
        made = SetBiquadCascadeTaps(&set.gammatoneLeft, taps) && SetBiquadCascadeTaps(&set.gammatoneRight, taps) &&
               SetBiquadCascadeTaps(&set.envelopeLowPass, envelopeTaps);
    }
    // One exit for every failure past the rate check; releasing also puts the record back to its
    // defaults.
    if (!made) {
        ReleaseModelFeatures(s);
        return false;
    }
    ResetModelFeatures(s);
    return true;
}

// Leaves a default record, in which a null hopLeft makes ModelFeaturesPush and ResetModelFeatures
// return at once.
void ReleaseModelFeatures(ModelFeatures* s) {
    ReleaseZeroedArray(s->kernel);
    ReleaseZeroedArray(s->ringLeft);
    ReleaseZeroedArray(s->ringRight);
    ReleaseZeroedArray(s->hopLeft);
    ReleaseZeroedArray(s->hopRight);
    ReleaseZeroedArray(s->bandLeft);
    ReleaseZeroedArray(s->bandRight);
    ReleaseZeroedArray(s->hopSums);
    ReleaseZeroedArray(s->groupScratch);
    *s = ModelFeatures{};
}

// Clears signal state only; the kernel and filter taps stay, so the stream can restart without
// another make. The hop buffers need no clearing, since with hopFill at 0 every entry is rewritten
// before FinishHop reads it.
void ResetModelFeatures(ModelFeatures* s) {
    if (s->hopLeft == nullptr) return;
    if (s->ringLeft != nullptr) {
        std::fill(s->ringLeft, s->ringLeft + 2 * s->ringLength, 0.0);
        std::fill(s->ringRight, s->ringRight + 2 * s->ringLength, 0.0);
    }
    std::fill(s->bandLeft, s->bandLeft + static_cast<size_t>(kModelBandCount) * s->bandStride, 0.0);
    std::fill(s->bandRight, s->bandRight + static_cast<size_t>(kModelBandCount) * s->bandStride, 0.0);
    std::fill(s->hopSums, s->hopSums + 2 * kModelBandCount * kSumsPerBand, 0.0);
    for (BandFilterSet& set : s->bandFilters) {
        ClearBiquadCascadeDelays(&set.gammatoneLeft);
        ClearBiquadCascadeDelays(&set.gammatoneRight);
        ClearBiquadCascadeDelays(&set.envelopeLowPass);
    }
    std::memset(s->hopInputEnergy, 0, sizeof(s->hopInputEnergy));
    s->inputCount = 0;
    s->outputCount = 0;
    s->hopFill = 0;
    s->currentHop = 0;
    s->hopsDone = 0;
}

void ModelFeaturesPush(ModelFeatures* s, const double* left, const double* right, int32_t count, double scale,
                       ModelFrameHandler handler, void* owner) {
    if (s->hopLeft == nullptr || left == nullptr || right == nullptr) return;
    // Without a kernel the input is already at the feature rate and each sample goes straight into
    // the hop. The limit in Usable applies after scaling.
    if (s->kernel == nullptr) {
        for (int32_t i = 0; i < count; ++i) TakeFeatureSample(s, Usable(scale * left[i]), Usable(scale * right[i]), handler, owner);
        return;
    }
    const int32_t taps = 2 * s->halfTaps;
    const int32_t ring = s->ringLength;
    for (int32_t i = 0; i < count; ++i) {
        // Input sample n sits at ring place (n + halfTaps) mod ring, written
        // twice; the places of samples -halfTaps ... -1 hold zeros.
        const int32_t place = static_cast<int32_t>((s->inputCount + s->halfTaps) % ring);
        s->ringLeft[place] = s->ringLeft[place + ring] = Usable(scale * left[i]);
        s->ringRight[place] = s->ringRight[place + ring] = Usable(scale * right[i]);
        ++s->inputCount;
        // One input sample may complete no output or several: at 48000 Hz every third yields one,
        // at 8000 Hz each yields two once the window has filled.
        for (;;) {
            int64_t base = 0;
            int32_t phase = 0;
            OutputPlace(*s, s->outputCount, &base, &phase);
            // The window's last sample has not arrived yet, so this output waits. With 38 taps a
            // side, output 0 needs input samples 0 to 38.
            if (base + s->halfTaps >= s->inputCount) break;
            // Window: samples base - halfTaps + 1 ... base + halfTaps.
            const int32_t start = static_cast<int32_t>((base + 1) % ring);
            const double* kernel = s->kernel + static_cast<size_t>(phase) * taps;
            const double* wl = s->ringLeft + start;
            const double* wr = s->ringRight + start;
            double sumLeft = 0.0;
            double sumRight = 0.0;
            for (int32_t j = 0; j < taps; ++j) {
                sumLeft += kernel[j] * wl[j];
                sumRight += kernel[j] * wr[j];
            }
            ++s->outputCount;
            TakeFeatureSample(s, sumLeft, sumRight, handler, owner);
        }
    }
}
