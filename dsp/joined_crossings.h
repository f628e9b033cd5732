// The joined-crossing path of the band analysis: every segment of a band's
// events takes its zero crossings from one list per ear of the crossings of
// the band signal with its tail in front (instead of a scan of each
// segment), and the event ILDs are worked out four events at a time. The
// results are those of ExtractSegment, FindUpwardCrossings and SegmentIldDb
// (dsp/frame_features.h) on each segment, to rounding where the path rounds
// freely. [audio thread]
#pragma once

#include <cstdint>

#include "dsp/band_filter_bank.h"

// One ear's band signal with its tail in front, as one joined signal x:
// x[j] = tail[j] for j < H, band[j - H] after. The two stay where they are.
struct JoinedSignal {
    const double* tail = nullptr;
    const double* band = nullptr;
    int32_t tailLength = 0;
    double At(int32_t j) const { return j < tailLength ? tail[j] : band[j - tailLength]; }
};

// Walks the joined crossings of one ear through the events in time order.
// Each crossing's interpolation fraction x[j] / (x[j] - x[j-1]) is worked
// out once, when a segment first needs it.
struct CrossingCursor {
    JoinedSignal joined;
    const int32_t* indices = nullptr;
    double* fractions = nullptr;
    int32_t count = 0;
    int32_t next = 0;      // the first crossing not before the last segment
    int32_t computed = 0;  // fractions known from next up to here
};

// The upward crossings after index `from` of a band signal with its tail in
// front (joined signal x: x[j] = tail[j] for j < H, band[j - H] after), from
// the crossings the filter pass listed in the band itself. Returns their
// number. The segments use no crossing at or before their event, so the
// tail is scanned only from the first event on.
int32_t JoinCrossings(BandFilterPath path, const double* tail, int32_t tailLength, int32_t from, const double* band,
                      const int32_t* bandCrossings, int32_t bandCount, int32_t* indices);

// FindUpwardCrossings of the segment of the event at eventIndex (joined
// samples eventIndex ... eventIndex + L - 1), for events in ascending order.
// secondsPerSample > 0: the times are multiplied by it instead of divided
// by the sample rate (equal to rounding; the paths that round freely).
int32_t SegmentCrossings(CrossingCursor* cursor, int32_t eventIndex, int32_t segmentLength, double sampleRate,
                         double secondsPerSample, double* crossingsSeconds, int32_t capacity);

// The ILD of every event (ascending indices into the joined signals): those
// whose segment lies in the tails, those across the join, those in the band
// signals. energies: 2 x count doubles of scratch.
void EventIlds(BandFilterPath path, double* energies, const JoinedSignal& left, const JoinedSignal& right,
               const int32_t* events, int32_t count, int32_t segmentLength, double* ildDb);

// EventIlds for the bands of a filter group at once on the paths that round
// freely: the segments of all their events four at a time (band b's
// signals lefts[b], rights[b], its counts[b] events, its ILDs into
// ildDb[b]), each ILD the one EventIlds gives. False (nothing written) on
// the exact paths.
bool GroupEventIlds(BandFilterPath path, const JoinedSignal* lefts, const JoinedSignal* rights,
                    const int32_t* const* events, const int32_t* counts, int32_t bands, int32_t segmentLength,
                    double* const* ildDb);
