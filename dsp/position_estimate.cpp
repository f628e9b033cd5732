// Position estimate: database band choice, position scores and
// probabilities.
#include "dsp/position_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/vec_iir.h"
#include "dsp/zeroed_array.h"

namespace {

constexpr double kScoreWeightScale = 100000000.0;
constexpr double kBestProbability = 0.5;
constexpr double kProbabilityFloor = 0.000001;
// Below this exponent kBestProbability * exp(x) is under the floor
// (log(2e-6) = -13.12), so the exponential is not needed.
constexpr double kFloorExponent = -13.2;
// Below this exponent exp(x) is exactly 0 in double precision (the smallest
// subnormal is exp(-744.4)).
constexpr double kVanishingExponent = -746.0;

// weight * exp(exponent), without the exponential where the product is
// certain: exp(exponent) is exactly 0 for a very negative exponent and lies
// in [0, 1] for exponent <= 0, so a zero or finite weight gives weight * 0.
bool GaussianIsCertain(double weight, double exponent) {
    return (weight == 0.0 && exponent <= 0.0) || (exponent < kVanishingExponent && std::isfinite(weight));
}

double WeightedGaussian(double weight, double exponent) {
    if (GaussianIsCertain(weight, exponent)) return weight * 0.0;
    return weight * std::exp(exponent);
}

// Positions whose exponentials the fused path works out in one batch.
constexpr int32_t kExponentBatch = 64;

// The position scores as ScorePositions' loop gives them, with the
// exponentials of a batch of positions at a time from the fused path (to
// rounding). False when the path has no batch exponentials.
bool FusedScores(BandFilterPath path, const FeatureDatabase& db, int32_t k, int32_t positions, double itdSeconds,
                 double ildDb, double itdWeight, double ildWeight, double* score) {
    const int32_t n = db.dbBandCount;
    alignas(32) double itdExponent[kExponentBatch], ildExponent[kExponentBatch];
    alignas(32) double itdExp[kExponentBatch], ildExp[kExponentBatch];
    for (int32_t first = 0; first < positions; first += kExponentBatch) {
        const int32_t batch = std::min(kExponentBatch, positions - first);
        for (int32_t j = 0; j < batch; ++j) {
            const int64_t at = static_cast<int64_t>(first + j) * n + k;
            const double itdDeviation = itdSeconds - db.itdMean[at];
            const double ildDeviation = ildDb - db.ildMean[at];
            itdExponent[j] = db.itdSpread[at] != 0.0 ? -(itdDeviation * itdDeviation) / db.itdSpread[at] : 0.0;
            ildExponent[j] = db.ildSpread[at] != 0.0 ? -(ildDeviation * ildDeviation) / db.ildSpread[at] : 0.0;
        }
        if (!FusedExponentials(path, itdExponent, itdExp, batch)) return false;
        FusedExponentials(path, ildExponent, ildExp, batch);
        for (int32_t j = 0; j < batch; ++j) {
            const int64_t at = static_cast<int64_t>(first + j) * n + k;
            double itdTerm = 0.0;
            if (db.itdSpread[at] != 0.0)
                itdTerm = GaussianIsCertain(itdWeight, itdExponent[j]) ? itdWeight * 0.0 : itdWeight * itdExp[j];
            double ildTerm = 0.0;
            if (db.ildSpread[at] != 0.0)
                ildTerm = GaussianIsCertain(ildWeight, ildExponent[j]) ? ildWeight * 0.0 : ildWeight * ildExp[j];
            score[first + j] = itdTerm + ildTerm;
        }
    }
    return true;
}

// The probabilities for sharpness > 0 as ScorePositions' loop gives them,
// with the fused path's exponentials. False when the path has none.
bool FusedProbabilities(BandFilterPath path, const double* score, int32_t positions, double best, double sharpness,
                        double* probability) {
    alignas(32) double exponent[kExponentBatch], value[kExponentBatch];
    for (int32_t first = 0; first < positions; first += kExponentBatch) {
        const int32_t batch = std::min(kExponentBatch, positions - first);
        for (int32_t j = 0; j < batch; ++j) exponent[j] = (score[first + j] - best) / sharpness;
        if (!FusedExponentials(path, exponent, value, batch)) return false;
        for (int32_t j = 0; j < batch; ++j) {
            const double v = exponent[j] < kFloorExponent ? 0.0 : kBestProbability * value[j];
            probability[first + j] = std::max(v, kProbabilityFloor);
        }
    }
    return true;
}

}  // namespace

