// What every JACK client of the tools shares: opening the client without
// ever starting a server (JACK_DEFAULT_SERVER names one), registering its
// ports, hearing of the server's shutdown and connecting its two inputs.
// The process callback is the owner's.
//
// Built with or without JACK (TAVMIR_HAVE_JACK, set for the users of this
// library when JACK's development files were found); without it every open
// fails with a one-line reason.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// Whether this build has JACK.
bool JackSupported();

constexpr int32_t kMaxJackClientPorts = 4;

struct JackClientPortSpec {
    const char* name = nullptr;   // short name, e.g. "left_ear"
    bool input = true;
};

struct JackClient {
    void* client = nullptr;                   // jack_client_t*
    void* ports[kMaxJackClientPorts] = {};    // jack_port_t*, in the order registered
    const char* portNames[kMaxJackClientPorts] = {};
    int32_t portCount = 0;
    std::string name;                         // as the server named the client
    int32_t blockLength = 0;                  // the server's buffer size and rate at the opening
    int32_t sampleRateHz = 0;
    // The server's shutdown, from JACK's thread (copy and store only).
    std::atomic<int32_t> serverGone{0};
    char goneReason[256] = {};
};

// The longest client name JACK takes, in characters (63 in a build without
// JACK, as JACK's own limit).
int32_t LongestJackClientName();

// Opens the client (a few tries: a busy server can drop a handshake) and
// registers `portCount` ports; JACK's own messages are silenced. False with
// a one-line reason (`tool` names the program in the "built without" case).
// [owner's thread]
bool OpenJackClient(JackClient* jack, const std::string& requestedName, const JackClientPortSpec* ports,
                    int32_t portCount, const char* tool, std::string* error);
// Connects `left` and `right` to the input ports at portIndex and
// portIndex + 1; both empty: the first two physical capture ports, and
// *warning when there are fewer. False with a one-line reason when a named
// port cannot be connected. Only while the client is active. [owner's thread]
bool ConnectJackInputs(JackClient* jack, const std::string& left, const std::string& right, int32_t portIndex,
                       std::string* warning, std::string* error);
// Closes the client; safe on one never opened. [owner's thread]
void CloseJackClient(JackClient* jack);
// How long a call into a server that may not answer (the deactivation,
// the close, a call made after a signal) may take: a server that does not
// answer by then (stopped, frozen) is left, its client unclosed.
constexpr int32_t kJackCloseWaitMs = 3000;

// A call into libjack on a thread of its own, for calls that block while the
// server does not answer. The owner waits for it as long as it likes and
// then ends it: a call that has returned is joined, one that has not is left
// to return, or to hang, by itself (it owns what it shares with the owner;
// whatever the call itself touches must then outlive it). [owner's thread]
struct PendingJackCall;
struct JackCall {
    std::shared_ptr<PendingJackCall> pending;
    std::thread worker;
};
void StartJackCall(JackCall* call, std::function<void()> work);
// True once the call has returned; waits at most waitMs for it.
bool JackCallReturnedWithin(JackCall* call, int32_t waitMs);
void EndJackCall(JackCall* call);

// Deactivation and close that wait at most waitMs for the server: false when
// it has not answered by then (stopped, frozen). The call is then left to
// return, or to hang, on a thread of its own, and the client counts as
// closed for this process. [owner's thread]
bool DeactivateJackClientWithin(JackClient* jack, int32_t waitMs);
bool CloseJackClientWithin(JackClient* jack, int32_t waitMs);
// Full name of port `index`, e.g. "tavmir-host:left_ear".
std::string JackClientPortName(const JackClient* jack, int32_t index);
// The line for a server left after kJackCloseWaitMs: "the JACK server does
// not answer (stopped or frozen?); its client is left after 3 s and the run
// ends".
std::string JackServerUnresponsiveText();
// The server's shutdown as one line: "the JACK server shut down (reason)".
std::string JackServerGoneText(const JackClient* jack);
