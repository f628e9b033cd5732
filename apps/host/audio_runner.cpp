#include "apps/host/audio_runner.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>

// ---------------------------------------------------------------------------
// Files

namespace {

SNDFILE* InputFile(const AudioRunner* runner) { return static_cast<SNDFILE*>(runner->input); }
SNDFILE* OutputHandle(const AudioRunner* runner) { return static_cast<SNDFILE*>(runner->output); }

std::string LowerExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

int MajorFormatFor(const std::string& path) {
    const std::string extension = LowerExtension(path);
    if (extension == "flac") return SF_FORMAT_FLAC;
    if (extension == "aiff" || extension == "aif") return SF_FORMAT_AIFF;
    if (extension == "au" || extension == "snd") return SF_FORMAT_AU;
    if (extension == "caf") return SF_FORMAT_CAF;
    if (extension == "w64") return SF_FORMAT_W64;
    return SF_FORMAT_WAV;
}

bool NarrowPcm(int format) {
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8;
}

// Frames of the next host block, looping when asked. Returns the frames
// that came from the input (the rest of the block is zero).
int64_t ReadHostBlock(AudioRunner* runner) {
    const int64_t blockLength = runner->settings.hostBlockLength;
    const int32_t channels = runner->inputChannels;
    int64_t filled = 0;
    bool rewound = false;
    while (filled < blockLength) {
        const sf_count_t got = sf_readf_double(InputFile(runner), runner->interleaved.data() + filled * channels,
                                               blockLength - filled);
        if (got > 0) {
            filled += got;
            rewound = false;
            continue;
        }
        if (!runner->settings.loop || rewound) break;
        if (sf_seek(InputFile(runner), 0, SEEK_SET) < 0) break;
        rewound = true;
    }
    std::fill(runner->interleaved.begin() + filled * channels, runner->interleaved.end(), 0.0);
    const double scale = runner->settings.fullScale;
    double* left = runner->channelSamples[0].data();
    double* right = runner->channelSamples[1].data();
    for (int64_t i = 0; i < blockLength; ++i) {
        left[i] = runner->interleaved[static_cast<size_t>(i * channels)] * scale;
        right[i] = runner->interleaved[static_cast<size_t>(i * channels + 1)] * scale;
    }
    return filled;
}

void WriteOutputBlock(AudioRunner* runner, int64_t frames) {
    if (runner->output == nullptr || frames <= 0 || !runner->outputError.empty()) return;
    const double* left = runner->channelSamples[2].data();
    const double* right = runner->channelSamples[3].data();
    const double toUnit = 1.0 / runner->settings.fullScale;
    sf_count_t written = 0;
    if (runner->output16Bit) {
        for (int64_t i = 0; i < frames; ++i) {
            for (int c = 0; c < 2; ++c) {
                const double unit = (c == 0 ? left[i] : right[i]) * toUnit;
                const double value = std::clamp(std::nearbyint(unit * 32768.0), -32768.0, 32767.0);
                runner->outputFrames16[static_cast<size_t>(2 * i + c)] = static_cast<int16_t>(value);
            }
        }
        written = sf_writef_short(OutputHandle(runner), runner->outputFrames16.data(), frames);
    } else {
        for (int64_t i = 0; i < frames; ++i) {
            runner->outputFrames[static_cast<size_t>(2 * i)] = left[i] * toUnit;
            runner->outputFrames[static_cast<size_t>(2 * i + 1)] = right[i] * toUnit;
        }
        written = sf_writef_double(OutputHandle(runner), runner->outputFrames.data(), frames);
    }
    if (written != frames) runner->outputError = sf_strerror(OutputHandle(runner));
}

// Waits at a block boundary until the owner has taken snapshot `index`.
void WaitForSnapshot(AudioRunner* runner, int32_t index) {
    ProcessGate* gate = &runner->gate;
    for (;;) {
        const uint32_t seen = gate->wakeups.load(std::memory_order_seq_cst);
        if (runner->snapshotsTaken.load(std::memory_order_seq_cst) > index) return;
        if (gate->quitting.load(std::memory_order_seq_cst) != 0) return;
        gate->wakeups.wait(seen, std::memory_order_seq_cst);
    }
}

void RunAudio(AudioRunner* runner) {
    using Clock = std::chrono::steady_clock;
    ChannelBlock inputBlocks[2] = {{runner->channelSamples[0].data()}, {runner->channelSamples[1].data()}};
    ChannelBlock outputBlocks[2] = {{runner->channelSamples[2].data()}, {runner->channelSamples[3].data()}};
    ChannelBlock* inputs[2] = {&inputBlocks[0], &inputBlocks[1]};
    ChannelBlock* outputs[2] = {&outputBlocks[0], &outputBlocks[1]};
    const int64_t blockLength = runner->settings.hostBlockLength;
    const std::vector<int64_t>& snapshotFrames = runner->settings.snapshotFrames;
    size_t nextSnapshot = 0;

    Clock::time_point paceStart = Clock::now();
    int64_t paceFrames = 0;
    int64_t framesDone = 0;
    for (;;) {
        const int64_t frames = ReadHostBlock(runner);
        if (frames == 0) break;
        bool waited = false;
        if (!GateEnterProcess(&runner->gate, &waited)) break;
        for (int c = 2; c < 4; ++c) std::fill(runner->channelSamples[c].begin(), runner->channelSamples[c].end(), 0.0);
        runner->effect->Process(inputs, outputs, 0);
        GateLeaveProcess(&runner->gate);
        framesDone += frames;
        runner->framesDone.store(framesDone, std::memory_order_relaxed);
        WriteOutputBlock(runner, frames);
        if (waited) {
            // Held by a bracket or a stop: pace afresh from here.
            paceStart = Clock::now();
            paceFrames = framesDone;
        }

        bool snapshotWait = false;
        while (nextSnapshot < snapshotFrames.size() && framesDone >= snapshotFrames[nextSnapshot]) {
            if (runner->notifications.snapshotDue != nullptr) {
                runner->notifications.snapshotDue(runner->notifications.context, static_cast<int32_t>(nextSnapshot));
                WaitForSnapshot(runner, static_cast<int32_t>(nextSnapshot));
                snapshotWait = true;
            }
            ++nextSnapshot;
        }
        if (snapshotWait) {
            paceStart = Clock::now();
            paceFrames = framesDone;
        }
        if (runner->gate.quitting.load(std::memory_order_seq_cst) != 0) break;
        if (frames < blockLength) break;   // the input is done

        if (runner->settings.realTime && runner->sampleRateHz > 0) {
            const double seconds = static_cast<double>(framesDone - paceFrames) / runner->sampleRateHz;
            std::this_thread::sleep_until(paceStart + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(seconds)));
        }
    }
    runner->running.store(0, std::memory_order_seq_cst);
    if (runner->notifications.finished != nullptr) runner->notifications.finished(runner->notifications.context);
}

}  // namespace

