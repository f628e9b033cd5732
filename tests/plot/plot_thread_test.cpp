// Plot windows on the headless windowing layer: window and thread, frames,
// refresh protocol, drags, sizes and tear-down.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tqwin_testing.h"
#include "plot/plot_window.h"

namespace {

using Clock = std::chrono::steady_clock;

// Collects the debugger output.
struct DebugLines {
    // The lock guards text. Output can arrive from a thread other than the reading one, as when a
    // test waits here while a second thread runs Stop.
    std::mutex lock;
    std::condition_variable changed;
    std::string text;

    // Registered as a plain callback, so the collector itself travels through the context pointer.
    // The text is appended as it comes, without adding a line end; tests that compare the whole
    // text must include the line's own newline.
    static void Sink(const char* line, void* context) {
        auto* self = static_cast<DebugLines*>(context);
        std::lock_guard<std::mutex> guard(self->lock);
        self->text += line;
        self->changed.notify_all();
    }
    std::string Text() {
        std::lock_guard<std::mutex> guard(lock);
        return text;
    }
    // Searches everything collected so far, not just new output, so a line that arrived before the
    // call satisfies the wait at once. Returns false when the limit passes without the text
    // turning up.
    bool WaitFor(const std::string& wanted, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, limit, [&] { return text.find(wanted) != std::string::npos; });
    }
};

// Tallies of one composed picture. The classes do not cover every pixel: yellow or green parts of
// the map count only in total.
struct PixelCounts {
    int32_t black = 0;
    int32_t white = 0;
    int32_t reddish = 0;    // high values: the dark red end of the map
    int32_t bluish = 0;     // the floor: the dark blue end
    int32_t total = 0;
};

