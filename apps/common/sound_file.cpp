/*
 * Streams audio between libsndfile and interleaved double buffers, block by block through a reader
 * or writer struct or as whole files. Opening first closes whatever the struct still holds, and
 * closing resets it to its defaults, so a struct can be used again. Written audio reaches its
 * target in a fixed order: open, write, close, then commit of the output, which WriteWav16 does
 * itself and the streaming functions leave to the caller. Failed writes keep errno in the writer,
 * so SoundWriterError has to be asked before the close wipes it.
 */
#include "apps/common/sound_file.h"

#include <sndfile.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "apps/common/tool_support.h"

namespace {

SNDFILE* Handle(const SoundReader* reader) { return static_cast<SNDFILE*>(reader->handle); }
SNDFILE* Handle(const SoundWriter* writer) { return static_cast<SNDFILE*>(writer->handle); }

// A dot before the last slash belongs to a directory name: "v1.2/out" gives an empty extension,
// not "2/out".
std::string LowerExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

int MajorFormatFor(const std::string& path) {
    const std::string extension = LowerExtension(path);
    if (extension == "flac") return SF_FORMAT_FLAC;
    if (extension == "aiff" || extension == "aif") return SF_FORMAT_AIFF;
    if (extension == "au" || extension == "snd") return SF_FORMAT_AU;
    if (extension == "caf") return SF_FORMAT_CAF;
    if (extension == "w64") return SF_FORMAT_W64;
    return SF_FORMAT_WAV;
}

// The format word also holds the container type, so the subtype is masked out before comparing.
bool NarrowPcm(int format) {
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8;
}

// The system's reason when a write or close set errno (a full disk),
// otherwise libsndfile's.
std::string WriteFailure(SNDFILE* file, int systemError) {
    if (systemError != 0) return std::strerror(systemError);
    return sf_strerror(file);
}

// The writer must already be closed, as its handle is simply overwritten. SF_FALSE keeps the
// descriptor open after sf_close, so the OutputFile still owns it and can be committed or
// abandoned afterwards.
bool OpenWriterWithFormat(SoundWriter* writer, OutputFile* output, SF_INFO* info, std::string* error) {
    // libsndfile writes through its own descriptor; the stream stays unused.
    SNDFILE* file = sf_open_fd(fileno(output->file), SFM_WRITE, info, SF_FALSE);
    // With no handle to ask, sf_strerror(nullptr) gives the reason for the failed open.
    if (file == nullptr) {
        *error = "cannot write " + QuotedForMessage(output->targetPath) + ": " + sf_strerror(nullptr);
        return false;
    }
    // Without clipping, a sample beyond full scale, such as 1.2, could wrap round to the opposite
    // sign in an integer format.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    writer->handle = file;
    writer->channelCount = info->channels;
    // Taken from the format really opened, which can be 16-bit PCM even when the caller did not
    // prefer it.
    writer->sixteenBit = (info->format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    return true;
}

}  // namespace

bool OpenSoundReader(SoundReader* reader, const std::string& path, std::string* error, const char* what) {
    CloseSoundReader(reader);
    SF_INFO info;
    // libsndfile expects the format field to be zero when opening a file for reading.
    std::memset(&info, 0, sizeof info);
    const std::string role = what != nullptr ? std::string(what) + " " : std::string();
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        *error = "cannot read " + role + QuotedForMessage(path) + ": " + sf_strerror(nullptr);
        return false;
    }
    // ReadMonoSoundFile divides by both values. The handle is not in the reader yet, so it has to
    // be closed here.
    if (info.channels <= 0 || info.samplerate <= 0) {
        sf_close(file);
        *error = "cannot read " + role + QuotedForMessage(path) + ": no channels or no sample rate";
        return false;
    }
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    reader->handle = file;
    reader->channelCount = info.channels;
    reader->sampleRateHz = info.samplerate;
    reader->frameCount = info.frames;
    reader->narrowPcm = NarrowPcm(info.format);
    return true;
}

