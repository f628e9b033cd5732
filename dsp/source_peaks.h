// The strongest sources of an integrated position column: its local maxima,
// largest first, each at least a separation away from every one taken
// before it. Pure computation, any thread; allocates nothing.
#pragma once

#include <cstdint>

// Most sources asked for at once.
constexpr int32_t kMaxSources = 8;
// Peaks nearer than this to a stronger one are its flanks, not a source.
constexpr double kSourceSeparationDeg = 15.0;

// Up to `wanted` (at most kMaxSources) positions of column[0 ... count-1]
// (azimuths -90 + 180 p / (count - 1)), strongest first: local maxima
// (at least their neighbours, above 0) farther than separationDeg from each
// stronger one. Returns how many were found.
int32_t StrongestSources(const double* column, int32_t count, int32_t wanted, double separationDeg,
                         int32_t* positions);
