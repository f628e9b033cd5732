// Block processing: pass-through, frame collection and the per-frame analysis
// that turns every band into one ITD, one ILD and one power value for the
// position estimate. [audio thread] Nothing here allocates, locks or waits.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "dsp/analysis.h"
#include "dsp/band_filter_bank.h"
#include "dsp/frame_features.h"
#include "dsp/frame_workspace.h"
#include "dsp/robust_cues.h"
#include "dsp/vec_iir.h"

namespace {

constexpr double kTrackDecay = 179.0 / 180.0;
constexpr double kTrackAttack = 1.0 / 180.0;

void CopySamples(const double* source, double* destination, int32_t count) {
    if (count > 0 && source != destination)
        std::memmove(destination, source, static_cast<size_t>(count) * sizeof(double));
}

// The path whose vector steps the frame work uses.
BandFilterPath WorkPath(const Analysis* a) {
    return a->frameWorkspace != nullptr ? a->frameWorkspace->path : BandFilterPath::Plain;
}

// Capacity of the per-event and per-segment arrays of a frame of length F.
int32_t HalfFrameCapacity(int32_t frameLength) { return frameLength / 2 + 1; }

// Every buffer the frame analysis touches exists for the current sizes.
bool FrameAnalysisReady(const Analysis* a) {
    const int32_t frame = a->blockSize;
    if (frame <= 0 || a->frameBufferLength != frame) return false;
    if (a->frameLeft == nullptr || a->frameRight == nullptr || a->bandLeft == nullptr || a->bandRight == nullptr ||
        a->envelope == nullptr || a->envelopeTrack == nullptr || a->squares == nullptr ||
        a->eventIndices == nullptr || a->crossingsLeft == nullptr || a->crossingsRight == nullptr ||
        a->itdCandidates == nullptr || a->eventItd == nullptr || a->eventIld == nullptr)
        return false;
    if (a->segmentLength < 1 || a->segmentBufferLength != a->segmentLength || a->segmentLeft == nullptr ||
        a->segmentRight == nullptr)
        return false;
    if (a->tailLength < a->segmentLength || a->tailLength > frame || a->tailBufferLength != a->tailLength ||
        a->tailLeft == nullptr || a->tailRight == nullptr)
        return false;
    if (a->bandCount < 1 || a->bandCount > a->filterBandCount || a->bandFilters == nullptr ||
        a->centreFreqs == nullptr)
        return false;
    for (int32_t b = 0; b < a->bandCount; ++b) {
        if (a->tailLeft[b] == nullptr || a->tailRight[b] == nullptr) return false;
    }
    return true;
}

// The upward crossings after index `from` of a band signal with its tail in
// front (joined signal x: x[j] = tail[j] for j < H, band[j - H] after), from
// the crossings the filter pass listed in the band itself. Returns their
// number. The segments use no crossing at or before their event, so the
// tail is scanned only from the first event on.
int32_t JoinCrossings(BandFilterPath path, const double* tail, int32_t tailLength, int32_t from, const double* band,
                      const int32_t* bandCrossings, int32_t bandCount, int32_t* indices) {
    int32_t count = 0;
    if (from < tailLength - 1) {
        count = ListUpwardCrossings(path, tail + from, tailLength - from, indices);
        for (int32_t c = 0; c < count; ++c) indices[c] += from;
    }
    indices[count] = tailLength;
    count += (tail[tailLength - 1] < 0.0) & (band[0] > 0.0);
    for (int32_t c = 0; c < bandCount; ++c) indices[count++] = tailLength + bandCrossings[c];
    return count;
}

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

// FindUpwardCrossings of the segment of the event at eventIndex (joined
// samples eventIndex ... eventIndex + L - 1), for events in ascending order.
// secondsPerSample > 0: the times are multiplied by it instead of divided
// by the sample rate (equal to rounding; the paths that round freely).
int32_t SegmentCrossings(CrossingCursor* cursor, int32_t eventIndex, int32_t segmentLength, double sampleRate,
                         double secondsPerSample, double* crossingsSeconds, int32_t capacity) {
    int32_t c = cursor->next;
    while (c < cursor->count && cursor->indices[c] <= eventIndex) ++c;
    cursor->next = c;
    cursor->computed = std::max(cursor->computed, c);
    int32_t found = 0;
    for (; c < cursor->count && cursor->indices[c] < eventIndex + segmentLength && found < capacity; ++c) {
        if (c == cursor->computed) {
            const int32_t j = cursor->indices[c];
            const double before = cursor->joined.At(j - 1);
            const double after = cursor->joined.At(j);
            cursor->fractions[c] = after / (after - before);
            ++cursor->computed;
        }
        const double samples = static_cast<double>(cursor->indices[c] - eventIndex) - cursor->fractions[c];
        crossingsSeconds[found++] = secondsPerSample > 0.0 ? samples * secondsPerSample : samples / sampleRate;
    }
    return found;
}

// An event's ITD when no crossing pair matched.
constexpr double kNoItd = std::numeric_limits<double>::quiet_NaN();

// Mean of the finite values, in index order; kNoItd when there is none.
double MeanOfFinite(const double* values, int32_t count) {
    double sum = 0.0;
    int32_t finite = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) continue;
        sum += values[i];
        ++finite;
    }
    return finite > 0 ? sum / static_cast<double>(finite) : kNoItd;
}

