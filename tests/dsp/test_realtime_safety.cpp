// ProcessBlock on frames that complete (analysed at once, and spread over
// the following calls) allocates nothing and makes no system call; nor does
// tavmir-localise's live buffer (the analysis and the rows' hand-over to its
// outlets), which runs on JACK's real-time thread.
//
// Allocations are counted by replacing the global operator new/delete and,
// outside AddressSanitizer builds, malloc and its relatives (forwarded to
// glibc's own entry points); under AddressSanitizer its allocator hooks
// count instead. System calls are caught in a child process whose seccomp
// filter kills it on any system call but exit.
#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "apps/localise/live_localiser.h"
#include "dsp/analysis.h"
#include "dsp/frame_workspace.h"
#include "dsp/model_file_builder.h"
#include "dsp/synthetic_database.h"
#include "tests/test_signals.h"

#if defined(__SANITIZE_ADDRESS__)
#define TAVMIR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVMIR_TEST_ASAN 1
#endif
#endif

namespace {

std::atomic<bool> counting{false};
std::atomic<int64_t> allocations{0};

void Count() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#if defined(TAVMIR_TEST_ASAN)
// The sanitizer runtime's allocator hooks (sanitizer/allocator_interface.h).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
namespace {
void OnAsanMalloc(const volatile void*, size_t) { Count(); }
void OnAsanFree(const volatile void*) {}
const int kAsanHooks = __sanitizer_install_malloc_and_free_hooks(OnAsanMalloc, OnAsanFree);
}  // namespace
#else
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    Count();
    return __libc_realloc(block, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, size_t alignment, size_t size) {
    Count();
    void* made = __libc_memalign(alignment, size);
    if (made == nullptr) return 12;  // ENOMEM
    *block = made;
    return 0;
}
void free(void* block) { __libc_free(block); }
}
#endif

// Out of line, so that no caller sees free() paired with operator new.
__attribute__((noinline)) void ReleaseBlock(void* block) noexcept { std::free(block); }

