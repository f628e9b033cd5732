/*
 * Sizes and clears the channel buffers around each Process call and hands out due snapshots one at
 * a time.
 */
#include "apps/host/effect_blocks.h"

#include <algorithm>

void SizeEffectBlocks(EffectBlocks* blocks, int32_t blockLength) {
    const size_t length = static_cast<size_t>(blockLength > 0 ? blockLength : 1);
    for (int c = 0; c < 4; ++c) {
        blocks->channelSamples[c].assign(length, 0.0);
        // assign can move the samples, so the pointer is taken anew.
        blocks->blocks[c].samples = blocks->channelSamples[c].data();
    }
}

void ProcessEffectBlocks(TQEffect* effect, EffectBlocks* blocks) {
    for (int c = 2; c < 4; ++c) std::fill(blocks->channelSamples[c].begin(), blocks->channelSamples[c].end(), 0.0);
    effect->Process(blocks->inputs, blocks->outputs, 0);
}

int32_t TakeDueSnapshot(SnapshotSchedule* schedule, int64_t framesDone) {
    if (schedule->next >= schedule->frames.size() || framesDone < schedule->frames[schedule->next]) return -1;
    // With times 100 and 300 and 512 frames done, successive calls return 0, 1, -1.
    return static_cast<int32_t>(schedule->next++);
}
