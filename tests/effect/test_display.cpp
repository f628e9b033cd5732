// The effect's display: what property changes do to the graphs and their
// captions, the refresh timer of Start and Stop, the hand-over from a running
// analysis to the pictures, Process kept out of every rebuild, and two
// effects in one process. Headless back end; the test thread is the host
// thread and pumps its messages where windows need it.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dsp/frame_workspace.h"
#include "tests/effect/effect_fixture.h"
#include "tests/ui/ui_test_support.h"
#include "ui/base_wnd.h"
#include "ui/main_dialog.h"
#include "ui/text_line_wnd.h"

namespace {

using ui_test::Picture;
using Bounds = std::array<double, 6>;
using Bands = std::vector<int32_t>;

// Drives an effect the way a host would, through property changes, audio blocks, Start and Stop,
// and then reads the result at three levels: the recorded host requests, the effect's own state,
// and the pixels of its composed windows. Sound comes from BinauralNoise, which also finishes a
// held frame, so histories can be compared as soon as a feed returns. A database file has to be
// written before Make when the start-up choice should find it. Pictures are composed after Settle,
// because a drawing that was asked for need not be finished when the asking call returns.
constexpr std::pair<int32_t, int32_t> kBegin{BeginStateChange, 0};
constexpr std::pair<int32_t, int32_t> kEnd{EndStateChange, 0};
std::pair<int32_t, int32_t> Notify(int32_t id) { return {PropertyValueChanged, id}; }

// White noise in the host's 16-bit scale; the right ear hears it
// delaySamples later, as from a talker on the left.
class BinauralNoise {
public:
    // The delay line starts full of zeros, so with a delay of 10 the right ear gets ten silent
    // samples before the first noise sample arrives. A delay of 0 leaves the line empty, and both
    // ears then hear the same signal.
    BinauralNoise(int32_t blockLength, int32_t delaySamples)
        : delay_(static_cast<size_t>(delaySamples), 0.0),
          left_(static_cast<size_t>(blockLength)),
          right_(static_cast<size_t>(blockLength)),
          outLeft_(static_cast<size_t>(blockLength)),
          outRight_(static_cast<size_t>(blockLength)) {}

