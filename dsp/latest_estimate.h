// The broadband estimate of the latest analysed frame, read from the
// broadband position history: the position with the largest probability and
// that probability. A frame learned something when a band of it scored
// above 1 (a silent frame, or one whose bands gave no usable cue, did not).
#pragma once

#include <cstdint>

struct Analysis;

struct BroadbandEstimate {
    int64_t frame = -1;        // framesAnalysed when read; -1 with no history
    int32_t position = 0;      // 0 ... positionRows - 1 (the first of equal peaks)
    double azimuthDeg = 0.0;   // of position
    double peak = 0.0;         // its probability
    bool learned = false;      // the frame gave an estimate
    bool inputUnusable = false; // the frame was passed over: a sample not finite (or absurdly large)
    // The tracked estimate (settings.trackSeconds > 0, after the first frame that learned).
    bool tracked = false;
    int32_t trackedPosition = 0;
    double trackedAzimuthDeg = 0.0;
};

// Azimuth of position p of M: -90 + 180 p / (M - 1); 0 when M < 2.
double PositionAzimuthDeg(int32_t position, int32_t positionCount);

// Reads the newest broadband column. [audio thread, or the owner's thread
// while Process cannot run]
BroadbandEstimate LatestBroadbandEstimate(const Analysis* analysis);
