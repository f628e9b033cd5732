// Position histories: make, re-make, zero, and the per-frame moves and pushes.
#include "dsp/position_histories.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "dsp/vec_iir.h"
#include "dsp/zeroed_array.h"

namespace {

int64_t ValuesFor(int32_t columns, int32_t rows) {
    if (columns <= 0 || rows <= 0) return 0;
    return static_cast<int64_t>(columns) * rows;
}

// Spare columns behind each history: a history is moved once every this many
// frames at most (fewer for short histories, whose slack equals their length).
constexpr int32_t kMaxSlackColumns = 64;

int32_t SlackColumns(int32_t columns) { return std::clamp(columns, 1, kMaxSlackColumns); }

// Windows and their storage.
struct HistoryArrays {
    double** windows = nullptr;
    double** storage = nullptr;
};

void ReleaseHistoryArrays(HistoryArrays arrays, int32_t count) {
    if (arrays.storage != nullptr) {
        for (int32_t h = 0; h < count; ++h) ReleaseZeroedArray(arrays.storage[h]);
    }
    ReleaseZeroedArray(arrays.storage);
    ReleaseZeroedArray(arrays.windows);
}

// count zeroed histories of columns x rows, each with slack columns of
// storage in front of its window; both arrays null when any allocation fails.
HistoryArrays MakeHistoryArrays(int32_t count, int32_t columns, int32_t rows, int32_t slack) {
    const int64_t valuesEach = ValuesFor(columns, rows);
    if (count <= 0 || valuesEach <= 0) return {};
    HistoryArrays arrays;
    arrays.windows = MakeZeroedArray<double*>(count);
    arrays.storage = MakeZeroedArray<double*>(count);
    if (arrays.windows == nullptr || arrays.storage == nullptr) {
        ReleaseHistoryArrays(arrays, count);
        return {};
    }
    const int64_t slackValues = static_cast<int64_t>(slack) * rows;
    for (int32_t h = 0; h < count; ++h) {
        arrays.storage[h] = MakeZeroedArray<double>(valuesEach + slackValues);
        if (arrays.storage[h] == nullptr) {
            ReleaseHistoryArrays(arrays, count);
            return {};
        }
        arrays.windows[h] = arrays.storage[h] + slackValues;
    }
    return arrays;
}

void AdoptHistories(PositionHistories* histories, HistoryArrays arrays, int32_t count, int32_t columns,
                    int32_t slack) {
    histories->bandHistory = arrays.windows;
    histories->historyStorage = arrays.storage;
    histories->historyCount = count;
    histories->historyColumns = columns;
    histories->historySlackColumns = slack;
}

// Makes room for a new frame in history h: every column moves back by one
// (the oldest drops out) and the newest is zeroed. The window moves instead
// of the values; when it has reached the front of its storage, the newest
// columns - 1 columns go to the back first. Returns the new window.
double* AdvanceHistory(PositionHistories* histories, int32_t h) {
    double* storage = histories->historyStorage != nullptr ? histories->historyStorage[h] : nullptr;
    double* window = histories->bandHistory[h];
    const int32_t columns = histories->historyColumns;
    const int32_t rows = histories->positionRows;
    if (storage == nullptr || window == nullptr || columns <= 0 || rows <= 0) return window;
    const size_t rowCount = static_cast<size_t>(rows);
    size_t offsetColumns = static_cast<size_t>(window - storage) / rowCount;
    if (offsetColumns == 0) {
        offsetColumns = static_cast<size_t>(histories->historySlackColumns);
        const size_t kept = static_cast<size_t>(columns - 1) * rowCount;
        if (kept > 0) std::memmove(storage + (offsetColumns + 1) * rowCount, storage, kept * sizeof(double));
    } else {
        --offsetColumns;
    }
    window = storage + offsetColumns * rowCount;
    std::memset(window, 0, rowCount * sizeof(double));
    histories->bandHistory[h] = window;
    return window;
}

// Probability values a history column can take: the score arrays may be
// shorter than a column when the owner has not re-made them yet.
int32_t ProbabilityRows(const PositionHistories& histories, const PositionEstimate& estimate) {
    if (estimate.positionProbability == nullptr) return 0;
    return std::max(0, std::min(histories.positionRows, estimate.scoreLength));
}

}  // namespace

