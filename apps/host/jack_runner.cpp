/*
 * Runs the effect inside a JACK client. OnProcess turns each float buffer into scaled doubles,
 * calls the effect and converts back, or copies input to output when it may not process. The
 * notification callbacks only store new values and raise a counter; the Watch thread polls that
 * counter, the frame count and the server's state, and calls the owner's functions. The owner
 * opens, starts, stops and closes the runner in that order. Without JACK support, StartJackRunner
 * fails with a message.
 */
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

// The order is fixed by OnProcess, which takes port c as an input and port 2 + c as its output;
// the flag marks inputs.
constexpr JackClientPortSpec kPorts[4] = {
    {"left_ear", true}, {"right_ear", true}, {"left_ear_out", false}, {"right_ear_out", false}};

}  // namespace

std::string JackPortName(const JackRunner* runner, int32_t index) {
    return JackClientPortName(&runner->jack, index);
}

// Resizes the blocks, so OnProcess must be kept out by a gate bracket or not be running yet. Until
// the new values are stored, buffers of the new stream fail its comparison and pass through.
void SetJackEffectStream(JackRunner* runner, int32_t blockLength, int32_t sampleRateHz) {
    SizeEffectBlocks(&runner->blocks, blockLength);
    runner->effectSampleRateHz.store(sampleRateHz, std::memory_order_seq_cst);
    runner->effectBlockLength.store(blockLength, std::memory_order_seq_cst);
}

#ifdef TAVMIR_HAVE_JACK

namespace {

jack_client_t* Client(const JackRunner* runner) { return static_cast<jack_client_t*>(runner->jack.client); }
jack_port_t* Port(const JackRunner* runner, int index) {
    return static_cast<jack_port_t*>(runner->jack.ports[index]);
}

// An output that shares its input's buffer already holds the samples, and memmove allows for
// partial overlap.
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
    // Counted before any early exit, so snapshot times follow the stream even while the effect is
    // held. A plain load and store is enough because only this callback advances the count.
    const int64_t passed = runner->framesPassed.load(std::memory_order_relaxed) + frames;
    runner->framesPassed.store(passed, std::memory_order_release);
    // The acquire pairs with the release in StartJackRunner, so `effect` is visible once this
    // reads 1.
    if (runner->armed.load(std::memory_order_acquire) == 0) {
        PassThrough(inputs, outputs, frames);
        return 0;
    }