// The buffer must hold frames * channelCount doubles. A library error also returns 0, just like
// the end of the file; the running framesRead lets SoundReaderEndedEarly tell a short file from a
// complete one.
int64_t ReadSoundFrames(SoundReader* reader, double* interleaved, int64_t frames) {
    if (reader->handle == nullptr || frames <= 0) return 0;
    const sf_count_t got = sf_readf_double(Handle(reader), interleaved, frames);
    if (got <= 0) return 0;
    reader->framesRead += static_cast<int64_t>(got);
    return static_cast<int64_t>(got);
}

// A header of 48000 frames with 40000 read gives true. In the middle of normal reading it is true
// as well, so ask only once reading has stopped. A header length of zero gives false.
bool SoundReaderEndedEarly(const SoundReader& reader) {
    // A stream of unknown length says SF_COUNT_MAX.
    return reader.frameCount > 0 && reader.frameCount != SF_COUNT_MAX && reader.framesRead < reader.frameCount;
}

std::string SoundReaderEndedEarlyText(const SoundReader& reader, const std::string& path) {
    return "input " + QuotedForMessage(path) + " ended before its header's length: " +
           std::to_string(reader.framesRead) + " of " + std::to_string(reader.frameCount) + " frames read";
}

// The count restarts with the position. Otherwise two passes of 60 frames over a 100-frame header
// would add up to 120 and hide the early end.
bool RewindSoundReader(SoundReader* reader) {
    if (reader->handle == nullptr || sf_seek(Handle(reader), 0, SEEK_SET) < 0) return false;
    reader->framesRead = 0;
    return true;
}

void CloseSoundReader(SoundReader* reader) {
    if (reader->handle != nullptr) sf_close(Handle(reader));
    *reader = SoundReader();
}

bool OpenSoundWriter(SoundWriter* writer, OutputFile* output, int32_t channelCount, int32_t sampleRateHz,
                     bool preferSixteenBit, std::string* error) {
    CloseSoundWriter(writer);
    const int major = MajorFormatFor(output->targetPath);
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = sampleRateHz;
    info.channels = channelCount;
    // The first subtype that passes is used, and a failed open does not move on to the next. FLAC
    // takes no float, so without the 16-bit preference it ends up with 24-bit PCM.
    for (int subtype : {preferSixteenBit ? int{SF_FORMAT_PCM_16} : int{SF_FORMAT_FLOAT}, int{SF_FORMAT_PCM_24},
                        int{SF_FORMAT_PCM_16}}) {
        info.format = major | subtype;
        if (sf_format_check(&info)) return OpenWriterWithFormat(writer, output, &info, error);
    }
    *error = "cannot write " + QuotedForMessage(output->targetPath) + ": no format with " +
             std::to_string(channelCount) + " channels for that file type";
    return false;
}

// The format is fixed, so there is no search: a channel count or rate that libsndfile refuses
// shows up as a failed open.
bool OpenWav16Writer(SoundWriter* writer, OutputFile* output, int32_t channelCount, int32_t sampleRateHz,
                     std::string* error) {
    CloseSoundWriter(writer);
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.channels = channelCount;
    info.samplerate = sampleRateHz;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    return OpenWriterWithFormat(writer, output, &info, error);
}

bool WriteSoundFrames(SoundWriter* writer, const double* interleaved, int64_t frames) {
    // Cleared so that an errno left by some earlier call is not reported as the reason for this
    // write.
    errno = 0;
    if (sf_writef_double(Handle(writer), interleaved, frames) == frames) return true;
    writer->systemError = errno;
    return false;
}

bool WriteSoundFrames16(SoundWriter* writer, const int16_t* interleaved, int64_t frames) {
    errno = 0;
    if (sf_writef_short(Handle(writer), interleaved, frames) == frames) return true;
    writer->systemError = errno;
    return false;
}

// Call this before CloseSoundWriter, which drops both the handle and systemError.
std::string SoundWriterError(const SoundWriter* writer) {
    return WriteFailure(Handle(writer), writer->systemError);
}

