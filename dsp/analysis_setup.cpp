// Set-up and tear-down of the analysis: defaults, segment lengths, the
// frame and segment buffers, and the order in which everything is made and
// released. Everything here runs on the owner's thread [host thread].
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "database/feature_reader.h"
#include "dsp/analysis.h"
#include "dsp/filterbank_design.h"
#include "dsp/frame_workspace.h"

namespace {

constexpr double kSegmentSeconds = 0.01;
constexpr double kTailSeconds = 0.013;
constexpr int32_t kThirtyTwoBitFormat = 2;  // the stream's sample format answer for 32-bit integers
constexpr double kFullScale32Bit = 2147483392.0;
constexpr double kFullScale16Bit = 32768.0;

double* MakeZeroed(int32_t count) {
    if (count <= 0) return nullptr;
    return static_cast<double*>(std::calloc(static_cast<size_t>(count), sizeof(double)));
}

template <typename T>
void Release(T*& array) {
    std::free(array);
    array = nullptr;
}

// ceil(sampleRate x seconds) with the product rounded to double first (no
// excess precision on x87), at least 1.
int32_t SamplesFor(int32_t sampleRate, double seconds) {
    volatile double product = static_cast<double>(sampleRate) * seconds;
    const double samples = std::ceil(product);
    return samples < 1.0 ? 1 : static_cast<int32_t>(samples);
}

void ReleaseSegmentBuffers(Analysis* analysis) {
    Release(analysis->segmentLeft);
    Release(analysis->segmentRight);
    analysis->segmentBufferLength = 0;
}

}  // namespace

void InitAnalysis(Analysis* analysis, int32_t sampleRate, int32_t hostBlockLength, int32_t sampleFormat) {
    if (analysis == nullptr) return;
    analysis->sampleRate = sampleRate;
    analysis->hostBlockLength = hostBlockLength;

    analysis->lowFrequency = 80.0;
    analysis->highFrequency = 3000.0;
    analysis->bandCount = 16;
    analysis->frameFill = 0;
    analysis->sharpness = 0.9;
    analysis->blockSize = 2200;
    analysis->peakRestartFactor = 1.07;
    analysis->eventCount = 0;
    analysis->skipProcessing = 0;
    analysis->historyColumns = 50;
    analysis->positionRows = 25;
    analysis->framesAnalysed = 0;

    analysis->fullScale = sampleFormat == kThirtyTwoBitFormat ? kFullScale32Bit : kFullScale16Bit;
    analysis->silenceThreshold = 2.0 / analysis->fullScale;

    // No buffer exists yet, so a longer tail simply raises the frame length.
    if (ComputeSegmentLengths(analysis, sampleRate)) analysis->blockSize = analysis->tailLength;
}

bool ComputeSegmentLengths(Analysis* analysis, int32_t sampleRate) {
    if (analysis == nullptr) return false;
    analysis->segmentLength = SamplesFor(sampleRate, kSegmentSeconds);
    analysis->tailLength = SamplesFor(sampleRate, kTailSeconds);
    return analysis->tailLength > analysis->blockSize;
}

void SetUpAnalysis(Analysis* analysis) {
    if (analysis == nullptr) return;
    // Creation taps of every filter state: pass-through sections.
    Release(analysis->tapScratch);
    analysis->tapScratch = MakeZeroed(kBandFilterTaps);
    if (analysis->tapScratch != nullptr) {
        for (int32_t k = 0; k < kBandFilterSections; ++k) {
            analysis->tapScratch[k * kIirTapsPerSection + 0] = 1.0;  // b0
            analysis->tapScratch[k * kIirTapsPerSection + 3] = 1.0;  // a0
        }
    }
    CreateScoreArrays(analysis);
    CreateBandFilters(analysis);
    CreateFrameBuffers(analysis);
    RemakeSegmentBuffers(analysis);
    DesignFilterbank(analysis);
}

void TearDownAnalysis(Analysis* analysis) {
    if (analysis == nullptr) return;
    Release(analysis->tapScratch);
    DestroyScoreArrays(analysis);
    DestroyBandFilters(analysis);
    DestroyFrameBuffers(analysis);
    ReleaseSegmentBuffers(analysis);
    FreeFeatureDatabase(&analysis->database);
}

void CreateFrameBuffers(Analysis* analysis) {
    if (analysis == nullptr) return;
    DestroyFrameBuffers(analysis);
    const int32_t frame = analysis->blockSize;
    if (frame < 1) return;
    const int32_t half = frame / 2 + 1;

    analysis->frameLeft = MakeZeroed(frame);
    analysis->frameRight = MakeZeroed(frame);
    analysis->bandLeft = MakeZeroed(frame);
    analysis->bandRight = MakeZeroed(frame);
    analysis->envelope = MakeZeroed(frame);
    analysis->envelopeTrack = MakeZeroed(frame);
    analysis->squares = MakeZeroed(frame);
    analysis->eventIndices = static_cast<int32_t*>(std::calloc(static_cast<size_t>(frame), sizeof(int32_t)));
    analysis->crossingsLeft = MakeZeroed(half);
    analysis->crossingsRight = MakeZeroed(half);
    analysis->itdCandidates = MakeZeroed(half);
    analysis->eventItd = MakeZeroed(half);
    analysis->eventIld = MakeZeroed(half);

    const bool complete = analysis->frameLeft && analysis->frameRight && analysis->bandLeft &&
                          analysis->bandRight && analysis->envelope && analysis->envelopeTrack &&
                          analysis->squares && analysis->eventIndices && analysis->crossingsLeft &&
                          analysis->crossingsRight && analysis->itdCandidates && analysis->eventItd &&
                          analysis->eventIld;
    if (!complete) {
        // Out of memory: the buffers stay released (frameBufferLength 0).
        DestroyFrameBuffers(analysis);
        return;
    }
    analysis->frameBufferLength = frame;
    CreateFrameWorkspace(analysis);
}

void DestroyFrameBuffers(Analysis* analysis) {
    if (analysis == nullptr) return;
    DestroyFrameWorkspace(analysis);
    Release(analysis->frameLeft);
    Release(analysis->frameRight);
    Release(analysis->bandLeft);
    Release(analysis->bandRight);
    Release(analysis->envelope);
    Release(analysis->envelopeTrack);
    Release(analysis->squares);
    Release(analysis->eventIndices);
    Release(analysis->crossingsLeft);
    Release(analysis->crossingsRight);
    Release(analysis->itdCandidates);
    Release(analysis->eventItd);
    Release(analysis->eventIld);
    analysis->frameBufferLength = 0;
}

void RemakeSegmentBuffers(Analysis* analysis) {
    if (analysis == nullptr) return;
    ReleaseSegmentBuffers(analysis);
    const int32_t length = analysis->segmentLength;
    if (length < 1) return;
    analysis->segmentLeft = MakeZeroed(length);
    analysis->segmentRight = MakeZeroed(length);
    if (analysis->segmentLeft == nullptr || analysis->segmentRight == nullptr) {
        ReleaseSegmentBuffers(analysis);
        return;
    }
    analysis->segmentBufferLength = length;
}
