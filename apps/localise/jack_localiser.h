// tavmir-localise as a JACK client: two input ports ("left_ear",
// "right_ear") feed the live localiser from JACK's process callback, which
// never allocates, locks or waits; the rows leave through the outlets.
#pragma once

#include <cstdint>
#include <string>

#include "apps/localise/localiser_analysis.h"
#include "apps/localise/row_writers.h"

struct JackLocaliserSettings {
    std::string clientName = "tavmir-localise";
    // Ports connected to left_ear and right_ear; both empty: the first two
    // physical capture ports.
    std::string leftSource;
    std::string rightSource;
    int32_t queueRows = 256;      // per output
    double patienceSeconds = 2.0; // how long the end waits for a stuck reader
    bool runWithoutReaders = false; // another output (the picture) keeps the run going when every reader left
};

enum class JackRunEnd : int32_t {
    Signal,        // SIGINT or SIGTERM
    ReadersLeft,   // every output's reader left
    Failed,        // the server went away, a writer failed, or the client never ran: *error
    ServerLeft,    // the server stopped answering (stopped, frozen): after kJackCloseWaitMs its
                   // client was left, with a thread of ours still inside libjack; *error
};

// Blocks SIGINT and SIGTERM in this thread (and so in every thread made from
// here on), runs until one arrives or the run ends otherwise, and fills
// *summary; summary->live once the client ran. A warning (no capture ports
// to connect to) goes to stderr at once. [main thread]
JackRunEnd RunJackLocaliser(const JackLocaliserSettings& settings, const LocaliserAnalysisSetup& setup,
                            RowWriter* const* writers, int32_t writerCount, LocaliserSummary* summary,
                            std::string* error);
