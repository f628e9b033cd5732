// The effect object: construction, the start-up database, destruction,
// Start and Stop, the stream changes, Process and the relays.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/analysis.h"
#include "tests/effect/effect_fixture.h"
#include "tests/test_signals.h"

namespace {

// Builds effects against a recording test host and checks two things after each action: the
// analysis state it leaves, and the exact order of the requests it sent. The host's record is
// cleared before an action, so the list compared afterwards belongs to that action. Cases a host
// cannot set up are written into the analysis through PlugInInspector. Where a result is hard to
// state as numbers, a second analysis or effect serves as the yardstick: one designed from scratch
// after a rate change, and one that analyses frames at once for the held frame.
const Requests kConstructionRequests = {{QueryStream, 0},
                                        {QueryStream, 1},
                                        {QuerySampleFormat, 1},
                                        {PropertyValueChanged, 13},
                                        {PropertyValueChanged, 4}};

using PlugInTest = EffectTest;

// The expected lengths follow from the rate. The segment is a hundredth of it, 441 at 44100 Hz,
// and the tail is 1.3 segments rounded up: 573.3 becomes 574. The frame is 2200 samples unless the
// tail is longer, which happens at 192000 Hz, where it grows to 2496. Formats 0 and 1 share the
// full scale 32768; format 2 uses 2147483392.
TEST_F(PlugInTest, ConstructionDefaultsFollowTheStream) {
    const struct {
        int32_t sampleRate, sampleFormat, segment, tail, blockSize;
        double fullScale;
    } cases[] = {
        {44100, 1, 441, 574, 2200, 32768.0},
        {48000, 2, 480, 624, 2200, 2147483392.0},
        {8000, 0, 80, 104, 2200, 32768.0},
        {192000, 2, 1920, 2496, 2496, 2147483392.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sampleRate);
        host.Clear();
        host.sampleRate = c.sampleRate;
        host.sampleFormat = c.sampleFormat;
        host.blockLength = 333;
        // The new effect is built before the previous one is released, so the request list checked
        // next would also show anything sent by the old effect's destruction.
        PlugIn& p = Make();
        const Analysis& a = p.AnalysisState();
        EXPECT_EQ(host.CodesAndArgs(), kConstructionRequests);
        EXPECT_EQ(a.stream.sampleRate, c.sampleRate);
        EXPECT_EQ(a.stream.hostBlockLength, 333);
        EXPECT_EQ(a.constants.segmentLength, c.segment);
        EXPECT_EQ(a.constants.tailLength, c.tail);
        EXPECT_EQ(a.settings.frameLength, c.blockSize);
        EXPECT_EQ(a.stream.fullScale, c.fullScale);
        // The threshold is two steps of the sample scale, so for format 1 it is 2 / 32768, about
        // 0.000061.
        EXPECT_EQ(a.stream.silenceThreshold, 2.0 / c.fullScale);
        EXPECT_EQ(a.settings.bandCount, 16);
        EXPECT_EQ(a.settings.lowFrequencyHz, 80.0);
        EXPECT_EQ(a.settings.highFrequencyHz, 3000.0);
        EXPECT_EQ(a.settings.sharpness, 0.9);
        EXPECT_EQ(a.constants.peakRestartFactor, 1.07);
        EXPECT_EQ(a.frames.frameFill, 0);
        EXPECT_EQ(a.histories.historyColumns, 50);
        EXPECT_EQ(a.histories.positionRows, 25);
        // The analysis is set up, so Process may run before Start.
        EXPECT_EQ(a.frames.frameBufferLength, c.blockSize);
        EXPECT_EQ(a.frames.segmentBufferLength, c.segment);
        ASSERT_NE(a.filterbank.centreFreqs, nullptr);
        // The first band is centred on the lower frequency limit.
        EXPECT_NEAR(a.filterbank.centreFreqs[0], 80.0, 1e-9);
        EXPECT_EQ(p.IsRunning(), 0);
        EXPECT_EQ(p.DisplaySettings().graphCount, 1);
        ASSERT_NE(p.DisplaySettings().bandToView, nullptr);
        EXPECT_EQ(p.DisplaySettings().bandToView[0], 0);
        const double bounds[6] = {0.0, 50.0, -90.0, 90.0, 0.0, 1.0};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(p.DisplaySettings().graphBounds[i], bounds[i]);
        const int32_t choices[kChoiceValueCount] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 12, 16};
        for (int i = 0; i < kChoiceValueCount; ++i) EXPECT_EQ(p.ChoiceValues()[i], choices[i]);
        EXPECT_EQ(ReadText(13), databaseFolder.string());
        EXPECT_EQ(p.GetWindow(), p.GraphPanelState().dialog);
    }
}

