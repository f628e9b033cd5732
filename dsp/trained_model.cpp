// Trained model file reader and forward pass. [host thread] parsing;
// [audio thread] RunTrainedModel, which allocates nothing.
#include "dsp/trained_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/model_features.h"
#include "dsp/vector_clones.h"
#include "dsp/zeroed_array.h"

namespace {

constexpr char kMagic[8] = {'T', 'V', 'M', 'O', 'D', 'E', 'L', '\0'};

// Reads little-endian values from a byte buffer. at never exceeds size, and a Take that fails
// leaves it unchanged.
struct Cursor {
    const uint8_t* bytes;
    size_t size;
    size_t at;
    bool Take(void* out, size_t count) {
        // Written as a subtraction so that a huge count cannot wrap at + count around and pass the
        // test.
        if (size - at < count) return false;
        std::memcpy(out, bytes + at, count);
        at += count;
        return true;
    }
    // Assembling the value by shifts makes the host's byte order irrelevant: bytes 1, 2, 0, 0 give
    // 1 + 2 * 256 = 513.
    bool U32(uint32_t* v) {
        uint8_t b[4];
        if (!Take(b, 4)) return false;
        *v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
             static_cast<uint32_t>(b[3]) << 24;
        return true;
    }
    bool U64(uint64_t* v) {
        uint32_t low = 0, high = 0;
        if (!U32(&low) || !U32(&high)) return false;
        *v = static_cast<uint64_t>(high) << 32 | low;
        return true;
    }
    // Copies the bit pattern, which relies on the host's double having the file's 64-bit format.
    bool F64(double* v) {
        uint64_t bits = 0;
        if (!U64(&bits)) return false;
        std::memcpy(v, &bits, sizeof(*v));
        return true;
    }
    bool F32s(float* out, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            uint32_t bits = 0;
            if (!U32(&bits)) return false;
            std::memcpy(out + i, &bits, sizeof(float));
        }
        return true;
    }
};

bool Fail(std::string* error, const std::string& message) {
    if (error != nullptr) *error = message;
    return false;
}

bool AllFinite(const float* values, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

}  // namespace

// 64-bit FNV-1a: each byte is xored in before the multiplication, which wraps modulo 2^64.
uint64_t TrainedModelChecksum(const uint8_t* bytes, size_t size) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

