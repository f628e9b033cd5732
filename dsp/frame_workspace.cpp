// Frame workspace: make, release, path choice. [host thread]
#include "dsp/frame_workspace.h"

#include <cstdint>

#include "dsp/zeroed_array.h"

bool MakeFrameWorkspace(FrameWorkspace* w, int32_t frame) {
    ReleaseFrameWorkspace(w);
    if (frame < 1 || frame > INT32_MAX / (3 * kMaxBandGroup)) return false;
    const int64_t f = frame;
    w->groupSignals = MakeZeroedArray<double>(3 * kMaxBandGroup * f);
    w->interleaved = MakeZeroedArray<double>(2 * kMaxBandGroup * f);
    w->groupEvents = MakeZeroedArray<int32_t>(kMaxBandGroup * f);
    w->groupCrossings = MakeZeroedArray<int32_t>(2 * kMaxBandGroup * (f / 2 + 1));
    w->crossingMasks = MakeZeroedArray<uint64_t>(2 * (f / kFewestSamplesPerMaskWord + 1));
    w->joinedIndices = MakeZeroedArray<int32_t>(2 * (f + 2));
    w->joinedFractions = MakeZeroedArray<double>(2 * (f + 2));
    w->eventEnergies = MakeZeroedArray<double>(2 * f);
    w->groupIlds = MakeZeroedArray<double>(kMaxBandGroup * f);
    w->heldLeft = MakeZeroedArray<double>(f);
    w->heldRight = MakeZeroedArray<double>(f);
    if (w->groupSignals == nullptr || w->interleaved == nullptr || w->groupEvents == nullptr ||
        w->groupCrossings == nullptr || w->crossingMasks == nullptr || w->joinedIndices == nullptr ||
        w->joinedFractions == nullptr || w->eventEnergies == nullptr || w->groupIlds == nullptr || w->heldLeft == nullptr ||
        w->heldRight == nullptr) {
        ReleaseFrameWorkspace(w);
        return false;
    }
    w->frameLength = frame;
    w->path = PreferredBandFilterPath();
    w->lanes = BandFilterPathLanes(w->path);
    return true;
}

void ReleaseFrameWorkspace(FrameWorkspace* w) {
    ReleaseZeroedArray(w->groupSignals);
    ReleaseZeroedArray(w->interleaved);
    ReleaseZeroedArray(w->groupEvents);
    ReleaseZeroedArray(w->groupCrossings);
    ReleaseZeroedArray(w->crossingMasks);
    ReleaseZeroedArray(w->joinedIndices);
    ReleaseZeroedArray(w->joinedFractions);
    ReleaseZeroedArray(w->eventEnergies);
    ReleaseZeroedArray(w->groupIlds);
    ReleaseZeroedArray(w->heldLeft);
    ReleaseZeroedArray(w->heldRight);
    *w = FrameWorkspace();
}

BandFilterPath ChooseWorkspacePath(FrameWorkspace* w, BandFilterPath path) {
    if (w->frameLength == 0) return BandFilterPath::Plain;
    w->path = BandFilterPathAvailable(path) ? path : BandFilterPath::Plain;
    w->lanes = BandFilterPathLanes(w->path);
    return w->path;
}
