// Frame assembly: make and release of the frame buffers, segment buffers
// and band tails [host thread]; the tail hand-on [audio thread].
#include "dsp/frame_assembly.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "dsp/zeroed_array.h"

namespace {

// The frame buffers of doubles: F samples, or F/2 + 1 (half).
struct FrameBufferEntry {
    // A pointer to member lets one table drive both making and releasing, so a buffer listed here
    // is covered by both loops.
    double* FrameAssembly::*buffer;
    // True picks F/2 + 1 elements: with F = 512 the buffer holds 257 doubles instead of 512.
    bool half;
};
constexpr FrameBufferEntry kFrameBuffers[] = {
    {&FrameAssembly::frameLeft, false},     {&FrameAssembly::frameRight, false},
    {&FrameAssembly::bandLeft, false},      {&FrameAssembly::bandRight, false},
    {&FrameAssembly::envelope, false},      {&FrameAssembly::envelopeTrack, false},
    {&FrameAssembly::squares, false},       {&FrameAssembly::crossingsLeft, true},
    {&FrameAssembly::crossingsRight, true}, {&FrameAssembly::itdCandidates, true},
    {&FrameAssembly::eventItd, true},       {&FrameAssembly::eventIld, true},
};

// Per-band tails of length H, all made or none (no arrays at all for a
// length below 1: the pointers stay null).
double** MakeTails(int32_t bandCount, int32_t tailLength) {
    // The trailing () sets every band pointer to null, which the early return for a length below 1
    // relies on.
    double** tails = new (std::nothrow) double*[static_cast<size_t>(bandCount)]();
    if (tails == nullptr || tailLength <= 0) return tails;
    for (int32_t b = 0; b < bandCount; ++b) {
        tails[b] = MakeZeroedArray<double>(tailLength);
        if (tails[b] == nullptr) {
            // Only the bands before b hold memory: a failure at b = 3 releases 0, 1 and 2, then
            // the pointer array itself.
            for (int32_t k = 0; k < b; ++k) ReleaseZeroedArray(tails[k]);
            delete[] tails;
            return nullptr;
        }
    }
    return tails;
}

// Taken by reference so that the caller's field becomes null and a second release returns at once.
// bandCount must be the count the tails were made with.
void ReleaseTails(double**& tails, int32_t bandCount) {
    if (tails == nullptr) return;
    for (int32_t b = 0; b < bandCount; ++b) ReleaseZeroedArray(tails[b]);
    delete[] tails;
    tails = nullptr;
}

}  // namespace

bool MakeFrameBuffers(FrameAssembly* frames, int32_t frame) {
    // Releasing first keeps a repeated call from leaking the old set; a frame below 1 therefore
    // still drops the old buffers.
    ReleaseFrameBuffers(frames);
    if (frame < 1) return false;
    const int32_t half = frame / 2 + 1;
    bool complete = true;
    // A failed allocation only clears the flag; the loop runs on, and the single release below
    // cleans up whatever was made.
    for (const FrameBufferEntry& entry : kFrameBuffers) {
        frames->*entry.buffer = MakeZeroedArray<double>(entry.half ? half : frame);
        complete = complete && frames->*entry.buffer != nullptr;
    }
    frames->eventIndices = MakeZeroedArray<int32_t>(frame);
    // The && chain skips the workspace once any earlier allocation has failed.
    complete = complete && frames->eventIndices != nullptr && MakeFrameWorkspace(&frames->workspace, frame);
    if (!complete) {
        // Out of memory: the buffers stay released (frameBufferLength 0).
        ReleaseFrameBuffers(frames);
        return false;
    }
    // Set last, so a nonzero length means that the whole set exists.
    frames->frameBufferLength = frame;
    return true;
}

void ReleaseFrameBuffers(FrameAssembly* frames) {
    ReleaseFrameWorkspace(&frames->workspace);
    for (const FrameBufferEntry& entry : kFrameBuffers) ReleaseZeroedArray(frames->*entry.buffer);
    ReleaseZeroedArray(frames->eventIndices);
    frames->frameBufferLength = 0;
}

bool MakeSegmentBuffers(FrameAssembly* frames, int32_t length) {
    ReleaseSegmentBuffers(frames);
    if (length < 1) return false;
    frames->segmentLeft = MakeZeroedArray<double>(length);
    frames->segmentRight = MakeZeroedArray<double>(length);
    // Both sides or neither: one failed allocation releases the other side too.
    if (frames->segmentLeft == nullptr || frames->segmentRight == nullptr) {
        ReleaseSegmentBuffers(frames);
        return false;
    }
    frames->segmentBufferLength = length;
    return true;
}

void ReleaseSegmentBuffers(FrameAssembly* frames) {
    ReleaseZeroedArray(frames->segmentLeft);
    ReleaseZeroedArray(frames->segmentRight);
    frames->segmentBufferLength = 0;
}

bool MakeBandTails(FrameAssembly* frames, int32_t bandCount, int32_t tailLength) {
    ReleaseBandTails(frames);
    if (bandCount < 1) return false;
    frames->tailLeft = MakeTails(bandCount, tailLength);
    frames->tailRight = MakeTails(bandCount, tailLength);
    // Stored before the null check because ReleaseBandTails needs the count to free the inner
    // arrays of a side that did succeed.
    frames->tailBandCount = bandCount;
    // A negative length is stored as 0, and the call can still succeed with null band pointers.
    frames->tailBufferLength = tailLength > 0 ? tailLength : 0;
    if (frames->tailLeft == nullptr || frames->tailRight == nullptr) {
        ReleaseBandTails(frames);
        return false;
    }
    return true;
}

void ReleaseBandTails(FrameAssembly* frames) {
    ReleaseTails(frames->tailLeft, frames->tailBandCount);
    ReleaseTails(frames->tailRight, frames->tailBandCount);
    // Cleared only after both sides are released, since each release loops over this count.
    frames->tailBandCount = 0;
    frames->tailBufferLength = 0;
}

void CopyBandTails(FrameAssembly* frames, int32_t band, const double* bandLeft, const double* bandRight,
                   int32_t frameLength, int32_t tailLength) {
    // Index of the first sample kept: frameLength 512 and tailLength 128 give 384, so samples 384
    // to 511 are copied. The caller keeps tailLength within both frameLength and the length the
    // tails were made with, and band below tailBandCount.
    const int32_t start = frameLength - tailLength;
    if (tailLength <= 0) return;
    // memmove takes a size in bytes and permits source and destination to overlap.
    std::memmove(frames->tailLeft[band], bandLeft + start, static_cast<size_t>(tailLength) * sizeof(double));
    std::memmove(frames->tailRight[band], bandRight + start, static_cast<size_t>(tailLength) * sizeof(double));
}