bool OpenAudioRunner(AudioRunner* runner, const std::string& inputPath, const std::string& outputPath,
                     std::string* error) {
    SF_INFO info{};
    SNDFILE* input = sf_open(inputPath.c_str(), SFM_READ, &info);
    if (input == nullptr) {
        *error = "cannot read input \"" + inputPath + "\": " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels != 2) {
        sf_close(input);
        *error = "input \"" + inputPath + "\" has " + std::to_string(info.channels) +
                 " channel(s); it needs two (left ear, right ear)";
        return false;
    }
    if (info.frames <= 0) {
        sf_close(input);
        *error = "input \"" + inputPath + "\" holds no samples";
        return false;
    }
    if (info.samplerate <= 0) {
        sf_close(input);
        *error = "input \"" + inputPath + "\" has no sample rate";
        return false;
    }
    sf_command(input, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    runner->input = input;
    runner->inputChannels = info.channels;
    runner->sampleRateHz = info.samplerate;
    runner->inputFrames = info.frames;

    if (!outputPath.empty()) {
        const int major = MajorFormatFor(outputPath);
        const int preferred = NarrowPcm(info.format) ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT;
        SF_INFO outInfo{};
        outInfo.samplerate = info.samplerate;
        outInfo.channels = 2;
        bool found = false;
        for (int subtype : {preferred, int{SF_FORMAT_PCM_24}, int{SF_FORMAT_PCM_16}}) {
            outInfo.format = major | subtype;
            if (sf_format_check(&outInfo)) {
                found = true;
                break;
            }
        }
        if (!found) {
            *error = "cannot write output \"" + outputPath + "\": no stereo format for that file type";
            CloseAudioRunner(runner, false, nullptr);
            return false;
        }
        std::string reason;
        if (!OpenOutput(&runner->outputFile, outputPath, {inputPath}, &reason)) {
            *error = "cannot write output: " + reason;
            CloseAudioRunner(runner, false, nullptr);
            return false;
        }
        // libsndfile writes through its own descriptor; the stream stays unused.
        SNDFILE* output = sf_open_fd(fileno(runner->outputFile.file), SFM_WRITE, &outInfo, SF_FALSE);
        if (output == nullptr) {
            *error = "cannot write output \"" + outputPath + "\": " + sf_strerror(nullptr);
            CloseAudioRunner(runner, false, nullptr);
            return false;
        }
        sf_command(output, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        runner->output = output;
        runner->output16Bit = (outInfo.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    }
    return true;
}

int64_t AudioRunnerInputFrames(const AudioRunner* runner) { return runner->inputFrames; }

void StartAudioRunner(AudioRunner* runner, TQEffect* effect) {
    const size_t blockLength = static_cast<size_t>(runner->settings.hostBlockLength);
    runner->effect = effect;
    runner->interleaved.assign(blockLength * static_cast<size_t>(runner->inputChannels), 0.0);
    for (std::vector<double>& samples : runner->channelSamples) samples.assign(blockLength, 0.0);
    runner->outputFrames.assign(blockLength * 2, 0.0);
    runner->outputFrames16.assign(blockLength * 2, 0);
    runner->running.store(1, std::memory_order_seq_cst);
    runner->thread = std::thread(RunAudio, runner);
}

void AudioRunnerSnapshotTaken(AudioRunner* runner) {
    runner->snapshotsTaken.fetch_add(1, std::memory_order_seq_cst);
    runner->gate.wakeups.fetch_add(1, std::memory_order_seq_cst);
    runner->gate.wakeups.notify_all();
}

void StopAudioRunner(AudioRunner* runner) {
    GateQuit(&runner->gate);
    if (runner->thread.joinable()) runner->thread.join();
}

bool CloseAudioRunner(AudioRunner* runner, bool keepOutput, std::string* error) {
    if (runner->input != nullptr) sf_close(InputFile(runner));
    runner->input = nullptr;
    bool written = true;
    if (runner->output != nullptr) {
        written = sf_close(OutputHandle(runner)) == 0;
        if (!written && runner->outputError.empty()) runner->outputError = sf_strerror(nullptr);
    }
    runner->output = nullptr;
    if (runner->outputFile.file == nullptr) return true;
    if (!keepOutput || !written || !runner->outputError.empty()) {
        AbandonOutput(&runner->outputFile);
        return true;
    }
    std::string failure;
    if (CommitOutput(&runner->outputFile, &failure)) return true;
    if (error != nullptr) *error = failure;
    return false;
}
