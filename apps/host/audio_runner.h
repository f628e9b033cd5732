// The audio thread of tavmir-host for a sound file: reads the input in host
// blocks, converts them to the host's integer scale, hands them to Process
// through the gate (host/process_gate.h), writes the outputs, paces the
// blocks in real time unless asked not to, and tells its owner (through the
// notifications the owner installs) when a snapshot time is reached and when
// the input is done.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "apps/common/output_file.h"
#include "apps/common/sound_file.h"
#include "apps/host/effect_blocks.h"
#include "host/process_gate.h"
#include "host/tq_effect.h"

struct AudioRunSettings {
    int32_t hostBlockLength = 512;
    double fullScale = 32768.0;        // input samples at full scale 1 are multiplied by this
    bool realTime = true;
    bool loop = false;
    std::vector<int64_t> snapshotFrames;   // ascending: a snapshot is due once this many frames are done
};

// What the runner tells its owner. Both are called on the audio thread at a
// block boundary and must not wait. After snapshotDue the runner waits until
// the owner calls AudioRunnerSnapshotTaken (or the gate quits).
struct AudioRunnerNotifications {
    void (*snapshotDue)(void* context, int32_t index) = nullptr;
    void (*finished)(void* context) = nullptr;
    void* context = nullptr;
};

struct AudioRunner {
    ProcessGate gate;
    AudioRunSettings settings;
    AudioRunnerNotifications notifications;
    TQEffect* effect = nullptr;
    SoundReader input;                 // read by the audio thread
    int32_t sampleRateHz = 0;
    SoundWriter output;                // open when there is an output, writing into outputFile
    OutputFile outputFile;             // apps/common/output_file.h
    // Buffers, made by StartAudioRunner; the audio thread only uses them.
    std::vector<double> interleaved;   // hostBlockLength x input channels
    EffectBlocks blocks;
    std::vector<double> outputFrames;  // hostBlockLength x 2, at full scale 1
    std::vector<int16_t> outputFrames16;
    std::thread thread;
    std::atomic<int32_t> snapshotsTaken{0};   // written by the owner
    std::atomic<int64_t> framesDone{0};       // input frames handed to Process
    // 1: the input ended before its header's length (set by the audio thread).
    std::atomic<int32_t> inputCutShort{0};
    std::atomic<int32_t> running{0};          // 1 while the thread runs its loop
    std::string outputError;                  // set by the audio thread when writing failed
};

// Opens the input (any stereo file libsndfile reads) and, when outputPath is
// not empty, the output (apps/common/output_file.h: never the input, written
// through a temporary file when regular): major format from its extension
// (WAV otherwise), 16-bit PCM (exact for such input) when the input has 16
// bits or fewer, else float (apps/common/sound_file.h). Returns false
// with a one-line reason. [host thread]
bool OpenAudioRunner(AudioRunner* runner, const std::string& inputPath, const std::string& outputPath,
                     std::string* error);
// Frames of the open input.
int64_t AudioRunnerInputFrames(const AudioRunner* runner);
// Starts the audio thread; Process is called on `effect`. [host thread]
void StartAudioRunner(AudioRunner* runner, TQEffect* effect);
// The owner took snapshot `index`; the audio thread goes on. [host thread]
void AudioRunnerSnapshotTaken(AudioRunner* runner);
// Quits the gate and waits for the audio thread to end. [host thread]
void StopAudioRunner(AudioRunner* runner);
// Closes the files (after StopAudioRunner). The output is kept (committed)
// only when keepOutput is true and it was written completely; otherwise it
// is abandoned and an existing file keeps its old contents. False with
// *error when keeping it failed. [host thread]
bool CloseAudioRunner(AudioRunner* runner, bool keepOutput, std::string* error);