double IldFromEnergies(double energyLeft, double energyRight) {
    return energyLeft == 0.0 ? 0.0 : 10.0 * std::log10(energyRight / energyLeft);
}

// The ILD of each event from its segment energies, four events side by
// side (eight sums, each still adding its squares in index order, as
// SegmentIldDb does). Event i's segment is left[events[i] + offset ... + L -
// 1] (and right). A last group of two or three events repeats its last
// event in the unused places.
void ContiguousEventIlds(BandFilterPath path, double* energies, const double* left, const double* right,
                         const int32_t* events, int32_t count, int32_t offset, int32_t segmentLength,
                         double* ildDb) {
    if (FusedSegmentEnergies(path, left, right, events, count, offset, segmentLength, energies,
                             energies + count)) {
        for (int32_t i = 0; i < count; ++i) ildDb[i] = IldFromEnergies(energies[i], energies[count + i]);
        return;
    }
    int32_t i = 0;
    for (; i + 1 < count; i += 4) {
        const int32_t e0 = events[i] + offset;
        const int32_t e1 = events[std::min(i + 1, count - 1)] + offset;
        const int32_t e2 = events[std::min(i + 2, count - 1)] + offset;
        const int32_t e3 = events[std::min(i + 3, count - 1)] + offset;
        const double* l0 = left + e0;
        const double* l1 = left + e1;
        const double* l2 = left + e2;
        const double* l3 = left + e3;
        const double* r0 = right + e0;
        const double* r1 = right + e1;
        const double* r2 = right + e2;
        const double* r3 = right + e3;
        double el0 = 0.0, el1 = 0.0, el2 = 0.0, el3 = 0.0, er0 = 0.0, er1 = 0.0, er2 = 0.0, er3 = 0.0;
        for (int32_t k = 0; k < segmentLength; ++k) {
            const double sl0 = l0[k] * l0[k], sl1 = l1[k] * l1[k], sl2 = l2[k] * l2[k], sl3 = l3[k] * l3[k];
            const double sr0 = r0[k] * r0[k], sr1 = r1[k] * r1[k], sr2 = r2[k] * r2[k], sr3 = r3[k] * r3[k];
            el0 += sl0;
            el1 += sl1;
            el2 += sl2;
            el3 += sl3;
            er0 += sr0;
            er1 += sr1;
            er2 += sr2;
            er3 += sr3;
        }
        const double energiesLeft[4] = {el0, el1, el2, el3};
        const double energiesRight[4] = {er0, er1, er2, er3};
        for (int32_t j = 0; j < 4 && i + j < count; ++j)
            ildDb[i + j] = IldFromEnergies(energiesLeft[j], energiesRight[j]);
    }
    // A single event left over: its two sums alone are quicker than eight.
    if (i < count) {
        const int32_t e = events[i] + offset;
        ildDb[i] = SegmentIldDb(left + e, right + e, segmentLength, nullptr);
    }
}

