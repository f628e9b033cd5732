/*
 * Decides whether an event's segment is dominated by direct sound: RobustEventPasses first wants
 * the energy to rise from the first half to the second, then wants both ears to correlate at the
 * event's own time difference.
 */
#include "dsp/robust_cues.h"

#include <algorithm>
#include <cmath>

namespace {

// Onset ratio reported when the first half is silent and the second is not.
constexpr double kSilentFirstHalfRatio = 1e12;

}  // namespace

double SegmentCoherence(const double* left, const double* right, int32_t length, int32_t lagSamples) {
    // The bounds keep both n and n - lagSamples inside the segment: length 10 with lag 3 gives n =
    // 3 to 9, with lag -3 it gives 0 to 6.
    const int32_t first = std::max(0, lagSamples);
    const int32_t last = std::min(length, length + lagSamples);
    double cross = 0.0, energyLeft = 0.0, energyRight = 0.0;
    for (int32_t n = first; n < last; ++n) {
        const double l = left[n];
        const double r = right[n - lagSamples];
        cross += l * r;
        energyLeft += l * l;
        energyRight += r * r;
    }
    const double norm = energyLeft * energyRight;
    return norm > 0.0 ? cross / std::sqrt(norm) : 0.0;
}

double SegmentOnsetRatio(const double* left, const double* right, int32_t length) {
    const int32_t half = length / 2;
    double early = 0.0, late = 0.0;
    for (int32_t n = 0; n < half; ++n) early += left[n] * left[n] + right[n] * right[n];
    // An odd middle sample counts as late: length 5 splits into 2 and 3.
    for (int32_t n = half; n < length; ++n) late += left[n] * left[n] + right[n] * right[n];
    if (!(late > 0.0)) return 0.0;
    return early > 0.0 ? late / early : kSilentFirstHalfRatio;
}

double RobustCoherenceThreshold(double centreFrequencyHz) {
    const double share = std::clamp(centreFrequencyHz / kRobustWideBandHz, 0.0, 1.0);
    // At 1500 Hz the share is 0.5 and the threshold 0.95; a NaN frequency counts as share 0 and
    // asks for 1.
    return 1.0 - (1.0 - kRobustCoherence) * (std::isfinite(share) ? share : 0.0);
}

bool RobustEventPasses(const double* left, const double* right, int32_t length, double itdSeconds,
                       double sampleRate, double centreFrequencyHz) {
    if (!std::isfinite(itdSeconds)) return false;
    if (!(SegmentOnsetRatio(left, right, length) >= kRobustOnsetRatio)) return false;
    const auto lag = static_cast<int32_t>(std::lround(itdSeconds * sampleRate));
    return SegmentCoherence(left, right, length, lag) >= RobustCoherenceThreshold(centreFrequencyHz);
}
