#include "dsp/settings_limits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SettingsLimits, IntegerSettings) {
    struct Case {
        int32_t requested, expected;
    };
    for (const Case c : {Case{0, 1}, Case{-7, 1}, Case{1, 1}, Case{16, 16}, Case{128, 128}, Case{500, 128}})
        EXPECT_EQ(ClampBandCount(c.requested), c.expected) << c.requested;

    // The frame never gets shorter than the tail (574 at 44100 Hz, 104 at 8000 Hz).
    EXPECT_EQ(ClampBlockSize(100, 574), 574);
    EXPECT_EQ(ClampBlockSize(-1, 574), 574);
    EXPECT_EQ(ClampBlockSize(2200, 574), 2200);
    EXPECT_EQ(ClampBlockSize(50, 104), 104);
    // Nor longer than the upper limit, unless the tail is.
    EXPECT_EQ(ClampBlockSize(100000000, 574), kMaxBlockSize);
    EXPECT_EQ(ClampBlockSize(kMaxBlockSize, 574), kMaxBlockSize);
    EXPECT_EQ(ClampBlockSize(kMaxBlockSize + 1, 574), kMaxBlockSize);
    EXPECT_EQ(ClampBlockSize(100, kMaxBlockSize + 5), kMaxBlockSize + 5);

    EXPECT_EQ(ClampBandToView(-5, 16), -1);
    EXPECT_EQ(ClampBandToView(99, 16), 16);
    EXPECT_EQ(ClampBandToView(0, 16), 0);
    EXPECT_EQ(ClampBandToView(7, 16), 7);
}

TEST(SettingsLimits, FrequencyLimits) {
    struct Case {
        double requested, other, expected;
    };
    // Low frequency against a high frequency.
    for (const Case c : {Case{5.0, 3000.0, 10.0}, Case{5000.0, 3000.0, 2999.0}, Case{80.0, 3000.0, 80.0},
                         Case{kNaN, 3000.0, 10.0}})
        EXPECT_EQ(ClampLowFrequencyHz(c.requested, c.other), c.expected) << c.requested;

    EXPECT_EQ(ClampHighFrequencyHz(100000.0, 80.0, 44100), 22050.0);
    EXPECT_EQ(ClampHighFrequencyHz(50.0, 80.0, 44100), 81.0);
    EXPECT_EQ(ClampHighFrequencyHz(3000.0, 80.0, 44100), 3000.0);
    // At 100 Hz the Nyquist limit wins over low + 1; the handler then lowers the low limit.
    EXPECT_EQ(ClampHighFrequencyHz(3000.0, 80.0, 100), 50.0);
    EXPECT_EQ(ClampLowFrequencyHz(49.0, 50.0), 49.0);
    EXPECT_EQ(ClampHighFrequencyHz(kNaN, 80.0, 44100), 81.0);
}

TEST(SettingsLimits, Sharpness) {
    struct Case {
        double requested, expected;
    };
    for (const Case c : {Case{1.5, 1.0}, Case{-0.2, 0.0}, Case{0.9, 0.9}, Case{0.0, 0.0}, Case{kNaN, 0.0}})
        EXPECT_EQ(ClampSharpness(c.requested), c.expected) << c.requested;
}

}  // namespace
