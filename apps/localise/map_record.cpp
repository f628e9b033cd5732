/*
 * Accumulates per-frame analysis columns into a fixed set of time bins that coarsen as the
 * recording grows. MakeMapRecord sizes the arrays, then RecordMapFrame adds each frame to the bin
 * given by frames / framesPerBin, and RecordMapSources marks the bin of the frame just recorded,
 * so it must follow that frame's RecordMapFrame. When the index passes the last bin, Coarsen folds
 * pairs through MergeBins and doubles framesPerBin. The MapBin functions turn sums and counts back
 * into seconds and means.
 */
#include "apps/localise/map_record.h"

#include <algorithm>
#include <cmath>

namespace {

// Both factors are widened before multiplying, so a large map does not overflow 32-bit arithmetic.
size_t Cell(const MapRecord& r, int32_t bin, int32_t position) {
    return static_cast<size_t>(bin) * static_cast<size_t>(r.positionCount) + static_cast<size_t>(position);
}

void ClearBin(MapRecord* r, int32_t bin) {
    for (int32_t p = 0; p < r->positionCount; ++p) {
        r->probabilitySums[Cell(*r, bin, p)] = 0.0;
        r->estimateCounts[Cell(*r, bin, p)] = 0;
        r->sourceCounts[Cell(*r, bin, p)] = 0;
    }
    const size_t b = static_cast<size_t>(bin);
    // A negative trackFirst is what MergeBins and RecordMapFrame test to see that a bin holds no
    // tracked frame.
    r->trackFirst[b] = r->trackLast[b] = r->trackLow[b] = r->trackHigh[b] = -1;
    r->binFrames[b] = 0;
}

// Bin `to` becomes bins a and b (a before b) together.
void MergeBins(MapRecord* r, int32_t to, int32_t a, int32_t b) {
    for (int32_t p = 0; p < r->positionCount; ++p) {
        r->probabilitySums[Cell(*r, to, p)] = r->probabilitySums[Cell(*r, a, p)] + r->probabilitySums[Cell(*r, b, p)];
        r->estimateCounts[Cell(*r, to, p)] = r->estimateCounts[Cell(*r, a, p)] + r->estimateCounts[Cell(*r, b, p)];
        r->sourceCounts[Cell(*r, to, p)] = r->sourceCounts[Cell(*r, a, p)] + r->sourceCounts[Cell(*r, b, p)];
    }
    const size_t t = static_cast<size_t>(to), i = static_cast<size_t>(a), j = static_cast<size_t>(b);
    // A bin without a track contributes nothing, and two such bins merge to -1. With first, last,
    // low, high of 3, 7, 2, 9 in a and 5, 4, 4, 12 in b, the result is 3, 4, 2, 12.
    const bool first = r->trackFirst[i] >= 0, second = r->trackFirst[j] >= 0;
    const int32_t trackFirst = first ? r->trackFirst[i] : r->trackFirst[j];
    const int32_t trackLast = second ? r->trackLast[j] : r->trackLast[i];
    int32_t low = first ? r->trackLow[i] : r->trackLow[j];
    int32_t high = first ? r->trackHigh[i] : r->trackHigh[j];
    if (first && second) {
        low = std::min(low, r->trackLow[j]);
        high = std::max(high, r->trackHigh[j]);
    }
    // Written only after all reads, because `to` is the same bin as a when Coarsen merges bin 0.
    r->trackFirst[t] = trackFirst;
    r->trackLast[t] = trackLast;
    r->trackLow[t] = low;
    r->trackHigh[t] = high;
    r->binFrames[t] = r->binFrames[i] + r->binFrames[j];
}

// Halves the bins in use: every bin then spans twice the frames.
void Coarsen(MapRecord* r) {
    const int32_t half = r->binCapacity / 2;
    // Ascending order lets the merge run in place: bin n is written from 2n and 2n + 1, and later
    // steps read only higher bins.
    for (int32_t bin = 0; bin < half; ++bin) MergeBins(r, bin, 2 * bin, 2 * bin + 1);
    // The upper half has been folded down already; it must be zeroed because later frames add to
    // whatever is there.
    for (int32_t bin = half; bin < r->binCapacity; ++bin) ClearBin(r, bin);
    r->binCount = half;
    r->framesPerBin *= 2;
}

}  // namespace

