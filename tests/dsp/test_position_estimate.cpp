/*
 * Checks how a band's ITD, ILD and power become a score and a probability for each database
 * position, and how those probabilities build up as frame histories. A single Analysis, made
 * afresh for each test, carries all state between the calls, so a test can set fields such as
 * dbBandIndex or positionProbability by hand and run one step alone. A database is attached first,
 * then the histories are made from the band, column and position counts. A frame starts with
 * BeginFrameHistory, and each band then scores and pushes its probabilities. History 0 gathers all
 * bands, and history b + 1 belongs to band b.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/analysis.h"
#include "dsp/synthetic_database.h"

namespace {

// An analysis with only the position-estimate parts made.
class PositionEstimate : public ::testing::Test {
protected:
    // Attach alone changes no array sizes; RebuildPositionHistories then fits the score arrays,
    // and any histories already made, to db's position count. The analysis goes on reading db's
    // own arrays: tests change a weight after Use and the next ScorePositions follows it. So db
    // must outlive every scoring call.
    void Use(SyntheticDatabase& db) {
        db.Attach(analysis.database);
        RebuildPositionHistories(&analysis);
    }
    // Also runs after tests that made no histories or have already released everything, so each
    // call here has to accept an empty analysis. The test's local databases are already destroyed
    // at this point.
    void TearDown() override {
        DestroyHistories(&analysis);
        DestroyScoreArrays(&analysis);
        SyntheticDatabase::Detach(analysis.database);
    }
    // Values lie column after column, positionRows to a column, so with 3 positions column 2
    // starts at value 6. The result is a copy and stays valid when later frames move the storage.
    // Neither index is checked against the current sizes.
    std::vector<double> Column(int32_t history, int32_t column) const {
        const double* start = analysis.histories.bandHistory[history] + column * analysis.histories.positionRows;
        return {start, start + analysis.histories.positionRows};
    }
    // Stands in for the result of ScorePositions. A failed length check leaves this helper only,
    // and the calling test carries on with the old probabilities.
    void SetProbability(const std::vector<double>& values) {
        ASSERT_EQ(static_cast<int32_t>(values.size()), analysis.estimate.scoreLength);
        for (size_t p = 0; p < values.size(); ++p) analysis.estimate.positionProbability[p] = values[p];
    }

    // Each test gets a new fixture object, so no band index, probability or history passes from
    // one test to the next.
    Analysis analysis;
};

TEST_F(PositionEstimate, ArraysAreMadeZeroedAndReleased) {
    // No database: no score arrays.
    CreateScoreArrays(&analysis);
    EXPECT_EQ(analysis.estimate.positionScore, nullptr);
    EXPECT_EQ(analysis.estimate.scoreLength, 0);

    SyntheticDatabase db({500.0}, 3);
    db.Attach(analysis.database);
    CreateScoreArrays(&analysis);
    ASSERT_EQ(analysis.estimate.scoreLength, 3);
    for (int32_t p = 0; p < 3; ++p) {
        EXPECT_EQ(analysis.estimate.positionScore[p], 0.0);
        EXPECT_EQ(analysis.estimate.positionProbability[p], 0.0);
    }

    // The sizes are set by hand here. Four bands and the broadband history give 5 histories, each
    // of 5 columns x 3 positions = 15 values.
    analysis.settings.bandCount = 4;
    analysis.histories.historyColumns = 5;
    analysis.histories.positionRows = 3;
    CreateHistories(&analysis);
    ASSERT_EQ(analysis.histories.historyCount, 5);
    for (int32_t h = 0; h < 5; ++h)
        for (int32_t v = 0; v < 15; ++v) ASSERT_EQ(analysis.histories.bandHistory[h][v], 0.0);

    // Present histories are kept as they are.
    analysis.histories.bandHistory[2][14] = 7.0;
    // An equal pointer afterwards shows that nothing was allocated anew; histories remade for 9
    // bands would number 10, not 5.
    double** before = analysis.histories.bandHistory;
    analysis.settings.bandCount = 9;
    CreateHistories(&analysis);
    EXPECT_EQ(analysis.histories.bandHistory, before);
    EXPECT_EQ(analysis.histories.historyCount, 5);

    ZeroHistories(&analysis);
    EXPECT_EQ(analysis.histories.bandHistory[2][14], 0.0);

    // The second call must find null pointers and zero counts and do nothing, because TearDown
    // destroys again after tests that already did so.
    DestroyHistories(&analysis);
    DestroyHistories(&analysis);
    EXPECT_EQ(analysis.histories.bandHistory, nullptr);
    EXPECT_EQ(analysis.histories.historyCount, 0);
    DestroyScoreArrays(&analysis);
    DestroyScoreArrays(&analysis);
    EXPECT_EQ(analysis.estimate.positionProbability, nullptr);
    EXPECT_EQ(analysis.estimate.scoreLength, 0);
}

// The nearest entry wins by distance in Hz: 140 is 40 from 100 and 60 from 200, so it takes index
// 0, while 300 is midway between 200 and 400 and takes the upper one, index 2. Centres outside the
// table take its first or last entry.
TEST_F(PositionEstimate, ChoosesNearestDatabaseFrequency) {
    SyntheticDatabase three({100.0, 200.0, 400.0}, 2);
    three.Attach(analysis.database);
    struct Case {
        double centreHz;
        int32_t expected;
    };
    // The midpoint 150 Hz goes up.
    for (const Case c : {Case{140.0, 0}, Case{150.0, 1}, Case{50.0, 0}, Case{500.0, 2}, Case{100.0, 0},
                         Case{300.0, 2}, Case{299.0, 1}}) {
        // ChooseDatabaseBand starts from the index already stored, so it is put back to 0 to make
        // each case independent of the one before.
        analysis.estimate.dbBandIndex = 0;
        ChooseDatabaseBand(&analysis, c.centreHz);
        EXPECT_EQ(analysis.estimate.dbBandIndex, c.expected) << c.centreHz;
    }

    // Within a frame the search carries on from the previous band.
    analysis.estimate.dbBandIndex = 0;
    std::vector<int32_t> chosen;
    // The centres rise, as the index is carried from call to call: 160 moves it to 1, 310 is
    // nearer to 400 (90 Hz) than to 200 (110 Hz) and moves it to 2, and 900 stays on the last
    // entry.
    for (double cf : {80.0, 140.0, 160.0, 310.0, 900.0}) {
        ChooseDatabaseBand(&analysis, cf);
        chosen.push_back(analysis.estimate.dbBandIndex);
    }
    EXPECT_EQ(chosen, (std::vector<int32_t>{0, 0, 1, 2, 2}));

    // With one entry there is no upper neighbour to compare with, so the index must stay 0 at any
    // centre frequency.
    SyntheticDatabase one({1000.0}, 2);
    one.Attach(analysis.database);
    for (double cf : {10.0, 1000.0, 20000.0}) {
        analysis.estimate.dbBandIndex = 0;
        ChooseDatabaseBand(&analysis, cf);
        EXPECT_EQ(analysis.estimate.dbBandIndex, 0) << cf;
    }
    SyntheticDatabase::Detach(analysis.database);
}

// Two database bands; band 1 is scored. Positions 0 and 1 score from the ITD
// term only, position 2 from a negative ILD weight only, position 3 from no
// cue at all. Band 0 holds values that would score differently.
struct ScoringDatabase : SyntheticDatabase {
    // An ITD or ILD equal to the stored mean makes the Gaussian exp(0) = 1, so the score is then
    // just 1e8 * power * weight.
    static constexpr double kItd = 0.0002;
    static constexpr double kIld = 3.0;
    ScoringDatabase() : SyntheticDatabase({250.0, 1000.0}, 4) {
        for (int32_t p = 0; p < positions; ++p) {
            itdMean[At(p, 0)] = -1.0;
            itdSpread[At(p, 0)] = 1.0;
            ildSpread[At(p, 0)] = 1.0;
        }
        itdWeight = {1e-6, 5e-8};   // 1e8 * P * weight: 5 at P = 1
        ildWeight = {1e-6, -1e-5};  // -1000 at P = 1
        itdMean[At(0, 1)] = kItd;
        itdSpread[At(0, 1)] = 1e-8;
        // Solves 5 * exp(-d * d / 1e-8) = 4.1 for the deviation d, about 4.5e-5 s. Position 1 then
        // scores 0.9 below the best, which at sharpness 0.9 makes the exponent exactly -1 on
        // paper.
        itdMean[At(1, 1)] = kItd + std::sqrt(std::log(5.0 / 4.1) * 1e-8);
        itdSpread[At(1, 1)] = 1e-8;
        ildMean[At(2, 1)] = kIld;
        ildSpread[At(2, 1)] = 4.0;
    }
};

// A probability is 0.5 * exp((score - best) / sharpness), but at least 0.000001. The best position
// therefore gets exactly 0.5. Position 2 has an exponent of about -1117 and lands on the floor;
// position 3, at -5 / 0.9, gets about 0.0019 and stays above it.
TEST_F(PositionEstimate, ScoresAndProbabilities) {
    ScoringDatabase db;
    Use(db);
    analysis.settings.sharpness = 0.9;
    analysis.estimate.dbBandIndex = 1;
    ScorePositions(&analysis, ScoringDatabase::kItd, ScoringDatabase::kIld, 1.0);

    EXPECT_NEAR(analysis.estimate.positionScore[0], 5.0, 1e-12);
    EXPECT_NEAR(analysis.estimate.positionScore[1], 4.1, 1e-9);
    EXPECT_NEAR(analysis.estimate.positionScore[2], -1000.0, 1e-9);
    EXPECT_EQ(analysis.estimate.positionScore[3], 0.0);  // both spreads 0

    EXPECT_EQ(analysis.estimate.positionProbability[0], 0.5);
    EXPECT_NEAR(analysis.estimate.positionProbability[1], 0.5 * std::exp(-1.0), 1e-9);
    EXPECT_EQ(analysis.estimate.positionProbability[2], 0.000001);
    EXPECT_NEAR(analysis.estimate.positionProbability[3], 0.5 * std::exp(-5.0 / 0.9), 1e-12);
}

// Scores and probabilities are those of the formula with every exponential
// evaluated, bit for bit, also where ScorePositions leaves exponentials out:
// probabilities near the floor, Gaussians that vanish, zero weights.
TEST_F(PositionEstimate, ScoresEqualTheFullFormula) {
    ScoringDatabase db;
    Use(db);
    const int32_t k = 1;
    // Comparing bit patterns is stricter than ==: it tells -0 from 0 and allows no rounding
    // difference at all.
    auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
    struct Case {
        double itdSeconds, power, sharpness;
    };
    // The floor is reached where 0.5 * exp(x) = 0.000001, so x = ln(2e-6), about -13.1. The first
    // loop takes x from -12 to -15 in steps of 0.05 and so crosses that point with cases on both
    // sides.
    std::vector<Case> cases;
    // Position 3 scores 0 against a best of 5: exponent -5 / sharpness runs
    // through the floor's threshold near -13.1.
    for (int32_t i = 0; i <= 60; ++i) cases.push_back({ScoringDatabase::kItd, 1.0, 5.0 / (12.0 + 0.05 * i)});
    // ITD Gaussians from 1 down to exactly 0 (exponents to -1600).
    for (int32_t i = 0; i <= 80; ++i) cases.push_back({ScoringDatabase::kItd + 5e-5 * i, 1.0, 0.9});
    // Zero weights: power 0 (the ILD weight becomes -0).
    cases.push_back({ScoringDatabase::kItd, 0.0, 0.9});
    cases.push_back({ScoringDatabase::kItd + 1.0, 0.0, 0.9});
    for (const Case& c : cases) {
        analysis.settings.sharpness = c.sharpness;
        analysis.estimate.dbBandIndex = k;
        const std::vector<double> previous = {0.1, 0.2, 0.3, 0.4};
        // Set anew for each case because probabilities are renewed only when the best score
        // exceeds 1. In the ITD sweep that ends at i = 4, where position 1, the best, scores about
        // 0.45; from there on these four values are expected back.
        SetProbability(previous);
        ScorePositions(&analysis, c.itdSeconds, ScoringDatabase::kIld, c.power);
        std::vector<double> score(4);
        for (int32_t p = 0; p < 4; ++p) {
            // The reference multiplies 1e8, power, weight and exponential from left to right.
            // Another grouping could round differently in the last bit and fail the comparison, so
            // keep the order when editing either side.
            const size_t at = db.At(p, k);
            double itdTerm = 0.0, ildTerm = 0.0;
            const double itdDeviation = c.itdSeconds - db.itdMean[at];
            const double ildDeviation = ScoringDatabase::kIld - db.ildMean[at];
            // A spread of 0 switches the cue off for this position and also avoids dividing by
            // zero.
            if (db.itdSpread[at] != 0.0)
                itdTerm = 1e8 * c.power * db.itdWeight[k] * std::exp(-(itdDeviation * itdDeviation) / db.itdSpread[at]);
            if (db.ildSpread[at] != 0.0)
                ildTerm = 1e8 * c.power * db.ildWeight[k] * std::exp(-(ildDeviation * ildDeviation) / db.ildSpread[at]);
            // At power 0, position 2 adds an ILD term of -0 to an ITD term of 0.0, and the sum is
            // +0. Code that skips zero weights must still leave +0 here, or the bits differ.
            score[static_cast<size_t>(p)] = itdTerm + ildTerm;
            EXPECT_EQ(bits(analysis.estimate.positionScore[p]), bits(score[static_cast<size_t>(p)])) << c.itdSeconds << " " << p;
        }
        const double best = *std::max_element(score.begin(), score.end());
        for (int32_t p = 0; p < 4; ++p) {
            const double expected =
                best > 1.0
                    ? std::max(0.5 * std::exp((score[static_cast<size_t>(p)] - best) / c.sharpness), 0.000001)
                    : previous[static_cast<size_t>(p)];
            EXPECT_EQ(bits(analysis.estimate.positionProbability[p]), bits(expected)) << c.sharpness << " " << p;
        }
    }
}

TEST_F(PositionEstimate, BestScoreOfOneOrLessKeepsProbabilities) {
    ScoringDatabase db;
    Use(db);
    const std::vector<double> previous = {0.1, 0.2, 0.3, 0.4};
    struct Case {
        double itdWeight, power, bestScore;
    };
    // 1e8 x 1 x 1e-8 is exactly 1 in double precision.
    for (const Case c : {Case{1e-8, 1.0, 1.0}, Case{5e-8, 0.19, 0.95}, Case{5e-8, 0.0, 0.0}}) {
        // The limit is strict: 1e8 x 1 x 1e-8 = 1 does not renew the probabilities, nor does 1e8 x
        // 0.19 x 5e-8 = 0.95. The weight is changed in the attached database, so Use need not be
        // called again.
        db.itdWeight[1] = c.itdWeight;
        SetProbability(previous);
        analysis.estimate.dbBandIndex = 1;
        ScorePositions(&analysis, ScoringDatabase::kItd, ScoringDatabase::kIld, c.power);
        EXPECT_NEAR(analysis.estimate.positionScore[0], c.bestScore, 1e-12);
        for (int32_t p = 0; p < 4; ++p) EXPECT_EQ(analysis.estimate.positionProbability[p], previous[p]) << c.power;
    }
}

// Dividing by a sharpness of 0 would give 0 / 0, a NaN, for the best position, so zero needs a
// case of its own. Every position that ties for the best gets 0.5 and the others get the floor.
TEST_F(PositionEstimate, SharpnessZeroKeepsOnlyTheBest) {
    ScoringDatabase db;
    db.itdMean[db.At(1, 1)] = ScoringDatabase::kItd;  // ties with position 0
    Use(db);
    analysis.settings.sharpness = 0.0;
    analysis.estimate.dbBandIndex = 1;
    ScorePositions(&analysis, ScoringDatabase::kItd, ScoringDatabase::kIld, 1.0);
    EXPECT_EQ(analysis.estimate.positionProbability[0], 0.5);
    EXPECT_EQ(analysis.estimate.positionProbability[1], 0.5);
    EXPECT_EQ(analysis.estimate.positionProbability[2], 0.000001);
    EXPECT_EQ(analysis.estimate.positionProbability[3], 0.000001);
}

TEST_F(PositionEstimate, BandAndBroadbandHistories) {
    SyntheticDatabase db({500.0}, 3);
    analysis.settings.bandCount = 16;
    analysis.histories.historyColumns = 3;
    // The histories do not exist yet, so this makes none, but it sets positionRows, which
    // CreateHistories needs for the length of a column.
    Use(db);
    CreateHistories(&analysis);
    ASSERT_EQ(analysis.histories.historyCount, 17);

    // Two frames in which every band produces the same probabilities.
    const std::vector<std::vector<double>> frames = {{0.1, 0.5, 0.2}, {0.3, 0.05, 0.4}};
    for (const auto& p : frames) {
        BeginFrameHistory(&analysis);
        for (int32_t b = 0; b < 16; ++b) {
            // Repeated for each band because PushBandHistory scales the kept probabilities by 2 /
            // bandCount, here 1/8, after storing them. Sixteen bands that each add p / 8 to
            // history 0 give the 2p expected below.
            SetProbability(p);
            PushBandHistory(&analysis, b);
        }
    }
    for (int32_t b = 0; b < 16; ++b) {
        EXPECT_EQ(Column(b + 1, 0), frames[1]) << b;
        EXPECT_EQ(Column(b + 1, 1), frames[0]) << b;
        EXPECT_EQ(Column(b + 1, 2), std::vector<double>(3, 0.0)) << b;
    }
    for (int32_t column = 0; column < 2; ++column)
        for (int32_t p = 0; p < 3; ++p)
            EXPECT_NEAR(Column(0, column)[p], 2.0 * frames[1 - column][p], 1e-15) << column << " " << p;

    // The oldest frame drops out.
    BeginFrameHistory(&analysis);
    // A new frame's broadband column has to start at zero because the bands add to it one after
    // another; values left in it would be counted again.
    EXPECT_EQ(Column(0, 0), std::vector<double>(3, 0.0));
    EXPECT_NEAR(Column(0, 2)[1], 2.0 * frames[0][1], 1e-15);
}

TEST_F(PositionEstimate, UnrecomputedProbabilitiesArePushedScaled) {
    SyntheticDatabase db({500.0}, 2);
    analysis.settings.bandCount = 4;
    analysis.histories.historyColumns = 2;
    Use(db);
    CreateHistories(&analysis);
    BeginFrameHistory(&analysis);
    SetProbability({0.4, 0.8});
    // Nothing is scored between these pushes. With 4 bands the scale is 2 / 4, so each push stores
    // the kept values and then halves them: 0.4, 0.2, 0.1, leaving 0.05. The broadband column adds
    // the halved values, 0.2 + 0.1 + 0.05 = 0.35.
    for (int32_t b = 0; b < 3; ++b) PushBandHistory(&analysis, b);

    EXPECT_EQ(Column(1, 0), (std::vector<double>{0.4, 0.8}));
    EXPECT_EQ(Column(2, 0), (std::vector<double>{0.2, 0.4}));
    EXPECT_EQ(Column(3, 0), (std::vector<double>{0.1, 0.2}));
    EXPECT_EQ(analysis.estimate.positionProbability[0], 0.05);
    EXPECT_NEAR(Column(0, 0)[0], 0.2 + 0.1 + 0.05, 1e-15);
    EXPECT_NEAR(Column(0, 0)[1], 0.4 + 0.2 + 0.1, 1e-15);
}

// With one band the broadband column gets twice the probabilities, and in
// frames that learn nothing the kept probabilities stay as they are (scaled
// in place they doubled every frame and overflowed after about 1075).
TEST_F(PositionEstimate, OneBandKeepsItsProbabilitiesBounded) {
    SyntheticDatabase db({500.0}, 2);
    analysis.settings.bandCount = 1;
    analysis.histories.historyColumns = 2;
    Use(db);
    CreateHistories(&analysis);
    SetProbability({0.25, 0.5});
    for (int32_t frame = 0; frame < 2000; ++frame) {
        BeginFrameHistory(&analysis);
        PushBandHistory(&analysis, 0);
    }
    // With one band the kept values must come out of each push unscaled, unlike with four bands,
    // where they are halved; the factor 2 / 1 reaches the broadband column alone.
    EXPECT_EQ(analysis.estimate.positionProbability[0], 0.25);
    EXPECT_EQ(analysis.estimate.positionProbability[1], 0.5);
    EXPECT_EQ(Column(1, 0), (std::vector<double>{0.25, 0.5}));
    EXPECT_EQ(Column(0, 0), (std::vector<double>{0.5, 1.0}));
    EXPECT_EQ(Column(0, 1), (std::vector<double>{0.5, 1.0}));
}

// A band without an ITD (NaN: no event had a matched crossing pair) scores
// from its ILD term alone, exactly as a band whose ITD weight is 0; a frame
// counts the bands that learned.
TEST_F(PositionEstimate, WithoutAnItdTheIldTermScoresAlone) {
    ScoringDatabase db;
    // Made positive so that position 2 scores 10 from its ILD. With the negative weight and no ITD
    // term the best score would be 0, and the probabilities would not be renewed.
    db.ildWeight[1] = 1e-7;
    Use(db);
    analysis.settings.sharpness = 0.9;
    BeginFrameHistory(&analysis);
    analysis.estimate.dbBandIndex = 1;
    ScorePositions(&analysis, std::numeric_limits<double>::quiet_NaN(), ScoringDatabase::kIld, 1.0);
    // Copied because the next ScorePositions overwrites the score array. The ITD weight is then
    // set to 0, and a valid ITD must give the same four scores as the NaN did.
    std::vector<double> withoutItd(analysis.estimate.positionScore, analysis.estimate.positionScore + 4);
    EXPECT_EQ(FrameBandsLearned(&analysis), 1);
    db.itdWeight[1] = 0.0;
    ScorePositions(&analysis, ScoringDatabase::kItd, ScoringDatabase::kIld, 1.0);
    EXPECT_EQ(withoutItd, std::vector<double>(analysis.estimate.positionScore, analysis.estimate.positionScore + 4));
    EXPECT_NEAR(withoutItd[2], 10.0, 1e-9);  // the ILD match: 1e8 x 1e-7
    for (double score : withoutItd) EXPECT_TRUE(std::isfinite(score));
    EXPECT_EQ(FrameBandsLearned(&analysis), 2);
    // The count of learned bands belongs to a frame, so starting the next frame takes it from 2
    // back to 0.
    BeginFrameHistory(&analysis);
    EXPECT_EQ(FrameBandsLearned(&analysis), 0);
}

// Over many frames (the histories' storage is reused many times over) every
// history stays the last frames, newest first, as a model that shifts every
// column gives them; so does a resize or a zeroing in the middle of a run.
TEST_F(PositionEstimate, LongRunsKeepTheNewestFramesInOrder) {
    SyntheticDatabase db({500.0}, 2);
    analysis.settings.bandCount = 1;
    Use(db);
    struct Case {
        int32_t columns, resizedColumns;
    };
    // Column counts run from 1 to 200, and the resizes grow, shrink or keep them. With 400 frames,
    // even the longest history is filled and pushed past its end.
    for (const Case c : {Case{1, 3}, Case{2, 1}, Case{50, 80}, Case{64, 64}, Case{65, 20}, Case{200, 201}}) {
        // CreateHistories keeps histories that are present, so without this the new column count
        // would be set while the old, differently sized storage stayed in use.
        DestroyHistories(&analysis);
        analysis.histories.historyColumns = c.columns;
        CreateHistories(&analysis);
        // Element 0 is the newest frame. Columns that no frame has reached yet must read as zeros,
        // as in the model's starting state.
        std::vector<std::vector<double>> model(static_cast<size_t>(c.columns), std::vector<double>(2, 0.0));
        // A failed ASSERT returns from this lambda only, so the frame loop keeps running and can
        // report the same fault again for later frames.
        auto expectModel = [&](int32_t frame) {
            for (int32_t column = 0; column < analysis.histories.historyColumns; ++column) {
                ASSERT_EQ(Column(1, column), model[static_cast<size_t>(column)])
                    << c.columns << " frame " << frame << " column " << column;
                ASSERT_EQ(Column(0, column)[0], 2.0 * model[static_cast<size_t>(column)][0]);
            }
        };
        for (int32_t frame = 0; frame < 400; ++frame) {
            // The values differ from frame to frame and are exact in double precision, so a column
            // that is misplaced or repeated shows up in a plain equality test.
            const std::vector<double> p = {1.0 + frame, 0.5 + frame};
            BeginFrameHistory(&analysis);
            SetProbability(p);
            PushBandHistory(&analysis, 0);
            model.insert(model.begin(), p);
            model.pop_back();
            expectModel(frame);
            if (frame == 150) {
                ResizeHistoryColumns(&analysis, c.resizedColumns);
                // Shrinking drops the oldest columns at the end, and growing appends zeros. From 1
                // to 3 columns, the newest frame stays in column 0 and columns 1 and 2 are zero,
                // although 150 older frames were pushed before.
                model.resize(static_cast<size_t>(c.resizedColumns), std::vector<double>(2, 0.0));
                expectModel(frame);
            }
            if (frame == 300) {
                // Clears the values but keeps the column count, so the frames that follow fill the
                // history again from column 0.
                ZeroHistories(&analysis);
                for (auto& column : model) column.assign(2, 0.0);
                expectModel(frame);
            }
        }
    }
}

// Filled by the listener callback. The histories pointer is kept just for comparison, while band3
// is a copy of history 3, the one that PushBandHistory writes for band index 2.
struct Handover {
    int32_t calls = 0;
    double* const* histories = nullptr;
    int32_t count = 0;
    int32_t values = 0;
    std::vector<double> band3;
};

TEST_F(PositionEstimate, PublishHandsEveryHistoryToTheListener) {
    SyntheticDatabase db({500.0}, 3);
    analysis.settings.bandCount = 4;
    analysis.histories.historyColumns = 2;
    Use(db);
    CreateHistories(&analysis);
    PublishHistories(&analysis);  // no listener: nothing happens

    Handover handover;
    analysis.listener.owner = &handover;
    // The lambda captures nothing and reaches the test's Handover through the owner pointer, so
    // owner must be set before PublishHistories runs.
    analysis.listener.historiesReady = [](void* owner, double* const* histories, int32_t count, int32_t values) {
        auto* h = static_cast<Handover*>(owner);
        ++h->calls;
        h->histories = histories;
        h->count = count;
        h->values = values;
        h->band3.assign(histories[3], histories[3] + values);
    };
    // Value 5 is the last of 2 columns x 3 positions, so a count of values that is too small would
    // lose it from the copy.
    analysis.histories.bandHistory[3][5] = 0.25;
    PublishHistories(&analysis);
    EXPECT_EQ(handover.calls, 1);
    EXPECT_EQ(handover.histories, analysis.histories.bandHistory);
    EXPECT_EQ(handover.count, 5);
    EXPECT_EQ(handover.values, 6);
    EXPECT_EQ(handover.band3, (std::vector<double>{0, 0, 0, 0, 0, 0.25}));
}

TEST_F(PositionEstimate, NewPositionCountRemakesHistoriesZeroed) {
    SyntheticDatabase three({500.0}, 3);
    analysis.settings.bandCount = 2;
    analysis.histories.historyColumns = 4;
    Use(three);
    CreateHistories(&analysis);
    analysis.histories.bandHistory[1][11] = 1.0;

    SyntheticDatabase five({500.0, 900.0}, 5);
    // A column now needs 5 values instead of 3, so the old contents cannot be kept and all
    // histories start again from zero. Their number still follows bandCount, 2 + 1 = 3, and not
    // the two frequencies of this database; each holds 4 x 5 = 20 values.
    Use(five);
    EXPECT_EQ(analysis.histories.positionRows, 5);
    EXPECT_EQ(analysis.estimate.scoreLength, 5);
    ASSERT_EQ(analysis.histories.historyCount, 3);
    for (int32_t h = 0; h < 3; ++h)
        for (int32_t v = 0; v < 20; ++v) ASSERT_EQ(analysis.histories.bandHistory[h][v], 0.0);

    // Without histories none are made; without positions the rows stay.
    DestroyHistories(&analysis);
    // An empty database releases the score arrays, but positionRows keeps its last value of 5, so
    // code that needs the number of scored positions has to read scoreLength.
    SyntheticDatabase none({}, 0);
    Use(none);
    EXPECT_EQ(analysis.histories.bandHistory, nullptr);
    EXPECT_EQ(analysis.histories.positionRows, 5);
    EXPECT_EQ(analysis.estimate.scoreLength, 0);
    EXPECT_EQ(analysis.estimate.positionProbability, nullptr);
}

TEST_F(PositionEstimate, ResizeKeepsTheNewestFrames) {
    SyntheticDatabase db({500.0}, 2);
    analysis.settings.bandCount = 1;
    analysis.histories.historyColumns = 50;
    Use(db);
    CreateHistories(&analysis);
    // Gives every value its own number. An index v goes no higher than 99 here, so the 1000
    // between histories prevents overlap, and no value is 0, which marks the columns added by a
    // resize.
    auto fill = [&] {
        for (int32_t h = 0; h < analysis.histories.historyCount; ++h)
            for (int32_t v = 0; v < analysis.histories.historyColumns * analysis.histories.positionRows; ++v)
                analysis.histories.bandHistory[h][v] = 1.0 + h * 1000 + v;
    };
    struct Case {
        int32_t from, to, expectedColumns;
    };
    // The last case asks for 0 columns and gets 1, as a history has at least one column.
    for (const Case c : {Case{50, 100, 100}, Case{50, 20, 20}, Case{50, 50, 50}, Case{3, 0, 1}}) {
        // Brings the histories to the starting size from whatever the case before left; fill then
        // overwrites all values, so nothing carries over.
        ResizeHistoryColumns(&analysis, c.from);
        fill();
        ResizeHistoryColumns(&analysis, c.to);
        ASSERT_EQ(analysis.histories.historyColumns, c.expectedColumns);
        ASSERT_EQ(analysis.histories.historyCount, 2);
        // The newest column comes first, so keeping the newest frames means keeping the front of
        // the array: 50 to 20 columns keeps 20 x 2 = 40 values, and 3 to 0 keeps 2.
        const int32_t kept = std::min(c.from, c.expectedColumns) * 2;
        for (int32_t h = 0; h < 2; ++h)
            for (int32_t v = 0; v < c.expectedColumns * 2; ++v)
                ASSERT_EQ(analysis.histories.bandHistory[h][v], v < kept ? 1.0 + h * 1000 + v : 0.0)
                    << c.from << "->" << c.to << " h" << h << " v" << v;
    }

    // Missing histories are made zeroed.
    DestroyHistories(&analysis);
    // Unlike RebuildPositionHistories, which makes no histories when there are none, a resize
    // creates them: bandCount + 1 = 2 histories of 7 x 2 = 14 values.
    ResizeHistoryColumns(&analysis, 7);
    ASSERT_EQ(analysis.histories.historyCount, 2);
    EXPECT_EQ(analysis.histories.historyColumns, 7);
    for (int32_t v = 0; v < 14; ++v) EXPECT_EQ(analysis.histories.bandHistory[1][v], 0.0);
}

}  // namespace
