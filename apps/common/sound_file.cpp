#include "apps/common/sound_file.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "apps/common/tool_support.h"

namespace {

SNDFILE* Handle(const SoundReader* reader) { return static_cast<SNDFILE*>(reader->handle); }

}  // namespace

bool OpenSoundReader(SoundReader* reader, const std::string& path, std::string* error) {
    CloseSoundReader(reader);
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        *error = "cannot read " + QuotedForMessage(path) + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels <= 0 || info.samplerate <= 0) {
        sf_close(file);
        *error = "cannot read " + QuotedForMessage(path) + ": no channels or no sample rate";
        return false;
    }
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    reader->handle = file;
    reader->channelCount = info.channels;
    reader->sampleRateHz = info.samplerate;
    reader->frameCount = info.frames;
    return true;
}

int64_t ReadSoundFrames(SoundReader* reader, double* interleaved, int64_t frames) {
    if (reader->handle == nullptr || frames <= 0) return 0;
    const sf_count_t got = sf_readf_double(Handle(reader), interleaved, frames);
    if (got <= 0) return 0;
    reader->framesRead += static_cast<int64_t>(got);
    return static_cast<int64_t>(got);
}

bool SoundReaderEndedEarly(const SoundReader& reader, const std::string& path, std::string* error) {
    // A stream of unknown length says SF_COUNT_MAX.
    if (reader.frameCount <= 0 || reader.frameCount == SF_COUNT_MAX || reader.framesRead >= reader.frameCount)
        return false;
    *error = "input " + QuotedForMessage(path) + " ended before its header's length: " +
             std::to_string(reader.framesRead) + " of " + std::to_string(reader.frameCount) + " frames read";
    return true;
}

void CloseSoundReader(SoundReader* reader) {
    if (reader->handle != nullptr) sf_close(Handle(reader));
    reader->handle = nullptr;
    reader->channelCount = 0;
    reader->sampleRateHz = 0;
    reader->frameCount = 0;
    reader->framesRead = 0;
}

bool ReadMonoSoundFile(const std::string& path, std::vector<double>* samples, int32_t* sampleRateHz,
                       std::string* error) {
    SoundReader reader;
    if (!OpenSoundReader(&reader, path, error)) return false;
    const int32_t channels = reader.channelCount;
    *sampleRateHz = reader.sampleRateHz;
    samples->clear();
    std::vector<double> block(static_cast<size_t>(4096) * static_cast<size_t>(channels));
    for (;;) {
        const int64_t first = reader.framesRead;
        const int64_t got = ReadSoundFrames(&reader, block.data(), 4096);
        if (got == 0) break;
        for (int64_t n = 0; n < got; ++n) {
            double sum = 0.0;
            for (int32_t c = 0; c < channels; ++c) {
                const double sample = block[static_cast<size_t>(n * channels + c)];
                if (!std::isfinite(sample)) {
                    char where[160];
                    std::snprintf(where, sizeof where, ": sample %s at frame %lld, channel %d (%.6f s)",
                                  std::isnan(sample) ? "NaN" : (sample > 0 ? "+inf" : "-inf"),
                                  static_cast<long long>(first + n), static_cast<int>(c),
                                  static_cast<double>(first + n) / reader.sampleRateHz);
                    *error = "input " + QuotedForMessage(path) + " is not finite" + where;
                    CloseSoundReader(&reader);
                    return false;
                }
                sum += sample;
            }
            samples->push_back(sum / channels);
        }
    }
    const bool endedEarly = SoundReaderEndedEarly(reader, path, error);
    CloseSoundReader(&reader);
    return !endedEarly;
}

bool WriteWav16(OutputFile* output, const double* interleaved, int64_t frames, int32_t channelCount,
                int32_t sampleRateHz, std::string* error) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.channels = channelCount;
    info.samplerate = sampleRateHz;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // libsndfile writes through its own descriptor; our stream stays unused.
    SNDFILE* file = sf_open_fd(fileno(output->file), SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        *error = "cannot write " + QuotedForMessage(output->targetPath) + ": " + sf_strerror(nullptr);
        AbandonOutput(output);
        return false;
    }
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const sf_count_t written = sf_writef_double(file, interleaved, frames);
    const int closeStatus = sf_close(file);
    if (written != frames || closeStatus != 0) {
        *error = "cannot write " + QuotedForMessage(output->targetPath) + ": " + sf_strerror(nullptr);
        AbandonOutput(output);
        return false;
    }
    return CommitOutput(output, error);
}

bool WriteWav16(const std::string& path, const double* interleaved, int64_t frames, int32_t channelCount,
                int32_t sampleRateHz, std::string* error) {
    OutputFile output;
    if (!OpenOutput(&output, path, {}, error)) return false;
    return WriteWav16(&output, interleaved, frames, channelCount, sampleRateHz, error);
}
