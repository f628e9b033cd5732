// Cue selection of our own, an opt-in analysis mode (Analysis::robustCues):
// per band and event the cues count only where the direct sound dominates
// the event's segment, and a band votes by how many of its events passed
// instead of by its power, so the result does not depend on the input level.
// Pure computation on caller buffers; nothing allocates. [audio thread]
#pragma once

#include <cstdint>

// An event's segment passes when the energy of its second half (both ears)
// is at least this many times that of its first half (a rising segment: the
// direct sound leads its reflections) ...
constexpr double kRobustOnsetRatio = 1.25;
// ... and the two ears' segments, the right one shifted by the event's ITD,
// correlate at least as well as RobustCoherenceThreshold asks: this much in
// bands centred at kRobustWideBandHz and above ...
constexpr double kRobustCoherence = 0.9;
// ... and more in narrower (lower) bands, towards 1 at 0 Hz in proportion
// to the centre frequency: a segment of a narrow band holds few independent
// samples, so unrelated noise in the two ears correlates well by chance.
constexpr double kRobustWideBandHz = 3000.0;
// Score weight of a band all of whose events passed (scores of a band lie
// between 0 and this weight times its two cue weights).
constexpr double kRobustScoreWeight = 8.0;

// Normalised cross-correlation of left[n] and right[n - lagSamples] over the
// samples both cover; 0 when either is silent there.
double SegmentCoherence(const double* left, const double* right, int32_t length, int32_t lagSamples);

// Energy of the second half of the segment over that of its first half,
// both ears together; 0 for a silent segment, a large value when only the
// first half is silent.
double SegmentOnsetRatio(const double* left, const double* right, int32_t length);

// The coherence an event of a band centred at centreFrequencyHz needs.
double RobustCoherenceThreshold(double centreFrequencyHz);

// Whether an event's segment, in a band centred at centreFrequencyHz,
// passes the selection.
bool RobustEventPasses(const double* left, const double* right, int32_t length, double itdSeconds,
                       double sampleRate, double centreFrequencyHz);
