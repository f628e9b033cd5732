// Fuzz target: block processing with arbitrary settings and samples.
//
// Input layout (missing header bytes read as 0):
//   0-2   sample rate, 1000 + value % 191001 Hz (24 bits, little-endian)
//   3     flags: bit 0 32-bit sample format, bit 1 spread frame analysis,
//         bits 2-3 band filter path, bit 4 no left output, bit 5 no right
//         output, bit 6 robust cue selection
//   4-5   host block length, 1 + value % 4096
//   6-7   requested block size (value % 8193), raised to the tail length
//   8     requested band count (0 ... 255), clamped to 1 ... 128
//   9-10  requested low frequency, Hz
//   11-12 requested high frequency, Hz
//   13    requested sharpness, value / 200 - 0.1
//   14    bits 0-1: frames to run, 1 ... 4 (fewer when many bands make them
//         slow); bits 2-7: history frames, 1 ... 64
//   15    sample gain 2^(signed byte)
//   16... samples, left and right interleaved, repeated to fill the run:
//         int16 each (times the gain); the value -32768 is followed by a
//         raw double taken as it is (NaN, infinities, huge values).
//
// The settings go through the same limits as the property handlers. Checked
// after every call: both outputs equal the inputs bit for bit. At the end:
// every frame was analysed, the histories are finite and within the bounds
// of the probabilities pushed, and the filters' delay lines and the band
// tails are finite.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/analysis.h"
#include "dsp/band_filter_bank.h"
#include "dsp/frame_workspace.h"
#include "dsp/synthetic_database.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr size_t kHeaderBytes = 16;
// Band samples (bands x frame length x frames) one input may ask for.
constexpr int64_t kBandSampleBudget = int64_t{1} << 17;

struct Settings {
    int32_t sampleRate = 44100;
    int32_t sampleFormat = 1;
    bool spread = false;
    bool robustCues = false;
    BandFilterPath path = BandFilterPath::Plain;
    bool leftOutput = true;
    bool rightOutput = true;
    int32_t hostBlockLength = 512;
    int32_t requestedBlockSize = 2200;
    int32_t requestedBandCount = 16;
    double requestedLowHz = 80.0;
    double requestedHighHz = 3000.0;
    double requestedSharpness = 0.9;
    int32_t frames = 1;
    int32_t historyColumns = 50;
    double gain = 1.0;
};

Settings ReadSettings(const uint8_t* header) {
    const auto u16 = [&](size_t at) { return static_cast<uint32_t>(header[at] | (header[at + 1] << 8)); };
    Settings s;
    const uint32_t rate = header[0] | (header[1] << 8) | (header[2] << 16);
    s.sampleRate = static_cast<int32_t>(1000 + rate % 191001);
    const uint8_t flags = header[3];
    s.sampleFormat = (flags & 1) != 0 ? 2 : 1;
    s.spread = (flags & 2) != 0;
    s.robustCues = (flags & 64) != 0;
    s.path = static_cast<BandFilterPath>((flags >> 2) & 3);
    s.leftOutput = (flags & 16) == 0;
    s.rightOutput = (flags & 32) == 0;
    s.hostBlockLength = static_cast<int32_t>(1 + u16(4) % 4096);
    s.requestedBlockSize = static_cast<int32_t>(u16(6) % 8193);
    s.requestedBandCount = header[8];
    s.requestedLowHz = u16(9);
    s.requestedHighHz = u16(11);
    s.requestedSharpness = header[13] / 200.0 - 0.1;
    s.frames = 1 + (header[14] & 3);
    s.historyColumns = 1 + (header[14] >> 2);
    s.gain = std::ldexp(1.0, static_cast<int8_t>(header[15]));
    return s;
}

std::vector<double> ReadSamples(const uint8_t* data, size_t size, double gain) {
    std::vector<double> samples;
    size_t at = 0;
    while (at + 2 <= size) {
        const int16_t value = static_cast<int16_t>(data[at] | (data[at + 1] << 8));
        at += 2;
        if (value != INT16_MIN) {
            samples.push_back(value * gain);
        } else if (at + 8 <= size) {
            double raw;
            std::memcpy(&raw, data + at, sizeof raw);
            samples.push_back(raw);
            at += 8;
        } else {
            break;
        }
    }
    return samples;
}

// Five positions told apart by both cues in three database bands.
struct FuzzDatabase : SyntheticDatabase {
    FuzzDatabase() : SyntheticDatabase({250.0, 1000.0, 4000.0}, 5) {
        for (int32_t k = 0; k < bands; ++k) {
            for (int32_t p = 0; p < positions; ++p) {
                itdMean[At(p, k)] = (p - 2) * 0.0003;
                itdSpread[At(p, k)] = 0.0002 * 0.0002;
                ildMean[At(p, k)] = (p - 2) * 3.0;
                ildSpread[At(p, k)] = 4.0;
            }
            itdWeight[static_cast<size_t>(k)] = 1.0;
            ildWeight[static_cast<size_t>(k)] = 0.5;
        }
    }
};

bool AllFinite(const double* values, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) return false;
    }
    return true;
}

bool DelayLineFinite(const BiquadCascade& cascade) {
    return AllFinite(&cascade.delays[0][0], BiquadCascade::kSections * BiquadCascade::kDelays);
}