// operator new in every form ends in these two (counted, then malloc).
void* operator new(size_t size) {
    Count();
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    Count();
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { ReleaseBlock(block); }
void operator delete[](void* block) noexcept { ReleaseBlock(block); }
void operator delete(void* block, size_t) noexcept { ReleaseBlock(block); }
void operator delete[](void* block, size_t) noexcept { ReleaseBlock(block); }

namespace {

// Three positions told apart by ITD, over two database frequencies.
struct Database : SyntheticDatabase {
    Database() : SyntheticDatabase({300.0, 1500.0}, 3) {
        for (int32_t k = 0; k < bands; ++k) {
            for (int32_t p = 0; p < positions; ++p) {
                itdMean[At(p, k)] = (p - 1) * 0.0004;
                itdSpread[At(p, k)] = 0.0002 * 0.0002;
                ildMean[At(p, k)] = (p - 1) * 3.0;
                ildSpread[At(p, k)] = 4.0;
            }
            itdWeight[static_cast<size_t>(k)] = 1.0;
            ildWeight[static_cast<size_t>(k)] = 1.0;
        }
    }
};

// What an owner does with the hand-overs: copies into arrays it made before.
struct Owner {
    std::vector<double> series;
    int64_t handovers = 0, cues = 0;
};

void OnHistories(void* owner, double* const* histories, int32_t, int32_t values) {
    auto* o = static_cast<Owner*>(owner);
    for (int32_t i = 0; i < values && i < static_cast<int32_t>(o->series.size()); ++i)
        o->series[static_cast<size_t>(i)] = histories[0][i];
    ++o->handovers;
}

void OnCues(void* owner, int32_t, double, double, double) { ++static_cast<Owner*>(owner)->cues; }

// Noise bursts under a syllabic envelope, right ear a little late.
std::vector<double> Speech(size_t length, uint32_t seed, size_t delay) {
    std::vector<double> samples(length + delay);
    uint32_t state = seed;
    for (size_t n = 0; n < samples.size(); ++n) {
        test_signals::NextXorShift(state);
        const double envelope = 0.1 + std::fabs(std::sin(3.14159 * 4.0 * static_cast<double>(n) / 44100.0));
        samples[n] = 6000.0 * envelope * (static_cast<double>(state) / 4294967296.0 * 2.0 - 1.0);
    }
    return std::vector<double>(samples.begin() + static_cast<std::ptrdiff_t>(delay),
                               samples.begin() + static_cast<std::ptrdiff_t>(delay + length));
}

// Runs `work` in a child process whose seccomp filter allows exit alone
// (any other system call kills it); `work` returns the child's exit code.
// The verdict as a test assertion; a machine without seccomp skips.
template <typename Work>
void ExpectNoSystemCall(Work work, const char* codeMeaning) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sock_filter program[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog filter = {static_cast<unsigned short>(sizeof(program) / sizeof(program[0])), program};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
            _exit(77);
        syscall(SYS_exit_group, work());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "seccomp filters not available";
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status) << ": a system call was made";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << codeMeaning;
}

class RealtimeSafety : public ::testing::TestWithParam<int32_t> {
protected:
    static constexpr int32_t kBlock = 512;
    void SetUp() override {
        InitAnalysis(&analysis, 44100, kBlock, 1);
        analysis.settings.bandCount = 24;
        db.Attach(analysis.database);
        RebuildPositionHistories(&analysis);
        SetUpAnalysis(&analysis);
        ASSERT_TRUE(AnalysisIsReady(&analysis));
        // Bit 0: spread frame analysis; bit 1: robust cue selection; bit 2:
        // the trained model (weights that reach every layer, a gate that
        // lets frames through).
        analysis.settings.spreadFrameAnalysis = GetParam() & 1;
        analysis.settings.cues = ((GetParam() >> 1) & 1) != 0 ? CueChoice::Robust : CueChoice::Standard;
        if ((GetParam() & 4) != 0) {
            ModelFileContents contents;
            contents.firstWeight = 0.01f;
            contents.gate = 0.1;
            const std::vector<uint8_t> bytes = BuildModelFile(contents);
            TrainedModel model;
            std::string error;
            ASSERT_TRUE(ParseTrainedModel(bytes.data(), bytes.size(), &model, &error)) << error;
            ASSERT_TRUE(AdoptTrainedModel(&analysis, &model));
            ChangeAnalysisSetting(&analysis, AnalysisSetting::Model, 1);
        }
        owner.series.assign(static_cast<size_t>(analysis.histories.historyColumns * analysis.histories.positionRows), 0.0);
        analysis.listener.owner = &owner;
        analysis.listener.historiesReady = OnHistories;
        analysis.listener.bandFeaturesReady = OnCues;
        left = Speech(kCalls * kBlock, 11, 0);
        right = Speech(kCalls * kBlock, 11, 9);
        outLeft.assign(kBlock, 0.0);
        outRight.assign(kBlock, 0.0);
    }
    void TearDown() override {
        SyntheticDatabase::Detach(analysis.database);
        TearDownAnalysis(&analysis);
        DestroyHistories(&analysis);
    }
    // Calls first ... first + count - 1 of the stream.
    void Feed(int32_t first, int32_t count) {
        for (int32_t c = first; c < first + count; ++c)
            ProcessBlock(&analysis, left.data() + c * kBlock, right.data() + c * kBlock, outLeft.data(),
                         outRight.data());
    }

    static constexpr int32_t kCalls = 60;  // about 14 frames
    Database db;
    Analysis analysis;
    Owner owner;
    std::vector<double> left, right, outLeft, outRight;
};

// Keeps an allocation from being optimised away.
void* volatile escaped = nullptr;

TEST_P(RealtimeSafety, CountingHooksSeeAllocations) {
    allocations = 0;
    counting = true;
    int* viaNew = new int(3);
    escaped = viaNew;
    counting = false;
    const int64_t seenNew = allocations.exchange(0);
    counting = true;
    void* viaMalloc = std::malloc(24);
    escaped = viaMalloc;
    void* viaCalloc = std::calloc(3, 8);
    escaped = viaCalloc;
    counting = false;
    const int64_t seenMalloc = allocations.load();
    delete viaNew;
    std::free(viaMalloc);
    std::free(viaCalloc);
    EXPECT_GE(seenNew, 1);
    EXPECT_EQ(seenMalloc, 2);
}

TEST_P(RealtimeSafety, ProcessBlockAllocatesNothing) {
    for (const BandFilterPath path : {BandFilterPath::Plain, PreferredBandFilterPath()}) {
        SelectBandFilterPath(&analysis, path);
        Feed(0, 10);  // settle, and a frame held if spreading
        const int64_t framesBefore = analysis.framesAnalysed, cuesBefore = owner.cues;
        allocations = 0;
        counting = true;
        Feed(10, kCalls - 10);
        counting = false;
        EXPECT_EQ(allocations.load(), 0) << BandFilterPathName(path);
        EXPECT_GE(analysis.framesAnalysed - framesBefore, 10) << BandFilterPathName(path);
        EXPECT_GT(owner.cues, cuesBefore) << "frames were analysed, not skipped as silent";
        if (analysis.settings.model == LocalisationModel::Trained) {
            EXPECT_GT(analysis.trained.framesPassed, 0) << "the model ran";
        }
        Feed(0, 0);
    }
}

TEST_P(RealtimeSafety, ProcessBlockMakesNoSystemCall) {
    Feed(0, 10);
    const int64_t framesBefore = analysis.framesAnalysed;
    ExpectNoSystemCall(
        [&] {
            Feed(10, kCalls - 10);
            return analysis.framesAnalysed - framesBefore >= 10 ? 0 : 3;
        },
        "too few frames analysed in the child");
}

// A writer that keeps nothing: the outlet's thread allocates nothing either.
class CountingWriter : public RowWriter {
public:
    RowWrite Write(const FrameRow&, const std::atomic<int32_t>&) override {
        rows.fetch_add(1);
        return RowWrite::Written;
    }
    bool Finish(std::string*) override { return true; }
    void Discard() override {}
    std::string Error() const override { return ""; }
    std::string Name() const override { return "counted"; }
    std::atomic<int64_t> rows{0};
};

class LiveBufferSafety : public ::testing::Test {
protected:
    static constexpr int32_t kBuffer = 512;
    static constexpr int32_t kBuffers = 60;
    void SetUp() override {
        LocaliserAnalysisSetup setup;
        setup.sampleRateHz = 44100;
        setup.hostBlockLength = kBuffer;
        setup.largestFeed = kBuffer;
        setup.databasePath = std::string(TAVMIR_BUILD_DIR) + "/Database/SetupTavmir_MIT.dat";
        setup.spreadFrames = true;
        // Tracked, and recorded for a picture in bins that merge while it runs.
        setup.trackSeconds = 0.3;
        setup.map = &map;
        setup.mapBins = 4;
        RowWriter* writers[1] = {&writer};
        std::string error;
        ASSERT_TRUE(StartLiveLocaliser(&live, setup, writers, 1, 8, &error)) << error;
        for (const double sample : Speech(kBuffers * kBuffer, 11, 0))
            left.push_back(static_cast<float>(sample / 32768.0));
        for (const double sample : Speech(kBuffers * kBuffer, 11, 9))
            right.push_back(static_cast<float>(sample / 32768.0));
    }
    void TearDown() override {
        LocaliserSummary summary;
        StopLiveLocaliser(&live, 10.0, &summary);
        ReleaseLiveLocaliser(&live);
    }
    void Feed(int32_t first, int32_t count) {
        for (int32_t b = first; b < first + count; ++b)
            ProcessLiveBuffer(&live, left.data() + b * kBuffer, right.data() + b * kBuffer, kBuffer);
    }
    CountingWriter writer;
    MapRecord map;
    LiveLocaliser live;
    std::vector<float> left, right;
};

TEST_F(LiveBufferSafety, AllocatesNothing) {
    Feed(0, 10);
    const int64_t framesBefore = live.analysis.frames;
    allocations = 0;
    counting = true;
    Feed(10, kBuffers - 10);
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_GE(live.analysis.frames - framesBefore, 10);
    EXPECT_GE(map.framesPerBin, 4) << "the bins merged while counted";
}

TEST_F(LiveBufferSafety, MakesNoSystemCall) {
    Feed(0, 10);
    const int64_t framesBefore = live.analysis.frames;
    // The outlet's thread stays behind in the parent: the ring of 8 rows
    // fills and the rest is dropped, which must be as quiet as queueing.
    ExpectNoSystemCall(
        [&] {
            Feed(10, kBuffers - 10);
            return live.analysis.frames - framesBefore >= 10 && live.outlets[0].dropped.load() > 0 ? 0 : 3;
        },
        "too few frames analysed, or none dropped, in the child");
}

INSTANTIATE_TEST_SUITE_P(Modes, RealtimeSafety, ::testing::Values(0, 1, 2, 3, 4, 5),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return std::string((info.param & 1) != 0 ? "Spread" : "AtOnce") +
                                    ((info.param & 2) != 0 ? "Robust" : "") + ((info.param & 4) != 0 ? "Trained" : "");
                         });

}  // namespace
