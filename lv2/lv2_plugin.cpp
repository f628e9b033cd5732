// The LV2 plug-in: descriptor, ports, run(), the worker that applies setting
// changes off the audio thread, and the settings' state. The effect is the
// same PlugIn the boundary's LoadEffect makes; this face is its host.
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "dsp/latest_estimate.h"
#include "dsp/settings_limits.h"
#include "effect/plug_in.h"
#include "lv2/lv2_face.h"

namespace {

// The 16-bit integer scale of the effect's input (QuerySampleFormat 1).
constexpr double kInputFullScale = 32768.0;
constexpr int32_t kSixteenBitFormat = 1;
constexpr int32_t kStreamBlockLength = 0;
constexpr int32_t kStreamSampleRate = 1;

// The face an effect answers to: its host context (set before the effect's
// first request, during construction too).
Lv2Face* FaceOf(TQEffect* effect) {
    return effect != nullptr ? reinterpret_cast<Lv2Face*>(effect->HostContext()) : nullptr;
}

// The effect's requests. [host side]
int32_t AnswerRequest(TQEffect* effect, int32_t code, int32_t a, intptr_t) {
    Lv2Face* face = FaceOf(effect);
    if (face == nullptr) return 0;
    switch (code) {
        case QueryStream:
            if (a == kStreamBlockLength) return kLv2EffectBlockLength;
            if (a == kStreamSampleRate) return face->sampleRateHz;
            return 0;
        case QuerySampleFormat:
            return kSixteenBitFormat;
        case BeginStateChange:
            GateBeginBracket(&face->gate);
            return 0;
        case EndStateChange:
            GateEndBracket(&face->gate);
            return 0;
        default:
            return 0;   // property registrations and notices: this host keeps no sheet
    }
}

PlugIn* EffectOf(Lv2Face* face) { return static_cast<PlugIn*>(face->effect); }

// The display's graphs, for the UI. [UI thread, under hostSide]
void BuildGraphs(Lv2Face* face) { EffectOf(face)->BuildGraphs(); }
void ReleaseGraphs(Lv2Face* face) { EffectOf(face)->ReleaseGraphs(); }

// The settings as the effect holds them. [host side]
Lv2Settings EffectSettings(Lv2Face* face, int32_t databaseChoice) {
    PlugIn* plugIn = EffectOf(face);
    const AnalysisSettings& settings = plugIn->AnalysisSettingsInUse();
    Lv2Settings s;
    s.blockSize = settings.frameLength;
    s.bandCount = settings.bandCount;
    s.lowFrequencyHz = settings.lowFrequencyHz;
    s.highFrequencyHz = settings.highFrequencyHz;
    s.sharpness = settings.sharpness;
    s.database = databaseChoice;
    s.graphCount = plugIn->DisplaySettings().graphCount;
    s.cueSelection = static_cast<int32_t>(settings.cues);
    s.model = static_cast<int32_t>(settings.model);
    s.trackSeconds = settings.trackSeconds;
    s.graphStyle = plugIn->DisplaySettings().graphStyle;
    return s;
}

// Settings as control ports (single precision) carry them, so that a control
// left at its default compares equal to the effect's own value.
Lv2Settings AsControlValues(Lv2Settings s) {
    s.lowFrequencyHz = static_cast<float>(s.lowFrequencyHz);
    s.highFrequencyHz = static_cast<float>(s.highFrequencyHz);
    s.sharpness = static_cast<float>(s.sharpness);
    s.trackSeconds = static_cast<float>(s.trackSeconds);
    return s;
}

// The settings a user asked for, as the control inputs hold them. [audio thread]
Lv2Settings ReadControls(const Lv2Face* face, const Lv2Settings& fallback) {
    auto value = [face](uint32_t port, double otherwise) -> double {
        const float* control = face->controlIn[port - kLv2FirstControlInput];
        if (control == nullptr || !std::isfinite(*control)) return otherwise;
        return *control;
    };
    auto whole = [&value](uint32_t port, int32_t otherwise) -> int32_t {
        const double v = std::nearbyint(value(port, otherwise));
        if (v <= INT32_MIN) return INT32_MIN;
        if (v >= INT32_MAX) return INT32_MAX;
        return static_cast<int32_t>(v);
    };
    Lv2Settings s;
    s.blockSize = whole(Lv2PortBlockSize, fallback.blockSize);
    s.bandCount = whole(Lv2PortBandCount, fallback.bandCount);
    s.lowFrequencyHz = value(Lv2PortLowFrequency, fallback.lowFrequencyHz);
    s.highFrequencyHz = value(Lv2PortHighFrequency, fallback.highFrequencyHz);
    s.sharpness = value(Lv2PortSharpness, fallback.sharpness);
    s.database = whole(Lv2PortDatabase, fallback.database);
    s.graphCount = whole(Lv2PortGraphCount, fallback.graphCount);
    s.cueSelection = whole(Lv2PortCueSelection, fallback.cueSelection);
    s.model = whole(Lv2PortModel, fallback.model);
    s.trackSeconds = value(Lv2PortTrackSeconds, fallback.trackSeconds);
    s.graphStyle = whole(Lv2PortGraphStyle, fallback.graphStyle);
    return s;
}

// Publishes seen and sent for state save. [their writer]
void PublishAudioSide(Lv2Face* face) { PublishToMailbox(&face->published, {face->seen, face->sent}); }

// Sends `wanted` as property `id` when it differs from `applied`.
template <typename Value>
void ChangeIfDifferent(PlugIn* plugIn, int32_t id, Value wanted, Value applied) {
    if (wanted == applied) return;
    plugIn->PropertyChanged(id, &wanted, 0);
}

// Hands the wanted settings to the effect through its property changes,
// each of which brackets its own work. Only what differs from the last
// applied value is sent. A database switch stops and restarts a running
// effect around it (the effect refuses it while running). [host side, under hostSide]
void ApplySettings(Lv2Face* face, const Lv2Settings& wanted) {
    PlugIn* plugIn = EffectOf(face);
    Lv2Settings& applied = face->applied;
    ChangeIfDifferent(plugIn, PropertyBandCount, wanted.bandCount, applied.bandCount);
    // Neither frequency is limited by the other's old value.
    const bool lowFirst = LowFrequencyGoesFirst(plugIn->AnalysisSettingsInUse(), wanted.lowFrequencyHz);
    for (int pass = 0; pass < 2; ++pass) {
        const bool low = (pass == 0) == lowFirst;
        if (low)
            ChangeIfDifferent(plugIn, PropertyLowFrequency, wanted.lowFrequencyHz, applied.lowFrequencyHz);
        else
            ChangeIfDifferent(plugIn, PropertyHighFrequency, wanted.highFrequencyHz, applied.highFrequencyHz);
    }
    ChangeIfDifferent(plugIn, PropertySharpness, wanted.sharpness, applied.sharpness);
    ChangeIfDifferent(plugIn, PropertyBlockSize, wanted.blockSize, applied.blockSize);
    ChangeIfDifferent(plugIn, PropertyGraphCount, wanted.graphCount, applied.graphCount);
    ChangeIfDifferent(plugIn, PropertyCueSelection, wanted.cueSelection, applied.cueSelection);
    ChangeIfDifferent(plugIn, PropertyLocalisationModel, wanted.model, applied.model);
    ChangeIfDifferent(plugIn, PropertyTrackSeconds, wanted.trackSeconds, applied.trackSeconds);
    ChangeIfDifferent(plugIn, PropertyGraphStyle, wanted.graphStyle, applied.graphStyle);
    if (wanted.database != applied.database && wanted.database != kLv2DatabaseStartupChoice) {
        const bool wasRunning = plugIn->IsRunning();
        if (wasRunning) {
            GateBeginBracket(&face->gate);
            plugIn->Stop();
        }
        int32_t index = wanted.database;
        plugIn->PropertyChanged(PropertyDatabase, &index, 0);
        LogDatabaseSwitch(face->log, *plugIn, wanted.database);
        if (wasRunning) {
            plugIn->Start();
            GateEndBracket(&face->gate);
        }
    }
    // What the user asked for, not what the limits made of it: a control
    // left alone is not sent again.
    applied = wanted;
}

// --- Descriptor functions ---

const LV2_Feature* FindFeature(const LV2_Feature* const* features, const char* uri) {
    if (features == nullptr) return nullptr;
    for (const LV2_Feature* const* f = features; *f != nullptr; ++f) {
        if (std::strcmp((*f)->URI, uri) == 0) return *f;
    }
    return nullptr;
}

LV2_Handle Instantiate(const LV2_Descriptor*, double sampleRate, const char* bundlePath,
                       const LV2_Feature* const* features) {
    // Below 22 Hz half the rate leaves no room for a band of 10 ... 11 Hz:
    // refused, as the tools refuse such input.
    if (!(sampleRate * 0.5 >= kMinLowFrequencyHz + kMinFrequencyGapHz && sampleRate <= INT32_MAX) ||
        bundlePath == nullptr)
        return nullptr;
    auto* face = new (std::nothrow) Lv2Face;
    if (face == nullptr) return nullptr;
    face->sampleRateHz = static_cast<int32_t>(std::lround(sampleRate));

    if (const LV2_Feature* worker = FindFeature(features, LV2_WORKER__schedule)) {
        auto* schedule = static_cast<LV2_Worker_Schedule*>(worker->data);
        if (schedule != nullptr) {
            face->scheduleHandle = schedule->handle;
            face->scheduleWork = reinterpret_cast<int (*)(void*, uint32_t, const void*)>(schedule->schedule_work);
        }
    }
    if (const LV2_Feature* map = FindFeature(features, LV2_URID__map)) {
        auto* urids = static_cast<LV2_URID_Map*>(map->data);
        if (urids != nullptr) {
            const Lv2PortInfo* ports = Lv2Ports();
            for (uint32_t i = 0; i < kLv2ControlInputCount; ++i) {
                const std::string key = std::string(kLv2StateUriPrefix) + ports[kLv2FirstControlInput + i].symbol;
                face->stateKeys[i] = urids->map(urids->handle, key.c_str());
            }
            face->atomInt = urids->map(urids->handle, LV2_ATOM__Int);
            face->atomDouble = urids->map(urids->handle, LV2_ATOM__Double);
            face->log = FindLv2Log(features, urids);
        }
    }

    // The database folder is the bundle's own (Database beside the binary).
    std::string binary = bundlePath;
    if (!binary.empty() && binary.back() != '/') binary += '/';
    binary += kLv2PluginBinary;
    try {
        std::lock_guard<std::mutex> guard(face->hostSide);
        face->effect = new PlugIn(AnswerRequest, reinterpret_cast<intptr_t>(face), nullptr, binary.c_str(),
                                  GraphPanelTiming::WhenShown);
        face->applied = AsControlValues(EffectSettings(face, kLv2DatabaseStartupChoice));
        LogDatabaseAtStart(face->log, *EffectOf(face));
    } catch (...) {
        delete face;
        return nullptr;
    }
    face->sent = face->applied;
    face->seen = face->applied;
    PublishAudioSide(face);
    face->buildGraphs = BuildGraphs;
    face->releaseGraphs = ReleaseGraphs;
    return face;
}

void ConnectPort(LV2_Handle instance, uint32_t port, void* data) {
    auto* face = static_cast<Lv2Face*>(instance);
    switch (port) {
        case Lv2PortLeftIn: face->audioIn[0] = static_cast<const float*>(data); break;
        case Lv2PortRightIn: face->audioIn[1] = static_cast<const float*>(data); break;
        case Lv2PortLeftOut: face->audioOut[0] = static_cast<float*>(data); break;
        case Lv2PortRightOut: face->audioOut[1] = static_cast<float*>(data); break;
        case Lv2PortAzimuth: face->azimuthOut = static_cast<float*>(data); break;
        case Lv2PortPeak: face->peakOut = static_cast<float*>(data); break;
        case Lv2PortLearned: face->learnedOut = static_cast<float*>(data); break;
        case Lv2PortTrackedAzimuth: face->trackedOut = static_cast<float*>(data); break;
        case Lv2PortLatency: face->latencyOut = static_cast<float*>(data); break;
        default:
            if (port >= kLv2FirstControlInput && port < kLv2FirstControlInput + kLv2ControlInputCount)
                face->controlIn[port - kLv2FirstControlInput] = static_cast<const float*>(data);
            break;
    }
}

void Activate(LV2_Handle instance) {
    auto* face = static_cast<Lv2Face*>(instance);
    std::lock_guard<std::mutex> guard(face->hostSide);
    // Controls moved since they were last taken (a host without a worker
    // sets them before it activates), and changes seen while no worker
    // could take them. Controls left where they were keep what state
    // restored.
    const Lv2Settings controls = ReadControls(face, face->seen);
    if (!(controls == face->seen)) {
        face->seen = controls;
        face->sent = controls;
        PublishAudioSide(face);
    }
    ApplySettings(face, face->sent);
    face->blockFill = 0;
    face->lastFrame = -1;
    EffectOf(face)->Start();
}

void Deactivate(LV2_Handle instance) {
    auto* face = static_cast<Lv2Face*>(instance);
    std::lock_guard<std::mutex> guard(face->hostSide);
    EffectOf(face)->Stop();
}

// A full block goes to the effect unless a bracket is open. [audio thread]
void ProcessGatheredBlock(Lv2Face* face) {
    const GateTurn turn = GateBeginBuffer(&face->gate);
    if (turn == GateTurn::Process) {
        ChannelBlock left{face->blockLeft};
        ChannelBlock right{face->blockRight};
        ChannelBlock noOutput{nullptr};
        ChannelBlock* inputs[2] = {&left, &right};
        ChannelBlock* outputs[2] = {&noOutput, &noOutput};
        PlugIn* plugIn = EffectOf(face);
        plugIn->Process(inputs, outputs, 0);
        const BroadbandEstimate estimate = plugIn->LatestEstimate();
        if (estimate.frame != face->lastFrame) {
            face->lastFrame = estimate.frame;
            if (estimate.learned) face->azimuthDeg = static_cast<float>(estimate.azimuthDeg);
            face->peak = static_cast<float>(estimate.peak);
            face->learned = estimate.learned ? 1.0f : 0.0f;
            face->trackedDeg = estimate.tracked ? static_cast<float>(estimate.trackedAzimuthDeg) : 0.0f;
        }
    }
    GateEndBuffer(&face->gate, turn);
}

void Run(LV2_Handle instance, uint32_t sampleCount) {
    auto* face = static_cast<Lv2Face*>(instance);
    const float* inLeft = face->audioIn[0];
    const float* inRight = face->audioIn[1];
    // The pass-through first, bit for bit (in place needs nothing).
    for (int ear = 0; ear < 2; ++ear) {
        const float* in = face->audioIn[ear];
        float* out = face->audioOut[ear];
        if (in != nullptr && out != nullptr && in != out) std::memmove(out, in, sampleCount * sizeof(float));
    }

    const Lv2Settings wanted = ReadControls(face, face->seen);
    if (!(wanted == face->seen) && !face->jobPending) {
        if (face->scheduleWork == nullptr) {
            face->seen = wanted;
            face->sent = wanted;   // applied at the next activate (or state save)
            PublishAudioSide(face);
        } else {
            // Pending before the call: a host may run the work, and answer,
            // inside it.
            face->jobPending = true;
            if (face->scheduleWork(face->scheduleHandle, sizeof wanted, &wanted) == LV2_WORKER_SUCCESS) {
                face->seen = wanted;
                face->sent = wanted;
                PublishAudioSide(face);
                face->blockFill = 0;
            } else {
                face->jobPending = false;
            }
        }
    }

    // While a job is out, the effect is not fed and the outputs hold.
    if (!face->jobPending && inLeft != nullptr && inRight != nullptr) {
        uint32_t taken = 0;
        while (taken < sampleCount) {
            const uint32_t room = static_cast<uint32_t>(kLv2EffectBlockLength - face->blockFill);
            const uint32_t chunk = sampleCount - taken < room ? sampleCount - taken : room;
            for (uint32_t i = 0; i < chunk; ++i) {
                face->blockLeft[face->blockFill + static_cast<int32_t>(i)] = inLeft[taken + i] * kInputFullScale;
                face->blockRight[face->blockFill + static_cast<int32_t>(i)] = inRight[taken + i] * kInputFullScale;
            }
            face->blockFill += static_cast<int32_t>(chunk);
            taken += chunk;
            if (face->blockFill == kLv2EffectBlockLength) {
                face->blockFill = 0;
                ProcessGatheredBlock(face);
            }
        }
    }
    if (face->azimuthOut != nullptr) *face->azimuthOut = face->azimuthDeg;
    if (face->peakOut != nullptr) *face->peakOut = face->peak;
    if (face->learnedOut != nullptr) *face->learnedOut = face->learned;
    if (face->trackedOut != nullptr) *face->trackedOut = face->trackedDeg;
    if (face->latencyOut != nullptr) *face->latencyOut = 0.0f;
}

void Cleanup(LV2_Handle instance) {
    auto* face = static_cast<Lv2Face*>(instance);
    {
        std::lock_guard<std::mutex> guard(face->hostSide);
        GateQuit(&face->gate);
        delete face->effect;
        face->effect = nullptr;
    }
    delete face;
}

// --- Worker ---

LV2_Worker_Status Work(LV2_Handle instance, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       uint32_t size, const void* data) {
    auto* face = static_cast<Lv2Face*>(instance);
    if (size == sizeof(Lv2Settings)) {
        Lv2Settings wanted;
        std::memcpy(&wanted, data, sizeof wanted);
        std::lock_guard<std::mutex> guard(face->hostSide);
        ApplySettings(face, wanted);
    }
    const uint8_t done = 1;
    return respond(handle, sizeof done, &done);
}

LV2_Worker_Status WorkResponse(LV2_Handle instance, uint32_t, const void*) {
    auto* face = static_cast<Lv2Face*>(instance);
    face->jobPending = false;
    return LV2_WORKER_SUCCESS;
}

const LV2_Worker_Interface kWorkerInterface = {Work, WorkResponse, nullptr};

// --- State: every setting under its control's symbol ---

// Brings forward what the plug-in is about to take: controls moved since
// run() last took them, or settings handed on that the worker (or, without
// one, the next activate) has not applied yet. What run() takes next then
// changes nothing more. [host side, under hostSide; may run beside run()]
void ApplyPendingSettings(Lv2Face* face) {
    const Lv2AudioSideSettings audioSide = ReadMailbox(face->published);
    const Lv2Settings controls = ReadControls(face, audioSide.seen);
    ApplySettings(face, controls == audioSide.seen ? audioSide.sent : controls);
}

LV2_State_Status SaveState(LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                           const LV2_Feature* const*) {
    auto* face = static_cast<Lv2Face*>(instance);
    if (face->atomInt == 0) return LV2_STATE_ERR_NO_FEATURE;
    // What the effect holds once it has taken the changes it is about to
    // take (limited, finite), not what was asked for; the database as chosen
    // (the start-up choice stays that), else the one in use.
    Lv2Settings s;
    {
        std::lock_guard<std::mutex> guard(face->hostSide);
        ApplyPendingSettings(face);
        const int32_t database = face->applied.database == kLv2DatabaseStartupChoice
                                     ? kLv2DatabaseStartupChoice
                                     : std::max(EffectOf(face)->DatabaseIndex(), kLv2DatabaseStartupChoice);
        s = EffectSettings(face, database);
    }
    const int32_t ints[] = {s.blockSize, s.bandCount, s.database, s.graphCount, s.cueSelection, s.graphStyle, s.model};
    const uint32_t intPorts[] = {Lv2PortBlockSize,    Lv2PortBandCount,  Lv2PortDatabase, Lv2PortGraphCount,
                                 Lv2PortCueSelection, Lv2PortGraphStyle, Lv2PortModel};
    const double doubles[] = {s.lowFrequencyHz, s.highFrequencyHz, s.sharpness, s.trackSeconds};
    const uint32_t doublePorts[] = {Lv2PortLowFrequency, Lv2PortHighFrequency, Lv2PortSharpness,
                                    Lv2PortTrackSeconds};
    const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    for (size_t i = 0; i < std::size(ints); ++i) {
        const LV2_State_Status status = store(handle, face->stateKeys[intPorts[i] - kLv2FirstControlInput],
                                              &ints[i], sizeof(int32_t), face->atomInt, flags);
        if (status != LV2_STATE_SUCCESS) return status;
    }
    for (size_t i = 0; i < std::size(doubles); ++i) {
        const LV2_State_Status status = store(handle, face->stateKeys[doublePorts[i] - kLv2FirstControlInput],
                                              &doubles[i], sizeof(double), face->atomDouble, flags);
        if (status != LV2_STATE_SUCCESS) return status;
    }
    return LV2_STATE_SUCCESS;
}

LV2_State_Status RestoreState(LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                              uint32_t, const LV2_Feature* const*) {
    auto* face = static_cast<Lv2Face*>(instance);
    if (face->atomInt == 0) return LV2_STATE_ERR_NO_FEATURE;
    std::lock_guard<std::mutex> guard(face->hostSide);
    Lv2Settings s = face->applied;
    // A value of the expected type and size replaces the one held.
    auto read = [&](uint32_t port, auto* out, uint32_t wantedType) {
        size_t size = 0;
        uint32_t type = 0;
        uint32_t flags = 0;
        const void* value = retrieve(handle, face->stateKeys[port - kLv2FirstControlInput], &size, &type, &flags);
        if (value != nullptr && type == wantedType && size == sizeof *out) std::memcpy(out, value, size);
    };
    auto readInt = [&](uint32_t port, int32_t* out) { read(port, out, face->atomInt); };
    auto readDouble = [&](uint32_t port, double* out) { read(port, out, face->atomDouble); };
    readInt(Lv2PortBlockSize, &s.blockSize);
    readInt(Lv2PortBandCount, &s.bandCount);
    readInt(Lv2PortDatabase, &s.database);
    readInt(Lv2PortGraphCount, &s.graphCount);
    readInt(Lv2PortCueSelection, &s.cueSelection);
    readInt(Lv2PortModel, &s.model);
    readInt(Lv2PortGraphStyle, &s.graphStyle);
    readDouble(Lv2PortLowFrequency, &s.lowFrequencyHz);
    readDouble(Lv2PortHighFrequency, &s.highFrequencyHz);
    readDouble(Lv2PortSharpness, &s.sharpness);
    readDouble(Lv2PortTrackSeconds, &s.trackSeconds);
    ApplySettings(face, s);
    // Controls that stay where they are do not undo this; a control moved
    // from now on does.
    face->sent = s;
    PublishAudioSide(face);
    return LV2_STATE_SUCCESS;
}

const LV2_State_Interface kStateInterface = {SaveState, RestoreState};

const void* ExtensionData(const char* uri) {
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &kWorkerInterface;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &kStateInterface;
    return nullptr;
}

const LV2_Descriptor kDescriptor = {kLv2PluginUri, Instantiate, ConnectPort, Activate, Run,
                                    Deactivate,    Cleanup,     ExtensionData};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