// Owns the parent window and the plots and series the helpers create, so a test may return early
// from a failed ASSERT and still be cleaned up. A test that deletes one of these plots itself must
// first take it out of the list.
class PlotThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        TqSelectBackend(TQ_BACKEND_HEADLESS);
        TqSetDebugOutput(&DebugLines::Sink, &debug);
        WNDCLASSEXA parentClass = {};
        parentClass.cbSize = sizeof parentClass;
        parentClass.lpfnWndProc = DefWindowProcA;
        parentClass.hInstance = TQ_THIS_MODULE;
        parentClass.lpszClassName = "PLOT_TEST_PARENT";
        // The result is not checked: once an earlier test has registered the class, a second
        // registration fails by the Win32 rules, and the window creation below is the step that
        // has to succeed.
        RegisterClassExA(&parentClass);   // stays registered for later tests
        parent = CreateWindowExA(0, "PLOT_TEST_PARENT", "plots", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 640, 480,
                                 nullptr, nullptr, TQ_THIS_MODULE, nullptr);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a
        // parent window.
        ASSERT_NE(parent, nullptr);
        std::strcpy(font.face, "Times New Roman");
        font.points = 10;
    }

    void TearDown() override {
        for (PlotWindow* plot : plots) {
            // Every plot is detached, stopped and deleted before the first series is destroyed,
            // because a plot thread reads the series while it draws. Swapping the two loops would
            // free matrices under a running paint.
            plot->AttachSeries(nullptr);
            plot->Stop();
            delete plot;
        }
        for (PlotSeries* series : seriesList) {
            PlotSeries::Destroy(series);
        }
        DestroyWindow(parent);
        // The sink holds a pointer to the debug member, which dies with the fixture, so it is
        // unhooked here, after the windows are gone and their last output has been collected.
        TqSetDebugOutput(nullptr, nullptr);
    }

    // A started plot as the graph panel sets it up; returns once its window
    // exists.
    PlotWindow* StartPlot(const char* className, int32_t x, int32_t y, int32_t width, int32_t height) {
        auto* plot = new PlotWindow;
        // Listed before Start, so that TearDown stops and frees the plot even if a later step
        // fails.
        plots.push_back(plot);
        plot->Start(parent, x, y, width, height, font, className);
        plot->SetAxisTitles("Time [ms]", "Position [degree]", "");
        // The x limit is 50 steps of the column spacing in MakeSeries: 1000 * 2200 / 44100 =
        // 49.8866 ms, times 50 gives 2494.331. The last of 50 columns lies at 2444.44 and is
        // therefore inside.
        EXPECT_EQ(plot->SetRanges(0.0, 2494.3311, -90.0, 90.0, 0.0, 1.0), 0);
        plot->DrawAxes();
        // The window is created on the plot's own thread, so its handle stays null for a while
        // after Start. The titles and ranges above may thus be set before there is a window.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
        while (plot->WindowHandle() == nullptr && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // ASSERT needs a function that returns void, so this only records the failure. The plot is
        // returned even when its window never came.
        EXPECT_NE(plot->WindowHandle(), nullptr);
        return plot;
    }

    // A 50 x 25 series holding one value throughout. The columns are 49.8866 ms apart and the
    // positions 7.5 degrees apart, from -90 to 90. With the 0..1 range of StartPlot, 1.0 puts
    // every point at the top and 0.0 on the floor.
    PlotSeries* MakeSeries(double value) {
        PlotSeries* series = PlotSeries::Create(new PlotSeries, "DATA0", 50, 25);
        for (int32_t i = 0; i < 50; ++i) {
            series->x[i] = 1000.0 * i * 2200 / 44100;
        }
        for (int32_t j = 0; j < 25; ++j) {
            series->y[j] = 180.0 * j / 24 - 90.0;
        }
        for (int32_t k = 0; k < 50 * 25; ++k) {
            // Filled in place and then published from the series' own buffer. That is fine here
            // because no plot has the series attached yet; a test that changes values during
            // paints goes through Publish with a separate matrix.
            series->values[k] = value;
        }
        PlotSeries::Publish(series, series->values, 50 * 25);
        seriesList.push_back(series);
        return series;
    }

    // Waits up to 30 seconds for the painting to finish. The ASSERT leaves only this helper, so
    // after a timeout the calling test carries on with its failure recorded. Do not call it with
    // the plot's recordLock held: a paint needs that lock.
    void RefreshAndWait(PlotWindow* plot) {
        plot->PostRefresh();
        ASSERT_TRUE(TqWaitForPaints(parent, 30000));
    }

    PixelCounts CountPixels(PlotWindow* plot) {
        PixelCounts counts;
        TqPicture picture = {};
        EXPECT_TRUE(TqComposeWindow(plot->WindowHandle(), &picture));
        for (int32_t n = 0; n < picture.width * picture.height; ++n) {
            const uint32_t p = picture.pixels[n];
            // Pixels are 0xRRGGBB with the top byte ignored. The bounds leave room around the ends
            // of the map: a last entry of (0.5, 0, 0) is about 127 in red, well over 90, with
            // nothing in green and blue.
            const int32_t r = (p >> 16) & 0xff;
            const int32_t g = (p >> 8) & 0xff;
            const int32_t b = p & 0xff;
            counts.black += (r + g + b == 0);
            counts.white += (r > 200 && g > 200 && b > 200);
            counts.reddish += (r > 90 && g < 40 && b < 40);
            counts.bluish += (b > 90 && r < 40 && g < 40);
        }
        counts.total = picture.width * picture.height;
        // The pixel buffer belongs to the picture, so it is freed only after the loop and after
        // the size has been read.
        TqFreePicture(&picture);
        return counts;
    }

    DebugLines debug;
    HWND parent = nullptr;
    PlotFont font;
    std::vector<PlotWindow*> plots;
    std::vector<PlotSeries*> seriesList;
};

// Compares two frames of the same plot. The one without a series proves that the box and labels
// bring no red or blue of their own, so the coloured pixels of the second frame must come from the
// curtains.
TEST_F(PlotThreadTest, FramesShowTheBoxAndTheWaterfallOfTheAttachedSeries) {
    PlotWindow* plot = StartPlot("GRAPH0", 10, 10, 300, 220);
    RefreshAndWait(plot);
    const PixelCounts empty = CountPixels(plot);
    ASSERT_GT(empty.total, 0);
    EXPECT_GT(empty.black, empty.total / 2);   // black background
    EXPECT_GT(empty.white, 100);               // box, ticks, labels
    EXPECT_EQ(empty.reddish, 0);
    EXPECT_EQ(empty.bluish, 0);

    // Every value at the top: curtains from dark blue up to dark red.
    plot->AttachSeries(MakeSeries(1.0));
    RefreshAndWait(plot);
    const PixelCounts full = CountPixels(plot);
    EXPECT_GT(full.reddish, 100);
    EXPECT_GT(full.bluish, 100);
    // The curtains cover part of the background, so fewer black pixels remain than in the empty
    // frame.
    EXPECT_LT(full.black, empty.black);

    // The frame is drawn; nothing is busy afterwards.
    EXPECT_EQ(plot->busy.load(), 0);
    // The plot thread works on the same view, so its fields are read under the record's lock.
    std::lock_guard<std::mutex> guard(plot->recordLock);
    const PlotView& view = plot->view;
    // The camera stands at a multiple of the box diagonal. The box is 1 wide, 1 deep and 2 *
    // boxYMax high; with boxYMax = 0.25 the diagonal is sqrt(2 + 0.25) = 1.5.
    EXPECT_NEAR(view.cameraDistance, view.distanceFactor * std::sqrt(2.0 + std::pow(view.boxYMax * 2, 2)), 1e-12);
}

