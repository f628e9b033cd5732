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
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/common/option_parser.h"
#include "apps/common/tool_support.h"
#include "apps/host/host_app.h"
#include "apps/host/host_commands.h"
#include "apps/host/host_window.h"
#include "apps/host/plugin_loading.h"
#include "apps/host/property_sheet.h"
#include "apps/host/property_text.h"

namespace {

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

void SelectDisplay(const HostOptions& options) {
    const char* display = std::getenv("DISPLAY");
    const bool wantX11 = !options.headless && !options.listProperties && display != nullptr && display[0] != '\0';
    if (wantX11 && TqSelectBackend(TQ_BACKEND_X11) == TQ_BACKEND_X11) return;
    if (wantX11) Warn(std::string("cannot open display \"") + display + "\"; running headless");
    TqSelectBackend(TQ_BACKEND_HEADLESS);
}

// Installed: "Data Base Dir" set to the installed databases and the first
// database of the plug-in's start-up order (CIPIC, MIT, CIAIR) that opens
// there selected, as the plug-in does beside its host.
bool PointAtInstalledDatabases(HostApp* app) {
    const std::string folder = InstalledDatabaseFolder();
    if (folder.empty()) return true;
    std::string error;
    if (!ApplySetting(app, "dbdir", folder, &error)) return false;
    SheetProperty* database = FindPropertyByName(&app->host.sheet, "db");
    if (database == nullptr) return false;
    for (const char* index : {"1", "0", "2"}) {
        if (!ApplySetting(app, "db", index, &error)) return false;
        ReadPropertyValue(&app->host, database);
        if (FormatPropertyValue(*database).rfind(index, 0) == 0) return true;
    }
    return true;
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

    // The user's settings come after, and may point elsewhere.
    if (!PointAtInstalledDatabases(app)) return Fail("cannot point the plug-in at the installed databases");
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
        if (HandleLoopMessage(app, message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return app->exitStatus;
}

int HostMain(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // Mesa's software renderer (llvmpipe): the plots draw one after another,
    // each a small picture, and waking its pool of rasteriser threads for
    // every frame costs more than rasterising in the plot's own thread. The
    // pictures are the same either way; a value the user set stays.
    setenv("LP_NUM_THREADS", "0", 0);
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
    if (options.showVersion) {
        std::printf("%s\n", ToolVersionLine("tavmir-host").c_str());
        delete app;
        return 0;
    }
    if (!options.snapshotPath.empty() && !options.listProperties) {
        std::string reason;
        if (!CheckWritableTarget(options.snapshotPath, &reason)) {
            const std::string message = "cannot write snapshot " + QuotedForMessage(options.snapshotPath, '"') + ": " + reason;
            delete app;
            return Fail(message);
        }
    }
    if (options.debugOutput) TqSetDebugOutput(TqDebugToStderr, nullptr);
    TqSetErrorSink(OnLayerError, app);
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
    // The output is kept only when the run started and it was written whole;
    // otherwise an existing file stays as it was.
    std::string closeError;
    // The audio thread has ended: what it read can be told.
    const std::string cutShort = app->runner.inputCutShort.load(std::memory_order_acquire) != 0
                                     ? SoundReaderEndedEarlyText(app->runner.input, options.inputPath)
                                     : std::string();
    const bool outputKept = CloseAudioRunner(&app->runner, app->audioStarted, &closeError);
    CloseJackRunner(&app->jack);
    if (status == 0 && !app->runner.outputError.empty())
        status = Fail("cannot write output " + QuotedForMessage(options.outputPath, '"') + ": " + app->runner.outputError);
    else if (status == 0 && !outputKept)
        status = Fail(closeError);
    else if (status == 0 && !cutShort.empty())
        status = Fail(cutShort);   // what was read, and its output, are kept
    TqSetErrorSink(nullptr, nullptr);
    if (app->jack.unresponsive) {
        // A thread of ours still waits inside libjack for the server: the
        // process ends without running the library's teardown under it.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    // The plug-in stays mapped: a plot thread that outlived its stop
    // timeout must not lose its code under it.
    delete app;
    return status;
}

}  // namespace

int main(int argc, char** argv) { return RunToolMain(kProgram, HostMain, argc, argv); }
