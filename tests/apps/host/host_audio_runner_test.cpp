// The audio thread of tavmir-host with a fake effect: the state-change gate,
// host blocks at the host's integer scale, looping, snapshot holds, files.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/host/audio_runner.h"
#include "tests/apps/host/host_wav.h"

namespace {

using namespace std::chrono_literals;

// Runs an AudioRunner over small generated WAV files with an effect that copies its input, and
// checks what reached the effect, the output file and the callbacks. A test writes its input to a
// shared scratch folder, opens the runner, fills in settings and callbacks, and only then starts
// the audio thread. The test thread follows progress through atomics set by the effect and by the
// callbacks, polling them with WaitFor. The recorded samples are plain vectors, so they are read
// after the thread was stopped or while a bracket on the gate holds it.
std::filesystem::path Scratch(const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(TAVMIR_TEST_OUTPUT_DIR) / "apps" / "host_runner";
    std::filesystem::create_directories(folder);
    return folder / name;
}

// A 16-bit WAV from interleaved integer samples.
std::string WriteWav(const std::string& name, const std::vector<int16_t>& interleaved, int channels) {
    const std::string path = Scratch(name).string();
    EXPECT_TRUE(WriteWav16(path, interleaved, channels, 8000)) << path;
    return path;
}

// Stereo ramp: left i*100 - 12000, right its negative.
std::vector<int16_t> Ramp(int frames) {
    // The channels have opposite signs, so swapped channels would show. Samples fit 16 bits up to
    // 448 frames (i = 447 gives 32700); the tests that compare samples use 250 frames, whose last
    // left value is 12900.
    std::vector<int16_t> samples;
    for (int i = 0; i < frames; ++i) {
        samples.push_back(static_cast<int16_t>(i * 100 - 12000));
        samples.push_back(static_cast<int16_t>(12000 - i * 100));
    }
    return samples;
}

// Passes both channels through and watches the gate from the inside.
class FakeAudioEffect : public TQEffect {
public:
    explicit FakeAudioEffect(int32_t blockLength) : TQEffect(nullptr, 0), blockLength(blockLength) {
        // Reserved before the audio thread starts, so that the push_backs in Process never
        // reallocate; Process stops recording at this capacity.
        recordedLeft.reserve(1 << 16);
        recordedRight.reserve(1 << 16);
    }

    // The bracket flag is looked at on entry and again before returning, so a bracket that was
    // open already and one opened during the copy or the sleep both count. `entered` rises at the
    // start and `returned` at the end: when the two are equal, no call is in progress.
    int32_t Process(ChannelBlock** inputs, ChannelBlock** outputs, int32_t) override {
        if (insideBracket.load()) ++violations;
        inProcess.store(true);
        entered.fetch_add(1);
        for (int32_t i = 0; i < blockLength; ++i) {
            outputs[0]->samples[i] = inputs[0]->samples[i];
            outputs[1]->samples[i] = inputs[1]->samples[i];
            if (recordedLeft.size() < recordedLeft.capacity()) {
                recordedLeft.push_back(inputs[0]->samples[i]);
                recordedRight.push_back(inputs[1]->samples[i]);
            }
        }
        if (processTime.count() > 0) std::this_thread::sleep_for(processTime);
        if (insideBracket.load()) ++violations;   // a bracket opened while this call ran
        inProcess.store(false);
        returned.fetch_add(1);
        return 1;
    }

    // Has to equal the runner's hostBlockLength, because Process copies this many samples and
    // ignores its length argument.
    int32_t blockLength;
    // Not atomic: set it before StartAudioRunner, since Process reads it on the audio thread.
    std::chrono::microseconds processTime{0};
    std::atomic<bool> insideBracket{false};
    std::atomic<bool> inProcess{false};
    std::atomic<int> violations{0};
    std::atomic<int64_t> entered{0};
    std::atomic<int64_t> returned{0};
    std::vector<double> recordedLeft;
    std::vector<double> recordedRight;
};

// The context of both callbacks. `runner` must be set before the start, because OnSnapshotDue
// reads the frame count through it.
struct Watch {
    std::atomic<bool> finished{false};
    std::atomic<int> snapshotsDue{0};
    std::atomic<int64_t> framesAtSnapshot[4] = {};
    AudioRunner* runner = nullptr;
};

void OnFinished(void* context) { static_cast<Watch*>(context)->finished.store(true); }

void OnSnapshotDue(void* context, int32_t index) {
    Watch* watch = static_cast<Watch*>(context);
    // The position is stored before the count goes up, so a test that sees snapshotsDue at N may
    // read slot N - 1. Snapshots beyond the four slots are counted but their position is dropped.
    if (index < 4) watch->framesAtSnapshot[index].store(watch->runner->framesDone.load());
    watch->snapshotsDue.fetch_add(1);
}

// Polls until the condition holds or the limit has passed. The condition is tested before the
// clock, so a test fails on the limit only if the condition was still false at the last look.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(200us);
    }
    return true;
}

