// What the host thread does on the user's behalf and on the audio side's
// news: settings by name, the console's commands, snapshots of the dialog,
// JACK's stream changes and the end of the run. [host thread]
#pragma once

#include <string>

#include "apps/host/host_app.h"

// Applies one named setting: the errors are the user's (unknown name,
// read-only property, bad value).
bool ApplySetting(HostApp* app, const std::string& name, const std::string& valueText, std::string* error);

// Every property as one line each on stdout.
void PrintSheet(const PropertySheet& sheet);

// The dialog's picture once every graph has repainted: the dialog is told
// its own size again, so it lays its grid out anew and posts a refresh to
// every plot; then the host waits until the window tree has no paint left.
bool SaveDialogPicture(HWND dialog, const std::string& path, const std::string& inputPath, std::string* error);

// Stop, when the effect runs.
void StopEffect(HostApp* app);

// Ends the run: audio side stopped, Stop, final snapshot, then the message
// loop ends. Runs once.
void FinishRun(HostApp* app);

// One console line.
void RunCommand(HostApp* app, const std::string& line);

// JACK's stream changed: the effect is told, with Process held off, and
// the host answers QueryStream with the new values from now on.
void ApplyStreamChange(HostApp* app);