// Validates in stages: header, layer shapes, exact length, checksum, and only then allocation and
// values. Every failure returns with the model empty, since it is released at the start and again
// when a step after the allocation fails. The record passed in must therefore be initialised, as
// its old arrays are released.
bool ParseTrainedModel(const uint8_t* bytes, size_t size, TrainedModel* model, std::string* error) {
    ReleaseTrainedModel(model);
    // A null buffer is treated as an empty one and ends as truncated.
    if (bytes == nullptr) size = 0;
    Cursor c{bytes, size, 0};
    char magic[8];
    if (!c.Take(magic, 8)) return Fail(error, "truncated: shorter than the header");
    if (std::memcmp(magic, kMagic, 8) != 0) return Fail(error, "not a trained model file (wrong magic)");
    uint32_t version = 0;
    uint32_t layout[6] = {};
    double lowHz = 0.0, highHz = 0.0;
    uint32_t positions = 0, noTarget = 0, layerCount = 0;
    if (!c.U32(&version)) return Fail(error, "truncated: shorter than the header");
    if (version != kTrainedModelVersion)
        return Fail(error, "version " + std::to_string(version) + " (this program reads version 1)");
    for (uint32_t& v : layout)
        if (!c.U32(&v)) return Fail(error, "truncated: shorter than the header");
    if (!c.F64(&lowHz) || !c.F64(&highHz) || !c.U32(&positions) || !c.U32(&noTarget) || !c.U32(&layerCount))
        return Fail(error, "truncated: shorter than the header");
    const uint32_t expected[6] = {kModelFeatureRateHz, kModelBandCount,     kModelHopSamples,
                                  kModelFrameSamples,  kModelMaxLagSamples, kModelValuesPerBand};
    // The forward pass takes this program's features as they come, so every layout value must
    // match, the two frequencies without tolerance.
    if (std::memcmp(layout, expected, sizeof(expected)) != 0 || lowHz != kModelLowFrequencyHz ||
        highHz != kModelHighFrequencyHz)
        return Fail(error, "its feature layout is not the one this program computes (rate, bands, frames or lags)");
    // RemakeTrainedLocaliser interpolates between two neighbouring positions, so a single one
    // would not do.
    if (positions < 2 || positions > kTrainedModelMaxPositions)
        return Fail(error, "absurd position count " + std::to_string(positions));
    if (noTarget > 1) return Fail(error, "no-target flag " + std::to_string(noTarget) + " is neither 0 nor 1");
    if (layerCount < 1 || layerCount > kTrainedModelMaxLayers)
        return Fail(error, "absurd layer count " + std::to_string(layerCount));
    uint32_t shapes[kTrainedModelMaxLayers][2] = {};
    uint64_t weightFloats = 0;
    for (uint32_t i = 0; i < layerCount; ++i) {
        if (!c.U32(&shapes[i][0]) || !c.U32(&shapes[i][1])) return Fail(error, "truncated: shorter than the header");
        if (shapes[i][0] < 1 || shapes[i][0] > kTrainedModelMaxWidth || shapes[i][1] < 1 ||
            shapes[i][1] > kTrainedModelMaxWidth)
            return Fail(error, "absurd layer size " + std::to_string(shapes[i][0]) + " x " +
                                   std::to_string(shapes[i][1]));
        if (i > 0 && shapes[i][0] != shapes[i - 1][1])
            return Fail(error, "layer " + std::to_string(i + 1) + " does not take what layer " + std::to_string(i) +
                                   " gives");
        // One weight per pair of input and output plus one bias per output: 3 inputs and 2 outputs
        // add 3 * 2 + 2 = 8 floats.
        weightFloats += static_cast<uint64_t>(shapes[i][0]) * shapes[i][1] + shapes[i][1];
    }
    if (shapes[0][0] != static_cast<uint32_t>(kModelFeatureCount))
        return Fail(error, "its first layer takes " + std::to_string(shapes[0][0]) + " features, not " +
                               std::to_string(kModelFeatureCount));
    // RunTrainedModel writes one posterior value per output of the last layer, so this must equal
    // the class count that AdoptTrainedModel allocates for.
    if (shapes[layerCount - 1][1] != positions + noTarget)
        return Fail(error, "its last layer gives " + std::to_string(shapes[layerCount - 1][1]) +
                               " values for " + std::to_string(positions + noTarget) + " classes");
    // The header read so far, the gate, the positions as doubles, mean and scale as two floats per
    // feature, the weights and biases, and the checksum.
    const uint64_t total = c.at + 8 + 8ull * positions + 8ull * kModelFeatureCount + 4 * weightFloats + 8;
    // Once the length is exact, the reads below cannot run short, which is why their results go
    // unchecked.
    if (size < total)
        return Fail(error, "truncated: " + std::to_string(size) + " bytes of " + std::to_string(total));
    if (size > total)
        return Fail(error, std::to_string(size - total) + " bytes after the checksum");
    uint64_t stored = 0;
    {
        // The checksum is the last 8 bytes and covers everything before them.
        Cursor tail{bytes, size, size - 8};
        tail.U64(&stored);
    }
    if (stored != TrainedModelChecksum(bytes, size - 8)) return Fail(error, "wrong checksum");

    double gate = 0.0;
    c.F64(&gate);
    if (!(gate >= 0.0 && gate <= 1.0)) return Fail(error, "gate outside 0 ... 1");
    model->positionsDeg = MakeZeroedArray<double>(positions);
    model->inputMean = MakeZeroedArray<float>(kModelFeatureCount);
    model->inputScale = MakeZeroedArray<float>(kModelFeatureCount);
    model->storage = MakeZeroedArray<float>(static_cast<int64_t>(weightFloats));
    if (!model->positionsDeg || !model->inputMean || !model->inputScale || !model->storage) {
        ReleaseTrainedModel(model);
        return Fail(error, "out of memory");
    }
    for (uint32_t p = 0; p < positions; ++p) c.F64(&model->positionsDeg[p]);
    c.F32s(model->inputMean, kModelFeatureCount);
    c.F32s(model->inputScale, kModelFeatureCount);
    c.F32s(model->storage, weightFloats);
    const char* bad = nullptr;
    for (uint32_t p = 0; p < positions && bad == nullptr; ++p) {
        const double a = model->positionsDeg[p];
        // Strict ascent keeps the divisor in RemakeTrainedLocaliser's map above zero; the negated
        // comparisons reject NaN too.
        if (!(a >= -90.0 && a <= 90.0) || (p > 0 && !(a > model->positionsDeg[p - 1])))
            bad = "positions not ascending within -90 ... +90 degrees";
    }
    if (bad == nullptr && (!AllFinite(model->inputMean, kModelFeatureCount) ||
                           !AllFinite(model->inputScale, kModelFeatureCount) ||
                           !AllFinite(model->storage, weightFloats)))
        bad = "a weight or normalisation value is not finite";
    if (bad != nullptr) {
        ReleaseTrainedModel(model);
        return Fail(error, bad);
    }
    // Set only after all checks, because a positionCount of 0 marks a record without a model.
    model->positionCount = static_cast<int32_t>(positions);
    model->noTargetClass = noTarget == 1;
    model->gate = gate;
    model->layerCount = static_cast<int32_t>(layerCount);
    // Layers point into storage and own nothing: each takes its weights, then its biases, in file
    // order. The pointers stay valid when the record is copied, until storage is released.
    const float* next = model->storage;
    for (uint32_t i = 0; i < layerCount; ++i) {
        TrainedModelLayer& layer = model->layers[i];
        layer.inputs = static_cast<int32_t>(shapes[i][0]);
        layer.outputs = static_cast<int32_t>(shapes[i][1]);
        layer.weights = next;
        next += static_cast<size_t>(layer.inputs) * layer.outputs;
        layer.biases = next;
        next += layer.outputs;
        // The first layer's inputs count as well, so the scratch buffers also hold the normalised
        // features.
        model->widest = std::max({model->widest, layer.inputs, layer.outputs});
    }
    return true;
}

