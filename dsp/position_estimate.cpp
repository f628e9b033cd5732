// Position estimate and position histories: database band choice, position
// scores and probabilities, the per-band and broadband histories and their
// hand-over to the owner after every frame.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "dsp/analysis.h"
#include "dsp/band_filter_bank.h"
#include "dsp/frame_workspace.h"
#include "dsp/vec_iir.h"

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

// The path whose exponentials the position estimate uses.
BandFilterPath ScorePath(const Analysis* analysis) {
    return analysis->frameWorkspace != nullptr ? analysis->frameWorkspace->path : BandFilterPath::Plain;
}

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

int64_t ValuesPerHistory(int32_t columns, int32_t rows) {
    if (columns <= 0 || rows <= 0) return 0;
    return static_cast<int64_t>(columns) * rows;
}

double* MakeZeroed(int64_t count) {
    if (count <= 0) return nullptr;
    if (static_cast<uint64_t>(count) > std::numeric_limits<size_t>::max() / sizeof(double)) return nullptr;
    return static_cast<double*>(std::calloc(static_cast<size_t>(count), sizeof(double)));
}

// Spare columns behind each history: a history is moved once every this many
// frames at most (fewer for short histories, whose slack equals their length).
constexpr int32_t kMaxSlackColumns = 64;

int32_t SlackColumns(int32_t columns) { return std::clamp(columns, 1, kMaxSlackColumns); }

// Windows and their storage, as the analysis keeps them.
struct HistoryArrays {
    double** windows = nullptr;
    double** storage = nullptr;
};

void ReleaseHistoryArrays(HistoryArrays arrays, int32_t count) {
    if (arrays.storage != nullptr) {
        for (int32_t h = 0; h < count; ++h) std::free(arrays.storage[h]);
    }
    std::free(arrays.storage);
    std::free(arrays.windows);
}

// count zeroed histories of columns x rows, each with slack columns of
// storage in front of its window; both arrays null when any allocation fails.
HistoryArrays MakeHistoryArrays(int32_t count, int32_t columns, int32_t rows, int32_t slack) {
    const int64_t valuesEach = ValuesPerHistory(columns, rows);
    if (count <= 0 || valuesEach <= 0) return {};
    HistoryArrays arrays;
    arrays.windows = static_cast<double**>(std::calloc(static_cast<size_t>(count), sizeof(double*)));
    arrays.storage = static_cast<double**>(std::calloc(static_cast<size_t>(count), sizeof(double*)));
    if (arrays.windows == nullptr || arrays.storage == nullptr) {
        ReleaseHistoryArrays(arrays, count);
        return {};
    }
    const int64_t slackValues = static_cast<int64_t>(slack) * rows;
    for (int32_t h = 0; h < count; ++h) {
        arrays.storage[h] = MakeZeroed(valuesEach + slackValues);
        if (arrays.storage[h] == nullptr) {
            ReleaseHistoryArrays(arrays, count);
            return {};
        }
        arrays.windows[h] = arrays.storage[h] + slackValues;
    }
    return arrays;
}

void ReleaseHistories(Analysis* analysis) {
    ReleaseHistoryArrays({analysis->bandHistory, analysis->historyStorage}, analysis->historyCount);
    analysis->bandHistory = nullptr;
    analysis->historyStorage = nullptr;
    analysis->historyCount = 0;
    analysis->historySlackColumns = 0;
}

void AdoptHistories(Analysis* analysis, HistoryArrays arrays, int32_t count, int32_t columns, int32_t slack) {
    analysis->bandHistory = arrays.windows;
    analysis->historyStorage = arrays.storage;
    analysis->historyCount = count;
    analysis->historyColumns = columns;
    analysis->historySlackColumns = slack;
}

// Makes room for a new frame in history h: every column moves back by one
// (the oldest drops out) and the newest is zeroed. The window moves instead
// of the values; when it has reached the front of its storage, the newest
// columns - 1 columns go to the back first. Returns the new window.
double* AdvanceHistory(Analysis* analysis, int32_t h) {
    double* storage = analysis->historyStorage != nullptr ? analysis->historyStorage[h] : nullptr;
    double* window = analysis->bandHistory[h];
    const int32_t columns = analysis->historyColumns;
    const int32_t rows = analysis->positionRows;
    if (storage == nullptr || window == nullptr || columns <= 0 || rows <= 0) return window;
    const size_t rowCount = static_cast<size_t>(rows);
    size_t offsetColumns = static_cast<size_t>(window - storage) / rowCount;
    if (offsetColumns == 0) {
        offsetColumns = static_cast<size_t>(analysis->historySlackColumns);
        const size_t kept = static_cast<size_t>(columns - 1) * rowCount;
        if (kept > 0) std::memmove(storage + (offsetColumns + 1) * rowCount, storage, kept * sizeof(double));
    } else {
        --offsetColumns;
    }
    window = storage + offsetColumns * rowCount;
    std::memset(window, 0, rowCount * sizeof(double));
    analysis->bandHistory[h] = window;
    return window;
}

