// A trained localiser model: the file's layout, its reader and the forward
// pass. The model is a multilayer perceptron (ReLU between layers, softmax
// at the end) from the feature stage's frame (dsp/model_features.h) to a
// posterior over its positions and, optionally, one more class "no target".
//
// File (all numbers little-endian):
//   magic "TVMODEL\0" (8 bytes), uint32 version (1), then uint32 values:
//   feature rate Hz, band count, hop samples, frame samples, largest lag
//   samples, values per band; float64 low and high band limits Hz;
//   uint32 position count M, uint32 no-target class (0 or 1), uint32 layer
//   count L, L x (uint32 inputs, uint32 outputs); float64 gate (the smallest
//   target probability that counts a frame); float64 M position azimuths
//   (degrees, ascending); float32 input mean and input scale (features
//   each); per layer float32 weights (inputs x outputs, input-major) and
//   biases (outputs); uint64 FNV-1a checksum of every byte before it.
//
// Parsing and release run on the owner's thread [host thread]; the forward
// pass on the audio thread, allocation-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t kTrainedModelVersion = 1;
constexpr int32_t kTrainedModelMaxLayers = 8;
constexpr int32_t kTrainedModelMaxWidth = 4096;
constexpr int32_t kTrainedModelMaxPositions = 721;

struct TrainedModelLayer {
    int32_t inputs = 0;
    int32_t outputs = 0;
    const float* weights = nullptr;   // inputs x outputs, input-major
    const float* biases = nullptr;
};

struct TrainedModel {
    int32_t positionCount = 0;        // M
    bool noTargetClass = false;       // the last output is "no target"
    double gate = 0.0;                // a frame counts when its target probability reaches this
    int32_t layerCount = 0;
    TrainedModelLayer layers[kTrainedModelMaxLayers];
    int32_t widest = 0;               // largest layer width (scratch per buffer)
    double* positionsDeg = nullptr;   // M, ascending
    float* inputMean = nullptr;       // kModelFeatureCount
    float* inputScale = nullptr;
    float* storage = nullptr;         // every layer's weights and biases
};

// Reads a model file's bytes. False with a one-line *error (nothing to
// release then): truncated, wrong magic, version or checksum, a layout the
// feature stage does not make, absurd sizes, non-finite values.
bool ParseTrainedModel(const uint8_t* bytes, size_t size, TrainedModel* model, std::string* error);
void ReleaseTrainedModel(TrainedModel* model);   // safe on an empty record

// FNV-1a, 64 bits.
uint64_t TrainedModelChecksum(const uint8_t* bytes, size_t size);

// Scratch a forward pass needs: two buffers of `widest` floats.
struct TrainedModelScratch {
    float* a = nullptr;
    float* b = nullptr;
    int32_t width = 0;
};
bool MakeTrainedModelScratch(TrainedModelScratch* scratch, int32_t width);
void ReleaseTrainedModelScratch(TrainedModelScratch* scratch);

// The posterior of one frame: positionCount (+1 with the no-target class)
// probabilities summing to 1 into `posterior`. [audio thread]
void RunTrainedModel(const TrainedModel& model, const float* features, TrainedModelScratch* scratch,
                     float* posterior);
