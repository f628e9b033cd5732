// tavmir-host live on an X display: the plug-in's dialog appears as a window
// of the display while the input plays. Runs on a private Xvfb; skipped
// where Xvfb is not installed.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "apps/host/host_environment.h"
#include "apps/program_runner.h"
#include "platform/gfx_xvfb.h"
#include "platform/png_write.h"
#include "tests/test_signals.h"
#include "tests/apps/host/host_wav.h"

namespace {

std::string WriteNoise(const std::filesystem::path& folder, double seconds) {
    const std::string path = (folder / "input.wav").string();
    std::vector<int16_t> samples(static_cast<size_t>(seconds * 44100) * 2);
    uint32_t state = 7;
    for (size_t n = 0; n < samples.size(); n += 2) {
        samples[n] = static_cast<int16_t>(static_cast<int32_t>(test_signals::NextLcg(state) >> 16) - 32768) / 4;
        samples[n + 1] = samples[n];
    }
    return WriteWav16(path, samples, 2, 44100) ? path : "";
}

// A mapped top-level window of the display whose title is `title`, or 0.
Window MappedWindowTitled(Display* display, const char* title) {
    return FindXWindowTitled(display, DefaultRootWindow(display), title, XWindowSearch::MappedTopLevel);
}

// tavmir-host started with `arguments` on the private server, stdin from
// /dev/null and stderr into `errPath`.
pid_t StartHost(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                const std::string& errPath) {
    std::vector<std::string> environment = HostEnvironment(folder, XServer::Get().Name());
    std::vector<char*> env = EnvironmentPointers(environment);
    return SpawnProgram(BuiltProgram("tavmir-host"), arguments, {"/dev/null", -1, "", errPath}, env.data());
}

// The host's exit status once it has ended, or -1 (and it is killed) when
// it has not within a minute.
int WaitForHost(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 600 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The dialog's X window once it is mapped, or 0 after 20 s.
Window WaitForDialog(Display* x) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (const Window found = MappedWindowTitled(x, "Dialog"); found != 0) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

// Noise whose right ear hears it 13 samples (0.29 ms) later: a source on the left.
std::string WriteLeftNoise(const std::filesystem::path& folder, double seconds) {
    const std::string path = (folder / "left.wav").string();
    const size_t frames = static_cast<size_t>(seconds * 44100);
    std::vector<int16_t> samples(frames * 2);
    uint32_t state = 11;
    for (size_t n = 0; n < frames; ++n) {
        samples[2 * n] = static_cast<int16_t>((static_cast<int32_t>(test_signals::NextLcg(state) >> 16) - 32768) / 4);
        samples[2 * n + 1] = n >= 13 ? samples[2 * (n - 13)] : 0;
    }
    return WriteWav16(path, samples, 2, 44100) ? path : "";
}

}  // namespace

// The map style's snapshot, on the display and headless: the history lies
// flat (its bright cells in one band of rows, below the middle for a source
// on the left) and the time axis is labelled at its right end.
TEST(HostProgramMapStyle, TheSnapshotShowsTheSourceAsARowOfTheMap) {
    for (const bool onDisplay : {true, false}) {
        SCOPED_TRACE(onDisplay ? "Xvfb" : "headless");
        if (onDisplay && !XServer::Get().Running()) continue;
        const std::filesystem::path folder = FreshScratchFolder(onDisplay ? "host_map_x11" : "host_map_headless");
        const std::string input = WriteLeftNoise(folder, 3.0);
        ASSERT_FALSE(input.empty());
        const std::string snapshot = (folder / "map.png").string();
        const std::string errPath = (folder / "stderr.txt").string();
        std::vector<std::string> arguments{"--fast", "--set", "style=Map", "--set", "track=0.5", "--snapshot", snapshot,
                                           input};
        if (!onDisplay) arguments.insert(arguments.begin(), "--headless");
        const pid_t pid = StartHost(folder, arguments, errPath);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(WaitForHost(pid), 0) << ReadWholeFile(errPath);
        PngImage image{};
        ASSERT_TRUE(ReadPng(snapshot.c_str(), &image)) << snapshot;
        // The map: every coloured pixel (the colour map's; text and frame are grey).
        int32_t left = image.width, right = -1, top = image.height, bottom = -1;
        std::vector<int32_t> brightPerRow(static_cast<size_t>(image.height), 0);
        for (int32_t y = 0; y < image.height; ++y)
            for (int32_t x = 0; x < image.width; ++x) {
                const uint32_t pixel = image.pixels[static_cast<size_t>(y) * image.width + x];
                const uint32_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
                if (r == g && g == b) continue;
                left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
                if (r > 128 || g > 128) ++brightPerRow[static_cast<size_t>(y)];
            }
        ASSERT_GT(right - left, image.width / 2) << snapshot;
        ASSERT_GT(bottom - top, image.height / 3) << snapshot;
        // Bright cells fill whole rows across the map (a flat picture, not a
        // waterfall in perspective), and they lie on the left's side (below the middle).
        int32_t fullRows = 0, fullRowsBelow = 0;
        for (int32_t y = top; y <= bottom; ++y) {
            if (brightPerRow[static_cast<size_t>(y)] < (right - left) / 2) continue;
            ++fullRows;
            fullRowsBelow += y > (top + bottom) / 2 ? 1 : 0;
        }
        EXPECT_GT(fullRows, 0) << snapshot;
        EXPECT_EQ(fullRowsBelow, fullRows) << snapshot;
        // Text ("now", the readout) below the map: white pixels under its bottom edge.
        int32_t textBelow = 0;
        for (int32_t y = bottom + 2; y < image.height; ++y)
            for (int32_t x = left; x <= right; ++x)
                textBelow += image.pixels[static_cast<size_t>(y) * image.width + x] == 0xFFFFFFu ? 1 : 0;
        EXPECT_GT(textBelow, 30) << snapshot;
        FreePngImage(&image);
    }
}

TEST(HostProgramLive, DialogAppearsOnTheDisplayWhileTheInputPlays) {
    XServer& server = XServer::Get();
    if (!server.Running()) GTEST_SKIP() << "no Xvfb";
    const std::filesystem::path folder = FreshScratchFolder("host_x11_live");
    const std::string input = WriteNoise(folder, 3.0);
    ASSERT_FALSE(input.empty());

    const std::string snapshot = (folder / "live.png").string();
    const std::string errPath = (folder / "stderr.txt").string();
    const pid_t pid = StartHost(folder, {"--snapshot", snapshot, input}, errPath);
    ASSERT_GT(pid, 0);

    XSetErrorHandler(IgnoreXErrors);
    Display* x = XOpenDisplay(server.Name());
    ASSERT_NE(x, nullptr);
    EXPECT_NE(WaitForDialog(x), 0u) << "no mapped window titled Dialog on " << server.Name();
    XCloseDisplay(x);

    EXPECT_EQ(WaitForHost(pid), 0) << ReadWholeFile(errPath);
    EXPECT_TRUE(std::filesystem::exists(snapshot));
}

// What the user or the display does to the dialog's window while the input
// loops for ever: the run ends either way, with its last snapshot.
struct WindowFate {
    const char* name;
    bool kill;           // the client is killed (its connection cut), or its close box is used
    int status;
    const char* stderrHas;
};

void PrintTo(const WindowFate& fate, std::ostream* out) { *out << fate.name; }

class HostProgramWindowFate : public ::testing::TestWithParam<WindowFate> {};

TEST_P(HostProgramWindowFate, EndsTheRunWithItsSnapshot) {
    const WindowFate& fate = GetParam();
    XServer& server = XServer::Get();
    if (!server.Running()) GTEST_SKIP() << "no Xvfb";
    const std::filesystem::path folder = FreshScratchFolder(std::string("host_x11_") + fate.name);
    const std::string input = WriteNoise(folder, 1.0);
    ASSERT_FALSE(input.empty());
    const std::string snapshot = (folder / "last.png").string();
    const std::string errPath = (folder / "stderr.txt").string();
    const pid_t pid = StartHost(folder, {"--loop", "--snapshot", snapshot, input}, errPath);
    ASSERT_GT(pid, 0);

    XSetErrorHandler(IgnoreXErrors);
    Display* x = XOpenDisplay(server.Name());
    ASSERT_NE(x, nullptr);
    const Window dialog = WaitForDialog(x);
    if (dialog == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        XCloseDisplay(x);
        FAIL() << "no mapped window titled Dialog";
    }
    if (fate.kill) {
        XKillClient(x, dialog);
    } else {
        SendXCloseRequest(x, dialog);
    }
    XSync(x, False);
    XCloseDisplay(x);

    const std::string err = [&] {
        const int status = WaitForHost(pid);
        EXPECT_EQ(status, fate.status) << ReadWholeFile(errPath);
        return ReadWholeFile(errPath);
    }();
    EXPECT_NE(err.find(fate.stderrHas), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), fate.stderrHas[0] == '\0' ? 0 : 1) << err;
    EXPECT_TRUE(std::filesystem::exists(snapshot));
}

INSTANTIATE_TEST_SUITE_P(Fates, HostProgramWindowFate,
                         ::testing::Values(WindowFate{"killed", true, 2, "the display is gone"},
                                           WindowFate{"closed", false, 0, ""}),
                         [](const auto& info) { return std::string(info.param.name); });
