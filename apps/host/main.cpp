// tavmir-host: a stand-in for the audio host that the Tavmir3D plug-in
// expects. Loads the plug-in, creates its effect on the main thread (which
// then runs the window message loop and owns the dialog), plays a stereo file
// through it on an audio thread, or takes its input live as a JACK client,
// and edits its properties from the command line and from a line console on
// stdin.
//
// Threads: the main (host) thread makes every call into the effect except
// Process; the audio thread (the file runner's own, or JACK's real-time
// thread) calls Process; the console thread reads stdin and hands each line
// to the host thread through a queue and a posted message; with JACK, the
// runner's watcher thread posts what JACK tells.
#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "apps/host/audio_runner.h"
#include "apps/host/console.h"
#include "apps/host/jack_runner.h"
#include "apps/host/options.h"
#include "apps/host/property_sheet.h"
#include "host/tq_effect.h"
#include "platform/tqwin.h"

namespace {

constexpr const char* kProgram = "tavmir-host";
constexpr const char* kPluginFileName = "Tavmir3D.so";
constexpr int kErrorExit = 2;
constexpr DWORD kPaintWaitMs = 10000;

// Messages to the host window.
constexpr UINT kHostCommandMessage = WM_APP + 0x101;     // console lines are queued
constexpr UINT kHostSnapshotMessage = WM_APP + 0x102;    // wParam: snapshot index
constexpr UINT kHostAudioDoneMessage = WM_APP + 0x103;   // the audio thread has ended
constexpr UINT kHostStreamMessage = WM_APP + 0x104;      // JACK's buffer size or sample rate changed
constexpr UINT kHostServerGoneMessage = WM_APP + 0x105;  // the JACK server shut the client down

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
};

int Fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return kErrorExit;
}

void Warn(const std::string& message) { std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str()); }

// --debug-output lines of the JACK client.
void JackDebugLine(const HostApp* app, const std::string& message) {
    if (app->options.debugOutput) std::fprintf(stderr, "%s: jack: %s\n", kProgram, message.c_str());
}

std::string DefaultPluginPath() {
    char path[4096] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string executable(path, length);
    const size_t slash = executable.find_last_of('/');
    if (slash == std::string::npos) return std::string("./") + kPluginFileName;
    return executable.substr(0, slash + 1) + kPluginFileName;
}

bool LoadPlugin(HostApp* app, const std::string& path, LoadEffectFunction* loadEffect, std::string* error) {
    app->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (app->library == nullptr) {
        const char* reason = dlerror();
        *error = "cannot load plug-in \"" + path + "\": " + (reason != nullptr ? reason : "unknown reason");
        return false;
    }
    void* load = dlsym(app->library, "LoadEffect");
    void* unload = dlsym(app->library, "UnLoadEffect");
    void* defProps = dlsym(app->library, "TQORVSDefProps");
    const char* missing = load == nullptr ? "LoadEffect" : unload == nullptr ? "UnLoadEffect"
                                                       : defProps == nullptr ? "TQORVSDefProps" : nullptr;
    if (missing != nullptr) {
        *error = "plug-in \"" + path + "\" has no entry point " + missing;
        return false;
    }
    *loadEffect = reinterpret_cast<LoadEffectFunction>(load);
    app->unloadEffect = reinterpret_cast<UnLoadEffectFunction>(unload);

    char name[16] = {};
    int32_t value = 0;
    DefaultProps props{};
    reinterpret_cast<DefPropsFunction>(defProps)(name, &value, &props);
    if (props.inputChannels != 2 || props.outputChannels != 2) {
        *error = "plug-in \"" + path + "\" has " + std::to_string(props.inputChannels) + " inputs and " +
                 std::to_string(props.outputChannels) + " outputs; this host runs two of each";
        return false;
    }
    return true;
}

// The host's own copy of the connection descriptions the effect gives.
void DescribeConnections(HostState* host, TQEffect* effect) {
    for (int32_t index = 0; index < kKeptConnectionCount; ++index) {
        if (host->connections.known[index]) continue;
        ConnectionInfo info{};
        if (effect->DescribeConnection(index, 1, &info) == -1) continue;
        host->connections.records[index] = info;
        host->connections.known[index] = true;
    }
}

