// The trained localiser: its model file reader against hostile files, the
// forward pass, the feature stage's cues, and the analysis' trained mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "dsp/analysis.h"
#include "dsp/latest_estimate.h"
#include "dsp/model_features.h"
#include "dsp/model_file_builder.h"
#include "dsp/synthetic_database.h"
#include "dsp/trained_model.h"

namespace {

// Byte offsets of the header fields.
constexpr size_t kRateAt = 12;
// The rate sits at byte 12, and 24 + 16 bytes of layout put the position count at 52. The
// no-target flag follows at +4 and the layer count at +8, each a uint32_t.
constexpr size_t kPositionsAt = 12 + 24 + 16;
// Past the three counts each layer stores its input and output sizes as two uint32_t. So +16 is
// the size of the hidden layer, +20 is what the second layer takes, and the gate lands at 52 + 28
// = 80. This holds only for a file with two layers.
constexpr size_t kGateAt = kPositionsAt + 12 + 16;   // two layers' shapes
// The gate is one double, so the positions start at 88, also as doubles. With five of them the
// float input means start at 88 + 40 = 128, followed by the input scales.
constexpr size_t kPositionValuesAt = kGateAt + 8;

// Copies through memcpy because a field may lie at an offset that is not aligned for T. T sets how
// many bytes are written, so callers name it: a plain 2 for a double field would write an int. The
// whole value must fit inside the vector.
template <typename T>
void Poke(std::vector<uint8_t>* bytes, size_t at, T value) {
    std::memcpy(bytes->data() + at, &value, sizeof value);
}

struct ReaderCase {
    const char* name;
    // A function rather than ready bytes: the file is built when the loop reaches the case, so no
    // case can disturb another.
    std::function<std::vector<uint8_t>()> bytes;
    const char* reason;   // nullptr: accepted
};

std::vector<uint8_t> Valid() { return BuildModelFile(ModelFileContents{}); }

// The change goes in before the file is built, so the builder computes the checksum over the
// changed contents. Use this for a file that is consistent in itself but describes something the
// reader must refuse.
std::vector<uint8_t> With(const std::function<void(ModelFileContents*)>& change) {
    ModelFileContents contents;
    change(&contents);
    return BuildModelFile(contents);
}

// Changed after the checksum was made, then sealed again: only the value is wrong.
std::vector<uint8_t> Resealed(const std::function<void(std::vector<uint8_t>*)>& change) {
    // The order matters: resealing before the change would leave a stale checksum, and the reader
    // would report that instead of the value under test.
    std::vector<uint8_t> bytes = Valid();
    change(&bytes);
    ResealModelFile(&bytes);
    return bytes;
}

TEST(TrainedModelReader, AcceptsAValidFileAndRefusesHostileOnesWithOneLine) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each reason is a part of the message, so the table also pins the order of the checks. Counts
    // and layer sizes are poked without resealing and must still be refused for their own reason,
    // which means they are judged before the checksum. Weights, scales, positions and the gate are
    // resealed first, so that their own check is reached.
    const std::vector<ReaderCase> cases = {
        {"valid", Valid, nullptr},
        {"empty", [] { return std::vector<uint8_t>(); }, "truncated"},
        {"wrong magic", [] { auto b = Valid(); b[0] = 'X'; return b; }, "wrong magic"},
        {"version 2", [] { return With([](ModelFileContents* s) { s->version = 2; }); }, "version 2"},
        {"rate 44100", [] { return With([](ModelFileContents* s) { s->layout[0] = 44100; }); }, "feature layout"},
        {"16 bands", [] { return With([](ModelFileContents* s) { s->layout[1] = 16; }); }, "feature layout"},
        {"other low limit", [] { return With([](ModelFileContents* s) { s->lowHz = 100.0; }); }, "feature layout"},
        {"one position", [] { return With([](ModelFileContents* s) {
             // One position plus the no-target class makes two outputs. The last width is set to
             // match, so the position count is the only thing left to refuse.
             s->positionsDeg = {0.0};
             s->widths.back() = 2;
         }); }, "absurd position count"},
        {"a million positions", [] { auto b = Valid(); Poke<uint32_t>(&b, kPositionsAt, 1000000); return b; },
         "absurd position count"},
        {"no-target flag 2", [] { auto b = Valid(); Poke<uint32_t>(&b, kPositionsAt + 4, 2); return b; },
         "neither 0 nor 1"},
        {"no layers", [] { auto b = Valid(); Poke<uint32_t>(&b, kPositionsAt + 8, 0); return b; },
         "absurd layer count"},
        {"a huge hidden layer", [] { auto b = Valid(); Poke<uint32_t>(&b, kPositionsAt + 16, 1u << 30); return b; },
         "absurd layer size"},
        {"layers that do not join", [] { auto b = Valid(); Poke<uint32_t>(&b, kPositionsAt + 20, 5); return b; },
         "does not take"},
        {"first layer of 100 features", [] { return With([](ModelFileContents* s) { s->widths[0] = 100; }); },
         "first layer takes 100"},
        {"too few outputs for the classes", [] { return With([](ModelFileContents* s) { s->widths.back() = 5; }); },
         "last layer gives 5"},
        {"cut by one byte", [] { auto b = Valid(); b.pop_back(); return b; }, "truncated"},
        {"cut in the header", [] { auto b = Valid(); b.resize(30); return b; }, "truncated"},
        {"a byte after the checksum", [] { auto b = Valid(); b.push_back(0); return b; }, "after the checksum"},
        {"a weight changed", [] { auto b = Valid(); b[b.size() - 40] ^= 0x40; return b; }, "wrong checksum"},
        {"a NaN weight", [nan] { return Resealed([nan](std::vector<uint8_t>* b) {
             // The last 8 bytes are left for the checksum, so this overwrites the float just
             // before them.
             Poke<float>(b, b->size() - 8 - 4, nan);
         }); }, "not finite"},
        {"an infinite input scale", [] { return Resealed([](std::vector<uint8_t>* b) {
             // Skips the five positions and all the input means, and so hits the scale of feature
             // 0.
             Poke<float>(b, kPositionValuesAt + 5 * 8 + 4 * kModelFeatureCount, INFINITY);
         }); }, "not finite"},
        {"positions descending", [] { return Resealed([](std::vector<uint8_t>* b) {
             // The second position becomes 95 degrees, which is above the third, so the list no
             // longer rises.
             Poke<double>(b, kPositionValuesAt + 8, 95.0);
         }); }, "ascending"},
        {"gate above 1", [] { return Resealed([](std::vector<uint8_t>* b) { Poke<double>(b, kGateAt, 2.0); }); },
         "gate"},
    };
    for (const ReaderCase& c : cases) {
        const std::vector<uint8_t> bytes = c.bytes();
        TrainedModel model;
        std::string error;
        const bool accepted = ParseTrainedModel(bytes.data(), bytes.size(), &model, &error);
        if (c.reason == nullptr) {
            EXPECT_TRUE(accepted) << c.name << ": " << error;
            // The default contents describe five positions and a no-target class, so the last of
            // the two layers has six outputs. The cases above and the biases in the analysis tests
            // count on these numbers.
            EXPECT_EQ(model.positionCount, 5) << c.name;
            EXPECT_TRUE(model.noTargetClass) << c.name;
            EXPECT_EQ(model.layerCount, 2) << c.name;
        } else {
            EXPECT_FALSE(accepted) << c.name;
            EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << c.name;
            // A refused file must leave the model empty, with no storage held and no count that a
            // caller could take for a usable model.
            EXPECT_EQ(model.storage, nullptr) << c.name;
            EXPECT_EQ(model.positionCount, 0) << c.name;
        }
        // Runs for refused files as well, so releasing a model without storage has to be allowed.
        ReleaseTrainedModel(&model);
    }
}

