/*
 * Opens, wires and closes a JACK client, and keeps a server that has stopped answering from
 * blocking the program. Potentially blocking calls run on a worker thread whose completion flag is
 * shared with the owner, who waits for a limited time and then joins or abandons the thread. A
 * server shutdown arrives on JACK's own thread and is passed on through the serverGone flag. The
 * owner opens the client, activates it, and only then connects the inputs. Without JACK the same
 * functions exist, but opening and connecting fail with a reason.
 */
#include "apps/common/jack_client.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#ifdef TAVMIR_HAVE_JACK
#include <jack/jack.h>
#endif

std::string JackClientPortName(const JackClient* jack, int32_t index) {
    if (index < 0 || index >= jack->portCount) return "";
    return jack->name + ":" + jack->portNames[index];
}

std::string JackServerGoneText(const JackClient* jack) {
    // OnShutdown finishes this text before it sets serverGone, so read it only once that flag is
    // seen as non-zero.
    const std::string reason = jack->goneReason;
    return "the JACK server shut down" + (reason.empty() ? std::string() : " (" + reason + ")");
}

std::string JackServerUnresponsiveText() {
    return "the JACK server does not answer (stopped or frozen?); its client is left after " +
           std::to_string(kJackCloseWaitMs / 1000) + " s and the run ends";
}

// Held by shared_ptr from both the owner and the worker, so an abandoned worker can still lock and
// signal after the owner's JackCall is gone.
struct PendingJackCall {
    std::mutex lock;
    std::condition_variable done;
    bool returned = false;
};

void StartJackCall(JackCall* call, std::function<void()> work) {
    auto pending = std::make_shared<PendingJackCall>();
    call->pending = pending;
    // Both captures are copies; a reference to the owner's variables could dangle once the thread
    // is detached.
    call->worker = std::thread([pending, work] {
        work();
        // The flag is set under the lock, so the change cannot slip in between the waiter's check
        // and its going to sleep.
        std::lock_guard<std::mutex> hold(pending->lock);
        pending->returned = true;
        pending->done.notify_all();
    });
}

bool JackCallReturnedWithin(JackCall* call, int32_t waitMs) {
    // A call never started, or already ended, counts as returned.
    if (call->pending == nullptr) return true;
    std::unique_lock<std::mutex> hold(call->pending->lock);
    // The predicate is checked before sleeping and after each wake-up, which covers calls that
    // returned early as well as spurious wake-ups. With waitMs 0 this is a plain poll.
    return call->pending->done.wait_for(hold, std::chrono::milliseconds(waitMs),
                                        [&] { return call->pending->returned; });
}

void EndJackCall(JackCall* call) {
    // Every started call has to come through here, because destroying a std::thread that is still
    // joinable ends the program. The join is short: the work itself has returned, and only the
    // worker's last steps remain.
    if (call->worker.joinable()) {
        if (JackCallReturnedWithin(call, 0))
            call->worker.join();
        else
            call->worker.detach();
    }
    call->pending.reset();
}

#ifdef TAVMIR_HAVE_JACK

namespace {

constexpr int kOpenAttempts = 4;

jack_client_t* Client(const JackClient* jack) { return static_cast<jack_client_t*>(jack->client); }

// The library's own messages would break the tools' one-line errors.
void IgnoreJackMessage(const char*) {}

// Called as a signal handler would be: only a copy and an atomic store.
void OnShutdown(jack_status_t, const char* reason, void* context) {
    JackClient* jack = static_cast<JackClient*>(context);
    // Only the first shutdown notice is kept; a later one must not rewrite text that another
    // thread may already be reading.
    if (jack->serverGone.load(std::memory_order_relaxed) != 0) return;
    size_t length = 0;
    if (reason != nullptr)
        while (reason[length] != '\0' && length + 1 < sizeof jack->goneReason) {
            jack->goneReason[length] = reason[length];
            ++length;
        }
    jack->goneReason[length] = '\0';
    // Stored last, so a thread that sees 1 also sees the complete, terminated reason.
    jack->serverGone.store(1, std::memory_order_seq_cst);
}

bool ConnectInput(JackClient* jack, const std::string& source, int32_t index, std::string* error) {
    const std::string destination = JackClientPortName(jack, index);
    const int result = jack_connect(Client(jack), source.c_str(), destination.c_str());
    // EEXIST means the two ports are already connected, which is the wanted state.
    if (result == 0 || result == EEXIST) return true;
    *error = "cannot connect JACK port \"" + source + "\" to \"" + destination + "\"";
    return false;
}

}  // namespace

bool JackSupported() { return true; }