// Applies one named setting: the errors are the user's (unknown name,
// read-only property, bad value). [host thread]
bool ApplySetting(HostApp* app, const std::string& name, const std::string& valueText, std::string* error) {
    SheetProperty* property = FindPropertyByName(&app->host.sheet, name);
    if (property == nullptr) {
        *error = "unknown property \"" + name + "\"";
        return false;
    }
    if (!property->editable) {
        *error = "property \"" + property->label + "\" is read-only";
        return false;
    }
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!ParsePropertyValue(*property, valueText, &bytes, &reason)) {
        *error = "bad value \"" + valueText + "\" for \"" + property->label + "\": " + reason;
        return false;
    }
    ChangeProperty(&app->host, property, &bytes);
    return true;
}

std::string ValueLine(const SheetProperty& property) {
    const std::string value = FormatPropertyValue(property);
    return "\"" + property.label + "\" = " + (property.valueType == ValueText ? "\"" + value + "\"" : value);
}

void PrintSheet(const PropertySheet& sheet) {
    for (const SheetProperty& property : sheet.properties) std::printf("%s\n", FormatPropertyLine(property).c_str());
    std::fflush(stdout);
}

// The dialog's picture once every graph has repainted: the dialog is told
// its own size again, so it lays its grid out anew and posts a refresh to
// every plot; then the host waits until the window tree has no paint left.
bool SaveDialogPicture(HWND dialog, const std::string& path, std::string* error) {
    RECT client{};
    GetClientRect(dialog, &client);
    SendMessageA(dialog, WM_SIZE, SIZE_RESTORED,
                 MAKELPARAM(static_cast<uint32_t>(client.right), static_cast<uint32_t>(client.bottom)));
    if (!TqWaitForPaints(dialog, kPaintWaitMs)) Warn("the graphs were still painting when the snapshot was taken");
    if (!TqSaveWindowPng(dialog, path.c_str())) {
        *error = "cannot write snapshot \"" + path + "\"";
        return false;
    }
    return true;
}

void StopEffect(HostApp* app) {
    if (!app->effectRunning) return;
    app->effect->Stop();
    app->effectRunning = false;
}

// What the JACK client did with its buffers: every one it passed by
// unprocessed falls inside a state change or a stream change.
void ReportJackBuffers(const HostApp* app) {
    const JackRunner& jack = app->jack;
    const int64_t passedByInGate = jack.gate.skippedBuffers.load();
    const int64_t insideBrackets = jack.gate.skippedInsideBrackets;
    const int64_t streamChange = jack.skippedForStreamChange.load();
    char text[256];
    std::snprintf(text, sizeof text,
                  "%lld buffers processed, %lld passed by: %lld inside %lld state changes, %lld while the stream "
                  "changed, %lld outside both",
                  static_cast<long long>(jack.processedBuffers.load()),
                  static_cast<long long>(passedByInGate + streamChange), static_cast<long long>(insideBrackets),
                  static_cast<long long>(jack.gate.bracketsClosed), static_cast<long long>(streamChange),
                  static_cast<long long>(passedByInGate - insideBrackets));
    JackDebugLine(app, text);
}

// Ends the run on the host thread: audio side stopped, Stop, final
// snapshot, then the message loop ends.
void FinishRun(HostApp* app) {
    if (app->finishing) return;
    app->finishing = true;
    int64_t framesDone = 0;
    int32_t taken = 0;
    if (app->options.jack) {
        StopJackRunner(&app->jack);
        framesDone = app->jack.framesPassed.load();
        taken = app->snapshotsTaken;
    } else {
        StopAudioRunner(&app->runner);
        framesDone = app->runner.framesDone.load();
        taken = app->runner.snapshotsTaken.load();
    }
    // Nothing processes any more: a hold from the console may close.
    if (app->holding) GateEndBracket(app->gate);
    app->holding = false;
    StopEffect(app);
    if (app->options.jack) ReportJackBuffers(app);
    const std::vector<double>& times = app->options.snapshotTimesSeconds;
    for (size_t i = static_cast<size_t>(taken); i < times.size(); ++i) {
        char text[128];
        std::snprintf(text, sizeof text, "no snapshot at %g s: processing ended after %.3f s", times[i],
                      static_cast<double>(framesDone) / app->host.sampleRateHz);
        Warn(text);
    }
    if (!app->options.snapshotPath.empty() && app->dialog != nullptr) {
        std::string error;
        if (!SaveDialogPicture(app->dialog, app->options.snapshotPath, &error)) {
            Warn(error);
            app->exitStatus = kErrorExit;
        }
    }
    PostQuitMessage(0);
}