// Two layers by hand: input-major weights, ReLU between, softmax at the end.
TEST(TrainedModelForward, InputMajorWeightsReluAndSoftmax) {
    std::vector<float> mean(kModelFeatureCount, 0.0f), scale(kModelFeatureCount, 1.0f);
    mean[0] = 1.0f;    // feature 0 of 3 becomes 2 after normalising with scale 1
    // Indexed as input * 2 + hidden. Read the other way round, the -3 would join input 1 to hidden
    // 0 and give 2 - 3 * 7 = -19 there, so a mixed-up layout changes the result.
    std::vector<float> first(static_cast<size_t>(kModelFeatureCount) * 2, 0.0f);
    first[0] = 1.0f;   // input 0 -> hidden 0: 2
    first[1] = -3.0f;  // input 0 -> hidden 1: -6, cut to 0 by the ReLU
    const std::vector<float> firstBias = {0.0f, 0.0f};
    // Indexed as hidden * 3 + output, so each row holds what one hidden unit sends to the three
    // outputs.
    const std::vector<float> second = {1.0f, 0.0f, -1.0f,    // hidden 0 -> outputs
                                       5.0f, 5.0f, 5.0f};    // hidden 1 -> outputs (never reached)
    // Output 1 gets nothing from hidden 0, so its logit of 1 comes from this bias alone.
    const std::vector<float> secondBias = {0.0f, 1.0f, 0.0f};
    // Assembled without the reader: the model only points into the vectors above, which must
    // outlive the run. Its storage stays unset, so there is nothing to release afterwards.
    TrainedModel model;
    model.layerCount = 2;
    model.positionCount = 3;
    model.inputMean = mean.data();
    model.inputScale = scale.data();
    // The order is inputs, outputs, weights, biases. The outputs of one layer must equal the
    // inputs of the next, here 2.
    model.layers[0] = {kModelFeatureCount, 2, first.data(), firstBias.data()};
    model.layers[1] = {2, 3, second.data(), secondBias.data()};
    TrainedModelScratch scratch;
    // Sized for the widest layer, which here is the input.
    ASSERT_TRUE(MakeTrainedModelScratch(&scratch, kModelFeatureCount));
    std::vector<float> features(kModelFeatureCount, 0.0f);
    features[0] = 3.0f;
    features[1] = 7.0f;   // weights 0: no effect
    float posterior[3];
    RunTrainedModel(model, features.data(), &scratch, posterior);
    ReleaseTrainedModelScratch(&scratch);
    // Logits 2, 1, -2.
    const double sum = std::exp(2.0) + std::exp(1.0) + std::exp(-2.0);
    // The exponentials are about 7.389, 2.718 and 0.135 with a sum of 10.243, so the posterior is
    // about 0.721, 0.265 and 0.013.
    EXPECT_NEAR(posterior[0], std::exp(2.0) / sum, 1e-6);
    EXPECT_NEAR(posterior[1], std::exp(1.0) / sum, 1e-6);
    EXPECT_NEAR(posterior[2], std::exp(-2.0) / sum, 1e-6);
}

