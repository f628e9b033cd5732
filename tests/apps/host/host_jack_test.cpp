// tavmir-host as a JACK client, live, against a JACK server of the test's
// own (dummy driver, no real-time rights, a name of this process's own so
// that parallel runs never meet). A player client of the test plays a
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
#include <functional>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sndfile.h>

#include "apps/host/host_environment.h"
#include "apps/host/host_picture.h"
#include "apps/localise/localiser_run.h"
#include "apps/mkdb/hrir_set.h"
#include "apps/render/binaural_render.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRateHz = 44100;
constexpr double kSourceAzimuthDeg = 40.0;   // right of the front: a swapped pair would show −40
constexpr const char* kSofaPath = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
constexpr const char* kJackd = "/usr/bin/jackd";
constexpr int64_t kLeavingCycleFrames = 512;   // the server's buffer size at most

std::filesystem::path Folder() { return TestFolder("host_jack"); }

void IgnoreJackMessage(const char*) {}

// Waits for a child until the deadline; -1 when it did not end (then it is
// killed) or did not exit normally.
int WaitForExit(pid_t pid, Clock::duration limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return ended == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---------------------------------------------------------------------------
// The server

struct JackServer {
    pid_t pid = -1;
    std::string name;
};

// jackd dies with this process, even when the test crashes.
bool StartServer(JackServer* server, const std::filesystem::path& log) {
    // One name per build tree (its tests take the server one at a time):
    // jackd reclaims the registry entry a killed server of the same name
    // left, where a name per process would leave it taken for good (the
    // registry has eight entries for every server of the machine).
    char name[64];
    std::snprintf(name, sizeof name, "tavmir-test-%zx", std::hash<std::string>{}(TAVMIR_BUILD_DIR));
    server->name = name;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        // Synchronous, with a long client timeout: a busy machine (sanitizers,
        // parallel tests) makes cycles late, never drops a client's buffer.
        execl(kJackd, kJackd, "--no-realtime", "--sync", "--timeout", "5000", "-n", server->name.c_str(), "-d",
              "dummy", "-r", "44100", "-p", "512", static_cast<char*>(nullptr));
        _exit(127);
    }
    server->pid = pid;
    return true;
}

