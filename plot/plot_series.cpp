/*
 * Builds, frees and hands over a plot's matrix through a triple buffer. The slot indices start as
 * 0, 1 and 2, and each later change swaps one side's index with the middle one, so writer, middle
 * and reader never name the same slot. Publish fills the writer's slot before the exchange makes
 * it visible; ReadSnapshot takes it from the middle only when the newer bit is set. Create must
 * have returned before either side runs, and both must have stopped before Destroy.
 */
#include "plot/plot_series.h"

#include <cstdint>
#include <cstring>

#include "platform/owned_array.h"

namespace {

constexpr uint32_t kSlotIndexMask = 3u;
constexpr uint32_t kNewerBit = 4u;
constexpr char kUnnamedSet[] = "UNNAMED_SET";

void FreeArrays(PlotSeries* series) {
    ReleaseOwnedArray(series->x);
    ReleaseOwnedArray(series->y);
    ReleaseOwnedArray(series->values);
    ReleaseOwnedArray(series->handOverSlots);
}

// The slot is widened to size_t first, so the whole product is computed in that type. With nx 2
// and ny 3, slot 2 starts at element 12.
double* HandOverSlot(PlotSeries* series, uint32_t slot) {
    return series->handOverSlots + static_cast<size_t>(slot) * series->nx * series->ny;
}

}  // namespace

PlotSeries* PlotSeries::Create(PlotSeries* series, const char* name, int32_t nx, int32_t ny) {
    if (series == nullptr) {
        return nullptr;
    }
    const char* source = name != nullptr ? name : kUnnamedSet;
    const size_t nameBytes = std::strlen(source) + 1;
    series->name = MakeOwnedArray<char>(static_cast<int64_t>(nameBytes));
    if (series->name != nullptr) {
        std::memcpy(series->name, source, nameBytes);
        series->nameSize = static_cast<int32_t>(nameBytes);
    } else {
        series->nameSize = 0;
    }

    series->nx = nx > 0 ? nx : 0;
    series->ny = ny > 0 ? ny : 0;
    series->x = nullptr;
    series->y = nullptr;
    series->values = nullptr;
    series->handOverSlots = nullptr;
    // The newer bit starts clear, so the reader stays on slot 0 until the first Publish.
    series->middleSlot.store(2, std::memory_order_relaxed);
    series->writerSlot = 1;
    series->readerSlot = 0;

    // Multiplied in 64 bits so the check below sees the true size: 65536 by 65536 would wrap to 0
    // in 32 bits.
    const int64_t valueCount = static_cast<int64_t>(series->nx) * series->ny;
    // The matrix and its three hand-over slots must fit the address space.
    bool failed = valueCount > INT32_MAX ||
                  static_cast<uint64_t>(valueCount) > SIZE_MAX / (4 * sizeof(double));
    if (!failed && series->nx > 0) {
        series->x = MakeOwnedArray<double>(series->nx);
        failed = series->x == nullptr;
        for (int32_t i = 0; !failed && i < series->nx; ++i) {
            series->x[i] = i;
        }
    }
    if (!failed && series->ny > 0) {
        series->y = MakeOwnedArray<double>(series->ny);
        failed = series->y == nullptr;
        for (int32_t j = 0; !failed && j < series->ny; ++j) {
            series->y[j] = j;
        }
    }
    if (!failed && valueCount > 0) {
        series->values = MakeOwnedArray<double>(valueCount);
        series->handOverSlots = MakeOwnedArray<double>(3 * valueCount);
        failed = series->values == nullptr || series->handOverSlots == nullptr;
    }
    // Arrays not reached are still null from above. Zero counts keep loops over nx and ny away
    // from the freed arrays.
    if (failed) {
        FreeArrays(series);
        series->nx = 0;
        series->ny = 0;
    }
    return series;
}

void PlotSeries::Destroy(PlotSeries* series) {
    if (series == nullptr) {
        return;
    }
    FreeArrays(series);
    ReleaseOwnedArray(series->name);
    series->nameSize = 0;
    delete series;
}

void PlotSeries::Publish(PlotSeries* series, const double* source, int32_t count) {
    if (series == nullptr || series->values == nullptr) {
        return;
    }
    const int32_t valueCount = series->nx * series->ny;
    if (source != nullptr && source != series->values && count > 0) {
        const int32_t copied = count < valueCount ? count : valueCount;
        std::memcpy(series->values, source, static_cast<size_t>(copied) * sizeof(double));
    }
    // The whole matrix is copied even when count was smaller, because this slot still holds an
    // older hand-over.
    std::memcpy(HandOverSlot(series, series->writerSlot), series->values,
                static_cast<size_t>(valueCount) * sizeof(double));
    // Release: the slot's contents travel with it. Acquire: the slot we get
    // back was last read by the reader before it let go of it.
    const uint32_t previous =
        series->middleSlot.exchange(series->writerSlot | kNewerBit, std::memory_order_acq_rel);
    // The first Publish stores 5 (slot 1, newer) and gets slot 2 back. A second one before any
    // read stores 6 and gets 5, whose mask gives slot 1 again: the unread matrix is simply
    // replaced.
    series->writerSlot = previous & kSlotIndexMask;
}

const double* PlotSeries::ReadSnapshot(PlotSeries* series) {
    if (series == nullptr || series->handOverSlots == nullptr) {
        return nullptr;
    }
    // A relaxed look is enough, since only the reader clears the bit and the exchange does the
    // ordering. A Publish in between just means the exchange fetches the newer matrix.
    if ((series->middleSlot.load(std::memory_order_relaxed) & kNewerBit) != 0) {
        const uint32_t previous =
            series->middleSlot.exchange(series->readerSlot, std::memory_order_acq_rel);
        series->readerSlot = previous & kSlotIndexMask;
    }
    return HandOverSlot(series, series->readerSlot);
}