void RunCommand(HostApp* app, const std::string& line) {
    ConsoleCommand command;
    std::string error;
    if (!ParseConsoleLine(line, &command, &error)) {
        Warn(error);
        return;
    }
    switch (command.kind) {
        case ConsoleCommandKind::Empty:
            return;
        case ConsoleCommandKind::Help:
            std::fputs(ConsoleHelpText(), stdout);
            break;
        case ConsoleCommandKind::List:
            PrintSheet(app->host.sheet);
            break;
        case ConsoleCommandKind::Get: {
            SheetProperty* property = FindPropertyByName(&app->host.sheet, command.name);
            if (property == nullptr) {
                Warn("unknown property \"" + command.name + "\"");
                return;
            }
            std::printf("%s\n", ValueLine(*property).c_str());
            break;
        }
        case ConsoleCommandKind::Set: {
            if (!ApplySetting(app, command.name, command.value, &error)) {
                Warn(error);
                return;
            }
            std::printf("%s\n", ValueLine(*FindPropertyByName(&app->host.sheet, command.name)).c_str());
            break;
        }
        case ConsoleCommandKind::Start:
            if (app->finishing) return;
            if (app->effectRunning) {
                std::printf("already running\n");
                break;
            }
            // Still held: Process stays away from Start.
            app->effect->Start();
            app->effectRunning = true;
            if (app->holding) GateEndBracket(app->gate);
            app->holding = false;
            std::printf("started\n");
            break;
        case ConsoleCommandKind::Stop:
            if (app->finishing) return;
            if (!app->effectRunning) {
                std::printf("already stopped\n");
                break;
            }
            // Held until the next start: no Process after Stop.
            GateBeginBracket(app->gate);
            app->holding = true;
            StopEffect(app);
            std::printf("stopped\n");
            break;
        case ConsoleCommandKind::Quit:
            FinishRun(app);
            break;
    }
    std::fflush(stdout);
}

// JACK's stream changed: the effect is told, with Process held off, and
// the host answers QueryStream with the new values from now on.
void ApplyStreamChange(HostApp* app) {
    if (app->finishing) return;
    JackRunner* jack = &app->jack;
    const int32_t length = jack->serverBlockLength.load();
    const int32_t rate = jack->serverSampleRateHz.load();
    if (length <= 0 || rate <= 0) return;
    if (length == jack->effectBlockLength.load() && rate == jack->effectSampleRateHz.load()) return;
    GateBeginBracket(&jack->gate);
    if (rate != app->host.sampleRateHz) {
        app->host.sampleRateHz = rate;
        app->effect->SampleRateChanged(rate, 1);
    }
    if (length != app->host.hostBlockLength) {
        app->host.hostBlockLength = length;
        app->effect->BlockLengthChanged(length, 1);
    }
    SetJackEffectStream(jack, length, rate);
    GateEndBracket(&jack->gate);
    ConnectionInfo info{};
    app->effect->DescribeConnection(0, 1, &info);
    JackDebugLine(app, "stream now " + std::to_string(rate) + " Hz, " + std::to_string(length) +
                           "-frame buffers (the effect's channels hold " + std::to_string(info.count) + ")");
}

LRESULT HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        const CREATESTRUCTA* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return 0;
    }
    HostApp* app = reinterpret_cast<HostApp*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (app == nullptr) return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
        case kHostCommandMessage: {
            std::deque<std::string> lines;
            {
                std::lock_guard<std::mutex> guard(app->commandLock);
                lines.swap(app->commands);
            }
            for (const std::string& line : lines) RunCommand(app, line);
            return 0;
        }
        case kHostSnapshotMessage: {
            const size_t index = static_cast<size_t>(wParam);
            if (!app->finishing && app->dialog != nullptr && index < app->options.snapshotTimesSeconds.size()) {
                std::string error;
                const std::string path =
                    TimedSnapshotPath(app->options.snapshotPath, app->options.snapshotTimesSeconds[index]);
                if (!SaveDialogPicture(app->dialog, path, &error)) {
                    Warn(error);
                    app->exitStatus = kErrorExit;
                }
            }
            if (app->options.jack)
                ++app->snapshotsTaken;
            else
                AudioRunnerSnapshotTaken(&app->runner);
            return 0;
        }
        case kHostAudioDoneMessage:
            FinishRun(app);
            return 0;
        case kHostStreamMessage:
            ApplyStreamChange(app);
            return 0;
        case kHostServerGoneMessage: {
            if (app->finishing) return 0;
            Warn(JackServerGoneText(&app->jack.jack) + "; the run ends");
            app->exitStatus = kErrorExit;
            FinishRun(app);
            return 0;
        }
        case WM_CLOSE:
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

