// The position estimate of one band: the database frequency nearest to the
// band's centre frequency, a score per database position from the band's
// ITD, ILD and power, and the probabilities made from the scores. Reads the
// feature database, never changes it. Score arrays made and released on the
// owner's thread [host thread]; the steps run on the audio thread.
#pragma once

#include <cstdint>

#include "database/feature_database.h"
#include "dsp/band_filter_bank.h"

struct PositionEstimate {
    int32_t dbBandIndex = 0;                 // database frequency of the current band; 0 at each frame start
    int32_t scoreLength = 0;                 // M when the arrays were made
    double* positionScore = nullptr;         // scores of the current band
    double* positionProbability = nullptr;   // kept from band to band and frame to frame
    int32_t bandsLearned = 0;                // bands of this frame whose best score exceeded 1
    // 1: this frame held a sample that is not finite (or absurdly large) in
    // an ear, and was passed over unanalysed.
    int32_t inputUnusable = 0;
};

// positionScore and positionProbability for positionCount positions,
// zeroed (released first); none for a count below 1.
bool MakeScoreArrays(PositionEstimate* estimate, int32_t positionCount);
void ReleaseScoreArrays(PositionEstimate* estimate);

// dbBandIndex = the database frequency nearest to centreFrequencyHz (linear
// Hz; an exact midpoint goes up), searched upward from the current index.
void ChooseDatabaseBand(PositionEstimate* estimate, const FeatureDatabase& database, double centreFrequencyHz);
// Scores every position at dbBandIndex and, when the best score exceeds 1,
// turns them into probabilities (best 0.5, floor 0.000001). Otherwise the
// probabilities keep what they hold. path: the fused path's exponentials
// where it is in use.
// A non-finite itdSeconds (no event of the band had a matched crossing pair)
// scores the ILD term alone.
void ScorePositions(PositionEstimate* estimate, const FeatureDatabase& database, BandFilterPath path,
                    double sharpness, double itdSeconds, double ildDb, double power);
// The same with the weight that multiplies both cue weights given directly
// (ScorePositions' is 10^8 x power).
void ScorePositionsWeighted(PositionEstimate* estimate, const FeatureDatabase& database, BandFilterPath path,
                            double sharpness, double itdSeconds, double ildDb, double scoreWeight);
