// Load and unload cycles: effects made and destroyed many times in one
// process, the library opened and closed many times, two effects at once.
// Whatever an effect or the library makes (threads, windows, window classes,
// file descriptors, heap blocks) must go with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/tqwin_testing.h"
#include "tests/reliability/plugin_host.h"
#include "ui/graph_panel.h"

namespace {

constexpr int32_t kEffectCycles = 100;
constexpr int32_t kLibraryCycles = 20;
constexpr int32_t kWarmUpCycles = 8;
constexpr int32_t kGraphCount = 11;
// Heap in use a hundred cycles may add: glibc's count drifts by a few KB
// with the threads that come and go (2 to 10 KB in all here), where
// AddressSanitizer's count shows no growth at all. Either is far below one
// lost record a cycle.
// ThreadSanitizer's count grows with the threads its runtime has seen
// (about 4 KB a cycle here, where the AddressSanitizer tree shows nothing):
// not checked there.
#if defined(__SANITIZE_ADDRESS__)
constexpr int64_t kHeapSlackBytes = 1024;
#else
constexpr int64_t kHeapSlackBytes = 16 * 1024;
#endif
constexpr DWORD kPaintWaitMs = 10000;
constexpr int32_t kBandToView = 12;
// Light pixels of a caption that shows a title, at least.
constexpr int32_t kCaptionTextPixels = 20;

const char* const kCaptionClass = "TQ_MYBASEWND";
const char* const kFirstPlotClass = "GRAPH0";

bool HasClass(HINSTANCE module, const char* name) {
    WNDCLASSA windowClass{};
    return GetClassInfoA(module, name, &windowClass) != FALSE;
}

TqLiveObjects LiveObjects() {
    TqLiveObjects counts{};
    TqCountLiveObjects(&counts);
    return counts;
}

// Windows, GL contexts, window classes and message queues the layer holds.
void ExpectSameLiveObjects(const TqLiveObjects& now, const TqLiveObjects& before) {
    EXPECT_EQ(now.windows, before.windows) << "windows left behind";
    EXPECT_EQ(now.glContexts, before.glContexts) << "GL contexts left behind";
    EXPECT_EQ(now.windowClasses, before.windowClasses) << "window classes left behind";
    EXPECT_EQ(now.messageQueues, before.messageQueues) << "message queues (threads using the layer) left behind";
}

struct Picture {
    Picture() = default;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture() { TqFreePicture(&picture); }
    TqPicture picture{};
};

// Pixels that differ between two pictures; every pixel when the sizes do.
int64_t DifferingPixels(const TqPicture& a, const TqPicture& b) {
    const int64_t count = int64_t{a.width} * a.height;
    if (a.width != b.width || a.height != b.height) return std::max(count, int64_t{b.width} * b.height);
    int64_t differing = 0;
    for (int64_t i = 0; i < count; ++i)
        if (a.pixels[i] != b.pixels[i]) ++differing;
    return differing;
}

// Graphs of a panel of `graphs` over the whole picture whose caption shows
// light text (a title) in its middle half.
int32_t CaptionsWithText(const TqPicture& picture, int32_t graphs) {
    int32_t rows = 0;
    int32_t cols = 0;
    GraphGrid(graphs, &rows, &cols);
    int32_t captions = 0;
    for (int32_t graph = 0; graph < graphs; ++graph) {
        const GraphRect label = GraphLabelRect(GraphCellOf(graph, cols), rows, cols, picture.width, picture.height);
        int32_t light = 0;
        for (int32_t y = label.y; y < label.y + label.height && y < picture.height; ++y) {
            for (int32_t x = label.x + label.width / 4; x < label.x + 3 * label.width / 4; ++x) {
                const uint32_t pixel = picture.pixels[int64_t{y} * picture.width + x];
                if ((pixel & 0xFF) > 0xC0 && ((pixel >> 8) & 0xFF) > 0xC0 && ((pixel >> 16) & 0xFF) > 0xC0) ++light;
            }
        }
        if (light >= kCaptionTextPixels) ++captions;
    }
    return captions;
}

// Everything of the dialog painted again (captions and plots, from what
// they hold now), then its picture.
bool RepaintAndCompose(HWND dialog, TqPicture* picture) {
    ShowWindow(dialog, SW_HIDE);
    ShowWindow(dialog, SW_SHOW);
    return TqWaitForPaints(dialog, kPaintWaitMs) && TqComposeWindow(dialog, picture);
}

class LoadCycles : public ::testing::Test {
protected:
    void SetUp() override {
        WriteDefaultDatabases();
        std::string error;
        ASSERT_TRUE(OpenPluginLibrary(&library, &error)) << error;
    }
    void TearDown() override {
        std::string error;
        EXPECT_TRUE(ClosePluginLibrary(&library, &error)) << error;
    }

    TQEffect* Load() { return library.loadEffect(PluginHost::Callback, 0x10AD, nullptr); }

