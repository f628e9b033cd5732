// Sound files through libsndfile: a streaming reader (any format it reads),
// a streaming writer into an open output, and whole-file helpers for mono
// input and 16-bit output.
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
    bool narrowPcm = false;   // integer samples of 16 bits or fewer
};

// Samples come as doubles with full scale 1 (integer formats are normalised).
// what: the file's role in the message ("input"), or null.
bool OpenSoundReader(SoundReader* reader, const std::string& path, std::string* error,
                     const char* what = nullptr);
// Up to `frames` interleaved frames; returns the number read (0 at the end).
int64_t ReadSoundFrames(SoundReader* reader, double* interleaved, int64_t frames);
// Back to the first frame; false when the file cannot seek.
bool RewindSoundReader(SoundReader* reader);
void CloseSoundReader(SoundReader* reader);
// After ReadSoundFrames returned 0: whether the reading stopped before the
// header's length (the file was cut short, e.g. truncated while it was
// read). Allocates nothing.
bool SoundReaderEndedEarly(const SoundReader& reader);
// The line for that: "input 'PATH' ended before its header's length: N of
// M frames read".
std::string SoundReaderEndedEarlyText(const SoundReader& reader, const std::string& path);

struct OutputFile;

// A streaming writer into an open output (apps/common/output_file.h).
struct SoundWriter {
    void* handle = nullptr;   // SNDFILE*
    int32_t channelCount = 0;
    bool sixteenBit = false;  // 16-bit PCM: write through WriteSoundFrames16
    int systemError = 0;      // errno of the last failed write, 0 when none was set
};

// Major format from the target's extension (flac, aiff/aif, au/snd, caf,
// w64; WAV otherwise); 16-bit PCM when preferSixteenBit, else float, else
// the first of 24-bit and 16-bit PCM the format takes. Clips on writing.
bool OpenSoundWriter(SoundWriter* writer, OutputFile* output, int32_t channelCount, int32_t sampleRateHz,
                     bool preferSixteenBit, std::string* error);
// 16-bit PCM WAV, whatever the extension.
bool OpenWav16Writer(SoundWriter* writer, OutputFile* output, int32_t channelCount, int32_t sampleRateHz,
                     std::string* error);
// Interleaved frames at full scale 1; false when not all were written.
bool WriteSoundFrames(SoundWriter* writer, const double* interleaved, int64_t frames);
bool WriteSoundFrames16(SoundWriter* writer, const int16_t* interleaved, int64_t frames);
// libsndfile's reason for the last failure of this writer.
std::string SoundWriterError(const SoundWriter* writer);
// Closes the file (the output itself stays open); false with *reason (when
// given) when the close failed. Safe twice.
bool CloseSoundWriter(SoundWriter* writer, std::string* reason = nullptr);

// The whole file as one channel (the mean of its channels). A file cut
// short of its header's length, or a sample that is not finite (named by
// its frame, channel and time), is refused with *error.
bool ReadMonoSoundFile(const std::string& path, std::vector<double>* samples, int32_t* sampleRateHz,
                       std::string* error);

// A 16-bit PCM WAV file from interleaved samples at full scale 1 (clipped)
// into an open output (apps/common/output_file.h), committed when complete
// and abandoned on failure.
bool WriteWav16(OutputFile* output, const double* interleaved, int64_t frames, int32_t channelCount,
                int32_t sampleRateHz, std::string* error);
// The same into a path (no inputs to protect).
bool WriteWav16(const std::string& path, const double* interleaved, int64_t frames, int32_t channelCount,
                int32_t sampleRateHz, std::string* error);