void ReleaseTrainedModel(TrainedModel* model) {
    ReleaseZeroedArray(model->positionsDeg);
    ReleaseZeroedArray(model->inputMean);
    ReleaseZeroedArray(model->inputScale);
    ReleaseZeroedArray(model->storage);
    *model = TrainedModel{};
}

// width must be at least the model's widest layer, since RunTrainedModel does not check it.
bool MakeTrainedModelScratch(TrainedModelScratch* scratch, int32_t width) {
    ReleaseTrainedModelScratch(scratch);
    scratch->a = MakeZeroedArray<float>(width);
    scratch->b = MakeZeroedArray<float>(width);
    if (scratch->a == nullptr || scratch->b == nullptr) {
        ReleaseTrainedModelScratch(scratch);
        return false;
    }
    scratch->width = width;
    return true;
}

void ReleaseTrainedModelScratch(TrainedModelScratch* scratch) {
    ReleaseZeroedArray(scratch->a);
    ReleaseZeroedArray(scratch->b);
    scratch->width = 0;
}

// Forward pass ending in a softmax, for a model with at least one layer. The two scratch buffers
// alternate as input and output of the layers, so one scratch cannot serve two runs at once.
TAVMIR_WIDE_VECTOR_CLONES
void RunTrainedModel(const TrainedModel& model, const float* features, TrainedModelScratch* scratch,
                     float* posterior) {
    float* in = scratch->a;
    float* out = scratch->b;
    for (int32_t i = 0; i < kModelFeatureCount; ++i) in[i] = (features[i] - model.inputMean[i]) * model.inputScale[i];
    for (int32_t l = 0; l < model.layerCount; ++l) {
        const TrainedModelLayer& layer = model.layers[l];
        const int32_t width = layer.outputs;
        std::memcpy(out, layer.biases, static_cast<size_t>(width) * sizeof(float));
        // Input-major: each input adds its row to every output (the inner
        // loop runs over the outputs and vectorises); zero inputs (ReLU)
        // are skipped.
        for (int32_t i = 0; i < layer.inputs; ++i) {
            const float x = in[i];
            if (x == 0.0f) continue;
            // Weights are stored input by input: with 4 outputs, the row of input 2 starts at
            // weight 8.
            const float* row = layer.weights + static_cast<size_t>(i) * width;
            for (int32_t o = 0; o < width; ++o) out[o] += x * row[o];
        }
        // Hidden layers clip negatives to 0; the last layer keeps its raw values for the softmax.
        if (l + 1 < model.layerCount)
            for (int32_t o = 0; o < width; ++o) out[o] = out[o] > 0.0f ? out[o] : 0.0f;
        // After the last swap, in points at the final layer's output.
        std::swap(in, out);
    }
    const int32_t classes = model.layers[model.layerCount - 1].outputs;
    // Subtracting the largest value leaves the ratios unchanged and keeps the exponentials at most
    // 1: outputs 100 and 99 become 1 and 0.368, then 0.731 and 0.269, where exp(100) would
    // overflow a float. The largest output contributes exactly 1, so for finite values sum is at
    // least 1 and the division holds.
    float largest = in[0];
    for (int32_t k = 1; k < classes; ++k) largest = std::max(largest, in[k]);
    float sum = 0.0f;
    for (int32_t k = 0; k < classes; ++k) {
        posterior[k] = std::exp(in[k] - largest);
        sum += posterior[k];
    }
    for (int32_t k = 0; k < classes; ++k) posterior[k] /= sum;
}