// Probability values a history column can take: the score arrays may be
// shorter than a column when the owner has not rebuilt them yet.
int32_t ProbabilityRows(const Analysis* analysis) {
    if (analysis->positionProbability == nullptr) return 0;
    return std::max(0, std::min(analysis->positionRows, analysis->scoreLength));
}

}  // namespace

// --- Histories [host thread] ---

void CreateHistories(Analysis* analysis) {
    if (analysis == nullptr || analysis->bandHistory != nullptr) return;
    const int32_t count = analysis->bandCount + 1;
    const int32_t columns = analysis->historyColumns;
    const int32_t slack = SlackColumns(columns);
    const HistoryArrays arrays = MakeHistoryArrays(count, columns, analysis->positionRows, slack);
    if (arrays.windows == nullptr) return;
    AdoptHistories(analysis, arrays, count, columns, slack);
}

void DestroyHistories(Analysis* analysis) {
    if (analysis == nullptr) return;
    ReleaseHistories(analysis);
}

void CreateScoreArrays(Analysis* analysis) {
    if (analysis == nullptr) return;
    DestroyScoreArrays(analysis);
    const int32_t positions = analysis->database.positionCount;
    if (positions <= 0) return;
    double* score = MakeZeroed(positions);
    double* probability = MakeZeroed(positions);
    if (score == nullptr || probability == nullptr) {
        std::free(score);
        std::free(probability);
        return;
    }
    analysis->positionScore = score;
    analysis->positionProbability = probability;
    analysis->scoreLength = positions;
}

void DestroyScoreArrays(Analysis* analysis) {
    if (analysis == nullptr) return;
    std::free(analysis->positionScore);
    std::free(analysis->positionProbability);
    analysis->positionScore = nullptr;
    analysis->positionProbability = nullptr;
    analysis->scoreLength = 0;
}

void ZeroHistories(Analysis* analysis) {
    if (analysis == nullptr || analysis->bandHistory == nullptr || analysis->historyStorage == nullptr) return;
    const int64_t values =
        ValuesPerHistory(analysis->historyColumns + analysis->historySlackColumns, analysis->positionRows);
    for (int32_t h = 0; h < analysis->historyCount; ++h) {
        if (analysis->historyStorage[h] != nullptr && values > 0)
            std::memset(analysis->historyStorage[h], 0, static_cast<size_t>(values) * sizeof(double));
    }
}

void RebuildPositionHistories(Analysis* analysis) {
    if (analysis == nullptr) return;
    // Without positions (a rejected file) the rows stay as they were, so the
    // histories and graphs keep a usable shape.
    if (analysis->database.positionCount > 0) analysis->positionRows = analysis->database.positionCount;
    CreateScoreArrays(analysis);
    if (analysis->bandHistory != nullptr) {
        DestroyHistories(analysis);
        CreateHistories(analysis);
    }
}

void ResizeHistoryColumns(Analysis* analysis, int32_t columns) {
    if (analysis == nullptr) return;
    // The processing needs at least one frame per history; the storage holds
    // the slack columns as well.
    const int32_t rows = analysis->positionRows;
    int32_t newColumns = std::max<int32_t>(columns, 1);
    if (rows > 0) newColumns = std::min<int32_t>(newColumns, std::numeric_limits<int32_t>::max() / rows - kMaxSlackColumns);
    newColumns = std::max<int32_t>(newColumns, 1);
    const int32_t slack = SlackColumns(newColumns);

    const int32_t count = analysis->bandHistory != nullptr ? analysis->historyCount : analysis->bandCount + 1;
    const HistoryArrays resized = MakeHistoryArrays(count, newColumns, rows, slack);
    if (resized.windows == nullptr) return;  // out of memory: the old histories stand

    if (analysis->bandHistory != nullptr) {
        const int64_t keptValues = ValuesPerHistory(std::min(analysis->historyColumns, newColumns), rows);
        for (int32_t h = 0; h < count; ++h) {
            if (analysis->bandHistory[h] != nullptr && keptValues > 0)
                std::memcpy(resized.windows[h], analysis->bandHistory[h],
                            static_cast<size_t>(keptValues) * sizeof(double));
        }
        ReleaseHistories(analysis);
    }
    AdoptHistories(analysis, resized, count, newColumns, slack);
}

