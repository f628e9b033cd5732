// tavmir-host as a JACK client, live, against a JACK server of the test's
// own (tests/apps/jack_test_session.h: dummy driver, no real-time rights, a
// name of the build tree's own so that parallel trees never meet). A player client of the test plays a
// binaural noise from a known azimuth into the host's inputs; a recorder
// client records the host's outputs, which must carry the input on without a
// break, whatever the host is doing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sndfile.h>

#include "apps/host/host_environment.h"
#include "apps/jack_test_session.h"
#include "apps/host/host_picture.h"
#include "apps/program_runner.h"
#include "apps/localise/localiser_run.h"
#include "apps/mkdb/hrir_set.h"
#include "apps/render/binaural_render.h"

namespace {

using namespace jack_session;

constexpr double kSourceAzimuthDeg = 40.0;   // right of the front: a swapped pair would show −40
constexpr int64_t kLeavingCycleFrames = 512;   // the server's buffer size at most

std::filesystem::path Folder() { return TestFolder("host_jack"); }

struct Recorder {
    jack_client_t* client = nullptr;
    jack_port_t* ports[2] = {};
    std::vector<float> ears[2];          // room for the whole test
    std::atomic<int64_t> frames{0};      // recorded so far; written by the process thread
    std::atomic<int> xruns{0};           // cycles the server reported late
};

int CountXrun(void* context) {
    static_cast<Recorder*>(context)->xruns.fetch_add(1);
    return 0;
}

int RecorderProcess(jack_nframes_t frames, void* context) {
    Recorder* recorder = static_cast<Recorder*>(context);
    const int64_t done = recorder->frames.load(std::memory_order_relaxed);
    const int64_t room = static_cast<int64_t>(recorder->ears[0].size()) - done;
    const int64_t take = std::min<int64_t>(room, frames);
    for (int c = 0; c < 2; ++c) {
        const float* in = static_cast<const float*>(jack_port_get_buffer(recorder->ports[c], frames));
        std::copy(in, in + take, recorder->ears[c].begin() + done);
    }
    recorder->frames.store(done + take, std::memory_order_release);
    return 0;
}

// What the recorder holds: silence, then the host's outputs, which must be
// one unbroken stretch of the looped signal, then silence once the host
// has gone.
struct PassThrough {
    int64_t firstFrame = -1;       // first frame of the host's output
    int64_t matchedFrames = 0;     // frames from there equal to the signal, without a break
    int64_t framesAfter = 0;       // frames recorded after the stretch
    int64_t nonSilentAfter = 0;    // of those, frames that are not silence
};

PassThrough CheckPassThrough(const Recorder& recorder, const Signal& signal) {
    PassThrough result;
    const int64_t recorded = recorder.frames.load(std::memory_order_acquire);
    const int64_t length = static_cast<int64_t>(signal.ears[0].size());
    auto silent = [&](int64_t k) { return recorder.ears[0][k] == 0.0f && recorder.ears[1][k] == 0.0f; };
    // The host's two outputs are connected one after the other: a cycle or
    // two between the connections carries one ear only. The stretch starts
    // where both are heard.
    auto bothHeard = [&](int64_t k) { return recorder.ears[0][k] != 0.0f && recorder.ears[1][k] != 0.0f; };
    int64_t first = 0;
    while (first < recorded && !bothHeard(first)) ++first;
    if (first + 64 > recorded) return result;
    // Where in the loop the stretch begins: the one offset that fits its start.
    int64_t offset = -1;
    for (int64_t d = 0; d < length && offset < 0; ++d) {
        bool fits = true;
        for (int64_t j = 0; j < 64 && fits; ++j)
            fits = recorder.ears[0][first + j] == signal.ears[0][(d + j) % length] &&
                   recorder.ears[1][first + j] == signal.ears[1][(d + j) % length];
        if (fits) offset = d;
    }
    if (offset < 0) return result;
    result.firstFrame = first;
    int64_t k = first;
    while (k < recorded && recorder.ears[0][k] == signal.ears[0][(offset + k - first) % length] &&
           recorder.ears[1][k] == signal.ears[1][(offset + k - first) % length])
        ++k;
    result.matchedFrames = k - first;
    result.framesAfter = recorded - k;
    for (; k < recorded; ++k) result.nonSilentAfter += silent(k) ? 0 : 1;
    return result;
}

// The output matched the signal for as long as the host ran before it was
// told to quit; once it leaves, at most the buffer of the cycle in which it
// leaves the graph is anything but silence.
void ExpectUnbrokenUntilQuit(const PassThrough& passed, int64_t heardBeforeQuit, const Recorder& recorder) {
    EXPECT_GE(passed.firstFrame + passed.matchedFrames, heardBeforeQuit)
        << "the output broke off " << passed.matchedFrames << " frames in (" << recorder.xruns.load() << " xruns)";
    EXPECT_LE(passed.nonSilentAfter, kLeavingCycleFrames) << "the host's output went on after it left";
}

// ---------------------------------------------------------------------------
// The host under test

struct HostProcess {
    pid_t pid = -1;
    int stdinFd = -1;
    std::filesystem::path outPath;
    std::filesystem::path errPath;
};

HostProcess SpawnHost(const std::vector<std::string>& arguments, const std::string& server) {
    const std::filesystem::path folder = Folder();
    HostProcess host;
    host.outPath = folder / "stdout.txt";
    host.errPath = folder / "stderr.txt";
    int pipeFds[2] = {-1, -1};
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return host;
    const pid_t pid =
        SpawnJackProgram("tavmir-host", arguments, server, folder, pipeFds[0], -1, host.outPath, host.errPath);
    close(pipeFds[0]);
    if (pid < 0) {
        close(pipeFds[1]);
        return host;
    }
    host.pid = pid;
    host.stdinFd = pipeFds[1];
    return host;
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
    // Until the recorder holds `seconds` of the host's output: in --sync mode
    // a loaded machine slows the whole graph, so wall time says little.
    void WaitUntilRecorded(double seconds) {
        const Clock::time_point deadline = Clock::now() + 120s;
        while (recorder.frames.load(std::memory_order_acquire) < static_cast<int64_t>(seconds * kRateHz)) {
            ASSERT_LT(Clock::now(), deadline) << "the recorder got only " << recorder.frames.load() << " frames";
            std::this_thread::sleep_for(5ms);
        }
    }

    // Waits until the recorder has heard `seconds` of the host's outputs
    // since they were connected (a busy machine takes longer; the deadline
    // is generous). Whether what it heard is right is checked afterwards.
    bool WaitUntilHeard(double seconds) {
        return WaitForRecordedFrame(connectedAtFrame + static_cast<int64_t>(seconds * kRateHz));
    }
    bool WaitForRecordedFrame(int64_t until) {
        const Clock::time_point deadline = Clock::now() + 120s;
        while (recorder.frames.load(std::memory_order_acquire) < until) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // Waits until the host has printed `text` on its stdout.
    bool WaitForOutput(const std::string& text) {
        const Clock::time_point deadline = Clock::now() + 60s;
        while (ReadAll(host.outPath).find(text) == std::string::npos) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // Waits until the server has run `seconds` more of cycles, as the
    // recorder counts them.
    bool WaitForCycles(double seconds) {
        return WaitForRecordedFrame(recorder.frames.load(std::memory_order_acquire) +
                                    static_cast<int64_t>(seconds * kRateHz));
    }

    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kJackd)) << kJackd << " is missing: install jackd2";
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directories(Folder());
        StartServerAndPlayer(&server, &player, Folder(), kSourceAzimuthDeg);
        if (HasFatalFailure()) return;
        recorder.client = OpenClient(server, "tavmir-test-recorder", 5s);
        ASSERT_NE(recorder.client, nullptr);
        for (std::vector<float>& ear : recorder.ears) ear.assign(static_cast<size_t>(30 * kRateHz), 0.0f);
        const char* names[2] = {"left", "right"};
        for (int c = 0; c < 2; ++c) {
            recorder.ports[c] =
                jack_port_register(recorder.client, names[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            ASSERT_NE(recorder.ports[c], nullptr);
        }
        ASSERT_EQ(jack_set_process_callback(recorder.client, RecorderProcess, &recorder), 0);
        ASSERT_EQ(jack_set_xrun_callback(recorder.client, CountXrun, &recorder), 0);
        ASSERT_EQ(jack_activate(recorder.client), 0);
    }

    void TearDown() override {
        if (host.pid > 0) WaitForHost(&host, 0s);   // killed: a failed test leaves nothing running
        CloseClients();
        StopServer(&server);
    }

    void CloseClients() {
        for (jack_client_t** client : {&player.client, &recorder.client}) {
            if (*client == nullptr) continue;
            jack_deactivate(*client);
            jack_client_close(*client);
            *client = nullptr;
        }
    }

    // Starts the host on the player's ports and records its outputs once
    // they exist.
    void StartHost(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(),
                         {"--jack", "--headless", "--debug-output", "--connect",
                          "tavmir-test-player:left,tavmir-test-player:right"});
        host = SpawnHost(arguments, server.name);
        ASSERT_GT(host.pid, 0);
        // Its ports take connections once it is active.
        const Clock::time_point deadline = Clock::now() + 30s;
        while (jack_connect(recorder.client, "tavmir-host:left_ear_out", "tavmir-test-recorder:left") != 0) {
            ASSERT_LT(Clock::now(), deadline) << "tavmir-host never became active: " << ReadAll(host.errPath);
            ASSERT_EQ(waitpid(host.pid, nullptr, WNOHANG), 0) << "tavmir-host ended: " << ReadAll(host.errPath);
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(jack_connect(recorder.client, "tavmir-host:right_ear_out", "tavmir-test-recorder:right"), 0);
        connectedAtFrame = recorder.frames.load(std::memory_order_acquire);
    }

    JackServer server;
    int64_t connectedAtFrame = 0;   // what the recorder had when the host's outputs were connected
    Player player;
    Recorder recorder;
    HostProcess host;
};

TEST_F(HostJackTest, LocalisesALiveSourceAndPassesEveryBufferThrough) {
    const std::string snapshot = (Folder() / "live.png").string();
    StartHost({"--snapshot", snapshot});
    WaitUntilRecorded(3.0);
    const int64_t heardBeforeQuit = recorder.frames.load(std::memory_order_acquire);
    Say(host, "quit");
    ASSERT_EQ(WaitForHost(&host, 60s), 0) << ReadAll(host.errPath);
    CloseClients();
    const std::string err = ReadAll(host.errPath);
    EXPECT_NE(err.find("jack: client \"tavmir-host\" at 44100 Hz, 512-frame buffers"), std::string::npos) << err;

    // No property changed: every buffer went through Process.
    const BufferReport report = ReadBufferReport(err);
    ASSERT_TRUE(report.found) << err;
    EXPECT_GT(report.processed, 200) << err;   // three seconds are 258 buffers
    EXPECT_EQ(report.passedBy, 0) << err;
    EXPECT_EQ(report.brackets, 0) << err;

    const PassThrough passed = CheckPassThrough(recorder, BinauralNoise(kSourceAzimuthDeg));
    ASSERT_GE(passed.firstFrame, 0) << "the recorder never heard the host";
    EXPECT_GT(passed.matchedFrames, 2 * kRateHz);
    ExpectUnbrokenUntilQuit(passed, heardBeforeQuit, recorder);

    // What the plug-in analysed is what it passed on: the batch localiser's
    // path over the same samples finds the source.
    const std::string stretch = (Folder() / "passed.wav").string();
    ASSERT_TRUE(WriteStretch(stretch, recorder, passed.firstFrame, passed.matchedFrames));
    LocaliserOptions options;
    options.inputPath = stretch;
    options.databasePath = std::string(TAVMIR_BUILD_DIR) + "/Database/SetupTavmir_MIT.dat";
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
    ASSERT_EQ(jack_set_buffer_size(player.client, 256), 0);
    ASSERT_TRUE(WaitForCycles(0.7));
    const int64_t heardBeforeQuit = recorder.frames.load(std::memory_order_acquire);
    Say(host, "quit");
    ASSERT_EQ(WaitForHost(&host, 60s), 0) << ReadAll(host.errPath);
    CloseClients();

    const std::string out = ReadAll(host.outPath);
    EXPECT_NE(out.find("\"Bands for Gammatone filters\" = 24\n"), std::string::npos) << out;
    EXPECT_NE(out.find("stopped\nstarted\n"), std::string::npos) << out;
    const std::string err = ReadAll(host.errPath);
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
    const PassThrough passed = CheckPassThrough(recorder, BinauralNoise(kSourceAzimuthDeg));
    ASSERT_GE(passed.firstFrame, 0) << "the recorder never heard the host";
    EXPECT_GT(passed.matchedFrames, 2 * kRateHz);
    ExpectUnbrokenUntilQuit(passed, heardBeforeQuit, recorder);
}

TEST_F(HostJackTest, AServerThatGoesAwayEndsTheRunWithStatusTwo) {
    const std::string snapshot = (Folder() / "last.png").string();
    StartHost({"--snapshot", snapshot});
    ASSERT_TRUE(WaitUntilHeard(1.0));
    CloseClients();
    ASSERT_TRUE(StopServer(&server));
    const int status = WaitForHost(&host, 30s);   // no hang: a host still there is killed
    const std::string err = ReadAll(host.errPath);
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
    ASSERT_EQ(kill(server.pid, SIGSTOP), 0);
    Say(host, "quit");
    const int status = WaitForHost(&host, 60s);   // no hang: a host still there is killed
    // The server, woken, waits out its client timeouts on the host it lost
    // (about a minute): it is ended first, killed when it does not end by
    // itself soon, and the test's own clients are closed after it.
    kill(server.pid, SIGCONT);
    StopServer(&server);
    const std::string err = ReadAll(host.errPath);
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
        {server.name, {"--jack", "--headless", "--connect", "nowhere:left,nowhere:right"},
         "cannot connect JACK port \"nowhere:left\" to \"tavmir-host:left_ear\""},
    };
    for (const Case& c : cases) {
        HostProcess run = SpawnHost(c.arguments, c.server);
        ASSERT_GT(run.pid, 0);
        EXPECT_EQ(WaitForHost(&run, 60s), 2) << c.inMessage;
        const std::string err = ReadAll(run.errPath);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind("tavmir-host: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.inMessage), std::string::npos) << err;
    }
}

}  // namespace