    // `blocks` host blocks through Process; then a frame still being
    // analysed over the following blocks is handed over, as they would.
    void Feed(PlugIn& p, int32_t blocks) {
        for (int32_t b = 0; b < blocks; ++b) {
            for (size_t n = 0; n < left_.size(); ++n) {
                left_[n] = noise_(random_);
                if (delay_.empty()) {
                    right_[n] = left_[n];
                } else {
                    // The ring is as long as the delay, so the slot at next_ holds the left sample
                    // of exactly that many samples ago. It has to be read before it is
                    // overwritten; the other order would give the right ear the present sample and
                    // no delay. The line keeps its contents between calls, so successive feeds
                    // form one continuous signal.
                    right_[n] = delay_[next_];
                    delay_[next_] = left_[n];
                    next_ = (next_ + 1) % delay_.size();
                }
            }
            ChannelBlock inL{left_.data()}, inR{right_.data()}, outL{outLeft_.data()}, outR{outRight_.data()};
            ChannelBlock* inputs[2] = {&inL, &inR};
            ChannelBlock* outputs[2] = {&outL, &outR};
            p.Process(inputs, outputs, 0);
        }
        // Without this the last completed frame could still be missing from the histories, and a
        // comparison made straight after feeding would depend on how far the spread analysis had
        // come.
        FinishHeldFrame(&PlugInInspector::MutableAnalysis(p));
    }

private:
    // The fixed seed gives a new generator the same sequence each time, so the pixel counts and
    // peaks expected below do not vary from one random draw to another.
    std::mt19937 random_{20240};
    std::normal_distribution<double> noise_{0.0, 4000.0};
    std::vector<double> delay_;
    size_t next_ = 0;
    std::vector<double> left_, right_, outLeft_, outRight_;
};

// Adds to the effect fixture a debug sink and the helpers that copy bands, captions, histories and
// plot values out of the effect. The copies matter: a rebuild may replace the arrays behind the
// state, while a copied vector stays valid for a before-and-after comparison.
class DisplayTest : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        TqSetDebugOutput(&ui_test::DebugLines::Sink, &debug);
    }
    void TearDown() override {
        // The effect goes first, while the sink is still in place. Left to the fixture's
        // destructor it would outlive the debug member, because members of a derived class are
        // destroyed before those of its base.
        plugIn.reset();
        TqSetDebugOutput(nullptr, nullptr);
    }

    static Bands BandsOf(const PlugIn& p) {
        const GraphPanel& panel = p.GraphPanelState();
        // Just the first graphsBuilt entries belong to graphs that exist.
        return Bands(panel.display.bandToView, panel.display.bandToView + panel.graphsBuilt);
    }
    static std::vector<std::string> Captions(const PlugIn& p) {
        std::vector<std::string> captions;
        for (int32_t g = 0; g < p.GraphPanelState().graphsBuilt; ++g) {
            const TextLineWnd* widget = p.GraphPanelState().graphLabels[g].widget;
            captions.push_back(widget != nullptr ? widget->text : "<no caption>");
        }
        return captions;
    }
    // What a caption should read for each graph's band.
    static std::vector<std::string> TitlesFor(const PlugIn& p) {
        std::vector<std::string> titles;
        // History and caption numbering start with the broadband at 0, whereas the centre
        // frequencies start with the first filter. Band 3 therefore takes centreFreqs[2]. Negative
        // bands are tested before the lookup and stand for a paused graph.
        for (int32_t band : BandsOf(p)) {
            char title[100];
            if (band == 0)
                std::snprintf(title, sizeof title, "BroadBand");
            else if (band < 0)
                std::snprintf(title, sizeof title, "Pause");
            else
                std::snprintf(title, sizeof title, "Band %d - Central Freq %.2f Hz", band,
                              p.AnalysisState().filterbank.centreFreqs[band - 1]);
            titles.push_back(title);
        }
        return titles;
    }
    // The property takes a bare array without a length, so the vector needs at least one entry for
    // each graph. Callers that vary the graph count pass 16.
    void SetBands(PlugIn& p, Bands bands) { p.PropertyChanged(12, bands.data(), 0); }
    Bounds ReadBounds() {
        Bounds bounds{};
        plugIn->GetProperty(10, bounds.data());
        return bounds;
    }
    Bands ReadBands() {
        // The filler -99 is no valid band, so an entry the effect failed to write shows up in the
        // comparison. The list is then cut to the graph count read from property 11.
        Bands bands(16, -99);
        plugIn->GetProperty(12, bands.data());
        bands.resize(static_cast<size_t>(ReadInt(11)));
        return bands;
    }
    static std::vector<double> History(const PlugIn& p, int32_t h) {
        const Analysis& a = p.AnalysisState();
        // The values lie frame by frame, newest first: with 25 rows, values 0 to 24 are the latest
        // frame and 25 to 49 the one before it. Index 0 is the broadband history and index n that
        // of band n.
        return std::vector<double>(a.histories.bandHistory[h], a.histories.bandHistory[h] + a.histories.historyColumns * a.histories.positionRows);
    }
    static std::vector<double> SeriesValues(const PlugIn& p, int32_t g) {
        const PlotSeries* series = p.GraphPanelState().graphSeries[g];
        // Uses the same flat order as History, so the two vectors can be compared directly when a
        // graph shows that band.
        return std::vector<double>(series->values, series->values + series->nx * series->ny);
    }
    // A WM_TIMER of timer 1 for the dialog arrives while pumping for limitMs;
    // the time it took, or -1.
    static int64_t RefreshTimerArrivesMs(HWND dialog, int32_t limitMs) {
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::milliseconds(limitMs);
        while (std::chrono::steady_clock::now() < end) {
            MSG message = {};
            if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) == 0) {
                // The queue is polled with a short sleep rather than waited on, so the time limit
                // holds even when no message arrives.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            // Window, message and timer number are all compared, so a timer of some other window
            // or purpose is not taken for the refresh.
            const bool refresh = message.hwnd == dialog && message.message == WM_TIMER &&
                                 message.wParam == kRefreshTimerId;
            // Unrelated messages are dispatched too, so painting goes on during the wait. The
            // refresh message itself is also delivered before the function returns, so the dialog
            // handles that tick as usual.
            DispatchMessageA(&message);
            if (refresh) {
                return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                    .count();
            }
        }
        return -1;
    }
    // Gives the drawing up to 30 seconds and reports whether it finished. The limit is there to
    // catch a hang and is no statement about normal drawing time.
    static bool Settle(const PlugIn& p) { return TqWaitForPaints(p.GraphPanelState().dialog, 30000) != 0; }

    ui_test::DebugLines debug;
};

