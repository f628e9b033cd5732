// Band orchestration of one frame's analysis, used by the frame collection
// (dsp/frame_collection.cpp): the frame's scaling and silence test, the
// bands a filter group at a time (filters, events, cues, score, history
// push, tails), and the hand-over at its end. A frame may be worked on over
// several calls (the held frame of spread analysis). [audio thread]
#pragma once

#include <cstdint>

#include "dsp/analysis.h"

// One frame's analysis, possibly over several calls: which samples, whether
// silent, and the next band.
struct FrameRun {
    double* left = nullptr;
    double* right = nullptr;
    bool silent = false;
    int32_t nextBand = 0;
};

// Scales the frame to full scale 1, opens the broadband history column and
// decides whether the frame is silent (or unusable: then passed over as
// silent). nextBand = 0.
void BeginFrame(Analysis* analysis, FrameRun* run);
// Bands nextBand ... below `until`, a filter group at a time.
void AnalyseBands(Analysis* analysis, FrameRun* run, int32_t until);
// Hands the histories over and counts the frame.
void EndFrame(Analysis* analysis);
// All three for the collected frame (frameLeft, frameRight).
void AnalyseFrame(Analysis* analysis);
