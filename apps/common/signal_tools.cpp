/*
 * Makes reproducible noise and processes sampled signals in double precision. Each noise function
 * draws from a caller-owned NoiseGenerator, which must be seeded first and moves on with every
 * draw, so the order of calls decides the samples. Uniform bits become Gaussian samples, and these
 * become plain noise, noise with a wandering spectrum or a decaying tail. The FFT serves the
 * varied noise and long convolutions, while resampling sums a tabulated windowed sinc directly.
 */
#include "apps/common/signal_tools.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace {

// Advances the counter by an odd constant and scrambles it with reversible steps, so successive
// calls give different words. A seed of 0 therefore still fills the generator with a usable state,
// which must not be all zero.
uint64_t SplitMix64(uint64_t* x) {
    uint64_t z = (*x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// k must lie in 1 ... 63: with 0 the right shift would be by 64 bits, which is undefined.
uint64_t RotateLeft(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Plain complex product (operator* also handles infinities, slowly).
std::complex<double> Multiply(std::complex<double> x, std::complex<double> y) {
    return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}

// In-place iterative radix-2 FFT; size is a power of two. inverse: e^{+i}.
// Twiddles come from one table computed directly (no accumulated rotation).
void Fft(std::vector<std::complex<double>>* data, bool inverse) {
    std::vector<std::complex<double>>& a = *data;
    const size_t n = a.size();
    if (n < 2) return;
    std::vector<std::complex<double>> twiddles(n / 2);
    const double sign = inverse ? 2.0 : -2.0;
    for (size_t k = 0; k < n / 2; ++k) {
        const double angle = sign * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
        twiddles[k] = std::complex<double>(std::cos(angle), std::sin(angle));
    }
    // Puts the elements in bit-reversed order, which the in-place stages below need. j counts with
    // its bits mirrored: for n = 8, i = 1, 2, 3 gives j = 4, 2, 6. Swapping only when i < j keeps
    // a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1) {
        const size_t half = length / 2;
        // A stage of this length uses every stride-th twiddle of the one table: with n = 8 and
        // length 4, entries 0 and 2.
        const size_t stride = n / length;
        for (size_t start = 0; start < n; start += length) {
            for (size_t k = 0; k < half; ++k) {
                const std::complex<double> u = a[start + k];
                const std::complex<double> v = Multiply(a[start + k + half], twiddles[k * stride]);
                a[start + k] = u + v;
                a[start + k + half] = u - v;
            }
        }
    }
}

// Zeroth-order modified Bessel function of the first kind (power series).
double BesselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    const double quarterSquare = x * x / 4.0;
    for (int k = 1; k < 200; ++k) {
        // Each term follows from the last, (x²/4)^k / (k!)², without computing factorials. All
        // terms are positive, so nothing cancels, and the loop ends once a term no longer changes
        // the sum in double precision.
        term *= quarterSquare / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// Shape of the Kaiser window: a larger value suppresses more outside the pass band but widens the
// transition.
constexpr double kKaiserBeta = 8.6;
constexpr double kZeroCrossings = 32.0;
// Below 1 so that the filter's roll-off has room before the lower of the two Nyquist frequencies.
constexpr double kCutoffFraction = 0.95;
constexpr double kKernelStepsPerSample = 4096.0;  // table resolution of the resampling kernel
constexpr size_t kVariedNoiseWindow = 4096;     // samples per spectral envelope (half overlap)
constexpr size_t kDirectConvolutionLimit = 1024;  // shorter kernels are summed directly (less memory)

}  // namespace

void SeedNoiseGenerator(NoiseGenerator* generator, uint64_t seed) {
    uint64_t x = seed;
    for (uint64_t& word : generator->state) word = SplitMix64(&x);
    // A spare left from earlier use would otherwise come out first and make the sequence differ
    // for the same seed.
    generator->hasSpare = false;
    generator->spare = 0.0;
}

// One step of xoshiro256**. The result is taken from the state before it is updated, and the order
// of the xors matters because each uses words already changed.
uint64_t NextRandomBits(NoiseGenerator* generator) {
    uint64_t* s = generator->state;
    const uint64_t result = RotateLeft(s[1] * 5, 7) * 9;
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = RotateLeft(s[3], 45);
    return result;
}

double NextUniform(NoiseGenerator* generator) {
    // The top 53 bits fit a double exactly, so the result is a multiple of 2^-53 in [0, 1) and
    // never rounds up to 1.
    return static_cast<double>(NextRandomBits(generator) >> 11) * 0x1.0p-53;
}

// Box-Muller: two uniforms give two independent samples, and the second is kept for the next call.
// As u1 is at least 2^-53, no sample exceeds about 8.57 in size.
double NextGaussian(NoiseGenerator* generator) {
    if (generator->hasSpare) {
        generator->hasSpare = false;
        return generator->spare;
    }
    const double u1 = 1.0 - NextUniform(generator);  // (0, 1]: the log stays finite
    const double u2 = NextUniform(generator);
    const double radius = std::sqrt(-2.0 * std::log(u1));
    const double angle = 2.0 * std::numbers::pi * u2;
    generator->spare = radius * std::sin(angle);
    generator->hasSpare = true;
    return radius * std::cos(angle);
}

// rms is the expected level; the measured one varies a little from run to run.
std::vector<double> GaussianNoise(NoiseGenerator* generator, size_t count, double rms) {
    std::vector<double> noise(count);
    for (double& sample : noise) sample = rms * NextGaussian(generator);
    return noise;
}

std::vector<double> SpectrallyVariedNoise(NoiseGenerator* generator, size_t count, double rms,
                                          double variationDb, double sampleRateHz) {
    if (count == 0) return {};
    // Also taken for NaN. This path is not rescaled, so here rms holds only on average.
    if (!(variationDb > 0.0)) return GaussianNoise(generator, count, rms);
    // Weighted overlap-add: sqrt-Hann windows of kVariedNoiseWindow samples at
    // half overlap, so the squared windows sum to 1 and the envelopes blend.
    const size_t window = kVariedNoiseWindow;
    const size_t hop = window / 2;
    std::vector<double> taper(window);
    for (size_t n = 0; n < window; ++n)
        taper[n] = std::sin(std::numbers::pi * (static_cast<double>(n) + 0.5) / static_cast<double>(window));
    // Envelope nodes one ERB number apart, from 0 to the Nyquist frequency.
    auto erbNumber = [](double hz) { return 21.4 * std::log10(1.0 + 0.00437 * hz); };
    const double topErb = erbNumber(0.5 * sampleRateHz);
    // The two extra nodes keep node + 1 valid at the top. At 48000 Hz topErb is about 43.3, which
    // gives 46 nodes, and the highest bin reads nodes 43 and 44.
    const auto nodes = static_cast<size_t>(std::ceil(topErb)) + 2;
    std::vector<double> binErb(window / 2 + 1);
    for (size_t k = 0; k < binErb.size(); ++k)
        binErb[k] = erbNumber(static_cast<double>(k) * sampleRateHz / static_cast<double>(window));

    std::vector<double> output(count + window, 0.0);
    std::vector<std::complex<double>> block(window);
    std::vector<double> nodeGain(nodes);
    // Runs past count because the first hop is discarded. For count = 5000 the blocks start at 0,
    // 2048, 4096 and 6144, and samples 2048 ... 7047 are kept, each covered by two blocks.
    for (size_t start = 0; start < count + hop; start += hop) {
        // variationDb is the standard deviation of the node gains in dB: with 6, a draw of 1 gives
        // a factor of about 2. Each block draws new gains, so the spectrum changes over time.
        for (double& g : nodeGain) g = std::pow(10.0, variationDb * NextGaussian(generator) / 20.0);
        for (size_t n = 0; n < window; ++n) block[n] = NextGaussian(generator) * taper[n];
        Fft(&block, false);
        for (size_t k = 0; k <= window / 2; ++k) {
            const double position = std::min(binErb[k], static_cast<double>(nodes - 1) - 1e-9);
            const auto node = static_cast<size_t>(position);
            const double fraction = position - static_cast<double>(node);
            const double gain = nodeGain[node] + fraction * (nodeGain[node + 1] - nodeGain[node]);
            block[k] *= gain;
            // The upper half mirrors the lower as conjugates, which keeps the inverse transform
            // real. Bins 0 and window / 2 are their own mirrors.
            if (k != 0 && k != window / 2) block[window - k] = std::conj(block[k]);
        }
        Fft(&block, true);
        for (size_t n = 0; n < window && start + n < output.size(); ++n)
            output[start + n] += block[n].real() / static_cast<double>(window) * taper[n];
    }
    // Start where the overlap is complete; scale to the wanted RMS.
    std::vector<double> noise(output.begin() + static_cast<ptrdiff_t>(hop),
                              output.begin() + static_cast<ptrdiff_t>(hop + count));
    const double actual = RootMeanSquare(noise.data(), count);
    if (actual > 0.0)
        for (double& sample : noise) sample *= rms / actual;
    return noise;
}

std::vector<double> Convolve(const std::vector<double>& signal, const std::vector<double>& kernel) {
    if (signal.empty() || kernel.empty()) return {};
    const size_t outputLength = signal.size() + kernel.size() - 1;
    std::vector<double> output(outputLength, 0.0);
    // The cost of the direct sum grows with the shorter input, so either argument being short is
    // enough. Zero weights are skipped, which makes sparse kernels cheap.
    if (std::min(signal.size(), kernel.size()) <= kDirectConvolutionLimit) {
        const std::vector<double>& shorter = signal.size() <= kernel.size() ? signal : kernel;
        const std::vector<double>& longer = signal.size() <= kernel.size() ? kernel : signal;
        for (size_t k = 0; k < shorter.size(); ++k) {
            const double weight = shorter[k];
            if (weight == 0.0) continue;
            double* destination = output.data() + k;
            for (size_t n = 0; n < longer.size(); ++n) destination[n] += weight * longer[n];
        }
        return output;
    }
    // The FFT convolves circularly: with fewer than outputLength points the end would wrap onto
    // the start. Lengths 3000 and 2000 give 4999 samples and a size of 8192.
    size_t size = 1;
    while (size < outputLength) size <<= 1;
    std::vector<std::complex<double>> a(size), b(size);
    for (size_t n = 0; n < signal.size(); ++n) a[n] = signal[n];
    for (size_t n = 0; n < kernel.size(); ++n) b[n] = kernel[n];
    Fft(&a, false);
    Fft(&b, false);
    for (size_t n = 0; n < size; ++n) a[n] = Multiply(a[n], b[n]);
    Fft(&a, true);
    const double scale = 1.0 / static_cast<double>(size);
    for (size_t n = 0; n < outputLength; ++n) output[n] = a[n].real() * scale;
    return output;
}

std::vector<double> Resample(const std::vector<double>& input, double inputRateHz, double outputRateHz) {
    if (input.empty() || !(inputRateHz > 0.0) || !(outputRateHz > 0.0)) return {};
    if (inputRateHz == outputRateHz) return input;
    const double ratio = outputRateHz / inputRateHz;
    const size_t outputLength = static_cast<size_t>(std::ceil(static_cast<double>(input.size()) * ratio));
    // Cut-off as a fraction of the input Nyquist frequency.
    const double cutoff = kCutoffFraction * std::min(1.0, ratio);
    // Lowering the rate widens the kernel: from 48000 to 16000 Hz the cut-off is about 0.317 and
    // the half-length about 101 input samples, against about 33.7 when raising it.
    const double halfWidth = kZeroCrossings / cutoff;  // kernel half-length in input samples

    // The kernel tabulated over 0 ... halfWidth, read with linear interpolation.
    const auto tableLength = static_cast<size_t>(std::ceil(halfWidth * kKernelStepsPerSample)) + 2;
    std::vector<double> kernel(tableLength, 0.0);
    const double windowNorm = BesselI0(kKaiserBeta);
    for (size_t i = 0; i < tableLength; ++i) {
        const double x = static_cast<double>(i) / kKernelStepsPerSample;
        const double r = x / halfWidth;
        // Beyond the window the table stays zero, and the square root below never gets a negative
        // argument.
        if (r >= 1.0) break;
        const double window = BesselI0(kKaiserBeta * std::sqrt(1.0 - r * r)) / windowNorm;
        const double phase = std::numbers::pi * cutoff * x;
        // The sinc's limit at 0 is 1, set directly to avoid 0 / 0. The factor cutoff makes up for
        // the wider kernel, so a constant signal keeps its level.
        kernel[i] = cutoff * (i == 0 ? 1.0 : std::sin(phase) / phase) * window;
    }

    const auto count = static_cast<int64_t>(input.size());
    std::vector<double> output(outputLength, 0.0);
    for (size_t m = 0; m < outputLength; ++m) {
        const double t = static_cast<double>(m) / ratio;  // position in input samples
        // Input samples outside the signal count as zero, so the output fades towards both ends.
        const auto first = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(t - halfWidth)));
        const auto last = std::min<int64_t>(count - 1, static_cast<int64_t>(std::floor(t + halfWidth)));
        double sum = 0.0;
        for (int64_t k = first; k <= last; ++k) {
            // The kernel is symmetric, so one side is tabulated and the distance is enough: t =
            // 100.25 and k = 100 read entry 1024.
            const double position = std::fabs(t - static_cast<double>(k)) * kKernelStepsPerSample;
            const auto index = static_cast<size_t>(position);
            if (index + 1 >= tableLength) continue;
            const double fraction = position - static_cast<double>(index);
            const double weight = kernel[index] + fraction * (kernel[index + 1] - kernel[index]);
            sum += input[static_cast<size_t>(k)] * weight;
        }
        output[m] = sum;
    }
    return output;
}

