// Trained model files for tests: a small valid model whose shape and
// values a test may change before the bytes are made, and the checksum.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/model_features.h"
#include "dsp/trained_model.h"

struct ModelFileContents {
    uint32_t version = kTrainedModelVersion;
    uint32_t layout[6] = {kModelFeatureRateHz, kModelBandCount,     kModelHopSamples,
                          kModelFrameSamples,  kModelMaxLagSamples, kModelValuesPerBand};
    double lowHz = kModelLowFrequencyHz;
    double highHz = kModelHighFrequencyHz;
    std::vector<double> positionsDeg = {-90.0, -45.0, 0.0, 45.0, 90.0};
    uint32_t noTarget = 1;
    double gate = 0.5;
    // Widths: inputs, hidden..., outputs.
    std::vector<uint32_t> widths = {kModelFeatureCount, 4, 6};
    // Weights 0, input mean 0, scale 1; the last layer's biases pick the class.
    std::vector<float> lastBiases = {0, 0, 5, 0, 0, 0};
    float firstWeight = 0.0f;   // every weight of the first layer
};

inline void PutBytes(std::vector<uint8_t>* out, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// Little-endian on the machines the project builds for.
inline std::vector<uint8_t> BuildModelFile(const ModelFileContents& contents) {
    std::vector<uint8_t> out;
    PutBytes(&out, "TVMODEL", 8);
    PutBytes(&out, &contents.version, 4);
    PutBytes(&out, contents.layout, sizeof contents.layout);
    PutBytes(&out, &contents.lowHz, 8);
    PutBytes(&out, &contents.highHz, 8);
    const uint32_t positions = static_cast<uint32_t>(contents.positionsDeg.size());
    const uint32_t layers = static_cast<uint32_t>(contents.widths.size() - 1);
    PutBytes(&out, &positions, 4);
    PutBytes(&out, &contents.noTarget, 4);
    PutBytes(&out, &layers, 4);
    for (uint32_t i = 0; i < layers; ++i) {
        PutBytes(&out, &contents.widths[i], 4);
        PutBytes(&out, &contents.widths[i + 1], 4);
    }
    PutBytes(&out, &contents.gate, 8);
    PutBytes(&out, contents.positionsDeg.data(), 8 * contents.positionsDeg.size());
    const std::vector<float> mean(kModelFeatureCount, 0.0f), scale(kModelFeatureCount, 1.0f);
    PutBytes(&out, mean.data(), 4 * mean.size());
    PutBytes(&out, scale.data(), 4 * scale.size());
    for (uint32_t i = 0; i < layers; ++i) {
        const std::vector<float> weights(static_cast<size_t>(contents.widths[i]) * contents.widths[i + 1],
                                         i == 0 ? contents.firstWeight : 0.0f);
        std::vector<float> biases(contents.widths[i + 1], 0.0f);
        if (i + 1 == layers)
            for (size_t k = 0; k < biases.size() && k < contents.lastBiases.size(); ++k) biases[k] = contents.lastBiases[k];
        PutBytes(&out, weights.data(), 4 * weights.size());
        PutBytes(&out, biases.data(), 4 * biases.size());
    }
    const uint64_t sum = TrainedModelChecksum(out.data(), out.size());
    PutBytes(&out, &sum, 8);
    return out;
}

// Re-seals bytes changed after BuildModelFile.
inline void ResealModelFile(std::vector<uint8_t>* bytes) {
    const uint64_t sum = TrainedModelChecksum(bytes->data(), bytes->size() - 8);
    std::memcpy(bytes->data() + bytes->size() - 8, &sum, 8);
}