class HostAudioRunnerTest : public ::testing::Test {
protected:
    void Open(const std::string& path, int32_t blockLength, bool loop, const std::string& outputPath = "") {
        std::string error;
        ASSERT_TRUE(OpenAudioRunner(&runner, path, outputPath, &error)) << error;
        runner.settings.hostBlockLength = blockLength;
        runner.settings.realTime = false;
        runner.settings.loop = loop;
        watch.runner = &runner;
        runner.notifications = {OnSnapshotDue, OnFinished, &watch};
    }
    // The fake outlives the audio thread: TearDown stops the thread first.
    FakeAudioEffect& MakeEffect(int32_t blockLength) {
        effect = std::make_unique<FakeAudioEffect>(blockLength);
        return *effect;
    }
    // Runs while the members are still alive. A test may have stopped the runner itself, as
    // QuitReleasesAHeldAudioThread does, so StopAudioRunner gets called a second time here.
    void TearDown() override {
        StopAudioRunner(&runner);
        CloseAudioRunner(&runner, true, nullptr);
    }

    AudioRunner runner;
    Watch watch;
    // Declared last and so destroyed first, before the runner that was started with it; hence the
    // stop in TearDown.
    std::unique_ptr<FakeAudioEffect> effect;
};

TEST_F(HostAudioRunnerTest, ProcessNeverRunsInsideABracket) {
    // Looping keeps the audio from running out during the 300 brackets.
    Open(WriteWav("gate.wav", Ramp(500), 2), 64, true);
    FakeAudioEffect& effect = MakeEffect(64);
    effect.processTime = 50us;
    StartAudioRunner(&runner, &effect);
    ASSERT_TRUE(WaitFor([&] { return effect.entered.load() > 0; }));
    for (int i = 0; i < 300; ++i) {
        GateBeginBracket(&runner.gate);
        if (i % 3 == 0) GateBeginBracket(&runner.gate);   // nested, as a change inside a change
        // The flag goes up after the bracket has opened and comes down before it closes. Set any
        // wider, it would count permitted Process calls as violations.
        effect.insideBracket.store(true);
        const int64_t before = effect.entered.load();
        // Twice the effect's 50 us, so a call that slipped past the gate has time to show in
        // `entered`.
        std::this_thread::sleep_for(100us);
        EXPECT_EQ(effect.entered.load(), before);
        effect.insideBracket.store(false);
        // Must use the same condition as the nested begin: rounds 0, 3, 6 and so on open two
        // brackets and have to close two.
        if (i % 3 == 0) GateEndBracket(&runner.gate);
        GateEndBracket(&runner.gate);
        // Read after the last close, so the wait asks for a call that started later, which proves
        // that the gate opened again.
        const int64_t after = effect.entered.load();
        ASSERT_TRUE(WaitFor([&] { return effect.entered.load() > after; })) << "no Process after bracket " << i;
    }
    EXPECT_EQ(effect.violations.load(), 0);
}

