// Sound files through libsndfile: a streaming reader (any format it reads)
// and whole-file helpers for mono input and 16-bit output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SoundReader {
    void* handle = nullptr;   // SNDFILE*
    int32_t channelCount = 0;
    int32_t sampleRateHz = 0;
    int64_t frameCount = 0;   // frames in the file, by its header
    int64_t framesRead = 0;   // frames read so far
};

// Samples come as doubles with full scale 1 (integer formats are normalised).
bool OpenSoundReader(SoundReader* reader, const std::string& path, std::string* error);
// Up to `frames` interleaved frames; returns the number read (0 at the end).
int64_t ReadSoundFrames(SoundReader* reader, double* interleaved, int64_t frames);
void CloseSoundReader(SoundReader* reader);
// After ReadSoundFrames returned 0: whether the reading stopped before the
// header's length (the file was cut short, e.g. truncated while it was
// read); then *error says so, naming `path` and how far it got.
bool SoundReaderEndedEarly(const SoundReader& reader, const std::string& path, std::string* error);

// The whole file as one channel (the mean of its channels). A file cut
// short of its header's length, or a sample that is not finite (named by
// its frame, channel and time), is refused with *error.
bool ReadMonoSoundFile(const std::string& path, std::vector<double>* samples, int32_t* sampleRateHz,
                       std::string* error);

struct OutputFile;

// A 16-bit PCM WAV file from interleaved samples at full scale 1 (clipped)
// into an open output (apps/common/output_file.h), committed when complete
// and abandoned on failure.
bool WriteWav16(OutputFile* output, const double* interleaved, int64_t frames, int32_t channelCount,
                int32_t sampleRateHz, std::string* error);
// The same into a path (no inputs to protect).
bool WriteWav16(const std::string& path, const double* interleaved, int64_t frames, int32_t channelCount,
                int32_t sampleRateHz, std::string* error);