// Index 1 is preferred; if it is missing or cannot be read, the others are tried. The files hold 5
// + index positions, so the number of positions tells by itself which one was opened: 5, 6 or 7.
TEST_F(PlugInTest, StartupOpensThePreferredDatabaseOrTheFirstThatReads) {
    const struct {
        const char* name;
        std::vector<int32_t> present;  // database indices with a valid file
        bool corruptCipic;
        int32_t expectedIndex;
        int32_t expectedPositions;
    } cases[] = {
        {"none", {}, false, -1, 0},
        {"MIT only", {0}, false, 0, 5},
        {"MIT and CIPIC", {0, 1}, false, 1, 6},
        {"CIAIR only", {2}, false, 2, 7},
        {"CIPIC unreadable", {0}, true, 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is emptied for each case, since a file left from the case before would change
        // which database is found.
        std::filesystem::remove_all(databaseFolder);
        std::filesystem::create_directories(databaseFolder);
        for (int32_t index : c.present) WriteDatabase(index, 5 + index);
        if (c.corruptCipic) {
            std::ofstream(databaseFolder / "SetupTavmir_CIPIC.dat", std::ios::binary) << "not a database";
        }
        host.Clear();
        host.blockLength = 256;
        PlugIn& p = Make();
        // The requests are the same whether a database was opened or not; the host learns the
        // outcome by reading properties 6 and 14.
        EXPECT_EQ(host.CodesAndArgs(), kConstructionRequests);
        EXPECT_EQ(ReadInt(6), c.expectedIndex);
        EXPECT_EQ(ReadText(14), c.expectedIndex < 0 ? "Data Base not found!" : "Data Base opened!");
        EXPECT_EQ(p.AnalysisState().database.positionCount, c.expectedPositions);
        // Without a database the histories still get 25 rows, so the graphs have a shape to draw,
        // while the position count reported for the connection stays 0.
        EXPECT_EQ(p.AnalysisState().histories.positionRows, c.expectedIndex < 0 ? 25 : c.expectedPositions);
        ConnectionInfo info{};
        EXPECT_EQ(p.DescribeConnection(2, 1, &info), 1);
        EXPECT_EQ(info.count, c.expectedPositions);
        EXPECT_EQ(info.count2, c.expectedPositions);
    }
}

TEST_F(PlugInTest, DestructionSendsNothing) {
    WriteDatabase(1, 5);
    // The effect is left running with a database open, so its destructor has to end a live
    // analysis without a Stop before it.
    Make().Start();
    host.Clear();
    plugIn.reset();
    EXPECT_TRUE(host.requests.empty());
}

TEST_F(PlugInTest, StartResetsAndLocksTheDatabaseChoiceStopReleasesAndUnlocks) {
    WriteDatabase(0, 5);
    WriteDatabase(1, 5);
    PlugIn& p = Make();
    Analysis& a = PlugInInspector::MutableAnalysis(p);
    // The second round starts from what Stop left behind: frame buffers released, histories still
    // allocated. It shows that Start can build the buffers again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Leaves traces in three places that Start has to clear: the frame fill, the last value of
        // every history and a filter delay. The last history value is chosen because a clearing
        // that stops short would miss it.
        a.frames.frameFill = 17;
        ASSERT_NE(a.histories.bandHistory, nullptr);
        const int32_t values = a.histories.historyColumns * a.histories.positionRows;
        for (int32_t h = 0; h < a.histories.historyCount; ++h) a.histories.bandHistory[h][values - 1] = 0.25;
        a.filterbank.bandFilters[3].gammatoneRight.delays[0][1] = 5.0;
        host.Clear();

        p.Start();
        EXPECT_EQ(p.IsRunning(), 1);
        EXPECT_EQ(a.frames.frameFill, 0);
        EXPECT_EQ(a.frames.frameBufferLength, a.settings.frameLength);
        for (int32_t h = 0; h < a.histories.historyCount; ++h) EXPECT_EQ(a.histories.bandHistory[h][values - 1], 0.0);
        EXPECT_EQ(a.filterbank.bandFilters[3].gammatoneRight.delays[0][1], 0.0);
        ASSERT_EQ(host.CodesAndArgs(), (Requests{{UpdatePropertyInfo, 2}}));
        PropertyRecord expected;
        // The comparison below takes the record as raw bytes, so padding has to be zero too. The
        // editable field stays 0 as well, which is how the host learns that the choice is locked.
        std::memset(&expected, 0, sizeof expected);
        expected.id = 6;
        EXPECT_EQ(host.requests[0].record, std::vector<unsigned char>(reinterpret_cast<unsigned char*>(&expected),
                                                                      reinterpret_cast<unsigned char*>(&expected + 1)));

        // While running the database choice is refused without a word.
        host.Clear();
        ChangeInt(6, 0);
        EXPECT_TRUE(host.requests.empty());
        // Database 0 exists and could be opened, so the index staying at 1 shows that it is the
        // running state that refuses the change.
        EXPECT_EQ(p.DatabaseIndex(), 1);

        p.Stop();
        EXPECT_EQ(p.IsRunning(), 0);
        EXPECT_EQ(a.frames.frameBufferLength, 0);
        // Stop releases the frame buffers and clears the pointer, so Process has no buffer to
        // collect into until the next Start.
        EXPECT_EQ(a.frames.frameLeft, nullptr);
        ASSERT_EQ(host.CodesAndArgs(), (Requests{{UpdatePropertyInfo, 2}}));
        // The record sent by Stop differs from the one sent by Start in this field alone.
        expected.editable = 1;
        EXPECT_EQ(host.requests[0].record, std::vector<unsigned char>(reinterpret_cast<unsigned char*>(&expected),
                                                                      reinterpret_cast<unsigned char*>(&expected + 1)));
    }
    host.Clear();
    // The same change that was refused during the run now goes through, so Stop really lifted the
    // lock.
    ChangeInt(6, 0);
    EXPECT_EQ(p.DatabaseIndex(), 0);
    EXPECT_FALSE(host.requests.empty());
}

