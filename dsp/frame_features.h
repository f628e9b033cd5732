// The per-band cue functions on plain arrays: event detection on the left
// envelope, event segments, the segment ILD, upward zero crossings, the
// crossing-matched ITD and the band power. Pure computation on caller
// buffers; nothing allocates. The frame analysis uses the event detection
// (through the filter paths) and the ITD match as they are; its segments,
// ILDs and crossings come from the joined-crossing path
// (dsp/joined_crossings.h), which gives these functions' results. [audio
// thread]
#pragma once

#include <cstdint>

// Accepted difference between a left and a right crossing.
constexpr double kMaxItdSeconds = 0.0009;
// The envelope tracker's slow decay: t = kTrackDecay t + kTrackAttack e.
constexpr double kTrackDecay = 179.0 / 180.0;
constexpr double kTrackAttack = 1.0 / 180.0;

// Tracks envelope[0 ... length-1] into track (same length) and lists the
// events: the sample after every envelope peak that a lower peak follows, and
// always the last restart point (0 when there was none). At most capacity
// events are stored, earliest first; the rest are dropped. Returns the number
// stored.
int32_t DetectEvents(const double* envelope, double* track, int32_t length, double restartFactor, int32_t* events,
                     int32_t capacity);

// The segmentLength samples starting tailLength before eventIndex: indices
// below 0 come from tail (tailLength samples of the previous frame, index -H+k
// is tail[k]), the rest from band. Needs segmentLength <= tailLength and
// eventIndex - tailLength + segmentLength <= the band length.
void ExtractSegment(const double* band, const double* tail, int32_t eventIndex, int32_t tailLength,
                    int32_t segmentLength, double* segment);

// 10·log10(ER/EL) of the segment energies; 0 when the left segment is silent,
// minus infinity when only the right one is. squares: length doubles scratch.
double SegmentIldDb(const double* left, const double* right, int32_t length, double* squares);

// Times in seconds, from the segment start, of the upward zero crossings
// (x[i-1] < 0 < x[i]), linearly interpolated. At most capacity are stored.
// Returns the number stored.
int32_t FindUpwardCrossings(const double* segment, int32_t length, double sampleRate, double* crossingsSeconds,
                            int32_t capacity);

// Left minus right crossing time, each left crossing against its nearer right
// neighbour (a tie goes to the later one): the differences below
// kMaxItdSeconds, in candidates (capacity doubles; countLeft is enough).
// Returns their number.
int32_t MatchItdCandidates(const double* crossingsLeft, int32_t countLeft, const double* crossingsRight,
                           int32_t countRight, double* candidates, int32_t capacity);
// Their mean; 0 when there is none.
double MatchItdSeconds(const double* crossingsLeft, int32_t countLeft, const double* crossingsRight,
                       int32_t countRight, double* candidates, int32_t capacity);

// max(PL, PR), the mean square of each band signal over length samples.
// squares: length doubles scratch.
double BandPower(const double* bandLeft, const double* bandRight, int32_t length, double* squares);
