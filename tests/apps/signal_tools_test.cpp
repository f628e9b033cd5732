// The signal helpers of the HRIR tools: resampling keeps gain and timing,
// the FFT convolution matches the direct sum, the varied noise is seeded and
// really varies.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "apps/common/signal_tools.h"

namespace {

std::vector<double> Sine(double frequencyHz, double rateHz, size_t count) {
    std::vector<double> x(count);
    for (size_t n = 0; n < count; ++n) x[n] = std::sin(2.0 * std::numbers::pi * frequencyHz * n / rateHz);
    return x;
}

TEST(Resample, SineKeepsAmplitudeAndPhaseBothWays) {
    const double rates[][2] = {{48000.0, 44100.0}, {44100.0, 48000.0}, {22050.0, 44100.0}};
    for (const auto& r : rates) {
        const std::vector<double> out = Resample(Sine(1000.0, r[0], 4800), r[0], r[1]);
        ASSERT_EQ(out.size(), static_cast<size_t>(std::ceil(4800 * r[1] / r[0])));
        double worst = 0.0;
        // Away from the ends, where the kernel runs out of input.
        for (size_t m = 200; m + 200 < out.size(); ++m)
            worst = std::max(worst, std::fabs(out[m] - std::sin(2.0 * std::numbers::pi * 1000.0 * m / r[1])));
        EXPECT_LT(worst, 2e-3) << r[0] << " -> " << r[1];
    }
    const std::vector<double> same = Sine(100.0, 8000.0, 10);
    EXPECT_EQ(Resample(same, 8000.0, 8000.0), same);
}

TEST(Convolve, LongKernelsMatchTheDirectSum) {
    NoiseGenerator generator;
    SeedNoiseGenerator(&generator, 5);
    const std::vector<double> x = GaussianNoise(&generator, 2000, 1.0);
    const std::vector<double> h = GaussianNoise(&generator, 1100, 1.0);   // beyond the direct-sum limit
    const std::vector<double> y = Convolve(x, h);
    ASSERT_EQ(y.size(), x.size() + h.size() - 1);
    for (size_t n = 0; n < y.size(); ++n) {
        double sum = 0.0;
        for (size_t k = 0; k < h.size(); ++k)
            if (n >= k && n - k < x.size()) sum += h[k] * x[n - k];
        ASSERT_NEAR(y[n], sum, 1e-9) << n;
    }
    // A short kernel (summed directly): a pure delay and gain.
    const std::vector<double> delayed = Convolve(x, {0.0, 0.0, 0.5});
    for (size_t n = 0; n < x.size(); ++n) ASSERT_EQ(delayed[n + 2], 0.5 * x[n]);
    EXPECT_TRUE(Convolve({}, h).empty());
}

// Energy share of 1-2 kHz in each window of 2048 samples, in dB.
std::vector<double> MidBandShareDb(const std::vector<double>& x, double rateHz) {
    std::vector<double> shares;
    for (size_t start = 0; start + 2048 <= x.size(); start += 2048) {
        double mid = 0.0, all = 0.0;
        for (size_t k = 1; k < 1024; ++k) {
            double re = 0.0, im = 0.0;
            for (size_t n = 0; n < 2048; ++n) {
                const double angle = 2.0 * std::numbers::pi * k * n / 2048.0;
                re += x[start + n] * std::cos(angle);
                im -= x[start + n] * std::sin(angle);
            }
            const double power = re * re + im * im;
            const double hz = k * rateHz / 2048.0;
            all += power;
            if (hz >= 1000.0 && hz < 2000.0) mid += power;
        }
        shares.push_back(10.0 * std::log10(mid / all));
    }
    return shares;
}

TEST(SpectrallyVariedNoise, SeededScaledAndChangingItsSpectrum) {
    NoiseGenerator a, b, c;
    SeedNoiseGenerator(&a, 9);
    SeedNoiseGenerator(&b, 9);
    SeedNoiseGenerator(&c, 10);
    const std::vector<double> x = SpectrallyVariedNoise(&a, 16384, 0.25, 20.0, 44100.0);
    EXPECT_EQ(x, SpectrallyVariedNoise(&b, 16384, 0.25, 20.0, 44100.0));
    EXPECT_NE(x, SpectrallyVariedNoise(&c, 16384, 0.25, 20.0, 44100.0));
    EXPECT_NEAR(RootMeanSquare(x.data(), x.size()), 0.25, 1e-12);

    // White noise keeps about 1/22 of its energy (-13.4 dB) in 1-2 kHz in
    // every window; the varied noise moves it by many dB from window to window.
    auto spread = [](const std::vector<double>& shares) {
        const auto [low, high] = std::minmax_element(shares.begin(), shares.end());
        return *high - *low;
    };
    NoiseGenerator w;
    SeedNoiseGenerator(&w, 9);
    EXPECT_LT(spread(MidBandShareDb(SpectrallyVariedNoise(&w, 16384, 0.25, 0.0, 44100.0), 44100.0)), 3.0);
    EXPECT_GT(spread(MidBandShareDb(x, 44100.0)), 10.0);
}

}  // namespace