// Both energies of a segment that begins in the tails and ends in the band
// signals, summed in index order across the join.
double JoinedSegmentIldDb(const JoinedSignal& left, const JoinedSignal& right, int32_t eventIndex,
                          int32_t segmentLength) {
    double energyLeft = 0.0;
    double energyRight = 0.0;
    const int32_t inTail = left.tailLength - eventIndex;
    for (int32_t k = 0; k < inTail; ++k) {
        const double squareLeft = left.tail[eventIndex + k] * left.tail[eventIndex + k];
        const double squareRight = right.tail[eventIndex + k] * right.tail[eventIndex + k];
        energyLeft += squareLeft;
        energyRight += squareRight;
    }
    for (int32_t k = 0; k < segmentLength - inTail; ++k) {
        const double squareLeft = left.band[k] * left.band[k];
        const double squareRight = right.band[k] * right.band[k];
        energyLeft += squareLeft;
        energyRight += squareRight;
    }
    return IldFromEnergies(energyLeft, energyRight);
}

// The ILD of every event (ascending indices into the joined signals): those
// whose segment lies in the tails, those across the join, those in the band
// signals.
void EventIlds(BandFilterPath path, double* energies, const JoinedSignal& left, const JoinedSignal& right,
               const int32_t* events, int32_t count, int32_t segmentLength, double* ildDb) {
    const int32_t tailLength = left.tailLength;
    int32_t inTails = 0;
    while (inTails < count && events[inTails] + segmentLength <= tailLength) ++inTails;
    int32_t across = inTails;
    while (across < count && events[across] < tailLength) ++across;
    ContiguousEventIlds(path, energies, left.tail, right.tail, events, inTails, 0, segmentLength, ildDb);
    for (int32_t i = inTails; i < across; ++i) ildDb[i] = JoinedSegmentIldDb(left, right, events[i], segmentLength);
    ContiguousEventIlds(path, energies, left.band, right.band, events + across, count - across, -tailLength,
                        segmentLength, ildDb + across);
}

