// The plug-in's UI under a host that runs UIs through the show and idle
// interfaces (jalv -s), on a private Xvfb: the dialog is mapped as a window
// of its own with the waterfall painted, and closing it hides it while the
// plug-in goes on. Skipped where Xvfb is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
// After gtest: Xlib defines None.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "apps/host/host_environment.h"
#include "apps/jack_test_support.h"
#include "apps/program_runner.h"
#include "lv2/lv2_ports.h"
#include "lv2_programs.h"
#include "platform/gfx_xvfb.h"

namespace {

using namespace std::chrono_literals;
using namespace jack_test;

constexpr const char* kClient = "tavmir-lv2-ui";
constexpr const char* kDialogTitle = "Dialog";

bool Mapped(Display* display, Window window) {
    XWindowAttributes attributes;
    return window != 0 && XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

// The window's pixels as the screen shows them (read from the root window,
// the part on the screen only).
std::vector<unsigned long> Picture(Display* display, Window window) {
    std::vector<unsigned long> pixels;
    XWindowAttributes attributes;
    XWindowAttributes screen;
    const Window root = DefaultRootWindow(display);
    if (XGetWindowAttributes(display, window, &attributes) == 0 || XGetWindowAttributes(display, root, &screen) == 0)
        return pixels;
    int left = 0;
    int top = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, root, 0, 0, &left, &top, &child);
    const int x0 = std::max(left, 0);
    const int y0 = std::max(top, 0);
    const int width = std::min(left + attributes.width, screen.width) - x0;
    const int height = std::min(top + attributes.height, screen.height) - y0;
    if (width <= 0 || height <= 0) return pixels;
    XImage* image = XGetImage(display, root, x0, y0, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) return pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return pixels;
}

size_t PixelsDiffering(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    size_t differing = 0;
    for (size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i] ? 1 : 0;
    return differing;
}

// A window that goes away while it is looked at is no reason to end the test
// program (Xlib's default handler exits).
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

template <typename Condition>
bool WaitFor(Condition condition, Clock::duration limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(Lv2Ui, TheDialogShowsWithItsWaterfallAndClosingItHidesItWhileThePlugInRuns) {
    SKIP_WITHOUT_PROGRAM(kJalv);
    XServer& server = XServer::Get();
    if (!server.Running()) GTEST_SKIP() << "no Xvfb";
    const std::filesystem::path folder = TestFolder("lv2_ui");
    std::filesystem::remove_all(folder);   // no reports of an earlier run
    std::filesystem::create_directories(folder);
    JackRig rig;
    ASSERT_NO_FATAL_FAILURE(StartJackRig(&rig, folder));

    const PipedProgram jalv = SpawnPiped({kJalv, "-s", "-x", "-n", kClient, kLv2PluginUri},
                                         Lv2ProgramEnvironment({"JACK_DEFAULT_SERVER=" + rig.server.name,
                                                                std::string("DISPLAY=") + server.Name()},
                                                               folder),
                                         "/dev/null", folder / "jalv.stderr");
    ASSERT_GT(jalv.pid, 0);
    const pid_t pid = jalv.pid;
    const std::string errPath = jalv.errPath.string();
    struct Ending {
        pid_t pid;
        int stdinFd;
        JackRig* rig;
        ~Ending() {
            // Asked to leave (a killed client holds the server's cycles
            // up). jalv's loop around a shown UI takes the first request
            // for itself and then waits for another one.
            for (int ask = 0; ask < 2; ++ask) {
                kill(pid, SIGTERM);
                if (WaitFor([this] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 10s)) break;
            }
            WaitForExit(pid, 0s);   // killed if it is still there
            close(stdinFd);
            StopJackRig(rig);
        }
    } ending{pid, jalv.stdinFd, &rig};

    const std::string client = kClient;
    // Silence first: the dialog's picture without estimates.
    rig.player.playing.store(false);
    ASSERT_TRUE(WaitFor([&] { return jack_connect(rig.player.client, "tavmir-test-player:left",
                                                  (client + ":left_ear").c_str()) == 0; },
                        30s))
        << ReadWholeFile(errPath);
    ASSERT_EQ(jack_connect(rig.player.client, "tavmir-test-player:right", (client + ":right_ear").c_str()), 0);

    XSetErrorHandler(IgnoreXError);
    Display* x = XOpenDisplay(server.Name());
    ASSERT_NE(x, nullptr);
    Window dialog = 0;
    ASSERT_TRUE(WaitFor([&] {
        dialog = FindXWindowTitled(x, DefaultRootWindow(x), kDialogTitle, XWindowSearch::TopLevel);
        return Mapped(x, dialog);
    }, 30s))
        << "no mapped window titled " << kDialogTitle << ": " << ReadWholeFile(errPath);
    // Settled: the same picture half a second apart.
    std::vector<unsigned long> silent = Picture(x, dialog);
    ASSERT_TRUE(WaitFor([&] {
        std::this_thread::sleep_for(500ms);
        std::vector<unsigned long> now = Picture(x, dialog);
        const bool same = !now.empty() && now == silent;
        silent = std::move(now);
        return same;
    }, 60s)) << "the dialog never stopped changing in silence";
    // With the noise playing, the waterfall fills with the estimates: a
    // good part of the dialog changes.
    rig.player.playing.store(true);
    size_t changed = 0;
    EXPECT_TRUE(WaitFor([&] { return (changed = PixelsDiffering(Picture(x, dialog), silent)) >= silent.size() / 50; },
                        60s))
        << changed << " of " << silent.size() << " pixels changed";

    SendXCloseRequest(x, dialog);
    EXPECT_TRUE(WaitFor([&] { return !Mapped(x, dialog); }, 30s)) << "the dialog stayed on the display";
    XCloseDisplay(x);
    // The plug-in runs on: jalv is still there and its ports still carry the audio.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "jalv ended when the window closed: " << ReadWholeFile(errPath);
    EXPECT_EQ(jack_connect(rig.recorder.client, (client + ":left_ear_out").c_str(), "tavmir-test-recorder:left"), 0);
    const int64_t heard = rig.recorder.frames.load();
    EXPECT_TRUE(WaitFor([&] {
        const int64_t now = rig.recorder.frames.load();
        for (int64_t k = heard; k < now; ++k)
            if (rig.recorder.ears[0][k] != 0.0f) return true;
        return false;
    }, 30s)) << "no audio came out after the window closed";
    ExpectNoRaceInOurCode(folder);
}

}  // namespace
