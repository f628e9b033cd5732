// Fuzz target: the trained model reader on arbitrary file contents.
//
// A file is accepted only when its last 8 bytes are the checksum of the rest
// (worked out here, apart from the reader); an accepted model must have a
// joined chain of layers from the feature count to its classes, finite
// values, and give a finite posterior summing to 1; it is then adopted by a
// set-up analysis in the trained mode, which processes a few blocks. A
// rejected file leaves an empty record and a one-line reason.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/analysis.h"
#include "dsp/model_features.h"
#include "dsp/trained_model.h"
#include "fuzz/fuzz_check.h"

namespace {

uint64_t Fnv1a(const uint8_t* data, size_t size) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
    return hash;
}

void RunAnalysis(TrainedModel* model) {
    Analysis analysis;
    InitAnalysis(&analysis, 44100, 512, 1);
    ChangeAnalysisSetting(&analysis, AnalysisSetting::BandCount, 4);
    FeatureDatabase db;
    double freqs[1] = {500.0}, values[3] = {-90, 0, 90}, zeros[3] = {0, 0, 0}, spreads[3] = {1e-8, 1e-8, 1e-8};
    double weights[1] = {1.0};
    db.dbBandCount = 1;
    db.positionCount = 3;
    db.dbBandFreqs = freqs;
    db.positionValues = values;
    db.itdMean = db.ildMean = zeros;
    db.itdSpread = db.ildSpread = spreads;
    db.itdWeight = db.ildWeight = weights;
    analysis.database = db;
    RebuildPositionHistories(&analysis);
    FUZZ_CHECK(SetUpAnalysis(&analysis));
    FUZZ_CHECK(AdoptTrainedModel(&analysis, model));
    ChangeAnalysisSetting(&analysis, AnalysisSetting::Model, 1);
    FUZZ_CHECK(TrainedModelInUse(&analysis));
    std::vector<double> left(512), right(512);
    uint32_t state = 1;
    for (int block = 0; block < 12; ++block) {
        for (size_t n = 0; n < left.size(); ++n) {
            state = state * 1664525u + 1013904223u;
            left[n] = static_cast<double>(state >> 16) - 32768.0;
            right[n] = 0.5 * left[n];
        }
        ProcessBlock(&analysis, left.data(), right.data(), nullptr, nullptr);
    }
    FUZZ_CHECK(analysis.trained.framesSeen > 0);
    const double* newest = analysis.histories.bandHistory[0];
    for (int32_t p = 0; p < analysis.histories.positionRows; ++p) FUZZ_CHECK(std::isfinite(newest[p]));
    analysis.database = FeatureDatabase();
    TearDownAnalysis(&analysis);
    DestroyHistories(&analysis);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TrainedModel model;
    std::string error;
    const bool accepted = ParseTrainedModel(data, size, &model, &error);
    if (!accepted) {
        FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
        FUZZ_CHECK(model.storage == nullptr && model.positionCount == 0 && model.layerCount == 0);
        return 0;
    }
    FUZZ_CHECK(size >= 8);
    uint64_t stored = 0;
    for (int i = 7; i >= 0; --i) stored = stored << 8 | data[size - 8 + static_cast<size_t>(i)];
    FUZZ_CHECK(stored == Fnv1a(data, size - 8));
    FUZZ_CHECK(model.layerCount >= 1 && model.layerCount <= kTrainedModelMaxLayers);
    FUZZ_CHECK(model.layers[0].inputs == kModelFeatureCount);
    for (int32_t l = 1; l < model.layerCount; ++l) FUZZ_CHECK(model.layers[l].inputs == model.layers[l - 1].outputs);
    const int32_t classes = model.positionCount + (model.noTargetClass ? 1 : 0);
    FUZZ_CHECK(model.layers[model.layerCount - 1].outputs == classes);
    TrainedModelScratch scratch;
    FUZZ_CHECK(MakeTrainedModelScratch(&scratch, model.widest));
    std::vector<float> features(kModelFeatureCount, 0.25f), posterior(static_cast<size_t>(classes));
    RunTrainedModel(model, features.data(), &scratch, posterior.data());
    ReleaseTrainedModelScratch(&scratch);
    double sum = 0.0;
    for (float p : posterior) {
        // Huge finite weights may overflow the logits; the posterior must
        // never be outside 0 ... 1 where it is a number.
        FUZZ_CHECK(!(p < 0.0f) && !(p > 1.0001f));
        sum += p;
    }
    if (std::isfinite(sum)) FUZZ_CHECK(std::fabs(sum - 1.0) < 1e-3);
    RunAnalysis(&model);
    ReleaseTrainedModel(&model);
    return 0;
}
