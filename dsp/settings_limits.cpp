/*
 * Brings each requested setting into its permitted range, without any state.
 */
#include "dsp/settings_limits.h"

#include <algorithm>
#include <cmath>

int32_t ClampBlockSize(int32_t requested, int32_t tailLength) {
    // The upper bound rises with the tail because std::clamp needs low <= high.
    return std::clamp(requested, tailLength, std::max(tailLength, kMaxBlockSize));
}

int32_t ClampBandCount(int32_t requested) { return std::clamp(requested, kMinBandCount, kMaxBandCount); }

double ClampLowFrequencyHz(double requested, double highFrequencyHz) {
    // fmax returns the other operand for a NaN, so a NaN becomes the lower limit.
    const double f = std::fmax(requested, kMinLowFrequencyHz);
    // The upper limit is applied last and wins: a high edge of 8 Hz gives at most 7.
    return std::fmin(f, highFrequencyHz - kMinFrequencyGapHz);
}

double ClampHighFrequencyHz(double requested, double lowFrequencyHz, int32_t sampleRate) {
    const double f = std::fmax(requested, lowFrequencyHz + kMinFrequencyGapHz);
    return std::fmin(f, sampleRate * 0.5);
}

double ClampSharpness(double requested) { return std::fmin(std::fmax(requested, 0.0), 1.0); }

double ClampTrackSeconds(double requested) {
    return std::isnan(requested) ? 0.0 : std::fmin(std::fmax(requested, 0.0), kMaxTrackSeconds);
}

int32_t ClampBandToView(int32_t requested, int32_t bandCount) {
    return std::clamp(requested, int32_t{-1}, std::max(bandCount, int32_t{0}));
}
