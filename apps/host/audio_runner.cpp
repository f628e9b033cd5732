/*
 * Plays a stereo file through the effect on a thread of its own. OpenAudioRunner checks the input
 * and prepares the output, StartAudioRunner sizes the buffers and starts the thread, and each turn
 * of RunAudio reads a block, processes it inside the gate, writes it, serves due snapshots and
 * then sleeps until the block's time. The owner and the thread meet only through the gate and the
 * atomics; outputError is a plain string, to be read after the join. The order is open, start,
 * stop, close, since closing takes away the files the thread uses.
 */
#include "apps/host/audio_runner.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "apps/common/tool_support.h"

namespace {

// Frames of the next host block, looping when asked. Returns the frames
// that came from the input (the rest of the block is zero).
int64_t ReadHostBlock(AudioRunner* runner) {
    const int64_t blockLength = runner->settings.hostBlockLength;
    const int32_t channels = runner->input.channelCount;
    int64_t filled = 0;
    // Set after a rewind and cleared by the next frames read, so an input that gives nothing even
    // from its start ends the run instead of looping forever.
    bool rewound = false;
    while (filled < blockLength) {
        const int64_t got =
            ReadSoundFrames(&runner->input, runner->interleaved.data() + filled * channels, blockLength - filled);
        if (got > 0) {
            filled += got;
            rewound = false;
            continue;
        }
        // A file cut short ends the run where it ends, looping or not.
        if (SoundReaderEndedEarly(runner->input)) {
            runner->inputCutShort.store(1, std::memory_order_release);
            break;
        }
        if (!runner->settings.loop || rewound) break;
        if (!RewindSoundReader(&runner->input)) break;
        rewound = true;
    }
    // The effect gets a whole block even at the end: with 200 of 512 frames read, the last 312 are
    // silence and the return value is 200.
    std::fill(runner->interleaved.begin() + filled * channels, runner->interleaved.end(), 0.0);
    const double scale = runner->settings.fullScale;
    double* left = EffectInput(&runner->blocks, 0);
    double* right = EffectInput(&runner->blocks, 1);
    for (int64_t i = 0; i < blockLength; ++i) {
        // Scaled to the host's integer range: with fullScale 32768, an input sample of 0.5 becomes
        // 16384.
        left[i] = runner->interleaved[static_cast<size_t>(i * channels)] * scale;
        right[i] = runner->interleaved[static_cast<size_t>(i * channels + 1)] * scale;
    }
    return filled;
}

void WriteOutputBlock(AudioRunner* runner, int64_t frames) {
    // After the first failed write the later blocks are skipped, so the first reason is kept,
    // while processing goes on.
    if (runner->output.handle == nullptr || frames <= 0 || !runner->outputError.empty()) return;
    const double* left = EffectOutput(&runner->blocks, 0);
    const double* right = EffectOutput(&runner->blocks, 1);
    const double toUnit = 1.0 / runner->settings.fullScale;
    bool written = false;
    if (runner->output.sixteenBit) {
        for (int64_t i = 0; i < frames; ++i) {
            for (int c = 0; c < 2; ++c) {
                const double unit = (c == 0 ? left[i] : right[i]) * toUnit;
                // Clamped before the cast because 1.0 gives 32768, one more than int16_t holds,
                // and becomes 32767; -1.0 gives -32768, which fits.
                const double value = std::clamp(std::nearbyint(unit * 32768.0), -32768.0, 32767.0);
                runner->outputFrames16[static_cast<size_t>(2 * i + c)] = static_cast<int16_t>(value);
            }
        }
        written = WriteSoundFrames16(&runner->output, runner->outputFrames16.data(), frames);
    } else {
        for (int64_t i = 0; i < frames; ++i) {
            runner->outputFrames[static_cast<size_t>(2 * i)] = left[i] * toUnit;
            runner->outputFrames[static_cast<size_t>(2 * i + 1)] = right[i] * toUnit;
        }
        written = WriteSoundFrames(&runner->output, runner->outputFrames.data(), frames);
    }
    if (!written) runner->outputError = SoundWriterError(&runner->output);
}

// Waits at a block boundary until the owner has taken snapshot `index`.
void WaitForSnapshot(AudioRunner* runner, int32_t index) {
    ProcessGate* gate = &runner->gate;
    for (;;) {
        // The counter is read before the conditions. If the owner reports in between, the counter
        // no longer equals `seen` and the wait returns at once, so no wakeup is lost.
        const uint32_t seen = gate->wakeups.load(std::memory_order_seq_cst);
        // A count against an index: snapshot 0 is taken once the count reaches 1.
        if (runner->snapshotsTaken.load(std::memory_order_seq_cst) > index) return;
        if (gate->quitting.load(std::memory_order_seq_cst) != 0) return;
        gate->wakeups.wait(seen, std::memory_order_seq_cst);
    }
}

void RunAudio(AudioRunner* runner) {
    using Clock = std::chrono::steady_clock;
    const int64_t blockLength = runner->settings.hostBlockLength;
    SnapshotSchedule snapshots;
    snapshots.frames = runner->settings.snapshotFrames;

    Clock::time_point paceStart = Clock::now();
    int64_t paceFrames = 0;
    int64_t framesDone = 0;
    for (;;) {
        const int64_t frames = ReadHostBlock(runner);
        // An input ending exactly on a block boundary gives an empty block here, which is not
        // processed.
        if (frames == 0) break;
        bool waited = false;
        // A gate that refuses entry ends the run; the block just read is neither processed nor
        // written.
        if (!GateEnterProcess(&runner->gate, &waited)) break;
        ProcessEffectBlocks(runner->effect, &runner->blocks);
        GateLeaveProcess(&runner->gate);
        framesDone += frames;
        runner->framesDone.store(framesDone, std::memory_order_relaxed);
        // Only the frames that came from the input are written, so the silence filling the last
        // block does not lengthen the output. The write happens outside the gate and does not hold
        // up whoever waits for Process to end.
        WriteOutputBlock(runner, frames);
        if (waited) {
            // Held by a bracket or a stop: pace afresh from here.
            paceStart = Clock::now();
            paceFrames = framesDone;
        }

        bool snapshotWait = false;
        // One block can pass several times: with blocks of 512 frames, snapshots at 100 and 300
        // are both due after the first, and each is waited for in turn. Without a callback the
        // times are used up with no wait.
        for (int32_t due = TakeDueSnapshot(&snapshots, framesDone); due >= 0;
             due = TakeDueSnapshot(&snapshots, framesDone)) {
            if (runner->notifications.snapshotDue != nullptr) {
                runner->notifications.snapshotDue(runner->notifications.context, due);
                WaitForSnapshot(runner, due);
                snapshotWait = true;
            }
        }
        // The time spent waiting must not count as lateness, or the next blocks would rush to
        // catch up.
        if (snapshotWait) {
            paceStart = Clock::now();
            paceFrames = framesDone;
        }
        if (runner->gate.quitting.load(std::memory_order_seq_cst) != 0) break;
        if (frames < blockLength) break;   // the input is done

        if (runner->settings.realTime && runner->sampleRateHz > 0) {
            // The deadline is counted from paceStart, not from the last wakeup, so late wakeups do
            // not add up. At 48000 Hz, 512 frames are due 10.67 ms after the start and 1024 frames
            // 21.33 ms.
            const double seconds = static_cast<double>(framesDone - paceFrames) / runner->sampleRateHz;
            std::this_thread::sleep_until(paceStart + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(seconds)));
        }
    }
    // Cleared before the callback, so an owner told of the end already reads 0.
    runner->running.store(0, std::memory_order_seq_cst);
    if (runner->notifications.finished != nullptr) runner->notifications.finished(runner->notifications.context);
}

}  // namespace

