// tavmir-host as a JACK client: two input ports ("left_ear", "right_ear")
// feed Process from JACK's process callback, with the JACK buffer as the host
// block, and two output ports ("left_ear_out", "right_ear_out") carry the
// effect's pass-through.
//
// The process callback runs on JACK's real-time thread and never waits,
// allocates or makes a system call of ours. It goes through the gate
// (host/process_gate.h) without waiting: while a bracket is open, or
// while the effect has not yet been told of a new buffer size or sample
// rate, it copies each input to its output and counts the buffer, so the
// pass-through never breaks.
//
// Everything JACK tells from its other threads (stream changes, the server
// going away) only sets atomics; a watcher thread of the runner's own looks
// at them every few milliseconds and tells the owner through the
// notifications the owner installs, which must only post to the host thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "apps/common/jack_client.h"
#include "apps/host/effect_blocks.h"
#include "host/process_gate.h"
#include "host/tq_effect.h"

struct JackRunSettings {
    std::string clientName = "tavmir-host";
    // Ports connected to left_ear and right_ear; both empty: the first two
    // physical capture ports.
    std::string leftSource;
    std::string rightSource;
    double fullScale = 32768.0;          // input samples at full scale 1 are multiplied by this
    std::vector<int64_t> snapshotFrames;  // ascending: a snapshot is due once this many frames have passed
};

// Called on the watcher thread; each must only post.
struct JackRunnerNotifications {
    void (*streamChanged)(void* context) = nullptr;   // the server's buffer size or sample rate changed
    void (*snapshotDue)(void* context, int32_t index) = nullptr;
    void (*serverGone)(void* context) = nullptr;       // the server shut the client down
    void* context = nullptr;
};

struct JackRunner {
    ProcessGate gate;
    JackRunSettings settings;
    JackRunnerNotifications notifications;
    TQEffect* effect = nullptr;
    JackClient jack;   // ports: left in, right in, left out, right out
    // The stream as the server has it; written by JACK's notification thread.
    std::atomic<int32_t> serverBlockLength{0};
    std::atomic<int32_t> serverSampleRateHz{0};
    std::atomic<uint32_t> streamChanges{0};
    // The stream as the effect was told it; written by the host thread
    // while Process is held off (or before the start).
    std::atomic<int32_t> effectBlockLength{0};
    std::atomic<int32_t> effectSampleRateHz{0};
    std::atomic<int32_t> armed{0};   // set once the buffers and the effect are in place
    // Process buffers, effectBlockLength each.
    EffectBlocks blocks;
    // Written by the process callback only.
    std::atomic<int64_t> framesPassed{0};             // every frame since activation
    std::atomic<int64_t> processedBuffers{0};
    std::atomic<int64_t> skippedForStreamChange{0};   // passed by until the effect knew the new stream
    std::thread watcher;
    std::atomic<int32_t> watcherQuitting{0};
    bool active = false;
    // The server did not answer within kJackCloseWaitMs: the client is left
    // as it is (a thread of ours may still wait inside libjack). [host thread]
    bool unresponsive = false;
};

// Opens the client (never starting a server; JACK_DEFAULT_SERVER names
// one), registers the four ports and the callbacks, and reads the server's
// buffer size and sample rate. False with a one-line reason. [host thread]
bool OpenJackRunner(JackRunner* runner, std::string* error);
// The stream the effect knows from now on; sizes the Process buffers. Only
// before StartJackRunner or while the gate holds Process off. [host thread]
void SetJackEffectStream(JackRunner* runner, int32_t blockLength, int32_t sampleRateHz);
// Activates the client with `effect`, connects the inputs and starts the
// watcher. False with a one-line reason when a named port cannot be
// connected; *warning tells when there was nothing to connect to. [host thread]
bool StartJackRunner(JackRunner* runner, TQEffect* effect, std::string* warning, std::string* error);
// Deactivates the client (unless the server is gone) and ends the watcher:
// the process callback has returned for good. A server that does not answer
// the deactivation within kJackCloseWaitMs sets `unresponsive`. Safe twice.
// [host thread]
void StopJackRunner(JackRunner* runner);
// Closes the client (after StopJackRunner), waiting at most kJackCloseWaitMs;
// nothing when the server is unresponsive. Safe on a runner never opened.
// [host thread]
void CloseJackRunner(JackRunner* runner);
// Full name of port `index` (0 left in ... 3 right out), e.g. "tavmir-host:left_ear".
std::string JackPortName(const JackRunner* runner, int32_t index);
