// The per-band cue functions on plain arrays: event detection, event
// segments, segment ILD, zero crossings, crossing-matched ITD and band
// power. [audio thread]
#include "dsp/frame_features.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/envelope_tracker.h"
#include "dsp/vec_iir.h"

namespace {

void CopySamples(const double* source, double* destination, int32_t count) {
    if (count > 0 && source != destination)
        std::memmove(destination, source, static_cast<size_t>(count) * sizeof(double));
}

}  // namespace

int32_t DetectEvents(const double* envelope, double* track, int32_t length, double restartFactor, int32_t* events,
                     int32_t capacity) {
    if (length < 1) return 0;
    int32_t* const lists[1] = {events};
    EnvelopeTracker<ScalarTrackLane> tracker(kTrackDecay, kTrackAttack, restartFactor, 1, lists, capacity);
    for (int32_t i = 0; i < length; ++i) track[i] = tracker.Step(i, envelope[i]);
    int32_t count = 0;
    tracker.Finish(&count);
    return count;
}

void ExtractSegment(const double* band, const double* tail, int32_t eventIndex, int32_t tailLength,
                    int32_t segmentLength, double* segment) {
    if (eventIndex >= tailLength) {
        CopySamples(band + (eventIndex - tailLength), segment, segmentLength);
        return;
    }
    const int32_t fromTail = tailLength - eventIndex;  // samples left in the tail from the segment start
    if (fromTail >= segmentLength) {
        CopySamples(tail + eventIndex, segment, segmentLength);
        return;
    }
    CopySamples(tail + eventIndex, segment, fromTail);
    CopySamples(band, segment + fromTail, segmentLength - fromTail);
}

double SegmentIldDb(const double* left, const double* right, int32_t length, double* squares) {
    // Both energies in one pass, each summed in index order as VecSquare
    // and VecSum would.
    (void)squares;
    double energyLeft = 0.0;
    double energyRight = 0.0;
    for (int32_t i = 0; i < length; ++i) {
        const double squareLeft = left[i] * left[i];
        const double squareRight = right[i] * right[i];
        energyLeft += squareLeft;
        energyRight += squareRight;
    }
    if (energyLeft == 0.0) return 0.0;
    return 10.0 * std::log10(energyRight / energyLeft);
}

int32_t FindUpwardCrossings(const double* segment, int32_t length, double sampleRate, double* crossingsSeconds,
                            int32_t capacity) {
    // First the indices (no branch per sample: a sign change is rare and
    // unpredictable), then the interpolated times of those found.
    int32_t count = 0;
    for (int32_t i = 1; i < length && count < capacity; ++i) {
        crossingsSeconds[count] = static_cast<double>(i);
        count += (segment[i - 1] < 0.0) & (segment[i] > 0.0);
    }
    for (int32_t c = 0; c < count; ++c) {
        const int32_t i = static_cast<int32_t>(crossingsSeconds[c]);
        const double before = segment[i - 1];
        const double after = segment[i];
        crossingsSeconds[c] = (i - after / (after - before)) / sampleRate;
    }
    return count;
}

int32_t MatchItdCandidates(const double* crossingsLeft, int32_t countLeft, const double* crossingsRight,
                           int32_t countRight, double* candidates, int32_t capacity) {
    if (countLeft <= 0 || countRight <= 0) return 0;
    int32_t count = 0;
    int32_t j = 0;
    for (int32_t i = 0; i < countLeft; ++i) {
        const double left = crossingsLeft[i];
        while (j < countRight && crossingsRight[j] < left) ++j;
        const double earlier = crossingsRight[j == 0 ? 0 : j - 1];
        const double later = crossingsRight[j == countRight ? countRight - 1 : j];
        const double toEarlier = left - earlier;
        const double toLater = left - later;
        const double difference = std::fabs(toLater) <= std::fabs(toEarlier) ? toLater : toEarlier;
        if (std::fabs(difference) < kMaxItdSeconds && count < capacity) candidates[count++] = difference;
    }
    return count;
}

double MatchItdSeconds(const double* crossingsLeft, int32_t countLeft, const double* crossingsRight,
                       int32_t countRight, double* candidates, int32_t capacity) {
    const int32_t count =
        MatchItdCandidates(crossingsLeft, countLeft, crossingsRight, countRight, candidates, capacity);
    double itdSeconds = 0.0;
    if (count > 0) VecMean(candidates, count, &itdSeconds);
    return itdSeconds;
}

double BandPower(const double* bandLeft, const double* bandRight, int32_t length, double* squares) {
    double sumLeft = 0.0;
    double sumRight = 0.0;
    VecSquare(bandLeft, squares, length);
    VecSum(squares, length, &sumLeft);
    VecSquare(bandRight, squares, length);
    VecSum(squares, length, &sumRight);
    if (length <= 0) return 0.0;
    return std::max(sumLeft / length, sumRight / length);
}