TEST_F(HostAudioRunnerTest, BeginWaitsForTheProcessInProgressAndNestedBracketsHold) {
    Open(WriteWav("wait.wav", Ramp(500), 2), 64, true);
    FakeAudioEffect& effect = MakeEffect(64);
    // Long enough that the bracket below is opened while the call seen by WaitFor is still
    // running.
    effect.processTime = 20ms;
    StartAudioRunner(&runner, &effect);
    ASSERT_TRUE(WaitFor([&] { return effect.inProcess.load(); }));
    GateBeginBracket(&runner.gate);
    // Checked without waiting: GateBeginBracket itself may return only when the running Process
    // call is over.
    EXPECT_FALSE(effect.inProcess.load());
    EXPECT_EQ(effect.returned.load(), effect.entered.load());
    const int64_t held = effect.entered.load();

    GateBeginBracket(&runner.gate);
    GateEndBracket(&runner.gate);   // the inner close leaves the outer bracket open
    // Room for about four calls of 20 ms, had the inner close opened the gate.
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(effect.entered.load(), held);

    GateEndBracket(&runner.gate);
    EXPECT_TRUE(WaitFor([&] { return effect.entered.load() > held; }));
    GateEndBracket(&runner.gate);   // one close too many: ignored, the gate stays open
    const int64_t later = effect.entered.load();
    EXPECT_TRUE(WaitFor([&] { return effect.entered.load() > later; }));
}

TEST_F(HostAudioRunnerTest, HostBlocksAtTheHostScaleWithTheLastBlockPadded) {
    // The first scale leaves samples as they are; the second multiplies them by 65535.9921875, so
    // -12000 becomes -786431906.25. A double holds these products exactly, which is why the
    // comparisons below can ask for equality.
    for (double fullScale : {32768.0, 2147483392.0}) {
        SCOPED_TRACE(fullScale);
        const std::vector<int16_t> input = Ramp(250);
        const std::string outputPath = Scratch("scale-out.wav").string();
        AudioRunner local;
        std::string error;
        ASSERT_TRUE(OpenAudioRunner(&local, WriteWav("scale.wav", input, 2), outputPath, &error)) << error;
        EXPECT_EQ(AudioRunnerInputFrames(&local), 250);
        EXPECT_EQ(local.sampleRateHz, 8000);
        local.settings.hostBlockLength = 100;
        local.settings.fullScale = fullScale;
        local.settings.realTime = false;
        Watch localWatch;
        localWatch.runner = &local;
        local.notifications = {OnSnapshotDue, OnFinished, &localWatch};
        FakeAudioEffect effect(100);
        StartAudioRunner(&local, &effect);
        EXPECT_TRUE(WaitFor([&] { return localWatch.finished.load(); }));
        // Stopped before the recorded vectors are read, and closed before the output file is read
        // back.
        StopAudioRunner(&local);
        CloseAudioRunner(&local, true, nullptr);

        // 250 frames in blocks of 100 take three calls; the third carries 50 frames and 50 zeros,
        // making 300 recorded samples.
        EXPECT_EQ(effect.entered.load(), 3);
        ASSERT_EQ(effect.recordedLeft.size(), 300u);
        for (size_t i = 0; i < 300; ++i) {
            const double left = i < 250 ? input[2 * i] * (fullScale / 32768.0) : 0.0;
            const double right = i < 250 ? input[2 * i + 1] * (fullScale / 32768.0) : 0.0;
            ASSERT_EQ(effect.recordedLeft[i], left) << i;
            ASSERT_EQ(effect.recordedRight[i], right) << i;
        }
        // The passed-through output has the input's frames, exactly, without the padding.
        int channels = 0;
        EXPECT_EQ(ReadWav16(outputPath, &channels), input);
        EXPECT_EQ(channels, 2);
    }
}

TEST_F(HostAudioRunnerTest, LoopingJoinsTheEndToTheStart) {
    const std::vector<int16_t> input = Ramp(250);
    Open(WriteWav("loop.wav", input, 2), 100, true);
    FakeAudioEffect& effect = MakeEffect(100);
    StartAudioRunner(&runner, &effect);
    // Waits on `returned`, not `entered`, so that all 800 samples are recorded. They cover the
    // file 3.2 times, and the first join falls inside the third block: sample 250 must be input
    // frame 0 again, with no padding between.
    ASSERT_TRUE(WaitFor([&] { return effect.returned.load() >= 8; }));
    GateBeginBracket(&runner.gate);   // hold it still while looking at what it recorded
    for (size_t i = 0; i < 800; ++i) ASSERT_EQ(effect.recordedLeft[i], input[2 * (i % 250)]) << i;
    EXPECT_FALSE(watch.finished.load());
    GateEndBracket(&runner.gate);
}