// Starts from four graphs on bands 5, 7, 0 and -1 and walks through smaller, larger, equal and too
// small counts. Cutting to two forgets the bands of graphs 2 and 3, so growing back to four gives
// them their defaults 2 and 3 instead of 0 and -1. A count of 0 becomes 1; asking for 0 again then
// equals the present count and sends nothing.
TEST_F(DisplayTest, GraphCountRebuildsThePanelAndResizesTheBandProperty) {
    PlugIn& p = Make();
    ChangeInt(11, 4);
    SetBands(p, {5, 7, 0, -1});
    // The order is part of the check: the value notice and the new description of the band
    // property both fall inside one bracket.
    const Requests changed = {kBegin, Notify(11), {UpdatePropertyInfo, 8}, kEnd};
    const struct {
        int32_t count;
        bool changes;
        Bands bands;  // the graphs that remain keep theirs, new ones get the defaults
    } steps[] = {
        {2, true, {5, 7}},
        {4, true, {5, 7, 2, 3}},
        {4, false, {5, 7, 2, 3}},
        {0, true, {5}},  // brought to one graph
        {0, false, {5}},
        {6, true, {5, 1, 2, 3, 4, 5}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.count);
        host.Clear();
        ChangeInt(11, s.count);
        const int32_t graphs = static_cast<int32_t>(s.bands.size());
        if (!s.changes) {
            EXPECT_TRUE(host.requests.empty());
        } else {
            ASSERT_EQ(host.CodesAndArgs(), changed);
            PropertyRecord expected;
            // The record is compared byte by byte, so padding and unused fields have to be zero on
            // this side as well.
            std::memset(&expected, 0, sizeof expected);
            expected.id = 12;
            expected.valueType = 12;
            // The band property holds four bytes for each graph, so its announced size follows the
            // count: 6 graphs give 24 bytes.
            expected.valueSize = 4 * graphs;
            // Index 2 is the UpdatePropertyInfo request; the assertion above has already made sure
            // that the list is long enough.
            EXPECT_EQ(host.requests[2].record,
                      std::vector<unsigned char>(reinterpret_cast<unsigned char*>(&expected),
                                                 reinterpret_cast<unsigned char*>(&expected + 1)));
        }
        EXPECT_EQ(ReadInt(11), graphs);
        EXPECT_EQ(ReadBands(), s.bands);
        EXPECT_EQ(Captions(p), TitlesFor(p));
        ASSERT_EQ(p.GraphPanelState().graphsBuilt, graphs);
        for (int32_t g = 0; g < graphs; ++g) {
            EXPECT_NE(p.GraphPanelState().plotWindows[g].thread, nullptr);
            // A rebuild makes plot windows and series anew, and a window still pointing to an old
            // series would draw from memory that the graph no longer owns.
            EXPECT_EQ(p.GraphPanelState().plotWindows[g].series, p.GraphPanelState().graphSeries[g]);
        }
    }
}

// Whatever size the host gives the dialog, from none to far beyond any
// screen, it lays out and draws (a panel built at that size too), within
// the surface cap, and draws again at a usual size.
TEST_F(DisplayTest, DialogSizesFromNoneToHugeAreDrawnWithinTheSurfaceCap) {
    PlugIn& p = Make();
    const HWND dialog = p.GraphPanelState().dialog;
    int32_t layerErrors = 0;
    // The sink counts drawing-layer errors into a local of this test through the pointer passed
    // along with it, so it is taken out again before that local goes away.
    TqSetErrorSink([](TqErrorKind, const char*, void* count) { ++*static_cast<int32_t*>(count); }, &layerErrors);
    const struct {
        const char* name;
        int32_t width, height;
        bool onlyMessage;  // a WM_SIZE of that size, the window left as it is
    } sizes[] = {
        {"1x1", 1, 1, false},          {"0x0", 0, 0, false},
        {"negative", -40, -30, false}, {"no width", 0, 300, false},
        {"huge", 20000, 15000, false}, {"WM_SIZE 65535", 65535, 65535, true},
        {"usual", 887, 506, false},
    };
    int32_t graphs = 1;
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.name);
        // MAKELPARAM packs both sides into 16 bits each, so 65535 is the largest size a WM_SIZE
        // can report. Sending the message alone lets the dialog lay itself out for that size while
        // the real window keeps its own.
        if (s.onlyMessage)
            SendMessageA(dialog, WM_SIZE, SIZE_RESTORED,
                         MAKELPARAM(static_cast<uint32_t>(s.width), static_cast<uint32_t>(s.height)));
        else
            SetWindowPos(dialog, nullptr, 0, 0, s.width, s.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // Switching between one and two graphs makes the count differ at every size; an equal
        // count would be ignored and the panel would not be rebuilt.
        graphs = graphs == 1 ? 2 : 1;
        ChangeInt(11, graphs);
        EXPECT_TRUE(TqWaitForPaints(dialog, 30000));
        TqPicture picture{};
        ASSERT_TRUE(TqComposeWindow(dialog, &picture));
        EXPECT_LE(picture.width, kTqMaxSurfaceSide);
        EXPECT_LE(picture.height, kTqMaxSurfaceSide);
        TqFreePicture(&picture);
    }
    RECT client{};
    // The size given to SetWindowPos covers the whole window, so the picture is compared with the
    // client area actually obtained and not with 887 by 506.
    GetClientRect(dialog, &client);
    Picture usual;
    ASSERT_TRUE(usual.Compose(dialog));
    EXPECT_EQ(usual.Width(), client.right);
    EXPECT_EQ(usual.Height(), client.bottom);
    EXPECT_GT(client.right, 0);
    TqSetErrorSink(nullptr, nullptr);
    EXPECT_EQ(layerErrors, 0);
}

