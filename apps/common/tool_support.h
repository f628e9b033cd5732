// Small pieces every command-line tool needs: strict number parsing, the
// one-line error exit, the tools' sample-rate range, the executable's own
// path and a terminal progress bar. Output files: apps/common/output_file.h.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <string>

#include "apps/common/output_file.h"

// Exit status of every tool on any error.
constexpr int kToolErrorExit = 2;

// Whole-text conversions: no trailing characters, no overflow, finite.
bool ParseDouble(const char* text, double* value);
bool ParseInt32(const char* text, int32_t* value);
bool ParseUint64(const char* text, uint64_t* value);

// Writes "<tool>: <message>" and a newline to stderr; returns kToolErrorExit.
int ReportToolError(const char* tool, const std::string& message);

// The text in single quotes (or `quote`), cut to its first
// kMessageValueChars characters (marked "...") when longer: option values,
// labels and paths in messages.
constexpr size_t kMessageValueChars = 200;
std::string QuotedForMessage(const std::string& text, char quote = '\'');

// Sample rates the tools make and convert to; outside, the resampling and
// the analysis would need absurd amounts of memory or have no band to work
// in.
constexpr int32_t kMinToolSampleRateHz = 8000;
constexpr int32_t kMaxToolSampleRateHz = 384000;
// False with *error ("WHAT RATE Hz is outside ...") when rateHz is outside.
bool CheckToolSampleRate(double rateHz, const std::string& what, std::string* error);

// Runs toolMain(argc, argv); an exception that escapes it becomes one line
// on stderr and kToolErrorExit.
int RunToolMain(const char* tool, int (*toolMain)(int, char**), int argc, char** argv);

// Full path of the running executable (/proc/self/exe); empty when unknown.
std::string ExecutablePath();

// A one-line bar on stderr, drawn only when enabled.
struct ProgressBar {
    bool enabled = false;
    int32_t shownPercent = -1;
};

// Enabled when stderr is a terminal and the work is long enough to watch.
void StartProgressBar(ProgressBar* bar, bool longEnough);
void UpdateProgressBar(ProgressBar* bar, int64_t done, int64_t total);
// Draws 100 % and ends the line (when anything was drawn).
void FinishProgressBar(ProgressBar* bar);
// Clears the bar's line, e.g. before an error message.
void AbandonProgressBar(ProgressBar* bar);
