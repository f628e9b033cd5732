// The rule of "Graph Bounds (X,Y,Z)" without windows: how six given bounds
// are clamped against the stored ones, and how many frames a history holds
// for an x max. The effect applies the result (histories, series, plots).
#pragma once

#include <cstdint>

constexpr int32_t kGraphBoundCount = 6;   // x min, x max (frames), y min, y max (degrees), z min, z max
// Frames a history may hold at most (x max is capped there).
constexpr int32_t kGraphMaxHistoryColumns = 10000;

struct GraphBoundsChange {
    double given[kGraphBoundCount] = {};    // the clamped values, written back to the caller's
    double stored[kGraphBoundCount] = {};   // the bounds to keep: a value equal to the stored one keeps it
    bool changed = false;                   // some bound differs from the stored one
    // Frames the histories need for a new x max (trunc(x max), at least
    // one); 0 when they keep the ones they have.
    int32_t newHistoryColumns = 0;
};

// Every value clamped in order: a value that is not finite keeps the stored
// one, a maximum is not below its (already clamped) minimum, y stays within
// -90 ... 90 and x max at most kGraphMaxHistoryColumns. `historyColumns`
// are the frames the histories hold now.
GraphBoundsChange ClampGraphBounds(const double* storedBounds, const double* newBounds, int32_t historyColumns);
