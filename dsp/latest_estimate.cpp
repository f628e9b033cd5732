/*
 * Picks the position with the largest value in the newest column of the broadband history and
 * converts its index to an azimuth, then does the same for the tracker's position when there is
 * one. Each early return hands back the default estimate, whose frame of -1 tells the caller that
 * nothing was read.
 */
#include "dsp/latest_estimate.h"

#include "dsp/analysis.h"

double PositionAzimuthDeg(int32_t position, int32_t positionCount) {
    // Keeps the divisor above 0; with 5 positions, index 1 gives -90 + 180 / 4 = -45.
    if (positionCount < 2) return 0.0;
    return -90.0 + 180.0 * position / (positionCount - 1);
}

BroadbandEstimate LatestBroadbandEstimate(const Analysis* analysis) {
    BroadbandEstimate estimate;
    if (analysis == nullptr) return estimate;
    const PositionHistoryView histories = ViewPositionHistories(analysis);
    if (histories.bandHistory == nullptr || histories.historyCount < 1) return estimate;
    const double* newest = histories.bandHistory[0];
    const int32_t rows = histories.positionRows;
    if (newest == nullptr || rows < 1) return estimate;
    estimate.frame = analysis->framesAnalysed;
    int32_t best = 0;
    for (int32_t p = 1; p < rows; ++p) {
        if (newest[p] > newest[best]) best = p;
    }
    estimate.position = best;
    estimate.azimuthDeg = PositionAzimuthDeg(best, rows);
    estimate.peak = newest[best];
    estimate.learned = FrameBandsLearned(analysis) > 0 && estimate.peak > 0.0;
    estimate.inputUnusable = FrameInputUnusable(analysis);
    // A track over another number of positions is ignored, because its index would give a wrong
    // azimuth with rows.
    const int32_t tracked = analysis->settings.trackSeconds > 0.0 && analysis->track.positionCount == rows
                                ? TrackedPosition(&analysis->track)
                                : -1;
    estimate.tracked = tracked >= 0;
    if (estimate.tracked) {
        estimate.trackedPosition = tracked;
        estimate.trackedAzimuthDeg = PositionAzimuthDeg(tracked, rows);
    }
    return estimate;
}