bool OpenJackClient(JackClient* jack, const std::string& requestedName, const JackClientPortSpec* ports,
                    int32_t portCount, const char*, std::string* error) {
    // Set before the first open, since failed attempts would otherwise print the library's
    // messages.
    jack_set_error_function(IgnoreJackMessage);
    jack_set_info_function(IgnoreJackMessage);
    // With no server at all each try fails at once.
    jack_client_t* client = nullptr;
    for (int attempt = 0; attempt < kOpenAttempts && client == nullptr; ++attempt) {
        // Pauses only between tries, so four failures add 600 ms of waiting at most.
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        jack_status_t status{};
        client = jack_client_open(requestedName.c_str(), JackNoStartServer, &status);
    }
    if (client == nullptr) {
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        *error = std::string("cannot connect to the JACK server \"") +
                 (server != nullptr && server[0] != '\0' ? server : "default") + "\" (is it running?)";
        return false;
    }
    jack->client = client;
    // The server may change a name that is already taken, so the name it really gave is read back;
    // JackClientPortName builds on it.
    jack->name = jack_get_client_name(client);
    jack->portCount = 0;
    for (int32_t index = 0; index < portCount && index < kMaxJackClientPorts; ++index) {
        const unsigned long flags = ports[index].input ? JackPortIsInput : JackPortIsOutput;
        jack->ports[index] = jack_port_register(client, ports[index].name, JACK_DEFAULT_AUDIO_TYPE, flags, 0);
        // Only the pointer is kept, so the names in `ports` must live as long as the client is
        // used.
        jack->portNames[index] = ports[index].name;
        jack->portCount = index + 1;
        if (jack->ports[index] == nullptr) {
            *error = std::string("cannot register the JACK port \"") + ports[index].name + "\"";
            CloseJackClient(jack);
            return false;
        }
    }
    jack->blockLength = static_cast<int32_t>(jack_get_buffer_size(client));
    jack->sampleRateHz = static_cast<int32_t>(jack_get_sample_rate(client));
    // Registered before the owner activates the client, as JACK requires. JACK keeps the address
    // of `jack`, so the struct must stay where it is while the client is open.
    jack_on_info_shutdown(client, OnShutdown, jack);
    return true;
}

bool ConnectJackInputs(JackClient* jack, const std::string& left, const std::string& right, int32_t portIndex,
                       std::string* warning, std::string* error) {
    // One given name is enough to choose this path for both ports. If the second connection fails,
    // the first one stays in place.
    if (!left.empty() || !right.empty())
        return ConnectInput(jack, left, portIndex, error) && ConnectInput(jack, right, portIndex + 1, error);
    // Seen from JACK, a capture device is a source, hence the output flag. The list ends with a
    // null entry and is itself null when nothing matches.
    const char** capture =
        jack_get_ports(Client(jack), nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput);
    int found = 0;
    while (capture != nullptr && capture[found] != nullptr) ++found;
    bool connected = true;
    // Too few capture ports is not a failure: the result stays true, and the user is told which
    // ports to connect by hand.
    if (found < 2) {
        *warning = "the JACK server has " + std::to_string(found) + " physical capture port(s); connect " +
                   jack->portNames[portIndex] + " and " + jack->portNames[portIndex + 1] + " yourself";
    } else {
        connected = ConnectInput(jack, capture[0], portIndex, error) &&
                    ConnectInput(jack, capture[1], portIndex + 1, error);
    }
    if (capture != nullptr) jack_free(capture);
    return connected;
}

void CloseJackClient(JackClient* jack) {
    if (jack->client == nullptr) return;
    jack_client_close(Client(jack));
    // Cleared so that a second close does nothing.
    jack->client = nullptr;
    for (void*& port : jack->ports) port = nullptr;
}

namespace {

// Runs `work` on a thread of its own and waits at most waitMs for it.
bool CallWithin(int32_t waitMs, std::function<void()> work) {
    JackCall call;
    StartJackCall(&call, std::move(work));
    const bool returned = JackCallReturnedWithin(&call, waitMs);
    EndJackCall(&call);
    return returned;
}

}  // namespace

bool DeactivateJackClientWithin(JackClient* jack, int32_t waitMs) {
    if (jack->client == nullptr) return true;
    jack_client_t* client = Client(jack);
    // The worker gets the raw client handle, not `jack`, so a late return does not touch the
    // owner's struct.
    return CallWithin(waitMs, [client] { jack_deactivate(client); });
}

bool CloseJackClientWithin(JackClient* jack, int32_t waitMs) {
    if (jack->client == nullptr) return true;
    jack_client_t* client = Client(jack);
    const bool closed = CallWithin(waitMs, [client] { jack_client_close(client); });
    // Cleared even when the wait ran out, so no later call from here uses a handle that the
    // abandoned worker may still be closing.
    jack->client = nullptr;
    for (void*& port : jack->ports) port = nullptr;
    return closed;
}

#else  // no JACK in this build

bool JackSupported() { return false; }

bool OpenJackClient(JackClient*, const std::string&, const JackClientPortSpec*, int32_t, const char* tool,
                    std::string* error) {
    *error = std::string("--jack: this ") + tool + " was built without JACK support";
    return false;
}

bool ConnectJackInputs(JackClient*, const std::string&, const std::string&, int32_t, std::string*,
                       std::string* error) {
    *error = "--jack: built without JACK support";
    return false;
}

void CloseJackClient(JackClient*) {}
// No client can exist in this build, so there is nothing to wait for and both calls report
// success.
bool DeactivateJackClientWithin(JackClient*, int32_t) { return true; }
bool CloseJackClientWithin(JackClient*, int32_t) { return true; }

#endif

int32_t LongestJackClientName() {
#ifdef TAVMIR_HAVE_JACK
    // JACK's size counts the terminating null character, which is not part of the name.
    return static_cast<int32_t>(jack_client_name_size()) - 1;
#else
    return 63;
#endif
}