// --- Feature stage ---

struct CollectedFrames {
    std::vector<std::vector<float>> frames;
    // Parallel to frames: entry i is the level in dB that came with frame i.
    std::vector<double> levels;
};

// Callback for ModelFeaturesPush, with owner carrying the CollectedFrames. The values are copied
// so that they outlast the call. The index must equal the number of frames gathered so far, so
// frames have to count up from 0 without gaps or repeats.
void Collect(void* owner, const float* features, double levelDb, int64_t frameIndex) {
    auto* c = static_cast<CollectedFrames*>(owner);
    EXPECT_EQ(frameIndex, static_cast<int64_t>(c->frames.size()));
    c->frames.emplace_back(features, features + kModelFeatureCount);
    c->levels.push_back(levelDb);
}

// Random-phase tones 150 ... 6000 Hz, the right ear delayed by delaySeconds
// and scaled by rightGain: an exact delay at any rate.
void Tones(int32_t rateHz, double seconds, double delaySeconds, double rightGain, std::vector<double>* left,
           std::vector<double>* right) {
    const size_t length = static_cast<size_t>(seconds * rateHz);
    // Both ears start from zero because the tones are added one by one, and an earlier content of
    // the vectors must not leak in.
    left->assign(length, 0.0);
    right->assign(length, 0.0);
    uint32_t state = 12345;
    for (int32_t k = 0; k < 60; ++k) {
        // The unsigned product wraps modulo 2^32, which is well defined, so the phases are the
        // same on every run and at every rate.
        state = state * 1664525u + 1013904223u;
        // Geometric spacing: k = 0 gives 150 Hz and k = 59 gives 150 * 40 = 6000 Hz, with each
        // tone about 6.5 % above the one before.
        const double frequency = 150.0 * std::pow(40.0, k / 59.0);
        const double phase = state / 4294967296.0 * 2.0 * M_PI;
        for (size_t n = 0; n < length; ++n) {
            // The delay is taken off the time, not off the sample index, so it need not be a whole
            // number of samples. Five samples at 16000 Hz are 312.5 microseconds, or 13.78 samples
            // at 44100 Hz.
            const double t = static_cast<double>(n) / rateHz;
            (*left)[n] += 0.01 * std::sin(2.0 * M_PI * frequency * t + phase);
            (*right)[n] += 0.01 * rightGain * std::sin(2.0 * M_PI * frequency * (t - delaySeconds) + phase);
        }
    }
}