// Steps 4 to 7 for band b of a frame that is not silent, on the band's
// filtered signals. crossingLists: the band's crossings are listed, so every
// segment's crossings come from one list per ear (with the tail's in front)
// instead of a scan of each segment, and the ILDs are worked out four events
// at a time.
void AnalyseBandSignals(Analysis* a, int32_t band, const BandSignals& signals, bool crossingLists) {
    const int32_t frame = a->blockSize;
    const int32_t capacity = HalfFrameCapacity(frame);
    const double* bandLeft = signals.left;
    const double* bandRight = signals.right;

    const int32_t* events = signals.events;
    a->eventCount = signals.eventCount;

    const int32_t segment = a->segmentLength;
    const double sampleRate = static_cast<double>(a->sampleRate);
    FrameWorkspace* w = a->frameWorkspace;
    const double secondsPerSample = w != nullptr && !BandFilterPathIsExact(w->path) ? 1.0 / sampleRate : 0.0;
    const bool joined = crossingLists && signals.crossingsLeft != nullptr && signals.crossingsRight != nullptr;
    const size_t joinedRoom = static_cast<size_t>(frame) + 2;
    const JoinedSignal joinedLeft{a->tailLeft[band], bandLeft, a->tailLength};
    const JoinedSignal joinedRight{a->tailRight[band], bandRight, a->tailLength};
    CrossingCursor left, right;
    if (joined) {
        left.joined = joinedLeft;
        left.indices = w->joinedIndices;
        left.fractions = w->joinedFractions;
        const int32_t firstEvent = a->eventCount > 0 ? std::min(events[0], a->tailLength) : a->tailLength;
        left.count = JoinCrossings(w->path, a->tailLeft[band], a->tailLength, firstEvent, bandLeft,
                                   signals.crossingsLeft, signals.crossingCountLeft, w->joinedIndices);
        right.joined = joinedRight;
        right.indices = w->joinedIndices + joinedRoom;
        right.fractions = w->joinedFractions + joinedRoom;
        right.count = JoinCrossings(w->path, a->tailRight[band], a->tailLength, firstEvent, bandRight,
                                    signals.crossingsRight, signals.crossingCountRight, w->joinedIndices + joinedRoom);
        EventIlds(w->path, w->eventEnergies, joinedLeft, joinedRight, events, a->eventCount, segment, a->eventIld);
    }
    int32_t kept = 0;  // events whose cues count
    for (int32_t i = 0; i < a->eventCount; ++i) {
        const int32_t event = events[i];
        int32_t countLeft, countRight;
        if (joined) {
            countLeft =
                SegmentCrossings(&left, event, segment, sampleRate, secondsPerSample, a->crossingsLeft, capacity);
            countRight =
                SegmentCrossings(&right, event, segment, sampleRate, secondsPerSample, a->crossingsRight, capacity);
        } else {
            ExtractSegment(bandLeft, a->tailLeft[band], event, a->tailLength, segment, a->segmentLeft);
            ExtractSegment(bandRight, a->tailRight[band], event, a->tailLength, segment, a->segmentRight);
            a->eventIld[i] = SegmentIldDb(a->segmentLeft, a->segmentRight, segment, a->squares);
            countLeft = FindUpwardCrossings(a->segmentLeft, segment, sampleRate, a->crossingsLeft, capacity);
            countRight = FindUpwardCrossings(a->segmentRight, segment, sampleRate, a->crossingsRight, capacity);
        }
        // An event without a matched crossing pair has no ITD: it stays out
        // of the band's mean instead of counting as 0.
        const int32_t matched = MatchItdCandidates(a->crossingsLeft, countLeft, a->crossingsRight, countRight,
                                                   a->itdCandidates, capacity);
        double eventItd = a->unmatchedItdAsZero != 0 ? 0.0 : kNoItd;
        if (matched > 0) VecMean(a->itdCandidates, matched, &eventItd);
        if (a->robustCues != 0) {
            if (joined) {
                ExtractSegment(bandLeft, a->tailLeft[band], event, a->tailLength, segment, a->segmentLeft);
                ExtractSegment(bandRight, a->tailRight[band], event, a->tailLength, segment, a->segmentRight);
            }
            // The passing events' cues move to the front of the arrays.
            if (!RobustEventPasses(a->segmentLeft, a->segmentRight, segment, eventItd, sampleRate)) continue;
            a->eventIld[kept] = a->eventIld[i];
        }
        a->eventItd[kept++] = eventItd;
    }

    double itdSeconds = MeanOfFinite(a->eventItd, kept);
    if (a->unmatchedItdAsZero != 0 && kept == 0) itdSeconds = 0.0;
    double ildDb = 0.0;
    double scoreWeight = 0.0;
    double power = 0.0;
    if (a->robustCues != 0) {
        if (kept == 0) return;  // nothing passed: the band learns nothing
        VecMean(a->eventIld, kept, &ildDb);
        scoreWeight = kRobustScoreWeight;
    } else {
        VecMean(a->eventIld, a->eventCount, &ildDb);
        power = BandPowerFromSums(signals.squareSumLeft, signals.squareSumRight, frame);
    }
    if (a->listener.bandFeaturesReady != nullptr)
        a->listener.bandFeaturesReady(a->listener.owner, band, itdSeconds, ildDb, power);
    if (a->robustCues != 0)
        ScorePositionsWeighted(a, itdSeconds, ildDb, scoreWeight);
    else
        ScorePositions(a, itdSeconds, ildDb, power);
}

// The last H samples of the band signals become band b's tails.
void CopyTails(Analysis* a, int32_t band, const double* bandLeft, const double* bandRight) {
    const int32_t start = a->blockSize - a->tailLength;
    CopySamples(bandLeft + start, a->tailLeft[band], a->tailLength);
    CopySamples(bandRight + start, a->tailRight[band], a->tailLength);
}