// Follows bounds, in the order x, y and z with minimum before maximum, through the clamping. In
// the first step the x maximum 10 lies below the minimum 30 and is raised to 30, and the y range
// is cut to -90 to 90. The history then has as many columns as the whole part of the x maximum: 30
// here, 100 for 100.7.
TEST_F(DisplayTest, GraphBoundsAreClampedWrittenBackAndReportedInsideABracket) {
    PlugIn& p = Make();
    const Requests changed = {kBegin, Notify(10), kEnd};
    const struct {
        const char* name;
        Bounds given, stored;
        bool changes;
        int32_t columns;
    } steps[] = {
        {"clamped", {30, 10, -120, 200, 0, 1}, {30, 30, -90, 90, 0, 1}, true, 30},
        {"the same", {30, 30, -90, 90, 0, 1}, {30, 30, -90, 90, 0, 1}, false, 30},
        {"clamped to the same", {30, 10, -120, 200, 0, 1}, {30, 30, -90, 90, 0, 1}, false, 30},
        {"y and z only", {30, 30, -45, 45, 0, 0.5}, {30, 30, -45, 45, 0, 0.5}, true, 30},
        {"fractional x max", {0, 100.7, -90, 90, 0, 1}, {0, 100.7, -90, 90, 0, 1}, true, 100},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        host.Clear();
        // A copy is passed because the effect writes the clamped values back into the caller's
        // array.
        Bounds values = s.given;
        p.PropertyChanged(10, values.data(), 0);
        EXPECT_EQ(values, s.stored);
        EXPECT_EQ(ReadBounds(), s.stored);
        // What decides is the clamped result, not the array given: a request that clamps to the
        // bounds already in use is corrected for the caller but opens no bracket.
        EXPECT_EQ(host.CodesAndArgs(), s.changes ? changed : Requests{});
        EXPECT_EQ(p.AnalysisState().histories.historyColumns, s.columns);
        EXPECT_EQ(p.GraphPanelState().graphSeries[0]->nx, s.columns);
        EXPECT_EQ(p.GraphPanelState().plotWindows[0].series, p.GraphPanelState().graphSeries[0]);
    }
}

