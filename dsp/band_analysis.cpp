// Band orchestration: a frame's scaling and silence test, its bands a
// filter group at a time, every band's cues from the joined-crossing path,
// the score, the history push and the tails, and the frame's hand-over.
// [audio thread] Nothing here allocates, locks or waits.
#include "dsp/band_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/band_filter_bank.h"
#include "dsp/frame_features.h"
#include "dsp/joined_crossings.h"
#include "dsp/robust_cues.h"
#include "dsp/vec_iir.h"

namespace {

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

// Capacity of the per-event and per-segment arrays of a frame of length F.
int32_t HalfFrameCapacity(int32_t frameLength) { return frameLength / 2 + 1; }

// Band b of a frame that is not silent, on the band's filtered signals: the
// events' ILDs (given in groupIlds, or worked out here when null) and ITDs
// (from the joined crossing lists), their means, the band power, the
// owner's cue notification and the position score.
void AnalyseBandSignals(Analysis* a, int32_t band, const BandSignals& signals, const double* groupIlds) {
    FrameAssembly& frames = a->frames;
    FrameWorkspace& w = frames.workspace;
    const int32_t frame = a->settings.frameLength;
    const int32_t capacity = HalfFrameCapacity(frame);
    const int32_t* events = signals.events;
    frames.eventCount = signals.eventCount;

    const int32_t segment = a->constants.segmentLength;
    const int32_t tailLength = a->constants.tailLength;
    const double sampleRate = static_cast<double>(a->stream.sampleRate);
    const double secondsPerSample = !BandFilterPathIsExact(w.path) ? 1.0 / sampleRate : 0.0;
    const size_t joinedRoom = static_cast<size_t>(frame) + 2;
    const JoinedSignal joinedLeft{frames.tailLeft[band], signals.left, tailLength};
    const JoinedSignal joinedRight{frames.tailRight[band], signals.right, tailLength};
    const int32_t firstEvent = frames.eventCount > 0 ? std::min(events[0], tailLength) : tailLength;
    CrossingCursor left, right;
    left.joined = joinedLeft;
    left.indices = w.joinedIndices;
    left.fractions = w.joinedFractions;
    left.count = JoinCrossings(w.path, frames.tailLeft[band], tailLength, firstEvent, signals.left,
                               signals.crossingsLeft, signals.crossingCountLeft, w.joinedIndices);
    right.joined = joinedRight;
    right.indices = w.joinedIndices + joinedRoom;
    right.fractions = w.joinedFractions + joinedRoom;
    right.count = JoinCrossings(w.path, frames.tailRight[band], tailLength, firstEvent, signals.right,
                                signals.crossingsRight, signals.crossingCountRight, w.joinedIndices + joinedRoom);
    if (groupIlds != nullptr)
        std::copy(groupIlds, groupIlds + frames.eventCount, frames.eventIld);
    else
        EventIlds(w.path, w.eventEnergies, joinedLeft, joinedRight, events, frames.eventCount, segment,
                  frames.eventIld);
    const bool robust = a->settings.cues == CueChoice::Robust;
    int32_t kept = 0;  // events whose cues count
    for (int32_t i = 0; i < frames.eventCount; ++i) {
        const int32_t event = events[i];
        const int32_t countLeft =
            SegmentCrossings(&left, event, segment, sampleRate, secondsPerSample, frames.crossingsLeft, capacity);
        const int32_t countRight =
            SegmentCrossings(&right, event, segment, sampleRate, secondsPerSample, frames.crossingsRight, capacity);
        // An event without a matched crossing pair has no ITD: it stays out
        // of the band's mean instead of counting as 0.
        const int32_t matched = MatchItdCandidates(frames.crossingsLeft, countLeft, frames.crossingsRight,
                                                   countRight, frames.itdCandidates, capacity);
        double eventItd = a->settings.unmatchedItdAsZero != 0 ? 0.0 : kNoItd;
        if (matched > 0) VecMean(frames.itdCandidates, matched, &eventItd);
        if (robust) {
            ExtractSegment(signals.left, frames.tailLeft[band], event, tailLength, segment, frames.segmentLeft);
            ExtractSegment(signals.right, frames.tailRight[band], event, tailLength, segment, frames.segmentRight);
            // The passing events' cues move to the front of the arrays.
            if (!RobustEventPasses(frames.segmentLeft, frames.segmentRight, segment, eventItd, sampleRate,
                                   a->filterbank.centreFreqs[band]))
                continue;
            frames.eventIld[kept] = frames.eventIld[i];
        }
        frames.eventItd[kept++] = eventItd;
    }

    double itdSeconds = MeanOfFinite(frames.eventItd, kept);
    if (a->settings.unmatchedItdAsZero != 0 && kept == 0) itdSeconds = 0.0;
    double ildDb = 0.0;
    double power = 0.0;
    if (robust) {
        if (kept == 0) return;  // nothing passed: the band learns nothing
        VecMean(frames.eventIld, kept, &ildDb);
    } else {
        VecMean(frames.eventIld, frames.eventCount, &ildDb);
        power = BandPowerFromSums(signals.squareSumLeft, signals.squareSumRight, frame);
    }
    if (a->listener.bandFeaturesReady != nullptr)
        a->listener.bandFeaturesReady(a->listener.owner, band, itdSeconds, ildDb, power);
    if (robust)
        ScorePositionsWeighted(&a->estimate, a->database, w.path, a->settings.sharpness, itdSeconds, ildDb,
                               kRobustScoreWeight);
    else
        ScorePositions(&a->estimate, a->database, w.path, a->settings.sharpness, itdSeconds, ildDb, power);
}

// Largest sample magnitude (full scale 1) the band filters are given: 600 dB
// over full scale, beyond any recording and far below where a filter state,
// a band power or a position score would overflow.
constexpr double kLargestUsableSample = 1e30;

// VecMulConst(scale) of both ears, then the sum of squares of each (index
// order, the two chains side by side; in partial sums on the paths that
// round freely) and whether every sample of both ears is finite and no
// larger than kLargestUsableSample, in one pass.
bool ScaleEnergyAndCheck(BandFilterPath path, double scale, double* left, double* right, int32_t length,
                         double* energyLeft, double* energyRight) {
    // VecMulConst leaves the samples as they are for 1 and zeroes them for 0.
    const bool multiply = scale != 1.0 && scale != 0.0;
    bool usable = false;
    if (multiply && FusedScaleEnergyAndCheck(path, scale, left, right, length, kLargestUsableSample, energyLeft,
                                             energyRight, &usable))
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
        first += l * l;
        second += r * r;
        outside |= !(std::fabs(l) <= kLargestUsableSample);
        outside |= !(std::fabs(r) <= kLargestUsableSample);
    }
    *energyLeft = first;
    *energyRight = second;
    return outside == 0;
}

