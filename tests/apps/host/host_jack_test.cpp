// tavmir-host as a JACK client, live, against a JACK server of the test's
// own (tests/apps/jack_test_support.h: dummy driver, no real-time rights, a
// name of the build tree's own so that parallel trees never meet). A player
// client of the test plays a binaural noise from a known azimuth into the
// host's inputs; a recorder client records the host's outputs, which must
// carry the input on without a break, whatever the host is doing.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sndfile.h>

#include "apps/host/host_environment.h"
#include "apps/host/host_picture.h"
#include "apps/jack_test_support.h"
#include "apps/localise/localiser_run.h"
#include "apps/program_runner.h"

namespace {

using namespace jack_test;

std::filesystem::path Folder() { return TestFolder("host_jack"); }

// ---------------------------------------------------------------------------
// The host under test

using HostProcess = PipedProgram;

HostProcess SpawnHost(std::vector<std::string> arguments, const std::string& server) {
    const std::filesystem::path folder = Folder();
    arguments.insert(arguments.begin(), BuiltProgram("tavmir-host"));
    return SpawnPiped(arguments, JackClientEnvironment(folder, server), folder / "stdout.txt", folder / "stderr.txt");
}

void Say(const HostProcess& host, const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(host.stdinFd, text.data(), text.size()), static_cast<ssize_t>(text.size())) << line;
}

// Exit status, or -1 when it had to be killed.
int WaitForHost(HostProcess* host, Clock::duration limit) {
    if (host->pid <= 0) return -1;
    const int status = WaitForExit(host->pid, limit);
    host->pid = -1;
    if (host->stdinFd >= 0) close(host->stdinFd);
    host->stdinFd = -1;
    return status;
}

// The host's report of its buffers (--debug-output), taken apart.
struct BufferReport {
    bool found = false;
    long long processed = 0, passedBy = 0, insideBrackets = 0, brackets = 0, streamChange = 0, outside = 0;
};

BufferReport ReadBufferReport(const std::string& err) {
    BufferReport report;
    const size_t line = err.rfind("jack: ", err.find(" buffers processed, "));
    if (line == std::string::npos) return report;
    report.found = std::sscanf(err.c_str() + line,
                               "jack: %lld buffers processed, %lld passed by: %lld inside %lld state changes, %lld "
                               "while the stream changed, %lld outside both",
                               &report.processed, &report.passedBy, &report.insideBrackets, &report.brackets,
                               &report.streamChange, &report.outside) == 6;
    return report;
}

bool WriteStretch(const std::string& path, const Recorder& recorder, int64_t first, int64_t frames) {
    SF_INFO info{};
    info.samplerate = kRateHz;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    std::vector<float> interleaved;
    for (int64_t k = first; k < first + frames; ++k) {
        interleaved.push_back(recorder.ears[0][k]);
        interleaved.push_back(recorder.ears[1][k]);
    }
    const bool written = sf_writef_float(file, interleaved.data(), frames) == frames;
    sf_close(file);
    return written;
}

