/*
 * Plays the host for the plugin library in the reliability tests and measures what the process
 * holds before and after. A test opens the library, hands it the static callback, and the callback
 * finds its host through a file-wide pointer, so one host serves at a time. State changes on the
 * host thread and processing on the audio thread exclude each other through the gate, whose
 * brackets the plugin can also open and close by request. The resource counts come from /proc/self
 * and the allocator and mean something only as differences between two calls.
 */
#include "tests/reliability/plugin_host.h"

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "tests/host/test_files.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVMIR_UNDER_SANITIZER 1
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#define TAVMIR_UNDER_SANITIZER 0
#endif
#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_purge_allocator();
#endif

namespace {

// The callback has no argument that could carry a host, so it looks here. Making a host sets both
// values, which makes the constructing thread the one that requests are expected from.
PluginHost* currentHost = nullptr;
DWORD hostThreadId = 0;

constexpr int32_t kStreamBlockLength = 0;
constexpr int32_t kStreamSampleRate = 1;

}  // namespace

// --- Gate ---

void GateBegin(ProcessGate* gate) {
    // Only the outermost bracket waits; a nested one finds the depth above zero and returns. The
    // depth is raised before inProcess is read, the mirror image of GateEnterProcess. Opening the
    // outermost bracket from inside a process call would spin forever, as that call could not
    // leave.
    if (gate->depth.fetch_add(1) != 0) return;
    gate->bracketsOpened.fetch_add(1);
    while (gate->inProcess.load() != 0) std::this_thread::yield();
}

void GateEnd(ProcessGate* gate) {
    const int32_t depth = gate->depth.load();
    if (depth <= 0) return;
    // Load and store are separate steps, so brackets have to be opened and closed by one thread at
    // a time. An end without a begin has already returned above, which keeps the depth from going
    // negative.
    gate->depth.store(depth - 1);
    if (depth == 1) {
        // The count must change before the notify: a waiter that wakes to the old value goes back
        // to sleep.
        gate->wakeups.fetch_add(1);
        gate->wakeups.notify_all();
    }
}

bool GateEnterProcess(ProcessGate* gate) {
    for (;;) {
        // The count first: a wake-up after this load is never missed.
        const uint32_t wakeups = gate->wakeups.load();
        // Checked before the depth, so quitting frees the audio thread even while a bracket is
        // open.
        if (gate->quitting.load() != 0) return false;
        if (gate->depth.load() > 0) {
            // Sleeps only while the count is still the one loaded above. If it was 7 and the
            // bracket closed in the meantime, it is now 8 and the wait returns at once.
            gate->wakeups.wait(wakeups);
            continue;
        }
        // Announce first, then look again: a bracket opened in between
        // either sees the announcement or is seen here.
        gate->inProcess.store(1);
        if (gate->depth.load() == 0) return true;
        // A bracket opened in between: withdraw the announcement, or GateBegin would wait for a
        // process call that is not running.
        gate->inProcess.store(0);
    }
}

void GateLeaveProcess(ProcessGate* gate) { gate->inProcess.store(0); }

void GateQuit(ProcessGate* gate) {
    gate->quitting.store(1);
    gate->wakeups.fetch_add(1);
    gate->wakeups.notify_all();
}

// --- Library ---

bool OpenPluginLibrary(PluginLibrary* library, std::string* error) {
    library->handle = dlopen(TAVMIR_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library->handle == nullptr) {
        *error = dlerror();
        return false;
    }
    library->loadEffect = reinterpret_cast<LoadEffectFunction>(dlsym(library->handle, "LoadEffect"));
    library->unLoadEffect = reinterpret_cast<UnLoadEffectFunction>(dlsym(library->handle, "UnLoadEffect"));
    if (library->loadEffect == nullptr || library->unLoadEffect == nullptr) {
        *error = "entry points missing";
        return false;
    }
    // The window layer knows modules by its own handle, not by the one from dlopen, so it is
    // looked up from an address inside the library.
    library->module = TqModuleFromAddress(reinterpret_cast<const void*>(library->loadEffect));
    return true;
}

bool ClosePluginLibrary(PluginLibrary* library, std::string* error) {
    // Closing a library that is not open counts as success, so a teardown may follow a test that
    // closed it itself. The record is cleared even when dlclose fails, which drops the entry
    // points too.
    if (library->handle == nullptr) return true;
    const int result = dlclose(library->handle);
    *library = PluginLibrary{};
    if (result != 0) {
        *error = dlerror();
        return false;
    }
    return true;
}

