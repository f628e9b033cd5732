// The LV2 face of the effect: one record per LV2 instance, holding the
// effect, the gate that keeps run() out of its state-change brackets, the
// ports, the settings as run() last saw them and as the effect last applied
// them, and the held control outputs.
//
// Threads (LV2's classes): instantiate, activate, deactivate, cleanup and
// state restore [host thread]; run and work_response [audio thread: never
// allocates, locks or waits]; work [worker thread]; the UI's show, hide and
// idle [UI thread]. Every non-audio thread that acts on the effect holds
// hostSide, so that only one of them acts as the effect's host thread at a
// time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "host/process_gate.h"
#include "lv2/lv2_log.h"
#include "lv2/lv2_ports.h"
#include "lv2/lv2_settings_mailbox.h"

class TQEffect;

// What a user sets through the control inputs.
struct Lv2Settings {
    int32_t blockSize = 0;
    int32_t bandCount = 0;
    double lowFrequencyHz = 0.0;
    double highFrequencyHz = 0.0;
    double sharpness = 0.0;
    int32_t database = kLv2DatabaseStartupChoice;
    int32_t graphCount = 0;
    int32_t cueSelection = 0;      // 0 Off, 1 On
    int32_t model = 0;             // 0 Database, 1 Trained
    double trackSeconds = 0.0;     // 0 off
    int32_t graphStyle = 0;        // 0 Waterfall, 1 Map

    bool operator==(const Lv2Settings&) const = default;
};

// What the audio side last took and handed on, as state save reads it.
struct Lv2AudioSideSettings {
    Lv2Settings seen;
    Lv2Settings sent;
};

// The analysis frames handed to run() at a time (the host's run() lengths
// are gathered into blocks of this length; the pass-through is immediate).
constexpr int32_t kLv2EffectBlockLength = 512;

struct Lv2Face {
    TQEffect* effect = nullptr;     // the PlugIn, made in instantiate
    ProcessGate gate;               // run() against the effect's brackets
    std::mutex hostSide;            // one non-audio thread at a time acts as host thread
    int32_t sampleRateHz = 0;

    // Ports (connect_port).
    const float* audioIn[2] = {nullptr, nullptr};
    float* audioOut[2] = {nullptr, nullptr};
    const float* controlIn[kLv2ControlInputCount] = {};
    float* azimuthOut = nullptr;
    float* peakOut = nullptr;
    float* learnedOut = nullptr;
    float* trackedOut = nullptr;
    float* latencyOut = nullptr;

    // Worker (null: the host has none; changes then wait for the next activate).
    void* scheduleHandle = nullptr;
    int (*scheduleWork)(void* handle, uint32_t size, const void* data) = nullptr;

    // [audio thread]
    Lv2Settings seen;              // the control inputs as last taken: a change is a move away from these
    Lv2Settings sent;              // the last settings handed on (worker, activate or state)
    SequenceMailbox<Lv2AudioSideSettings> published;   // seen and sent, for the host side
    bool jobPending = false;       // a job is with the worker: pass through, outputs held
    double blockLeft[kLv2EffectBlockLength] = {};
    double blockRight[kLv2EffectBlockLength] = {};
    int32_t blockFill = 0;
    int64_t lastFrame = -1;        // framesAnalysed at the last output update
    float azimuthDeg = 0.0f;       // held outputs
    float peak = 0.0f;
    float learned = 0.0f;
    float trackedDeg = 0.0f;       // 0 until the track starts

    // [host side, under hostSide]
    Lv2Settings applied;           // what the effect holds

    // The graphs, built when the UI shows the dialog and released when it
    // is closed: the plug-in library's operations, which the UI library
    // calls [UI thread, under hostSide].
    void (*buildGraphs)(Lv2Face* face) = nullptr;
    void (*releaseGraphs)(Lv2Face* face) = nullptr;

    // State keys (0 without the host's URID map).
    uint32_t stateKeys[kLv2ControlInputCount] = {};
    uint32_t atomInt = 0;
    uint32_t atomDouble = 0;

    // The host's log (empty without one).
    Lv2Log log;
};
