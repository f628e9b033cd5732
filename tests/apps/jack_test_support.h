// A JACK server of a test's own (dummy driver, no real-time rights, a name
// of this build tree's own so that the trees' runs never meet), a player
// client that loops a binaural noise from a known azimuth, a recorder
// client whose recording must carry that noise on without a break, and the
// environment that points a spawned client at the server: shared by the
// tests of every JACK client we drive (tavmir-host, tavmir-localise, the
// LV2 face in jalv).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/statistics.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "apps/host/host_environment.h"
#include "apps/common/hrir_set.h"
#include "apps/program_runner.h"
#include "apps/render/binaural_render.h"

namespace jack_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr int kRateHz = 44100;
inline constexpr double kSourceAzimuthDeg = 40.0;   // right of the front: a swapped pair would show −40
inline constexpr const char* kSofaPath = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
inline constexpr const char* kJackd = "/usr/bin/jackd";
inline constexpr int64_t kLeavingCycleFrames = 512;   // the server's buffer size at most

inline void IgnoreJackMessage(const char*) {}

// Waits for a child until `limit` is over, then kills it; *status gets
// waitpid's status. True when it ended by itself.
inline bool WaitOrKill(pid_t pid, Clock::duration limit, int* status) {
    const Clock::time_point deadline = Clock::now() + limit;
    pid_t ended = 0;
    while ((ended = waitpid(pid, status, WNOHANG)) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, status, 0);
        return false;
    }
    return ended == pid;
}

