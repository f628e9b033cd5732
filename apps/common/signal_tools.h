// Signal helpers of the HRIR tools: seeded noise, linear convolution and
// band-limited resampling. Deterministic: the same inputs give the same
// output bits on one build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// xoshiro256** seeded through splitmix64; a given seed always gives the same
// sequence.
struct NoiseGenerator {
    uint64_t state[4] = {0, 0, 0, 0};
    bool hasSpare = false;
    double spare = 0.0;
};

void SeedNoiseGenerator(NoiseGenerator* generator, uint64_t seed);
uint64_t NextRandomBits(NoiseGenerator* generator);
// Uniform in [0, 1).
double NextUniform(NoiseGenerator* generator);
// Standard normal (Box-Muller).
double NextGaussian(NoiseGenerator* generator);
// count samples of Gaussian white noise with the given RMS.
std::vector<double> GaussianNoise(NoiseGenerator* generator, size_t count, double rms);

// Gaussian noise whose spectral envelope changes every 2048 samples: per
// window a random gain, Gaussian in dB with deviation variationDb, at nodes
// one ERB number apart (linear between them), blended by weighted
// overlap-add. Scaled to the RMS over the whole signal. 0 dB gives white noise.
std::vector<double> SpectrallyVariedNoise(NoiseGenerator* generator, size_t count, double rms,
                                          double variationDb, double sampleRateHz);

// Full linear convolution (length x + h - 1); empty when either is empty.
// Kernels up to 1024 taps are summed directly, longer ones through an FFT.
std::vector<double> Convolve(const std::vector<double>& signal, const std::vector<double>& kernel);

// Resamples from inputRateHz to outputRateHz with a Kaiser-windowed sinc
// (32 zero crossings each side, cut-off at 0.95 of the lower Nyquist
// frequency). Output sample m lies at time m / outputRateHz, so delays are
// kept. Length: ceil(count * outputRateHz / inputRateHz). Equal rates copy.
std::vector<double> Resample(const std::vector<double>& input, double inputRateHz, double outputRateHz);

// Root mean square; 0 for an empty signal.
double RootMeanSquare(const double* samples, size_t count);

// Energy (sum of squares); 0 for an empty signal.
double SignalEnergy(const std::vector<double>& signal);

// A synthetic diffuse tail starts this long after the direct sound.
constexpr double kDiffuseTailDelaySeconds = 0.005;

// A synthetic diffuse reverberation tail: kDiffuseTailDelaySeconds of
// silence, then 1.5 x t60Seconds of Gaussian noise decaying by 60 dB in
// t60Seconds, scaled to `energy` in all.
std::vector<double> DiffuseTail(NoiseGenerator* generator, double t60Seconds, double rateHz, double energy);
