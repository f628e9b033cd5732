#include "apps/localise/jack_localiser.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>

#include "apps/common/jack_client.h"
#include "apps/localise/live_localiser.h"

#ifdef TAVMIR_HAVE_JACK
#include <jack/jack.h>

namespace {

constexpr JackClientPortSpec kPorts[2] = {{"left_ear", true}, {"right_ear", true}};
// Longer buffers are analysed in pieces of this length.
constexpr int32_t kLargestPiece = 4096;
// How often the main thread looks at the server and the outlets.
constexpr long kWatchNanoseconds = 20L * 1000L * 1000L;

struct JackLocaliser {
    JackClient jack;
    LiveLocaliser live;
    int32_t analysedRateHz = 0;
    std::atomic<int32_t> serverRateHz{0};   // from JACK's notification thread
    // The start, made by calls that may be left behind: all they touch is here.
    std::string clientName, leftSource, rightSource;
    bool opened = false;
    bool activated = false;
    bool connected = false;
    std::string startError;
    std::string startWarning;
};

// JACK's real-time thread.
int OnProcess(jack_nframes_t frames, void* context) {
    JackLocaliser* j = static_cast<JackLocaliser*>(context);
    jack_port_t* leftPort = static_cast<jack_port_t*>(j->jack.ports[0]);
    jack_port_t* rightPort = static_cast<jack_port_t*>(j->jack.ports[1]);
    const float* left = static_cast<const float*>(jack_port_get_buffer(leftPort, frames));
    const float* right = static_cast<const float*>(jack_port_get_buffer(rightPort, frames));
    ProcessLiveBuffer(&j->live, left, right, static_cast<int32_t>(frames));
    return 0;
}

// JACK's notification thread.
int OnSampleRate(jack_nframes_t rate, void* context) {
    static_cast<JackLocaliser*>(context)->serverRateHz.store(static_cast<int32_t>(rate), std::memory_order_release);
    return 0;
}

// Until a signal, every reader gone, a writer failed, the server gone or its rate changed.
JackRunEnd Watch(JackLocaliser* j, const sigset_t& signals, bool runWithoutReaders, std::string* error) {
    for (;;) {
        const timespec wait{0, kWatchNanoseconds};
        const int signal = sigtimedwait(&signals, nullptr, &wait);
        if (signal == SIGINT || signal == SIGTERM) return JackRunEnd::Signal;
        if (j->jack.serverGone.load(std::memory_order_seq_cst) != 0) {
            *error = JackServerGoneText(&j->jack) + "; the run ends";
            return JackRunEnd::Failed;
        }
        const int32_t rate = j->serverRateHz.load(std::memory_order_acquire);
        if (rate != j->analysedRateHz) {
            *error = "the JACK server changed its sample rate to " + std::to_string(rate) + " Hz; the run ends";
            return JackRunEnd::Failed;
        }
        if (LiveOutletsEnded(&j->live)) {
            for (int32_t i = 0; i < j->live.outletCount; ++i) {
                const RowOutlet& outlet = j->live.outlets[i];
                if (outlet.endedWith == RowWrite::Failed) {
                    *error = outlet.writer->Error();
                    return JackRunEnd::Failed;
                }
            }
            if (!runWithoutReaders) return JackRunEnd::ReadersLeft;
        }
    }
}

// Runs a call that blocks while the server does not answer on a thread of
// its own, watching for SIGINT and SIGTERM meanwhile: after one (or when
// one came before), the call is given kJackCloseWaitMs more. *signalled
// tells whether one came; false when the call was left behind (it then
// owns `j` for good).
bool CallUnlessLeft(const sigset_t& signals, bool* signalled, std::function<void()> work) {
    JackCall call;
    StartJackCall(&call, std::move(work));
    bool returned = *signalled && JackCallReturnedWithin(&call, kJackCloseWaitMs);
    if (*signalled && !returned) {
        EndJackCall(&call);
        return false;
    }
    while (!returned) {
        returned = JackCallReturnedWithin(&call, static_cast<int32_t>(kWatchNanoseconds / 1000000L));
        if (returned || *signalled) continue;
        const timespec now{0, 0};
        const int signal = sigtimedwait(&signals, nullptr, &now);
        if (signal != SIGINT && signal != SIGTERM) continue;
        *signalled = true;
        returned = JackCallReturnedWithin(&call, kJackCloseWaitMs);
        if (!returned) break;
    }
    EndJackCall(&call);
    return returned;
}

}  // namespace

