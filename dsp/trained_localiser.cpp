// The trained localisation model's piece of the analysis. [host thread]
// make/adopt/release; [audio thread] feed and frame steps (no allocation).
#include "dsp/trained_localiser.h"

#include <algorithm>

#include "dsp/latest_estimate.h"
#include "dsp/zeroed_array.h"

namespace {

// Number of values in the posterior: the positions come first, the optional no-target class last.
int32_t ClassCount(const TrainedModel& model) { return model.positionCount + (model.noTargetClass ? 1 : 0); }

// Drops only what depends on the stream rate or the position count. Clearing mappedPositions also
// makes TrainedLocaliserReady answer false until the map is rebuilt.
void ReleaseStreamParts(TrainedLocaliser* t) {
    ReleaseModelFeatures(&t->features);
    ReleaseZeroedArray(t->mapLower);
    ReleaseZeroedArray(t->mapUpperShare);
    t->mappedPositions = 0;
}

// One feature frame: the model's posterior, and when the frame is loud
// enough and passes the gate its position posterior (renormalised without
// the no-target class) joins the pending sum.
void TakeFeatureFrame(void* owner, const float* features, double levelDb, int64_t) {
    auto* t = static_cast<TrainedLocaliser*>(owner);
    // Silent frames leave before the model runs and are not counted in framesSeen.
    if (levelDb <= t->silenceLevelDb) return;
    RunTrainedModel(t->model, features, &t->scratch, t->posterior);
    ++t->framesSeen;
    const int32_t positions = t->model.positionCount;
    double target = 0.0;
    for (int32_t p = 0; p < positions; ++p) target += t->posterior[p];
    // target is the probability that falls on positions. With position values 0.3 and 0.1 and a
    // gate of 0.25, target is 0.4 and the frame adds 0.75 and 0.25, so each passing frame weighs 1
    // in the sum; a gate of 0.5 would drop it.
    if (!(target > 0.0) || target < t->model.gate) return;
    ++t->framesPassed;
    for (int32_t p = 0; p < positions; ++p) t->pending[p] += t->posterior[p] / target;
    ++t->pendingFrames;
}

}  // namespace

bool AdoptTrainedModel(TrainedLocaliser* t, TrainedModel* read, int32_t sampleRateHz, int32_t positionCount,
                       double silenceLevelDb) {
    ReleaseTrainedLocaliser(t);
    // The struct copy takes over the model's arrays; emptying the source record leaves them with a
    // single owner.
    t->model = *read;
    *read = TrainedModel{};
    t->silenceLevelDb = silenceLevelDb;
    const int32_t classes = ClassCount(t->model);
    t->posterior = MakeZeroedArray<float>(classes);
    t->pending = MakeZeroedArray<double>(t->model.positionCount);
    t->frameSum = MakeZeroedArray<double>(t->model.positionCount);
    // RemakeTrainedLocaliser comes last because it ends by resetting the sums allocated above.
    if (t->posterior == nullptr || t->pending == nullptr || t->frameSum == nullptr ||
        !MakeTrainedModelScratch(&t->scratch, t->model.widest) ||
        !RemakeTrainedLocaliser(t, sampleRateHz, positionCount)) {
        ReleaseTrainedLocaliser(t);
        return false;
    }
    return true;
}

