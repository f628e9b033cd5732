/*
 * Picks peaks greedily: each pass over the column takes the largest local maximum still far enough
 * from those already taken, until enough are found or a pass finds none.
 */
#include "dsp/source_peaks.h"

#include <cmath>

#include "dsp/latest_estimate.h"

int32_t StrongestSources(const double* column, int32_t count, int32_t wanted, double separationDeg,
                         int32_t* positions) {
    if (column == nullptr || count < 1 || wanted < 1) return 0;
    if (wanted > kMaxSources) wanted = kMaxSources;
    int32_t found = 0;
    while (found < wanted) {
        int32_t best = -1;
        for (int32_t p = 0; p < count; ++p) {
            const double v = column[p];
            if (!(v > 0.0)) continue;
            // Only a larger neighbour disqualifies, so equal values on a flat top all qualify; the
            // strict comparison below then prefers the lowest index.
            if ((p > 0 && column[p - 1] > v) || (p + 1 < count && column[p + 1] > v)) continue;
            bool apart = true;
            for (int32_t k = 0; k < found && apart; ++k)
                apart = std::fabs(PositionAzimuthDeg(p, count) - PositionAzimuthDeg(positions[k], count)) >
                        separationDeg;
            if (!apart) continue;
            if (best < 0 || v > column[best]) best = p;
        }
        if (best < 0) break;
        positions[found++] = best;
    }
    return found;
}