bool MakeScoreArrays(PositionEstimate* estimate, int32_t positions) {
    ReleaseScoreArrays(estimate);
    if (positions <= 0) return false;
    double* score = MakeZeroedArray<double>(positions);
    double* probability = MakeZeroedArray<double>(positions);
    if (score == nullptr || probability == nullptr) {
        ReleaseZeroedArray(score);
        ReleaseZeroedArray(probability);
        return false;
    }
    estimate->positionScore = score;
    estimate->positionProbability = probability;
    estimate->scoreLength = positions;
    return true;
}

void ReleaseScoreArrays(PositionEstimate* estimate) {
    ReleaseZeroedArray(estimate->positionScore);
    ReleaseZeroedArray(estimate->positionProbability);
    estimate->scoreLength = 0;
}

void ChooseDatabaseBand(PositionEstimate* estimate, const FeatureDatabase& database, double centreFrequencyHz) {
    const int32_t n = database.dbBandCount;
    const double* freqs = database.dbBandFreqs;
    if (n <= 0 || freqs == nullptr) return;
    int32_t k = std::clamp(estimate->dbBandIndex, 0, n - 1);
    while (k < n && freqs[k] < centreFrequencyHz) ++k;
    if (k == n) k = n - 1;
    // Nearest on a linear Hz scale; an exact midpoint goes up.
    if (k > 0 && (centreFrequencyHz - freqs[k - 1]) / (freqs[k] - freqs[k - 1]) < 0.5) --k;
    estimate->dbBandIndex = k;
}

void ScorePositions(PositionEstimate* estimate, const FeatureDatabase& db, BandFilterPath path, double sharpness,
                    double itdSeconds, double ildDb, double power) {
    ScorePositionsWeighted(estimate, db, path, sharpness, itdSeconds, ildDb, kScoreWeightScale * power);
}

void ScorePositionsWeighted(PositionEstimate* estimate, const FeatureDatabase& db, BandFilterPath path,
                            double sharpness, double itdSeconds, double ildDb, double scoreWeight) {
    const int32_t n = db.dbBandCount;
    const int32_t k = estimate->dbBandIndex;
    const int32_t positions = std::min(db.positionCount, estimate->scoreLength);
    if (positions <= 0 || k < 0 || k >= n || estimate->positionScore == nullptr ||
        estimate->positionProbability == nullptr || db.itdMean == nullptr || db.itdSpread == nullptr ||
        db.ildMean == nullptr || db.ildSpread == nullptr || db.itdWeight == nullptr || db.ildWeight == nullptr)
        return;

    // Without an ITD the ITD term is exactly 0 (a zero weight), as for a
    // cue that is off.
    const bool itdUsable = std::isfinite(itdSeconds);
    if (!itdUsable) itdSeconds = 0.0;
    const double itdWeight = itdUsable ? scoreWeight * db.itdWeight[k] : 0.0;
    const double ildWeight = scoreWeight * db.ildWeight[k];
    double* score = estimate->positionScore;
    const bool fused = FusedScores(path, db, k, positions, itdSeconds, ildDb, itdWeight, ildWeight, score);
    for (int32_t p = 0; p < positions && !fused; ++p) {
        const int64_t at = static_cast<int64_t>(p) * n + k;
        double itdTerm = 0.0;
        if (db.itdSpread[at] != 0.0) {
            const double deviation = itdSeconds - db.itdMean[at];
            itdTerm = WeightedGaussian(itdWeight, -(deviation * deviation) / db.itdSpread[at]);
        }
        double ildTerm = 0.0;
        if (db.ildSpread[at] != 0.0) {
            const double deviation = ildDb - db.ildMean[at];
            ildTerm = WeightedGaussian(ildWeight, -(deviation * deviation) / db.ildSpread[at]);
        }
        score[p] = itdTerm + ildTerm;
    }

    double best = 0.0;
    VecMax(score, positions, &best);
    // Nothing learned in this band: the probabilities keep what the band
    // before left in them, its values already scaled by 2/bandCount when
    // they were pushed.
    if (!(best > 1.0)) return;
    ++estimate->bandsLearned;

    double* probability = estimate->positionProbability;
    if (sharpness > 0.0 && FusedProbabilities(path, score, positions, best, sharpness, probability)) return;
    for (int32_t p = 0; p < positions; ++p) {
        double value;
        if (sharpness > 0.0) {
            const double exponent = (score[p] - best) / sharpness;
            value = exponent < kFloorExponent ? 0.0 : kBestProbability * std::exp(exponent);
        } else {
            // The limit as the sharpness goes to 0: only the best positions keep weight.
            value = score[p] == best ? kBestProbability : 0.0;
        }
        probability[p] = std::max(value, kProbabilityFloor);
    }
}
