// Block processing: the guards, the pass-through, the collection of samples
// into frames, and the scheduling of each frame's analysis (at once in the
// call that completes it, or held and spread over the calls that follow).
// [audio thread] Nothing here allocates, locks or waits.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dsp/analysis.h"
#include "dsp/band_analysis.h"

namespace {

void CopySamples(const double* source, double* destination, int32_t count) {
    if (count > 0 && source != destination)
        std::memmove(destination, source, static_cast<size_t>(count) * sizeof(double));
}

FrameRun HeldRun(const FrameWorkspace& w) {
    FrameRun run;
    run.left = w.heldLeft;
    run.right = w.heldRight;
    run.silent = w.silent != 0;
    run.nextBand = w.nextBand;
    return run;
}

// Works on the held frame up to band `until`; hands it over when done. A
// frame whose band count no longer holds (the owner changed the filters
// without finishing it first) is dropped.
void ContinueHeldFrame(Analysis* a, int32_t until) {
    FrameWorkspace& w = a->frames.workspace;
    if (!w.held) return;
    if (w.bandCount != a->settings.bandCount || w.frameLength != a->settings.frameLength) {
        w.held = 0;
        return;
    }
    FrameRun run = HeldRun(w);
    if (!w.begun) {
        BeginFrame(a, &run);
        w.begun = 1;
        w.silent = run.silent ? 1 : 0;
    }
    AnalyseBands(a, &run, until);
    w.nextBand = run.nextBand;
    if (w.nextBand >= w.bandCount) {
        w.held = 0;
        w.begun = 0;
        EndFrame(a);
    }
}

// The collected frame is copied aside and analysed over the next calls:
// callsAhead of them at least come before the next frame completes, so each
// takes an even share of the filter groups.
void HoldFrame(Analysis* a, int32_t callsAhead) {
    FrameWorkspace& w = a->frames.workspace;
    const int32_t frame = a->settings.frameLength;
    CopySamples(a->frames.frameLeft, w.heldLeft, frame);
    CopySamples(a->frames.frameRight, w.heldRight, frame);
    const int32_t groups = (a->settings.bandCount + w.lanes - 1) / w.lanes;
    const int32_t groupsPerCall = (groups + callsAhead - 1) / callsAhead;
    w.held = 1;
    w.begun = 0;
    w.silent = 0;
    w.nextBand = 0;
    w.bandCount = a->settings.bandCount;
    w.bandsPerCall = std::max(1, groupsPerCall * w.lanes);
}

}  // namespace

void ProcessBlock(Analysis* analysis, const double* inLeft, const double* inRight, double* outLeft,
                  double* outRight) {
    if (analysis == nullptr) return;
    if (inLeft == nullptr || inRight == nullptr) return;
    if (static_cast<int64_t>(analysis->database.dbBandCount) * analysis->database.positionCount == 0) return;
    if (analysis->skipProcessing == 1) return;

    const int32_t length = analysis->stream.hostBlockLength;
    if (length <= 0) return;
    if (outLeft != nullptr) CopySamples(inLeft, outLeft, length);
    if (outRight != nullptr) CopySamples(inRight, outRight, length);

    // With the frame buffers released (stopped) the audio only passes through.
    if (!AnalysisIsReady(analysis)) return;
    FrameAssembly& frames = analysis->frames;
    const int32_t frame = analysis->settings.frameLength;
    if (frames.frameFill < 0 || frames.frameFill >= frame) frames.frameFill = 0;

    // A held frame gets its share of this call first.
    FrameWorkspace& w = frames.workspace;
    if (w.held) ContinueHeldFrame(analysis, w.nextBand + w.bandsPerCall);
    // Spread only when at least two calls come before the next frame completes.
    const int32_t callsAhead = frame / length;
    const bool spread = analysis->settings.spreadFrameAnalysis != 0 && callsAhead >= 2;

    const bool trained = TrainedModelInUse(analysis);
    int32_t taken = 0;
    while (taken < length) {
        const int32_t chunk = std::min(length - taken, frame - frames.frameFill);
        CopySamples(inLeft + taken, frames.frameLeft + frames.frameFill, chunk);
        CopySamples(inRight + taken, frames.frameRight + frames.frameFill, chunk);
        if (trained)
            FeedTrainedLocaliser(&analysis->trained, inLeft + taken, inRight + taken, chunk,
                                 1.0 / analysis->stream.fullScale);
        frames.frameFill += chunk;
        taken += chunk;
        if (frames.frameFill == frame) {
            frames.frameFill = 0;
            // The frame before is handed over first, whatever remains of it.
            if (w.held) ContinueHeldFrame(analysis, analysis->settings.bandCount);
            // The model's frames since the last one belong to this frame.
            if (trained) CloseTrainedFrame(&analysis->trained);
            if (spread)
                HoldFrame(analysis, callsAhead);
            else
                AnalyseFrame(analysis);
        }
    }
}

void FinishHeldFrame(Analysis* analysis) {
    if (analysis == nullptr || !analysis->frames.workspace.held) return;
    if (!AnalysisIsReady(analysis)) {
        DropHeldFrame(analysis);
        return;
    }
    ContinueHeldFrame(analysis, analysis->settings.bandCount);
}
