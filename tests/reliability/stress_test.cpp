// Stress: the plug-in with sixteen graphs under an audio thread that runs as
// fast as it can, property edits every few milliseconds, Start/Stop cycles,
// database and sample-rate changes while stopped, drags on the plots and
// interactive resizes of the dialog, while the host thread pumps its
// messages. Nothing may crash or hang (a watchdog aborts when the host or
// the audio thread stands still for 10 s), brackets must balance, every
// request must come on the host thread, and at the end, in the settings of
// the start, the heap in use must be within 8 MB of what it was after the
// first second (the resident size within 96 MB, see below).
//
// TAVMIR_STRESS_SECONDS sets the length (10 s when unset).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "platform/tqwin_testing.h"
#include "tests/reliability/plugin_host.h"

namespace {

constexpr double kDefaultStressSeconds = 10.0;
// A thread that makes no progress this long is stuck, and the plots get this
// long to settle. Under the race detector the sixteen plots, which draw one
// after another, take many times longer: a plot's stop waits for its thread
// to leave a paint that may queue behind fifteen others.
double WatchdogSeconds() { return UnderThreadSanitizer() ? 120.0 : 10.0; }
DWORD PaintWaitMs() { return UnderThreadSanitizer() ? 30000 : 5000; }
constexpr int64_t kHeapSlackBytes = 8 * 1024 * 1024;
constexpr int64_t kResidentSlackBytes = 96 * 1024 * 1024;
constexpr int32_t kGraphs = 16;

// Property ids of the plug-in.
constexpr int32_t kBlockSize = 0;
constexpr int32_t kBandCount = 1;
constexpr int32_t kLowFrequency = 2;
constexpr int32_t kHighFrequency = 3;
constexpr int32_t kSharpness = 5;
constexpr int32_t kDatabase = 6;
constexpr int32_t kGraphBounds = 10;
constexpr int32_t kGraphCount = 11;
constexpr int32_t kBandToView = 12;

// Aborts the process when a counter it watches stands still too long.
class Watchdog {
public:
    Watchdog(const std::atomic<int64_t>* host, const std::atomic<int64_t>* audio) : host_(host), audio_(audio) {
        thread_ = std::thread([this] { Run(); });
    }
    ~Watchdog() {
        stop_.store(true);
        thread_.join();
    }
    // The audio thread is left alone from here (it has ended).
    void AudioDone() { audioDone_.store(true); }

private:
    void Run() {
        int64_t lastHost = host_->load();
        int64_t lastAudio = audio_->load();
        double hostSeen = SecondsSinceStart();
        double audioSeen = hostSeen;
        while (!stop_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const double now = SecondsSinceStart();
            const int64_t host = host_->load();
            const int64_t audio = audio_->load();
            if (host != lastHost) lastHost = host, hostSeen = now;
            if (audio != lastAudio || audioDone_.load()) lastAudio = audio, audioSeen = now;
            const char* stuck = now - hostSeen > WatchdogSeconds()    ? "host"
                                : now - audioSeen > WatchdogSeconds() ? "audio"
                                                                     : nullptr;
            if (stuck != nullptr) {
                std::fprintf(stderr, "stress watchdog: the %s thread made no progress for %.0f s\n", stuck,
                             WatchdogSeconds());
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    const std::atomic<int64_t>* host_;
    const std::atomic<int64_t>* audio_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> audioDone_{false};
    std::thread thread_;
};

struct StressFigures {
    int64_t edits = 0;
    int64_t graphCountChanges = 0;
    int64_t startStopCycles = 0;
    int64_t databaseSwitches = 0;
    int64_t sampleRateChanges = 0;
    int64_t drags = 0;
    int64_t dragsDelivered = 0;
    int64_t resizes = 0;
};

class StressRun {
public:
    StressRun(PluginHost* host, TQEffect* effect, std::atomic<int64_t>* hostProgress)
        : host_(host), effect_(effect), hostProgress_(hostProgress), random_(0x7A3D5u) {
        dialog_ = reinterpret_cast<HWND>(effect->GetWindow());
        RECT rect{};
        GetWindowRect(dialog_, &rect);
        dialogWidth_ = rect.right - rect.left;
        dialogHeight_ = rect.bottom - rect.top;
    }

    HWND dialog() const { return dialog_; }
    const StressFigures& figures() const { return figures_; }

    void ChangeInt(int32_t id, int32_t value) { effect_->PropertyChanged(id, &value, 0); }
    void ChangeDouble(int32_t id, double value) { effect_->PropertyChanged(id, &value, 0); }

    // The settings of the start, running, dialog at its first size: the
    // state in which the memory is compared.
    void ApplyReferenceState() {
        StopStartCycle(/*databaseIndex=*/1, /*sampleRateHz=*/44100);
        ChangeInt(kGraphCount, kGraphs);
        ChangeInt(kBlockSize, 2200);
        ChangeInt(kBandCount, 16);
        ChangeDouble(kLowFrequency, 80.0);
        ChangeDouble(kHighFrequency, 3000.0);
        ChangeDouble(kSharpness, 0.9);
        double bounds[6] = {0.0, 50.0, -90.0, 90.0, 0.0, 1.0};
        effect_->PropertyChanged(kGraphBounds, bounds, 0);
        int32_t bands[kGraphs];
        for (int32_t i = 0; i < kGraphs; ++i) bands[i] = i;
        effect_->PropertyChanged(kBandToView, bands, 0);
        SetWindowPos(dialog_, nullptr, 0, 0, dialogWidth_, dialogHeight_, SWP_NOMOVE | SWP_NOZORDER);
        // Every plot made and painted (its thread with its GL context), the
        // threads of the panels before gone.
        PumpFor(0.5);
        referencePainted_ = TqWaitForPaints(dialog_, PaintWaitMs()) != FALSE && referencePainted_;
        PumpFor(0.2);
    }
    bool referencePainted() const { return referencePainted_; }

    // One pass of the host thread's loop: messages, then whatever is due.
    void Step() {
        PumpMessages();
        hostProgress_->fetch_add(1);
        const double now = SecondsSinceStart();
        if (now >= nextEdit_) {
            RandomEdit();
            nextEdit_ = now + 0.003;
        }
        if (now >= nextGraphCount_) {
            RandomGraphCount();
            nextGraphCount_ = now + 1.0;
        }
        if (now >= nextStartStop_) {
            const bool switchDatabase = figures_.startStopCycles % 4 == 3;
            const bool changeRate = figures_.startStopCycles % 10 == 9;
            StopStartCycle(switchDatabase ? Uniform(0, 2) : -1,
                           changeRate ? (host_->sampleRate == 44100 ? 48000 : 44100) : 0);
            nextStartStop_ = now + 0.3;
        }
        if (now >= nextDrag_) {
            Drag();
            nextDrag_ = now + 0.015;
        }
        if (now >= nextResize_) {
            Resize();
            nextResize_ = now + 0.25;
        }
    }

private:
    int32_t Uniform(int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random_); }
    double UniformReal(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random_); }

    void PumpFor(double seconds) {
        const double end = SecondsSinceStart() + seconds;
        while (SecondsSinceStart() < end) {
            PumpMessages();
            hostProgress_->fetch_add(1);
            PumpPause();
        }
    }

    // Stop and Start with Process held off all the while; in between, a
    // database switch (index 0 ... 2) and a new sample rate when asked.
    void StopStartCycle(int32_t databaseIndex, int32_t sampleRateHz) {
        GateBegin(&host_->gate);
        effect_->Stop();
        if (databaseIndex >= 0) {
            ChangeInt(kDatabase, databaseIndex);
            ++figures_.databaseSwitches;
        }
        if (sampleRateHz > 0 && sampleRateHz != host_->sampleRate) {
            host_->sampleRate = sampleRateHz;
            effect_->SampleRateChanged(sampleRateHz, 1);
            ++figures_.sampleRateChanges;
        }
        PumpMessages();
        effect_->Start();
        GateEnd(&host_->gate);
        ++figures_.startStopCycles;
    }

    // A property edit as a host makes it: straight to PropertyChanged,
    // outside any bracket of the host's; the effect brackets what needs it.
    void RandomEdit() {
        ++figures_.edits;
        switch (Uniform(0, 6)) {
            case 0:
                ChangeInt(kBlockSize, Uniform(300, 6000));
                break;
            case 1:
                ChangeInt(kBandCount, Uniform(1, 40));
                break;
            case 2:
                ChangeDouble(kLowFrequency, UniformReal(20.0, 1500.0));
                break;
            case 3:
                ChangeDouble(kHighFrequency, UniformReal(500.0, 16000.0));
                break;
            case 4:
                ChangeDouble(kSharpness, UniformReal(-0.1, 1.1));
                break;
            case 5: {
                int32_t bands[kGraphs];
                for (int32_t& band : bands) band = Uniform(-2, 42);
                effect_->PropertyChanged(kBandToView, bands, 0);
                break;
            }
            default: {
                double bounds[6] = {UniformReal(0.0, 20.0),   UniformReal(5.0, 200.0), UniformReal(-100.0, 0.0),
                                    UniformReal(0.0, 100.0),  UniformReal(0.0, 0.5),   UniformReal(0.2, 2.0)};
                if (Uniform(0, 9) == 0) bounds[Uniform(0, 5)] = std::numeric_limits<double>::quiet_NaN();
                effect_->PropertyChanged(kGraphBounds, bounds, 0);
                break;
            }
        }
    }

    // Mostly sixteen graphs: every other change goes back to them.
    void RandomGraphCount() {
        static const int32_t counts[] = {1, 2, 4, 6, 9, 12, 3, 0, 17};
        const int32_t count = figures_.graphCountChanges % 2 == 0
                                  ? counts[Uniform(0, static_cast<int32_t>(std::size(counts)) - 1)]
                                  : kGraphs;
        ChangeInt(kGraphCount, count);
        ++figures_.graphCountChanges;
    }

    // Press, a few moves with the button down, release, somewhere in the
    // dialog: the plot (or caption) under the point gets them.
    void Drag() {
        RECT client{};
        if (!GetClientRect(dialog_, &client) || client.right < 2 || client.bottom < 2) return;
        int32_t x = Uniform(0, client.right - 1);
        int32_t y = Uniform(0, client.bottom - 1);
        ++figures_.drags;
        if (TqInjectMouse(dialog_, WM_LBUTTONDOWN, x, y, MK_LBUTTON)) ++figures_.dragsDelivered;
        for (int32_t i = Uniform(1, 6); i > 0; --i) {
            x += Uniform(-40, 40);
            y += Uniform(-40, 40);
            TqInjectMouse(dialog_, WM_MOUSEMOVE, x, y, MK_LBUTTON);
        }
        TqInjectMouse(dialog_, WM_LBUTTONUP, x, y, 0);
    }

    // An interactive size: enter, one to three sizes, exit; now and then
    // through the windowing layer's user resize, or a size without a
    // size-move loop.
    void Resize() {
        ++figures_.resizes;
        const int32_t kind = Uniform(0, 5);
        if (kind == 0) {
            TqInjectUserResize(dialog_, Uniform(300, 1400), Uniform(200, 900));
            return;
        }
        const bool loop = kind != 1;
        if (loop) SendMessageA(dialog_, WM_ENTERSIZEMOVE, 0, 0);
        for (int32_t i = Uniform(1, 3); i > 0; --i) {
            SetWindowPos(dialog_, nullptr, 0, 0, Uniform(300, 1400), Uniform(200, 900),
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            PumpMessages();
        }
        if (loop) SendMessageA(dialog_, WM_EXITSIZEMOVE, 0, 0);
    }

    PluginHost* host_;
    TQEffect* effect_;
    std::atomic<int64_t>* hostProgress_;
    std::mt19937 random_;
    HWND dialog_ = nullptr;
    int32_t dialogWidth_ = 0;
    int32_t dialogHeight_ = 0;
    StressFigures figures_;
    bool referencePainted_ = true;
    double nextEdit_ = 0.0;
    double nextGraphCount_ = 0.0;
    double nextStartStop_ = 0.0;
    double nextDrag_ = 0.0;
    double nextResize_ = 0.0;
};

int64_t Megabytes(int64_t bytes) { return bytes / (1024 * 1024); }

TEST(Stress, SixteenGraphsSurviveEditsDragsResizesAndStartStopCycles) {
    const double seconds = StressSeconds(kDefaultStressSeconds);
    FixAllocatorThresholds();
    WriteDefaultDatabases();
    PluginLibrary library;
    std::string error;
    ASSERT_TRUE(OpenPluginLibrary(&library, &error)) << error;

    PluginHost host;
    std::atomic<int64_t> hostProgress{0};
    std::atomic<int64_t> processCalls{0};
    std::atomic<int64_t> passThroughFaults{0};
    Watchdog watchdog(&hostProgress, &processCalls);

    // A first effect meets what the process keeps once made (the GL
    // driver's threads); the stress run's effect must leave nothing else.
    {
        TQEffect* first = library.loadEffect(PluginHost::Callback, 0x5157, nullptr);
        ASSERT_NE(first, nullptr);
        const HWND firstDialog = reinterpret_cast<HWND>(first->GetWindow());
        ShowWindow(firstDialog, SW_SHOW);
        TqWaitForPaints(firstDialog, PaintWaitMs());
        library.unLoadEffect(first);
    }
    const std::set<int32_t> threadsBefore = ThreadIds();
    const int32_t filesBefore = CountOpenFiles();

    TQEffect* effect = library.loadEffect(PluginHost::Callback, 0x5157, nullptr);
    ASSERT_NE(effect, nullptr);
    effect->DescribeProperties();
    HWND dialog = reinterpret_cast<HWND>(effect->GetWindow());
    ASSERT_TRUE(IsWindow(dialog));
    ShowWindow(dialog, SW_SHOW);

    StressRun run(&host, effect, &hostProgress);
    run.ChangeInt(kGraphCount, kGraphs);
    GateBegin(&host.gate);
    effect->Start();
    GateEnd(&host.gate);

    const TestSignal signal = MakeTestSignal(host.sampleRate, 2.0);
    std::thread audio([&] {
        ProcessBuffers buffers(host.blockLength);
        while (true) {
            buffers.Fill(signal);
            if (!GateEnterProcess(&host.gate)) break;
            effect->Process(buffers.inputs, buffers.outputs, 0);
            GateLeaveProcess(&host.gate);
            if (std::memcmp(buffers.samples[0].data(), buffers.samples[2].data(),
                            sizeof(double) * buffers.samples[0].size()) != 0 ||
                std::memcmp(buffers.samples[1].data(), buffers.samples[3].data(),
                            sizeof(double) * buffers.samples[1].size()) != 0)
                passThroughFaults.fetch_add(1);
            processCalls.fetch_add(1);
        }
    });

    const double start = SecondsSinceStart();
    while (SecondsSinceStart() - start < 1.0) run.Step();
    run.ApplyReferenceState();
    ReleaseFreeMemory();
    const int64_t residentFirst = ResidentBytes();
    const std::map<std::string, int64_t> mappingsFirst = ResidentByMapping();
    const int64_t heapFirst = HeapBytesInUse();

    while (SecondsSinceStart() - start < seconds) run.Step();
    run.ApplyReferenceState();
    ReleaseFreeMemory();
    const int64_t residentLast = ResidentBytes();
    const std::map<std::string, int64_t> mappingsLast = ResidentByMapping();
    const int64_t heapLast = HeapBytesInUse();
    const double ranSeconds = SecondsSinceStart() - start;

    GateBegin(&host.gate);
    effect->Stop();
    GateQuit(&host.gate);
    audio.join();
    watchdog.AudioDone();
    GateEnd(&host.gate);
    EXPECT_EQ(library.unLoadEffect(effect), 1);
    PumpMessages();
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_TRUE(ThreadsLeftOver(threadsBefore).empty()) << "threads left behind: " << ThreadNames();
    EXPECT_EQ(CountOpenFiles(), filesBefore);

    const StressFigures& figures = run.figures();
    std::printf(
        "stress: %.1f s, %lld Process calls, %lld edits, %lld graph count changes, %lld start/stop cycles, "
        "%lld database switches, %lld sample-rate changes, %lld drags (%lld delivered), %lld resizes, "
        "%lld brackets\n",
        ranSeconds, static_cast<long long>(processCalls.load()), static_cast<long long>(figures.edits),
        static_cast<long long>(figures.graphCountChanges), static_cast<long long>(figures.startStopCycles),
        static_cast<long long>(figures.databaseSwitches), static_cast<long long>(figures.sampleRateChanges),
        static_cast<long long>(figures.drags), static_cast<long long>(figures.dragsDelivered),
        static_cast<long long>(figures.resizes), static_cast<long long>(host.gate.bracketsOpened.load()));
    std::printf("stress: resident %lld MB after the first second, %lld MB at the end; heap %lld -> %lld KB\n",
                static_cast<long long>(Megabytes(residentFirst)), static_cast<long long>(Megabytes(residentLast)),
                static_cast<long long>(heapFirst / 1024), static_cast<long long>(heapLast / 1024));

    EXPECT_GT(processCalls.load(), 0);
    EXPECT_GT(figures.edits, 0);
    EXPECT_GT(figures.startStopCycles, 0);
    EXPECT_GT(figures.dragsDelivered, 0) << "no drag reached a window";
    EXPECT_EQ(passThroughFaults.load(), 0) << "Process did not pass its input through";
    EXPECT_EQ(host.gate.depth.load(), 0) << "brackets left open";
    EXPECT_EQ(host.unmatchedEnds.load(), 0) << "EndStateChange without BeginStateChange";
    EXPECT_EQ(host.foreignThreadRequests.load(), 0) << "host requests from a thread other than the host thread";
    EXPECT_TRUE(run.referencePainted()) << "the plots did not settle for the memory readings";
    // What is in use: the allocator's bytes (under a sanitizer its own
    // allocator's), which a leak raises.
    EXPECT_LE(heapLast - heapFirst, kHeapSlackBytes)
        << "heap in use grew from " << heapFirst / 1024 << " KB to " << heapLast / 1024 << " KB";
    // The resident size follows it with the allocator's fragmentation on
    // top: every graph count change ends sixteen plot threads and starts
    // sixteen, and the arenas they leave are laid out anew. After the first
    // second it rises by 10 to 70 MB within half a minute and then stays
    // there (275 to 325 MB in equal states over five minutes here, heap in
    // use within 2 MB all along). Under a sanitizer the resident size is
    // mostly the sanitizer's own (quarantine, shadow).
    if (!UnderSanitizer()) {
        ASSERT_GT(residentFirst, 0);
        EXPECT_LE(residentLast - residentFirst, kResidentSlackBytes)
            << "resident memory grew from " << Megabytes(residentFirst) << " MB to " << Megabytes(residentLast)
            << " MB:\n"
            << ResidentGrowth(mappingsFirst, mappingsLast, 512 * 1024);
    }

    ASSERT_TRUE(ClosePluginLibrary(&library, &error)) << error;
}

}  // namespace
