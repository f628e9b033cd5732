// tavmir-features: the trained localiser's per-frame features of a stereo
// sound file, computed by the analysis' own feature stage, for training.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apps/common/option_parser.h"
#include "apps/common/output_file.h"
#include "apps/common/sound_file.h"
#include "apps/common/tool_support.h"
#include "dsp/model_features.h"

namespace {

constexpr const char* kTool = "tavmir-features";

// No options of its own: the operands, --help and --version.
void DeclareOptions(OptionParser* parser) {
    parser->tool = kTool;
    parser->usageLines = {"INPUT OUTPUT.feat"};
    parser->description =
        "Writes the trained localiser's features of INPUT (a stereo file libsndfile\n"
        "reads; channel 0 the left ear), exactly as the analysis computes them.\n"
        "OUTPUT: the 8 bytes \"TVFEAT1\\0\", uint32 values per frame (F) and uint32\n"
        "feature rate, then per frame (every 10 ms) float32 centre time in seconds,\n"
        "float32 level in dB full scale and F float32 features; little-endian.\n";
}

struct FeatureWriter {
    std::FILE* file = nullptr;
    bool failed = false;
    int64_t frames = 0;
};

void PutU32(std::FILE* file, uint32_t v) {
    // Shifting by bytes fixes the order whatever the machine's own: 0x01020304 goes out as 04 03
    // 02 01.
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    std::fwrite(b, 1, 4, file);
}

void PutF32(std::FILE* file, float value) {
    uint32_t bits = 0;
    // memcpy takes the float's bit pattern without breaking the aliasing rules: 1.0f becomes
    // 0x3F800000, stored as 00 00 80 3F.
    std::memcpy(&bits, &value, 4);
    PutU32(file, bits);
}

// The callback handed to ModelFeaturesPush, with the FeatureWriter as its owner. Each call appends
// 2 + kModelFeatureCount floats, so records have a fixed size and a reader can seek to one by its
// index.
void WriteFrame(void* owner, const float* features, double levelDb, int64_t frameIndex) {
    auto* w = static_cast<FeatureWriter*>(owner);
    PutF32(w->file, static_cast<float>(ModelFrameCentreSeconds(frameIndex)));
    PutF32(w->file, static_cast<float>(levelDb));
    for (int32_t i = 0; i < kModelFeatureCount; ++i) PutF32(w->file, features[i]);
    // The stream's error flag stays set once raised, so one look per frame also covers the writes
    // before it, the header's included.
    if (std::ferror(w->file)) w->failed = true;
    ++w->frames;
}

int FeaturesMain(int argc, char** argv) {
    OptionParser parser;
    DeclareOptions(&parser);
    ParsedCommandLine command;
    std::string error;
    const OptionParse outcome = ParseCommandLine(parser, argc, argv, &command, &error);
    if (AnswerHelpOrVersion(parser, outcome)) return 0;
    if (outcome == OptionParse::Refused) return ReportToolError(kTool, error);
    const std::vector<std::string>& positional = command.operands;
    if (positional.size() != 2) return ReportToolError(kTool, "needs INPUT and OUTPUT.feat (see --help)");
    SoundReader reader;
    if (!OpenSoundReader(&reader, positional[0], &error)) return ReportToolError(kTool, error);
    if (reader.channelCount != 2) {
        CloseSoundReader(&reader);
        return ReportToolError(kTool, QuotedForMessage(positional[0]) + " has " +
                                          std::to_string(reader.channelCount) + " channels, not 2");
    }
    ModelFeatures stage;
    // Channel count and sample rate are settled before OpenOutput, so a refused input never gets
    // as far as the output.
    if (!MakeModelFeatures(&stage, reader.sampleRateHz)) {
        CloseSoundReader(&reader);
        return ReportToolError(kTool, "sample rate " + std::to_string(reader.sampleRateHz) +
                                          " Hz outside 8000 ... 384000 Hz");
    }
    OutputFile output;
    // The input path goes along because the output must not be the file still being read.
    if (!OpenOutput(&output, positional[1], {positional[0]}, &error)) {
        ReleaseModelFeatures(&stage);
        CloseSoundReader(&reader);
        return ReportToolError(kTool, error);
    }
    FeatureWriter writer;
    writer.file = output.file;
    // Seven characters and the literal's terminating zero make the 8 bytes.
    std::fwrite("TVFEAT1", 1, 8, output.file);
    PutU32(output.file, kModelFeatureCount);
    PutU32(output.file, kModelFeatureRateHz);
    constexpr int64_t kChunk = 4096;
    std::vector<double> interleaved(2 * kChunk), left(kChunk), right(kChunk);
    for (;;) {
        // Zero and negative counts both end the loop; what was read until then is kept.
        const int64_t got = ReadSoundFrames(&reader, interleaved.data(), kChunk);
        if (got <= 0) break;
        for (int64_t i = 0; i < got; ++i) {
            left[i] = interleaved[2 * i];
            right[i] = interleaved[2 * i + 1];
        }
        // Only the first `got` samples are passed, so what an earlier chunk left at the end of the
        // buffers is not used after a short read. WriteFrame runs from inside the stage and
        // reaches the file through `writer`, which must outlive this loop.
        ModelFeaturesPush(&stage, left.data(), right.data(), static_cast<int32_t>(got), 1.0, WriteFrame,
                          &writer);
    }
    ReleaseModelFeatures(&stage);
    CloseSoundReader(&reader);
    // The output is settled exactly once: abandoned after a failed write, otherwise committed, and
    // the commit can still fail and be reported.
    if (writer.failed) {
        AbandonOutput(&output);
        return ReportToolError(kTool, "could not write " + QuotedForMessage(positional[1]));
    }
    if (!CommitOutput(&output, &error)) return ReportToolError(kTool, error);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The cleanup is installed before the tool runs, so it is in place before an output is opened.
    InstallOutputSignalCleanup();
    return RunToolMain(kTool, FeaturesMain, argc, argv);
}
