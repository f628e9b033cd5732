// Output files of the tools, written so that nothing is lost:
// - an output that is one of the run's inputs (same device and inode) is
//   refused;
// - a symbolic link is followed: its target is written, the link stays;
// - a regular file (or a new path) is written under a temporary name in its
//   folder and renamed onto the target when complete, so a failed run leaves
//   the old file as it was and no partial file;
// - any other target (a device, a FIFO, /dev/fd/N of a pipe) is written in
//   place: it is never replaced by a regular file; a FIFO's open waits for
//   its reader (unless StopWaitingForReaders is called).
// With InstallOutputSignalCleanup, SIGINT and SIGTERM remove the temporary
// files still open and then end the program as the signal would.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct OutputFile {
    std::string targetPath;      // as given
    std::string writePath;       // where the bytes go: the temporary file or the target itself
    std::string temporaryPath;   // empty when written in place
    int temporarySlot = -1;      // the signal handlers' record of temporaryPath (-1: none)
    std::string finalPath;       // the file the temporary one is renamed onto (links followed)
    std::FILE* file = nullptr;   // open for writing (binary) between Open and Commit/Abandon
};

// Checks the target against the inputs (paths that do not exist are passed
// over) and opens it. False with *error set (nothing created) when it fails.
bool OpenOutput(OutputFile* output, const std::string& targetPath, const std::vector<std::string>& inputPaths,
                std::string* error);
// Flushes and closes; a temporary file gets the target's permissions (an
// existing file's, else the usual ones under the umask) and is renamed onto
// the target. On failure the temporary file is removed and *error set.
bool CommitOutput(OutputFile* output, std::string* error);
// Closes, and removes the temporary file; safe when nothing is open.
void AbandonOutput(OutputFile* output);

// Whether the path names the file that is this process's standard output
// (same device and inode as descriptor 1: /dev/stdout, /dev/fd/1, the
// pipe or file stdout was sent to). A summary then goes to stderr.
bool IsStandardOutput(const std::string& path);

// Async-signal-safe: an output that waits for a FIFO's reader, now or
// later, gives up (OpenOutput fails, saying no reader came). For a program
// that takes SIGINT and SIGTERM as a request to end rather than ending by
// them: its handler calls this.
void StopWaitingForReaders();

// Removes every temporary output still open (e.g. after an unexpected
// failure); their records are left to be abandoned.
void RemoveTemporaryOutputs();

// SIGINT and SIGTERM handlers that remove every open temporary output and
// re-raise the signal with its default action (the usual exit status).
void InstallOutputSignalCleanup();
