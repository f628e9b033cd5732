// A host for the reliability tests: loads the built Tavmir3D.so with dlopen,
// answers the effect's queries, keeps Process out of the effect's
// state-change brackets with a gate, pumps the host thread's messages, and
// reads what the process holds (threads, descriptors, resident memory, heap)
// so a test can see what is left over.
//
// Threads. One PluginHost is current at a time (the host callback carries no
// context); everything runs on the host thread except the gate's
// EnterProcess/LeaveProcess and RunProcess (audio thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/tq_effect.h"
#include "platform/tqwin.h"

// Keeps Process out of brackets. The outermost Begin waits until a Process
// call in progress has returned; no Process call starts before the matching
// End. Brackets nest. The audio thread waits only at a block boundary.
struct ProcessGate {
    std::atomic<int32_t> depth{0};          // open brackets [host thread writes]
    std::atomic<int32_t> inProcess{0};      // 1 while the audio thread is in (or entering) Process
    std::atomic<int32_t> quitting{0};
    std::atomic<uint32_t> wakeups{0};       // bumped whenever the audio thread may go on
    std::atomic<int64_t> bracketsOpened{0}; // outermost brackets since the start
};

void GateBegin(ProcessGate* gate);   // [host thread]
// A close without an open bracket is ignored.
void GateEnd(ProcessGate* gate);     // [host thread]
// Waits while a bracket is open; false once the gate quits. [audio thread]
bool GateEnterProcess(ProcessGate* gate);
void GateLeaveProcess(ProcessGate* gate);   // [audio thread]
void GateQuit(ProcessGate* gate);           // [any thread]

using LoadEffectFunction = TQEffect* (*)(HostCallback, intptr_t, TQWindowHandle);
using UnLoadEffectFunction = int32_t (*)(TQEffect*);

// The plug-in library as dlopen gives it.
struct PluginLibrary {
    void* handle = nullptr;
    LoadEffectFunction loadEffect = nullptr;
    UnLoadEffectFunction unLoadEffect = nullptr;
    HINSTANCE module = nullptr;   // the windowing layer's handle of the library
};

// Opens TAVMIR_PLUGIN_PATH and finds the entry points; false with a reason.
bool OpenPluginLibrary(PluginLibrary* library, std::string* error);
// dlclose; false with a reason.
bool ClosePluginLibrary(PluginLibrary* library, std::string* error);
// True while the library is mapped into the process.
bool PluginLibraryIsLoaded();

// Feature databases beside the test executable, where the effect looks for
// its default folder: MIT, CIPIC and CIAIR setup files with different
// position counts, each written to a temporary name and renamed so that
// processes writing them at once never see half a file.
void WriteDefaultDatabases();

struct PluginHost {
    PluginHost();
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    static int32_t Callback(TQEffect* effect, int32_t code, int32_t a, intptr_t b);

    // Answers.
    int32_t blockLength = 512;
    int32_t sampleRate = 44100;
    int32_t sampleFormat = 1;

    ProcessGate gate;
    std::atomic<int64_t> requests{0};
    std::atomic<int64_t> unmatchedEnds{0};   // EndStateChange without a Begin
    std::atomic<int64_t> foreignThreadRequests{0};   // requests not made on the host thread
    int32_t connectionCount = 0;             // what ReadConnection reports
};

// Stereo test signal in the host's 16-bit integer scale: noise whose right
// ear lags and is quieter, the lag sweeping slowly, so frames are analysed.
struct TestSignal {
    std::vector<double> left;
    std::vector<double> right;
};
TestSignal MakeTestSignal(int32_t sampleRate, double seconds);

// The channel blocks of one Process call, fed from a TestSignal.
struct ProcessBuffers {
    explicit ProcessBuffers(int32_t blockLength);
    // Copies the next block of signal into the inputs (wrapping around).
    void Fill(const TestSignal& signal);
    int32_t blockLength;
    size_t position = 0;
    std::vector<double> samples[4];   // left in, right in, left out, right out
    ChannelBlock blocks[4];
    ChannelBlock* inputs[2];
    ChannelBlock* outputs[2];
};

// Dispatches every message of the calling thread's queue; returns the count.
int32_t PumpMessages();
// Pumps until `done` or the time is up; returns `done()`'s last answer.
template <typename Done>
bool PumpUntil(Done done, double seconds);

// What the process holds.
int32_t CountThreads();          // /proc/self/task
// The ids of the process's threads.
std::set<int32_t> ThreadIds();
// Pumps until every thread that is not in `before` has ended, for at most
// 5 s; returns those still there. The plot threads of a destroyed effect
// may take a moment to be gone after their last message.
std::set<int32_t> ThreadsLeftOver(const std::set<int32_t>& before);
// The threads' names (comm) with their counts, "name x count, ...".
std::string ThreadNames();
int32_t CountOpenFiles();        // /proc/self/fd
int64_t ResidentBytes();         // /proc/self/statm
// Resident bytes by mapping (/proc/self/smaps): the file, or "[heap]",
// "[stack]", "[anon rw-p]" (with its permissions) for anonymous memory.
std::map<std::string, int64_t> ResidentByMapping();
// The mappings whose resident size grew by more than `leastBytes` from
// `before` to `after`, largest first, one per line.
std::string ResidentGrowth(const std::map<std::string, int64_t>& before, const std::map<std::string, int64_t>& after,
                           int64_t leastBytes);
int64_t HeapBytesInUse();        // the allocator's bytes in use
// Returns freed memory to the system where the allocator can, so the
// resident size shows what is in use.
void ReleaseFreeMemory();
// glibc raises its mmap threshold after each large free and then keeps up to
// twice that much free at the top of every arena: fixed thresholds keep the
// resident size close to what is in use, so its growth means growth. No
// effect under a sanitizer (its own allocator).
void FixAllocatorThresholds();
bool UnderSanitizer();
bool UnderThreadSanitizer();

// Seconds of the stress run: TAVMIR_STRESS_SECONDS, or `fallback`.
double StressSeconds(double fallback);

// Seconds on a steady clock since the process started using it.
double SecondsSinceStart();
// A millisecond's rest between two pumps.
void PumpPause();

// --- templates ---

template <typename Done>
bool PumpUntil(Done done, double seconds) {
    const double end = SecondsSinceStart() + seconds;
    for (;;) {
        PumpMessages();
        if (done()) return true;
        if (SecondsSinceStart() > end) return done();
        PumpPause();
    }
}