// Bounded: SIGTERM, then SIGKILL. True when it ended on SIGTERM.
bool StopServer(JackServer* server) {
    if (server->pid <= 0) return true;
    kill(server->pid, SIGTERM);
    const Clock::time_point deadline = Clock::now() + 5s;
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(server->pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    const bool clean = ended == server->pid;
    if (!clean) {
        kill(server->pid, SIGKILL);
        waitpid(server->pid, &status, 0);
    }
    server->pid = -1;
    // What the server leaves when a client outlived it (the host after a
    // shutdown keeps its semaphore): every name holds the server's, which
    // is this process's own.
    std::error_code ignored;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/dev/shm", ignored))
        if (entry.path().filename().string().find(server->name) != std::string::npos)
            std::filesystem::remove(entry.path(), ignored);
    return clean;
}

// The server takes a moment to come up: retried until `patience` is over.
jack_client_t* OpenClient(const JackServer& server, const char* name, Clock::duration patience) {
    const Clock::time_point deadline = Clock::now() + patience;
    for (;;) {
        jack_status_t status{};
        jack_client_t* client = jack_client_open(
            name, static_cast<jack_options_t>(JackNoStartServer | JackServerName | JackUseExactName), &status,
            server.name.c_str());
        if (client != nullptr || Clock::now() > deadline) return client;
        std::this_thread::sleep_for(50ms);
    }
}

// ---------------------------------------------------------------------------
// The test's clients

struct Signal {
    std::vector<float> ears[2];   // left, right; played in a loop
};

// Two seconds of white noise rendered through the KEMAR pair at the source azimuth.
const Signal& BinauralNoise() {
    static const Signal signal = [] {
        Signal made;
        HrirSet set;
        std::string error;
        if (!LoadSofaHrirSet(kSofaPath, &set, &error)) {
            ADD_FAILURE() << error;
            return made;
        }
        std::mt19937 random(7);
        std::normal_distribution<double> gauss(0.0, 1.0);
        std::vector<double> source(2 * kRateHz);
        for (double& sample : source) sample = gauss(random);
        RenderOptions options;
        options.azimuthDeg = kSourceAzimuthDeg;
        options.sampleRateHz = kRateHz;
        std::vector<double> interleaved;
        int32_t rateHz = 0;
        if (!RenderBinaural(set, source, kRateHz, options, &interleaved, &rateHz, &error)) {
            ADD_FAILURE() << error;
            return made;
        }
        for (size_t i = 0; i + 1 < interleaved.size(); i += 2) {
            made.ears[0].push_back(static_cast<float>(interleaved[i]));
            made.ears[1].push_back(static_cast<float>(interleaved[i + 1]));
        }
        return made;
    }();
    return signal;
}

struct Player {
    jack_client_t* client = nullptr;
    jack_port_t* ports[2] = {};
    const Signal* signal = nullptr;
    size_t position = 0;   // process thread only
};

int PlayerProcess(jack_nframes_t frames, void* context) {
    Player* player = static_cast<Player*>(context);
    const size_t length = player->signal->ears[0].size();
    for (int c = 0; c < 2; ++c) {
        float* out = static_cast<float*>(jack_port_get_buffer(player->ports[c], frames));
        for (jack_nframes_t i = 0; i < frames; ++i) out[i] = player->signal->ears[c][(player->position + i) % length];
    }
    player->position = (player->position + frames) % length;
    return 0;
}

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

// The host's environment names the test's server, whatever the caller's says.
std::vector<std::string> JackHostEnvironment(const std::filesystem::path& folder, const std::string& server) {
    std::vector<std::string> environment = HostEnvironment(folder, "");
    std::erase_if(environment, [](const std::string& entry) { return entry.rfind("JACK_DEFAULT_SERVER=", 0) == 0; });
    environment.push_back("JACK_DEFAULT_SERVER=" + server);
    return environment;
}

HostProcess SpawnHost(const std::vector<std::string>& arguments, const std::string& server) {
    const std::filesystem::path folder = Folder();
    HostProcess host;
    host.outPath = folder / "stdout.txt";
    host.errPath = folder / "stderr.txt";
    int pipeFds[2] = {-1, -1};
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return host;

    std::vector<std::string> words{std::string(TAVMIR_BUILD_DIR) + "/tavmir-host"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = JackHostEnvironment(folder, server);
    std::vector<char*> envp = EnvironmentPointers(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, host.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, host.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[0]);
    if (spawned != 0) {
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
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kJackd)) << kJackd << " is missing: install jackd2";
        jack_set_error_function(IgnoreJackMessage);
        jack_set_info_function(IgnoreJackMessage);
        std::filesystem::remove_all(Folder());
        const Signal& signal = BinauralNoise();
        ASSERT_FALSE(signal.ears[0].empty());
        ASSERT_TRUE(StartServer(&server, Folder() / "jackd.log"));
        player.signal = &signal;
        player.client = OpenClient(server, "tavmir-test-player", 15s);
        ASSERT_NE(player.client, nullptr) << "the JACK server did not come up: " << ReadAll(Folder() / "jackd.log");
        recorder.client = OpenClient(server, "tavmir-test-recorder", 5s);
        ASSERT_NE(recorder.client, nullptr);
        for (std::vector<float>& ear : recorder.ears) ear.assign(static_cast<size_t>(30 * kRateHz), 0.0f);
        const char* names[2] = {"left", "right"};
        for (int c = 0; c < 2; ++c) {
            player.ports[c] = jack_port_register(player.client, names[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            recorder.ports[c] =
                jack_port_register(recorder.client, names[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            ASSERT_TRUE(player.ports[c] != nullptr && recorder.ports[c] != nullptr);
        }
        ASSERT_EQ(jack_set_process_callback(player.client, PlayerProcess, &player), 0);
        ASSERT_EQ(jack_set_process_callback(recorder.client, RecorderProcess, &recorder), 0);
        ASSERT_EQ(jack_set_xrun_callback(recorder.client, CountXrun, &recorder), 0);
        ASSERT_EQ(jack_activate(player.client), 0);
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

    // Waits until the recorder has heard `seconds` of the host's outputs
    // since they were connected (a busy machine takes longer; the deadline
    // is generous). Whether what it heard is right is checked afterwards.
    bool WaitUntilHeard(double seconds) {
        const int64_t until = connectedAtFrame + static_cast<int64_t>(seconds * kRateHz);
        return WaitForRecordedFrame(until);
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

    JackServer server;
    int64_t connectedAtFrame = 0;   // what the recorder had when the host's outputs were connected
    Player player;
    Recorder recorder;
    HostProcess host;
};

TEST_F(HostJackTest, LocalisesALiveSourceAndPassesEveryBufferThrough) {
    const std::string snapshot = (Folder() / "live.png").string();
    StartHost({"--snapshot", snapshot});
    ASSERT_TRUE(WaitUntilHeard(3.0)) << "the server stopped running cycles";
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

    const PassThrough passed = CheckPassThrough(recorder, BinauralNoise());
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
    const PassThrough passed = CheckPassThrough(recorder, BinauralNoise());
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
