// The host program's state, shared by its files: options, the effect and
// its library, the audio side, the console, and the run's progress. Every
// field is the host thread's, except `commands` and `displayLostReason`
// (under `commandLock`) and `messageWindow`.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "apps/host/audio_runner.h"
#include "apps/host/console.h"
#include "apps/host/jack_runner.h"
#include "apps/host/options.h"
#include "apps/host/property_sheet.h"
#include "host/tq_effect.h"
#include "platform/tqwin.h"

constexpr const char* kProgram = "tavmir-host";
constexpr int kErrorExit = 2;

using LoadEffectFunction = TQEffect* (*)(HostCallback, intptr_t, TQWindowHandle);
using UnLoadEffectFunction = int32_t (*)(TQEffect*);
using DefPropsFunction = void (*)(char*, int32_t*, DefaultProps*);

struct HostApp {
    HostOptions options;
    HostState host;
    AudioRunner runner;
    JackRunner jack;
    ProcessGate* gate = nullptr;  // the gate of whichever runs Process
    Console console;
    void* library = nullptr;
    UnLoadEffectFunction unloadEffect = nullptr;
    TQEffect* effect = nullptr;
    HWND hostWindow = nullptr;
    HWND dialog = nullptr;
    bool effectRunning = false;   // between Start and Stop
    bool holding = false;         // the host holds the gate while stopped from the console
    bool finishing = false;
    bool audioStarted = false;
    int32_t snapshotsTaken = 0;   // JACK: the timed snapshots taken so far
    int exitStatus = 0;
    std::mutex commandLock;
    std::deque<std::string> commands;   // console lines for the host thread
    std::string displayLostReason;      // under commandLock
    std::atomic<HWND> messageWindow{nullptr};  // hostWindow, for the other threads
};

// Prints the error and gives the exit status of a failed run.
inline int Fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return kErrorExit;
}

inline void Warn(const std::string& message) { std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str()); }

// --debug-output lines of the JACK client.
inline void JackDebugLine(const HostApp* app, const std::string& message) {
    if (app->options.debugOutput) std::fprintf(stderr, "%s: jack: %s\n", kProgram, message.c_str());
}
