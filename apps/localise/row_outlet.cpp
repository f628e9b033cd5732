/*
 * Passes rows from a feeding thread to a writer thread through a ring, so that slow output does
 * not hold up the feeder. OfferRow pushes without waiting for room and counts what it cannot
 * queue, while RunOutlet pops rows and hands them to the writer. StopRowOutlet sets draining,
 * waits while rows are still being written, sets abandon once progress stalls, then joins and
 * counts the leftovers. The ring relies on one pushing and one popping thread at a time.
 */
#include "apps/localise/row_outlet.h"

#include <chrono>

namespace {

// How often an idle outlet looks at its ring.
constexpr auto kIdlePoll = std::chrono::milliseconds(2);

void RunOutlet(RowOutlet* outlet) {
    FrameRow row;
    for (;;) {
        if (!PopRow(&outlet->queue, &row)) {
            if (outlet->draining.load(std::memory_order_acquire) != 0 && !PopRow(&outlet->queue, &row)) break;
            if (outlet->draining.load(std::memory_order_relaxed) == 0) {
                std::this_thread::sleep_for(kIdlePoll);
                continue;
            }
        }
        const RowWrite result = outlet->writer->Write(row, outlet->abandon);
        // Written and Lost both let the loop go on to the next row; any other result ends the
        // outlet.
        if (result == RowWrite::Written) {
            outlet->written.fetch_add(1, std::memory_order_relaxed);
        } else if (result == RowWrite::Lost) {
            outlet->lost.fetch_add(1, std::memory_order_relaxed);
        } else {
            // The row in hand and what follows are never written.
            outlet->endedWith = result;
            if (outlet->abandon.load(std::memory_order_acquire) != 0) {
                // StopRowOutlet reads this value after the join to choose the counter for the rows
                // left in the ring, so they are counted the same way as the row in hand.
                outlet->endedWith = RowWrite::Written;   // given up on at the end, not gone
                outlet->dropped.fetch_add(1, std::memory_order_relaxed);
            } else {
                outlet->discarded.fetch_add(1, std::memory_order_relaxed);
            }
            break;
        }
    }
    outlet->ended.store(1, std::memory_order_release);
}

}  // namespace

void MakeRowQueue(RowQueue* queue, int32_t capacity) {
    // A power of two lets the mask replace a modulo: a capacity of 5 gives 8 slots and mask 7.
    size_t size = 2;
    while (size < static_cast<size_t>(capacity > 0 ? capacity : 1)) size *= 2;
    queue->slots.assign(size, FrameRow());
    queue->mask = size - 1;
    queue->pushed.store(0);
    queue->popped.store(0);
}

bool PushRow(RowQueue* queue, const FrameRow& row) {
    const size_t pushed = queue->pushed.load(std::memory_order_relaxed);
    // The counters run on without being wrapped to the ring size, and their difference is the
    // fill. With 8 slots, pushed 11 and popped 3 give 8 > 7, so the ring is full.
    if (pushed - queue->popped.load(std::memory_order_acquire) > queue->mask) return false;
    queue->slots[pushed & queue->mask] = row;
    // The release store publishes the slot just filled; PopRow's acquire load of pushed sees the
    // row complete.
    queue->pushed.store(pushed + 1, std::memory_order_release);
    return true;
}

bool PopRow(RowQueue* queue, FrameRow* row) {
    const size_t popped = queue->popped.load(std::memory_order_relaxed);
    if (popped == queue->pushed.load(std::memory_order_acquire)) return false;
    *row = queue->slots[popped & queue->mask];
    // Advanced only after the copy, since this hands the slot back to PushRow for overwriting.
    queue->popped.store(popped + 1, std::memory_order_release);
    return true;
}

void StartRowOutlet(RowOutlet* outlet, RowWriter* writer, int32_t queueRows) {
    outlet->writer = writer;
    MakeRowQueue(&outlet->queue, queueRows);
    // Started last, because the thread uses the writer and the ring at once. The outlet and the
    // writer must outlive it, until StopRowOutlet joins.
    outlet->thread = std::thread(RunOutlet, outlet);
}

void OfferRow(RowOutlet* outlet, const FrameRow& row) {
    if (outlet->ended.load(std::memory_order_acquire) != 0)
        outlet->discarded.fetch_add(1, std::memory_order_relaxed);
    else if (!PushRow(&outlet->queue, row))
        outlet->dropped.fetch_add(1, std::memory_order_relaxed);
}

void StopRowOutlet(RowOutlet* outlet, double patienceSeconds) {
    // Makes a stop without a start, or a second stop, do nothing.
    if (!outlet->thread.joinable()) return;
    outlet->draining.store(1, std::memory_order_release);
    const auto patience = std::chrono::duration<double>(patienceSeconds);
    auto lastProgress = std::chrono::steady_clock::now();
    int64_t seenWritten = outlet->written.load(std::memory_order_relaxed);
    while (outlet->ended.load(std::memory_order_acquire) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int64_t written = outlet->written.load(std::memory_order_relaxed);
        // Only a newly written row restarts the clock, so patience limits the time without
        // progress, not the whole drain: with 2 seconds, a long queue may take minutes if rows
        // keep being written.
        if (written != seenWritten) {
            seenWritten = written;
            lastProgress = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastProgress > patience) {
            outlet->abandon.store(1, std::memory_order_release);
        }
    }
    // After the join this thread is the ring's only reader and may pop the rest itself.
    outlet->thread.join();
    // What the writer never took.
    FrameRow row;
    int64_t left = 0;
    while (PopRow(&outlet->queue, &row)) ++left;
    std::atomic<int64_t>& count = outlet->endedWith == RowWrite::Written ? outlet->dropped : outlet->discarded;
    count.fetch_add(left, std::memory_order_relaxed);
}
