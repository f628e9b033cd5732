/*
 * Generates repeatable random noise, convolves signals and converts sample rates, all on
 * double-precision vectors. The random functions share one NoiseGenerator, which must be seeded
 * first: raw bits become uniform numbers, and pairs of those become Gaussian samples. Each draw
 * advances that state, so the order of calls decides every later value. Convolution sums directly
 * when one input is short and otherwise goes through the FFT, while resampling weights nearby
 * input samples with a Kaiser-windowed sinc.
 */
#include "apps/mkdb/signal_tools.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace {

uint64_t SplitMix64(uint64_t* x) {
    uint64_t z = (*x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// k must lie in 1 to 63: with 0 the right shift would be by 64 bits, which is undefined for a
// 64-bit value.
uint64_t RotateLeft(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// In-place iterative radix-2 FFT; size is a power of two. inverse: e^{+i}.
void Fft(std::vector<std::complex<double>>* data, bool inverse) {
    std::vector<std::complex<double>>& a = *data;
    const size_t n = a.size();
    // Puts the elements in bit-reversed order by counting j upwards from its top bit. For n = 8,
    // index 1 swaps with 4 and 3 with 6; the test i < j keeps a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Each pass joins transforms of half the length into ones of full length. Neither direction is
    // scaled, so a forward and inverse pair multiplies the data by n, which Convolve divides out.
    for (size_t length = 2; length <= n; length <<= 1) {
        const double angle = (inverse ? 2.0 : -2.0) * std::numbers::pi / static_cast<double>(length);
        const size_t half = length / 2;
        for (size_t start = 0; start < n; start += length) {
            for (size_t k = 0; k < half; ++k) {
                // Twiddles from the angle directly: no drift over long transforms.
                const std::complex<double> w(std::cos(angle * static_cast<double>(k)),
                                             std::sin(angle * static_cast<double>(k)));
                const std::complex<double> u = a[start + k];
                const std::complex<double> v = a[start + k + half] * w;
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
    // Term k is the previous one times (x/2)^2 / k^2, so no factorial is formed that could
    // overflow. At x = 0 the first term is 0 and the result is exactly 1.
    const double quarterSquare = x * x / 4.0;
    for (int k = 1; k < 200; ++k) {
        term *= quarterSquare / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

constexpr double kKaiserBeta = 8.6;
constexpr double kZeroCrossings = 32.0;
constexpr double kCutoffFraction = 0.95;
constexpr size_t kDirectConvolutionLimit = 64;  // kernel taps summed directly

}  // namespace

void SeedNoiseGenerator(NoiseGenerator* generator, uint64_t seed) {
    uint64_t x = seed;
    // SplitMix64 steps its counter before a one-to-one mix, so the four words all differ and the
    // state can't be all zero, from which the generator would never leave zero.
    for (uint64_t& word : generator->state) word = SplitMix64(&x);
    generator->hasSpare = false;
    generator->spare = 0.0;
}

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
    // Keeps the top 53 bits, as many as a double holds exactly, so the result is in [0, 1) and
    // can't round up to 1.
    return static_cast<double>(NextRandomBits(generator) >> 11) * 0x1.0p-53;
}

// Box-Muller: two uniform draws give two independent normal values, and the second is kept for the
// next call. Every other call therefore leaves the random state untouched.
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

std::vector<double> GaussianNoise(NoiseGenerator* generator, size_t count, double rms) {
    std::vector<double> noise(count);
    for (double& sample : noise) sample = rms * NextGaussian(generator);
    return noise;
}

std::vector<double> Convolve(const std::vector<double>& signal, const std::vector<double>& kernel) {
    if (signal.empty() || kernel.empty()) return {};
    const size_t outputLength = signal.size() + kernel.size() - 1;
    std::vector<double> output(outputLength, 0.0);
    // The shorter input decides, whichever argument it is. With 100 and 65 samples the FFT is
    // used, and the 164 output samples need a size of 256; anything below 164 would wrap the tail
    // onto the start.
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
    size_t size = 1;
    while (size < outputLength) size <<= 1;
    std::vector<std::complex<double>> a(size), b(size);
    for (size_t n = 0; n < signal.size(); ++n) a[n] = signal[n];
    for (size_t n = 0; n < kernel.size(); ++n) b[n] = kernel[n];
    Fft(&a, false);
    Fft(&b, false);
    for (size_t n = 0; n < size; ++n) a[n] *= b[n];
    Fft(&a, true);
    const double scale = 1.0 / static_cast<double>(size);
    for (size_t n = 0; n < outputLength; ++n) output[n] = a[n].real() * scale;
    return output;
}

std::vector<double> Resample(const std::vector<double>& input, double inputRateHz, double outputRateHz) {
    if (input.empty() || !(inputRateHz > 0.0) || !(outputRateHz > 0.0)) return {};
    if (inputRateHz == outputRateHz) return input;
    const double ratio = outputRateHz / inputRateHz;
    // Rounded up, so 1000 samples from 44100 to 48000 Hz give 1089.
    const size_t outputLength = static_cast<size_t>(std::ceil(static_cast<double>(input.size()) * ratio));
    // Cut-off as a fraction of the input Nyquist frequency.
    const double cutoff = kCutoffFraction * std::min(1.0, ratio);
    // Going down in rate lowers the cut-off and widens the kernel: from 48000 to 16000 Hz the
    // cut-off is about 0.317 and the half-width about 101 input samples.
    const double halfWidth = kZeroCrossings / cutoff;  // kernel half-length in input samples
    const double windowNorm = BesselI0(kKaiserBeta);
    const auto count = static_cast<int64_t>(input.size());

    std::vector<double> output(outputLength, 0.0);
    for (size_t m = 0; m < outputLength; ++m) {
        const double t = static_cast<double>(m) / ratio;  // position in input samples
        const auto first = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(t - halfWidth)));
        const auto last = std::min<int64_t>(count - 1, static_cast<int64_t>(std::floor(t + halfWidth)));
        double sum = 0.0;
        for (int64_t k = first; k <= last; ++k) {
            const double x = t - static_cast<double>(k);
            const double r = x / halfWidth;
            // Rounding can bring r * r just above 1 at the kernel's edge, where the square root
            // would give NaN without the clamp.
            const double window = BesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / windowNorm;
            const double phase = std::numbers::pi * cutoff * x;
            const double sinc = x == 0.0 ? 1.0 : std::sin(phase) / phase;
            sum += input[static_cast<size_t>(k)] * cutoff * sinc * window;
        }
        output[m] = sum;
    }
    return output;
}

double RootMeanSquare(const double* samples, size_t count) {
    if (count == 0) return 0.0;
    double sum = 0.0;
    for (size_t n = 0; n < count; ++n) sum += samples[n] * samples[n];
    return std::sqrt(sum / static_cast<double>(count));
}