// A dense mesh (every cell a pixel or two) of values all at the top: the
// surface keeps the top's dark red; its outlines do not paint it over.
TEST_F(PlotThreadTest, PeaksKeepTheirColourUnderADenseMesh) {
    const struct {
        int32_t columns, positions;
    } cases[] = {{50, 25}, {400, 181}};
    int32_t reddish[2] = {};
    for (size_t n = 0; n < 2; ++n) {
        const auto& c = cases[n];
        SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.positions));
        PlotWindow* plot = StartPlot("GRAPH0", 10, 10, 300, 220);
        PlotSeries* series = PlotSeries::Create(new PlotSeries, "DENSE", c.columns, c.positions);
        seriesList.push_back(series);
        // Both meshes span the same x and y limits, so only the density differs between the two
        // pictures. The division by columns - 1 needs at least two columns, and likewise for the
        // positions.
        for (int32_t i = 0; i < c.columns; ++i) series->x[i] = 2494.3311 * i / (c.columns - 1);
        for (int32_t j = 0; j < c.positions; ++j) series->y[j] = 180.0 * j / (c.positions - 1) - 90.0;
        for (int32_t k = 0; k < c.columns * c.positions; ++k) series->values[k] = 1.0;
        PlotSeries::Publish(series, series->values, c.columns * c.positions);
        plot->AttachSeries(series);
        RefreshAndWait(plot);
        reddish[n] = CountPixels(plot).reddish;
        // Stopped here so that the next round's plot has the same place and class name to itself.
        // TearDown stops it once more, so Stop has to accept a plot that has already ended.
        plot->Stop();
    }
    // The coarse mesh's top face is red between its dark outlines; the dense
    // one shows at least as much red.
    EXPECT_GT(reddish[0], 1000);
    // The lower bound checked just before keeps this from passing on two blank pictures, as 0 >= 0
    // would.
    EXPECT_GE(reddish[1], reddish[0]) << "dense " << reddish[1] << ", coarse " << reddish[0];
}

