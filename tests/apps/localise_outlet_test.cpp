// The rows' way out of the audio thread: the lock-free ring between two
// threads, an outlet whose writer stalls, leaves or gets stuck, and the live
// localiser fed from a thread of its own while its outlets write (run under
// ThreadSanitizer by scripts/tsan.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "apps/localise/live_localiser.h"
#include "apps/localise/row_outlet.h"

namespace {

using namespace std::chrono_literals;

std::string MitDatabase() { return std::string(TAVMIR_BUILD_DIR) + "/Database/SetupTavmir_MIT.dat"; }

// Each field follows from k alone, so the reading side can rebuild the row it expects instead of
// keeping a copy. For k = 200 the time is 100 s, the azimuth 200 % 181 - 90 = -71, the peak 1/201
// and the level -(200 % 97) = -6 dB. A row mixed from two writes would not match any single k.
FrameRow RowNumber(int64_t k) {
    FrameRow row;
    row.frame = k;
    row.timeSeconds = 0.5 * static_cast<double>(k);
    row.azimuthDeg = static_cast<double>(k % 181) - 90.0;
    row.peak = 1.0 / static_cast<double>(k + 1);
    row.levelDb = -static_cast<double>(k % 97);
    return row;
}

// Exact comparison of doubles is right here: both sides come from the same expressions in
// RowNumber, and the queue should only copy them. A NaN in a compared field would make two equal
// rows differ.
bool SameRow(const FrameRow& a, const FrameRow& b) {
    return a.frame == b.frame && a.timeSeconds == b.timeSeconds && a.azimuthDeg == b.azimuthDeg && a.peak == b.peak &&
           a.levelDb == b.levelDb;
}

template <typename Condition>
bool WaitFor(Condition condition) {
    // The time limit turns a condition that never comes true into a failed test instead of a hang.
    // The condition runs on the calling thread, so whatever it reads from another thread has to be
    // atomic.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(RowQueue, EveryRowCrossesOnceAndInOrderThroughASmallRing) {
    RowQueue queue;
    MakeRowQueue(&queue, 5);   // rounded up to 8: the ring wraps thousands of times
    EXPECT_EQ(queue.slots.size(), 8u);
    constexpr int64_t kRows = 200000;
    // PushRow returns false while the ring is full, and the same row is then tried again, so
    // nothing may be lost in this test. One thread pushes and one pops throughout.
    std::thread producer([&] {
        for (int64_t k = 0; k < kRows; ++k)
            while (!PushRow(&queue, RowNumber(k))) std::this_thread::yield();
    });
    int64_t next = 0;
    bool inOrder = true;
    FrameRow row;
    // The loop ends by count, not on an empty ring, because empty only means that the producer is
    // behind for the moment.
    while (next < kRows) {
        if (!PopRow(&queue, &row)) {
            std::this_thread::yield();
            continue;
        }
        // One flag stands for 200000 comparisons. A row lost or given twice shifts the numbering,
        // so the comparison with row `next` fails from there on.
        inOrder = inOrder && SameRow(row, RowNumber(next));
        ++next;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_FALSE(PopRow(&queue, &row));
}

TEST(RowQueue, AFullRingRefusesAndAnEmptyOneGivesNothing) {
    RowQueue queue;
    MakeRowQueue(&queue, 4);
    FrameRow row;
    EXPECT_FALSE(PopRow(&queue, &row));
    // All four slots can be filled, so a full ring is told from an empty one without keeping a
    // slot free.
    for (int64_t k = 0; k < 4; ++k) EXPECT_TRUE(PushRow(&queue, RowNumber(k)));
    EXPECT_FALSE(PushRow(&queue, RowNumber(4)));
    ASSERT_TRUE(PopRow(&queue, &row));
    EXPECT_TRUE(SameRow(row, RowNumber(0)));
    EXPECT_TRUE(PushRow(&queue, RowNumber(4)));
}

// A writer the test controls: it can hold each row until let go, leave at a
// given row, or wait for ever unless abandoned.
class HeldWriter : public RowWriter {
public:
    // inWrite is set before the hold loop, so a test that sees it knows a row has left the ring
    // and is in the writer's hands. The abandon flag is looked at only while held, and it is what
    // lets a held writer return at all.
    RowWrite Write(const FrameRow& row, const std::atomic<int32_t>& abandon) override {
        inWrite.store(1);
        while (hold.load() != 0) {
            if (abandon.load() != 0) return RowWrite::ReaderGone;
            std::this_thread::sleep_for(1ms);
        }
        if (row.frame == leaveAt) return RowWrite::ReaderGone;
        std::lock_guard<std::mutex> guard(lock);
        rows.push_back(row);
        return RowWrite::Written;
    }
    bool Finish(std::string*) override { return true; }
    void Discard() override {}
    std::string Error() const override { return ""; }
    std::string Name() const override { return "held"; }

    std::atomic<int32_t> hold{0};
    std::atomic<int32_t> inWrite{0};
    // Matches no row by default, since the tests number their rows from 0.
    int64_t leaveAt = -1;
    std::mutex lock;
    std::vector<FrameRow> rows;
};

TEST(RowOutlet, AStalledWriterCostsTheProducerNothingAndTheOverflowIsCounted) {
    HeldWriter writer;
    writer.hold = 1;
    RowOutlet outlet;
    StartRowOutlet(&outlet, &writer, 16);
    OfferRow(&outlet, RowNumber(0));
    // Without this wait row 0 might still take up a slot and the number dropped would vary. With
    // it, rows 1 to 16 fill the ring and rows 17 to 99 are dropped, 83 in all.
    ASSERT_TRUE(WaitFor([&] { return writer.inWrite.load() != 0; }));   // row 0 in hand, the ring empty
    for (int64_t k = 1; k < 100; ++k) OfferRow(&outlet, RowNumber(k));   // never waits
    EXPECT_EQ(outlet.dropped.load(), 100 - 1 - 16);
    // The writer has to be let go before the stop, so that row 0 and the 16 queued rows can still
    // be written within the 30 s.
    writer.hold = 0;
    StopRowOutlet(&outlet, 30.0);
    EXPECT_EQ(outlet.written.load(), 17);
    EXPECT_EQ(outlet.dropped.load(), 83);
    ASSERT_EQ(writer.rows.size(), 17u);
    for (int64_t k = 0; k < 17; ++k) EXPECT_TRUE(SameRow(writer.rows[static_cast<size_t>(k)], RowNumber(k)));
}

TEST(RowOutlet, AReaderThatLeavesEndsTheOutletAndLaterRowsAreDiscarded) {
    HeldWriter writer;
    writer.leaveAt = 5;
    RowOutlet outlet;
    StartRowOutlet(&outlet, &writer, 64);
    for (int64_t k = 0; k < 6; ++k) OfferRow(&outlet, RowNumber(k));
    // Rows 6 to 9 are meant for an outlet that has already ended. Only rows 0 to 4 were written
    // before that.
    ASSERT_TRUE(WaitFor([&] { return outlet.ended.load() != 0; }));
    for (int64_t k = 6; k < 10; ++k) OfferRow(&outlet, RowNumber(k));
    StopRowOutlet(&outlet, 30.0);
    EXPECT_EQ(outlet.endedWith, RowWrite::ReaderGone);
    EXPECT_EQ(outlet.written.load(), 5);
    EXPECT_EQ(outlet.discarded.load(), 5);   // the one it left at, and the four after
    EXPECT_EQ(outlet.dropped.load(), 0);
}

TEST(RowOutlet, TheEndGivesUpOnAStuckReaderAndCountsWhatItHeldAsDropped) {
    HeldWriter writer;
    writer.hold = 1;   // never let go
    RowOutlet outlet;
    StartRowOutlet(&outlet, &writer, 8);
    for (int64_t k = 0; k < 5; ++k) OfferRow(&outlet, RowNumber(k));
    ASSERT_TRUE(WaitFor([&] { return writer.inWrite.load() != 0; }));
    // The writer is still held when the 0.2 s run out, so it returns only through its abandon
    // flag. The five dropped rows are the one in its hands and the four still in the ring.
    StopRowOutlet(&outlet, 0.2);
    EXPECT_EQ(outlet.written.load(), 0);
    EXPECT_EQ(outlet.dropped.load(), 5);
    EXPECT_EQ(outlet.endedWith, RowWrite::Written) << "given up on, not a reader that left";
}

// Keeps every row (no allocation after the start: room reserved).
class KeepingWriter : public RowWriter {
public:
    KeepingWriter() { rows.reserve(4096); }
    RowWrite Write(const FrameRow& row, const std::atomic<int32_t>&) override {
        rows.push_back(row);
        return RowWrite::Written;
    }
    bool Finish(std::string*) override { return true; }
    void Discard() override {}
    std::string Error() const override { return ""; }
    std::string Name() const override { return "kept"; }
    std::vector<FrameRow> rows;
};

// Noise, the right ear 9 samples late, in buffers of 256 from a thread of
// its own (the audio thread's place), both outlets writing meanwhile.
TEST(LiveLocaliser, RowsOfABufferStreamReachEveryOutletInFrameOrder) {
    KeepingWriter text, osc;
    RowWriter* writers[2] = {&text, &osc};
    LocaliserAnalysisSetup setup;
    setup.sampleRateHz = 44100;
    setup.hostBlockLength = 256;
    setup.largestFeed = 256;
    setup.databasePath = MitDatabase();
    setup.spreadFrames = true;
    LiveLocaliser live;
    std::string error;
    // A queue of 1024 rows has room for all of the run's frames, so no row can be dropped however
    // slowly the outlets are scheduled.
    ASSERT_TRUE(StartLiveLocaliser(&live, setup, writers, 2, 1024, &error)) << error;

    constexpr int32_t kBuffer = 256, kBuffers = 800;   // about 93 frames
    std::mt19937 random(5);
    std::normal_distribution<float> gauss(0.0f, 0.1f);
    // The 9 extra samples make the delay: the left ear reads from sample 9 and the right from
    // sample 0, so the right ear hears source[9] nine samples after the left does.
    std::vector<float> source(static_cast<size_t>(kBuffer * kBuffers + 9));
    for (float& sample : source) sample = gauss(random);
    std::thread audio([&] {
        for (int32_t b = 0; b < kBuffers; ++b)
            ProcessLiveBuffer(&live, source.data() + 9 + b * kBuffer, source.data() + b * kBuffer, kBuffer);
    });
    audio.join();
    LocaliserSummary summary;
    StopLiveLocaliser(&live, 30.0, &summary);
    ReleaseLiveLocaliser(&live);

    // 204800 samples hold 93 whole frames of 2200. The last 200 samples fill no frame and give no
    // row.
    EXPECT_EQ(summary.framesAnalysed, kBuffer * kBuffers / 2200);
    ASSERT_EQ(summary.outputs.size(), 2u);
    for (const KeepingWriter* writer : {&text, &osc}) {
        ASSERT_EQ(static_cast<int64_t>(writer->rows.size()), summary.framesAnalysed);
        for (size_t k = 0; k < writer->rows.size(); ++k) {
            EXPECT_EQ(writer->rows[k].frame, static_cast<int64_t>(k));
            // A row's time is the end of its frame, so frame 0 stands at 2200 / 44100 = 0.0499 s.
            // Noise of standard deviation 0.1 has a level of -20 dB, and half a decibel leaves
            // room for its scatter over 2200 samples.
            EXPECT_NEAR(writer->rows[k].timeSeconds, (k + 1) * 2200.0 / 44100.0, 1e-9);
            EXPECT_NEAR(writer->rows[k].levelDb, 20.0 * std::log10(0.1), 0.5);
        }
    }
    EXPECT_EQ(summary.outputs[0].written, summary.framesAnalysed);
    EXPECT_EQ(summary.outputs[0].dropped, 0);
}

}  // namespace
