/*
 * Feeds a stereo sound file to the localiser's analysis one host block at a time, while reading it
 * in larger pieces. Open the run, feed blocks until that returns false, then close it, which also
 * yields the summary. The run carries the state between calls: takenFrames follows readFrames
 * through the read-ahead buffer, and a new read starts when they meet.
 */
#include "apps/localise/sound_file_run.h"

#include <algorithm>

#include "apps/common/tool_support.h"
#include "dsp/settings_limits.h"

namespace {

// Host blocks read from the file at once (one read call instead of one per
// block; the analysis is still fed one block at a time).
constexpr int64_t kBlocksPerRead = 32;

}  // namespace

bool OpenSoundFileRun(SoundFileRun* run, const std::string& path, const LocaliserAnalysisSetup& setup,
                      std::string* error) {
    // Clears what an earlier file may have left, so the same run can be opened again.
    run->fed = 0;
    run->readFrames = run->takenFrames = 0;
    run->path = path;
    run->cutShort.clear();
    if (!OpenSoundReader(&run->reader, path, error)) return false;
    const SoundReader& reader = run->reader;
    if (reader.channelCount != 2) {
        *error = "input " + QuotedForMessage(path) + " has " + std::to_string(reader.channelCount) +
                 " channel(s); needs 2 (left ear, right ear)";
        CloseSoundReader(&run->reader);
        return false;
    }
    // Half the rate is the highest frequency the file can hold, and the lowest permitted band
    // range has to fit below it.
    if (!(reader.sampleRateHz * 0.5 >= kMinLowFrequencyHz + kMinFrequencyGapHz)) {
        *error = "input " + QuotedForMessage(path) + " has a rate of " + std::to_string(reader.sampleRateHz) +
                 " Hz; the bands need at least " +
                 std::to_string(static_cast<int>(2.0 * (kMinLowFrequencyHz + kMinFrequencyGapHz))) + " Hz";
        CloseSoundReader(&run->reader);
        return false;
    }
    LocaliserAnalysisSetup atRate = setup;
    atRate.sampleRateHz = reader.sampleRateHz;
    // FeedSoundFileBlock hands over at most one host block per call, so the analysis needs room
    // for no more.
    atRate.largestFeed = atRate.hostBlockLength;
    if (!MakeLocaliserAnalysis(&run->localiser, atRate, error)) {
        CloseSoundReader(&run->reader);
        return false;
    }
    run->hostBlockLength = atRate.hostBlockLength;
    // Two samples per frame: a host block of 512 gives 16384 frames, or 32768 doubles.
    run->interleaved.assign(static_cast<size_t>(atRate.hostBlockLength * kBlocksPerRead) * 2, 0.0);
    return true;
}

bool FeedSoundFileBlock(SoundFileRun* run) {
    if (run->reader.handle == nullptr) return false;
    // Refills only when the whole piece has been fed, since a read overwrites the buffer from its
    // start.
    if (run->takenFrames == run->readFrames) {
        run->takenFrames = 0;
        run->readFrames =
            ReadSoundFrames(&run->reader, run->interleaved.data(), static_cast<int64_t>(run->interleaved.size() / 2));
    }
    if (run->readFrames == 0) {
        if (SoundReaderEndedEarly(run->reader)) run->cutShort = SoundReaderEndedEarlyText(run->reader, run->path);
        return false;
    }
    // The end of a piece may be shorter than a block: 1000 frames read with a block of 512 are fed
    // as 512 and 488.
    const int64_t block = std::min<int64_t>(run->hostBlockLength, run->readFrames - run->takenFrames);
    FeedInterleaved(&run->localiser, run->interleaved.data() + run->takenFrames * 2, block);
    run->takenFrames += block;
    run->fed += block;
    return true;
}

void CloseSoundFileRun(SoundFileRun* run, bool abandoned, LocaliserSummary* summary) {
    *summary = LocaliserSummary();
    // No analysis was made, so the summary keeps its defaults and only the reader is closed.
    if (run->localiser.analysis == nullptr) {
        CloseSoundReader(&run->reader);
        return;
    }
    // A frame still held for spread analysis is handed over as well.
    if (!abandoned) FinishLocaliserAnalysis(&run->localiser);
    // Rate and length are copied before the reader is closed. The input's duration comes from the
    // reader's frame count and not from fed, so an abandoned run still reports the file's length.
    const int32_t rateHz = run->reader.sampleRateHz;
    const int64_t fileFrames = run->reader.frameCount;
    CloseSoundReader(&run->reader);
    // Has to come after the held frame is handed over, so that it counts, and before the analysis
    // is released.
    SummariseLocaliserAnalysis(&run->localiser, summary);
    summary->inputSeconds = rateHz > 0 ? static_cast<double>(fileFrames) / rateHz : 0.0;
    summary->inputCutShort = run->cutShort;
    ReleaseLocaliserAnalysis(&run->localiser);
}