// Runs one fresh feature stage over the whole signal in pieces of chunk samples. Both ears must
// have the same length, since only the left one is measured.
CollectedFrames Features(int32_t rateHz, const std::vector<double>& left, const std::vector<double>& right,
                         int32_t chunk) {
    ModelFeatures stage;
    CollectedFrames collected;
    // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
    // returns void.
    EXPECT_TRUE(MakeModelFeatures(&stage, rateHz));
    for (size_t at = 0; at < left.size(); at += static_cast<size_t>(chunk)) {
        // The last piece may be shorter: 4800 samples in pieces of 512 end with one of 192.
        const int32_t count = static_cast<int32_t>(std::min<size_t>(chunk, left.size() - at));
        ModelFeaturesPush(&stage, left.data() + at, right.data() + at, count, 1.0, Collect, &collected);
    }
    ReleaseModelFeatures(&stage);
    return collected;
}

// The lag of the largest correlation, in feature-rate samples, in the
// middle bands of the last frame.
int32_t PeakLag(const std::vector<float>& frame, int32_t band) {
    // Each band holds its correlations for all lags first, then the level difference at index
    // kModelLagCount.
    const float* lags = frame.data() + band * kModelValuesPerBand;
    int32_t best = 0;
    // Strictly greater, so of equal peaks the most negative lag wins.
    for (int32_t k = 1; k < kModelLagCount; ++k)
        if (lags[k] > lags[best]) best = k;
    // Index 0 stands for the most negative lag, and index kModelMaxLagSamples for no delay.
    return best - kModelMaxLagSamples;
}

TEST(ModelFeatureStage, DelaysAndLevelDifferencesAtEveryRate) {
    struct Case {
        int32_t rateHz;
        int32_t delaySamples;   // at the feature rate; right ear late when positive
        double rightGain;
    };
    for (const Case& c : {Case{16000, 5, 1.0}, Case{44100, 5, 2.0}, Case{48000, -8, 0.5}, Case{22050, 0, 1.0}}) {
        std::vector<double> left, right;
        // The delay is given in samples at 16000 Hz and turned into seconds here, so every input
        // rate must find the same lag after the stage has converted it.
        Tones(c.rateHz, 0.3, c.delaySamples / 16000.0, c.rightGain, &left, &right);
        const CollectedFrames got = Features(c.rateHz, left, right, 512);
        ASSERT_GE(got.frames.size(), 25u) << c.rateHz;
        // The last frame lies furthest from the abrupt start of the signal.
        const std::vector<float>& last = got.frames.back();
        for (int32_t band = 6; band < 22; band += 5) {
            EXPECT_EQ(PeakLag(last, band), c.delaySamples) << c.rateHz << " Hz, band " << band;
            // The feature holds tens of dB, right over left. A right gain of 2 is 6.02 dB and is
            // stored as about 0.602; a gain of 0.5 gives the same with a minus sign.
            const double ildDb = 10.0 * last[band * kModelValuesPerBand + kModelLagCount];
            EXPECT_NEAR(ildDb, 20.0 * std::log10(c.rightGain), 0.3) << c.rateHz << " Hz, band " << band;
            const float correlation = last[band * kModelValuesPerBand + kModelMaxLagSamples + c.delaySamples];
            // The right energy counts every sample a lag reads: 192 of 160 at most.
            EXPECT_GT(correlation, 0.8f) << c.rateHz << " Hz, band " << band;
            EXPECT_LE(correlation, 1.0f) << c.rateHz << " Hz, band " << band;
        }
        // Sixty tones of amplitude 0.01 have a power of 60 * 0.00005 = 0.003, about -25 dB against
        // 1, so the level should fall well inside these bounds.
        EXPECT_LT(got.levels.back(), 0.0);
        EXPECT_GT(got.levels.back(), -60.0);
    }
}

