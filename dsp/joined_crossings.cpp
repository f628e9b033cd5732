// The joined-crossing path: crossing lists with the tails in front, the
// segments' crossings from them, and the event ILDs.
#include "dsp/joined_crossings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/frame_features.h"

namespace {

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

}  // namespace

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

bool GroupEventIlds(BandFilterPath path, const JoinedSignal* lefts, const JoinedSignal* rights,
                    const int32_t* const* events, const int32_t* counts, int32_t bands, int32_t segmentLength,
                    double* const* ildDb) {
    if (BandFilterPathIsExact(path)) return false;
    constexpr int32_t kBatch = 4;  // the fused energies' segments per step
    const double* left[kBatch];
    const double* right[kBatch];
    double* ild[kBatch];
    int32_t queued = 0;
    auto flush = [&] {
        double energyLeft[kBatch], energyRight[kBatch];
        FusedSegmentEnergiesAt(path, left, right, queued, segmentLength, energyLeft, energyRight);
        for (int32_t j = 0; j < queued; ++j) *ild[j] = IldFromEnergies(energyLeft[j], energyRight[j]);
        queued = 0;
    };
    for (int32_t b = 0; b < bands; ++b) {
        const int32_t tailLength = lefts[b].tailLength;
        for (int32_t i = 0; i < counts[b]; ++i) {
            const int32_t event = events[b][i];
            if (event + segmentLength <= tailLength) {
                left[queued] = lefts[b].tail + event;
                right[queued] = rights[b].tail + event;
            } else if (event < tailLength) {
                ildDb[b][i] = JoinedSegmentIldDb(lefts[b], rights[b], event, segmentLength);
                continue;
            } else {
                left[queued] = lefts[b].band + (event - tailLength);
                right[queued] = rights[b].band + (event - tailLength);
            }
            ild[queued++] = ildDb[b] + i;
            if (queued == kBatch) flush();
        }
    }
    if (queued > 0) flush();
    return true;
}