bool PluginLibraryIsLoaded() {
    // RTLD_NOLOAD gives a handle only if the library is already mapped, but that handle is a new
    // reference, which must be dropped again.
    void* handle = dlopen(TAVMIR_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

void WriteDefaultDatabases() {
    char executable[PATH_MAX] = {};
    // readlink writes no terminator; the zeroed array and the byte held back provide it.
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0) std::abort();
    const std::filesystem::path folder = std::filesystem::path(executable).parent_path() / "Database";
    std::filesystem::create_directories(folder);
    struct Entry {
        const char* name;
        int32_t bands;
        int32_t positions;
    };
    const Entry entries[] = {{"SetupTavmir_MIT.dat", 8, 37}, {"SetupTavmir_CIPIC.dat", 16, 25},
                             {"SetupTavmir_CIAIR.dat", 4, 13}};
    for (const Entry& entry : entries) {
        const std::filesystem::path file = folder / entry.name;
        // Written under a name with the process id, then renamed in the same folder. The rename
        // replaces the file in one step, so test processes running in parallel do not read a
        // half-written database.
        const std::filesystem::path part = folder / (std::string(entry.name) + "." + std::to_string(getpid()));
        WriteFeatureDatabaseFile(part, entry.bands, entry.positions);
        std::filesystem::rename(part, file);
    }
}

// --- Host ---

PluginHost::PluginHost() {
    currentHost = this;
    hostThreadId = GetCurrentThreadId();
}

PluginHost::~PluginHost() {
    // Destroying an older host must not detach a newer one that has taken its place.
    if (currentHost == this) currentHost = nullptr;
}

int32_t PluginHost::Callback(TQEffect*, int32_t code, int32_t a, intptr_t b) {
    PluginHost* host = currentHost;
    if (host == nullptr) {
        std::fprintf(stderr, "host request %d outside any host\n", code);
        std::abort();
    }
    // Every request belongs to the host thread: one from the audio thread
    // or a plot thread would race with the host's own work.
    if (GetCurrentThreadId() != hostThreadId) host->foreignThreadRequests.fetch_add(1);
    host->requests.fetch_add(1);
    switch (code) {
        case QueryStream:
            return a == kStreamBlockLength ? host->blockLength : a == kStreamSampleRate ? host->sampleRate : 0;
        case QuerySampleFormat:
            return host->sampleFormat;
        case BeginStateChange:
            GateBegin(&host->gate);
            return 0;
        case EndStateChange:
            // Has to come before GateEnd: afterwards the depth is zero for a matched outermost end
            // as well.
            if (host->gate.depth.load() <= 0) host->unmatchedEnds.fetch_add(1);
            GateEnd(&host->gate);
            return 0;
        case ReadConnection: {
            auto* info = reinterpret_cast<ConnectionInfo*>(b);
            if (info != nullptr) {
                info->count = host->connectionCount;
                info->count2 = host->connectionCount;
            }
            return 0;
        }
        case WriteConnection: {
            const auto* info = reinterpret_cast<const ConnectionInfo*>(b);
            if (info != nullptr) host->connectionCount = info->count;
            return 0;
        }
        default:
            return 0;
    }
}

// --- Signal and buffers ---

TestSignal MakeTestSignal(int32_t sampleRate, double seconds) {
    const size_t length = static_cast<size_t>(sampleRate * seconds);
    TestSignal signal;
    signal.left.resize(length);
    signal.right.resize(length);
    std::mt19937 random(20240611u);
    std::normal_distribution<double> noise(0.0, 3000.0);
    std::vector<double> source(length);
    for (double& value : source) value = noise(random);
    for (size_t i = 0; i < length; ++i) {
        // The lag sweeps over +-0.5 ms once per signal.
        const double lagSeconds = 0.0005 * std::sin(6.283185307 * static_cast<double>(i) / length);
        // A positive lag delays the right side. At 44100 Hz the sweep peaks at 22 samples: a
        // quarter into a one-second signal, right[11025] is 0.7 * source[11003]. Where the shifted
        // index falls outside the signal, the right side is silent.
        const long lag = std::lround(lagSeconds * sampleRate);
        const long j = static_cast<long>(i) - lag;
        signal.left[i] = source[i];
        signal.right[i] = j >= 0 && static_cast<size_t>(j) < length ? 0.7 * source[j] : 0.0;
    }
    return signal;
}

ProcessBuffers::ProcessBuffers(int32_t length) : blockLength(length) {
    for (int c = 0; c < 4; ++c) {
        samples[c].assign(static_cast<size_t>(length), 0.0);
        blocks[c].samples = samples[c].data();
    }
    inputs[0] = &blocks[0];
    inputs[1] = &blocks[1];
    outputs[0] = &blocks[2];
    outputs[1] = &blocks[3];
}

void ProcessBuffers::Fill(const TestSignal& signal) {
    // The position is kept between calls, so successive blocks continue the signal and start over
    // after its last sample. The signal must not be empty, and changing to a shorter one midway
    // could leave the position beyond its end.
    const size_t length = signal.left.size();
    for (int32_t i = 0; i < blockLength; ++i) {
        samples[0][i] = signal.left[position];
        samples[1][i] = signal.right[position];
        position = position + 1 == length ? 0 : position + 1;
    }
}

// --- Messages and time ---

int32_t PumpMessages() {
    int32_t count = 0;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
        ++count;
    }
    return count;
}

double SecondsSinceStart() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void PumpPause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// --- Process resources ---