TEST_F(DisplayTest, ALongerHistoryKeepsTheNewestFramesInHistoriesAndGraphs) {
    WriteDatabase(1, 25);
    PlugIn& p = Make();
    ChangeInt(11, 2);
    SetBands(p, {0, 3});
    BinauralNoise(512, 10).Feed(p, 80);  // 18 frames
    // 50 columns of 25 positions make 1250 values. The 80 blocks hold 40960 samples, enough for 18
    // frames of 2200, so part of the old history is filled and the rest is still zero.
    const int32_t oldValues = 50 * 25;
    std::vector<std::vector<double>> old;
    for (int32_t h = 0; h < p.AnalysisState().histories.historyCount; ++h) old.push_back(History(p, h));
    // Makes sure there is something to keep; with empty histories the comparisons below would pass
    // without proving anything.
    ASSERT_NE(old[0], std::vector<double>(oldValues));

    Bounds bounds = {0, 100.7, -90, 90, 0, 1};
    p.PropertyChanged(10, bounds.data(), 0);
    ASSERT_EQ(p.AnalysisState().histories.historyColumns, 100);
    for (int32_t h = 0; h < p.AnalysisState().histories.historyCount; ++h) {
        SCOPED_TRACE(h);
        const std::vector<double> history = History(p, h);
        // Growing from 50 to 100 columns doubles a history to 2500 values. Since the newest frame
        // comes first, the old 1250 stay at the front and the added older columns are zero.
        EXPECT_EQ(std::vector<double>(history.begin(), history.begin() + oldValues), old[h]);
        EXPECT_EQ(std::vector<double>(history.begin() + oldValues, history.end()), std::vector<double>(oldValues));
    }
    // The graphs show their histories again at once.
    EXPECT_EQ(SeriesValues(p, 0), History(p, 0));
    // Graph 1 views band 3, so it must take history 3 and not the one with its own graph number.
    EXPECT_EQ(SeriesValues(p, 1), History(p, 3));
}

TEST_F(DisplayTest, ProcessNeverRunsWhileTheGraphsAreRebuilt) {
    WriteDatabase(1, 25);
    host.blockLength = 574;
    PlugIn& p = Make();
    ChangeInt(0, 574);  // one frame, and one hand-over, per call
    p.Start();
    // Clearing after the block size change and Start leaves the brackets of the rounds below as
    // the ones to be counted.
    host.Clear();
    // The gate connects the two threads: the audio thread runs its feed inside it and the test
    // host knows it through host.gate, which is how an unbalanced bracket comes to light.
    AudioThreadGate gate;
    host.gate = &gate;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> calls{0};
    std::thread audio([&] {
        BinauralNoise signal(574, 10);
        while (!stop.load()) {
            // The whole feed runs inside the gate, including the finishing of a held frame,
            // because that writes to the histories just as Process does.
            gate.Run([&] { signal.Feed(p, 1); });
            ++calls;
        }
    });

    const int32_t counts[] = {4, 2, 6, 1};
    const double xMaxima[] = {20.0, 80.0, 3.5, 50.0};
    const int32_t rounds = 8;
    for (int32_t round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        int64_t before = calls.load();
        // Waits until at least three more calls have finished, so that the audio thread is really
        // at work before the graphs change. The same wait stands between the count and the bounds
        // change.
        ASSERT_TRUE(ui_test::WaitUntil([&] { return calls.load() > before + 2; }));
        ChangeInt(11, counts[round % 4]);
        before = calls.load();
        ASSERT_TRUE(ui_test::WaitUntil([&] { return calls.load() > before + 2; }));
        Bounds bounds = {0.0, xMaxima[round % 4], -90.0, 90.0, 0.0, 1.0};
        p.PropertyChanged(10, bounds.data(), 0);
        // The expression runs through -1, 0 and 1, so the graphs take turns at pause, broadband
        // and band 1.
        SetBands(p, Bands(16, round % 3 - 1));
    }
    stop = true;
    // The thread has to end before the gate is detached and the effect stopped, since it uses both
    // until its last call.
    audio.join();
    host.gate = nullptr;

    EXPECT_EQ(gate.Depth(), 0);
    EXPECT_EQ(gate.Unbalanced(), 0);
    // Each round opens two brackets, one for the graph count and one for the bounds, because both
    // differ from the round before. Eight rounds make 16; the band selection adds none.
    EXPECT_EQ(host.All(BeginStateChange).size(), size_t{2 * rounds});
    EXPECT_EQ(host.All(EndStateChange).size(), size_t{2 * rounds});
    // The last round has index 7 and so uses the fourth entries: one graph and an x maximum of 50.
    EXPECT_EQ(p.AnalysisState().histories.historyColumns, 50);
    EXPECT_EQ(p.GraphPanelState().graphsBuilt, 1);
    p.Stop();
}

