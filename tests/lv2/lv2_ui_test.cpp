// The plug-in's UI on a private Xvfb under jalv's two faces, with noise
// playing through the plug-in. Console jalv -s runs it through the show and
// idle interfaces: the dialog is a window of its own with the waterfall
// painted, and closing it hides it while the plug-in goes on. jalv.gtk3
// embeds it (ui:parent): the dialog is mapped inside jalv's window with the
// waterfall painted, the audio goes on meanwhile, and closing jalv's window
// ends jalv cleanly although the parent goes before the UI. Skipped where
// Xvfb is missing.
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

// One host running the UI, on the test's own JACK server, fed by the test's
// player; the host is asked to leave at the end (a killed client holds the
// server's cycles up).
class Lv2UiUnderJalv : public ::testing::Test {
protected:
    void TearDown() override {
        if (x != nullptr) XCloseDisplay(x);
        if (pid > 0) {
            // jalv's loop around a shown UI takes the first request for
            // itself and then waits for another one.
            for (int ask = 0; ask < 2; ++ask) {
                kill(pid, SIGTERM);
                if (WaitFor([this] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 10s)) break;
            }
            WaitForExit(pid, 0s);   // killed if it is still there
        }
        if (stdinFd >= 0) close(stdinFd);
        if (rigStarted) StopJackRig(&rig);
    }

    // Starts the host on the words given (our URI is added), connects the
    // player to it in silence and waits for the dialog found by `search`
    // to be mapped.
    void StartHost(const char* name, std::vector<std::string> words, XWindowSearch search) {
        XServer& server = XServer::Get();
        if (!server.Running()) GTEST_SKIP() << "no Xvfb";
        folder = TestFolder(name);
        std::filesystem::remove_all(folder);   // no reports of an earlier run
        std::filesystem::create_directories(folder);
        ASSERT_NO_FATAL_FAILURE(StartJackRig(&rig, folder));
        rigStarted = true;
        words.insert(words.end(), {"-x", "-n", kClient, kLv2PluginUri});
        const PipedProgram host = SpawnPiped(
            words,
            Lv2ProgramEnvironment({"JACK_DEFAULT_SERVER=" + rig.server.name, std::string("DISPLAY=") + server.Name()},
                                  folder),
            "/dev/null", folder / "host.stderr");
        ASSERT_GT(host.pid, 0);
        pid = host.pid;
        stdinFd = host.stdinFd;
        errPath = host.errPath.string();

        const std::string client = kClient;
        rig.player.playing.store(false);
        ASSERT_TRUE(WaitFor([&] { return jack_connect(rig.player.client, "tavmir-test-player:left",
                                                      (client + ":left_ear").c_str()) == 0; },
                            30s))
            << ReadWholeFile(errPath);
        ASSERT_EQ(jack_connect(rig.player.client, "tavmir-test-player:right", (client + ":right_ear").c_str()), 0);

        XSetErrorHandler(IgnoreXError);
        x = XOpenDisplay(server.Name());
        ASSERT_NE(x, nullptr);
        ASSERT_TRUE(WaitFor([&] {
            dialog = FindXWindowTitled(x, DefaultRootWindow(x), kDialogTitle, search);
            return Mapped(x, dialog);
        }, 30s))
            << "no mapped window titled " << kDialogTitle << ": " << ReadWholeFile(errPath);
    }

    // The dialog settles in silence; with the noise playing, the waterfall
    // fills with the estimates: a good part of the dialog changes.
    void ExpectTheWaterfallPainted() {
        std::vector<unsigned long> silent = Picture(x, dialog);
        ASSERT_TRUE(WaitFor([&] {
            std::this_thread::sleep_for(500ms);
            std::vector<unsigned long> now = Picture(x, dialog);
            const bool same = !now.empty() && now == silent;
            silent = std::move(now);
            return same;
        }, 60s)) << "the dialog never stopped changing in silence";
        rig.player.playing.store(true);
        size_t changed = 0;
        EXPECT_TRUE(WaitFor([&] { return (changed = PixelsDiffering(Picture(x, dialog), silent)) >= silent.size() / 50; },
                            60s))
            << changed << " of " << silent.size() << " pixels changed";
    }