    // Every turn, processed or not, must be handed back to GateEndBuffer below; a return in
    // between would leave the gate waiting for this buffer.
    const GateTurn turn = GateBeginBuffer(&runner->gate);
    bool processed = false;
    if (turn == GateTurn::Process) {
        // Inside the gate the effect's stream cannot change under this call.
        const bool streamKnown =
            static_cast<int64_t>(frames) == runner->effectBlockLength.load(std::memory_order_seq_cst) &&
            runner->serverSampleRateHz.load(std::memory_order_relaxed) ==
                runner->effectSampleRateHz.load(std::memory_order_seq_cst);
        if (streamKnown) {
            // The effect works on samples in its own range: with a full scale of 32768, an input
            // of 0.5 enters as 16384 and is divided back to 0.5.
            const double fullScale = runner->settings.fullScale;
            for (int c = 0; c < 2; ++c) {
                double* samples = EffectInput(&runner->blocks, c);
                for (jack_nframes_t i = 0; i < frames; ++i) samples[i] = static_cast<double>(inputs[c][i]) * fullScale;
            }
            ProcessEffectBlocks(runner->effect, &runner->blocks);
            // The products are exact (a float times the full scale fits a
            // double), so dividing gives the very input back on pass-through.
            for (int c = 0; c < 2; ++c) {
                const double* outSamples = EffectOutput(&runner->blocks, c);
                for (jack_nframes_t i = 0; i < frames; ++i)
                    outputs[c][i] = static_cast<float>(outSamples[i] / fullScale);
            }
            processed = true;
        } else {
            const int64_t skipped = runner->skippedForStreamChange.load(std::memory_order_relaxed);
            runner->skippedForStreamChange.store(skipped + 1, std::memory_order_release);
        }
    }
    // JACK does not clear output buffers, so a skipped one must still be written; it carries the
    // unprocessed input.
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
    // The value is stored before the counter rises, so whoever sees the new count also finds the
    // new length.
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

void Watch(JackRunner* runner) {
    uint32_t seenChanges = runner->streamChanges.load(std::memory_order_seq_cst);
    SnapshotSchedule snapshots;
    snapshots.frames = runner->settings.snapshotFrames;
    bool goneTold = false;
    const JackRunnerNotifications& notify = runner->notifications;
    while (runner->watcherQuitting.load(std::memory_order_seq_cst) == 0) {
        const uint32_t changes = runner->streamChanges.load(std::memory_order_seq_cst);
        // Several changes within one poll give a single call; the owner reads the latest values
        // itself.
        if (changes != seenChanges) {
            seenChanges = changes;
            if (notify.streamChanged != nullptr) notify.streamChanged(notify.context);
        }
        const int64_t passed = runner->framesPassed.load(std::memory_order_acquire);
        // One step can pass more than one snapshot: with marks at 48000 and 48100 frames, a count
        // of 48128 makes both due. The loop runs until a negative index says none is left.
        for (int32_t due = TakeDueSnapshot(&snapshots, passed); due >= 0; due = TakeDueSnapshot(&snapshots, passed))
            if (notify.snapshotDue != nullptr) notify.snapshotDue(notify.context, due);
        if (!goneTold && runner->jack.serverGone.load(std::memory_order_seq_cst) != 0) {
            goneTold = true;
            if (notify.serverGone != nullptr) notify.serverGone(notify.context);
        }
        // Polling spares the real-time thread from having to wake anyone, at the cost of news
        // arriving about 5 ms late.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

bool OpenJackRunner(JackRunner* runner, std::string* error) {
    if (!OpenJackClient(&runner->jack, runner->settings.clientName, kPorts, 4, "tavmir-host", error)) return false;
    runner->serverBlockLength.store(runner->jack.blockLength);
    runner->serverSampleRateHz.store(runner->jack.sampleRateHz);
    jack_client_t* client = Client(runner);
    // JACK takes these callbacks only while the client is inactive, so they are installed here,
    // before StartJackRunner activates it.
    if (jack_set_process_callback(client, OnProcess, runner) != 0 ||
        jack_set_buffer_size_callback(client, OnBufferSize, runner) != 0 ||
        jack_set_sample_rate_callback(client, OnSampleRate, runner) != 0) {
        *error = "cannot install the JACK callbacks";
        CloseJackRunner(runner);
        return false;
    }
    return true;
}

bool StartJackRunner(JackRunner* runner, TQEffect* effect, std::string* warning, std::string* error) {
    // OnProcess may run as soon as the client is activated, so the effect is set first and `armed`
    // after it.
    runner->effect = effect;
    runner->armed.store(1, std::memory_order_release);
    runner->watcherQuitting.store(0);
    if (jack_activate(Client(runner)) != 0) {
        *error = "cannot activate the JACK client";
        return false;
    }
    runner->active = true;
    runner->watcher = std::thread(Watch, runner);

    // A failed connection returns false with the client active and the watcher running, so
    // StopJackRunner is still needed; destroying a joinable thread would end the process.
    return ConnectJackInputs(&runner->jack, runner->settings.leftSource, runner->settings.rightSource, 0, warning,
                             error);
}

void StopJackRunner(JackRunner* runner) {
    // Whatever the server does, no Process call runs from here on: one in
    // progress (the server may have gone in the middle of a cycle) is waited
    // for. Once the server is gone the client is asked for no more than its
    // close.
    GateQuitAndWait(&runner->gate);
    if (runner->active && !runner->unresponsive && runner->jack.serverGone.load(std::memory_order_seq_cst) == 0) {
        // The wait is bounded, because a hung server could otherwise block the host's exit; the
        // flag makes CloseJackRunner leave the client alone.
        if (!DeactivateJackClientWithin(&runner->jack, kJackCloseWaitMs)) runner->unresponsive = true;
    }
    runner->active = false;
    runner->watcherQuitting.store(1, std::memory_order_seq_cst);
    // There is no thread to join when activation failed. After the join, the watcher sends no more
    // notifications.
    if (runner->watcher.joinable()) runner->watcher.join();
}

void CloseJackRunner(JackRunner* runner) {
    if (runner->unresponsive) return;
    if (!CloseJackClientWithin(&runner->jack, kJackCloseWaitMs)) runner->unresponsive = true;
}

#else  // no JACK in this build

bool OpenJackRunner(JackRunner* runner, std::string* error) {
    return OpenJackClient(&runner->jack, runner->settings.clientName, kPorts, 4, "tavmir-host", error);
}

bool StartJackRunner(JackRunner*, TQEffect*, std::string*, std::string* error) {
    *error = "--jack: this tavmir-host was built without JACK support";
    return false;
}

// No client can have been started in this build, so shutting the gate is all there is to stop.
void StopJackRunner(JackRunner* runner) { GateQuitAndWait(&runner->gate); }
void CloseJackRunner(JackRunner* runner) { CloseJackClient(&runner->jack); }

#endif