TEST_F(DisplayTest, ADatabaseWith37PositionsGivesEveryGraph37ZeroedRows) {
    WriteDatabase(0, 5);
    PlugIn& p = Make();
    ChangeInt(11, 4);
    BinauralNoise noise(512, 10);
    noise.Feed(p, 20);
    ASSERT_NE(SeriesValues(p, 0), std::vector<double>(50 * 5));

    // The second database has 37 positions where the first had 5, so neither a history nor a
    // series of the old size could hold its rows.
    WriteDatabase(2, 37);
    ChangeInt(6, 2);
    ASSERT_EQ(p.AnalysisState().histories.positionRows, 37);
    for (int32_t g = 0; g < 4; ++g) {
        SCOPED_TRACE(g);
        const PlotSeries* series = p.GraphPanelState().graphSeries[g];
        ASSERT_EQ(series->ny, 37);
        ASSERT_EQ(series->nx, 50);
        // 37 rows span -90 to 90 degrees in steps of 180 / 36 = 5, with row 36 at 90.
        for (int32_t j = 0; j < 37; ++j) EXPECT_NEAR(series->y[j], -90.0 + 5.0 * j, 1e-9) << j;
        EXPECT_EQ(SeriesValues(p, g), std::vector<double>(50 * 37));
        EXPECT_EQ(p.GraphPanelState().plotWindows[g].series, series);
    }
    // The next frame reaches them.
    noise.Feed(p, 5);
    // Five blocks bring 2560 samples, more than one frame of 2200, so at least one frame is
    // completed however full the collection was before.
    for (int32_t g = 0; g < 4; ++g) EXPECT_EQ(SeriesValues(p, g), History(p, BandsOf(p)[g])) << g;
    EXPECT_NE(SeriesValues(p, 0), std::vector<double>(50 * 37));
}

TEST_F(DisplayTest, CaptionsFollowTheBandsAndTheirCentreFrequencies) {
    PlugIn& p = Make();
    EXPECT_EQ(Captions(p), (std::vector<std::string>{"BroadBand"}));
    ChangeInt(11, 4);
    ShowWindow(p.GraphPanelState().dialog, SW_SHOW);
    ASSERT_TRUE(Settle(p));
    Picture before;
    // Graph 1 shows band 1 at this point, with the default lower limit as its frequency. It is
    // kept for a pixel comparison with the same caption at the end.
    ASSERT_TRUE(before.Compose(p.GraphPanelState().graphLabels[1].window));

    const struct {
        const char* name;
        int32_t id;
        double value;
        Bands bands;
    } steps[] = {
        {"defaults", -1, 0, {0, 1, 2, 3}},
        {"low frequency", 2, 100.0, {0, 1, 2, 3}},
        {"high frequency", 3, 2000.0, {0, 1, 2, 3}},
        {"two bands", 1, 2, {0, 1, 2, 2}},
        {"one band", 1, 1, {0, 1, 1, 1}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.id == 1) ChangeInt(s.id, static_cast<int32_t>(s.value));
        if (s.id == 2 || s.id == 3) ChangeDouble(s.id, s.value);
        // Lowering the band count pulls selections beyond it down to the last band: with two
        // bands, graph 3 moves from band 3 to 2, and with one band graphs 2 and 3 both move to 1.
        // The broadband stays as it is.
        EXPECT_EQ(BandsOf(p), s.bands);
        EXPECT_EQ(Captions(p), TitlesFor(p));
    }
    // The first band sits at the lower limit, which the second step set to 100 Hz, so its caption
    // still shows that frequency when it is the sole band left.
    EXPECT_EQ(Captions(p)[1], "Band 1 - Central Freq 100.00 Hz");
    SetBands(p, {-1, 1, 0, 1});
    EXPECT_EQ(Captions(p), (std::vector<std::string>{"Pause", "Band 1 - Central Freq 100.00 Hz", "BroadBand",
                                                    "Band 1 - Central Freq 100.00 Hz"}));
    // The new text is on screen.
    ASSERT_TRUE(Settle(p));
    Picture after;
    ASSERT_TRUE(after.Compose(p.GraphPanelState().graphLabels[1].window));
    // The two captions differ just in their frequency, so a small number of changed pixels is
    // enough.
    EXPECT_GT(ui_test::CountDifferences(after, before, 0, 0), 10);
}