bool OpenAudioRunner(AudioRunner* runner, const std::string& inputPath, const std::string& outputPath,
                     std::string* error) {
    SoundReader* input = &runner->input;
    if (!OpenSoundReader(input, inputPath, error, "input")) return false;
    if (input->channelCount != 2) {
        *error = "input " + QuotedForMessage(inputPath) + " has " + std::to_string(input->channelCount) +
                 " channel(s); it needs two (left ear, right ear)";
        CloseSoundReader(input);
        return false;
    }
    if (input->frameCount <= 0) {
        *error = "input " + QuotedForMessage(inputPath) + " holds no samples";
        CloseSoundReader(input);
        return false;
    }
    runner->sampleRateHz = input->sampleRateHz;

    if (!outputPath.empty()) {
        std::string reason;
        // From here on a failure goes through CloseAudioRunner, which closes the input and
        // abandons whatever part of the output was opened.
        if (!OpenOutput(&runner->outputFile, outputPath, {inputPath}, &reason)) {
            *error = "cannot write output: " + reason;
            CloseAudioRunner(runner, false, nullptr);
            return false;
        }
        if (!OpenSoundWriter(&runner->output, &runner->outputFile, 2, input->sampleRateHz, input->narrowPcm,
                             &reason)) {
            *error = "cannot write output: " + reason;
            CloseAudioRunner(runner, false, nullptr);
            return false;
        }
    }
    return true;
}

int64_t AudioRunnerInputFrames(const AudioRunner* runner) { return runner->input.frameCount; }

void StartAudioRunner(AudioRunner* runner, TQEffect* effect) {
    const size_t blockLength = static_cast<size_t>(runner->settings.hostBlockLength);
    runner->effect = effect;
    runner->interleaved.assign(blockLength * static_cast<size_t>(runner->input.channelCount), 0.0);
    SizeEffectBlocks(&runner->blocks, runner->settings.hostBlockLength);
    runner->outputFrames.assign(blockLength * 2, 0.0);
    runner->outputFrames16.assign(blockLength * 2, 0);
    // Set before the thread exists; set afterwards, it could overwrite the 0 of a run that had
    // already ended.
    runner->running.store(1, std::memory_order_seq_cst);
    runner->thread = std::thread(RunAudio, runner);
}

void AudioRunnerSnapshotTaken(AudioRunner* runner) {
    // The count goes up before the wakeup counter, so a thread woken by the second finds the first
    // already raised.
    runner->snapshotsTaken.fetch_add(1, std::memory_order_seq_cst);
    runner->gate.wakeups.fetch_add(1, std::memory_order_seq_cst);
    runner->gate.wakeups.notify_all();
}

void StopAudioRunner(AudioRunner* runner) {
    // Quitting comes before the join, since the thread may be held at the gate or waiting for a
    // snapshot.
    GateQuit(&runner->gate);
    if (runner->thread.joinable()) runner->thread.join();
}

bool CloseAudioRunner(AudioRunner* runner, bool keepOutput, std::string* error) {
    CloseSoundReader(&runner->input);
    std::string closeReason;
    // The writer is closed before the output is committed, because closing can still fail and then
    // the file must not be kept.
    const bool written = CloseSoundWriter(&runner->output, &closeReason);
    if (!written && runner->outputError.empty()) runner->outputError = closeReason;
    if (runner->outputFile.file == nullptr) return true;
    // An abandoned output still returns true: a write failure is left in outputError, and false is
    // kept for a failed commit.
    if (!keepOutput || !written || !runner->outputError.empty()) {
        AbandonOutput(&runner->outputFile);
        return true;
    }
    std::string failure;
    if (CommitOutput(&runner->outputFile, &failure)) return true;
    if (error != nullptr) *error = failure;
    return false;
}