// Console thread: the line goes to the host thread.
void QueueConsoleLine(void* context, const std::string& line) {
    HostApp* app = static_cast<HostApp*>(context);
    {
        std::lock_guard<std::mutex> guard(app->commandLock);
        app->commands.push_back(line);
    }
    PostMessageA(app->hostWindow, kHostCommandMessage, 0, 0);
}

// Audio thread: both only post.
void OnSnapshotDue(void* context, int32_t index) {
    HostApp* app = static_cast<HostApp*>(context);
    PostMessageA(app->hostWindow, kHostSnapshotMessage, static_cast<WPARAM>(index), 0);
}

void OnAudioFinished(void* context) {
    HostApp* app = static_cast<HostApp*>(context);
    PostMessageA(app->hostWindow, kHostAudioDoneMessage, 0, 0);
}

// The JACK runner's watcher thread: these only post.
void OnJackStreamChanged(void* context) {
    HostApp* app = static_cast<HostApp*>(context);
    PostMessageA(app->hostWindow, kHostStreamMessage, 0, 0);
}

void OnJackServerGone(void* context) {
    HostApp* app = static_cast<HostApp*>(context);
    PostMessageA(app->hostWindow, kHostServerGoneMessage, 0, 0);
}

bool CreateHostWindow(HostApp* app) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = HostWindowProc;
    windowClass.hInstance = TQ_THIS_MODULE;
    windowClass.lpszClassName = "TavmirHostWindow";
    if (RegisterClassExA(&windowClass) == 0) return false;
    app->hostWindow = CreateWindowExA(0, "TavmirHostWindow", kProgram, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                      TQ_THIS_MODULE, app);
    return app->hostWindow != nullptr;
}

void SelectDisplay(const HostOptions& options) {
    const char* display = std::getenv("DISPLAY");
    const bool wantX11 = !options.headless && !options.listProperties && display != nullptr && display[0] != '\0';
    if (wantX11 && TqSelectBackend(TQ_BACKEND_X11) == TQ_BACKEND_X11) return;
    if (wantX11) Warn(std::string("cannot open display \"") + display + "\"; running headless");
    TqSelectBackend(TQ_BACKEND_HEADLESS);
}