// One frame's analysis, possibly over several calls: which samples, whether
// silent, and the next band.
struct FrameRun {
    double* left = nullptr;
    double* right = nullptr;
    bool silent = false;
    int32_t nextBand = 0;
};

// Largest sample magnitude (full scale 1) the band filters are given: 600 dB
// over full scale, beyond any recording and far below where a filter state,
// a band power or a position score would overflow.
constexpr double kLargestUsableSample = 1e30;

// VecMulConst(scale) of both ears, then VecSum of each (index order, the two
// chains side by side; in partial sums on the paths that round freely) and
// whether every sample of both ears is finite and no larger than
// kLargestUsableSample, in one pass.
bool ScaleSumAndCheck(BandFilterPath path, double scale, double* left, double* right, int32_t length,
                      double* sumLeft, double* sumRight) {
    // VecMulConst leaves the samples as they are for 1 and zeroes them for 0.
    const bool multiply = scale != 1.0 && scale != 0.0;
    bool usable = false;
    if (multiply &&
        FusedScaleSumAndCheck(path, scale, left, right, length, kLargestUsableSample, sumLeft, sumRight, &usable))
        return usable;
    if (!multiply) {
        VecMulConst(scale, left, length);
        VecMulConst(scale, right, length);
    }
    double first = 0.0;
    double second = 0.0;
    int32_t outside = 0;
    for (int32_t i = 0; i < length; ++i) {
        double l = left[i];
        double r = right[i];
        if (multiply) {
            l = scale * l;
            r = scale * r;
            left[i] = l;
            right[i] = r;
        }
        first += l;
        second += r;
        outside |= !(std::fabs(l) <= kLargestUsableSample);
        outside |= !(std::fabs(r) <= kLargestUsableSample);
    }
    *sumLeft = first;
    *sumRight = second;
    return outside == 0;
}

// Steps 1 to 3 and the silence test (frameFill is reset by the collection).
void BeginFrame(Analysis* a, FrameRun* run) {
    const int32_t frame = a->blockSize;
    a->dbBandIndex = 0;
    // The sums do not depend on the band: a frame is silent in all bands or none.
    double sumLeft = 0.0;
    double sumRight = 0.0;
    const bool usable =
        ScaleSumAndCheck(WorkPath(a), 1.0 / a->fullScale, run->left, run->right, frame, &sumLeft, &sumRight);
    BeginFrameHistory(a);
    run->silent = !(std::fabs(sumLeft) > a->silenceThreshold) && !(std::fabs(sumRight) > a->silenceThreshold);
    // A NaN, an infinity or an absurdly large sample in either ear is passed
    // over like a silent frame: in the filters' delay lines it would spoil
    // every later frame of the band.
    if (!usable) run->silent = true;
    run->nextBand = 0;
}

