// The trained localisation model as a piece of the analysis: the feature
// stage run on every sample the analysis takes, the model's posterior per
// feature frame (10 ms), and per analysis frame the mean posterior of the
// feature frames that passed the model's "no target" gate, mapped onto the
// database's positions. In the trained mode that column is the broadband
// history's newest column; the band histories keep the database analysis.
//
// Make, adopt and release on the owner's thread [host thread]; the feed and
// the frame steps on the audio thread, allocation-free.
#pragma once

#include <cstdint>

#include "dsp/model_features.h"
#include "dsp/trained_model.h"

struct TrainedLocaliser {
    TrainedModel model;             // empty: no model adopted
    ModelFeatures features;         // made for the stream's rate
    TrainedModelScratch scratch;
    float* posterior = nullptr;     // the model's classes
    // Sum of the passing frames' position posteriors since the last
    // analysis frame completed (model positions), and their count.
    double* pending = nullptr;
    int32_t pendingFrames = 0;
    // The completed analysis frame's sum and count, until its column is made.
    double* frameSum = nullptr;
    int32_t frameFrames = 0;
    // Per database position: the model positions it reads between and the
    // share of the upper one.
    int32_t mappedPositions = 0;
    int32_t* mapLower = nullptr;
    double* mapUpperShare = nullptr;
    double silenceLevelDb = -84.0;  // feature frames at or below pass as silent
    int64_t framesSeen = 0;         // feature frames run through the model
    int64_t framesPassed = 0;       // ... of which passed the gate
};

// Takes over a parsed model (the record is left empty) and makes what the
// piece needs for sampleRateHz and positionCount database positions. False
// (no model kept) when the rate is outside the feature stage's range or
// memory runs out.
bool AdoptTrainedModel(TrainedLocaliser* trained, TrainedModel* read, int32_t sampleRateHz, int32_t positionCount,
                       double silenceLevelDb);
// Re-makes the rate- and position-dependent parts for a new stream rate or
// position count (the model stays). False: the model is dropped.
bool RemakeTrainedLocaliser(TrainedLocaliser* trained, int32_t sampleRateHz, int32_t positionCount);
void ReleaseTrainedLocaliser(TrainedLocaliser* trained);   // safe on an empty record
// Whether a model is in place for this rate and position count.
bool TrainedLocaliserReady(const TrainedLocaliser& trained, int32_t sampleRateHz, int32_t positionCount);
// Zero delay lines and sums (Start).
void ResetTrainedLocaliser(TrainedLocaliser* trained);

// --- [audio thread] ---
// The samples the analysis takes, times scale to full scale 1.
void FeedTrainedLocaliser(TrainedLocaliser* trained, const double* left, const double* right, int32_t count,
                          double scale);
// An analysis frame is complete: what came since the last one belongs to it.
void CloseTrainedFrame(TrainedLocaliser* trained);
// The closed frame's column over the database positions (sums to 1) into
// column; returns the feature frames behind it (0: column untouched).
int32_t TrainedFrameColumn(TrainedLocaliser* trained, double* column, int32_t positionCount);
