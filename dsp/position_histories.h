// The position histories: per band and for the broadband sum of all bands,
// the probabilities of the last historyColumns frames, newest column first.
// Made, re-made and released on the owner's thread [host thread]; moved on
// and filled by the frame analysis [audio thread].
#pragma once

#include <cstdint>

#include "dsp/position_estimate.h"

// historyCount (= bandCount + 1 when made) arrays of historyColumns x
// positionRows doubles; index 0 broadband, b + 1 band b. Each bandHistory[h]
// is a window into historyStorage[h], which holds historySlackColumns more
// columns: a new frame moves the window back by one column instead of moving
// the history, and only when the window reaches the front is the history
// moved to the back (once every historySlackColumns frames).
struct PositionHistories {
    int32_t historyColumns = 50;
    int32_t positionRows = 25;
    int32_t historyCount = 0;
    int32_t historySlackColumns = 0;
    double** bandHistory = nullptr;
    double** historyStorage = nullptr;
};

// count zeroed histories of the current shape, unless they exist.
void MakePositionHistories(PositionHistories* histories, int32_t count);
void ReleasePositionHistories(PositionHistories* histories);
// Zeroes every history.
void ZeroPositionHistories(PositionHistories* histories);
// Re-makes every history with columns frames (at least 1), keeping the
// newest min(old, new); count histories when none exist. Out of memory: the
// old ones stand.
void ResizePositionHistories(PositionHistories* histories, int32_t columns, int32_t countWhenAbsent);

// Opens a frame: the broadband history moves back one column, its newest zeroed.
void BeginFrameHistory(PositionHistories* histories);
// Band b's history moves back one column and takes the probabilities; they
// are then scaled by 2/bandCount and added to the broadband column.
void PushBandHistory(PositionHistories* histories, PositionEstimate* estimate, int32_t band, int32_t bandCount);
// Values in one history.
int32_t ValuesPerHistory(const PositionHistories& histories);