// Everything after the plug-in is loaded; the effect exists on return true.
int RunHost(HostApp* app, LoadEffectFunction loadEffect) {
    const HostOptions& options = app->options;
    if (!CreateHostWindow(app)) return Fail("cannot create the host window");

    app->gate = options.jack ? &app->jack.gate : &app->runner.gate;
    app->host.gate = app->gate;
    SetCallbackHost(&app->host);
    app->effect = loadEffect(AnswerHostRequest, 0, nullptr);
    if (app->effect == nullptr) return Fail("the plug-in could not create its effect");
    app->host.effect = app->effect;
    DescribeConnections(&app->host, app->effect);
    app->effect->DescribeProperties();
    CompletePropertySheet(&app->host);

    for (const PropertySetting& setting : options.settings) {
        std::string error;
        if (!ApplySetting(app, setting.name, setting.value, &error)) return Fail(error);
    }
    if (options.listProperties) {
        PrintSheet(app->host.sheet);
        return 0;
    }

    app->dialog = static_cast<HWND>(app->effect->GetWindow());
    if (app->dialog == nullptr) {
        if (!options.snapshotPath.empty()) return Fail("the plug-in has no dialog, so there is nothing to snapshot");
        Warn("the plug-in has no dialog to show");
    } else {
        ShowWindow(app->dialog, SW_SHOW);
    }

    const double fullScale = options.int32Scale ? 2147483392.0 : 32768.0;
    std::vector<int64_t> snapshotFrames;
    for (double seconds : options.snapshotTimesSeconds)
        snapshotFrames.push_back(std::llround(seconds * app->host.sampleRateHz));
    if (options.jack) {
        JackRunner* jack = &app->jack;
        jack->settings.fullScale = fullScale;
        jack->settings.snapshotFrames = snapshotFrames;
        jack->notifications = {OnJackStreamChanged, OnSnapshotDue, OnJackServerGone, app};
        SetJackEffectStream(jack, app->host.hostBlockLength, app->host.sampleRateHz);
        app->effect->Start();
        app->effectRunning = true;
        app->audioStarted = true;
        std::string warning;
        std::string error;
        if (!StartJackRunner(jack, app->effect, &warning, &error)) return Fail(error);
        if (!warning.empty()) Warn(warning);
        JackDebugLine(app, "client \"" + jack->jack.name + "\" at " + std::to_string(app->host.sampleRateHz) +
                               " Hz, " + std::to_string(app->host.hostBlockLength) + "-frame buffers");
        // A change between the client's opening and its activation.
        PostMessageA(app->hostWindow, kHostStreamMessage, 0, 0);
    } else {
        AudioRunSettings& settings = app->runner.settings;
        settings.hostBlockLength = options.hostBlockLength;
        settings.fullScale = fullScale;
        settings.realTime = !options.fast;
        settings.loop = options.loop;
        settings.snapshotFrames = snapshotFrames;
        app->runner.notifications.snapshotDue = OnSnapshotDue;
        app->runner.notifications.finished = OnAudioFinished;
        app->runner.notifications.context = app;

        app->effect->Start();
        app->effectRunning = true;
        StartAudioRunner(&app->runner, app->effect);
        app->audioStarted = true;
    }
    if (!StartConsole(&app->console, STDIN_FILENO, QueueConsoleLine, app, true))
        Warn("no console: cannot read stdin");
    else if (isatty(STDIN_FILENO))
        std::fputs(ConsoleHelpText(), stdout);
    std::fflush(stdout);

    MSG message{};
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return app->exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    HostApp* app = new HostApp;
    std::string error;
    if (!ParseHostOptions(argc, argv, &app->options, &error)) {
        delete app;
        return Fail(error);
    }
    const HostOptions& options = app->options;
    if (options.showHelp) {
        std::fputs(HostHelpText(), stdout);
        delete app;
        return 0;
    }
    if (options.debugOutput) TqSetDebugOutput(TqDebugToStderr, nullptr);
    SelectDisplay(options);

    app->host.hostBlockLength = options.hostBlockLength;
    app->host.int32Scale = options.int32Scale;
    if (options.jack) {
        app->jack.settings.clientName = options.jackClientName;
        app->jack.settings.leftSource = options.jackLeftSource;
        app->jack.settings.rightSource = options.jackRightSource;
        if (!OpenJackRunner(&app->jack, &error)) {
            delete app;
            return Fail(error);
        }
        // The effect asks for these at construction.
        app->host.hostBlockLength = app->jack.serverBlockLength.load();
        app->host.sampleRateHz = app->jack.serverSampleRateHz.load();
    } else if (!options.inputPath.empty()) {
        const std::string outputPath = options.listProperties ? std::string() : options.outputPath;
        if (!OpenAudioRunner(&app->runner, options.inputPath, outputPath, &error)) {
            delete app;
            return Fail(error);
        }
        app->host.sampleRateHz = app->runner.sampleRateHz;
    }

    LoadEffectFunction loadEffect = nullptr;
    const std::string pluginPath = options.pluginPath.empty() ? DefaultPluginPath() : options.pluginPath;
    int status = 0;
    if (!LoadPlugin(app, pluginPath, &loadEffect, &error))
        status = Fail(error);
    else
        status = RunHost(app, loadEffect);

    StopConsole(&app->console);
    if (app->audioStarted) {
        if (options.jack)
            StopJackRunner(&app->jack);
        else
            StopAudioRunner(&app->runner);
    }
    if (app->effect != nullptr) {
        if (app->holding) GateEndBracket(app->gate);
        StopEffect(app);
        app->host.effect = nullptr;
        app->unloadEffect(app->effect);
        app->effect = nullptr;
    }
    SetCallbackHost(nullptr);
    if (app->hostWindow != nullptr) DestroyWindow(app->hostWindow);
    CloseAudioRunner(&app->runner);
    CloseJackRunner(&app->jack);
    if (status == 0 && !app->runner.outputError.empty())
        status = Fail("cannot write output \"" + options.outputPath + "\": " + app->runner.outputError);
    // The plug-in stays mapped: a plot thread that outlived its stop
    // timeout must not lose its code under it.
    delete app;
    return status;
}
