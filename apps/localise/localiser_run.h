// The localiser tool: a stereo sound file fed through the analysis block by
// block as a host would, or a live JACK input; one row per analysis frame to
// a CSV or JSON Lines text (a file, or standard output as the frames
// complete) and to OSC.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/localise/batch_options.h"
#include "apps/localise/localiser_analysis.h"
#include "apps/localise/row_writers.h"

struct LocaliserOptions {
    std::string inputPath;               // the first input
    std::vector<std::string> inputPaths; // every input on the command line
    BatchOptions batch;                  // --out-dir, --list, --jobs
    // Database, settings changes, filter path, spread, cues, track; the run
    // sets the sample rate and the feed length.
    LocaliserAnalysisSetup analysis;
    std::string csvPath;        // empty: no rows; "-": standard output, row by row
    RowFormat format = RowFormat::Csv;
    std::string oscDestination; // HOST:PORT; empty: no OSC
    std::string plotPath;       // the run's picture (PNG), written at the end; empty: none
    // Live input.
    bool jack = false;
    std::string jackClientName = "tavmir-localise";
    std::string jackLeftSource;
    std::string jackRightSource;
    int32_t queueRows = 256;
    bool showHelp = false;
    bool showVersion = false;
};

// Parses the command line (argv[0] excluded). False with *error for a bad
// option or value, a missing or extra input.
bool ParseLocaliserArguments(int argc, const char* const* argv, LocaliserOptions* options, std::string* error);
const char* LocaliserHelpText();

// Runs a file input; false with *error (one line) on any failure, and then
// no CSV file exists. Standard output's reader leaving ends the run well
// when no other output is left (summary->stoppedByReader). An input that
// ends before its header's length ends the run there with its rows kept:
// true, with summary->inputCutShort saying so. progress: draw a bar on a
// terminal for long inputs.
bool RunLocaliser(const LocaliserOptions& options, bool progress, LocaliserSummary* summary, std::string* error);

// Runs the live input (options.jack) until SIGINT or SIGTERM, or every
// output's reader has left (status 0), or the server goes away or an output
// fails (kToolErrorExit with *error). *summary is filled once the analysis
// ran (summary->live).
int RunLiveLocaliser(const LocaliserOptions& options, LocaliserSummary* summary, std::string* error);

// The summary lines (frames, settings, most frequent azimuth, outputs).
void PrintLocaliserSummary(std::FILE* out, const LocaliserSummary& summary);