    // The plug-in still carries the audio: the recorder hears the noise.
    void ExpectAudioComingOut() {
        EXPECT_EQ(jack_connect(rig.recorder.client, (std::string(kClient) + ":left_ear_out").c_str(),
                               "tavmir-test-recorder:left"),
                  0);
        const int64_t heard = rig.recorder.frames.load();
        EXPECT_TRUE(WaitFor([&] {
            const int64_t now = rig.recorder.frames.load();
            for (int64_t k = heard; k < now; ++k)
                if (rig.recorder.ears[0][k] != 0.0f) return true;
            return false;
        }, 30s)) << "no audio came out";
    }

    JackRig rig;
    bool rigStarted = false;
    std::filesystem::path folder;
    pid_t pid = -1;
    int stdinFd = -1;
    std::string errPath;
    Display* x = nullptr;
    Window dialog = 0;
};

TEST_F(Lv2UiUnderJalv, ShownAsItsOwnWindowClosingItHidesItWhileThePlugInRuns) {
    SKIP_WITHOUT_PROGRAM(kJalv);
    ASSERT_NO_FATAL_FAILURE(StartHost("lv2_ui", {kJalv, "-s"}, XWindowSearch::TopLevel));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(ExpectTheWaterfallPainted());

    SendXCloseRequest(x, dialog);
    EXPECT_TRUE(WaitFor([&] { return !Mapped(x, dialog); }, 30s)) << "the dialog stayed on the display";
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "jalv ended when the window closed: " << ReadWholeFile(errPath);
    ExpectAudioComingOut();
    ExpectNoRaceInOurCode(folder);
}

TEST_F(Lv2UiUnderJalv, EmbeddedInTheHostsWindowAndTheHostClosesCleanly) {
    SKIP_WITHOUT_PROGRAM(kJalvGtk);
#ifdef TAVMIR_SANITIZER_PRELOAD
    // With a sanitizer runtime preloaded, jalv.gtk3 hangs inside gtk_init
    // (glibc's gettext lock) before it loads any plug-in; the layer's
    // embedding is checked under the sanitizers by the platform tests.
    GTEST_SKIP() << "jalv.gtk3 does not start with a sanitizer runtime preloaded";
#endif
    ASSERT_NO_FATAL_FAILURE(StartHost("lv2_ui_embedded", {kJalvGtk, "-s"}, XWindowSearch::WholeTree));
    if (IsSkipped()) return;
    // Inside jalv's window, not a window of its own.
    const Window root = DefaultRootWindow(x);
    Window hostWindow = dialog;
    for (Window parent = 0; hostWindow != 0; hostWindow = parent) {
        Window rootOfTree = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(x, hostWindow, &rootOfTree, &parent, &children, &count) == 0) parent = 0;
        if (children != nullptr) XFree(children);
        if (parent == root) break;
    }
    ASSERT_NE(hostWindow, 0u);
    EXPECT_NE(hostWindow, dialog) << "the dialog is a window of its own";
    EXPECT_EQ(FindXWindowTitled(x, root, kDialogTitle, XWindowSearch::TopLevel), 0u);
    ASSERT_NO_FATAL_FAILURE(ExpectTheWaterfallPainted());
    ExpectAudioComingOut();

    // Closing jalv's window destroys the parent before the UI's cleanup.
    SendXCloseRequest(x, hostWindow);
    XCloseDisplay(x);
    x = nullptr;
    const pid_t host = pid;
    pid = -1;
    EXPECT_EQ(WaitForExit(host, 60s), 0) << ReadWholeFile(errPath);
    const std::string errors = ReadWholeFile(errPath);
    for (const char* fault : {"Sanitizer", "runtime error", "X Error", "refused"})
        EXPECT_EQ(errors.find(fault), std::string::npos) << errors;
    ExpectNoRaceInOurCode(folder);
}

}  // namespace