// The trained mode's broadband column: the model's mean posterior over the
// frame; a frame without a passing model frame keeps the previous column
// and learns nothing.
void TakeTrainedColumn(Analysis* a) {
    PositionHistories& h = a->histories;
    if (h.bandHistory == nullptr || h.historyCount < 1) return;
    double* newest = h.bandHistory[0];
    const int32_t rows = h.positionRows;
    const int32_t frames = TrainedFrameColumn(&a->trained, newest, rows);
    a->estimate.bandsLearned = frames;
    if (frames == 0) {
        if (h.historyColumns > 1)
            std::copy(newest + rows, newest + 2 * rows, newest);
        else
            std::fill(newest, newest + rows, 0.0);
    }
}

}  // namespace

void BeginFrame(Analysis* a, FrameRun* run) {
    const int32_t frame = a->settings.frameLength;
    a->estimate.dbBandIndex = 0;
    a->estimate.bandsLearned = 0;
    // The energies do not depend on the band: a frame is silent in all bands
    // or none. Silent: no more energy in either ear than one sample at the
    // threshold, so a loud frame whose samples sum to about 0 is analysed
    // and a frame of digital silence (energy 0) never is.
    double energyLeft = 0.0;
    double energyRight = 0.0;
    const bool usable = ScaleEnergyAndCheck(a->frames.workspace.path, 1.0 / a->stream.fullScale, run->left, run->right,
                                            frame, &energyLeft, &energyRight);
    BeginFrameHistory(&a->histories);
    const double silentEnergy = a->stream.silenceThreshold * a->stream.silenceThreshold;
    run->silent = !(energyLeft > silentEnergy) && !(energyRight > silentEnergy);
    // A NaN, an infinity or an absurdly large sample in either ear is passed
    // over like a silent frame: in the filters' delay lines it would spoil
    // every later frame of the band.
    if (!usable) run->silent = true;
    a->estimate.inputUnusable = usable ? 0 : 1;
    run->nextBand = 0;
}

