// Frame workspace: make, release, path choice. [host thread]
#include "dsp/frame_workspace.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

double* MakeZeroed(int32_t count) {
    if (count <= 0) return nullptr;
    return static_cast<double*>(std::calloc(static_cast<size_t>(count), sizeof(double)));
}

void Release(FrameWorkspace* w) {
    if (w == nullptr) return;
    std::free(w->groupSignals);
    std::free(w->interleaved);
    std::free(w->groupEvents);
    std::free(w->groupCrossings);
    std::free(w->crossingMasks);
    std::free(w->joinedIndices);
    std::free(w->joinedFractions);
    std::free(w->heldLeft);
    std::free(w->heldRight);
    delete w;
}

}  // namespace

void CreateFrameWorkspace(Analysis* analysis) {
    if (analysis == nullptr) return;
    DestroyFrameWorkspace(analysis);
    const int32_t frame = analysis->frameBufferLength;
    if (frame < 1 || frame > INT32_MAX / (5 * kMaxBandGroup)) return;
    auto* w = new (std::nothrow) FrameWorkspace;
    if (w == nullptr) return;
    w->frameLength = frame;
    w->groupSignals = MakeZeroed(5 * kMaxBandGroup * frame);
    w->interleaved = MakeZeroed(2 * kMaxBandGroup * frame);
    w->groupEvents = static_cast<int32_t*>(std::calloc(static_cast<size_t>(kMaxBandGroup) * frame, sizeof(int32_t)));
    w->groupCrossings = static_cast<int32_t*>(
        std::calloc(static_cast<size_t>(2 * kMaxBandGroup) * static_cast<size_t>(frame / 2 + 1), sizeof(int32_t)));
    w->crossingMasks = static_cast<uint64_t*>(std::calloc(2 * static_cast<size_t>(frame / 16 + 1), sizeof(uint64_t)));
    w->joinedIndices = static_cast<int32_t*>(std::calloc(2 * (static_cast<size_t>(frame) + 2), sizeof(int32_t)));
    w->joinedFractions = MakeZeroed(2 * (frame + 2));
    w->heldLeft = MakeZeroed(frame);
    w->heldRight = MakeZeroed(frame);
    if (w->groupSignals == nullptr || w->interleaved == nullptr || w->groupEvents == nullptr ||
        w->groupCrossings == nullptr || w->crossingMasks == nullptr || w->joinedIndices == nullptr || w->joinedFractions == nullptr || w->heldLeft == nullptr || w->heldRight == nullptr) {
        Release(w);
        return;
    }
    w->path = PreferredBandFilterPath();
    w->lanes = BandFilterPathLanes(w->path);
    analysis->frameWorkspace = w;
}

void DestroyFrameWorkspace(Analysis* analysis) {
    if (analysis == nullptr) return;
    Release(analysis->frameWorkspace);
    analysis->frameWorkspace = nullptr;
}

BandFilterPath SelectBandFilterPath(Analysis* analysis, BandFilterPath path) {
    if (analysis == nullptr || analysis->frameWorkspace == nullptr) return BandFilterPath::Plain;
    FrameWorkspace* w = analysis->frameWorkspace;
    w->path = BandFilterPathAvailable(path) ? path : BandFilterPath::Plain;
    w->lanes = BandFilterPathLanes(w->path);
    return w->path;
}

void DropHeldFrame(Analysis* analysis) {
    if (analysis == nullptr || analysis->frameWorkspace == nullptr) return;
    analysis->frameWorkspace->held = 0;
    analysis->frameWorkspace->begun = 0;
}