// The stored settings as the effect's handlers would leave them, after the
// high frequency followed the rate down as a rate change makes it.
void ApplySettings(Analysis* a, const Settings& s) {
    const double nyquistHz = a->stream.sampleRate * 0.5;
    if (nyquistHz < a->settings.highFrequencyHz) ChangeAnalysisSetting(a, AnalysisSetting::HighFrequency, nyquistHz);
    ChangeAnalysisSetting(a, AnalysisSetting::BandCount, s.requestedBandCount);
    ChangeAnalysisSetting(a, AnalysisSetting::FrameLength, s.requestedBlockSize);
    ChangeAnalysisSetting(a, AnalysisSetting::LowFrequency, s.requestedLowHz);
    ChangeAnalysisSetting(a, AnalysisSetting::HighFrequency, s.requestedHighHz);
    ChangeAnalysisSetting(a, AnalysisSetting::Sharpness, s.requestedSharpness);
    a->histories.historyColumns = s.historyColumns;
    ChangeAnalysisSetting(a, AnalysisSetting::SpreadFrameAnalysis, s.spread ? 1 : 0);
    ChangeAnalysisSetting(a, AnalysisSetting::Cues, s.robustCues ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t header[kHeaderBytes] = {};
    std::memcpy(header, data, size < kHeaderBytes ? size : kHeaderBytes);
    const Settings settings = ReadSettings(header);
    const std::vector<double> pattern =
        size > kHeaderBytes ? ReadSamples(data + kHeaderBytes, size - kHeaderBytes, settings.gain)
                            : std::vector<double>();

    FuzzDatabase db;
    Analysis analysis;
    InitAnalysis(&analysis, settings.sampleRate, settings.hostBlockLength, settings.sampleFormat);
    ApplySettings(&analysis, settings);
    db.Attach(analysis.database);
    RebuildPositionHistories(&analysis);
    SetUpAnalysis(&analysis);
    SelectBandFilterPath(&analysis, settings.path);
    FUZZ_CHECK(analysis.frames.frameBufferLength == analysis.settings.frameLength);

    // Frames to run, fewer when many bands make them slow; at least one.
    const int32_t block = analysis.stream.hostBlockLength;
    const int64_t bandSamplesPerFrame =
        static_cast<int64_t>(analysis.settings.bandCount) * analysis.settings.frameLength;
    int64_t frames = settings.frames;
    while (frames > 1 && frames * bandSamplesPerFrame > kBandSampleBudget) --frames;
    const int64_t calls = (frames * analysis.settings.frameLength + block - 1) / block;
    // Exactly the block's length each, so that a write past one shows.
    std::vector<double> inLeft(static_cast<size_t>(block)), inRight(static_cast<size_t>(block));
    std::vector<double> outLeft(static_cast<size_t>(block)), outRight(static_cast<size_t>(block));
    size_t next = 0;
    const auto sample = [&]() {
        if (pattern.empty()) return 0.0;
        const double value = pattern[next];
        next = next + 1 == pattern.size() ? 0 : next + 1;
        return value;
    };
    const size_t blockBytes = static_cast<size_t>(block) * sizeof(double);
    for (int64_t call = 0; call < calls; ++call) {
        for (int32_t n = 0; n < block; ++n) {
            inLeft[static_cast<size_t>(n)] = sample();
            inRight[static_cast<size_t>(n)] = sample();
        }
        std::memset(outLeft.data(), 0xA5, blockBytes);
        std::memset(outRight.data(), 0xA5, blockBytes);
        ProcessBlock(&analysis, inLeft.data(), inRight.data(), settings.leftOutput ? outLeft.data() : nullptr,
                     settings.rightOutput ? outRight.data() : nullptr);
        if (settings.leftOutput) FUZZ_CHECK(std::memcmp(outLeft.data(), inLeft.data(), blockBytes) == 0);
        if (settings.rightOutput) FUZZ_CHECK(std::memcmp(outRight.data(), inRight.data(), blockBytes) == 0);
    }
    FinishHeldFrame(&analysis);
    FUZZ_CHECK(analysis.framesAnalysed == calls * block / analysis.settings.frameLength);

    // Probabilities: at most 0.5 when computed. A push scales the kept
    // probabilities by 2/B in place, so a band that learns nothing in a frame
    // pushes the previous values times (2/B)^k: with one band they double per
    // frame. The broadband column adds 2/B of every band's push.
    const int64_t values = static_cast<int64_t>(analysis.histories.historyColumns) * analysis.histories.positionRows;
    FUZZ_CHECK(analysis.histories.bandHistory != nullptr &&
               analysis.histories.historyCount == analysis.settings.bandCount + 1);
    const double growth = std::fmax(1.0, 2.0 / analysis.settings.bandCount);
    const double bandMost = 0.5 * std::pow(growth, static_cast<double>(analysis.framesAnalysed));
    for (int32_t h = 0; h < analysis.histories.historyCount; ++h) {
        const double* history = analysis.histories.bandHistory[h];
        FUZZ_CHECK(AllFinite(history, values));
        const double most = h == 0 ? 2.0 * bandMost * (1.0 + 1e-9) : bandMost;
        for (int64_t i = 0; i < values; ++i) FUZZ_CHECK(history[i] >= 0.0 && history[i] <= most);
    }
    for (int32_t b = 0; b < analysis.settings.bandCount; ++b) {
        const BandFilterSet& filters = analysis.filterbank.bandFilters[b];
        FUZZ_CHECK(DelayLineFinite(filters.gammatoneLeft) && DelayLineFinite(filters.gammatoneRight) &&
                   DelayLineFinite(filters.envelopeLowPass));
        FUZZ_CHECK(AllFinite(analysis.frames.tailLeft[b], analysis.constants.tailLength));
        FUZZ_CHECK(AllFinite(analysis.frames.tailRight[b], analysis.constants.tailLength));
    }

    SyntheticDatabase::Detach(analysis.database);
    TearDownAnalysis(&analysis);
    DestroyHistories(&analysis);
    return 0;
}