// Step 4 for bands nextBand ... below `until`, a filter group at a time. In
// a silent frame the band buffers still hold the band filtered last, and
// that is what every tail receives.
void AnalyseBands(Analysis* a, FrameRun* run, int32_t until) {
    const int32_t frame = a->blockSize;
    FrameWorkspace* w = a->frameWorkspace;
    const BandFilterPath path = WorkPath(a);
    const int32_t lanes = w != nullptr ? w->lanes : 1;
    until = std::min(until, a->bandCount);
    while (run->nextBand < until) {
        const int32_t first = run->nextBand;
        const int32_t count = std::min(lanes, a->bandCount - first);
        BandSignals signals[kMaxBandGroup];
        const bool lastGroup = first + count == a->bandCount;
        for (int32_t i = 0; i < count; ++i) {
            if (w != nullptr && !(lastGroup && i == count - 1)) {
                // Per band: left, right, envelope.
                const size_t f = static_cast<size_t>(frame);
                double* slot = w->groupSignals + 3 * static_cast<size_t>(i) * f;
                signals[i].left = slot;
                signals[i].right = slot + f;
                signals[i].envelope = slot + 2 * f;
            } else {
                // The band filtered last goes straight into the band buffers.
                signals[i].left = a->bandLeft;
                signals[i].right = a->bandRight;
                signals[i].envelope = a->envelope;
            }
            if (w != nullptr) {
                signals[i].events = w->groupEvents + static_cast<size_t>(i) * static_cast<size_t>(frame);
                const size_t crossingRoom = static_cast<size_t>(frame / 2 + 1);
                signals[i].crossingsLeft = w->groupCrossings + static_cast<size_t>(2 * i) * crossingRoom;
                signals[i].crossingsRight = signals[i].crossingsLeft + crossingRoom;
            } else {
                signals[i].events = a->eventIndices;
            }
        }
        if (!run->silent) {
            BandGroupWork work;
            work.squares = a->squares;
            work.track = a->envelopeTrack;
            work.interleavedA = w != nullptr ? w->interleaved : nullptr;
            work.interleavedB = w != nullptr ? w->interleaved + static_cast<size_t>(kMaxBandGroup) * frame : nullptr;
            work.crossingMasks = w != nullptr ? w->crossingMasks : nullptr;
            work.trackDecay = kTrackDecay;
            work.trackAttack = kTrackAttack;
            work.restartFactor = a->peakRestartFactor;
            work.eventCapacity = std::min(HalfFrameCapacity(frame), frame);
            // Only the band buffers keep an envelope: that of the last band.
            work.keepEnvelopes = lastGroup;
            work.crossingTailLength = a->tailLength;
            work.crossingSegmentLength = a->segmentLength;
            FilterBandGroup(path, a->bandFilters + first, count, run->left, run->right, frame, work, signals);
        }
        for (int32_t i = 0; i < count; ++i) {
            const int32_t band = first + i;
            ChooseDatabaseBand(a, a->centreFreqs[band]);
            if (!run->silent) AnalyseBandSignals(a, band, signals[i], w != nullptr);
            PushBandHistory(a, band);
            if (run->silent)
                CopyTails(a, band, a->bandLeft, a->bandRight);
            else
                CopyTails(a, band, signals[i].left, signals[i].right);
        }
        run->nextBand = first + count;
    }
}

// Step 5.
void EndFrame(Analysis* a) {
    PublishHistories(a);
    ++a->framesAnalysed;
}

void AnalyseFrame(Analysis* a) {
    FrameRun run;
    run.left = a->frameLeft;
    run.right = a->frameRight;
    BeginFrame(a, &run);
    AnalyseBands(a, &run, a->bandCount);
    EndFrame(a);
}

// --- Spread analysis of a held frame ---

FrameRun HeldRun(FrameWorkspace* w) {
    FrameRun run;
    run.left = w->heldLeft;
    run.right = w->heldRight;
    run.silent = w->silent != 0;
    run.nextBand = w->nextBand;
    return run;
}

// Works on the held frame up to band `until`; hands it over when done. A
// frame whose band count no longer holds (the owner changed the filters
// without finishing it first) is dropped.
void ContinueHeldFrame(Analysis* a, int32_t until) {
    FrameWorkspace* w = a->frameWorkspace;
    if (w == nullptr || !w->held) return;
    if (w->bandCount != a->bandCount || w->frameLength != a->blockSize) {
        w->held = 0;
        return;
    }
    FrameRun run = HeldRun(w);
    if (!w->begun) {
        BeginFrame(a, &run);
        w->begun = 1;
        w->silent = run.silent ? 1 : 0;
    }
    AnalyseBands(a, &run, until);
    w->nextBand = run.nextBand;
    if (w->nextBand >= w->bandCount) {
        w->held = 0;
        w->begun = 0;
        EndFrame(a);
    }
}