TEST(ModelFeatureStage, ChunkingChangesNothingAndBadSamplesStayOut) {
    std::vector<double> left, right;
    Tones(44100, 0.2, 0.0003, 1.0, &left, &right);
    const CollectedFrames whole = Features(44100, left, right, static_cast<int32_t>(left.size()));
    // Single samples, a size that does not divide the signal, and a common block size. The 8820
    // samples end with a piece of 90 for 97 and of 116 for 512.
    for (int32_t chunk : {1, 97, 512}) {
        const CollectedFrames pieces = Features(44100, left, right, chunk);
        // Must hold before the loop below indexes both lists. The frames are then compared bit for
        // bit, so all state has to carry over between pushes.
        ASSERT_EQ(pieces.frames.size(), whole.frames.size()) << chunk;
        for (size_t f = 0; f < whole.frames.size(); ++f)
            ASSERT_EQ(pieces.frames[f], whole.frames[f]) << "chunk " << chunk << ", frame " << f;
    }
    // NaN, infinity and absurd samples count as silence: every feature stays finite.
    for (size_t n = 1000; n < 1400; n += 3) {
        // The three bad values take turns, so at each moment of the stretch exactly one ear is bad
        // and the other still carries its tone.
        left[n] = std::numeric_limits<double>::quiet_NaN();
        right[n + 1] = INFINITY;
        // Finite, yet its square overflows to infinity, so a test for finite samples alone would
        // not keep it out.
        left[n + 2] = 1e300;
    }
    // The loop binds to a member of the returned temporary, which keeps the whole temporary alive
    // until the loop ends.
    for (const std::vector<float>& frame : Features(44100, left, right, 512).frames)
        for (float value : frame) ASSERT_TRUE(std::isfinite(value));
}

// --- The analysis' trained mode ---

class TrainedMode : public ::testing::Test {
protected:
    static constexpr int32_t kBlock = 512;
    void SetUp() override {
        InitAnalysis(&analysis, 44100, kBlock, 1);
        ChangeAnalysisSetting(&analysis, AnalysisSetting::BandCount, 8);
        // The database is attached before the histories are rebuilt, because their columns have
        // one row for each of its positions.
        db.Attach(analysis.database);
        RebuildPositionHistories(&analysis);
        ASSERT_TRUE(SetUpAnalysis(&analysis));
        Tones(44100, 0.6, 0.0, 1.0, &left, &right);
        // The tones are made for a full scale of 1 and raised to the 16-bit range here, so each
        // has an amplitude of about 328.
        for (double& v : left) v *= 32768.0;
        for (double& v : right) v *= 32768.0;
    }
    void TearDown() override {
        // Detached first, while the analysis still has its database. One test calls TearDown and
        // SetUp by hand, so the pair must be repeatable on the same fixture.
        SyntheticDatabase::Detach(analysis.database);
        TearDownAnalysis(&analysis);
        DestroyHistories(&analysis);
    }
    void Adopt(const ModelFileContents& contents) {
        // Goes through the real file format and reader. The bytes are gone when this returns, so
        // the adopted model must not point into them.
        const std::vector<uint8_t> bytes = BuildModelFile(contents);
        TrainedModel model;
        std::string error;
        ASSERT_TRUE(ParseTrainedModel(bytes.data(), bytes.size(), &model, &error)) << error;
        ASSERT_TRUE(AdoptTrainedModel(&analysis, &model));
    }
    // Every block; the broadband column of every frame.
    std::vector<std::vector<double>> Run() {
        std::vector<std::vector<double>> columns;
        std::vector<double> outLeft(kBlock), outRight(kBlock);
        // Only full blocks are fed: the 26460 samples give 51 of them, and the last 348 samples
        // are left out.
        for (size_t at = 0; at + kBlock <= left.size(); at += kBlock) {
            // A block need not complete a frame. Comparing the counter before and after keeps
            // blocks without one out of both lists.
            const int64_t before = analysis.framesAnalysed;
            ProcessBlock(&analysis, left.data() + at, right.data() + at, outLeft.data(), outRight.data());
            if (analysis.framesAnalysed != before) {
                // Entry 0 is the broadband history, with its newest column at the front. The
                // column is copied because later blocks change the history.
                const double* newest = analysis.histories.bandHistory[0];
                columns.emplace_back(newest, newest + analysis.histories.positionRows);
                learned.push_back(LatestBroadbandEstimate(&analysis).learned);
            }
        }
        return columns;
    }
    // Nine positions, -90 ... 90 in steps of 22.5 degrees.
    SyntheticDatabase db{{300.0, 1500.0}, 9};
    Analysis analysis;
    std::vector<double> left, right;
    // Filled by Run, with one flag for each column it returns.
    std::vector<bool> learned;
};