// A stream change counts when its selector is 1 and its value is new; a rate must also be above
// zero. The refused cases leave rate, block length and filters as they were and send nothing.
TEST_F(PlugInTest, StreamChangesWithAnotherSelectorOrTheSameValueDoNothing) {
    host.blockLength = 512;
    PlugIn& p = Make();
    const double* centreFreqs = p.AnalysisState().filterbank.centreFreqs;
    const struct {
        const char* name;
        bool rate;
        int32_t value, selector;
    } cases[] = {
        {"rate, selector 0", true, 48000, 0},
        {"rate, selector 2", true, 8000, 2},
        {"same rate", true, 44100, 1},
        {"rate 0", true, 0, 1},
        {"negative rate", true, -48000, 1},
        {"length, selector 0", false, 1024, 0},
        {"same length", false, 512, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.Clear();
        if (c.rate)
            p.SampleRateChanged(c.value, c.selector);
        else
            p.BlockLengthChanged(c.value, c.selector);
        EXPECT_TRUE(host.requests.empty());
        EXPECT_EQ(p.AnalysisState().stream.sampleRate, 44100);
        EXPECT_EQ(p.AnalysisState().stream.hostBlockLength, 512);
        // Compares the address and not the frequencies, to notice a filter bank that was built
        // again with equal values.
        EXPECT_EQ(p.AnalysisState().filterbank.centreFreqs, centreFreqs);
        EXPECT_EQ(p.AnalysisSettingsInUse().highFrequencyHz, 3000.0);
    }
}

// A host that answers QueryStream with no rate: the effect runs at 44100 Hz
// instead of designing filters for negative frequencies.
TEST_F(PlugInTest, NoSampleRateFromTheHostIsTakenAs44100Hz) {
    // Zero and a negative number both count as no answer and lead to the same default rate.
    for (int32_t answer : {0, -48000}) {
        SCOPED_TRACE(answer);
        host.sampleRate = answer;
        PlugIn& p = Make();
        EXPECT_EQ(p.AnalysisState().stream.sampleRate, 44100);
        EXPECT_GT(CentreFrequencies(&p.AnalysisState())[0], 0.0);
    }
}

// The host's block length and the analysis frame are independent: 1024 is stored for the next
// Process calls, while the frame and its buffer stay at 2200 samples and the filters are left
// alone.
TEST_F(PlugInTest, BlockLengthChangeStoresOnlyTheHostBlockLength) {
    PlugIn& p = Make();
    host.Clear();
    p.BlockLengthChanged(1024, 1);
    EXPECT_EQ(p.AnalysisState().stream.hostBlockLength, 1024);
    EXPECT_EQ(p.AnalysisSettingsInUse().frameLength, 2200);
    EXPECT_EQ(p.AnalysisState().frames.frameBufferLength, 2200);
    EXPECT_TRUE(host.requests.empty());
}

// The effect's rebuild after a rate change matches an analysis set up from
// scratch for the new rate and limits.
void ExpectDesignedFor(const Analysis& actual, int32_t sampleRate, double lowHz, double highHz) {
    // The limits are set between InitAnalysis, which fills in the defaults, and SetUpAnalysis,
    // which designs the filters from them; set any later they would not reach the design. Values
    // are compared exactly, because the same calculation on the same input has to give the same
    // bits.
    Analysis reference;
    InitAnalysis(&reference, sampleRate, 512, 1);
    reference.settings.lowFrequencyHz = lowHz;
    reference.settings.highFrequencyHz = highHz;
    SetUpAnalysis(&reference);
    ASSERT_EQ(actual.filterbank.filterBandCount, reference.filterbank.filterBandCount);
    for (int32_t b = 0; b < actual.filterbank.filterBandCount; ++b) {
        EXPECT_EQ(actual.filterbank.centreFreqs[b], reference.filterbank.centreFreqs[b]) << "band " << b;
        const BiquadCascade& got = actual.filterbank.bandFilters[b].gammatoneLeft;
        const BiquadCascade& want = reference.filterbank.bandFilters[b].gammatoneLeft;
        for (int32_t k = 0; k < BiquadCascade::kSections; ++k)
            for (int32_t t = 0; t < BiquadCascade::kStoredTaps; ++t)
                EXPECT_EQ(got.taps[k][t], want.taps[k][t]) << "band " << b;
    }
    TearDownAnalysis(&reference);
}

// Half the new rate is 2000 Hz, below the upper limit of 3000, so the limit comes down to 2000.
// The lower limit of 80 still fits and stays. Segment and tail shrink to 40 and 52, but the frame
// keeps its 2200 samples, as it is longer than the tail anyway.
TEST_F(PlugInTest, RateBelowTwiceTheHighFrequencyLowersItAndRedesigns) {
    PlugIn& p = Make();
    host.Clear();
    p.SampleRateChanged(4000, 1);
    EXPECT_EQ(p.AnalysisState().stream.sampleRate, 4000);
    EXPECT_EQ(p.AnalysisSettingsInUse().highFrequencyHz, 2000.0);
    EXPECT_EQ(p.AnalysisSettingsInUse().lowFrequencyHz, 80.0);
    EXPECT_EQ(p.AnalysisState().constants.segmentLength, 40);
    EXPECT_EQ(p.AnalysisState().constants.tailLength, 52);
    EXPECT_EQ(p.AnalysisState().frames.segmentBufferLength, 40);
    EXPECT_EQ(p.AnalysisSettingsInUse().frameLength, 2200);
    // The lowered limit is reported inside the bracket, and the rate change adds its own notice
    // for property 4 once the bracket is closed.
    EXPECT_EQ(host.CodesAndArgs(), (Requests{{BeginStateChange, 0},
                                             {PropertyValueChanged, 4},
                                             {PropertyValueChanged, 3},
                                             {EndStateChange, 0},
                                             {PropertyValueChanged, 4}}));
    ExpectDesignedFor(p.AnalysisState(), 4000, 80.0, 2000.0);
}

TEST_F(PlugInTest, RateWhoseTailOutgrowsTheFrameRaisesTheBlockSize) {
    PlugIn& p = Make();
    // The request for 100 is raised to the tail length, so the frame begins exactly at its lower
    // bound and any longer tail must push it up.
    ChangeInt(0, 100);  // the shortest frame at 44.1 kHz: 574
    ASSERT_EQ(p.AnalysisSettingsInUse().frameLength, 574);
    host.Clear();
    p.SampleRateChanged(48000, 1);
    // At 48000 Hz the tail is 624, longer than the frame of 574, so the frame follows it.
    EXPECT_EQ(p.AnalysisSettingsInUse().frameLength, 624);
    EXPECT_EQ(p.AnalysisState().frames.frameBufferLength, 624);
    EXPECT_EQ(p.AnalysisState().frames.segmentBufferLength, 480);
    EXPECT_EQ(p.AnalysisState().frames.tailBufferLength, 624);
    // The frequency limits still fit the higher rate, so the block size is the one setting
    // reported inside the bracket.
    EXPECT_EQ(host.CodesAndArgs(), (Requests{{BeginStateChange, 0},
                                             {PropertyValueChanged, 0},
                                             {EndStateChange, 0},
                                             {PropertyValueChanged, 4}}));
    ExpectDesignedFor(p.AnalysisState(), 48000, 80.0, 3000.0);
}

// Half of 100 Hz is 50, so the upper limit drops to 50, below the lower limit of 80. That one in
// turn has to go to 49, one below the new upper limit.
TEST_F(PlugInTest, RateBelowTheLowFrequencyNestsTheLowFrequencyChange) {
    PlugIn& p = Make();
    host.Clear();
    p.SampleRateChanged(100, 1);
    EXPECT_EQ(p.AnalysisSettingsInUse().highFrequencyHz, 50.0);
    EXPECT_EQ(p.AnalysisSettingsInUse().lowFrequencyHz, 49.0);
    // The lower limit is corrected while the upper one is still being changed, so its bracket
    // opens and closes inside the other. A host therefore has to count brackets instead of taking
    // the first EndStateChange as the end.
    EXPECT_EQ(host.CodesAndArgs(), (Requests{{BeginStateChange, 0},
                                             {BeginStateChange, 0},
                                             {PropertyValueChanged, 4},
                                             {PropertyValueChanged, 2},
                                             {EndStateChange, 0},
                                             {PropertyValueChanged, 4},
                                             {PropertyValueChanged, 3},
                                             {EndStateChange, 0},
                                             {PropertyValueChanged, 4}}));
}

TEST_F(PlugInTest, ProcessUnpacksTheChannelBlocksAndGuardsMissingOnes) {
    WriteDatabase(1, 5);
    // Process receives no length, so the block size it works with comes from the host's stream
    // answer at construction.
    host.blockLength = 4;
    PlugIn& p = Make();
    p.Start();
    // The ears differ in sign, so swapped channels would show at once. The outputs start at 9, a
    // value found in neither input, which marks samples that were not written.
    std::vector<double> left = {1, 2, 3, 4}, right = {-5, -6, -7, -8};
    std::vector<double> outLeft(4, 9.0), outRight(4, 9.0);
    ChannelBlock inL{left.data()}, inR{right.data()}, outL{outLeft.data()}, outR{outRight.data()};

    ChannelBlock* inputs[2] = {&inL, &inR};
    ChannelBlock* leftOnly[2] = {&outL, nullptr};
    // A missing right output does not stop the call: the left channel is still copied and the four
    // samples still join the frame, which is why the fill is 8 after the next call.
    EXPECT_EQ(p.Process(inputs, leftOnly, 0), 1);
    EXPECT_EQ(outLeft, left);
    EXPECT_EQ(outRight, std::vector<double>(4, 9.0));

    ChannelBlock* both[2] = {&outL, &outR};
    EXPECT_EQ(p.Process(inputs, both, 0), 1);
    EXPECT_EQ(outRight, right);
    EXPECT_EQ(p.AnalysisState().frames.frameFill, 8);

    // A missing input stops everything, also the frame collection.
    std::fill(outLeft.begin(), outLeft.end(), 9.0);
    ChannelBlock* missingRight[2] = {&inL, nullptr};
    EXPECT_EQ(p.Process(missingRight, both, 0), 1);
    EXPECT_EQ(p.Process(nullptr, both, 0), 1);
    EXPECT_EQ(p.Process(inputs, nullptr, 0), 1);
    EXPECT_EQ(outLeft, std::vector<double>(4, 9.0));
    // Of the last three calls two lacked an input and added nothing. The third had both inputs and
    // no outputs, so it still added its four samples: 8 + 4 = 12.
    EXPECT_EQ(p.AnalysisState().frames.frameFill, 12);  // only the last call collected
}

// A completed frame is analysed over the following blocks; a state-change
// bracket finishes it first, so the change finds every history as an
// at-once analysis would have left it.
TEST_F(PlugInTest, AHeldFrameIsFinishedWhenABracketOpensOrTheEffectStops) {
    WriteDatabase(0, 7);
    PlugIn& p = Make();
    ASSERT_EQ(p.AnalysisSettingsInUse().spreadFrameAnalysis, 1);
    const std::string executable = (root / "host" / "tavmir-host").string();
    // A second effect on the same host hears the same blocks but analyses a frame as soon as it is
    // complete. Its history is what the spread analysis has to arrive at.
    PlugIn atOnce(TestHost::Callback, 0x4711, nullptr, executable.c_str());
    ChangeAnalysisSetting(&PlugInInspector::MutableAnalysis(atOnce), AnalysisSetting::SpreadFrameAnalysis, 0);
    p.Start();
    atOnce.Start();

    const int32_t length = host.blockLength;
    std::vector<double> left(length), right(length), out(length);
    ChannelBlock inL{left.data()}, inR{right.data()}, outL{out.data()}, outR{out.data()};
    ChannelBlock* inputs[2] = {&inL, &inR};
    ChannelBlock* outputs[2] = {&outL, &outR};
    uint32_t noise = 12345;
    double previous = 0.0;
    // Copies the broadband history, since the arrays inside the effects go on changing as blocks
    // are fed.
    const auto history = [](PlugIn& effect) {
        const Analysis& a = effect.AnalysisState();
        return std::vector<double>(a.histories.bandHistory[0], a.histories.bandHistory[0] + a.histories.historyColumns * a.histories.positionRows);
    };
    const auto feed = [&](int32_t blocks) {
        for (int32_t block = 0; block < blocks; ++block) {
            for (int32_t i = 0; i < length; ++i) {
                // Dropping eight bits and dividing by 2^24 brings the generator's value into the
                // range 0 to 1; the shift and the scale then make it -4000 to 4000.
                const double sample = (static_cast<double>(test_signals::NextLcg(noise) >> 8) / (1 << 24) - 0.5) * 8000.0;
                left[i] = sample;
                right[i] = 0.6 * previous;   // the right ear hears it later and softer
                previous = sample;
            }
            p.Process(inputs, outputs, 0);
            atOnce.Process(inputs, outputs, 0);
        }
    };
    // Blocks up to the one that completes the second frame: the first frame
    // is handed over in the blocks between, the second is held.
    feed(2 * p.AnalysisSettingsInUse().frameLength / length + 1);
    ASSERT_NE(history(atOnce), std::vector<double>(history(atOnce).size(), 0.0)) << "no frame analysed";
    // The difference is needed as a starting point: if the histories already agreed, the bracket
    // below would have nothing to finish.
    EXPECT_NE(history(p), history(atOnce)) << "the second frame was analysed at once";

    double sharpness = 0.5;   // "Sharpness": a bracketed change
    p.PropertyChanged(5, &sharpness, 0);
    // The twin gets the same change, so both histories go through the same treatment and stay
    // comparable.
    atOnce.PropertyChanged(5, &sharpness, 0);
    EXPECT_EQ(history(p), history(atOnce));

    // Stop hands over the frame it finds held as well.
    feed(p.AnalysisSettingsInUse().frameLength / length + 1);
    EXPECT_NE(history(p), history(atOnce));
    p.Stop();
    atOnce.Stop();
    // The histories outlast Stop, so they can still be read here, and they agree once the held
    // frame has been handed over.
    EXPECT_EQ(history(p), history(atOnce));
}

// The arguments given to the extended calls do not reach the host: it sees the plain request codes
// with zeros, and its answer is passed back unchanged.
TEST_F(PlugInTest, ExtendedRequestsRelayThroughTheOwnRequests) {
    PlugIn& p = Make();
    host.Clear();
    EXPECT_EQ(p.HostRequestAEx(3, 4), TestHost::AnswerFor(RequestA));
    EXPECT_EQ(p.HostRequestBEx(-3, 99), TestHost::AnswerFor(RequestB));
    EXPECT_EQ(host.CodesAndArgs(), (Requests{{RequestA, 0}, {RequestB, 0}}));
    for (const RecordedRequest& request : host.requests) {
        EXPECT_EQ(request.b, 0);
        // The request carries the effect's own address, so a host with several effects can tell
        // which one is asking.
        EXPECT_EQ(request.effect, &p);
    }
}

}  // namespace
