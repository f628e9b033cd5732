#include "apps/host/jack_runner.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#ifdef TAVMIR_HAVE_JACK
#include <jack/jack.h>
#endif

namespace {

constexpr const char* kPortNames[4] = {"left_ear", "right_ear", "left_ear_out", "right_ear_out"};

}  // namespace

std::string JackPortName(const JackRunner* runner, int32_t index) {
    if (index < 0 || index > 3) return "";
    return runner->clientName + ":" + kPortNames[index];
}

void SetJackEffectStream(JackRunner* runner, int32_t blockLength, int32_t sampleRateHz) {
    const size_t length = static_cast<size_t>(blockLength > 0 ? blockLength : 1);
    for (int c = 0; c < 4; ++c) {
        runner->channelSamples[c].assign(length, 0.0);
        runner->blocks[c].samples = runner->channelSamples[c].data();
    }
    runner->effectSampleRateHz.store(sampleRateHz, std::memory_order_seq_cst);
    runner->effectBlockLength.store(blockLength, std::memory_order_seq_cst);
}

#ifdef TAVMIR_HAVE_JACK

namespace {

constexpr int kOpenAttempts = 4;

// Runs `call` on a thread of its own and waits at most kJackCloseWaitMs for
// it; false when it has not returned by then (the thread is left to end, or
// to hang, by itself: it owns what it shares with us).
template <typename Call>
bool CallWithinCloseWait(Call call) {
    struct Pending {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
    };
    auto pending = std::make_shared<Pending>();
    std::thread worker([pending, call] {
        call();
        std::lock_guard<std::mutex> hold(pending->lock);
        pending->finished = true;
        pending->done.notify_all();
    });
    std::unique_lock<std::mutex> hold(pending->lock);
    const bool finished = pending->done.wait_for(hold, std::chrono::milliseconds(kJackCloseWaitMs),
                                                 [&] { return pending->finished; });
    hold.unlock();
    if (finished)
        worker.join();
    else
        worker.detach();
    return finished;
}

jack_client_t* Client(const JackRunner* runner) { return static_cast<jack_client_t*>(runner->client); }
jack_port_t* Port(const JackRunner* runner, int index) { return static_cast<jack_port_t*>(runner->ports[index]); }

// The library's own messages would break the host's one-line errors.
void IgnoreJackMessage(const char*) {}

void PassThrough(float* const* inputs, float* const* outputs, jack_nframes_t frames) {
    for (int c = 0; c < 2; ++c)
        if (outputs[c] != inputs[c]) std::memmove(outputs[c], inputs[c], frames * sizeof(float));
}

// JACK's real-time thread: no waiting, no allocation, no system call of ours.
int OnProcess(jack_nframes_t frames, void* context) {
    JackRunner* runner = static_cast<JackRunner*>(context);
    float* inputs[2];
    float* outputs[2];
    for (int c = 0; c < 2; ++c) {
        inputs[c] = static_cast<float*>(jack_port_get_buffer(Port(runner, c), frames));
        outputs[c] = static_cast<float*>(jack_port_get_buffer(Port(runner, 2 + c), frames));
    }
    const int64_t passed = runner->framesPassed.load(std::memory_order_relaxed) + frames;
    runner->framesPassed.store(passed, std::memory_order_release);
    if (runner->armed.load(std::memory_order_acquire) == 0) {
        PassThrough(inputs, outputs, frames);
        return 0;
    }

    const GateTurn turn = GateBeginBuffer(&runner->gate);
    bool processed = false;
    if (turn == GateTurn::Process) {
        // Inside the gate the effect's stream cannot change under this call.
        const bool streamKnown =
            static_cast<int64_t>(frames) == runner->effectBlockLength.load(std::memory_order_seq_cst) &&
            runner->serverSampleRateHz.load(std::memory_order_relaxed) ==
                runner->effectSampleRateHz.load(std::memory_order_seq_cst);
        if (streamKnown) {
            const double fullScale = runner->settings.fullScale;
            for (int c = 0; c < 2; ++c) {
                double* samples = runner->blocks[c].samples;
                double* outSamples = runner->blocks[2 + c].samples;
                for (jack_nframes_t i = 0; i < frames; ++i) {
                    samples[i] = static_cast<double>(inputs[c][i]) * fullScale;
                    outSamples[i] = 0.0;
                }
            }
            runner->effect->Process(runner->inputs, runner->outputs, 0);
            // The products are exact (a float times the full scale fits a
            // double), so dividing gives the very input back on pass-through.
            for (int c = 0; c < 2; ++c) {
                const double* outSamples = runner->blocks[2 + c].samples;
                for (jack_nframes_t i = 0; i < frames; ++i)
                    outputs[c][i] = static_cast<float>(outSamples[i] / fullScale);
            }
            processed = true;
        } else {
            const int64_t skipped = runner->skippedForStreamChange.load(std::memory_order_relaxed);
            runner->skippedForStreamChange.store(skipped + 1, std::memory_order_release);
        }
    }
    if (!processed) PassThrough(inputs, outputs, frames);
    GateEndBuffer(&runner->gate, turn);
    if (processed) {
        const int64_t count = runner->processedBuffers.load(std::memory_order_relaxed);
        runner->processedBuffers.store(count + 1, std::memory_order_release);
    }
    return 0;
}

// JACK's notification thread: the owner hears of it through the watcher.
int OnBufferSize(jack_nframes_t frames, void* context) {
    JackRunner* runner = static_cast<JackRunner*>(context);
    runner->serverBlockLength.store(static_cast<int32_t>(frames), std::memory_order_seq_cst);
    runner->streamChanges.fetch_add(1, std::memory_order_seq_cst);
    return 0;
}

int OnSampleRate(jack_nframes_t rate, void* context) {
    JackRunner* runner = static_cast<JackRunner*>(context);
    runner->serverSampleRateHz.store(static_cast<int32_t>(rate), std::memory_order_seq_cst);
    runner->streamChanges.fetch_add(1, std::memory_order_seq_cst);
    return 0;
}

// Called as a signal handler would be: only a copy and an atomic store.
void OnShutdown(jack_status_t, const char* reason, void* context) {
    JackRunner* runner = static_cast<JackRunner*>(context);
    if (runner->serverGone.load(std::memory_order_relaxed) != 0) return;
    size_t length = 0;
    if (reason != nullptr)
        while (reason[length] != '\0' && length + 1 < sizeof runner->goneReason) {
            runner->goneReason[length] = reason[length];
            ++length;
        }
    runner->goneReason[length] = '\0';
    runner->serverGone.store(1, std::memory_order_seq_cst);
}

void Watch(JackRunner* runner) {
    uint32_t seenChanges = runner->streamChanges.load(std::memory_order_seq_cst);
    size_t nextSnapshot = 0;
    bool goneTold = false;
    const JackRunnerNotifications& notify = runner->notifications;
    while (runner->watcherQuitting.load(std::memory_order_seq_cst) == 0) {
        const uint32_t changes = runner->streamChanges.load(std::memory_order_seq_cst);
        if (changes != seenChanges) {
            seenChanges = changes;
            if (notify.streamChanged != nullptr) notify.streamChanged(notify.context);
        }
        const std::vector<int64_t>& frames = runner->settings.snapshotFrames;
        const int64_t passed = runner->framesPassed.load(std::memory_order_acquire);
        while (nextSnapshot < frames.size() && passed >= frames[nextSnapshot]) {
            if (notify.snapshotDue != nullptr) notify.snapshotDue(notify.context, static_cast<int32_t>(nextSnapshot));
            ++nextSnapshot;
        }
        if (!goneTold && runner->serverGone.load(std::memory_order_seq_cst) != 0) {
            goneTold = true;
            if (notify.serverGone != nullptr) notify.serverGone(notify.context);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ConnectInput(JackRunner* runner, const std::string& source, int index, std::string* error) {
    const std::string destination = JackPortName(runner, index);
    const int result = jack_connect(Client(runner), source.c_str(), destination.c_str());
    if (result == 0 || result == EEXIST) return true;
    *error = "cannot connect JACK port \"" + source + "\" to \"" + destination + "\"";
    return false;
}

}  // namespace

bool JackSupported() { return true; }

bool OpenJackRunner(JackRunner* runner, std::string* error) {
    jack_set_error_function(IgnoreJackMessage);
    jack_set_info_function(IgnoreJackMessage);
    // A busy server can drop a client's handshake (it gives the client a
    // couple of seconds to answer): a few more tries before giving up. With
    // no server at all each try fails at once.
    jack_client_t* client = nullptr;
    for (int attempt = 0; attempt < kOpenAttempts && client == nullptr; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        jack_status_t status{};
        client = jack_client_open(runner->settings.clientName.c_str(), JackNoStartServer, &status);
    }
    if (client == nullptr) {
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        *error = std::string("cannot connect to the JACK server \"") +
                 (server != nullptr && server[0] != '\0' ? server : "default") + "\" (is it running?)";
        return false;
    }
    runner->client = client;
    runner->clientName = jack_get_client_name(client);
    for (int index = 0; index < 4; ++index) {
        const unsigned long flags = index < 2 ? JackPortIsInput : JackPortIsOutput;
        runner->ports[index] = jack_port_register(client, kPortNames[index], JACK_DEFAULT_AUDIO_TYPE, flags, 0);
        if (runner->ports[index] == nullptr) {
            *error = std::string("cannot register the JACK port \"") + kPortNames[index] + "\"";
            CloseJackRunner(runner);
            return false;
        }
    }
    runner->serverBlockLength.store(static_cast<int32_t>(jack_get_buffer_size(client)));
    runner->serverSampleRateHz.store(static_cast<int32_t>(jack_get_sample_rate(client)));
    if (jack_set_process_callback(client, OnProcess, runner) != 0 ||
        jack_set_buffer_size_callback(client, OnBufferSize, runner) != 0 ||
        jack_set_sample_rate_callback(client, OnSampleRate, runner) != 0) {
        *error = "cannot install the JACK callbacks";
        CloseJackRunner(runner);
        return false;
    }
    jack_on_info_shutdown(client, OnShutdown, runner);
    return true;
}

bool StartJackRunner(JackRunner* runner, TQEffect* effect, std::string* warning, std::string* error) {
    runner->effect = effect;
    runner->armed.store(1, std::memory_order_release);
    runner->watcherQuitting.store(0);
    if (jack_activate(Client(runner)) != 0) {
        *error = "cannot activate the JACK client";
        return false;
    }
    runner->active = true;
    runner->watcher = std::thread(Watch, runner);

    const JackRunSettings& settings = runner->settings;
    if (!settings.leftSource.empty() || !settings.rightSource.empty()) {
        return ConnectInput(runner, settings.leftSource, 0, error) &&
               ConnectInput(runner, settings.rightSource, 1, error);
    }
    const char** capture = jack_get_ports(Client(runner), nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                          JackPortIsPhysical | JackPortIsOutput);
    int found = 0;
    while (capture != nullptr && capture[found] != nullptr) ++found;
    if (found < 2) {
        *warning = "the JACK server has " + std::to_string(found) +
                   " physical capture port(s); connect left_ear and right_ear yourself";
    } else {
        const bool connected = ConnectInput(runner, capture[0], 0, error) && ConnectInput(runner, capture[1], 1, error);
        jack_free(capture);
        return connected;
    }
    if (capture != nullptr) jack_free(capture);
    return true;
}

void StopJackRunner(JackRunner* runner) {
    // Whatever the server does, no Process call runs from here on: one in
    // progress (the server may have gone in the middle of a cycle) is waited
    // for. Once the server is gone the client is asked for no more than its
    // close.
    GateQuitAndWait(&runner->gate);
    if (runner->active && !runner->unresponsive && runner->serverGone.load(std::memory_order_seq_cst) == 0) {
        jack_client_t* client = Client(runner);
        if (!CallWithinCloseWait([client] { jack_deactivate(client); })) runner->unresponsive = true;
    }
    runner->active = false;
    runner->watcherQuitting.store(1, std::memory_order_seq_cst);
    if (runner->watcher.joinable()) runner->watcher.join();
}

void CloseJackRunner(JackRunner* runner) {
    if (runner->client == nullptr || runner->unresponsive) return;
    jack_client_t* client = Client(runner);
    if (!CallWithinCloseWait([client] { jack_client_close(client); })) runner->unresponsive = true;
    runner->client = nullptr;
    for (void*& port : runner->ports) port = nullptr;
}

#else  // no JACK in this build

bool JackSupported() { return false; }

bool OpenJackRunner(JackRunner*, std::string* error) {
    *error = "--jack: this tavmir-host was built without JACK support";
    return false;
}

bool StartJackRunner(JackRunner*, TQEffect*, std::string*, std::string* error) {
    *error = "--jack: this tavmir-host was built without JACK support";
    return false;
}

void StopJackRunner(JackRunner* runner) { GateQuitAndWait(&runner->gate); }
void CloseJackRunner(JackRunner*) {}

#endif
