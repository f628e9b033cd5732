// A stand-in host for tests: its callback records every request with deep
// copies of what the request points to (records, editor descriptors, choice
// items, connection records) and answers the stream, sample-format and
// connection queries with values the test sets. Uses the public boundary
// header only, so it serves white-box tests and tests of the loaded library
// alike. One TestHost is current at a time (the callback carries no context).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/tq_effect.h"

struct RecordedChoiceItem {
    std::string text;
    int32_t value = 0;                    // what the item's value pointer pointed at
    const int32_t* valuePointer = nullptr;
};

struct RecordedRequest {
    TQEffect* effect = nullptr;
    int32_t code = 0;
    int32_t a = 0;
    intptr_t b = 0;
    // PropertyRecord bytes (AddProperty, UpdatePropertyInfo) or ConnectionInfo
    // bytes as handed over (ReadConnection, WriteConnection).
    std::vector<unsigned char> record;
    int32_t editorKind = 0;               // 0: no editor
    std::vector<unsigned char> editor;    // descriptor bytes
    std::vector<RecordedChoiceItem> items;

    PropertyRecord Property() const;      // record as a PropertyRecord (editor pointer kept)
    ConnectionInfo Connection() const;
};

// What a host does for its audio thread: BeginStateChange waits until a
// Process call under way has returned, and no call starts until the matching
// EndStateChange (brackets nest).
class AudioThreadGate {
public:
    // BeginStateChange, EndStateChange. [host thread]
    void Enter();
    void Leave();
    // Runs `process` once no bracket is open. [audio thread]
    template <typename Process>
    void Run(Process&& process) {
        {
            std::unique_lock<std::mutex> guard(lock_);
            changed_.wait(guard, [this] { return depth_ == 0; });
            processing_ = true;
        }
        process();
        {
            std::lock_guard<std::mutex> guard(lock_);
            processing_ = false;
        }
        changed_.notify_all();
    }
    int32_t Depth();
    // EndStateChange calls without an open bracket.
    int32_t Unbalanced();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int32_t depth_ = 0;
    int32_t unbalanced_ = 0;
    bool processing_ = false;
};

class TestHost {
public:
    TestHost();
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    static int32_t Callback(TQEffect* effect, int32_t code, int32_t a, intptr_t b);
    // What the relays and requests A and B return: 1000 + code.
    static int32_t AnswerFor(int32_t code) { return 1000 + code; }

    // Answers.
    int32_t blockLength = 512;
    int32_t sampleRate = 44100;
    int32_t sampleFormat = 1;
    int32_t connectionCount = 0;  // ReadConnection writes it into count and count2
    // When set, the state-change brackets hold the audio thread through it.
    AudioThreadGate* gate = nullptr;

    std::vector<RecordedRequest> requests;
    // Called after each request is recorded (a host reacting to it).
    std::function<void(int32_t code, int32_t a)> onRequest;

    void Clear() { requests.clear(); }
    // (code, a) of every request in order.
    std::vector<std::pair<int32_t, int32_t>> CodesAndArgs() const;
    std::vector<const RecordedRequest*> All(int32_t code) const;

private:
    int32_t Answer(RecordedRequest& request);
};

using Requests = std::vector<std::pair<int32_t, int32_t>>;
