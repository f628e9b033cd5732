// The core both host runners (a sound file, JACK) share: the effect's four
// channel buffers of one host block (left in, right in, left out, right
// out), the Process call over them, and the snapshot schedule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/tq_effect.h"

struct EffectBlocks {
    std::vector<double> channelSamples[4];
    ChannelBlock blocks[4] = {};
    ChannelBlock* inputs[2] = {&blocks[0], &blocks[1]};
    ChannelBlock* outputs[2] = {&blocks[2], &blocks[3]};

    EffectBlocks() = default;
    EffectBlocks(const EffectBlocks&) = delete;   // the blocks point into this record
    EffectBlocks& operator=(const EffectBlocks&) = delete;
};

// Makes the buffers blockLength samples long (at least 1), zeroed. [host
// thread, while no Process call runs]
void SizeEffectBlocks(EffectBlocks* blocks, int32_t blockLength);

// Left and right input of the block, in the host's integer scale.
inline double* EffectInput(EffectBlocks* blocks, int32_t channel) { return blocks->channelSamples[channel].data(); }
inline const double* EffectOutput(const EffectBlocks* blocks, int32_t channel) {
    return blocks->channelSamples[2 + channel].data();
}

// Clears the outputs and calls Process on the inputs. [audio thread]
void ProcessEffectBlocks(TQEffect* effect, EffectBlocks* blocks);

// Snapshot times as frame counts, ascending, and the next one due.
struct SnapshotSchedule {
    std::vector<int64_t> frames;
    size_t next = 0;
};

// The index of the next snapshot due once framesDone frames have passed, or
// -1 when none is due; each index is given once.
int32_t TakeDueSnapshot(SnapshotSchedule* schedule, int64_t framesDone);
