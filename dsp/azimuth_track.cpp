/*
 * Blends successive score columns into a running average per position and finds its peak. The
 * started flag links the calls: the first update after a make or reset replaces the integral
 * outright.
 */
#include "dsp/azimuth_track.h"

#include <cmath>

#include "dsp/zeroed_array.h"

bool MakeAzimuthTrack(AzimuthTrack* track, int32_t positionCount) {
    ReleaseAzimuthTrack(track);
    track->integral = MakeZeroedArray<double>(positionCount);
    if (track->integral == nullptr) return false;
    // Set only once the array exists, so after a failed make the count stays 0 and the reset loop
    // never touches the null integral.
    track->positionCount = positionCount;
    return true;
}

void ReleaseAzimuthTrack(AzimuthTrack* track) {
    ReleaseZeroedArray(track->integral);
    *track = AzimuthTrack();
}

void SetAzimuthTrackTime(AzimuthTrack* track, double frameSeconds, double trackSeconds) {
    // Frames of 0.01 s with a 0.1 s track time give exp(-0.1), about 0.905, so the newest column
    // weighs about 0.095.
    track->keep = frameSeconds > 0.0 && trackSeconds > 0.0 ? std::exp(-frameSeconds / trackSeconds) : 0.0;
}

void ResetAzimuthTrack(AzimuthTrack* track) {
    for (int32_t p = 0; p < track->positionCount; ++p) track->integral[p] = 0.0;
    track->started = false;
}

void UpdateAzimuthTrack(AzimuthTrack* track, const double* newest) {
    if (track->integral == nullptr) return;
    const double keep = track->started ? track->keep : 0.0;
    for (int32_t p = 0; p < track->positionCount; ++p)
        track->integral[p] = keep * track->integral[p] + (1.0 - keep) * newest[p];
    track->started = true;
}

int32_t TrackedPosition(const AzimuthTrack* track) {
    if (!track->started || track->positionCount <= 0) return -1;
    int32_t best = 0;
    for (int32_t p = 1; p < track->positionCount; ++p)
        if (track->integral[p] > track->integral[best]) best = p;
    return best;
}