int32_t ValuesPerHistory(const PositionHistories& histories) {
    return static_cast<int32_t>(ValuesFor(histories.historyColumns, histories.positionRows));
}

void MakePositionHistories(PositionHistories* histories, int32_t count) {
    if (histories->bandHistory != nullptr) return;
    const int32_t columns = histories->historyColumns;
    const int32_t slack = SlackColumns(columns);
    const HistoryArrays arrays = MakeHistoryArrays(count, columns, histories->positionRows, slack);
    if (arrays.windows == nullptr) return;
    AdoptHistories(histories, arrays, count, columns, slack);
}

void ReleasePositionHistories(PositionHistories* histories) {
    ReleaseHistoryArrays({histories->bandHistory, histories->historyStorage}, histories->historyCount);
    histories->bandHistory = nullptr;
    histories->historyStorage = nullptr;
    histories->historyCount = 0;
    histories->historySlackColumns = 0;
}

void ZeroPositionHistories(PositionHistories* histories) {
    if (histories->bandHistory == nullptr || histories->historyStorage == nullptr) return;
    const int64_t values = ValuesFor(histories->historyColumns + histories->historySlackColumns,
                                     histories->positionRows);
    for (int32_t h = 0; h < histories->historyCount; ++h) {
        if (histories->historyStorage[h] != nullptr && values > 0)
            std::memset(histories->historyStorage[h], 0, static_cast<size_t>(values) * sizeof(double));
    }
}

void ResizePositionHistories(PositionHistories* histories, int32_t columns, int32_t countWhenAbsent) {
    // The processing needs at least one frame per history; the storage holds
    // the slack columns as well.
    const int32_t rows = histories->positionRows;
    int32_t newColumns = std::max<int32_t>(columns, 1);
    if (rows > 0)
        newColumns = std::min<int32_t>(newColumns, std::numeric_limits<int32_t>::max() / rows - kMaxSlackColumns);
    newColumns = std::max<int32_t>(newColumns, 1);
    const int32_t slack = SlackColumns(newColumns);

    const int32_t count = histories->bandHistory != nullptr ? histories->historyCount : countWhenAbsent;
    const HistoryArrays resized = MakeHistoryArrays(count, newColumns, rows, slack);
    if (resized.windows == nullptr) return;  // out of memory: the old histories stand

    if (histories->bandHistory != nullptr) {
        const int64_t keptValues = ValuesFor(std::min(histories->historyColumns, newColumns), rows);
        for (int32_t h = 0; h < count; ++h) {
            if (histories->bandHistory[h] != nullptr && keptValues > 0)
                std::memcpy(resized.windows[h], histories->bandHistory[h],
                            static_cast<size_t>(keptValues) * sizeof(double));
        }
        ReleasePositionHistories(histories);
    }
    AdoptHistories(histories, resized, count, newColumns, slack);
}

void BeginFrameHistory(PositionHistories* histories) {
    if (histories->bandHistory == nullptr || histories->historyCount < 1) return;
    AdvanceHistory(histories, 0);
}

void PushBandHistory(PositionHistories* histories, PositionEstimate* estimate, int32_t band, int32_t bandCount) {
    if (histories->bandHistory == nullptr || band < 0 || band + 1 >= histories->historyCount) return;
    double* history = AdvanceHistory(histories, band + 1);
    double* broadband = histories->bandHistory[0];
    const int32_t rows = ProbabilityRows(*histories, *estimate);
    if (rows <= 0 || history == nullptr || bandCount <= 0) return;
    double* probability = estimate->positionProbability;
    std::memcpy(history, probability, static_cast<size_t>(rows) * sizeof(double));
    if (bandCount == 1) {
        // Scaled in place by 2, the kept probabilities would double in every
        // frame that learns nothing (and overflow); the broadband column
        // gets the same sum and the probabilities stay as they are.
        if (broadband != nullptr) {
            for (int32_t p = 0; p < rows; ++p) broadband[p] += 2.0 * probability[p];
        }
        return;
    }
    VecMulConst(2.0 / bandCount, probability, rows);
    if (broadband != nullptr) VecAddInPlace(probability, broadband, rows);
}
