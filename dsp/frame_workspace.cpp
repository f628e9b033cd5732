// Frame workspace: make, release, path choice. [host thread]
#include "dsp/frame_workspace.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

template <typename T>
T* MakeZeroed(size_t count) {
    return static_cast<T*>(std::calloc(count, sizeof(T)));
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
    std::free(w->eventEnergies);
    std::free(w->heldLeft);
    std::free(w->heldRight);
    delete w;
}

}  // namespace

void CreateFrameWorkspace(Analysis* analysis) {
    if (analysis == nullptr) return;
    DestroyFrameWorkspace(analysis);
    const int32_t frame = analysis->frameBufferLength;
    if (frame < 1 || frame > INT32_MAX / (3 * kMaxBandGroup)) return;
    auto* w = new (std::nothrow) FrameWorkspace;
    if (w == nullptr) return;
    w->frameLength = frame;
    const size_t f = static_cast<size_t>(frame);
    w->groupSignals = MakeZeroed<double>(3 * kMaxBandGroup * f);
    w->interleaved = MakeZeroed<double>(2 * kMaxBandGroup * f);
    w->groupEvents = MakeZeroed<int32_t>(kMaxBandGroup * f);
    w->groupCrossings = MakeZeroed<int32_t>(2 * kMaxBandGroup * (f / 2 + 1));
    w->crossingMasks = MakeZeroed<uint64_t>(2 * (f / 16 + 1));
    w->joinedIndices = MakeZeroed<int32_t>(2 * (f + 2));
    w->joinedFractions = MakeZeroed<double>(2 * (f + 2));
    w->eventEnergies = MakeZeroed<double>(2 * f);
    w->heldLeft = MakeZeroed<double>(f);
    w->heldRight = MakeZeroed<double>(f);
    if (w->groupSignals == nullptr || w->interleaved == nullptr || w->groupEvents == nullptr ||
        w->groupCrossings == nullptr || w->crossingMasks == nullptr || w->joinedIndices == nullptr ||
        w->joinedFractions == nullptr || w->eventEnergies == nullptr || w->heldLeft == nullptr || w->heldRight == nullptr) {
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
