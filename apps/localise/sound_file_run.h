// A sound file through the localiser's analysis: opened and checked,
// read in host blocks and fed as a host would, then summarised. The one
// file path of tavmir-localise (single runs and batches) and of the Python
// module, so that both give the same frames.
//
// Threads: all on one thread, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/common/sound_file.h"
#include "apps/localise/localiser_analysis.h"

struct SoundFileRun {
    std::string path;
    SoundReader reader;
    LocaliserAnalysis localiser;  // its rowReady, columnReady and rowContext: the owner's
    std::vector<double> interleaved;  // frames read ahead, fed a host block at a time
    int64_t readFrames = 0;           // frames in interleaved
    int64_t takenFrames = 0;          // of which fed
    int32_t hostBlockLength = 0;
    int64_t fed = 0;
    std::string cutShort;   // the file ended before its header's length: the line that says so
};

// Opens the stereo file, checks it, and makes the analysis at its rate from
// setup (setup.sampleRateHz ignored). Set the handlers before. False with a
// one-line *error; then nothing is left open.
bool OpenSoundFileRun(SoundFileRun* run, const std::string& path, const LocaliserAnalysisSetup& setup,
                      std::string* error);
// Reads and feeds one host block; false at the end of the file (cutShort
// set when it came before the header's length).
bool FeedSoundFileBlock(SoundFileRun* run);
// After the last block: the held frame handed over (unless abandoned),
// the summary (with inputCutShort), and everything closed. Safe on a run
// that never opened.
void CloseSoundFileRun(SoundFileRun* run, bool abandoned, LocaliserSummary* summary);