// Closing a writer that was never opened succeeds and leaves *reason as it was. The struct is
// reset even when sf_close fails, so the handle is not closed twice.
bool CloseSoundWriter(SoundWriter* writer, std::string* reason) {
    bool closed = true;
    if (writer->handle != nullptr) {
        errno = 0;
        closed = sf_close(Handle(writer)) == 0;
        // The header is written on closing: a full disk shows here.
        if (!closed && reason != nullptr)
            *reason = errno != 0 ? std::strerror(errno) : "the file could not be completed";
    }
    *writer = SoundWriter();
    return closed;
}

// On failure *samples may already hold the frames before the fault, so use it only when the result
// is true.
bool ReadMonoSoundFile(const std::string& path, std::vector<double>* samples, int32_t* sampleRateHz,
                       std::string* error) {
    SoundReader reader;
    if (!OpenSoundReader(&reader, path, error)) return false;
    const int32_t channels = reader.channelCount;
    *sampleRateHz = reader.sampleRateHz;
    samples->clear();
    std::vector<double> block(static_cast<size_t>(4096) * static_cast<size_t>(channels));
    for (;;) {
        // Taken before the read, which advances framesRead. In the second block first is 4096, so
        // n = 10 is reported as frame 4106.
        const int64_t first = reader.framesRead;
        const int64_t got = ReadSoundFrames(&reader, block.data(), 4096);
        if (got == 0) break;
        for (int64_t n = 0; n < got; ++n) {
            double sum = 0.0;
            for (int32_t c = 0; c < channels; ++c) {
                const double sample = block[static_cast<size_t>(n * channels + c)];
                // Checked per sample, before the sum, so that the message can name the channel.
                if (!std::isfinite(sample)) {
                    char where[160];
                    std::snprintf(where, sizeof where, ": sample %s at frame %lld, channel %d (%.6f s)",
                                  std::isnan(sample) ? "NaN" : (sample > 0 ? "+inf" : "-inf"),
                                  static_cast<long long>(first + n), static_cast<int>(c),
                                  static_cast<double>(first + n) / reader.sampleRateHz);
                    *error = "input " + QuotedForMessage(path) + " is not finite" + where;
                    // SoundReader has no destructor, so each return after a successful open needs
                    // its own close.
                    CloseSoundReader(&reader);
                    return false;
                }
                sum += sample;
            }
            // The mean keeps the level within that of the channels: 0.5 and -0.1 give 0.2.
            samples->push_back(sum / channels);
        }
    }
    // Both the test and its text need the frame counts, which closing sets back to zero.
    const bool endedEarly = SoundReaderEndedEarly(reader);
    if (endedEarly) *error = SoundReaderEndedEarlyText(reader, path);
    CloseSoundReader(&reader);
    return !endedEarly;
}

// Takes charge of the output: each path ends in AbandonOutput or CommitOutput, so the caller
// should do neither.
bool WriteWav16(OutputFile* output, const double* interleaved, int64_t frames, int32_t channelCount,
                int32_t sampleRateHz, std::string* error) {
    SoundWriter writer;
    if (!OpenWav16Writer(&writer, output, channelCount, sampleRateHz, error)) {
        AbandonOutput(output);
        return false;
    }
    bool written = WriteSoundFrames(&writer, interleaved, frames);
    std::string reason = written ? std::string() : SoundWriterError(&writer);
    std::string closeReason;
    // A close failure counts only if the write succeeded; otherwise the earlier reason is kept,
    // being nearer the cause.
    if (!CloseSoundWriter(&writer, &closeReason) && written) {
        written = false;
        reason = closeReason;
    }
    if (!written) {
        *error = "cannot write " + QuotedForMessage(output->targetPath) + ": " + reason;
        AbandonOutput(output);
        return false;
    }
    // Commit comes after the close because closing completes the header; the other order would
    // commit an unfinished file.
    return CommitOutput(output, error);
}

// Needs no cleanup after the open, since the overload above settles the output.
bool WriteWav16(const std::string& path, const double* interleaved, int64_t frames, int32_t channelCount,
                int32_t sampleRateHz, std::string* error) {
    OutputFile output;
    if (!OpenOutput(&output, path, {}, error)) return false;
    return WriteWav16(&output, interleaved, frames, channelCount, sampleRateHz, error);
}