class HostJackTest : public ::testing::Test {
protected:
    // Waits until the recorder has heard `seconds` of the host's outputs
    // since they were connected (a busy machine takes longer; the deadline
    // is generous). Whether what it heard is right is checked afterwards.
    bool WaitUntilHeard(double seconds) {
        return WaitForRecordedFrame(connectedAtFrame + static_cast<int64_t>(seconds * kRateHz));
    }
    bool WaitForRecordedFrame(int64_t until) {
        const Clock::time_point deadline = Clock::now() + 120s;
        while (rig.recorder.frames.load(std::memory_order_acquire) < until) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // Waits until the host has printed `text` on its stdout.
    bool WaitForOutput(const std::string& text) {
        const Clock::time_point deadline = Clock::now() + 60s;
        while (ReadWholeFile(host.outPath).find(text) == std::string::npos) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // Waits until the server has run `seconds` more of cycles, as the
    // recorder counts them.
    bool WaitForCycles(double seconds) {
        return WaitForRecordedFrame(rig.recorder.frames.load(std::memory_order_acquire) +
                                    static_cast<int64_t>(seconds * kRateHz));
    }

    void SetUp() override {
        std::filesystem::remove_all(Folder());
        ASSERT_NO_FATAL_FAILURE(StartJackRig(&rig, Folder(), kSourceAzimuthDeg));
    }

    void TearDown() override {
        if (host.pid > 0) WaitForHost(&host, 0s);   // killed: a failed test leaves nothing running
        StopJackRig(&rig);
    }

    // Starts the host on the player's ports and records its outputs once
    // they exist.
    void StartHost(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(),
                         {"--jack", "--headless", "--debug-output", "--connect",
                          "tavmir-test-player:left,tavmir-test-player:right"});
        host = SpawnHost(arguments, rig.server.name);
        ASSERT_GT(host.pid, 0);
        // Its ports take connections once it is active.
        const Clock::time_point deadline = Clock::now() + 30s;
        while (jack_connect(rig.recorder.client, "tavmir-host:left_ear_out", "tavmir-test-recorder:left") != 0) {
            ASSERT_LT(Clock::now(), deadline) << "tavmir-host never became active: " << ReadWholeFile(host.errPath);
            ASSERT_EQ(waitpid(host.pid, nullptr, WNOHANG), 0) << "tavmir-host ended: " << ReadWholeFile(host.errPath);
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(jack_connect(rig.recorder.client, "tavmir-host:right_ear_out", "tavmir-test-recorder:right"), 0);
        connectedAtFrame = rig.recorder.frames.load(std::memory_order_acquire);
    }

    JackRig rig;
    int64_t connectedAtFrame = 0;   // what the recorder had when the host's outputs were connected
    HostProcess host;
};

TEST_F(HostJackTest, LocalisesALiveSourceAndPassesEveryBufferThrough) {
    const std::string snapshot = (Folder() / "live.png").string();
    StartHost({"--snapshot", snapshot});
    ASSERT_TRUE(WaitUntilHeard(3.0)) << "the server stopped running cycles";
    const int64_t heardBeforeQuit = rig.recorder.frames.load(std::memory_order_acquire);
    Say(host, "quit");
    ASSERT_EQ(WaitForHost(&host, 60s), 0) << ReadWholeFile(host.errPath);
    CloseJackRigClients(&rig);
    const std::string err = ReadWholeFile(host.errPath);
    EXPECT_NE(err.find("jack: client \"tavmir-host\" at 44100 Hz, 512-frame buffers"), std::string::npos) << err;

    // No property changed: every buffer went through Process.
    const BufferReport report = ReadBufferReport(err);
    ASSERT_TRUE(report.found) << err;
    EXPECT_GT(report.processed, 200) << err;   // three seconds are 258 buffers
    EXPECT_EQ(report.passedBy, 0) << err;
    EXPECT_EQ(report.brackets, 0) << err;

    const PassThrough passed = CheckPassThrough(rig.recorder, BinauralNoise(kSourceAzimuthDeg));
    ASSERT_GE(passed.firstFrame, 0) << "the recorder never heard the host";
    EXPECT_GT(passed.matchedFrames, 2 * kRateHz);
    ExpectUnbrokenUntilQuit(passed, heardBeforeQuit, rig.recorder);

    // What the plug-in analysed is what it passed on: the batch localiser's
    // path over the same samples finds the source.
    const std::string stretch = (Folder() / "passed.wav").string();
    ASSERT_TRUE(WriteStretch(stretch, rig.recorder, passed.firstFrame, passed.matchedFrames));
    LocaliserOptions options;
    options.inputPath = stretch;
    options.analysis.databasePath = std::string(TAVMIR_BUILD_DIR) + "/Database/SetupTavmir_MIT.dat";
    LocaliserSummary summary;
    std::string error;
    ASSERT_TRUE(RunLocaliser(options, false, &summary, &error)) << error;
    EXPECT_GT(summary.framesWithEstimate, 30);
    EXPECT_NEAR(summary.modeAzimuthDeg, kSourceAzimuthDeg, 5.0);
    EXPECT_GT(summary.modeFrames * 2, summary.framesWithEstimate);

    // The display drew the waterfall of what came in.
    Picture picture;
    ASSERT_TRUE(ReadPng(snapshot, &picture)) << snapshot;
    EXPECT_GT(CountPixels(picture, 2, 40, picture.width - 2, picture.height - 2, Coloured), 50);
}

TEST_F(HostJackTest, ChangesPassBuffersByOnlyInsideTheirBracketsAndTheOutputNeverStops) {
    StartHost({});
    ASSERT_TRUE(WaitUntilHeard(0.5));
    Say(host, "set bands 24");
    Say(host, "set low 100");
    ASSERT_TRUE(WaitForCycles(0.3));
    Say(host, "stop");
    ASSERT_TRUE(WaitForOutput("stopped\n"));
    ASSERT_TRUE(WaitForCycles(0.3));   // held: about 26 buffers pass by
    Say(host, "start");
    ASSERT_TRUE(WaitForCycles(0.3));
    ASSERT_EQ(jack_set_buffer_size(rig.player.client, 256), 0);
    ASSERT_TRUE(WaitForCycles(0.7));
    const int64_t heardBeforeQuit = rig.recorder.frames.load(std::memory_order_acquire);
    Say(host, "quit");
    ASSERT_EQ(WaitForHost(&host, 60s), 0) << ReadWholeFile(host.errPath);
    CloseJackRigClients(&rig);

    const std::string out = ReadWholeFile(host.outPath);
    EXPECT_NE(out.find("\"Bands for Gammatone filters\" = 24\n"), std::string::npos) << out;
    EXPECT_NE(out.find("stopped\nstarted\n"), std::string::npos) << out;
    const std::string err = ReadWholeFile(host.errPath);
    // The new buffer size reached the effect (its channel description follows it).
    EXPECT_NE(err.find("jack: stream now 44100 Hz, 256-frame buffers (the effect's channels hold 256)"),
              std::string::npos)
        << err;

    const BufferReport report = ReadBufferReport(err);
    ASSERT_TRUE(report.found) << err;
    EXPECT_EQ(report.outside, 0) << err;
    EXPECT_GE(report.insideBrackets, 10) << err;   // at least the console's stop
    EXPECT_GE(report.brackets, 4) << err;          // bands, low, the hold, the stream change
    EXPECT_EQ(report.passedBy, report.insideBrackets + report.streamChange) << err;
    EXPECT_GT(report.processed, 100) << err;       // processing went on after each change

    // Whatever was going on, the pass-through never broke, across the new buffer size too.
    const PassThrough passed = CheckPassThrough(rig.recorder, BinauralNoise(kSourceAzimuthDeg));
    ASSERT_GE(passed.firstFrame, 0) << "the recorder never heard the host";
    EXPECT_GT(passed.matchedFrames, 2 * kRateHz);
    ExpectUnbrokenUntilQuit(passed, heardBeforeQuit, rig.recorder);
}

TEST_F(HostJackTest, AServerThatGoesAwayEndsTheRunWithStatusTwo) {
    const std::string snapshot = (Folder() / "last.png").string();
    StartHost({"--snapshot", snapshot});
    ASSERT_TRUE(WaitUntilHeard(1.0));
    CloseJackRigClients(&rig);
    ASSERT_TRUE(StopServer(&rig.server));
    const int status = WaitForHost(&host, 30s);   // no hang: a host still there is killed
    const std::string err = ReadWholeFile(host.errPath);
    EXPECT_EQ(status, 2) << err;
    EXPECT_NE(err.find("tavmir-host: the JACK server shut down"), std::string::npos) << err;
    EXPECT_NE(err.find("; the run ends\n"), std::string::npos) << err;
    // The display's last state was shown before the end.
    Picture picture;
    EXPECT_TRUE(ReadPng(snapshot, &picture)) << snapshot;
}

// A server stopped (SIGSTOP) while the host runs: quit gives up on the
// client after the close wait, writes the snapshot and ends with status 2.
TEST_F(HostJackTest, AFrozenServerDoesNotHoldQuitForEver) {
    const std::string snapshot = (Folder() / "frozen.png").string();
    StartHost({"--snapshot", snapshot});
    ASSERT_TRUE(WaitUntilHeard(1.0));
    ASSERT_EQ(kill(rig.server.pid, SIGSTOP), 0);
    Say(host, "quit");
    const int status = WaitForHost(&host, 60s);   // no hang: a host still there is killed
    // The server, woken, waits out its client timeouts on the host it lost
    // (about a minute): it is ended first, killed when it does not end by
    // itself soon, and the test's own clients are closed after it.
    kill(rig.server.pid, SIGCONT);
    StopServer(&rig.server);
    const std::string err = ReadWholeFile(host.errPath);
    EXPECT_EQ(status, 2) << err;
    EXPECT_NE(err.find("tavmir-host: the JACK server does not answer"), std::string::npos) << err;
    Picture picture;
    EXPECT_TRUE(ReadPng(snapshot, &picture)) << snapshot;
}

TEST_F(HostJackTest, ServerOrPortsThatCannotBeReachedGiveOneLineAndStatusTwo) {
    struct Case {
        std::string server;
        std::vector<std::string> arguments;
        const char* inMessage;
    };
    const Case cases[] = {
        {"tavmir-no-server-" + std::to_string(getpid()), {"--jack", "--headless"},
         "cannot connect to the JACK server \"tavmir-no-server-"},
        {rig.server.name, {"--jack", "--headless", "--connect", "nowhere:left,nowhere:right"},
         "cannot connect JACK port \"nowhere:left\" to \"tavmir-host:left_ear\""},
    };
    for (const Case& c : cases) {
        HostProcess run = SpawnHost(c.arguments, c.server);
        ASSERT_GT(run.pid, 0);
        EXPECT_EQ(WaitForHost(&run, 60s), 2) << c.inMessage;
        const std::string err = ReadWholeFile(run.errPath);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind("tavmir-host: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.inMessage), std::string::npos) << err;
    }
}

}  // namespace