// The collected frame is copied aside and analysed over the next calls:
// callsAhead of them at least come before the next frame completes, so each
// takes an even share of the filter groups.
void HoldFrame(Analysis* a, int32_t callsAhead) {
    FrameWorkspace* w = a->frameWorkspace;
    const int32_t frame = a->blockSize;
    CopySamples(a->frameLeft, w->heldLeft, frame);
    CopySamples(a->frameRight, w->heldRight, frame);
    const int32_t groups = (a->bandCount + w->lanes - 1) / w->lanes;
    const int32_t groupsPerCall = (groups + callsAhead - 1) / callsAhead;
    w->held = 1;
    w->begun = 0;
    w->silent = 0;
    w->nextBand = 0;
    w->bandCount = a->bandCount;
    w->bandsPerCall = std::max(1, groupsPerCall * w->lanes);
}

}  // namespace

// --- Frame features ---

int32_t DetectEvents(const double* envelope, double* track, int32_t length, double restartFactor, int32_t* events,
                     int32_t capacity) {
    if (length < 1) return 0;
    int32_t count = 0;
    auto append = [&](int32_t index) {
        if (count < capacity) events[count++] = index;
    };
    int32_t restart = 0;
    double atRestart = 0.0;  // track[restart]
    double previous = 0.0;   // track[i - 1]
    double previousEnvelope = envelope[0];
    track[0] = 0.0;
    for (int32_t i = 1; i < length; ++i) {
        const double e = envelope[i];
        double t;
        if (e >= previous) {
            t = e;
        } else if (previousEnvelope < previous) {
            t = kTrackDecay * previous + kTrackAttack * e;
        } else {
            // The envelope has just turned down after reaching the track.
            t = restartFactor * e;
            if (t < atRestart && restart != 0) append(restart);
            restart = i;
            atRestart = t;
        }
        track[i] = t;
        previous = t;
        previousEnvelope = e;
    }
    append(restart);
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

// --- Processing ---

void ProcessBlock(Analysis* analysis, const double* inLeft, const double* inRight, double* outLeft,
                  double* outRight) {
    if (analysis == nullptr) return;
    if (inLeft == nullptr || inRight == nullptr) return;
    if (static_cast<int64_t>(analysis->database.dbBandCount) * analysis->database.positionCount == 0) return;
    if (analysis->skipProcessing == 1) return;

    const int32_t length = analysis->hostBlockLength;
    if (length <= 0) return;
    if (outLeft != nullptr) CopySamples(inLeft, outLeft, length);
    if (outRight != nullptr) CopySamples(inRight, outRight, length);

    // With the frame buffers released (stopped) the audio only passes through.
    if (!FrameAnalysisReady(analysis)) return;
    const int32_t frame = analysis->blockSize;
    if (analysis->frameFill < 0 || analysis->frameFill >= frame) analysis->frameFill = 0;

    // A held frame gets its share of this call first.
    FrameWorkspace* w = analysis->frameWorkspace;
    if (w != nullptr && w->held) ContinueHeldFrame(analysis, w->nextBand + w->bandsPerCall);
    // Spread only when at least two calls come before the next frame completes.
    const int32_t callsAhead = frame / length;
    const bool spread = analysis->spreadFrameAnalysis != 0 && w != nullptr && callsAhead >= 2;

    int32_t taken = 0;
    while (taken < length) {
        const int32_t chunk = std::min(length - taken, frame - analysis->frameFill);
        CopySamples(inLeft + taken, analysis->frameLeft + analysis->frameFill, chunk);
        CopySamples(inRight + taken, analysis->frameRight + analysis->frameFill, chunk);
        analysis->frameFill += chunk;
        taken += chunk;
        if (analysis->frameFill == frame) {
            analysis->frameFill = 0;
            // The frame before is handed over first, whatever remains of it.
            if (w != nullptr && w->held) ContinueHeldFrame(analysis, analysis->bandCount);
            if (spread)
                HoldFrame(analysis, callsAhead);
            else
                AnalyseFrame(analysis);
        }
    }
}

void FinishHeldFrame(Analysis* analysis) {
    if (analysis == nullptr || analysis->frameWorkspace == nullptr || !analysis->frameWorkspace->held) return;
    if (!FrameAnalysisReady(analysis)) {
        DropHeldFrame(analysis);
        return;
    }
    ContinueHeldFrame(analysis, analysis->bandCount);
}
