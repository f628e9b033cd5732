// Many files in one run of tavmir-localise: --out-dir DIR, the inputs on
// the command line or in a --list file, --jobs N files at a time. Each file
// is run exactly as a single run (its rows in DIR/<name>.csv),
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

struct OptionParser;

// Declares --out-dir, --list and --jobs on the tool's parser, with their
// rules (--list and --jobs need --out-dir; --csv, --osc and --jack do not go
// with it) and the usage line.
void DeclareBatchOptions(OptionParser* parser, BatchOptions* batch);

// After parsing, the inputs: false with *error for more than one without
// --out-dir, or none (nor a list) with it.
bool CheckBatchOptions(const LocaliserOptions& options, const std::vector<std::string>& inputs, std::string* error);

// The processors this process may run on (at least 1).
int32_t AvailableProcessors();

// Runs the batch: 0 when every file went well, kToolErrorExit when any
// failed or the batch could not start (*error then says why; a file's own
// failure is in its row and on stderr).
int RunLocaliserBatch(const LocaliserOptions& options, std::vector<std::string> inputs, std::string* error);
