// The localiser on a live stream: the analysis runs on the audio thread, one
// buffer at a time, and its rows leave through one outlet per output (a
// lock-free ring and a thread of its own each), so that neither a slow
// reader of standard output nor an OSC send ever holds the audio thread up.
// Nothing here knows where the buffers come from (JACK: jack_localiser.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "host/process_gate.h"
#include "apps/localise/localiser_analysis.h"
#include "apps/localise/row_outlet.h"

constexpr int32_t kMaxRowOutlets = 2;   // the text and OSC

struct LiveLocaliser {
    LocaliserAnalysis analysis;
    RowOutlet outlets[kMaxRowOutlets];
    int32_t outletCount = 0;
    ProcessGate gate;                      // its quit alone: the end of the run
    std::atomic<int64_t> buffers{0};       // buffers analysed; written by the audio thread
    bool started = false;
};

// Makes the analysis (setup.largestFeed: the longest buffer analysed in one
// piece) and starts an outlet per writer (not owned; they outlive the live
// localiser). False with a one-line *error. [owner's thread]
bool StartLiveLocaliser(LiveLocaliser* live, const LocaliserAnalysisSetup& setup, RowWriter* const* writers,
                        int32_t writerCount, int32_t queueRows, std::string* error);
// One buffer of the stream at full scale 1: analysed, its rows offered to
// the outlets. Never allocates, locks or waits. [audio thread]
void ProcessLiveBuffer(LiveLocaliser* live, const float* left, const float* right, int32_t frames);
// Every outlet has ended early (all readers left, or a writer failed).
bool LiveOutletsEnded(const LiveLocaliser* live);
// No ProcessLiveBuffer runs from here on (one in progress is waited for);
// the frame still held is handed over, the outlets write what they hold
// (patienceSeconds: how long a stuck reader is waited for) and end, and
// *summary tells the run, with one report per outlet. [owner's thread]
void StopLiveLocaliser(LiveLocaliser* live, double patienceSeconds, LocaliserSummary* summary);
// Releases the analysis (after StopLiveLocaliser). Safe twice.
void ReleaseLiveLocaliser(LiveLocaliser* live);