// --- Frame steps [audio thread] ---

void BeginFrameHistory(Analysis* analysis) {
    analysis->bandsLearned = 0;
    if (analysis->bandHistory == nullptr || analysis->historyCount < 1) return;
    AdvanceHistory(analysis, 0);
}

void ChooseDatabaseBand(Analysis* analysis, double centreFrequencyHz) {
    const int32_t n = analysis->database.dbBandCount;
    const double* freqs = analysis->database.dbBandFreqs;
    if (n <= 0 || freqs == nullptr) return;
    int32_t k = std::clamp(analysis->dbBandIndex, 0, n - 1);
    while (k < n && freqs[k] < centreFrequencyHz) ++k;
    if (k == n) k = n - 1;
    // Nearest on a linear Hz scale; an exact midpoint goes up.
    if (k > 0 && (centreFrequencyHz - freqs[k - 1]) / (freqs[k] - freqs[k - 1]) < 0.5) --k;
    analysis->dbBandIndex = k;
}

void ScorePositions(Analysis* analysis, double itdSeconds, double ildDb, double power) {
    ScorePositionsWeighted(analysis, itdSeconds, ildDb, kScoreWeightScale * power);
}

void ScorePositionsWeighted(Analysis* analysis, double itdSeconds, double ildDb, double scoreWeight) {
    const FeatureDatabase& db = analysis->database;
    const int32_t n = db.dbBandCount;
    const int32_t k = analysis->dbBandIndex;
    const int32_t positions = std::min(db.positionCount, analysis->scoreLength);
    if (positions <= 0 || k < 0 || k >= n || analysis->positionScore == nullptr ||
        analysis->positionProbability == nullptr || db.itdMean == nullptr || db.itdSpread == nullptr ||
        db.ildMean == nullptr || db.ildSpread == nullptr || db.itdWeight == nullptr || db.ildWeight == nullptr)
        return;

    // Without an ITD the ITD term is exactly 0 (a zero weight), as for a
    // cue that is off.
    const bool itdUsable = std::isfinite(itdSeconds);
    if (!itdUsable) itdSeconds = 0.0;
    const double itdWeight = itdUsable ? scoreWeight * db.itdWeight[k] : 0.0;
    const double ildWeight = scoreWeight * db.ildWeight[k];
    double* score = analysis->positionScore;
    const BandFilterPath path = ScorePath(analysis);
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
    if (!(best > 1.0)) return;  // nothing learned: the previous probabilities stand
    ++analysis->bandsLearned;

    double* probability = analysis->positionProbability;
    const double sharpness = analysis->sharpness;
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

void PushBandHistory(Analysis* analysis, int32_t band) {
    if (analysis->bandHistory == nullptr || band < 0 || band + 1 >= analysis->historyCount) return;
    double* history = AdvanceHistory(analysis, band + 1);
    double* broadband = analysis->bandHistory[0];
    const int32_t rows = ProbabilityRows(analysis);
    if (rows <= 0 || history == nullptr || analysis->bandCount <= 0) return;
    double* probability = analysis->positionProbability;
    std::memcpy(history, probability, static_cast<size_t>(rows) * sizeof(double));
    if (analysis->bandCount == 1) {
        // Scaled in place by 2, the kept probabilities would double in every
        // frame that learns nothing (and overflow); the broadband column
        // gets the same sum and the probabilities stay as they are.
        if (broadband != nullptr) {
            for (int32_t p = 0; p < rows; ++p) broadband[p] += 2.0 * probability[p];
        }
        return;
    }
    VecMulConst(2.0 / analysis->bandCount, probability, rows);
    if (broadband != nullptr) VecAddInPlace(probability, broadband, rows);
}

void PublishHistories(Analysis* analysis) {
    const AnalysisListener& listener = analysis->listener;
    if (listener.historiesReady == nullptr || analysis->bandHistory == nullptr) return;
    const int64_t values = ValuesPerHistory(analysis->historyColumns, analysis->positionRows);
    listener.historiesReady(listener.owner, analysis->bandHistory, analysis->historyCount,
                            static_cast<int32_t>(values));
}
