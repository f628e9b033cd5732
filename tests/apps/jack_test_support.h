// A JACK server of a test's own (dummy driver, no real-time rights, a name
// of this process's own so that parallel runs never meet), a player client
// that loops a binaural noise from a known azimuth, and a recorder client
// whose recording must carry that noise on without a break: shared by the
// tests of every JACK client we drive (tavmir-host, the LV2 face in jalv).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "apps/mkdb/hrir_set.h"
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

// Waits for a child until the deadline; -1 when it did not end (then it is
// killed) or did not exit normally.
inline int WaitForExit(pid_t pid, Clock::duration limit) {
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
inline bool StartServer(JackServer* server, const std::filesystem::path& log) {
    server->name = "tavmir-test-" + std::to_string(getpid());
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

// ---------------------------------------------------------------------------
// The test's clients

struct Signal {
    std::vector<float> ears[2];   // left, right; played in a loop
};

// Two seconds of white noise rendered through the KEMAR pair at the source azimuth.
inline const Signal& BinauralNoise() {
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
    std::atomic<bool> playing{true};   // false: silence, the loop held where it is
};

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
    return 0;
}

struct Recorder {
    jack_client_t* client = nullptr;
    jack_port_t* ports[2] = {};
    std::vector<float> ears[2];          // room for the whole test
    std::atomic<int64_t> frames{0};      // recorded so far; written by the process thread
    std::atomic<int> xruns{0};           // cycles the server reported late
};

inline int CountXrun(void* context) {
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

// What the recorder holds: silence, then the host's outputs, which must be
// one unbroken stretch of the looped signal, then silence once the host
// has gone.
struct PassThrough {
    int64_t firstFrame = -1;       // first frame of the host's output
    int64_t matchedFrames = 0;     // frames from there equal to the signal, without a break
    int64_t framesAfter = 0;       // frames recorded after the stretch
    int64_t nonSilentAfter = 0;    // of those, frames that are not silence
};

inline PassThrough CheckPassThrough(const Recorder& recorder, const Signal& signal) {
    PassThrough result;
    const int64_t recorded = recorder.frames.load(std::memory_order_acquire);
    const int64_t length = static_cast<int64_t>(signal.ears[0].size());
    auto silent = [&](int64_t k) { return recorder.ears[0][k] == 0.0f && recorder.ears[1][k] == 0.0f; };
    int64_t first = 0;
    while (first < recorded && silent(first)) ++first;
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
inline void ExpectUnbrokenUntilQuit(const PassThrough& passed, int64_t heardBeforeQuit, const Recorder& recorder) {
    EXPECT_GE(passed.firstFrame + passed.matchedFrames, heardBeforeQuit)
        << "the output broke off " << passed.matchedFrames << " frames in (" << recorder.xruns.load() << " xruns)";
    EXPECT_LE(passed.nonSilentAfter, kLeavingCycleFrames) << "the host's output went on after it left";
}

// The server with the player and the recorder (30 s of room) active on it.
struct JackRig {
    JackServer server;
    Player player;
    Recorder recorder;
};

inline void CloseJackRigClients(JackRig* rig) {
    for (jack_client_t** client : {&rig->player.client, &rig->recorder.client}) {
        if (*client == nullptr) continue;
        jack_deactivate(*client);
        jack_client_close(*client);
        *client = nullptr;
    }
}

inline void StopJackRig(JackRig* rig) {
    CloseJackRigClients(rig);
    StopServer(&rig->server);
}

// Fails the calling test (ASSERT) when anything does not come up; the
// folder receives jackd.log.
inline void StartJackRig(JackRig* rig, const std::filesystem::path& folder) {
    JackServer& server = rig->server;
    Player& player = rig->player;
    Recorder& recorder = rig->recorder;
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(std::filesystem::exists(kJackd)) << kJackd << " is missing: install jackd2";
    jack_set_error_function(IgnoreJackMessage);
    jack_set_info_function(IgnoreJackMessage);
    const Signal& signal = BinauralNoise();
    ASSERT_FALSE(signal.ears[0].empty());
    ASSERT_TRUE(StartServer(&server, folder / "jackd.log"));
    player.signal = &signal;
    player.client = OpenClient(server, "tavmir-test-player", 15s);
    ASSERT_NE(player.client, nullptr)
        << "the JACK server did not come up: see " << (folder / "jackd.log").string();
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

}  // namespace jack_test