TEST_F(DisplayTest, StartArmsTheRefreshOfUnpausedGraphsAndStopEndsIt) {
    WriteDatabase(1, 25);
    PlugIn& p = Make();
    ChangeInt(11, 2);
    const HWND dialog = p.GraphPanelState().dialog;
    ShowWindow(dialog, SW_SHOW);
    ASSERT_TRUE(Settle(p));

    p.Start();
    // The timer message reaches the dialog through the test thread's own queue, so it has to be
    // pumped for. The wide range allows for a busy machine but still rejects a tick that comes at
    // once.
    const int64_t firstTimerMs = RefreshTimerArrivesMs(dialog, 2000);
    EXPECT_GE(firstTimerMs, 200);
    EXPECT_LE(firstTimerMs, 1000);
    ASSERT_TRUE(Settle(p));

    // Both graphs get new histories, not drawn yet; then graph 1 pauses.
    BinauralNoise(512, 10).Feed(p, 40);
    // The pause comes after the feed on purpose: graph 1 then holds a new history it has not
    // drawn. An unchanged picture later proves that the refresh passed it over, not that there was
    // nothing new to show.
    SetBands(p, {0, -1});
    ASSERT_TRUE(Settle(p));
    Picture before0, before1;
    ASSERT_TRUE(before0.Compose(p.GraphPanelState().plotWindows[0].WindowHandle()));
    ASSERT_TRUE(before1.Compose(p.GraphPanelState().plotWindows[1].WindowHandle()));

    // Three periods leave room for several refreshes even if one comes late.
    ui_test::PumpMessagesFor(3 * static_cast<int32_t>(kRefreshPeriodMs));
    ASSERT_TRUE(Settle(p));
    Picture running0, running1;
    ASSERT_TRUE(running0.Compose(p.GraphPanelState().plotWindows[0].WindowHandle()));
    ASSERT_TRUE(running1.Compose(p.GraphPanelState().plotWindows[1].WindowHandle()));
    EXPECT_GT(ui_test::CountDifferences(running0, before0, 0, 0), 100);
    EXPECT_EQ(ui_test::CountDifferences(running1, before1, 0, 0), 0);

    // Stop asks every graph once more, the paused one too, and kills the timer.
    p.Stop();
    ASSERT_TRUE(Settle(p));
    Picture stopped1;
    ASSERT_TRUE(stopped1.Compose(p.GraphPanelState().plotWindows[1].WindowHandle()));
    EXPECT_GT(ui_test::CountDifferences(stopped1, before1, 0, 0), 100);
    // Minus one means that no refresh message came during three whole periods, so the timer is
    // gone and not just slow.
    EXPECT_EQ(RefreshTimerArrivesMs(dialog, 3 * static_cast<int32_t>(kRefreshPeriodMs)), -1);
}

TEST_F(DisplayTest, ATalkerOnTheLeftShowsAsAWaterfallUnderItsCaption) {
    WriteDatabase(1, 25);
    PlugIn& p = Make();
    const HWND dialog = p.GraphPanelState().dialog;
    ShowWindow(dialog, SW_SHOW);
    ASSERT_TRUE(Settle(p));
    EXPECT_EQ(ReadText(18), "none");
    ChangeDouble(16, 0.5);
    p.Start();
    BinauralNoise noise(512, 13);  // 0.29 ms later in the right ear
    for (int32_t cycle = 0; cycle < 6; ++cycle) {
        noise.Feed(p, 40);
        // Pumping a little longer than one period lets the refresh fire in each cycle, so the
        // graph is redrawn while the analysis runs. The six feeds bring 122880 samples, or 55
        // frames, enough to fill all 50 columns.
        ui_test::PumpMessagesFor(static_cast<int32_t>(kRefreshPeriodMs) + 20);
    }
    p.Stop();
    ASSERT_TRUE(Settle(p));

    // The graph holds the broadband history; its newest frame peaks on the left.
    const std::vector<double> shown = SeriesValues(p, 0);
    ASSERT_EQ(shown, History(p, 0));
    int32_t peak = 0;
    // The first 25 values are the newest frame, so the search stays within that frame.
    for (int32_t m = 1; m < 25; ++m)
        if (shown[m] > shown[peak]) peak = m;
    // 25 positions cover 180 degrees in steps of 7.5. Position 12 is straight ahead at 0, so the
    // peak has to lie at position 11 or lower.
    EXPECT_LT(-90.0 + 180.0 * peak / 24, 0.0) << "peak at position " << peak;
    // The readout: the latest estimate and the tracked one, both on the left.
    double latest = 0.0, tracked = 0.0;
    const std::string readout = ReadText(18);
    // Both numbers must be read; a readout still at "none" gives no match and fails here.
    ASSERT_EQ(std::sscanf(readout.c_str(), "%lf deg, tracked %lf deg", &latest, &tracked), 2) << readout;
    EXPECT_LT(latest, 0.0) << readout;
    EXPECT_LT(tracked, 0.0) << readout;

    const std::string png = (root / "talker-on-the-left.png").string();
    // The saved picture is named in the messages of the pixel checks below, so that a failure can
    // be looked at.
    ASSERT_TRUE(TqSaveWindowPng(dialog, png.c_str()));
    Picture whole;
    ASSERT_TRUE(whole.Compose(dialog));
    const RECT plot = ui_test::RectInParent(p.GraphPanelState().plotWindows[0].WindowHandle(), dialog);
    const RECT caption = ui_test::RectInParent(p.GraphPanelState().graphLabels[0].window, dialog);
    int32_t coloured = 0, white = 0;
    for (int32_t y = plot.top; y < plot.bottom; ++y) {
        for (int32_t x = plot.left; x < plot.right; ++x) {
            // The caption lies over the plot, and its white letters would otherwise be counted as
            // part of the axes box.
            if (x >= caption.left && x < caption.right && y >= caption.top && y < caption.bottom) continue;
            const uint32_t pixel = whole.At(x, y);
            const uint32_t r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
            white += pixel == 0xFFFFFFu;
            // A pixel counts as coloured when its three channels are not all equal, which leaves
            // out black, white and grey.
            coloured += r != g || g != b;
        }
    }
    EXPECT_GT(coloured, 2000) << png;  // the waterfall's jet colours
    EXPECT_GT(white, 200) << png;      // the axes box
    const ui_test::LitBox text =
        ui_test::FindLit(whole, caption.left, caption.top, caption.right - caption.left, caption.bottom - caption.top);
    EXPECT_GT(text.count, 20) << png;  // "BroadBand", white on black
    EXPECT_TRUE(text.greyOnly);
    EXPECT_EQ(std::string(p.GraphPanelState().graphLabels[0].widget->text), "BroadBand");
}