    // Shows the dialog with `graphs` graphs, starts, runs `blocks` blocks on
    // an audio thread, waits for the paints, stops. Returns the dialog.
    HWND Exercise(TQEffect* effect, int32_t graphs, int32_t blocks) {
        HWND dialog = reinterpret_cast<HWND>(effect->GetWindow());
        EXPECT_TRUE(IsWindow(dialog));
        ShowWindow(dialog, SW_SHOW);
        effect->PropertyChanged(kGraphCount, &graphs, 0);
        GateBegin(&host.gate);
        effect->Start();
        GateEnd(&host.gate);
        std::thread audio([&] {
            ProcessBuffers buffers(host.blockLength);
            for (int32_t i = 0; i < blocks; ++i) {
                buffers.Fill(signal);
                if (!GateEnterProcess(&host.gate)) break;
                effect->Process(buffers.inputs, buffers.outputs, 0);
                GateLeaveProcess(&host.gate);
            }
        });
        audio.join();
        EXPECT_TRUE(TqWaitForPaints(dialog, kPaintWaitMs));
        GateBegin(&host.gate);
        effect->Stop();
        GateEnd(&host.gate);
        PumpMessages();
        return dialog;
    }

    PluginHost host;
    PluginLibrary library;
    const TestSignal signal = MakeTestSignal(44100, 1.0);
};

TEST_F(LoadCycles, AHundredEffectsLeaveNoThreadWindowFileOrHeapBlockBehind) {
    static const int32_t graphCounts[] = {1, 4, 9, 16};
    int32_t dialogsLeft = 0;
    int32_t cyclesWithThreadsLeft = 0;
    int32_t cyclesWithWindowsLeft = 0;
    const auto cycle = [&](int32_t index) {
        const std::set<int32_t> before = ThreadIds();
        const TqLiveObjects objectsBefore = LiveObjects();
        TQEffect* effect = Load();
        ASSERT_NE(effect, nullptr) << "cycle " << index;
        const HWND dialog = Exercise(effect, graphCounts[index % 4], 12);
        EXPECT_EQ(library.unLoadEffect(effect), 1);
        if (IsWindow(dialog)) ++dialogsLeft;
        if (!ThreadsLeftOver(before).empty()) ++cyclesWithThreadsLeft;
        const TqLiveObjects objectsAfter = LiveObjects();
        if (objectsAfter.windows != objectsBefore.windows || objectsAfter.glContexts != objectsBefore.glContexts) {
            ++cyclesWithWindowsLeft;
        }
    };
    // The first effects meet what the process keeps once made (the GL
    // driver's threads, fonts of every graph count): the counts are taken
    // after them.
    for (int32_t i = 0; i < kWarmUpCycles; ++i) cycle(i);
    ASSERT_LE(cyclesWithThreadsLeft, 1) << "only the first effect may start threads that stay (the GL driver's)";
    cyclesWithThreadsLeft = 0;
    const std::set<int32_t> threads = ThreadIds();
    const std::string threadNames = ThreadNames();
    const int32_t files = CountOpenFiles();
    const int64_t heap = HeapBytesInUse();
    const TqLiveObjects objects = LiveObjects();
    cyclesWithWindowsLeft = 0;

    for (int32_t i = 0; i < kEffectCycles; ++i) cycle(i);
    PumpMessages();
    EXPECT_EQ(dialogsLeft, 0) << "dialogs outlived their effects";
    EXPECT_EQ(cyclesWithWindowsLeft, 0) << "effects left windows or GL contexts behind";
    ExpectSameLiveObjects(LiveObjects(), objects);
    EXPECT_EQ(cyclesWithThreadsLeft, 0) << "effects left threads behind";
    EXPECT_EQ(ThreadIds(), threads) << "before: " << threadNames << "\nafter: " << ThreadNames();
    EXPECT_EQ(CountOpenFiles(), files);
    const int64_t heapGrowth = HeapBytesInUse() - heap;
    std::printf("effect cycles: %d, threads %zu, files %d, heap growth %lld bytes\n", kEffectCycles, threads.size(),
                files, static_cast<long long>(heapGrowth));
    if (!UnderThreadSanitizer()) {
        EXPECT_LE(heapGrowth, kHeapSlackBytes) << "heap in use grew over " << kEffectCycles << " cycles";
    }
    EXPECT_EQ(host.gate.depth.load(), 0);
    EXPECT_EQ(host.unmatchedEnds.load(), 0);
}

TEST_F(LoadCycles, TheLibraryTakesItsWindowClassesAlongAndRegistersThemAfresh) {
    std::set<int32_t> threads;
    int32_t files = 0;
    TqLiveObjects objects{};
    for (int32_t cycle = 0; cycle < kLibraryCycles; ++cycle) {
        const std::set<int32_t> before = ThreadIds();
        SCOPED_TRACE(::testing::Message() << "library cycle " << cycle);
        if (cycle > 0) {
            std::string error;
            ASSERT_TRUE(OpenPluginLibrary(&library, &error)) << error;
        }
        const HINSTANCE module = library.module;
        ASSERT_NE(module, nullptr);
        EXPECT_FALSE(HasClass(module, kCaptionClass)) << "before the first effect";
        EXPECT_FALSE(HasClass(module, kFirstPlotClass)) << "before the first effect";

        TQEffect* effect = Load();
        ASSERT_NE(effect, nullptr);
        const HWND dialog = Exercise(effect, 4, 30);
        EXPECT_TRUE(HasClass(module, kCaptionClass));
        EXPECT_TRUE(HasClass(module, kFirstPlotClass));
        TqPicture picture{};
        EXPECT_TRUE(TqComposeWindow(dialog, &picture));
        EXPECT_GT(picture.width, 0);
        TqFreePicture(&picture);
        EXPECT_EQ(library.unLoadEffect(effect), 1);
        EXPECT_FALSE(IsWindow(dialog));

        std::string error;
        ASSERT_TRUE(ClosePluginLibrary(&library, &error)) << error;
        EXPECT_FALSE(PluginLibraryIsLoaded()) << "dlclose left the library mapped";
        EXPECT_FALSE(HasClass(module, kCaptionClass)) << "after dlclose";
        EXPECT_FALSE(HasClass(module, kFirstPlotClass)) << "after dlclose";

        // The first cycle meets what the process keeps once made (the GL
        // driver's threads); every later one must leave nothing.
        const std::set<int32_t> left = ThreadsLeftOver(before);
        if (cycle == 0) {
            threads = ThreadIds();
            files = CountOpenFiles();
            objects = LiveObjects();
            EXPECT_EQ(objects.windows, 0);
            EXPECT_EQ(objects.glContexts, 0);
            EXPECT_EQ(objects.windowClasses, 0);
        } else {
            EXPECT_TRUE(left.empty()) << "threads outlived the library: " << ThreadNames();
            ExpectSameLiveObjects(LiveObjects(), objects);
        }
    }
    EXPECT_EQ(ThreadIds(), threads) << ThreadNames();
    EXPECT_EQ(CountOpenFiles(), files);
    std::printf("library cycles: %d, threads %zu, files %d\n", kLibraryCycles, threads.size(), files);
    std::string error;
    ASSERT_TRUE(OpenPluginLibrary(&library, &error)) << error;
}

// Two effects share the caption class: destroying the first leaves the
// second with working captions, plots and analysis.
TEST_F(LoadCycles, TwoEffectsWorkSideBySideAndTheSecondOutlivesTheFirst) {
    TQEffect* first = Load();
    TQEffect* second = Load();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const HWND firstDialog = Exercise(first, 4, 30);
    const HWND secondDialog = Exercise(second, 4, 30);
    ASSERT_NE(firstDialog, secondDialog);
    Picture before;
    ASSERT_TRUE(RepaintAndCompose(secondDialog, &before.picture));
    EXPECT_EQ(CaptionsWithText(before.picture, 4), 4);

    EXPECT_EQ(library.unLoadEffect(first), 1);
    PumpMessages();
    EXPECT_FALSE(IsWindow(firstDialog));
    EXPECT_TRUE(IsWindow(secondDialog));
    EXPECT_TRUE(HasClass(library.module, kCaptionClass)) << "the caption class went with the first effect";

    // Painted again, the second looks as it did.
    Picture after;
    ASSERT_TRUE(RepaintAndCompose(secondDialog, &after.picture));
    EXPECT_EQ(DifferingPixels(before.picture, after.picture), 0)
        << "the second dialog looks different once the first effect is gone";

    // A caption given another title shows it, and the old one again after.
    int32_t bands[4] = {3, 1, 2, 3};
    second->PropertyChanged(kBandToView, bands, 0);
    Picture retitled;
    ASSERT_TRUE(RepaintAndCompose(secondDialog, &retitled.picture));
    EXPECT_GT(DifferingPixels(before.picture, retitled.picture), 0) << "the new title does not show";
    bands[0] = 0;
    second->PropertyChanged(kBandToView, bands, 0);
    ASSERT_TRUE(RepaintAndCompose(secondDialog, &after.picture));
    EXPECT_EQ(DifferingPixels(before.picture, after.picture), 0) << "the first title does not show again";

    // New captions and plots for the second, which then runs again.
    Exercise(second, 9, 30);
    ASSERT_TRUE(RepaintAndCompose(secondDialog, &after.picture));
    EXPECT_EQ(CaptionsWithText(after.picture, 9), 9);
    EXPECT_EQ(library.unLoadEffect(second), 1);
    EXPECT_FALSE(IsWindow(secondDialog));
    EXPECT_FALSE(HasClass(library.module, kCaptionClass)) << "the caption class outlived the last caption";
}

}  // namespace
