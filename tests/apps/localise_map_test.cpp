// tavmir-localise --plot: the time bins of the record, the picture's text
// never meeting at any length and size, the colour map's rising
// brightness, and a moving source's track and estimates read back from the
// written picture's pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/common/sound_file.h"
#include "apps/localise/map_picture.h"
#include "apps/localise/map_record.h"
#include "apps/common/hrir_set.h"
#include "apps/common/signal_tools.h"
#include "apps/render/binaural_render.h"
#include "platform/png_write.h"
#include "program_runner.h"

namespace fs = std::filesystem;

namespace {

// WriteWalk and the named-sources test load this SOFA file from its installed path, and a failed
// load ends them with the loader's message.
constexpr const char* kKemarSofa = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
// The time step of one analysis frame, 2200 samples at 44100 Hz or about 49.9 ms. The record tests
// and the reading of the walk's picture both count time in it.
constexpr double kFrameSeconds = 2200.0 / 44100.0;

std::string MitDatabase() { return std::string(TAVMIR_BUILD_DIR) + "/Database/SetupTavmir_MIT.dat"; }

// Frame f of a synthetic run: its column, estimate and track positions.
struct SyntheticFrame {
    // One value for each position, in position order.
    std::vector<double> column;
    // A position index, from 0 to positions - 1, as is the track below.
    int32_t estimate;
    int32_t track;
};

// Depends on f and positions alone, so the test can compute a frame again instead of storing it.
// The estimate moves on every frame while the track holds for three, which keeps the two apart:
// with 3 positions, frame 10 has estimate 1, track 0 and the column 3, 3.25, 3.5.
SyntheticFrame Synthetic(int64_t f, int32_t positions) {
    SyntheticFrame frame;
    frame.estimate = static_cast<int32_t>(f % positions);
    frame.track = static_cast<int32_t>((f / 3) % positions);
    for (int32_t p = 0; p < positions; ++p) frame.column.push_back(static_cast<double>(f % 7) + 0.25 * p);
    return frame;
}

// Feeds the record one frame at a time, then recomputes each bin directly from the same synthetic
// frames. Sums, counts and track ranges must come out as if the final bin width had been known
// from the start, however many times the bins were merged on the way.
TEST(MapRecord, BinsMergeInPairsAndKeepEveryFrame) {
    constexpr int32_t kPositions = 3;
    for (int32_t capacity : {2, 4, 6, 1000}) {
        // Zero frames must leave an empty record with one frame per bin. The odd counts leave a
        // last bin that is only partly filled once bins hold more than one frame.
        for (int64_t frames : {0, 1, 7, 10, 33}) {
            SCOPED_TRACE("capacity " + std::to_string(capacity) + ", " + std::to_string(frames) + " frames");
            MapRecord record;
            MakeMapRecord(&record, kPositions, kFrameSeconds, capacity);
            for (int64_t f = 0; f < frames; ++f) {
                const SyntheticFrame frame = Synthetic(f, kPositions);
                RecordMapFrame(&record, frame.column.data(), frame.estimate, frame.track);
            }
            // The finest power-of-two binning that fits.
            int64_t perBin = 1;
            while ((frames + perBin - 1) / perBin > capacity) perBin *= 2;
            EXPECT_EQ(record.framesPerBin, perBin);
            ASSERT_EQ(record.binCount, (frames + perBin - 1) / perBin);
            EXPECT_NEAR(MapRecordSeconds(record), frames * kFrameSeconds, 1e-9);
            for (int32_t bin = 0; bin < record.binCount; ++bin) {
                // The last bin ends at the last frame, not at its full width: 33 frames at 16 per
                // bin give 0-16, 16-32 and 32-33, so its mean and its end time rest on one frame.
                const int64_t first = bin * perBin, end = std::min(frames, first + perBin);
                EXPECT_EQ(record.binFrames[static_cast<size_t>(bin)], end - first);
                EXPECT_NEAR(MapBinStartSeconds(record, bin), first * kFrameSeconds, 1e-9);
                EXPECT_NEAR(MapBinEndSeconds(record, bin), end * kFrameSeconds, 1e-9);
                // These start outside the valid range on both sides, so the first frame of the bin
                // sets both. The rounded-up bin count means each bin has at least one frame.
                int32_t low = kPositions, high = -1;
                for (int32_t p = 0; p < kPositions; ++p) {
                    double sum = 0.0;
                    uint32_t estimates = 0;
                    for (int64_t f = first; f < end; ++f) {
                        const SyntheticFrame frame = Synthetic(f, kPositions);
                        sum += frame.column[static_cast<size_t>(p)];
                        // Estimates are counted per bin and position, not averaged, so merging two
                        // bins has to add their counts.
                        estimates += frame.estimate == p ? 1 : 0;
                        low = std::min(low, frame.track);
                        high = std::max(high, frame.track);
                    }
                    EXPECT_NEAR(MapBinMean(record, bin, p), sum / static_cast<double>(end - first), 1e-12);
                    // The counts lie bin by bin, with the positions of one bin next to each other.
                    EXPECT_EQ(record.estimateCounts[static_cast<size_t>(bin * kPositions + p)], estimates);
                }
                const size_t b = static_cast<size_t>(bin);
                // First and last follow the order of time while low and high are the extremes, and
                // they can differ. Frames 0 to 15 with 3 positions start at track 0 and end at 15
                // / 3 = 5, 5 % 3 = 2; over 0 to 11 the end would again be 2.
                EXPECT_EQ(record.trackFirst[b], Synthetic(first, kPositions).track);
                EXPECT_EQ(record.trackLast[b], Synthetic(end - 1, kPositions).track);
                EXPECT_EQ(record.trackLow[b], low);
                EXPECT_EQ(record.trackHigh[b], high);
            }
        }
    }
}

// Right and bottom are exclusive, so rectangles that share just an edge do not overlap: one ending
// at 10 and one starting at 10 are apart.
bool Overlap(const FtRect& a, const FtRect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Gives the corners as left,top - right,bottom for the failure messages.
std::string Describe(const FtRect& r) {
    return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + " - " + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + "]";
}

// A source sweeping the positions, with a track, estimates and source marks.
MapRecord SweepRecord(double seconds) {
    constexpr int32_t kPositions = 37;
    MapRecord record;
    // No capacity is given here, so the record takes its default and the long runs are binned as
    // they would be for a caller that leaves it out.
    MakeMapRecord(&record, kPositions, kFrameSeconds);
    const int64_t frames = static_cast<int64_t>(seconds / kFrameSeconds);
    std::vector<double> column(kPositions);
    for (int64_t f = 0; f < frames; ++f) {
        // The sweep is scaled to the length, so a short and a long run both climb from position 0
        // to the mid-thirties. One second gives 20 frames and a divisor of 4, so the last frame
        // peaks at 19 * 7 / 4 = 33. The max keeps the divisor from being zero below five frames.
        const int32_t peak = static_cast<int32_t>(f * 7 / std::max<int64_t>(1, frames / 5)) % kPositions;
        for (int32_t p = 0; p < kPositions; ++p) column[static_cast<size_t>(p)] = p == peak ? 1.5 : 0.01;
        RecordMapFrame(&record, column.data(), peak, peak);
        // Spreads the 37 positions over -90 to +90 degrees in steps of 5, so peak 12 lies at -30.
        const double source = -90.0 + 180.0 * peak / (kPositions - 1);
        if (f % 5 == 0) RecordMapSources(&record, &source, 1);
    }
    return record;
}

// Draws each record at three sizes and checks the boxes the drawing reports for its text, not the
// pixels. The long title and subtitle force the tight case, and the lengths from one second to two
// hours call for very different time labels.
TEST(MapPicture, NoTextMeetsAnotherTheMapOrTheEdgeAtAnyLengthAndSize) {
    const struct {
        int32_t width, height;
    } sizes[] = {{640, 360}, {kMapPictureWidth, kMapPictureHeight}, {1920, 1080}};
    MapPictureText text;
    text.title = "Azimuth over time: a recording with a rather long name that has to be cut somewhere.wav";
    text.subtitle = "16 bands 80 ... 3000 Hz, 2200-sample frames at 44100 Hz, many frames, database SetupTavmir_MIT.dat";
    text.trackSeconds = 0.5;
    for (double seconds : {1.0, 7.3, 95.0, 3600.0, 7200.0}) {
        const MapRecord record = SweepRecord(seconds);
        for (const auto& size : sizes) {
            SCOPED_TRACE(std::to_string(seconds) + " s at " + std::to_string(size.width) + "x" +
                         std::to_string(size.height));
            MapPicture picture;
            std::string error;
            ASSERT_TRUE(DrawMapPicture(record, text, size.width, size.height, &picture, &error)) << error;
            ASSERT_EQ(picture.pixels.size(), static_cast<size_t>(size.width) * size.height);
            const MapLayout& layout = picture.layout;
            // Grown by one pixel on each side, so text that just touches the map or the colour bar
            // fails as well, although Overlap itself lets touching edges pass.
            FtRect framedPlot = layout.plot, framedBar = layout.colourBar;
            framedPlot.left -= 1, framedPlot.top -= 1, framedPlot.right += 1, framedPlot.bottom += 1;
            framedBar.left -= 1, framedBar.top -= 1, framedBar.right += 1, framedBar.bottom += 1;
            int32_t belowPlot = 0;
            for (size_t i = 0; i < picture.textBoxes.size(); ++i) {
                const FtRect& box = picture.textBoxes[i];
                EXPECT_TRUE(box.left >= 0 && box.top >= 0 && box.right <= size.width && box.bottom <= size.height)
                    << Describe(box);
                EXPECT_FALSE(Overlap(box, framedPlot)) << Describe(box);
                EXPECT_FALSE(Overlap(box, framedBar)) << Describe(box);
                // Comparing with the earlier boxes alone covers each pair once and leaves out a
                // box against itself.
                for (size_t j = 0; j < i; ++j)
                    EXPECT_FALSE(Overlap(box, picture.textBoxes[j]))
                        << Describe(box) << " meets " << Describe(picture.textBoxes[j]);
                // A label at the right end of the time axis may stick out past the map, so a tenth
                // of the width is allowed, 64 pixels at 640. Text that reaches further right is
                // not counted.
                belowPlot += box.top >= layout.plot.bottom && box.right <= layout.plot.right + size.width / 10 ? 1 : 0;
            }
            // At least two time labels and the axis title.
            EXPECT_GE(belowPlot, 3);
            EXPECT_GE(layout.plot.right - layout.plot.left, size.width / 2);
            EXPECT_GE(layout.plot.bottom - layout.plot.top, size.height / 2);
        }
    }
}

// Weighs the bytes of a 0xRRGGBB colour with the Rec. 709 factors. These add up to 1, so the
// result runs from 0 for black to 255 for white; pure red gives about 54.
double Luminance(uint32_t colour) {
    return 0.2126 * ((colour >> 16) & 0xFF) + 0.7152 * ((colour >> 8) & 0xFF) + 0.0722 * (colour & 0xFF);
}

TEST(MapPicture, TheColourMapGrowsSteadilyBrighter) {
    // Below the luminance of black, so the first colour passes even if it is black.
    double previous = -1.0;
    for (int32_t i = 0; i <= 64; ++i) {
        const double luminance = Luminance(MapColour(i / 64.0));
        EXPECT_GT(luminance, previous) << "at " << i / 64.0;
        previous = luminance;
    }
    // Values outside 0 to 1 must take the colour of the nearer end.
    EXPECT_EQ(MapColour(-1.0), MapColour(0.0));
    EXPECT_EQ(MapColour(2.0), MapColour(1.0));
    // A steady rise could still be too faint to see, so the ends must also lie more than 150 of
    // the 255 steps apart.
    EXPECT_GT(Luminance(MapColour(1.0)) - Luminance(MapColour(0.0)), 150.0);
}

constexpr double kWalkSeconds = 6.0;
// The renderer and the check of the picture share this path, so the expected azimuth changes along
// with the sound.
const std::vector<double> kWalkPath{-60.0, 60.0, -60.0};

// Noise walking along kWalkPath, rendered through the KEMAR pairs.
void WriteWalk(const fs::path& path) {
    HrirSet set;
    std::string error;
    ASSERT_TRUE(LoadSofaHrirSet(kKemarSofa, &set, &error)) << error;
    NoiseGenerator generator;
    SeedNoiseGenerator(&generator, 5);
    const std::vector<double> source = GaussianNoise(&generator, static_cast<size_t>(kWalkSeconds * 44100.0), 0.1);
    RenderOptions options;
    options.pathAzimuthsDeg = kWalkPath;
    std::vector<double> stereo;
    int32_t rate = 0;
    ASSERT_TRUE(RenderBinaural(set, source, 44100.0, options, &stereo, &rate, &error)) << error;
    // The samples of the two ears are interleaved, so the frame count is half the vector's size.
    ASSERT_TRUE(WriteWav16(path.string(), stereo.data(), static_cast<int64_t>(stereo.size() / 2), 2, rate, &error))
        << error;
}

TEST(LocalisePlot, AWalkingSourcesTrackAndEstimatesAreDrawnWhereItWalked) {
    const fs::path scratch = FreshScratchFolder("localise_plot");
    const fs::path input = scratch / "walk.wav";
    WriteWalk(input);
    const fs::path plot = scratch / "walk.png";
    const ProgramResult run = RunProgram(BuiltProgram("tavmir-localise"),
                                         {"--db", MitDatabase(), "--track", "0.3", "--plot", plot.string(),
                                          input.string()},
                                         scratch);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    PngImage image{};
    ASSERT_TRUE(ReadPng(plot.string().c_str(), &image));
    EXPECT_EQ(image.width, kMapPictureWidth);
    EXPECT_EQ(image.height, kMapPictureHeight);
    // The pixels are copied and the image freed at once, so a failed ASSERT further down leaves
    // nothing behind.
    const std::vector<uint32_t> pixels(image.pixels, image.pixels + static_cast<size_t>(image.width) * image.height);
    FreePngImage(&image);
    MapLayout layout;
    std::string error;
    // The layout is computed again from the size alone, which tells where the map lies in the
    // written picture without help from the tool.
    ASSERT_TRUE(LayOutMapPicture(kMapPictureWidth, kMapPictureHeight, &layout, &error)) << error;
    // The size checks above let the test go on, so this one has to stop it before the loops index
    // with the expected width.
    ASSERT_EQ(pixels.size(), static_cast<size_t>(kMapPictureWidth) * kMapPictureHeight);
    // The map covers whole frames only: 6 s hold 120 of them, about 5.986 s. The share of the walk
    // below is still taken of the full 6 s, because the sound itself lasts that long.
    const double seconds = std::floor(kWalkSeconds / kFrameSeconds) * kFrameSeconds;
    // Per column of the map: the rows of the track's colour; every pixel of a dot's fill.
    int32_t columns = 0, trackColumns = 0, trackNear = 0, dotPixels = 0, dotsNear = 0;
    for (int32_t x = layout.plot.left; x < layout.plot.right; ++x) {
        ++columns;
        const double truth = PathAzimuthDeg(kWalkPath, MapSecondsOfColumn(layout, x, seconds) / kWalkSeconds);
        double rowSum = 0.0;
        int32_t rows = 0;
        for (int32_t y = layout.plot.top; y < layout.plot.bottom; ++y) {
            const uint32_t pixel = pixels[static_cast<size_t>(y) * kMapPictureWidth + static_cast<size_t>(x)];
            // Only exact matches count, so a pixel of a blended shade belongs to neither the track
            // nor a dot.
            if (pixel == kMapTrackColour) {
                rowSum += y;
                ++rows;
            } else if (pixel == kMapEstimateColour) {
                ++dotPixels;
                dotsNear += std::fabs(MapAzimuthOfRow(layout, y) - truth) <= 15.0 ? 1 : 0;
            }
        }
        // Without this the mean row would divide by zero. A column lacking the track is not
        // forgotten, since it keeps trackColumns down for the check after the loop.
        if (rows == 0) continue;
        ++trackColumns;
        // The track lags the walk by about its time constant (some 7 degrees here).
        const double drawn = MapAzimuthOfRow(layout, static_cast<int32_t>(std::lround(rowSum / rows)));
        trackNear += std::fabs(drawn - truth) <= 20.0 ? 1 : 0;
    }
    EXPECT_GE(trackColumns, columns * 9 / 10) << "the track spans the run";
    EXPECT_GE(trackNear, trackColumns * 9 / 10) << trackNear << " of " << trackColumns << " columns near the walk";
    EXPECT_GT(dotPixels, 1000);
    // A share, not all: single frames may be estimated wrongly, and a dot's fill reaches above and
    // below its centre.
    EXPECT_GE(dotsNear, dotPixels * 8 / 10) << dotsNear << " of " << dotPixels << " dot pixels near the walk";
}

// Sources named with --sources are marked on the map where they stand.
TEST(LocalisePlot, NamedSourcesAreMarkedAtTheirAzimuth) {
    const fs::path scratch = FreshScratchFolder("localise_plot_sources");
    const fs::path input = scratch / "still.wav";
    HrirSet set;
    std::string error;
    ASSERT_TRUE(LoadSofaHrirSet(kKemarSofa, &set, &error)) << error;
    NoiseGenerator generator;
    SeedNoiseGenerator(&generator, 9);
    const std::vector<double> source = GaussianNoise(&generator, 3 * 44100, 0.1);
    RenderOptions options;
    options.azimuthDeg = 40.0;
    std::vector<double> stereo;
    int32_t rate = 0;
    ASSERT_TRUE(RenderBinaural(set, source, 44100.0, options, &stereo, &rate, &error)) << error;
    ASSERT_TRUE(WriteWav16(input.string(), stereo.data(), static_cast<int64_t>(stereo.size() / 2), 2, rate, &error))
        << error;
    const fs::path plot = scratch / "still.png";
    // The run without --sources comes first and must show no pixel of the mark colour, which
    // proves that the pixels counted in the second run are marks. Both runs write the same picture
    // path.
    for (const bool named : {false, true}) {
        std::vector<std::string> arguments{"--db", MitDatabase(), "--plot", plot.string()};
        if (named) arguments.insert(arguments.end(), {"--sources", "1"});
        arguments.push_back(input.string());
        const ProgramResult run = RunProgram(BuiltProgram("tavmir-localise"), arguments, scratch);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        PngImage image{};
        ASSERT_TRUE(ReadPng(plot.string().c_str(), &image));
        MapLayout layout;
        ASSERT_TRUE(LayOutMapPicture(image.width, image.height, &layout, &error)) << error;
        int32_t marked = 0, near = 0;
        for (int32_t y = layout.plot.top; y < layout.plot.bottom; ++y)
            for (int32_t x = layout.plot.left; x < layout.plot.right; ++x)
                if (image.pixels[static_cast<size_t>(y) * image.width + static_cast<size_t>(x)] == kMapSourceColour) {
                    ++marked;
                    near += std::fabs(MapAzimuthOfRow(layout, y) - 40.0) <= 10.0 ? 1 : 0;
                }
        FreePngImage(&image);
        if (!named) {
            EXPECT_EQ(marked, 0) << "no marks without --sources";
        } else {
            // A minimum count is needed as well, since the share below would hold with no marks at
            // all.
            EXPECT_GT(marked, 100);
            EXPECT_GE(near, marked * 9 / 10) << near << " of " << marked << " mark pixels near +40";
        }
    }
}

TEST(LocalisePlot, APictureThatCannotBeWrittenFailsAtOnceAndTheInputStays) {
    const fs::path scratch = FreshScratchFolder("localise_plot_errors");
    const fs::path input = scratch / "walk.wav";
    WriteWalk(input);
    // Kept to compare at the end, because the first case names the input itself as the picture and
    // writing there would destroy the recording.
    const std::string before = ReadWholeFile(input);
    const struct {
        std::string plot;
        const char* says;
    } cases[] = {{input.string(), "it is the input"},
                 {(scratch / "no-such-folder" / "x.png").string(), "cannot"},
                 {scratch.string(), "it is a folder"}};
    for (const auto& c : cases) {
        const ProgramResult run = RunProgram(BuiltProgram("tavmir-localise"),
                                             {"--db", MitDatabase(), "--csv", (scratch / "rows.csv").string(),
                                              "--plot", c.plot, input.string()},
                                             scratch);
        EXPECT_EQ(run.exitStatus, 2) << c.plot;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(fs::exists(scratch / "rows.csv"));
    }
    EXPECT_EQ(ReadWholeFile(input), before);
}

}  // namespace