void MakeMapRecord(MapRecord* r, int32_t positionCount, double frameSeconds, int32_t binCapacity) {
    ReleaseMapRecord(r);
    r->positionCount = std::max(0, positionCount);
    r->frameSeconds = frameSeconds;
    // Coarsen pairs bins, so an odd capacity would leave the last one without a partner: 5 becomes
    // 6, and 0 becomes 2.
    r->binCapacity = std::max(2, binCapacity + (binCapacity & 1));
    const size_t cells = static_cast<size_t>(r->binCapacity) * static_cast<size_t>(r->positionCount);
    const size_t bins = static_cast<size_t>(r->binCapacity);
    r->probabilitySums.assign(cells, 0.0);
    r->estimateCounts.assign(cells, 0);
    r->sourceCounts.assign(cells, 0);
    r->trackFirst.assign(bins, -1);
    r->trackLast.assign(bins, -1);
    r->trackLow.assign(bins, -1);
    r->trackHigh.assign(bins, -1);
    r->binFrames.assign(bins, 0);
}

void ReleaseMapRecord(MapRecord* r) { *r = MapRecord(); }

void RecordMapFrame(MapRecord* r, const double* broadband, int32_t estimatePosition, int32_t trackPosition) {
    // A record that was released or never made has capacity 0 and ignores frames.
    if (r->binCapacity == 0) return;
    int64_t bin = r->frames / r->framesPerBin;
    // With 4 bins of 1 frame, the fifth frame gives index 4; after coarsening to 2 frames per bin
    // it lands in bin 2, the first cleared one.
    if (bin >= r->binCapacity) {
        Coarsen(r);
        bin = r->frames / r->framesPerBin;
    }
    const int32_t b = static_cast<int32_t>(bin);
    r->binCount = std::max(r->binCount, b + 1);
    for (int32_t p = 0; p < r->positionCount; ++p) {
        const double value = broadband[p];
        // One NaN or infinity would spoil the sum for good. A skipped value still counts in
        // binFrames, so it weighs as zero in the mean.
        if (std::isfinite(value)) r->probabilitySums[Cell(*r, b, p)] += value;
    }
    if (estimatePosition >= 0 && estimatePosition < r->positionCount) ++r->estimateCounts[Cell(*r, b, estimatePosition)];
    const size_t i = static_cast<size_t>(b);
    if (trackPosition >= 0 && trackPosition < r->positionCount) {
        if (r->trackFirst[i] < 0) {
            r->trackFirst[i] = r->trackLow[i] = r->trackHigh[i] = trackPosition;
        } else {
            r->trackLow[i] = std::min(r->trackLow[i], trackPosition);
            r->trackHigh[i] = std::max(r->trackHigh[i], trackPosition);
        }
        r->trackLast[i] = trackPosition;
        r->tracked = true;
    }
    ++r->binFrames[i];
    ++r->frames;
}

void RecordMapSources(MapRecord* r, const double* azimuthsDeg, int32_t count) {
    if (r->frames == 0 || r->positionCount < 2) return;
    // RecordMapFrame has already advanced the frame count, so the latest frame is frames - 1.
    const int32_t bin = static_cast<int32_t>((r->frames - 1) / r->framesPerBin);
    const double step = 180.0 / (r->positionCount - 1);
    for (int32_t s = 0; s < count; ++s) {
        if (!std::isfinite(azimuthsDeg[s])) continue;
        // With 37 positions the step is 5 degrees, so azimuth 12 gives 102 / 5 = 20.4 and marks
        // position 20. Clamping keeps the index within 0 ... positionCount - 1.
        const double index = std::round((std::clamp(azimuthsDeg[s], -90.0, 90.0) + 90.0) / step);
        ++r->sourceCounts[Cell(*r, bin, static_cast<int32_t>(index))];
        r->sourcesMarked = true;
    }
}

double MapRecordSeconds(const MapRecord& r) { return static_cast<double>(r.frames) * r.frameSeconds; }

double MapBinStartSeconds(const MapRecord& r, int32_t bin) {
    return static_cast<double>(bin) * static_cast<double>(r.framesPerBin) * r.frameSeconds;
}

double MapBinEndSeconds(const MapRecord& r, int32_t bin) {
    // Uses the frames actually held, so a partly filled last bin ends where the recording does: 10
    // frames at 4 per bin end bin 2 after 2 frames, not 4.
    return MapBinStartSeconds(r, bin) + r.binFrames[static_cast<size_t>(bin)] * r.frameSeconds;
}

double MapBinMean(const MapRecord& r, int32_t bin, int32_t position) {
    const int32_t frames = r.binFrames[static_cast<size_t>(bin)];
    if (frames == 0) return 0.0;
    return r.probabilitySums[Cell(r, bin, position)] / frames;
}