TEST_F(HostAudioRunnerTest, SnapshotTimesHoldTheAudioAtTheirBoundary) {
    Open(WriteWav("snap.wav", Ramp(1000), 2), 100, false);
    runner.settings.snapshotFrames = {150, 420, 420};
    FakeAudioEffect& effect = MakeEffect(100);
    StartAudioRunner(&runner, &effect);

    // An exact count is enough here, because the audio thread holds at each snapshot until
    // AudioRunnerSnapshotTaken lets it go on.
    ASSERT_TRUE(WaitFor([&] { return watch.snapshotsDue.load() == 1; }));
    EXPECT_EQ(watch.framesAtSnapshot[0].load(), 200);   // the first boundary at or after the time
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(effect.entered.load(), 2);                // nothing goes on until the picture is taken
    AudioRunnerSnapshotTaken(&runner);

    ASSERT_TRUE(WaitFor([&] { return watch.snapshotsDue.load() == 2; }));
    // 420 lies inside the fifth block, so the hold comes at its end, 500.
    EXPECT_EQ(watch.framesAtSnapshot[1].load(), 500);
    AudioRunnerSnapshotTaken(&runner);
    ASSERT_TRUE(WaitFor([&] { return watch.snapshotsDue.load() == 3; }));   // the same time twice: two pictures
    EXPECT_EQ(watch.framesAtSnapshot[2].load(), 500);
    AudioRunnerSnapshotTaken(&runner);

    ASSERT_TRUE(WaitFor([&] { return watch.finished.load(); }));
    // 1000 frames in blocks of 100: the holds neither dropped nor repeated a block.
    EXPECT_EQ(effect.entered.load(), 10);
    EXPECT_EQ(runner.framesDone.load(), 1000);
}

TEST_F(HostAudioRunnerTest, QuitReleasesAHeldAudioThread) {
    Open(WriteWav("quit.wav", Ramp(500), 2), 64, true);
    FakeAudioEffect& effect = MakeEffect(64);
    StartAudioRunner(&runner, &effect);
    ASSERT_TRUE(WaitFor([&] { return effect.entered.load() > 0; }));
    GateBeginBracket(&runner.gate);   // held, as after a console stop
    StopAudioRunner(&runner);          // returns: the thread left at its boundary
    // No wait is needed: the finished callback has to have run by the time StopAudioRunner
    // returns, even though the bracket was never closed.
    EXPECT_TRUE(watch.finished.load());
    EXPECT_EQ(effect.returned.load(), effect.entered.load());
}

TEST(HostAudioRunnerFiles, InputsThatCannotBePlayed) {
    const std::string mono = WriteWav("mono.wav", std::vector<int16_t>(100, 7), 1);
    const std::string empty = WriteWav("empty.wav", {}, 2);
    struct Case {
        std::string input;
        std::string output;
        const char* inMessage;
    };
    // The WAV files named in the table are written while it is built, before the first case runs.
    const Case cases[] = {
        {mono, "", "two"},
        {empty, "", "no samples"},
        {Scratch("missing.wav").string(), "", "cannot read input"},
        {WriteWav("fine.wav", Ramp(10), 2), Scratch("no-such-folder/out.wav").string(), "cannot write output"},
        // The output is the input: refused before a byte of it is touched.
        {WriteWav("self.wav", Ramp(10), 2), Scratch("self.wav").string(), "it is the input"},
    };
    for (const Case& c : cases) {
        AudioRunner runner;
        std::string error;
        EXPECT_FALSE(OpenAudioRunner(&runner, c.input, c.output, &error)) << c.input;
        EXPECT_NE(error.find(c.inMessage), std::string::npos) << error;
        EXPECT_EQ(runner.input.handle, nullptr);
        // Closing has to be harmless for a runner whose opening failed.
        CloseAudioRunner(&runner, true, nullptr);
    }
    // Both files were written from Ramp(10), so a truncated or overwritten self.wav would differ
    // in size.
    EXPECT_EQ(std::filesystem::file_size(Scratch("self.wav")), std::filesystem::file_size(Scratch("fine.wav")));
}

}  // namespace