// The graph sizes of 1, 4 and 16 graphs in dialogs of 440 x 260 and
// 1600 x 1000: every text drawn lies inside the window below the caption,
// clear of the box, the ticks and the other texts, and white text pixels
// fill its box; the text grows with the window, not the graph count.
TEST_F(PlotThreadTest, TextsNeverCollideAndFollowTheWindowSize) {
    // Makes room for the largest plot of the table, 1596 x 996, inside the parent.
    ASSERT_TRUE(MoveWindow(parent, 0, 0, 1700, 1100, TRUE));
    const struct {
        const char* name;
        int32_t width, height;
        int32_t minTextPixels;
        // False claims nothing: the titles are then simply not looked for. The third title,
        // "Probability", is not demanded in either case.
        bool titlesShown;   // both titles of the data axes find room
    } cases[] = {
        {"1 in 440x260", 436, 256, 10, true},  {"4 in 440x260", 216, 126, 9, true},
        {"16 in 440x260", 106, 61, 9, false},  {"1 in 1600x1000", 1596, 996, 15, true},
        {"4 in 1600x1000", 796, 496, 13, true}, {"16 in 1600x1000", 396, 246, 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlotWindow* plot = StartPlot("GRAPH0", 0, 0, c.width, c.height);
        plot->SetAxisTitles("Time [ms]", "Position [degree]", "Probability");
        // This 30 is the caption height that the upper bound on the text boxes subtracts further
        // down; the two numbers must change together.
        plot->SetStyle(0, 30);
        // Values at the lower z limit put the top of each curtain on the floor, so the surface has
        // no height that could mix with the texts.
        plot->AttachSeries(MakeSeries(0.0));
        RefreshAndWait(plot);
        TqPicture picture = {};
        ASSERT_TRUE(TqComposeWindow(plot->WindowHandle(), &picture));
        std::lock_guard<std::mutex> guard(plot->recordLock);
        const PlotView& view = plot->view;
        const PlotAxesLayout& layout = plot->lastAxesLayout;
        EXPECT_GE(plot->fontPixels, c.minTextPixels);
        EXPECT_EQ(plot->fontPixels, PlotTextPixelsFor(view.width, view.height));
        std::vector<PlotTextBox> boxes;
        std::vector<std::string> drawn;
        for (int32_t n = 0; n < layout.textCount; ++n) {
            const PlotTextItem& item = layout.texts[n];
            // The layout also keeps texts that found no room. They are marked as not drawn and
            // take no part in the collision checks.
            if (item.drawn == 0) continue;
            const PlotTextBox box = DrawnTextBox(view, plot->textMetrics, item);
            EXPECT_GE(box.left, 0.0) << item.text;
            EXPECT_GE(box.bottom, 0.0) << item.text;
            EXPECT_LE(box.right, view.width) << item.text;
            EXPECT_LE(box.top, view.height - 30) << item.text;
            // Each box is tested against those accepted before it, so every pair of drawn texts is
            // compared exactly once.
            for (const PlotTextBox& other : boxes) EXPECT_FALSE(TextBoxesOverlap(box, other)) << item.text;
            // The obstacles are the twelve edges of the box plus the ticks in use. They are scene
            // coordinates and have to be projected to pixels before they can be compared with a
            // text box.
            std::vector<PlotSegment> lines(layout.boxEdges, layout.boxEdges + 12);
            lines.insert(lines.end(), layout.ticks, layout.ticks + layout.tickCount);
            for (const PlotSegment& line : lines) {
                double x0, y0, x1, y1;
                // A line with an end that cannot be projected has no place in the window to
                // compare with, so it is skipped.
                if (!ProjectScenePoint(view, line.from, &x0, &y0) || !ProjectScenePoint(view, line.to, &x1, &y1)) {
                    continue;
                }
                EXPECT_FALSE(SegmentTouchesBox(x0, y0, x1, y1, box)) << item.text;
            }
            // The glyphs are where the box says: white pixels inside it.
            int32_t white = 0;
            for (int32_t y = static_cast<int32_t>(box.bottom); y < static_cast<int32_t>(box.top); ++y) {
                for (int32_t x = static_cast<int32_t>(box.left); x < static_cast<int32_t>(box.right); ++x) {
                    // Text boxes measure y upwards from the bottom edge, while the picture stores
                    // its top row first. With a picture 256 rows high, y = 0 reads row 255 and y =
                    // 255 reads row 0.
                    const uint32_t p = picture.pixels[(picture.height - 1 - y) * picture.width + x];
                    white += ((p >> 16) & 0xff) > 200 && ((p >> 8) & 0xff) > 200 && (p & 0xff) > 200;
                }
            }
            // Asks for more than two white pixels per character: "Time [ms]" has 9 characters and
            // needs at least 19.
            EXPECT_GT(white, 2 * static_cast<int32_t>(std::strlen(item.text))) << item.text;
            boxes.push_back(box);
            drawn.emplace_back(item.text);
        }
        const auto shown = [&](const char* text) { return std::find(drawn.begin(), drawn.end(), text) != drawn.end(); };
        EXPECT_TRUE(shown("0")) << "x range starts";
        if (c.titlesShown) {
            EXPECT_TRUE(shown("Time [ms]"));
            EXPECT_TRUE(shown("Position [degree]"));
        }
        TqFreePicture(&picture);
    }
}

// Three threads meet here: this one changes the ranges, titles and series, a second publishes
// matrices into both series, and the plot thread draws. Afterwards the record must hold exactly
// the settings of the last round.
TEST_F(PlotThreadTest, OwnerUpdatesAndHandOversDuringPaintsAreSafe) {
    PlotWindow* plot = StartPlot("GRAPH0", 10, 10, 200, 150);
    PlotSeries* series[2] = {MakeSeries(0.5), MakeSeries(1.0)};
    std::atomic<bool> stop{false};
    // The audio side hands over new matrices all the while.
    std::thread audio([&] {
        std::vector<double> matrix(50 * 25);
        for (int64_t n = 0; !stop.load(); ++n) {
            for (double& v : matrix) {
                // The whole matrix takes one value, stepping through 0, 1/7 up to 6/7 and starting
                // over; n = 10 gives 3/7.
                v = static_cast<double>(n % 7) / 7.0;
            }
            PlotSeries::Publish(series[0], matrix.data(), 50 * 25);
            PlotSeries::Publish(series[1], matrix.data(), 50 * 25);
        }
    });
    // Keep reconfiguring until 20 frames have been drawn meanwhile; the
    // next frame is asked for when one is done.
    const uint32_t firstFrame = plot->framesDrawn.load();
    uint32_t seenFrame = firstFrame;
    int64_t quietRounds = 0;
    int64_t round = 0;
    plot->PostRefresh();
    // The bound on the rounds ends the loop even if no frame is ever finished; the check after it
    // then reports the shortfall.
    for (; plot->framesDrawn.load() - firstFrame < 20 && round < 50000000; ++round) {
        const double xMax = round % 2 == 0 ? 600.0 : 2494.3311;
        ASSERT_EQ(plot->SetRanges(0.0, xMax, -90.0, 90.0, 0.0, 1.0 + round % 3), 0);
        plot->DrawAxes();
        plot->AttachSeries(series[round % 2]);
        plot->SetAxisTitles(round % 2 == 0 ? "Time [ms]" : "t", "Position [degree]", "");
        const uint32_t frame = plot->framesDrawn.load();
        // A request made during a frame is dropped, so waiting for a new frame alone could last
        // forever. The short circuit counts only rounds without a new frame, and after a million
        // of them the refresh is asked for again.
        if (frame != seenFrame || ++quietRounds > 1000000) {
            plot->PostRefresh();
            seenFrame = frame;
            quietRounds = 0;
        }
    }
    EXPECT_GE(plot->framesDrawn.load() - firstFrame, 20u);
    // The loop has already stepped round past the last body that ran. If it ends with round = 42,
    // round 41 was the last: series[1], x up to 2494.3311 rounded to 2500, z up to 1 + 41 % 3 = 3,
    // and the title "t".
    const int64_t lastRound = round - 1;
    // The remaining paints run while the audio thread is still publishing; only then is it
    // stopped. It refers to stop and series on this stack, so it must be joined before the test
    // returns.
    ASSERT_TRUE(TqWaitForPaints(parent, 30000));
    stop.store(true);
    audio.join();
    std::lock_guard<std::mutex> guard(plot->recordLock);
    EXPECT_EQ(plot->series, series[lastRound % 2]);
    EXPECT_DOUBLE_EQ(plot->view.rounded[kPlotAxisX].max, lastRound % 2 == 0 ? 600.0 : 2500.0);
    EXPECT_DOUBLE_EQ(plot->view.rounded[kPlotAxisZ].max, 1.0 + lastRound % 3);
    EXPECT_STREQ(plot->view.xTitle, lastRound % 2 == 0 ? "Time [ms]" : "t");
}

// Sets the busy flag by hand instead of trying to hit a real frame. The first refresh is waited
// for, so no paint is using the flag when the test takes it over.
TEST_F(PlotThreadTest, RequestsDuringAFrameAreDroppedWithADebuggerLine) {
    PlotWindow* plot = StartPlot("GRAPH0", 10, 10, 200, 150);
    RefreshAndWait(plot);
    plot->busy.store(1);   // as while Render draws
    plot->RequestRefresh();
    EXPECT_EQ(debug.Text(), "PLOT abort\n");
    plot->busy.store(0);
    plot->RequestRefresh();
    ASSERT_TRUE(TqWaitForPaints(parent, 30000));
    // The text still holds the single line from before, so the second request was accepted rather
    // than dropped.
    EXPECT_EQ(debug.Text(), "PLOT abort\n");
}

TEST_F(PlotThreadTest, LeftButtonDragsTurnTheViewAndOtherMovesDoNot) {
    PlotWindow* plot = StartPlot("GRAPH0", 10, 10, 300, 200);
    RefreshAndWait(plot);
    const HWND window = plot->WindowHandle();
    double azimuthBefore, elevationBefore;
    int32_t clientWidth, clientHeight;
    {
        // Read in a block of its own so that the lock is released before the mouse messages. A
        // paint takes the same lock, and waiting for paints while holding it would block.
        std::lock_guard<std::mutex> guard(plot->recordLock);
        azimuthBefore = plot->view.azimuth;
        elevationBefore = plot->view.elevation;
        clientWidth = plot->view.width;
        clientHeight = plot->view.height;
    }
    // Moving without a pressed button changes nothing.
    ASSERT_TRUE(TqInjectMouse(window, WM_MOUSEMOVE, 120, 80, 0));
    ASSERT_TRUE(TqWaitForPaints(parent, 30000));
    {
        std::lock_guard<std::mutex> guard(plot->recordLock);
        EXPECT_EQ(plot->view.azimuth, azimuthBefore);
        EXPECT_EQ(plot->view.elevation, elevationBefore);
    }

    ASSERT_TRUE(TqInjectMouse(window, WM_LBUTTONDOWN, 100, 100, MK_LBUTTON));
    ASSERT_TRUE(TqInjectMouse(window, WM_MOUSEMOVE, 130, 90, MK_LBUTTON));
    ASSERT_TRUE(TqInjectMouse(window, WM_LBUTTONUP, 130, 90, 0));
    // Comes after the button was released, so this last move must add nothing; only the 30 pixels
    // right and 10 pixels up of the drag count.
    ASSERT_TRUE(TqInjectMouse(window, WM_MOUSEMOVE, 200, 20, 0));
    ASSERT_TRUE(TqWaitForPaints(parent, 30000));
    // The client width stands for a full turn and its height for half a turn. For a 300 x 200
    // client, 30 pixels give 0.628 rad and 10 pixels 0.157 rad. Keep the ten-digit constants: a
    // full-precision 2 pi differs by 2e-11, and a tenth of that already exceeds the tolerance of
    // 1e-12.
    double expectedAzimuth = azimuthBefore + 30.0 * 6.2831853072 / clientWidth;
    // The azimuth is kept at or below pi by taking off a full turn: 3.3 becomes -2.983.
    if (expectedAzimuth > 3.1415926536) {
        expectedAzimuth -= 6.2831853072;
    }
    const double expectedElevation = elevationBefore - 10.0 * 3.1415926536 / clientHeight;
    {
        std::lock_guard<std::mutex> guard(plot->recordLock);
        EXPECT_NEAR(plot->view.azimuth, expectedAzimuth, 1e-12);
        EXPECT_NEAR(plot->view.elevation, expectedElevation, 1e-12);
        EXPECT_EQ(plot->dragging, 0u);
    }
    // A double click turns it back to the starting view.
    ASSERT_TRUE(TqInjectMouse(window, WM_LBUTTONDBLCLK, 130, 90, MK_LBUTTON));
    ASSERT_TRUE(TqInjectMouse(window, WM_LBUTTONUP, 130, 90, 0));
    ASSERT_TRUE(TqWaitForPaints(parent, 30000));
    std::lock_guard<std::mutex> guard(plot->recordLock);
    // Exact equality, since the starting angles are put back as they were and not reached by
    // turning the other way.
    EXPECT_EQ(plot->view.azimuth, azimuthBefore);
    EXPECT_EQ(plot->view.elevation, elevationBefore);
    EXPECT_EQ(plot->dragging, 0u);
}

TEST_F(PlotThreadTest, SizeChangesAreStoredAndAZeroHeightKeepsDrawing) {
    PlotWindow* plot = StartPlot("GRAPH0", 10, 10, 300, 200);
    RefreshAndWait(plot);
    const HWND window = plot->WindowHandle();
    ASSERT_TRUE(MoveWindow(window, 10, 10, 400, 100, TRUE));
    RefreshAndWait(plot);
    // The sizes are compared with the client area the window reports, not with the numbers given
    // to MoveWindow, which are outer sizes.
    RECT client = {};
    ASSERT_TRUE(GetClientRect(window, &client));
    {
        std::lock_guard<std::mutex> guard(plot->recordLock);
        EXPECT_EQ(plot->view.width, client.right);
        EXPECT_EQ(plot->view.height, client.bottom);
        // Half the ratio of height to width: a client of 400 x 100 gives 0.125.
        EXPECT_DOUBLE_EQ(plot->view.boxYMax, 0.5 * client.bottom / client.right);
    }
    // With no height there is nothing to see, but the refresh must still complete and the record
    // must take over the zero.
    ASSERT_TRUE(MoveWindow(window, 10, 10, 400, 0, TRUE));
    RefreshAndWait(plot);
    ASSERT_TRUE(GetClientRect(window, &client));
    std::lock_guard<std::mutex> guard(plot->recordLock);
    EXPECT_EQ(plot->view.width, client.right);
    EXPECT_EQ(plot->view.height, client.bottom);
}

// A plot taken through a tall narrow shape and back draws, on its first
// paint, the same picture as before: the projection follows the box of the
// new shape, not that of the previous one.
TEST_F(PlotThreadTest, FirstPaintAfterAnyShapeIsTheSameAsBefore) {
    PlotWindow* plot = StartPlot("GRAPH0", 10, 10, 220, 130);
    plot->AttachSeries(MakeSeries(1.0));
    RefreshAndWait(plot);
    const HWND window = plot->WindowHandle();
    const auto picture = [&] {
        TqPicture composed = {};
        EXPECT_TRUE(TqComposeWindow(window, &composed));
        // Copied out because the composed picture is freed before the lambda returns.
        std::vector<uint32_t> pixels(composed.pixels, composed.pixels + composed.width * composed.height);
        TqFreePicture(&composed);
        return pixels;
    };
    const std::vector<uint32_t> before = picture();
    // Makes sure the reference shows the surface; otherwise blank pictures would match each other.
    ASSERT_GT(CountPixels(plot).reddish, 100);
    // Extreme shapes on both sides: for a client of 20 x 550 the box would be 27.5 times as high
    // as wide, for 600 x 20 only a thirtieth.
    const struct {
        int32_t width, height;
    } shapes[] = {{20, 550}, {20, 250}, {1, 400}, {600, 20}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height));
        ASSERT_TRUE(MoveWindow(window, 10, 10, shape.width, shape.height, TRUE));
        RefreshAndWait(plot);
        ASSERT_TRUE(MoveWindow(window, 10, 10, 220, 130, TRUE));
        RefreshAndWait(plot);
        // The comparison sits inside EXPECT_TRUE so that a mismatch does not print the pixel
        // vectors. Only one refresh follows the return to the old size, so a value left over from
        // the other shape would show.
        EXPECT_TRUE(picture() == before);
    }
}

