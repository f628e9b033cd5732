/*
 * Checks the frame analysis from its smallest steps up to whole streams. The first half calls the
 * detectors and level measures directly on short arrays whose results can be worked out by hand.
 * The second half pushes audio through ProcessBlock in host-sized blocks and inspects the frame
 * buffers, tails and histories it leaves in the shared Analysis of the fixture. That Analysis goes
 * through defaults, database, set-up, processing and release in this order, and a test looping
 * over cases must release and reset it between them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/analysis.h"
#include "dsp/frame_features.h"
#include "dsp/synthetic_database.h"
#include "tests/test_signals.h"

namespace {

using test_signals::XorShiftNoise;

// --- Frame features on plain arrays ---

TEST(EventDetection, PeaksFollowedByLowerPeaks) {
    struct Case {
        const char* name;
        std::vector<double> envelope;
        std::vector<int32_t> events;
    };
    // In the falling case the 3 at index 2 lies under the peak of 4 and restarts the track at 1.07
    // x 3 = 3.21. The 5 lifts it again, the 2 restarts it at 2.14, and the last 1 at 1.07. Without
    // any peak the result is not empty: index 0 stands as the single event.
    const std::vector<Case> cases = {
        {"monotonic rise", {0, 1, 2, 3, 4, 5}, {0}},
        {"flat", {0, 0, 0, 0}, {0}},
        {"single sample", {3}, {0}},
        // Restarts at 2 (track 3.21), 5 (2.14) and 8 (1.07): each lower than the one before.
        {"falling peaks", {0, 4, 3, 0, 5, 2, 0, 3, 1}, {2, 5, 8}},
        // The later restart (2.675) is higher than the first (0.535): only the last one counts.
        {"rising peaks", {0, 1, 0.5, 0, 3, 2.5}, {5}},
    };
    for (const Case& c : cases) {
        const int32_t length = static_cast<int32_t>(c.envelope.size());
        // The -1 marks entries nobody wrote. The track has to start at 0 whatever the first
        // envelope sample is, as the single sample of 3 shows.
        std::vector<double> track(c.envelope.size(), -1.0);
        std::vector<int32_t> events(c.envelope.size(), -1);
        const int32_t count = DetectEvents(c.envelope.data(), track.data(), length, 1.07, events.data(), length);
        events.resize(static_cast<size_t>(count));
        EXPECT_EQ(events, c.events) << c.name;
        EXPECT_EQ(track[0], 0.0) << c.name;
    }

    // Track: follows a rise, restarts at 1.07 e after a peak, then decays by 179/180.
    const std::vector<double> envelope = {0, 4, 3, 0};
    std::vector<double> track(4);
    std::vector<int32_t> events(4);
    DetectEvents(envelope.data(), track.data(), 4, 1.07, events.data(), 4);
    // A rise copies the envelope, so equality is exact here; the next two values are products and
    // get a tolerance of a few units in the last place. They come to 3.21 and about 3.192.
    EXPECT_EQ(track[1], 4.0);
    EXPECT_DOUBLE_EQ(track[2], 1.07 * 3.0);
    EXPECT_DOUBLE_EQ(track[3], 0.9944444444444445 * track[2]);
}

TEST(EventDetection, EventsBeyondCapacityAreDropped) {
    // An undershooting envelope that falls ever faster restarts at every
    // sample from index 2 on: 98 events in 100 samples, against room for 51.
    const int32_t length = 100;
    std::vector<double> envelope(length);
    envelope[0] = 0.0;
    envelope[1] = 1.0;
    // For a negative sample, 1.07 times its value lies below it, so a restart leaves the track
    // under the envelope. The next sample is 1.1 times as deep and drops through the track again:
    // from -1 the track is -1.07, decays to about -1.064, and -1.1 is lower still.
    for (int32_t i = 2; i < length; ++i) envelope[i] = -std::pow(1.1, i - 2);
    std::vector<double> track(length);
    const int32_t capacity = length / 2 + 1;
    std::vector<int32_t> events(capacity);  // exactly the capacity: a write beyond it shows under ASan
    const int32_t count = DetectEvents(envelope.data(), track.data(), length, 1.07, events.data(), capacity);
    ASSERT_EQ(count, capacity);
    // The earliest events are the ones kept, indices 2 to 52, and the later ones are lost.
    for (int32_t i = 0; i < count; ++i) EXPECT_EQ(events[i], i + 2);

    // With no room the output pointer may be null, even though this envelope has plenty of events.
    EXPECT_EQ(DetectEvents(envelope.data(), track.data(), length, 1.07, nullptr, 0), 0);
}

TEST(Segments, ReachIntoTheTail) {
    // H = 5, L = 3. Index -5 + k is tail[k].
    const std::vector<double> tail = {0, 1, 2, 3, 4};
    const std::vector<double> band = {100, 101, 102, 103, 104, 105, 106, 107, 108, 109};
    struct Case {
        int32_t event;
        std::vector<double> segment;
    };
    // An event index counts from the start of the tail, so event e begins at band[e - 5], and r =
    // 5 - e is what is left of the tail from there. Event 3 has r = 2: it takes tail[3] and
    // tail[4], then band[0]. Values from 100 up show at once which array a sample came from.
    const std::vector<Case> cases = {
        {9, {104, 105, 106}},  // e >= H: all from the band
        {5, {100, 101, 102}},
        {0, {0, 1, 2}},        // e < H, r >= L: all from the tail
        {2, {2, 3, 4}},
        {3, {3, 4, 100}},      // e < H, r < L: tail end, then band start
        {4, {4, 100, 101}},
    };
    for (const Case& c : cases) {
        std::vector<double> segment(3, -1.0);
        ExtractSegment(band.data(), tail.data(), c.event, 5, 3, segment.data());
        EXPECT_EQ(segment, c.segment) << "event " << c.event;
    }
}

TEST(Segments, LevelDifference) {
    struct Case {
        std::vector<double> left, right;
        double ildDb;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The level is right over left in energy, so a louder right ear is positive: energies 2 and 8
    // give 10 log10(4), about 6 dB. The two silences are not symmetric. A silent right ear gives
    // minus infinity, while a silent left ear gives 0 whatever the right one holds.
    const std::vector<Case> cases = {
        {{1, -1, 0}, {0, 0, 0}, -inf},          // right silent
        {{0, 0, 0}, {1, 2, 3}, 0.0},             // left silent
        {{0, 0, 0}, {0, 0, 0}, 0.0},
        {{1, 1, 0}, {2, -2, 0}, 10.0 * std::log10(4.0)},
        {{0, 2, 0}, {1, 0, 0}, -10.0 * std::log10(4.0)},
    };
    std::vector<double> squares(3);
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(SegmentIldDb(c.left.data(), c.right.data(), 3, squares.data()), c.ildDb);
}

TEST(Crossings, UpwardOnlyInterpolated) {
    const double rate = 1000.0;  // one sample = 1 ms
    struct Case {
        std::vector<double> segment;
        std::vector<double> timesSamples;
    };
    // A crossing needs a negative sample directly followed by a positive one, and its time is
    // found on the straight line between them. From -1 to 3 that is 1 / (1 + 3) = 0.25 samples
    // after the first; from -2 to 1 it is 2/3.
    const std::vector<Case> cases = {
        {{-1, 0, 1}, {}},                 // a zero sample is no crossing
        {{-1, 1}, {0.5}},
        {{1, -1}, {}},                    // downward
        {{-1, 3}, {0.25}},
        {{-2, 1, -1, 1}, {1.0 - 1.0 / 3.0, 2.5}},
        {{0.5, 0.2}, {}},
    };
    for (const Case& c : cases) {
        const int32_t length = static_cast<int32_t>(c.segment.size());
        // Each upward crossing uses up two samples, so length / 2 + 1 entries can hold all of
        // them.
        std::vector<double> times(static_cast<size_t>(length) / 2 + 1, -1.0);
        const int32_t count = FindUpwardCrossings(c.segment.data(), length, rate, times.data(),
                                                  static_cast<int32_t>(times.size()));
        ASSERT_EQ(count, static_cast<int32_t>(c.timesSamples.size()));
        for (int32_t i = 0; i < count; ++i) EXPECT_DOUBLE_EQ(times[i], c.timesSamples[i] / rate);
    }

    // Four crossings lie at 0.5, 2.5, 4.5 and 6.5 samples; with room for two, the first two are
    // reported.
    const std::vector<double> many = {-1, 1, -1, 1, -1, 1, -1, 1};
    std::vector<double> two(2);
    EXPECT_EQ(FindUpwardCrossings(many.data(), 8, rate, two.data(), 2), 2);
    EXPECT_DOUBLE_EQ(two[1], 2.5 / rate);
}

TEST(Crossings, MatchedTimeDifference) {
    const double ms = 0.001;
    struct Case {
        const char* name;
        std::vector<double> left, right;
        double itdSeconds;
    };
    // Each left crossing is paired with its nearest right crossing and gives left minus right,
    // negative when the left ear is earlier. In the first case 2.0 ms lies 0.8 ms from 1.2 and 0.5
    // ms from 2.5, so it gives -0.5; averaged with -0.2 that is -0.35. Pairs too far apart are
    // dropped, and with no pair left the result is 0.
    const std::vector<Case> cases = {
        {"candidates -0.2 and -0.5 ms", {1.0 * ms, 2.0 * ms}, {1.2 * ms, 2.5 * ms}, -0.35 * ms},
        {"1 ms away: no candidate", {1.0 * ms}, {2.0 * ms}, 0.0},
        {"no left crossing", {}, {1.0 * ms}, 0.0},
        {"no right crossing", {1.0 * ms}, {}, 0.0},
        // Binary fractions of a second, so that the two distances are exactly equal.
        {"tie goes to the later neighbour", {1.5 / 2048}, {1.25 / 2048, 1.75 / 2048}, -0.25 / 2048},
        {"after the last right crossing", {3.0 * ms}, {2.5 * ms}, 0.5 * ms},
        {"nearer earlier neighbour", {1.5 * ms, 2.1 * ms}, {1.4 * ms, 2.4 * ms}, -0.1 * ms},
    };
    std::vector<double> candidates(4);
    for (const Case& c : cases) {
        const double itd = MatchItdSeconds(c.left.data(), static_cast<int32_t>(c.left.size()), c.right.data(),
                                           static_cast<int32_t>(c.right.size()), candidates.data(), 4);
        EXPECT_NEAR(itd, c.itdSeconds, 1e-15) << c.name;
    }
}

TEST(BandFeatures, PowerIsTheLouderEar) {
    std::vector<double> squares(4);
    // The mean squares are 1 for a, 4 / 4 = 1 for b and 18 / 4 = 4.5 for c. Calling with a and c
    // in both orders shows that the larger one wins on either side.
    const std::vector<double> a = {1, -1, 1, -1}, b = {2, 0, 0, 0}, c = {3, 0, 3, 0};
    EXPECT_DOUBLE_EQ(BandPower(a.data(), b.data(), 4, squares.data()), 1.0);
    EXPECT_DOUBLE_EQ(BandPower(a.data(), c.data(), 4, squares.data()), 4.5);
    EXPECT_DOUBLE_EQ(BandPower(c.data(), a.data(), 4, squares.data()), 4.5);
}

// --- Block processing ---


// Three positions (-90, 0, +90 degrees) told apart by ITD alone. The 800 Hz
// entry is mirrored, so a band matched to it points to the other side.
struct ItdDatabase : SyntheticDatabase {
    static constexpr double kSideItd = 0.0005;
    ItdDatabase() : SyntheticDatabase({300.0, 800.0}, 3) {
        for (int32_t k = 0; k < bands; ++k) {
            for (int32_t p = 0; p < positions; ++p) {
                // Band 0 runs from -0.5 ms at position 0 to +0.5 ms at position 2, and band 1 runs
                // the other way. The spread is the square of 0.2 ms, small against the 0.5 ms
                // between neighbouring positions.
                itdMean[At(p, k)] = (k == 0 ? p - 1 : 1 - p) * kSideItd;
                itdSpread[At(p, k)] = 0.0002 * 0.0002;
            }
            itdWeight[static_cast<size_t>(k)] = 1.0;
        }
    }
};

class Processing : public ::testing::Test {
protected:
    // The owner's construction order: defaults, database read, set-up.
    void Build(int32_t hostBlockLength, SyntheticDatabase* db) {
        InitAnalysis(&analysis, 44100, hostBlockLength, 1);
        if (db != nullptr) {
            db->Attach(analysis.database);
            // The histories get one row for each database position, so the database must be
            // attached before they are rebuilt.
            RebuildPositionHistories(&analysis);
        }
        SetUpAnalysis(&analysis);
    }
    // The database object is a local of the test and is already destroyed when the framework calls
    // this, which is why Detach is static and needs only the analysis. Tests that loop also call
    // this themselves and then assign a fresh Analysis, so it has to cope with one that was never
    // set up.
    void TearDown() override {
        SyntheticDatabase::Detach(analysis.database);
        TearDownAnalysis(&analysis);
        DestroyHistories(&analysis);
    }
    // Feeds whole host blocks only: a remainder shorter than a block is not processed. The right
    // signal must be at least as long as the left, whose length drives the loop.
    void Run(const std::vector<double>& left, const std::vector<double>& right) {
        const size_t block = static_cast<size_t>(analysis.stream.hostBlockLength);
        std::vector<double> outLeft(block), outRight(block);
        for (size_t at = 0; at + block <= left.size(); at += block)
            ProcessBlock(&analysis, left.data() + at, right.data() + at, outLeft.data(), outRight.data());
    }

    Analysis analysis;
};

TEST_F(Processing, FramesAreCollectedAcrossHostBlocks) {
    ItdDatabase db;
    Build(512, &db);
    ASSERT_EQ(analysis.settings.frameLength, 2200);
    const std::vector<double> left = XorShiftNoise(5 * 512, 3000.0, 1), right = XorShiftNoise(5 * 512, 3000.0, 2);
    std::vector<double> outLeft(512), outRight(512);
    // Four calls collect 2048 samples, short of 2200; the fifth reaches 2560 and completes the
    // frame. The count is read before each call, so an early analysis would show.
    for (int32_t call = 0; call < 5; ++call) {
        EXPECT_EQ(analysis.framesAnalysed, 0) << call;
        const double* inLeft = left.data() + call * 512;
        const double* inRight = right.data() + call * 512;
        ProcessBlock(&analysis, inLeft, inRight, outLeft.data(), outRight.data());
        EXPECT_EQ(std::memcmp(outLeft.data(), inLeft, 512 * sizeof(double)), 0) << call;
        EXPECT_EQ(std::memcmp(outRight.data(), inRight, 512 * sizeof(double)), 0) << call;
    }
    EXPECT_EQ(analysis.framesAnalysed, 1);
    // The 360 samples beyond the frame boundary must open the next frame from index 0, with none
    // lost or repeated.
    ASSERT_EQ(analysis.frames.frameFill, 5 * 512 - 2200);
    for (int32_t n = 0; n < analysis.frames.frameFill; ++n) {
        ASSERT_EQ(analysis.frames.frameLeft[n], left[static_cast<size_t>(2200 + n)]) << n;
        ASSERT_EQ(analysis.frames.frameRight[n], right[static_cast<size_t>(2200 + n)]) << n;
    }
}

TEST_F(Processing, GuardsLeaveOutputsUntouched) {
    ItdDatabase db;
    Build(512, &db);
    const std::vector<double> in = XorShiftNoise(512, 3000.0, 3);
    const double sentinel = 12345.0;
    std::vector<double> outLeft(512), outRight(512);
    // Refills both outputs with the sentinel before each call, so a value from an earlier call
    // cannot pass for a fresh write.
    auto call = [&](const double* inLeft, const double* inRight) {
        std::fill(outLeft.begin(), outLeft.end(), sentinel);
        std::fill(outRight.begin(), outRight.end(), sentinel);
        ProcessBlock(&analysis, inLeft, inRight, outLeft.data(), outRight.data());
    };
    auto untouched = [&] {
        return std::all_of(outLeft.begin(), outLeft.end(), [&](double v) { return v == sentinel; }) &&
               std::all_of(outRight.begin(), outRight.end(), [&](double v) { return v == sentinel; });
    };

    call(nullptr, in.data());
    EXPECT_TRUE(untouched());
    call(in.data(), nullptr);
    EXPECT_TRUE(untouched());
    analysis.skipProcessing = 1;
    call(in.data(), in.data());
    EXPECT_TRUE(untouched());
    analysis.skipProcessing = 0;
    // The refused calls must not have collected anything either, or the next frame would contain
    // audio from them.
    EXPECT_EQ(analysis.frames.frameFill, 0);

    // Outputs are optional; collection goes on without them.
    ProcessBlock(&analysis, in.data(), in.data(), nullptr, outRight.data());
    EXPECT_EQ(outRight, in);
    ProcessBlock(&analysis, in.data(), in.data(), nullptr, nullptr);
    EXPECT_EQ(analysis.frames.frameFill, 1024);

    // Stopped (frame buffers released): pass-through only.
    DestroyFrameBuffers(&analysis);
    // Ten calls carry 5120 samples, enough for two frames, so a count of 0 means that analysis has
    // stopped and not that a frame is still incomplete.
    for (int32_t i = 0; i < 10; ++i) {
        call(in.data(), in.data());
        EXPECT_EQ(outLeft, in);
        EXPECT_EQ(outRight, in);
    }
    EXPECT_EQ(analysis.framesAnalysed, 0);
    CreateFrameBuffers(&analysis);

    // No database: nothing is written.
    SyntheticDatabase none({}, 0);
    // The buffers exist again here, so the empty database is the only thing holding the analysis
    // back. Unlike the stopped state, this one does not even copy the input through.
    none.Attach(analysis.database);
    for (int32_t i = 0; i < 10; ++i) {
        call(in.data(), in.data());
        EXPECT_TRUE(untouched());
    }
    EXPECT_EQ(analysis.framesAnalysed, 0);
}

TEST_F(Processing, SilenceUsesTheFrameEnergyAndTheThreshold) {
    struct Case {
        const char* name;
        std::vector<double> left, right;  // first samples of the frame, the rest 0
        bool silent;
    };
    // Silent: no more energy than one sample at the threshold 2/32768 (in the
    // 16-bit scale 2, energy 4).
    const std::vector<Case> cases = {
        {"both exactly at the threshold", {2.0}, {-2.0}, true},
        {"four samples of 1: energy at the threshold", {1.0, 1.0, -1.0, 1.0}, {}, true},
        {"five samples of 1: above", {1.0, 1.0, -1.0, 1.0, -1.0}, {}, false},
        {"digital silence", {}, {}, true},
        {"loud but summing to zero", {1000.0, -1000.0}, {-500.0, 500.0}, false},
        {"left above", {3.0}, {0.0}, false},
        {"right above", {0.0}, {-3.0}, false},
    };
    for (const Case& c : cases) {
        ItdDatabase db;
        Build(2200, &db);
        std::vector<double> left(2200, 0.0), right(2200, 0.0);
        std::copy(c.left.begin(), c.left.end(), left.begin());
        std::copy(c.right.begin(), c.right.end(), right.begin());
        Run(left, right);
        // A silent frame still counts as analysed; it only skips the filters.
        EXPECT_EQ(analysis.framesAnalysed, 1) << c.name;
        // The band buffers are made zeroed; only filtering writes them.
        const bool filtered = std::any_of(analysis.frames.bandLeft, analysis.frames.bandLeft + 2200, [](double v) { return v != 0; }) ||
                              std::any_of(analysis.frames.bandRight, analysis.frames.bandRight + 2200, [](double v) { return v != 0; });
        EXPECT_EQ(filtered, !c.silent) << c.name;
        TearDown();
        // The next case needs new, zeroed band buffers, since samples filtered in this one would
        // look like its own.
        analysis = Analysis{};
    }
}

TEST_F(Processing, SilentFrameCopiesTheLastFilteredBandIntoEveryTail) {
    ItdDatabase db;
    Build(2200, &db);
    const int32_t frame = 2200, tail = analysis.constants.tailLength, last = analysis.settings.bandCount - 1;
    ASSERT_EQ(tail, 574);
    Run(XorShiftNoise(frame, 3000.0, 4), XorShiftNoise(frame, 3000.0, 5));
    ASSERT_EQ(analysis.framesAnalysed, 1);
    // The band buffer is reused from band to band and ends up holding the last one. Its final 574
    // samples, from index 1626, are copied here to compare with after the second frame.
    const std::vector<double> lastLeft(analysis.frames.bandLeft + frame - tail, analysis.frames.bandLeft + frame);
    const std::vector<double> lastRight(analysis.frames.bandRight + frame - tail, analysis.frames.bandRight + frame);
    ASSERT_EQ(std::vector<double>(analysis.frames.tailLeft[last], analysis.frames.tailLeft[last] + tail), lastLeft);
    // Band 0 must differ beforehand, otherwise the equality after the silent frame would prove
    // nothing.
    ASSERT_NE(std::vector<double>(analysis.frames.tailLeft[0], analysis.frames.tailLeft[0] + tail), lastLeft);

    Run(std::vector<double>(frame, 0.0), std::vector<double>(frame, 0.0));
    ASSERT_EQ(analysis.framesAnalysed, 2);
    for (int32_t b = 0; b <= last; ++b) {
        EXPECT_EQ(std::vector<double>(analysis.frames.tailLeft[b], analysis.frames.tailLeft[b] + tail), lastLeft) << b;
        EXPECT_EQ(std::vector<double>(analysis.frames.tailRight[b], analysis.frames.tailRight[b] + tail), lastRight) << b;
    }
}

// What an owner with three graphs (broadband, band 3, paused) does with the hand-over.
struct GraphsStandIn {
    // Index into the histories handed over: 0 is broadband, n is the band with zero-based index n
    // - 1, and -1 asks for nothing.
    int32_t bandToView[3] = {0, 3, -1};
    std::vector<double> series[3];
    int32_t handovers = 0;
    std::vector<double> itdSeconds, ildDb;
};

void OnHistoriesReady(void* owner, double* const* histories, int32_t count, int32_t values) {
    auto* graphs = static_cast<GraphsStandIn*>(owner);
    ++graphs->handovers;
    for (int32_t g = 0; g < 3; ++g) {
        const int32_t band = graphs->bandToView[g];
        // Copies the values instead of keeping the pointer, so the test can later compare what was
        // handed over with what the analysis finally holds.
        if (band >= 0 && band < count) graphs->series[g].assign(histories[band], histories[band] + values);
    }
}

void OnBandFeatures(void* owner, int32_t, double itdSeconds, double ildDb, double) {
    auto* graphs = static_cast<GraphsStandIn*>(owner);
    graphs->itdSeconds.push_back(itdSeconds);
    graphs->ildDb.push_back(ildDb);
}

// Looks at the first column of a history only. Equal scores give the lowest position.
int32_t BestPosition(const double* column, int32_t rows) {
    return static_cast<int32_t>(std::max_element(column, column + rows) - column);
}

TEST_F(Processing, DelayedNoisePairIsLocalised) {
    struct Case {
        const char* name;
        int32_t leftDelay, rightDelay;  // samples
        int32_t position;
        double itdSeconds;
    };
    // 22 samples are about 0.499 ms, next to the 0.5 ms that the database gives its side
    // positions.
    const double delaySeconds = 22.0 / 44100.0;
    const std::vector<Case> cases = {
        {"right ear leads", 22, 0, 2, delaySeconds},
        {"left ear leads", 0, 22, 0, -delaySeconds},
        {"no delay", 0, 0, 1, 0.0},
    };
    const int32_t frames = 6, frame = 2200;
    for (const Case& c : cases) {
        ItdDatabase db;
        InitAnalysis(&analysis, 44100, frame, 1);
        // Build cannot be used here: the band settings have to be changed after the defaults are
        // written and before set-up designs the filters from them.
        analysis.settings.bandCount = 4;
        analysis.settings.lowFrequencyHz = 200.0;
        analysis.settings.highFrequencyHz = 800.0;
        db.Attach(analysis.database);
        RebuildPositionHistories(&analysis);
        SetUpAnalysis(&analysis);
        GraphsStandIn graphs;
        graphs.series[2].assign(3, -1.0);
        // The listener keeps a bare pointer to a local of this iteration, so the analysis must be
        // torn down and reset before the iteration ends.
        analysis.listener.owner = &graphs;
        analysis.listener.historiesReady = OnHistoriesReady;
        analysis.listener.bandFeaturesReady = OnBandFeatures;

        const std::vector<double> noise = XorShiftNoise(frames * frame + 22, 6000.0, 7);
        std::vector<double> left(frames * frame), right(frames * frame);
        for (size_t n = 0; n < left.size(); ++n) {
            // The 22 spare samples keep the index from going negative. With a left delay of 22 the
            // left ear gets noise[n] while the right gets noise[n + 22], so the left hears
            // everything 22 samples later and its time difference is positive.
            left[n] = noise[n + 22 - static_cast<size_t>(c.leftDelay)];
            right[n] = noise[n + 22 - static_cast<size_t>(c.rightDelay)];
        }
        Run(left, right);

        ASSERT_EQ(analysis.framesAnalysed, frames) << c.name;
        EXPECT_EQ(graphs.handovers, frames) << c.name;
        const int32_t rows = analysis.histories.positionRows;
        ASSERT_EQ(rows, 3);
        EXPECT_EQ(BestPosition(analysis.histories.bandHistory[0], rows), c.position) << c.name;
        // Centre frequencies 200, 305, 435 and 598 Hz: the last band is matched to 800 Hz.
        for (int32_t b = 0; b < analysis.settings.bandCount; ++b) {
            // 598 Hz is 202 Hz from the mirrored 800 Hz entry and 298 Hz from the 300 Hz one. A
            // lead of the right ear therefore peaks at position 2 in the first three bands and at
            // 2 - 2 = 0 in the last; the middle position mirrors onto itself.
            const int32_t expected = b < 3 ? c.position : 2 - c.position;
            EXPECT_EQ(BestPosition(analysis.histories.bandHistory[b + 1], rows), expected) << c.name << " band " << b;
        }

        // The cues of the frames after the first (the filters have settled); an
        // occasional crossing matched across a period pulls a band mean a little.
        ASSERT_EQ(graphs.itdSeconds.size(), static_cast<size_t>(frames * 4)) << c.name;
        for (size_t i = 4; i < graphs.itdSeconds.size(); ++i) {
            // The tolerance of 0.1 ms is a fifth of the step between positions. Both ears carry
            // the same noise at the same level, so the level difference stays near 0 dB.
            EXPECT_NEAR(graphs.itdSeconds[i], c.itdSeconds, 0.0001) << c.name << " cue " << i;
            EXPECT_NEAR(graphs.ildDb[i], 0.0, 1.0) << c.name << " cue " << i;
        }

        // The hand-over comes after the last band: it saw the final histories.
        const int32_t values = analysis.histories.historyColumns * rows;
        EXPECT_EQ(graphs.series[0], std::vector<double>(analysis.histories.bandHistory[0], analysis.histories.bandHistory[0] + values));
        EXPECT_EQ(graphs.series[1], std::vector<double>(analysis.histories.bandHistory[3], analysis.histories.bandHistory[3] + values));
        EXPECT_EQ(graphs.series[2], std::vector<double>(3, -1.0));  // paused: never written

        TearDown();
        analysis = Analysis{};
    }
}

}  // namespace
