// The binaural renderer's moving source.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "apps/render/binaural_render.h"
#include "tests/test_signals.h"

namespace {

std::vector<double> Impulse(int32_t length, int32_t at, double gain) {
    std::vector<double> response(static_cast<size_t>(length), 0.0);
    response[static_cast<size_t>(at)] = gain;
    return response;
}

std::vector<double> Noise(size_t length) {
    std::vector<double> noise(length);
    uint32_t state = 12345;
    for (double& sample : noise) {
        sample = static_cast<double>(test_signals::NextLcg(state) >> 8) / 8388608.0 - 1.0;
    }
    return noise;
}

// Lag (in samples, within +-maxLag) of the right ear behind the left ear over
// [begin, end) of an interleaved stereo signal, by cross-correlation.
int32_t RightLagSamples(const std::vector<double>& stereo, size_t begin, size_t end, int32_t maxLag) {
    int32_t bestLag = 0;
    double best = -1e300;
    for (int32_t lag = -maxLag; lag <= maxLag; ++lag) {
        double sum = 0.0;
        for (size_t n = begin; n < end; ++n) {
            const long r = static_cast<long>(n) + lag;
            if (r < 0 || static_cast<size_t>(r) * 2 + 1 >= stereo.size()) continue;
            sum += stereo[2 * n] * stereo[2 * static_cast<size_t>(r) + 1];
        }
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    return bestLag;
}

}  // namespace

TEST(RenderPath, AzimuthMovesLinearlyThroughEvenlySpreadPoints) {
    const std::vector<double> path = {-60.0, 60.0, -30.0};
    const struct {
        double fraction;
        double azimuthDeg;
    } cases[] = {{0.0, -60.0}, {0.25, 0.0}, {0.5, 60.0}, {0.75, 15.0}, {1.0, -30.0}, {-1.0, -60.0}, {2.0, -30.0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(PathAzimuthDeg(path, c.fraction), c.azimuthDeg) << c.fraction;
}

TEST(RenderPath, OverlappingPiecesAddUpToTheSource) {
    // One measurement that passes the signal: the moving rendering equals the
    // source (up to the common peak gain).
    HrirSet set;
    set.sampleRateHz = 8000.0;
    ASSERT_TRUE(AddHrirMeasurement(&set, 0.0, 0.0, Impulse(4, 0, 1.0), Impulse(4, 0, 1.0)));
    const std::vector<double> source = Noise(8000);
    RenderOptions options;
    options.pathAzimuthsDeg = {-90.0, 90.0};
    std::vector<double> stereo;
    int32_t rate = 0;
    std::string error;
    ASSERT_TRUE(RenderBinaural(set, source, 8000.0, options, &stereo, &rate, &error)) << error;
    ASSERT_GE(stereo.size(), 2 * source.size());
    const double gain = stereo[2 * 100] / source[100];
    for (size_t n = 0; n < source.size(); ++n) {
        ASSERT_NEAR(stereo[2 * n], gain * source[n], 1e-9) << n;
        ASSERT_NEAR(stereo[2 * n + 1], gain * source[n], 1e-9) << n;
    }
}

TEST(RenderPath, SourceMovesFromTheLeftToTheRight) {
    // Listener -90 (SOFA +90): the right ear hears 8 samples later; +90 the
    // reverse.
    HrirSet set;
    set.sampleRateHz = 8000.0;
    ASSERT_TRUE(AddHrirMeasurement(&set, 90.0, 0.0, Impulse(16, 0, 1.0), Impulse(16, 8, 1.0)));
    ASSERT_TRUE(AddHrirMeasurement(&set, -90.0, 0.0, Impulse(16, 8, 1.0), Impulse(16, 0, 1.0)));
    const std::vector<double> source = Noise(16000);
    RenderOptions options;
    options.pathAzimuthsDeg = {-90.0, 90.0};
    std::vector<double> stereo;
    int32_t rate = 0;
    std::string error;
    ASSERT_TRUE(RenderBinaural(set, source, 8000.0, options, &stereo, &rate, &error)) << error;
    EXPECT_EQ(RightLagSamples(stereo, 200, 3000, 12), 8);
    EXPECT_EQ(RightLagSamples(stereo, 13000, 15800, 12), -8);

    options.pathAzimuthsDeg = {-90.0};
    EXPECT_FALSE(RenderBinaural(set, source, 8000.0, options, &stereo, &rate, &error));
}