// Threads of this process.
int32_t ThreadCount() {
    // Linux lists one directory entry per thread under this path, the calling thread included.
    int32_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// A host that destroys the plots' parent before stopping them: each plot's
// thread ends with its window, Stop finds it ended (no timeout), and
// repeated cycles leave no thread behind.
TEST_F(PlotThreadTest, PlotsDestroyedWithTheirParentEndTheirThreads) {
    int32_t threadsAfterFirst = 0;
    for (int32_t cycle = 0; cycle < 4; ++cycle) {
        SCOPED_TRACE(cycle);
        HWND cycleParent = CreateWindowExA(0, "PLOT_TEST_PARENT", "plots", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 640,
                                           480, nullptr, nullptr, TQ_THIS_MODULE, nullptr);
        ASSERT_NE(cycleParent, nullptr);
        // StartPlot creates its windows under the parent member, so the cycle's own parent is
        // swapped in for the starts and back out afterwards. TearDown then destroys the fixture's
        // window, and this cycle destroys its own.
        std::swap(parent, cycleParent);
        std::vector<PlotWindow*> cyclePlots;
        for (int32_t g = 0; g < 4; ++g) cyclePlots.push_back(StartPlot("GRAPH5", 10 + 150 * g, 10, 140, 100));
        std::swap(parent, cycleParent);
        for (PlotWindow* plot : cyclePlots) plot->PostRefresh();
        EXPECT_TRUE(TqWaitForPaints(cycleParent, 30000));
        ASSERT_TRUE(DestroyWindow(cycleParent));
        for (PlotWindow* plot : cyclePlots) {
            // The thread has to end on the loss of its window alone, so this wait comes before
            // Stop; after Stop it would prove nothing.
            EXPECT_EQ(WaitForSingleObject(plot->thread, 30000), WAIT_OBJECT_0) << "the thread outlived its window";
            plot->Stop();
        }
        for (PlotWindow* plot : cyclePlots) {
            // Taken off the fixture's list before deletion, or TearDown would stop and delete the
            // plot a second time.
            plots.erase(std::find(plots.begin(), plots.end(), plot));
            delete plot;
        }
        // The GL driver's own threads come and go a little later.
        if (cycle == 0) threadsAfterFirst = ThreadCount();
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
        while (ThreadCount() > threadsAfterFirst && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_LE(ThreadCount(), threadsAfterFirst);
    }
    // Stop writes this line when its wait for the thread runs out, so its absence shows that all
    // the threads had ended in time.
    EXPECT_EQ(debug.Text().find("PLOT stop"), std::string::npos);
}

// The second plot starts while the first still uses the class, so an already registered class name
// must not keep its window from being created. The plots lie side by side, the first ending at x =
// 210 and the second starting at 220.
TEST_F(PlotThreadTest, PlotsSharingAClassNameBothDraw) {
    PlotWindow* first = StartPlot("GRAPH7", 10, 10, 200, 150);
    PlotWindow* second = StartPlot("GRAPH7", 220, 10, 200, 150);
    first->AttachSeries(MakeSeries(1.0));
    second->AttachSeries(MakeSeries(1.0));
    RefreshAndWait(first);
    RefreshAndWait(second);
    EXPECT_GT(CountPixels(first).reddish, 50);
    EXPECT_GT(CountPixels(second).reddish, 50);
}

TEST_F(PlotThreadTest, StopEndsTheThreadAndARestartReusesTheClass) {
    PlotWindow* plot = StartPlot("GRAPH3", 10, 10, 200, 150);
    RefreshAndWait(plot);
    const HWND window = plot->WindowHandle();
    plot->Stop();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(plot->WindowHandle(), nullptr);
    // Stop also frees what the view owns and nulls the pointers, which is what lets the same
    // record be started again.
    for (double* table : plot->view.tickTables) {
        EXPECT_EQ(table, nullptr);
    }
    EXPECT_EQ(plot->view.colourMap, nullptr);

    // Started again on the same record and class name.
    plot->Start(parent, 10, 10, 200, 150, font, "GRAPH3");
    plot->AttachSeries(MakeSeries(1.0));
    // The ranges are set again because Stop released the tick tables. StartPlot cannot be used
    // here, as it would create a new record; this one is still in the fixture's list and is
    // cleaned up from there.
    plot->SetRanges(0.0, 2494.3311, -90.0, 90.0, 0.0, 1.0);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    while (plot->WindowHandle() == nullptr && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(plot->WindowHandle(), nullptr);
    RefreshAndWait(plot);
    EXPECT_GT(CountPixels(plot).reddish, 50);
    EXPECT_EQ(debug.Text().find("PLOT stop"), std::string::npos);
}

// Stop races with the creation of the window and may come before or after it. Whichever wins, the
// handle must be null and the record free to delete. These plots stay off the fixture's list
// because each round deletes its own.
TEST_F(PlotThreadTest, StopRightAfterStartEndsTheThreadBeforeOrAfterItsWindow) {
    for (int32_t round = 0; round < 5; ++round) {
        auto* plot = new PlotWindow;
        plot->Start(parent, 10, 10, 200, 150, font, "GRAPH5");
        plot->Stop();
        const HWND window = plot->WindowHandle();
        EXPECT_EQ(window, nullptr);
        delete plot;
    }
    // None of them needed the timeout.
    EXPECT_EQ(debug.Text().find("PLOT stop"), std::string::npos);
}

TEST_F(PlotThreadTest, StopGivesAStuckThreadItsWindowAndNeverTouchesTheFreedRecord) {
    auto* plot = new PlotWindow;
    plot->Start(parent, 10, 10, 200, 150, font, "GRAPH9");
    plot->SetRanges(0.0, 2494.3311, -90.0, 90.0, 0.0, 1.0);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    while (plot->WindowHandle() == nullptr && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const HWND window = plot->WindowHandle();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(TqWaitForPaints(parent, 30000));

    // Hold the record so that the next paint blocks the plot thread.
    std::unique_lock<std::mutex> holdRecord(plot->recordLock);
    PostMessageA(window, WM_PLOT_REFRESH, 0, 0);
    // Stop blocks until its wait runs out, so it runs on a second thread while this one keeps hold
    // of the lock.
    std::thread owner([plot] {
        plot->Stop();
        delete plot;   // the thread must not touch it any more
    });
    // Deliberately not an ASSERT: returning here would destroy a joinable std::thread, which
    // terminates the process. The steps below have to run in any case.
    EXPECT_TRUE(debug.WaitFor("PLOT stop", std::chrono::seconds(30)));
    // Has to come before the join, since the paint waits for this lock and the owner waits in
    // Stop. The mutex is part of the record, so it must be released while the record still exists.
    holdRecord.unlock();   // the paint finishes; Stop gives the thread up
    owner.join();

    // The thread ends by itself on the exit message, its window with it.
    const Clock::time_point gone = Clock::now() + std::chrono::seconds(30);
    // The record is deleted by now, so only the window handle copied earlier may be used from here
    // on.
    while (IsWindow(window) && Clock::now() < gone) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(IsWindow(window));
}

}  // namespace
