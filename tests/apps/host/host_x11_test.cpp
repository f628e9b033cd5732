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

}  // namespace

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