TEST_F(DisplayTest, TwoEffectsShareTheCaptionClassAndOutliveEachOther) {
    PlugIn& first = Make();
    const std::string executable = (root / "host" / "tavmir-host").string();
    auto second = std::make_unique<PlugIn>(TestHost::Callback, 0x4712, nullptr, executable.c_str());
    ChangeInt(11, 2);
    int32_t count = 4;
    // The fixture's helpers work on plugIn, so the second effect has to be addressed directly.
    second->PropertyChanged(11, &count, 0);
    // The count covers both effects in the process: two captions of the first and four of the
    // second.
    EXPECT_EQ(BaseWndWidgetCount(), 6);
    for (PlugIn* p : {&first, second.get()}) {
        ShowWindow(p->GraphPanelState().dialog, SW_SHOW);
        ASSERT_TRUE(Settle(*p));
        EXPECT_EQ(Captions(*p), TitlesFor(*p));
    }
    // The handle is taken beforehand, because the panel that holds it goes away with the effect.
    const HWND firstDialog = first.GraphPanelState().dialog;
    plugIn.reset();
    EXPECT_FALSE(IsWindow(firstDialog));
    EXPECT_EQ(BaseWndWidgetCount(), 4);

    // The survivor's captions still draw, old and newly made ones alike.
    PlugIn& p = *second;
    SetBands(p, {3, 2, 1, -1});
    count = 6;
    // Growing from four graphs to six leaves old captions beside new ones, and the new ones have
    // to be created after the first effect has already cleaned up after itself.
    p.PropertyChanged(11, &count, 0);
    ASSERT_TRUE(Settle(p));
    EXPECT_EQ(Captions(p), TitlesFor(p));
    Picture whole;
    ASSERT_TRUE(whole.Compose(p.GraphPanelState().dialog));
    for (int32_t g = 0; g < 6; ++g) {
        SCOPED_TRACE(g);
        const HWND caption = p.GraphPanelState().graphLabels[g].window;
        ASSERT_TRUE(IsWindow(caption));
        const RECT at = ui_test::RectInParent(caption, p.GraphPanelState().dialog);
        EXPECT_GT(ui_test::FindLit(whole, at.left, at.top, at.right - at.left, at.bottom - at.top).count, 20);
    }
    const HWND secondDialog = p.GraphPanelState().dialog;
    second.reset();
    EXPECT_FALSE(IsWindow(secondDialog));
    // With both effects gone no caption may stay registered, whichever effect was destroyed first.
    EXPECT_EQ(BaseWndWidgetCount(), 0);
}

}  // namespace
