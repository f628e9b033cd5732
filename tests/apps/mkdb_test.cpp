// tavmir-mkdb: cues from known impulse responses, the SOFA direction
// convention, the database file, weights, determinism and error exits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/mkdb/database_writer.h"
#include "apps/mkdb/feature_builder.h"
#include "apps/common/hrir_set.h"
#include "database/feature_reader.h"
#include "dsp/analysis.h"
#include "program_runner.h"

namespace {

// Checks the database builder from the inside out. Small synthetic response sets with known delays
// and gains go through BuildFeatureTables, and the resulting tables are compared with values
// worked out by hand. Hand-filled tables then go through the serialiser and back through the
// reader the analysis uses, so writer and reader are held to one layout. Last, the built program
// runs as a separate process and is judged by its exit status, its output streams and the files it
// leaves. Each test makes its own sets, tables or scratch folder, so the tests do not depend on
// their order.
constexpr double kRate = 44100.0;
// The loading and program tests read this installed file, so they fail on a machine that does not
// have it at this path.
constexpr const char* kKemarSofa = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
constexpr int32_t kLeadSamples = 8;               // the nearer ear leads by this much
constexpr double kFarEarGain = 0.5;               // the farther ear is 6.02 dB down

// The response is 64 samples long and the index is not checked, so `at` must stay below 64; the
// callers here go up to 28.
std::vector<double> Impulse(size_t at, double gain) {
    std::vector<double> response(64, 0.0);
    response[at] = gain;
    return response;
}

// Three measurements, each a pure delay and gain per ear: SOFA +90 (the
// listener's left: left ear first and louder), the front, SOFA 270 (right).
HrirSet DelayAndGainSet() {
    HrirSet set;
    set.sampleRateHz = kRate;
    // The arguments run azimuth, elevation, left response, right response. Here the left ear gets
    // its impulse at sample 20 with gain 1, the right ear at sample 28 with gain 0.5.
    AddHrirMeasurement(&set, 90.0, 0.0, Impulse(20, 1.0), Impulse(20 + kLeadSamples, kFarEarGain));
    // Both ears get the very same response, which is what lets the cue test demand exact zeros at
    // the front position.
    AddHrirMeasurement(&set, 0.0, 0.0, Impulse(24, 0.7), Impulse(24, 0.7));
    AddHrirMeasurement(&set, 270.0, 0.0, Impulse(20 + kLeadSamples, kFarEarGain), Impulse(20, 1.0));
    return set;
}

// A valid base for the builder tests, which copy it and change single fields. A step of 90 over
// the 180 degrees from left to right gives 180 / 90 + 1 = 3 positions, one for each measurement of
// DelayAndGainSet.
FeatureBuildOptions SmallOptions() {
    FeatureBuildOptions options;
    options.stepDeg = 90.0;   // positions -90, 0, +90
    options.bandCount = 6;
    options.lowFrequencyHz = 100.0;
    options.highFrequencyHz = 4000.0;
    options.noiseSeconds = 0.5;
    options.threadCount = 2;
    return options;
}

// Uses EXPECT because ASSERT can only return from a void function. After a failed build the caller
// still receives the tables as the builder left them, so a test that indexes them has to assert
// their sizes first.
FeatureTables BuildOrFail(const HrirSet& set, const FeatureBuildOptions& options) {
    FeatureTables tables;
    std::string error;
    EXPECT_TRUE(BuildFeatureTables(set, options, &tables, &error)) << error;
    return tables;
}

// Reads serialised tables back through the analysis' own reader.
FeatureDatabaseCheck ReadBack(std::vector<uint8_t> bytes, Analysis* analysis) {
    // The stream reads straight from `bytes`, which must therefore outlive it. Taking the vector
    // by value also gives fmemopen the writable pointer its signature asks for.
    std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    if (file == nullptr) return FeatureDatabaseCheck::NoFile;
    FeatureDatabase read;
    const FeatureDatabaseCheck check = ReadFeatureDatabase(file, &read);
    // The callers read the result from analysis->database and finish with TearDownAnalysis once
    // they no longer need it.
    AdoptFeatureDatabase(analysis, &read);
    return check;
}

TEST(FeatureBuilder, DelayAndGainGiveTheirCuesAtEachPosition) {
    const FeatureTables t = BuildOrFail(DelayAndGainSet(), SmallOptions());
    // These have to be ASSERTs: the loops below index the tables with these counts, and a wrong
    // size would read outside the vectors.
    ASSERT_EQ(t.bandCount, 6);
    ASSERT_EQ(t.positionCount, 3);
    EXPECT_EQ(t.positionValues, (std::vector<double>{-90.0, 0.0, 90.0}));
    EXPECT_NEAR(t.bandFreqs.front(), 100.0, 1e-9);
    // The first band sits on the low limit, but the high limit is exclusive: the last band stays
    // strictly below it.
    EXPECT_LT(t.bandFreqs.back(), 4000.0);

    const double itd = kLeadSamples / kRate;               // 181.4 us
    const double ild = 20.0 * std::log10(kFarEarGain);     // -6.02 dB
    // Position -90 is the left: left ear earlier (ITD = left - right < 0) and
    // louder (ILD = right - left < 0); +90 the mirror image; the front 0.
    const double expectedItd[3] = {-itd, 0.0, itd};
    // ILD is right minus left in dB. At -90 the right ear has gain 0.5 against 1, so the value is
    // 20 log10(0.5) = -6.02 dB, and at +90 the sign turns round.
    const double expectedIld[3] = {ild, 0.0, -ild};
    for (int32_t p = 0; p < 3; ++p) {
        for (int32_t k = 0; k < t.bandCount; ++k) {
            // Cells are stored position by position, with the bands running fastest. With 6 bands,
            // position 2 and band 3 is cell 2 * 6 + 3 = 15.
            const size_t cell = static_cast<size_t>(p * t.bandCount + k);
            char where[64];
            std::snprintf(where, sizeof where, "position %d, band at %.1f Hz", p, t.bandFreqs[k]);
            SCOPED_TRACE(where);
            // The 10 ms segments hold slightly different stretches of the two
            // ears, so the cues scatter a little around the true values.
            EXPECT_NEAR(t.ildMean[cell], expectedIld[p], 0.2);
            // A spread may not fall below its floor, not even where the cue does not vary at all;
            // the front position below lands exactly on it.
            EXPECT_GE(t.ildSpread[cell], kMinIldSpread);
            EXPECT_GE(t.itdSpread[cell], kMinItdSpread);
            // From 200 Hz (a whole period in a segment) to below 1/(2 ITD) =
            // 2.7 kHz, where the nearest crossing may belong to another period.
            if (t.bandFreqs[k] > 200.0 && t.bandFreqs[k] < 2000.0) {
                // The tolerance is a tenth of 181.4 us, about 18 us. That is less than one sample
                // period (22.7 us), so a mean that is off by a whole sample fails.
                EXPECT_NEAR(t.itdMean[cell], expectedItd[p], 0.1 * itd);
            }
            if (p == 1) {
                // Identical ears: the cues are exactly 0 in every frame.
                EXPECT_EQ(t.itdMean[cell], 0.0);
                EXPECT_EQ(t.ildMean[cell], 0.0);
                // With no scatter between frames the measured spread is 0, so the floor itself
                // must be stored. Exact comparison is right here because nothing is rounded on the
                // way.
                EXPECT_EQ(t.itdSpread[cell], kMinItdSpread);
                EXPECT_EQ(t.ildSpread[cell], kMinIldSpread);
            }
        }
    }
    // ITD and ILD weights share one scale, so the maximum is searched over both tables together.
    // Looking for a 1 in each table separately would be wrong: one cue may peak well below it.
    double largest = 0.0;
    for (int32_t k = 0; k < t.bandCount; ++k) {
        EXPECT_GE(t.itdWeight[k], 0.0);
        EXPECT_GE(t.ildWeight[k], 0.0);
        largest = std::max({largest, t.itdWeight[k], t.ildWeight[k]});
    }
    EXPECT_DOUBLE_EQ(largest, 1.0);
}

// The rooms profile keeps the clean means bit for bit and widens every
// spread: noise and a reverberant tail pull the cues off their clean values.
TEST(FeatureBuilder, RoomsProfileKeepsTheMeansAndWidensTheSpreads) {
    FeatureBuildOptions options = SmallOptions();
    // Set before the first build so that both profiles use the same noise length; otherwise the
    // means could not be expected to agree bit for bit. The 0.5 s of SmallOptions would be under
    // the 1.41 s minimum the program reports for the rooms profile at this rate.
    options.noiseSeconds = 1.5;  // longer than the reverberant response
    const FeatureTables clean = BuildOrFail(DelayAndGainSet(), options);
    options.profile = DatabaseProfile::Rooms;
    const FeatureTables rooms = BuildOrFail(DelayAndGainSet(), options);
    // The loop below runs to the size of the clean tables and indexes the rooms tables with it, so
    // unequal sizes must stop the test here.
    ASSERT_EQ(rooms.itdMean.size(), clean.itdMean.size());
    EXPECT_EQ(rooms.itdMean, clean.itdMean);
    EXPECT_EQ(rooms.ildMean, clean.ildMean);
    for (size_t cell = 0; cell < clean.itdSpread.size(); ++cell) {
        SCOPED_TRACE(cell);
        // Strictly greater, also at the front position, where the clean spread is already the
        // floor value: the rooms profile has to lift it off that floor.
        EXPECT_GT(rooms.itdSpread[cell], clean.itdSpread[cell]);
        EXPECT_GT(rooms.ildSpread[cell], clean.ildSpread[cell]);
    }
}

// Comparing serialised bytes covers all the tables at once and without a tolerance. Summing
// partial results in an order that depends on the threads would change last bits and fail here.
TEST(FeatureBuilder, ResultDoesNotDependOnTheThreadCount) {
    FeatureBuildOptions options = SmallOptions();
    options.threadCount = 1;
    const std::vector<uint8_t> single = SerialiseFeatureTables(BuildOrFail(DelayAndGainSet(), options));
    options.threadCount = 3;
    const std::vector<uint8_t> several = SerialiseFeatureTables(BuildOrFail(DelayAndGainSet(), options));
    EXPECT_EQ(single, several);
}

// Each case spoils one field of options that are otherwise valid, so the refusal can only come
// from that field.
TEST(FeatureBuilder, OptionsOutsideTheLimitsAreRejected) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(FeatureBuildOptions*);
    };
    // Some cases lean on the base values: a low limit of 5000 Hz is only wrong because
    // SmallOptions ends at 4000 Hz. A step of 7 fails because 180 / 7 is about 25.7, so the
    // positions would not land on both sides.
    const Case cases[] = {
        {"step not dividing 180", [](FeatureBuildOptions* o) { o->stepDeg = 7.0; }},
        {"step 0", [](FeatureBuildOptions* o) { o->stepDeg = 0.0; }},
        {"no bands", [](FeatureBuildOptions* o) { o->bandCount = 0; }},
        {"too many bands", [](FeatureBuildOptions* o) { o->bandCount = 129; }},
        {"high above Nyquist", [](FeatureBuildOptions* o) { o->highFrequencyHz = 30000.0; }},
        {"low below 10 Hz", [](FeatureBuildOptions* o) { o->lowFrequencyHz = 5.0; }},
        {"low above high", [](FeatureBuildOptions* o) { o->lowFrequencyHz = 5000.0; }},
        {"noise too short", [](FeatureBuildOptions* o) { o->noiseSeconds = 0.05; }},
    };
    for (const Case& c : cases) {
        FeatureBuildOptions options = SmallOptions();
        c.change(&options);
        std::string error;
        EXPECT_FALSE(CheckFeatureBuildOptions(options, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    std::string error;
    // The defaults must pass the same check, or a run without options would be refused.
    EXPECT_TRUE(CheckFeatureBuildOptions(FeatureBuildOptions(), &error)) << error;
}

// Sets whose positions cannot be told apart (every weight would be 0) and
// rates no resampling should grow to are refused with the reason.
TEST(FeatureBuilder, SetsThatCannotLocaliseAreRefused) {
    struct Case {
        const char* what;
        HrirSet (*make)();
        const char* reason;
    };
    // Two different refusals are told apart. "same measurement" means the positions all pick one
    // entry of the set, so its responses do not matter; "identical" means they pick different
    // entries that hold the same samples.
    const Case cases[] = {
        {"one measurement",
         [] {
             HrirSet set;
             set.sampleRateHz = kRate;
             AddHrirMeasurement(&set, 90.0, 0.0, Impulse(20, 1.0), Impulse(28, 0.5));
             return set;
         },
         "same measurement"},
        {"every measurement at one azimuth",
         [] {
             // The right-ear delays differ, but the three directions are equal, so nearness cannot
             // separate them and each position resolves to the same entry.
             HrirSet set;
             set.sampleRateHz = kRate;
             for (const size_t delay : {20, 24, 28})
                 AddHrirMeasurement(&set, 30.0, 0.0, Impulse(20, 1.0), Impulse(delay, 0.5));
             return set;
         },
         "same measurement"},
        {"identical responses",
         [] {
             HrirSet set = DelayAndGainSet();
             // The responses lie end to end, 64 samples per measurement, so n % 64 copies the
             // first measurement over the others: sample 130 takes the value of sample 2. Working
             // upwards in place is fine because the first 64 samples are only assigned to
             // themselves.
             for (size_t n = 0; n < set.leftResponses.size(); ++n) {
                 set.leftResponses[n] = set.leftResponses[n % 64];
                 set.rightResponses[n] = set.rightResponses[n % 64];
             }
             return set;
         },
         "identical"},
        {"rate 1 Hz",
         [] {
             HrirSet set = DelayAndGainSet();
             // Only the stated rate changes, after the responses were added, so the refusal must
             // come from the rate and not from the data.
             set.sampleRateHz = 1.0;
             return set;
         },
         "outside 8000 ... 384000 Hz"},
        {"rate 4e9 Hz",
         [] {
             HrirSet set = DelayAndGainSet();
             set.sampleRateHz = 4e9;
             return set;
         },
         "outside 8000 ... 384000 Hz"},
    };
    for (const Case& c : cases) {
        FeatureTables tables;
        std::string error;
        EXPECT_FALSE(BuildFeatureTables(c.make(), SmallOptions(), &tables, &error)) << c.what;
        // Checking the reason as well as the failure keeps a case from passing because some other
        // rule refused the set first.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
}

// A separation is the squared step between neighbouring positions divided by their mean spread.
// One division by the largest separation, taken over both cues, then brings the weights into 0 ...
// 1.
TEST(CueWeights, SeparationOfNeighboursOverMeanSpreadScaledByTheLargest) {
    FeatureTables t;
    t.bandCount = 2;
    t.positionCount = 3;
    // [position][band]
    t.itdMean = {0.0, 0.0, 1.0, 2.0, 2.0, 4.0};    // band 0 steps 1, band 1 steps 2
    t.itdSpread = {1.0, 2.0, 1.0, 2.0, 1.0, 2.0};  // separations 1 / 1 = 1 and 4 / 2 = 2
    t.ildMean = {5.0, 0.0, 5.0, 3.0, 5.0, 6.0};    // band 0 flat, band 1 steps 3
    t.ildSpread = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0};  // separations 0 and 9
    ComputeCueWeights(&t);
    // The largest separation is 9, from ILD band 1 (3 squared over 1). The ITD separations 1 and 2
    // therefore become 1/9 and 2/9, the flat ILD band stays 0 and the largest becomes 1.
    EXPECT_NEAR(t.itdWeight[0], 1.0 / 9.0, 1e-15);
    EXPECT_NEAR(t.itdWeight[1], 2.0 / 9.0, 1e-15);
    EXPECT_EQ(t.ildWeight[0], 0.0);
    EXPECT_EQ(t.ildWeight[1], 1.0);
}

// Turning a listener azimuth into a SOFA one flips its sign: listener -30 is SOFA 30, and listener
// 30 is SOFA 330, which is 30 degrees from the front.
TEST(NearestMeasurement, ListenerAzimuthIsClockwiseAndSofaAnticlockwise) {
    HrirSet set;
    set.sampleRateHz = kRate;
    // The choice rests on direction alone, so all six measurements can share one response.
    const std::vector<double> ir = Impulse(1, 1.0);
    // Pairs of azimuth and elevation in degrees. The elevated entry shows that nearness is the
    // angle between directions in space, not the difference in azimuth.
    const double sofa[][2] = {{0, 0}, {30, 0}, {90, 0}, {270, 0}, {180, 0}, {45, 60}};
    for (const auto& d : sofa) AddHrirMeasurement(&set, d[0], d[1], ir, ir);
    struct Case {
        double listenerDeg;
        int32_t expected;   // index into sofa[]
    };
    const Case cases[] = {
        {-90.0, 2},   // left is SOFA +90
        {90.0, 3},    // right is SOFA 270
        {-30.0, 1},
        {30.0, 0},    // front (30 deg away) beats SOFA 270 (60 deg away)
        {0.0, 0},
        {-45.0, 1},   // 15 deg from SOFA 30; the elevated SOFA 45 is 60 deg away
        {-100.0, 2},  // beyond the side: still the nearest
    };
    for (const Case& c : cases) EXPECT_EQ(NearestMeasurement(set, c.listenerDeg), c.expected) << c.listenerDeg;
    // An empty set gives -1, not an index, so a caller has to test the result before using it as a
    // subscript.
    EXPECT_EQ(NearestMeasurement(HrirSet(), 0.0), -1);
}

// Onset: the first sample above a tenth of the response's peak.
size_t Onset(const std::vector<double>& response) {
    double peak = 0.0;
    for (double v : response) peak = std::max(peak, std::fabs(v));
    for (size_t n = 0; n < response.size(); ++n)
        if (std::fabs(response[n]) > 0.1 * peak) return n;
    // Reached for an empty or all-zero response, since the comparison is strict and no sample
    // exceeds a threshold of 0. The size then stands for "no onset".
    return response.size();
}

// The sum runs over the whole response, so two ears can be compared however far apart their
// impulses arrive.
double Energy(const std::vector<double>& response) {
    double sum = 0.0;
    for (double v : response) sum += v * v;
    return sum;
}

TEST(SofaLoading, KemarSetHasItsEarsAndDirectionsTheRightWayRound) {
    HrirSet set;
    std::string error;
    // The remaining checks read the loaded set, so a failed load has to end the test here.
    ASSERT_TRUE(LoadSofaHrirSet(kKemarSofa, &set, &error)) << error;
    EXPECT_EQ(set.measurementCount, 710);
    EXPECT_EQ(set.sampleRateHz, 44100.0);
    EXPECT_EQ(set.responseLength, 512);

    const int32_t left = NearestMeasurement(set, -60.0);
    ASSERT_GE(left, 0);
    // Directions are stored as three doubles per measurement, x, y, z, so index * 3 + 1 is y.
    // Listener -60 is SOFA +60, whose y on the unit sphere is sin 60 = 0.866; a set with swapped
    // sides would give -0.866.
    EXPECT_NEAR(set.directions[static_cast<size_t>(left) * 3 + 1], std::sin(60.0 * std::acos(-1.0) / 180.0), 1e-6)
        << "a source on the listener's left lies on SOFA's +y";
    std::vector<double> l, r;
    MeasurementResponses(set, left, 44100.0, &l, &r);
    // Ten samples at 44.1 kHz are 0.23 ms. The energy ratio of 2 below is 3 dB.
    EXPECT_LT(Onset(l) + 10, Onset(r)) << "the left ear hears a left source first";
    EXPECT_GT(Energy(l), 2.0 * Energy(r)) << "and louder";

    // The mirrored source rules out a loader that favours the left ear for all directions. The
    // same two vectors are passed again, so the call has to replace their contents.
    MeasurementResponses(set, NearestMeasurement(set, 60.0), 44100.0, &l, &r);
    EXPECT_GT(Onset(l), Onset(r) + 10);
    EXPECT_LT(2.0 * Energy(l), Energy(r));

    // At another rate the responses are resampled, their delays kept.
    std::vector<double> l48, r48;
    MeasurementResponses(set, left, 48000.0, &l48, &r48);
    // The length is rounded up so that the tail is not cut: 512 * 48000 / 44100 = 557.3 gives 558
    // samples.
    EXPECT_EQ(l48.size(), static_cast<size_t>(std::ceil(512 * 48000.0 / 44100.0)));
    // Loads the left source again, because l and r hold the right one by now.
    MeasurementResponses(set, left, 44100.0, &l, &r);
    // The onsets are converted before subtracting; a difference of size_t values would wrap round
    // to a huge number if the left onset came later.
    const double lagAt44 = static_cast<double>(Onset(r)) - static_cast<double>(Onset(l));
    const double lagAt48 = static_cast<double>(Onset(r48)) - static_cast<double>(Onset(l48));
    // Lags are compared in seconds because the sample counts differ between the rates. Onsets are
    // whole samples, so two sample periods (45 us) are allowed.
    EXPECT_NEAR(lagAt48 / 48000.0, lagAt44 / 44100.0, 2.0 / 44100.0);
}

TEST(SofaLoading, UnreadableFilesAreReportedByName) {
    const std::filesystem::path scratch = FreshScratchFolder("sofa_errors");
    const std::filesystem::path text = scratch / "not_sofa.sofa";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the loader opens it.
    std::ofstream(text) << "plain text, not HDF5\n";
    for (const std::string& path : {(scratch / "missing.sofa").string(), text.string()}) {
        HrirSet set;
        std::string error;
        EXPECT_FALSE(LoadSofaHrirSet(path, &set, &error));
        EXPECT_NE(error.find(path), std::string::npos) << error;
        // A failed load must leave the set empty, so that a caller cannot go on with half a set.
        EXPECT_EQ(set.measurementCount, 0);
    }
}

// Valid tables in which no two cells of a table are equal and no two tables match, so a swapped
// table or a transposed index shows up when they are read back. The writer's refusal cases start
// from them too.
FeatureTables DistinctTables() {
    FeatureTables t;
    t.bandCount = 2;
    t.positionCount = 3;
    t.bandFreqs = {100.0, 1000.0};
    t.positionValues = {-90.0, 0.0, 90.0};
    for (int i = 0; i < 6; ++i) {
        t.itdMean.push_back(-1e-4 * (i + 1));
        t.itdSpread.push_back(1e-9 * (i + 2));
        t.ildMean.push_back(0.5 * i - 1.0);
        t.ildSpread.push_back(0.25 * (i + 1));
    }
    t.itdWeight = {0.125, 1.0};
    t.ildWeight = {1.0, 0.375};
    return t;
}

TEST(DatabaseWriter, FileReadsBackThroughTheAnalysisReader) {
    const FeatureTables t = DistinctTables();
    const std::vector<uint8_t> bytes = SerialiseFeatureTables(t);
    // 8 bytes of header, 24 per band (frequency and two weights), 8 per position, and 32 per cell
    // (mean and spread of both cues), with doubles throughout after the header: 8 + 48 + 24 + 192
    // = 272 bytes.
    EXPECT_EQ(bytes.size(), static_cast<size_t>(8 + 24 * 2 + 8 * 3 + 32 * 3 * 2));
    Analysis analysis;
    ASSERT_EQ(ReadBack(bytes, &analysis), FeatureDatabaseCheck::Accepted);
    const FeatureDatabase& db = analysis.database;
    ASSERT_EQ(db.dbBandCount, 2);
    ASSERT_EQ(db.positionCount, 3);
    // Compares as many values as were written, exactly. The reader's side is a bare pointer
    // without a length, so the two counts must have been asserted before this is used.
    auto same = [](const double* read, const std::vector<double>& written) {
        return std::equal(written.begin(), written.end(), read);
    };
    EXPECT_TRUE(same(db.dbBandFreqs, t.bandFreqs));
    EXPECT_TRUE(same(db.positionValues, t.positionValues));
    EXPECT_TRUE(same(db.itdMean, t.itdMean));
    EXPECT_TRUE(same(db.itdSpread, t.itdSpread));
    EXPECT_TRUE(same(db.ildMean, t.ildMean));
    EXPECT_TRUE(same(db.ildSpread, t.ildSpread));
    EXPECT_TRUE(same(db.itdWeight, t.itdWeight));
    EXPECT_TRUE(same(db.ildWeight, t.ildWeight));
    // Comes last because `db` refers into `analysis`, and its arrays are not to be read after the
    // teardown.
    TearDownAnalysis(&analysis);
}

TEST(DatabaseWriter, TablesAReaderWouldRejectAreNotWritten) {
    struct Case {
        const char* what;
        void (*spoil)(FeatureTables*);
    };
    // A NaN needs a test of its own, since order and sign comparisons with it are simply false.
    // The weight of 1e308 is finite and positive, so only an upper bound on the weights refuses
    // it.
    const Case cases[] = {
        {"frequencies descending", [](FeatureTables* t) { t->bandFreqs = {1000.0, 100.0}; }},
        {"a NaN", [](FeatureTables* t) { t->ildMean[4] = std::nan(""); }},
        {"an infinity", [](FeatureTables* t) { t->itdSpread[0] = INFINITY; }},
        {"one position", [](FeatureTables* t) { t->positionCount = 1; }},
        {"sizes not matching", [](FeatureTables* t) { t->itdWeight.pop_back(); }},
        {"a negative spread", [](FeatureTables* t) { t->ildSpread[2] = -0.25; }},
        {"a negative weight", [](FeatureTables* t) { t->itdWeight[0] = -0.125; }},
        {"a weight of 1e308", [](FeatureTables* t) { t->ildWeight[1] = 1e308; }},
        {"every weight 0", [](FeatureTables* t) { t->itdWeight = t->ildWeight = {0.0, 0.0}; }},
    };
    const std::filesystem::path scratch = FreshScratchFolder("writer_rejects");
    for (const Case& c : cases) {
        FeatureTables t = DistinctTables();
        c.spoil(&t);
        std::string error;
        EXPECT_FALSE(WriteFeatureDatabaseFile(t, (scratch / "out.dat").string(), &error)) << c.what;
        // The folder must be empty, not merely lack out.dat, so a temporary file left behind fails
        // too.
        EXPECT_TRUE(FolderEntries(scratch).empty()) << c.what;
    }
}

// Written to a file, and again to the standard output (/dev/stdout on a
// pipe, where the summary must not join the database's bytes: it goes to
// stderr).
TEST(MkdbProgram, SameInputAndOptionsGiveTheSameBytes) {
    const std::filesystem::path scratch = FreshScratchFolder("mkdb_determinism");
    // A step of 30 gives 180 / 30 + 1 = 7 positions, the count expected at the end. Both runs must
    // use the same options for their bytes to be comparable.
    const std::vector<std::string> options = {"--seconds", "0.3", "--step", "30"};
    std::string first, second;
    {
        std::vector<std::string> arguments = options;
        arguments.push_back(kKemarSofa);
        arguments.push_back((scratch / "kemar.dat").string());
        const ProgramResult run = RunProgram(BuiltProgram("tavmir-mkdb"), arguments, scratch);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_NE(run.out.find(" positions written to "), std::string::npos) << run.out;
        first = ReadWholeFile(scratch / "kemar.dat");
    }
    {
        // Through a pipe, as `tavmir-mkdb ... /dev/stdout | gzip` would.
        std::string command = "set -o pipefail; '" + BuiltProgram("tavmir-mkdb") + "'";
        // The options are joined unquoted, which works because none of them holds a space or shell
        // character; the two paths are put in single quotes.
        for (const std::string& option : options) command += " " + option;
        command += " '" + std::string(kKemarSofa) + "' /dev/stdout | cat";
        // With pipefail the pipeline reports a failure of the tool; otherwise the 0 from cat would
        // hide it. Bash is called by name because a plain sh need not know that setting.
        const ProgramResult run = RunProgram("/bin/bash", {"-c", command}, scratch);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_NE(run.err.find(" positions written to /dev/stdout\n"), std::string::npos) << run.err;
        // Taken whole, so a single stray character on standard output makes the comparison below
        // fail.
        second = run.out;
    }
    EXPECT_EQ(first, second);
    Analysis analysis;
    ASSERT_EQ(ReadBack(std::vector<uint8_t>(first.begin(), first.end()), &analysis), FeatureDatabaseCheck::Accepted);
    EXPECT_EQ(analysis.database.dbBandCount, kDefaultDatabaseBands);
    EXPECT_EQ(analysis.database.positionCount, 7);
    EXPECT_NEAR(analysis.database.dbBandFreqs[0], 80.0, 1e-9);
    // This holds at the default limits, and it is why the error test can expect --rate 32000,
    // whose Nyquist frequency is 16 kHz, to be refused on account of --high.
    EXPECT_GT(analysis.database.dbBandFreqs[kDefaultDatabaseBands - 1], 16000.0);
    TearDownAnalysis(&analysis);
}

// A copy of the KEMAR set whose Conventions attribute no longer says SOFA:
// a netCDF file libmysofa refuses.
void WriteNonSofaNetcdf(const std::filesystem::path& path) {
    std::string bytes = ReadWholeFile(kKemarSofa);
    const size_t attribute = bytes.find("Conventions");
    ASSERT_NE(attribute, std::string::npos);
    const size_t value = bytes.find("SOFA", attribute);
    // The value has to follow its attribute name closely; a match further off would be some other
    // text. A failed search is caught as well, since npos minus the position is far above 64.
    ASSERT_LT(value - attribute, 64u);
    // Four bytes replace four, so the offsets inside the file stay valid and it still opens as a
    // container. Only the convention check is left to refuse it.
    bytes.replace(value, 4, "NONE");
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(MkdbProgram, ErrorsExitWithOneLineAndWriteNothing) {
    const ToolFolders folders = FreshToolFolders("mkdb_errors");
    const auto& [scratch, inputs, results] = folders;
    const std::string out = (results / "out.dat").string();
    const std::string copy = (inputs / "kemar.sofa").string();
    // The case that names one file as input and output works on this copy, so the installed set is
    // not at risk.
    std::filesystem::copy_file(kKemarSofa, copy);
    WriteNonSofaNetcdf(inputs / "netcdf.sofa");
    const std::string copyBefore = ReadWholeFile(copy);
    struct Case {
        std::vector<std::string> arguments;
        std::string expectedText;
    };
    // Each text is only a part of the expected line, chosen to name the option or file at fault.
    // The last case passes 100000 digits and expects their count in the message.
    const Case cases[] = {
        {{(inputs / "missing.sofa").string(), out}, "missing.sofa"},
        {{"--step", "7", kKemarSofa, out}, "--step"},
        {{"--bands", "many", kKemarSofa, out}, "--bands"},
        {{"--frobnicate", "1", kKemarSofa, out}, "--frobnicate"},
        {{"--profile", "studio", kKemarSofa, out}, "bad value for --profile: 'studio' (clean or rooms)"},
        {{"--seed", "1", "--seed", "2", kKemarSofa, out}, "--seed is given twice ('1' and '2')"},
        {{"--profile", "rooms", "--seconds", "1", kKemarSofa, out},
         "--seconds 1 is outside 1.41 ... 120 s (at 44100 Hz, with the rooms profile's reverberant rendering)"},
        {{"--rate", "32000", kKemarSofa, out}, "--high"},   // the default high limit is above 16 kHz
        {{"--rate", "2000000000", kKemarSofa, out}, "outside 8000 ... 384000 Hz"},
        {{kKemarSofa}, "needs INPUT.sofa"},
        {{kKemarSofa, (results / "no_such_folder" / "out.dat").string()}, "no_such_folder"},
        {{copy, copy}, "it is the input"},
        {{(inputs / "netcdf.sofa").string(), out}, "not a valid SOFA file"},
        {{"--seed", std::string(100000, '9'), kKemarSofa, out}, "(100000 characters)"},
    };
    for (const Case& c : cases) {
        const ProgramResult run = RunProgram(BuiltProgram("tavmir-mkdb"), c.arguments, scratch);
        ExpectOneLineError(run, "tavmir-mkdb", c.expectedText);
        // Inputs live in another folder, so an entry in `results` can only come from the tool. The
        // cases share that folder, so one leftover also fails the cases after it.
        EXPECT_TRUE(FolderEntries(results).empty()) << c.expectedText;
        EXPECT_EQ(ReadWholeFile(copy), copyBefore) << c.expectedText;
    }
}

}  // namespace
