#include "ui/graph_bounds.h"

#include <cmath>

namespace {

// Frames of history for an x max: trunc(x max), at least one. x max may lie
// far below any int, so the frame count is bounded before it is converted.
int32_t HistoryColumnsForXMax(double xMax) {
    const double frames = std::trunc(xMax);
    return frames < 1.0 ? 1 : static_cast<int32_t>(frames);
}

}  // namespace

GraphBoundsChange ClampGraphBounds(const double* storedBounds, const double* newBounds, int32_t historyColumns) {
    GraphBoundsChange change;
    for (int32_t i = 0; i < kGraphBoundCount; ++i) change.stored[i] = storedBounds[i];
    for (int32_t i = 0; i < kGraphBoundCount; ++i) {
        double value = newBounds[i];
        if (!std::isfinite(value)) value = change.stored[i];
        if (i % 2 == 1 && value < change.stored[i - 1]) value = change.stored[i - 1];
        if (i == 1 && value > kGraphMaxHistoryColumns) value = kGraphMaxHistoryColumns;
        if (i == 2 && value < -90.0) value = -90.0;
        if (i == 3 && value > 90.0) value = 90.0;
        change.given[i] = value;
        if (value == change.stored[i]) continue;
        change.stored[i] = value;
        change.changed = true;
        if (i == 1) {
            const int32_t columns = HistoryColumnsForXMax(value);
            if (columns != historyColumns) change.newHistoryColumns = columns;
        }
    }
    return change;
}