namespace {

int32_t CountDirectoryEntries(const char* path) {
    int32_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        (void)entry;
        ++count;
    }
    return count;
}

}  // namespace

int32_t CountThreads() { return CountDirectoryEntries("/proc/self/task"); }

namespace {

std::map<std::string, int32_t> ThreadNameCounts() {
    std::map<std::string, int32_t> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        // A thread that ends between the listing and this open gives an empty name and is counted
        // under that.
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        ++names[name];
    }
    return names;
}

}  // namespace

std::set<int32_t> ThreadIds() {
    std::set<int32_t> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(std::atoi(entry.path().filename().c_str()));
    return ids;
}

std::string ThreadNames() {
    const std::map<std::string, int32_t> names = ThreadNameCounts();
    std::string text;
    for (const auto& [name, count] : names) {
        if (!text.empty()) text += ", ";
        text += name + " x " + std::to_string(count);
    }
    return text;
}

std::set<int32_t> ThreadsLeftOver(const std::set<int32_t>& before) {
    constexpr double kSettleSeconds = 5.0;
    std::set<int32_t> left;
    PumpUntil(
        [&] {
            // Rebuilt on every look, so the result holds what the last look found. A thread that
            // has just been joined can still be listed in /proc for a moment, hence the time to
            // settle.
            left.clear();
            for (int32_t id : ThreadIds())
                if (before.count(id) == 0) left.insert(id);
            return left.empty();
        },
        kSettleSeconds);
    return left;
}

// Includes the descriptor that reading the directory itself needs; it is there in every count and
// cancels out in comparisons.
int32_t CountOpenFiles() { return CountDirectoryEntries("/proc/self/fd"); }

int64_t ResidentBytes() {
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return -1;
    long long size = 0;
    long long resident = 0;
    const int read = std::fscanf(file, "%lld %lld", &size, &resident);
    std::fclose(file);
    return read == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

std::map<std::string, int64_t> ResidentByMapping() {
    std::map<std::string, int64_t> resident;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    std::string mapping = "[anon]";
    while (std::getline(smaps, line)) {
        if (line.rfind("Rss:", 0) == 0) {
            // Rss is given in KB and belongs to the mapping line read last. Mappings of the same
            // name add up.
            resident[mapping] += std::atoll(line.c_str() + 4) * 1024;
            continue;
        }
        // A mapping's first line: address range, permissions, offset,
        // device, inode, then the name if any.
        const size_t dash = line.find('-');
        // In a mapping line the dash of the address range comes before the first colon, that of
        // the device. Attribute lines such as "Size:" have no dash or have their colon first.
        if (dash == std::string::npos || dash == 0 || line.find(':') < dash) continue;
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode, name;
        fields >> range >> permissions >> offset >> device >> inode;
        std::getline(fields >> std::ws, name);
        mapping = name.empty() ? "[anon " + permissions + "]" : name.rfind("[stack", 0) == 0 ? "[stack]" : name;
    }
    return resident;
}

std::string ResidentGrowth(const std::map<std::string, int64_t>& before, const std::map<std::string, int64_t>& after,
                           int64_t leastBytes) {
    std::vector<std::pair<int64_t, std::string>> growth;
    for (const auto& [name, bytes] : after) {
        const auto found = before.find(name);
        // A mapping that is new counts in full; one that has vanished is not reported.
        const int64_t grown = bytes - (found != before.end() ? found->second : 0);
        if (grown > leastBytes) growth.emplace_back(grown, name);
    }
    std::sort(growth.rbegin(), growth.rend());
    std::string text;
    for (const auto& [grown, name] : growth) text += "  +" + std::to_string(grown / 1024) + " KB " + name + "\n";
    return text;
}

int64_t HeapBytesInUse() {
#if TAVMIR_UNDER_SANITIZER
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    // Large blocks that glibc maps on their own are not part of uordblks, so hblkhd is added.
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
}

void ReleaseFreeMemory() {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_purge_allocator();
#elif !TAVMIR_UNDER_SANITIZER
    malloc_trim(0);
#endif
}

void FixAllocatorThresholds() {
#if !TAVMIR_UNDER_SANITIZER
    constexpr int kThresholdBytes = 128 * 1024;
    // Setting the thresholds by hand also stops glibc from raising them as large blocks are freed,
    // which would change when memory goes back to the system in the middle of a measurement.
    mallopt(M_MMAP_THRESHOLD, kThresholdBytes);
    mallopt(M_TRIM_THRESHOLD, kThresholdBytes);
#endif
}

bool UnderSanitizer() { return TAVMIR_UNDER_SANITIZER != 0; }

bool UnderThreadSanitizer() {
#if defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

double StressSeconds(double fallback) {
    const char* text = std::getenv("TAVMIR_STRESS_SECONDS");
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    // Unset, empty, non-numeric, zero and negative values all give the fallback. Text after the
    // number is ignored, so "30s" means 30.
    return end != text && seconds > 0.0 ? seconds : fallback;
}