// In a silent frame nothing is filtered: the band buffers still hold the
// band filtered last, and that is what every tail receives.
void AnalyseBands(Analysis* a, FrameRun* run, int32_t until) {
    FrameAssembly& frames = a->frames;
    FrameWorkspace& w = frames.workspace;
    const int32_t frame = a->settings.frameLength;
    const size_t f = static_cast<size_t>(frame);
    const size_t crossingRoom = static_cast<size_t>(HalfFrameCapacity(frame));
    until = std::min(until, a->settings.bandCount);
    while (run->nextBand < until) {
        const int32_t first = run->nextBand;
        const int32_t count = std::min(w.lanes, a->settings.bandCount - first);
        BandSignals signals[kMaxBandGroup];
        const bool lastGroup = first + count == a->settings.bandCount;
        for (int32_t i = 0; i < count; ++i) {
            if (!(lastGroup && i == count - 1)) {
                // Per band: left, right, envelope.
                double* slot = w.groupSignals + 3 * static_cast<size_t>(i) * f;
                signals[i].left = slot;
                signals[i].right = slot + f;
                signals[i].envelope = slot + 2 * f;
            } else {
                // The band filtered last goes straight into the band buffers.
                signals[i].left = frames.bandLeft;
                signals[i].right = frames.bandRight;
                signals[i].envelope = frames.envelope;
            }
            signals[i].events = w.groupEvents + static_cast<size_t>(i) * f;
            signals[i].crossingsLeft = w.groupCrossings + static_cast<size_t>(2 * i) * crossingRoom;
            signals[i].crossingsRight = signals[i].crossingsLeft + crossingRoom;
        }
        if (!run->silent) {
            BandGroupWork work;
            work.squares = frames.squares;
            work.track = frames.envelopeTrack;
            work.interleavedA = w.interleaved;
            work.interleavedB = w.interleaved + static_cast<size_t>(kMaxBandGroup) * f;
            work.crossingMasks = w.crossingMasks;
            work.trackDecay = kTrackDecay;
            work.trackAttack = kTrackAttack;
            work.restartFactor = a->constants.peakRestartFactor;
            work.eventCapacity = std::min(HalfFrameCapacity(frame), frame);
            // Only the band buffers keep an envelope: that of the last band.
            work.keepEnvelopes = lastGroup;
            work.crossingTailLength = a->constants.tailLength;
            work.crossingSegmentLength = a->constants.segmentLength;
            FilterBandGroup(w.path, a->filterbank.bandFilters + first, count, run->left, run->right, frame, work,
                            signals);
        }
        // The group's event ILDs together where the path allows it.
        bool groupIlds = false;
        if (!run->silent) {
            JoinedSignal lefts[kMaxBandGroup], rights[kMaxBandGroup];
            const int32_t* events[kMaxBandGroup];
            int32_t eventCounts[kMaxBandGroup];
            double* ilds[kMaxBandGroup];
            for (int32_t i = 0; i < count; ++i) {
                lefts[i] = JoinedSignal{frames.tailLeft[first + i], signals[i].left, a->constants.tailLength};
                rights[i] = JoinedSignal{frames.tailRight[first + i], signals[i].right, a->constants.tailLength};
                events[i] = signals[i].events;
                eventCounts[i] = signals[i].eventCount;
                ilds[i] = w.groupIlds + static_cast<size_t>(i) * f;
            }
            groupIlds = GroupEventIlds(w.path, lefts, rights, events, eventCounts, count,
                                       a->constants.segmentLength, ilds);
        }
        for (int32_t i = 0; i < count; ++i) {
            const int32_t band = first + i;
            ChooseDatabaseBand(&a->estimate, a->database, a->filterbank.centreFreqs[band]);
            if (!run->silent)
                AnalyseBandSignals(a, band, signals[i], groupIlds ? w.groupIlds + static_cast<size_t>(i) * f : nullptr);
            PushBandHistory(&a->histories, &a->estimate, band, a->settings.bandCount);
            if (run->silent)
                CopyBandTails(&frames, band, frames.bandLeft, frames.bandRight, frame, a->constants.tailLength);
            else
                CopyBandTails(&frames, band, signals[i].left, signals[i].right, frame, a->constants.tailLength);
        }
        run->nextBand = first + count;
    }
}

void EndFrame(Analysis* a) {
    if (TrainedModelInUse(a)) TakeTrainedColumn(a);
    PublishHistories(a);
    ++a->framesAnalysed;
}

void AnalyseFrame(Analysis* a) {
    FrameRun run;
    run.left = a->frames.frameLeft;
    run.right = a->frames.frameRight;
    BeginFrame(a, &run);
    AnalyseBands(a, &run, a->settings.bandCount);
    EndFrame(a);
}
