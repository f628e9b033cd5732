// 16-bit WAV files for the host's tests: written from and read into
// interleaved samples.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

// `interleaved` (frames x channels samples) as a 16-bit WAV at `rateHz`;
// false when the file cannot be made.
inline bool WriteWav16(const std::string& path, const std::vector<int16_t>& interleaved, int channels, int rateHz) {
    SF_INFO info{};
    info.samplerate = rateHz;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    sf_writef_short(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size()) / channels);
    sf_close(file);
    return true;
}

// A sound file's samples as 16-bit values, interleaved, and its channel
// count; empty when it cannot be read.
inline std::vector<int16_t> ReadWav16(const std::string& path, int* channels = nullptr) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<int16_t> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    if (channels != nullptr) *channels = info.channels;
    return samples;
}