TEST_F(TrainedMode, ThePosteriorFillsTheBroadbandColumnOnTheDatabasePositions) {
    ModelFileContents contents;
    // Five positions from -90 to 90 degrees, then the no-target class. A bias of 6 against five
    // zeros alone gives e^6 / (e^6 + 5), about 0.99.
    contents.lastBiases = {0, 0, 0, 6, 0, 0};   // the model's 45 degrees
    Adopt(contents);
    ChangeAnalysisSetting(&analysis, AnalysisSetting::Model, 1);
    const std::vector<std::vector<double>> columns = Run();
    ASSERT_GE(columns.size(), 5u);
    const std::vector<double>& last = columns.back();
    double total = 0.0;
    for (double v : last) total += v;
    // Softmax gives the no-target class a share above zero, so the positions add up to 1 only if
    // that share has been divided out.
    EXPECT_NEAR(total, 1.0, 1e-9);
    // 45 degrees lies between database positions 6 (45) exactly.
    EXPECT_EQ(std::max_element(last.begin(), last.end()) - last.begin(), 6);
    EXPECT_TRUE(learned.back());
    EXPECT_GT(analysis.trained.framesPassed, 40);
}

TEST_F(TrainedMode, NoTargetFramesLearnNothingAndKeepTheColumn) {
    ModelFileContents contents;
    contents.lastBiases = {0, 0, 0, 0, 0, 6};   // "no target" wins: target probability below the gate
    Adopt(contents);
    ChangeAnalysisSetting(&analysis, AnalysisSetting::Model, 1);
    Run();
    // Without this an empty list would let the loop below pass unseen.
    ASSERT_FALSE(learned.empty());
    for (bool frameLearned : learned) EXPECT_FALSE(frameLearned);
    // Frames seen but none passed shows that the model did run and that the gate stopped its
    // frames.
    EXPECT_GT(analysis.trained.framesSeen, 40);
    EXPECT_EQ(analysis.trained.framesPassed, 0);
}

TEST_F(TrainedMode, DatabaseModeIsUntouchedByAnAdoptedModel) {
    const std::vector<std::vector<double>> without = Run();
    // The second run needs an analysis with no history from the first. SetUp makes the same tones
    // again, so the two runs differ only in the adopted model.
    TearDown();
    SetUp();
    Adopt(ModelFileContents{});
    ChangeAnalysisSetting(&analysis, AnalysisSetting::Model, 0);
    EXPECT_EQ(Run(), without);
    // With the setting at 0 no frame may reach the model, even though one is adopted.
    EXPECT_EQ(analysis.trained.framesSeen, 0);
}

}  // namespace