JackRunEnd RunJackLocaliser(const JackLocaliserSettings& settings, const LocaliserAnalysisSetup& setup,
                            RowWriter* const* writers, int32_t writerCount, LocaliserSummary* summary,
                            std::string* error) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Whatever reaches the server may block while it does not answer (a
    // server stopped or frozen before the start, or during the run): such a
    // call runs apart, and a signal ends the run all the same. A client left
    // that way keeps `j`: nothing of it is released in this process.
    JackLocaliser* j = new JackLocaliser;
    j->clientName = settings.clientName;
    j->leftSource = settings.leftSource;
    j->rightSource = settings.rightSource;
    bool signalled = false;
    if (!CallUnlessLeft(signals, &signalled, [j] {
            j->opened = OpenJackClient(&j->jack, j->clientName, kPorts, 2, "tavmir-localise", &j->startError);
        })) {
        *error = JackServerUnresponsiveText();
        return JackRunEnd::ServerLeft;
    }
    if (!j->opened) {
        *error = j->startError;
        delete j;
        return JackRunEnd::Failed;
    }
    LocaliserAnalysisSetup live = setup;
    live.sampleRateHz = j->jack.sampleRateHz;
    live.hostBlockLength = j->jack.blockLength;
    live.largestFeed = std::max(kLargestPiece, j->jack.blockLength);
    live.spreadFrames = true;
    j->analysedRateHz = live.sampleRateHz;
    j->serverRateHz.store(live.sampleRateHz);
    jack_client_t* client = static_cast<jack_client_t*>(j->jack.client);
    JackRunEnd end = JackRunEnd::Failed;
    bool ran = false;
    bool left = false;   // the server stopped answering: its client is left
    if (StartLiveLocaliser(&j->live, live, writers, writerCount, settings.queueRows, error)) {
        left = !CallUnlessLeft(signals, &signalled, [j, client] {
            if (jack_set_process_callback(client, OnProcess, j) != 0 ||
                jack_set_sample_rate_callback(client, OnSampleRate, j) != 0) {
                j->startError = "cannot install the JACK callbacks";
            } else if (jack_activate(client) != 0) {
                j->startError = "cannot activate the JACK client";
            } else {
                j->activated = true;
                j->connected =
                    ConnectJackInputs(&j->jack, j->leftSource, j->rightSource, 0, &j->startWarning, &j->startError);
            }
        });
        if (!left) {
            if (!j->startWarning.empty()) std::fprintf(stderr, "tavmir-localise: %s\n", j->startWarning.c_str());
            if (j->connected) {
                ran = true;
                end = signalled ? JackRunEnd::Signal : Watch(j, signals, settings.runWithoutReaders, error);
            } else {
                *error = j->startError;
            }
            if (j->activated && j->jack.serverGone.load(std::memory_order_seq_cst) == 0)
                left = !DeactivateJackClientWithin(&j->jack, kJackCloseWaitMs);
        }
    }
    // No Process call runs from here on (the gate), so the rows are complete.
    StopLiveLocaliser(&j->live, settings.patienceSeconds, summary);
    summary->live = ran;
    summary->liveInput = "client \"" + j->jack.name + "\" at " + std::to_string(live.sampleRateHz) + " Hz, " +
                         std::to_string(live.hostBlockLength) + "-frame buffers, " +
                         std::to_string(j->live.buffers.load()) + " buffers analysed";
    if (!left) left = !CloseJackClientWithin(&j->jack, kJackCloseWaitMs);
    if (left) {
        *error = JackServerUnresponsiveText();
        return JackRunEnd::ServerLeft;
    }
    ReleaseLiveLocaliser(&j->live);
    delete j;
    return end;
}

#else  // no JACK in this build

JackRunEnd RunJackLocaliser(const JackLocaliserSettings&, const LocaliserAnalysisSetup&, RowWriter* const*, int32_t,
                            LocaliserSummary*, std::string* error) {
    *error = "--jack: this tavmir-localise was built without JACK support";
    return JackRunEnd::Failed;
}

#endif
