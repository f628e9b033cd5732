// Small pieces every command-line tool needs: strict number parsing, the
// one-line error exit, output files that appear only when complete, the
// executable's own path and a terminal progress bar.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Exit status of every tool on any error.
constexpr int kToolErrorExit = 2;

// Whole-text conversions: no trailing characters, no overflow, finite.
bool ParseDouble(const char* text, double* value);
bool ParseInt32(const char* text, int32_t* value);
bool ParseUint64(const char* text, uint64_t* value);

// Writes "<tool>: <message>" and a newline to stderr; returns kToolErrorExit.
int ReportToolError(const char* tool, const std::string& message);

// A file written under a temporary name in the target's folder and renamed
// onto the target by CommitOutputFile, so a failed run leaves no partial file.
struct OutputFile {
    std::string targetPath;
    std::string temporaryPath;
    std::FILE* file = nullptr;
};

// Creates the temporary file (binary). False with *error set when it fails.
bool OpenOutputFile(OutputFile* output, const std::string& targetPath, std::string* error);
// Flushes, closes and renames onto the target. On failure the temporary file
// is removed and *error set.
bool CommitOutputFile(OutputFile* output, std::string* error);
// Closes and removes the temporary file; safe when nothing is open.
void DiscardOutputFile(OutputFile* output);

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