// Waits for a child until the deadline; -1 when it did not end (then it is
// killed) or did not exit normally.
inline int WaitForExit(pid_t pid, Clock::duration limit) {
    int status = 0;
    return WaitOrKill(pid, limit, &status) && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---------------------------------------------------------------------------
// The server

struct JackServer {
    pid_t pid = -1;
    std::string name;
};

// jackd dies with this process, even when the test crashes. Its name is
// the build tree's: the tests of one tree run one at a time (CTest's lock
// "jackd"), and a server that was killed leaves its entry in JACK's
// registry of servers (a few places per user, shared by every jackd of the
// machine), which only a server of the same name takes back.
inline bool StartServer(JackServer* server, const std::filesystem::path& log) {
    char tree[17];
    std::snprintf(tree, sizeof tree, "%016llx",
                  static_cast<unsigned long long>(std::hash<std::string>{}(TAVMIR_BUILD_DIR)));
    server->name = std::string("tavmir-test-") + tree;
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
inline bool StopServer(JackServer* server) {
    if (server->pid <= 0) return true;
    kill(server->pid, SIGTERM);
    int status = 0;
    const bool clean = WaitOrKill(server->pid, 5s, &status);
    server->pid = -1;
    // What the server leaves when a client outlived it (the host after a
    // shutdown keeps its semaphore): every name holds the server's, which
    // is this tree's own.
    std::error_code ignored;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/dev/shm", ignored))
        if (entry.path().filename().string().find(server->name) != std::string::npos)
            std::filesystem::remove(entry.path(), ignored);
    return clean;
}

// The server takes a moment to come up: retried until `patience` is over.
inline jack_client_t* OpenClient(const JackServer& server, const char* name, Clock::duration patience) {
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

// Deactivated and closed; null afterwards (nothing when it is null).
inline void CloseClient(jack_client_t** client) {
    if (*client == nullptr) return;
    jack_deactivate(*client);
    jack_client_close(*client);
    *client = nullptr;
}

// ---------------------------------------------------------------------------
// The test's clients

struct Signal {
    std::vector<float> ears[2];   // left, right; played in a loop
};

// Two seconds of white noise rendered through the KEMAR pair at the azimuth
// (made once per azimuth).
inline const Signal& BinauralNoise(double azimuthDeg) {
    static std::map<double, Signal> cache;
    auto found = cache.find(azimuthDeg);
    if (found != cache.end()) return found->second;
    Signal& signal = cache[azimuthDeg];
    signal = [azimuthDeg] {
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
        options.azimuthDeg = azimuthDeg;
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
    std::atomic<bool> playing{true};   // false: silence, the loop held where it is
    std::atomic<int64_t> framesPlayed{0};   // of the signal, so far
    std::atomic<int> xruns{0};   // cycles the server reported late
    std::atomic<int64_t> longestXrunMicroseconds{0};
};

inline int CountPlayerXrun(void* context) {
    Player* player = static_cast<Player*>(context);
    const auto late = static_cast<int64_t>(jack_get_xrun_delayed_usecs(player->client));
    if (late > player->longestXrunMicroseconds.load()) player->longestXrunMicroseconds.store(late);
    player->xruns.fetch_add(1);
    return 0;
}

inline int PlayerProcess(jack_nframes_t frames, void* context) {
    Player* player = static_cast<Player*>(context);
    if (!player->playing.load(std::memory_order_acquire)) {
        for (int c = 0; c < 2; ++c) {
            float* out = static_cast<float*>(jack_port_get_buffer(player->ports[c], frames));
            std::fill(out, out + frames, 0.0f);
        }
        return 0;
    }
    const size_t length = player->signal->ears[0].size();
    for (int c = 0; c < 2; ++c) {
        float* out = static_cast<float*>(jack_port_get_buffer(player->ports[c], frames));
        for (jack_nframes_t i = 0; i < frames; ++i) out[i] = player->signal->ears[c][(player->position + i) % length];
    }
    player->position = (player->position + frames) % length;
    player->framesPlayed.fetch_add(frames, std::memory_order_release);
    return 0;
}

// Starts the server (its log in `folder`) and the player, active, on ports
// "tavmir-test-player:left" and ":right" looping BinauralNoise(azimuthDeg).
// Fatal failures as gtest assertions (the caller checks HasFatalFailure).
inline void StartServerAndPlayer(JackServer* server, Player* player, const std::filesystem::path& folder,
                                 double azimuthDeg) {
    jack_set_error_function(IgnoreJackMessage);
    jack_set_info_function(IgnoreJackMessage);
    const Signal& signal = BinauralNoise(azimuthDeg);
    ASSERT_FALSE(signal.ears[0].empty());
    ASSERT_TRUE(StartServer(server, folder / "jackd.log"));
    player->signal = &signal;
    player->client = OpenClient(*server, "tavmir-test-player", 15s);
    ASSERT_NE(player->client, nullptr) << "the JACK server did not come up: " << ReadWholeFile(folder / "jackd.log");
    const char* names[2] = {"left", "right"};
    for (int c = 0; c < 2; ++c) {
        player->ports[c] = jack_port_register(player->client, names[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        ASSERT_NE(player->ports[c], nullptr);
    }
    ASSERT_EQ(jack_set_process_callback(player->client, PlayerProcess, player), 0);
    ASSERT_EQ(jack_set_xrun_callback(player->client, CountPlayerXrun, player), 0);
    ASSERT_EQ(jack_activate(player->client), 0);
}

struct Recorder {
    jack_client_t* client = nullptr;
    jack_port_t* ports[2] = {};
    std::vector<float> ears[2];          // room for the whole test
    std::atomic<int64_t> frames{0};      // recorded so far; written by the process thread
    std::atomic<int> xruns{0};           // cycles the server reported late
};

inline int CountRecorderXrun(void* context) {
    static_cast<Recorder*>(context)->xruns.fetch_add(1);
    return 0;
}

inline int RecorderProcess(jack_nframes_t frames, void* context) {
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

// The server with the player and the recorder (30 s of room) active on it.
struct JackRig {
    JackServer server;
    Player player;
    Recorder recorder;
};

inline void CloseJackRigClients(JackRig* rig) {
    CloseClient(&rig->player.client);
    CloseClient(&rig->recorder.client);
}

inline void StopJackRig(JackRig* rig) {
    CloseJackRigClients(rig);
    StopServer(&rig->server);
}

// Fails the calling test (ASSERT) when anything does not come up; the
// folder receives jackd.log. The player loops BinauralNoise(azimuthDeg); the
// recorder's ports are "tavmir-test-recorder:left" and ":right".
inline void StartJackRig(JackRig* rig, const std::filesystem::path& folder,
                         double azimuthDeg = kSourceAzimuthDeg) {
    Recorder& recorder = rig->recorder;
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(std::filesystem::exists(kJackd)) << kJackd << " is missing: install jackd2";
    ASSERT_NO_FATAL_FAILURE(StartServerAndPlayer(&rig->server, &rig->player, folder, azimuthDeg));
    recorder.client = OpenClient(rig->server, "tavmir-test-recorder", 5s);
    ASSERT_NE(recorder.client, nullptr);
    for (std::vector<float>& ear : recorder.ears) ear.assign(static_cast<size_t>(30 * kRateHz), 0.0f);
    const char* names[2] = {"left", "right"};
    for (int c = 0; c < 2; ++c) {
        recorder.ports[c] = jack_port_register(recorder.client, names[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        ASSERT_NE(recorder.ports[c], nullptr);
    }
    ASSERT_EQ(jack_set_process_callback(recorder.client, RecorderProcess, &recorder), 0);
    // Not for the count alone: without an xrun callback on the recorder, the
    // recording across a change of the buffer size came out broken in about
    // half the runs (seen with jackd2 in --sync mode; the cause is not known).
    ASSERT_EQ(jack_set_xrun_callback(recorder.client, CountRecorderXrun, &recorder), 0);
    ASSERT_EQ(jack_activate(recorder.client), 0);
}

// ---------------------------------------------------------------------------
// What the recorder heard

// What the recorder holds: silence, then the client's outputs, which must
// be one unbroken stretch of the looped signal, then silence once the
// client has gone.
struct PassThrough {
    int64_t firstFrame = -1;       // first frame of the client's output
    int64_t matchedFrames = 0;     // frames from there equal to the signal, without a break
    int64_t framesAfter = 0;       // frames recorded after the stretch
    int64_t nonSilentAfter = 0;    // of those, frames that are not silence
};

inline PassThrough CheckPassThrough(const Recorder& recorder, const Signal& signal) {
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

// The output matched the signal for as long as the client ran before it
// was told to quit; once it leaves, at most the buffer of the cycle in
// which it leaves the graph is anything but silence.
inline void ExpectUnbrokenUntilQuit(const PassThrough& passed, int64_t heardBeforeQuit, const Recorder& recorder) {
    EXPECT_GE(passed.firstFrame + passed.matchedFrames, heardBeforeQuit)
        << "the output broke off " << passed.matchedFrames << " frames in (" << recorder.xruns.load() << " xruns)";
    EXPECT_LE(passed.nonSilentAfter, kLeavingCycleFrames) << "the host's output went on after it left";
}

// ---------------------------------------------------------------------------
// Spawned clients

// A spawned client's environment names the test's server, whatever the
// caller's says.
inline std::vector<std::string> JackClientEnvironment(const std::filesystem::path& folder, const std::string& server) {
    std::vector<std::string> environment = HostEnvironment(folder, "");
    std::erase_if(environment, [](const std::string& entry) { return entry.rfind("JACK_DEFAULT_SERVER=", 0) == 0; });
    environment.push_back("JACK_DEFAULT_SERVER=" + server);
    return environment;
}

// Spawns the built `program` with the arguments and an environment that
// names `server`. stdin and stdout come from the descriptors given (stdin
// -1: /dev/null; stdout -1: the file outPath), stderr goes to errPath.
// Returns the child, or -1.
inline pid_t SpawnJackProgram(const char* program, const std::vector<std::string>& arguments,
                              const std::string& server, const std::filesystem::path& folder, int stdinFd,
                              int stdoutFd, const std::filesystem::path& outPath,
                              const std::filesystem::path& errPath) {
    std::vector<std::string> environment = JackClientEnvironment(folder, server);
    std::vector<char*> envp = EnvironmentPointers(environment);
    return SpawnProgram(BuiltProgram(program), arguments, {"/dev/null", stdinFd, outPath, errPath, stdoutFd},
                        envp.data());
}

}  // namespace jack_test
