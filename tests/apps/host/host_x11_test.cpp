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

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/host/host_environment.h"
#include "apps/program_runner.h"
#include "platform/gfx_xvfb.h"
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

// A mapped top-level window of the display whose title is `title`.
bool MappedWindowTitled(Display* display, const char* title) {
    return FindXWindowTitled(display, DefaultRootWindow(display), title, XWindowSearch::MappedTopLevel) != 0;
}

}  // namespace

TEST(HostProgramLive, DialogAppearsOnTheDisplayWhileTheInputPlays) {
    XServer& server = XServer::Get();
    if (!server.Running()) GTEST_SKIP() << "no Xvfb";
    const std::filesystem::path folder = FreshScratchFolder("host_x11_live");
    const std::string input = WriteNoise(folder, 3.0);
    ASSERT_FALSE(input.empty());

    std::vector<std::string> environment = HostEnvironment(folder, server.Name());
    std::vector<char*> env = EnvironmentPointers(environment);
    std::string program = BuiltProgram("tavmir-host");
    std::string snapshot = (folder / "live.png").string();
    const std::string errPath = (folder / "stderr.txt").string();
    const pid_t pid = SpawnProgram(program, {"--snapshot", snapshot, input}, {"/dev/null", -1, "", errPath}, env.data());
    ASSERT_GT(pid, 0);

    Display* x = XOpenDisplay(server.Name());
    ASSERT_NE(x, nullptr);
    bool appeared = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!appeared && std::chrono::steady_clock::now() < deadline) {
        appeared = MappedWindowTitled(x, "Dialog");
        if (!appeared) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(x);
    EXPECT_TRUE(appeared) << "no mapped window titled Dialog on " << server.Name();

    int status = 0;
    for (int i = 0; i < 600 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "tavmir-host did not end";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadWholeFile(errPath);
    EXPECT_TRUE(std::filesystem::exists(snapshot));
}
