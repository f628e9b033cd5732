// Many files in one run of tavmir-localise: --out-dir DIR, the inputs on
// the command line or in a --list file, --jobs N files at a time. Each file
// is run exactly as a single run (its rows in DIR/<name>.csv, or .jsonl),
// and DIR/summary.csv gets one row per file. A failing file is reported in
// its row and on stderr, and never stops the others.
//
// Threads: the owner's thread parses, starts the workers and waits for
// them, drawing the progress bar; each worker runs whole files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/localise/localiser_run.h"

// Takes a batch option (--out-dir, --list, --jobs) at argv[*index] with its
// value: true when it was one (and *index moved on), false when it is not
// a batch option. *error is set when it was one with a bad or missing value.
bool TakeBatchOption(int* index, int argc, const char* const* argv, BatchOptions* batch, std::string* error);
// The help lines of the batch options.
const char* BatchHelpText();

// Whether the parsed options ask for a batch, and what else they may hold:
// false with *error for options a batch cannot take (--csv, --osc, --jack)
// or a batch option without --out-dir.
bool CheckBatchOptions(const LocaliserOptions& options, const std::vector<std::string>& inputs, std::string* error);

// The processors this process may run on (at least 1).
int32_t AvailableProcessors();

// Runs the batch: 0 when every file went well, kToolErrorExit when any
// failed or the batch could not start (*error then says why; a file's own
// failure is in its row and on stderr).
int RunLocaliserBatch(const LocaliserOptions& options, std::vector<std::string> inputs, std::string* error);