// Rebuilds the feature stage and the position map, then resets the stream. A failure to build them
// releases the whole record, model included, so a model must be adopted again before another
// attempt.
bool RemakeTrainedLocaliser(TrainedLocaliser* t, int32_t sampleRateHz, int32_t positionCount) {
    if (t->model.positionCount == 0) return false;
    ReleaseStreamParts(t);
    bool made = positionCount >= 1 && MakeModelFeatures(&t->features, sampleRateHz);
    if (made) {
        t->mapLower = MakeZeroedArray<int32_t>(positionCount);
        t->mapUpperShare = MakeZeroedArray<double>(positionCount);
        made = t->mapLower != nullptr && t->mapUpperShare != nullptr;
    }
    if (!made) {
        ReleaseTrainedLocaliser(t);
        return false;
    }
    const double* at = t->model.positionsDeg;
    const int32_t last = t->model.positionCount - 1;
    for (int32_t p = 0; p < positionCount; ++p) {
        const double azimuth = positionCount < 2 ? 0.0 : PositionAzimuthDeg(p, positionCount);
        // Finds the model interval for the azimuth; stopping at last - 1 keeps lower + 1 a valid
        // index. For model positions -90, 0, 90 and azimuth 45, lower is 1 and the share 0.5.
        // Azimuths beyond the model's range are clamped to its nearest end position.
        int32_t lower = 0;
        while (lower + 1 < last && at[lower + 1] <= azimuth) ++lower;
        const double share = (azimuth - at[lower]) / (at[lower + 1] - at[lower]);
        t->mapLower[p] = lower;
        t->mapUpperShare[p] = std::clamp(share, 0.0, 1.0);
    }
    t->mappedPositions = positionCount;
    ResetTrainedLocaliser(t);
    return true;
}

void ReleaseTrainedLocaliser(TrainedLocaliser* t) {
    ReleaseStreamParts(t);
    ReleaseTrainedModel(&t->model);
    ReleaseTrainedModelScratch(&t->scratch);
    ReleaseZeroedArray(t->posterior);
    ReleaseZeroedArray(t->pending);
    ReleaseZeroedArray(t->frameSum);
    *t = TrainedLocaliser{};
}

bool TrainedLocaliserReady(const TrainedLocaliser& t, int32_t sampleRateHz, int32_t positionCount) {
    return t.model.positionCount > 0 && t.features.hopLeft != nullptr && t.features.inputRateHz == sampleRateHz &&
           t.mappedPositions == positionCount && positionCount > 0;
}

// Clears the sums under way but keeps the model, the map and the framesSeen and framesPassed
// counters.
void ResetTrainedLocaliser(TrainedLocaliser* t) {
    ResetModelFeatures(&t->features);
    if (t->pending != nullptr) std::fill(t->pending, t->pending + t->model.positionCount, 0.0);
    if (t->frameSum != nullptr) std::fill(t->frameSum, t->frameSum + t->model.positionCount, 0.0);
    t->pendingFrames = 0;
    t->frameFrames = 0;
}

void FeedTrainedLocaliser(TrainedLocaliser* t, const double* left, const double* right, int32_t count,
                          double scale) {
    ModelFeaturesPush(&t->features, left, right, count, scale, TakeFeatureFrame, t);
}

// Hands the pending sum over and starts the next one. A closed sum whose column was not taken yet
// is overwritten.
void CloseTrainedFrame(TrainedLocaliser* t) {
    std::copy(t->pending, t->pending + t->model.positionCount, t->frameSum);
    std::fill(t->pending, t->pending + t->model.positionCount, 0.0);
    t->frameFrames = t->pendingFrames;
    t->pendingFrames = 0;
}

int32_t TrainedFrameColumn(TrainedLocaliser* t, double* column, int32_t positionCount) {
    if (t->frameFrames == 0 || positionCount != t->mappedPositions) return 0;
    double total = 0.0;
    for (int32_t p = 0; p < positionCount; ++p) {
        const int32_t lower = t->mapLower[p];
        const double share = t->mapUpperShare[p];
        column[p] = (1.0 - share) * t->frameSum[lower] + share * t->frameSum[lower + 1];
        total += column[p];
    }
    // Dividing by the total removes both the number of summed frames and any change from the
    // interpolation.
    if (total > 0.0)
        for (int32_t p = 0; p < positionCount; ++p) column[p] /= total;
    const int32_t frames = t->frameFrames;
    // Each closed frame is handed out once: a second call returns 0 and leaves column untouched.
    t->frameFrames = 0;
    return frames;
}