// An empty range gives 0 rather than a division by zero.
double RootMeanSquare(const double* samples, size_t count) {
    if (count == 0) return 0.0;
    double sum = 0.0;
    for (size_t n = 0; n < count; ++n) sum += samples[n] * samples[n];
    return std::sqrt(sum / static_cast<double>(count));
}

double SignalEnergy(const std::vector<double>& signal) {
    double sum = 0.0;
    for (double sample : signal) sum += sample * sample;
    return sum;
}

// t60Seconds and rateHz must be positive. The tail begins with silence for the delay, then lasts
// 1.5 times t60Seconds, by which point the envelope is 90 dB down.
std::vector<double> DiffuseTail(NoiseGenerator* generator, double t60Seconds, double rateHz, double energy) {
    const auto start = static_cast<size_t>(std::llround(kDiffuseTailDelaySeconds * rateHz));
    const auto length = static_cast<size_t>(std::llround(1.5 * t60Seconds * rateHz));
    std::vector<double> tail(start + length, 0.0);
    // After t60Seconds the envelope is exp(-ln 1000) = 0.001. For 1 s at 48000 Hz that is reached
    // at n = 48000 of 72000 samples.
    const double decayPerSample = std::log(1000.0) / (t60Seconds * rateHz);  // 60 dB in amplitude
    for (size_t n = 0; n < length; ++n)
        tail[start + n] = NextGaussian(generator) * std::exp(-decayPerSample * static_cast<double>(n));
    const double tailEnergy = SignalEnergy(tail);
    if (tailEnergy > 0.0) {
        // Energy goes with the square of the amplitude, hence the root. The result has the wanted
        // energy whatever the random draws were.
        const double scale = std::sqrt(energy / tailEnergy);
        for (double& sample : tail) sample *= scale;
    }
    return tail;
}
