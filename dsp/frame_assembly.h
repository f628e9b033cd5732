// Frame assembly: the frame being collected, the per-frame work buffers, the
// event segments, every band's tails from the previous frame, and the
// workspace with the frame held for spread analysis. Made and released on
// the owner's thread [host thread]; filled and used by ProcessBlock [audio
// thread].
#pragma once

#include <cstdint>

#include "dsp/frame_workspace.h"

struct FrameAssembly {
    int32_t frameFill = 0;    // samples collected in the current frame
    int32_t eventCount = 0;   // events of the band being analysed

    // Frame buffers: length F = frameBufferLength, or F/2 + 1 where noted;
    // frameBufferLength 0 when released.
    int32_t frameBufferLength = 0;
    double* frameLeft = nullptr;
    double* frameRight = nullptr;
    double* bandLeft = nullptr;
    double* bandRight = nullptr;
    double* envelope = nullptr;
    double* envelopeTrack = nullptr;
    double* squares = nullptr;
    int32_t* eventIndices = nullptr;
    double* crossingsLeft = nullptr;    // F/2 + 1
    double* crossingsRight = nullptr;   // F/2 + 1
    double* itdCandidates = nullptr;    // F/2 + 1
    double* eventItd = nullptr;         // F/2 + 1
    double* eventIld = nullptr;         // F/2 + 1
    // Band signals of a filter group and the held frame; made with the frame
    // buffers, all or nothing.
    FrameWorkspace workspace;

    // Segment buffers (segmentBufferLength samples when made).
    int32_t segmentBufferLength = 0;
    double* segmentLeft = nullptr;
    double* segmentRight = nullptr;

    // Band tails: tailBandCount arrays of tailBufferLength samples each.
    int32_t tailBandCount = 0;
    int32_t tailBufferLength = 0;
    double** tailLeft = nullptr;
    double** tailRight = nullptr;
};

// The frame buffers and the workspace for frames of frameLength samples,
// zeroed, all or nothing (released first). The workspace's filter path
// becomes the preferred one.
bool MakeFrameBuffers(FrameAssembly* frames, int32_t frameLength);
// Releases them; a frame still held is dropped, as a partly collected one is.
void ReleaseFrameBuffers(FrameAssembly* frames);

// The two segment buffers of length samples, zeroed (released first).
bool MakeSegmentBuffers(FrameAssembly* frames, int32_t length);
void ReleaseSegmentBuffers(FrameAssembly* frames);

// Zeroed tails of tailLength samples for bandCount bands, all or nothing.
bool MakeBandTails(FrameAssembly* frames, int32_t bandCount, int32_t tailLength);
void ReleaseBandTails(FrameAssembly* frames);

// The last tailLength samples of a band's frameLength-sample signals become
// band b's tails. [audio thread]
void CopyBandTails(FrameAssembly* frames, int32_t band, const double* bandLeft, const double* bandRight,
                   int32_t frameLength, int32_t tailLength);
