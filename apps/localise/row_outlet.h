// Rows leaving the audio thread: a single-producer single-consumer ring of
// fixed size (RowQueue), and an outlet that owns one ring and a thread that
// empties it into a RowWriter. The audio thread only offers a row: a full
// ring drops it and counts it, so a slow reader never holds the analysis up.
// The outlet's thread looks at its ring every few milliseconds (the audio
// thread wakes nobody).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "apps/localise/localiser_analysis.h"
#include "apps/localise/row_writers.h"

// Lock-free ring of FrameRows: one thread pushes, one other thread pops.
struct RowQueue {
    std::vector<FrameRow> slots;   // a power of two; made before either side runs
    size_t mask = 0;
    alignas(64) std::atomic<size_t> pushed{0};   // written by the producer
    alignas(64) std::atomic<size_t> popped{0};   // written by the consumer
};

// Room for at least `capacity` rows (rounded up to a power of two). [owner's thread]
void MakeRowQueue(RowQueue* queue, int32_t capacity);
// False when full. [producer]
bool PushRow(RowQueue* queue, const FrameRow& row);
// False when empty. [consumer]
bool PopRow(RowQueue* queue, FrameRow* row);

struct RowOutlet {
    RowWriter* writer = nullptr;   // not owned
    RowQueue queue;
    std::thread thread;
    std::atomic<int32_t> draining{0};   // owner: write what is queued, then end
    std::atomic<int32_t> abandon{0};    // owner: stop waiting for the reader
    std::atomic<int32_t> ended{0};      // the thread has ended (see endedWith)
    RowWrite endedWith = RowWrite::Written;   // ReaderGone or Failed: why it ended early
    std::atomic<int64_t> written{0};    // by the outlet's thread
    std::atomic<int64_t> lost{0};       // not delivered by the writer
    std::atomic<int64_t> dropped{0};    // by the producer: the ring was full
    std::atomic<int64_t> discarded{0};  // offered after the outlet ended
};

// Makes the ring and starts the thread. [owner's thread]
void StartRowOutlet(RowOutlet* outlet, RowWriter* writer, int32_t queueRows);
// Queues a row, or counts it dropped (ring full) or discarded (the outlet
// has ended). Never waits. [audio thread]
void OfferRow(RowOutlet* outlet, const FrameRow& row);
// Lets the thread write what is queued and joins it; when the writer makes
// no progress for `patienceSeconds`, the rest is dropped. [owner's thread]
void StopRowOutlet(RowOutlet* outlet, double patienceSeconds);
