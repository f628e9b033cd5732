// The tracked estimate: a leaky integral of the newest broadband column
// over the frames that learned something, T = keep x T + (1 - keep) x
// column with keep = exp(-frame length / track time), held through frames
// that learned nothing; the tracked azimuth is the position of its largest
// value. The column's values are sums of bounded band probabilities, so a
// frame in which more bands learned weighs more, whatever the input level.
// A plain record with make and release; the plug-in and the tools use it
// alike.
//
// Threads: make, release and the time change on the owner's thread [host
// thread]; reset, update and reading on the audio thread, where nothing
// allocates.
#pragma once

#include <cstdint>

struct AzimuthTrack {
    int32_t positionCount = 0;
    double keep = 0.0;              // share of the old integral a frame keeps
    double* integral = nullptr;     // positionCount values
    bool started = false;           // some frame has learned since the reset
};

// An integral for positionCount positions (zeroed), not started, keeping
// nothing until a time is set. False (and an empty track) when memory runs
// out or the count is not positive. [host thread]
bool MakeAzimuthTrack(AzimuthTrack* track, int32_t positionCount);
void ReleaseAzimuthTrack(AzimuthTrack* track);   // safe on an empty track and twice

// Frames of frameSeconds and the time constant trackSeconds; the integral
// stays. A time that is not positive keeps nothing. [audio thread]
void SetAzimuthTrackTime(AzimuthTrack* track, double frameSeconds, double trackSeconds);
// Forgets every frame: the next one that learns starts the track. [audio thread]
void ResetAzimuthTrack(AzimuthTrack* track);
// One frame's newest broadband column (positionCount values); only frames
// that learned something are given. [audio thread]
void UpdateAzimuthTrack(AzimuthTrack* track, const double* newest);
// The position of the integral's largest value (the first of equals); -1
// before the first update. [audio thread]
int32_t TrackedPosition(const AzimuthTrack* track);
