/*
 * Ties one localiser analysis to its row outlets, with a gate that shuts the audio thread out
 * before the run is wound up. A buffer passes the gate into FeedChannels, and frames it completes
 * come back through OfferToOutlets to be offered to each outlet. The order is start, process,
 * stop, release: stopping closes the gate first, since what follows touches the analysis from the
 * owner's thread.
 */
#include "apps/localise/live_localiser.h"

namespace {

// [audio thread]
void OfferToOutlets(void* context, const FrameRow& row) {
    LiveLocaliser* live = static_cast<LiveLocaliser*>(context);
    for (int32_t i = 0; i < live->outletCount; ++i) OfferRow(&live->outlets[i], row);
}

}  // namespace

bool StartLiveLocaliser(LiveLocaliser* live, const LocaliserAnalysisSetup& setup, RowWriter* const* writers,
                        int32_t writerCount, int32_t queueRows, std::string* error) {
    // Set before the analysis is made: MakeLocaliserAnalysis begins with a reset that keeps the
    // handlers and their context.
    live->analysis.rowReady = OfferToOutlets;
    live->analysis.rowContext = live;
    if (!MakeLocaliserAnalysis(&live->analysis, setup, error)) return false;
    live->outletCount = 0;
    for (int32_t i = 0; i < writerCount && i < kMaxRowOutlets; ++i) {
        StartRowOutlet(&live->outlets[i], writers[i], queueRows);
        live->outletCount = i + 1;
    }
    live->started = true;
    return true;
}

void ProcessLiveBuffer(LiveLocaliser* live, const float* left, const float* right, int32_t frames) {
    const GateTurn turn = GateBeginBuffer(&live->gate);
    if (turn == GateTurn::Process) {
        FeedChannels(&live->analysis, left, right, frames);
        // A relaxed load and store will do instead of an atomic increment, because the audio
        // thread is the sole writer.
        live->buffers.store(live->buffers.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    GateEndBuffer(&live->gate, turn);
}

bool LiveOutletsEnded(const LiveLocaliser* live) {
    // Without outlets the loop below would answer true at once and end the run.
    if (live->outletCount == 0) return false;
    for (int32_t i = 0; i < live->outletCount; ++i)
        if (live->outlets[i].ended.load(std::memory_order_acquire) == 0) return false;
    return true;
}

void StopLiveLocaliser(LiveLocaliser* live, double patienceSeconds, LocaliserSummary* summary) {
    GateQuitAndWait(&live->gate);
    // Before the outlets stop, because the held frame still becomes a row that they have to write.
    if (live->started) FinishLocaliserAnalysis(&live->analysis);
    bool everyReaderLeft = live->outletCount > 0;
    std::vector<RowOutputReport> outputs;
    for (int32_t i = 0; i < live->outletCount; ++i) {
        RowOutlet* outlet = &live->outlets[i];
        StopRowOutlet(outlet, patienceSeconds);
        RowOutputReport report;
        report.name = outlet->writer->Name();
        report.written = outlet->written.load();
        report.dropped = outlet->dropped.load();
        report.lost = outlet->lost.load();
        report.discarded = outlet->discarded.load();
        report.readerLeft = outlet->endedWith == RowWrite::ReaderGone;
        everyReaderLeft = everyReaderLeft && report.readerLeft;
        outputs.push_back(report);
    }
    // This overwrites the whole summary, so the fields set below have to come after it.
    SummariseLocaliserAnalysis(&live->analysis, summary);
    summary->outputs = outputs;
    summary->stoppedByReader = everyReaderLeft;
    summary->live = true;
    live->outletCount = 0;
    live->started = false;
}

void ReleaseLiveLocaliser(LiveLocaliser* live) { ReleaseLocaliserAnalysis(&live->analysis); }
