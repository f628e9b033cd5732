/*
 * Brings events from other threads onto the host thread. A sender leaves its data in HostApp or in
 * the message's wParam and posts to the hidden window; HostWindowProc then picks it up and calls
 * the command functions. Console lines and the display's error text are shared under
 * `commandLock`, which is released before any command runs. Events that end the run lead to
 * FinishRun, after setting the exit status if they are failures.
 */
#include "apps/host/host_window.h"

#include "apps/host/host_commands.h"

namespace {

// WM_CREATE stores the HostApp given to CreateWindowExA in the window's user data. Messages that
// Windows-style creation sends earlier find a null there and take the default path.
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
                // Taking the whole queue keeps the lock short and lets the console thread add
                // lines while commands run. If three lines are queued with three messages, the
                // first message may run all three and the others find the queue empty.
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
                if (!SaveDialogPicture(app->dialog, path, app->options.inputPath, &error)) {
                    Warn(error);
                    app->exitStatus = kErrorExit;
                }
            }
            // Counted even when saving failed, because FinishRun takes the count as the index of
            // the first snapshot that was not reached.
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
            // Once the run is ending, losing the server must not turn a good exit status into an
            // error.
            if (app->finishing) return 0;
            Warn(JackServerGoneText(&app->jack.jack) + "; the run ends");
            app->exitStatus = kErrorExit;
            FinishRun(app);
            return 0;
        }
        case kHostDisplayLostMessage: {
            if (app->finishing) return 0;
            std::string reason;
            {
                std::lock_guard<std::mutex> guard(app->commandLock);
                reason = app->displayLostReason;
            }
            Warn("the display is gone (" + reason + "); the run ends");
            app->exitStatus = kErrorExit;
            FinishRun(app);
            return 0;
        }
        // Swallowed because the default handling would destroy the window, and later posts would
        // have nowhere to go.
        case WM_CLOSE:
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

// Console thread: the line goes to the host thread.
void QueueConsoleLine(void* context, const std::string& line) {
    HostApp* app = static_cast<HostApp*>(context);
    {
        std::lock_guard<std::mutex> guard(app->commandLock);
        // Queued before the post, so the line is there when its message is handled.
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

void OnLayerError(TqErrorKind kind, const char* text, void* context) {
    HostApp* app = static_cast<HostApp*>(context);
    if (kind != TQ_ERROR_DISPLAY_LOST) {
        // Failed display requests are printed only with debug output on; the other kinds that do
        // not lose the display are printed regardless.
        if (kind != TQ_ERROR_DISPLAY_REQUEST || app->options.debugOutput) Warn(std::string("display: ") + text);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(app->commandLock);
        app->displayLostReason = text;
    }
    // Read through the atomic because this can run on any thread; it is null until
    // CreateHostWindow has stored the window.
    const HWND window = app->messageWindow.load();
    if (window != nullptr) PostMessageA(window, kHostDisplayLostMessage, 0, 0);
}

bool HandleLoopMessage(HostApp* app, const MSG& message) {
    // The close box leaves the plug-in's dialog open; tavmir-host takes it
    // as the user's quit.
    if (message.message == WM_CLOSE && message.hwnd != nullptr && message.hwnd == app->dialog) {
        FinishRun(app);
        return true;
    }
    return false;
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
    // Without WS_VISIBLE the window stays hidden. The last argument is the pointer that WM_CREATE
    // stores, so messages can find the HostApp.
    app->hostWindow = CreateWindowExA(0, "TavmirHostWindow", kProgram, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                      TQ_THIS_MODULE, app);
    app->messageWindow.store(app->hostWindow);
    return app->hostWindow != nullptr;
}
