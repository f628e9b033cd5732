// Writes the mono source of the output identity check: spectrally varied
// noise from a fixed seed, in bursts with quiet gaps between them (so that
// the recordings hold silent frames as well as loud ones).
//
//   output_source_signal OUTPUT.wav
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/common/sound_file.h"
#include "apps/common/signal_tools.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: output_source_signal OUTPUT.wav\n", stderr);
        return 2;
    }
    constexpr int32_t kRateHz = 44100;
    constexpr double kSeconds = 1.6;
    constexpr double kBurstSeconds = 0.4;
    constexpr double kGapSeconds = 0.12;
    NoiseGenerator generator;
    SeedNoiseGenerator(&generator, 20261231);
    const size_t count = static_cast<size_t>(kSeconds * kRateHz);
    std::vector<double> samples = SpectrallyVariedNoise(&generator, count, 0.1, 20.0, kRateHz);
    // Bursts of kBurstSeconds, each followed by a gap of digital silence.
    const size_t burst = static_cast<size_t>(kBurstSeconds * kRateHz);
    const size_t gap = static_cast<size_t>(kGapSeconds * kRateHz);
    for (size_t n = 0; n < count; ++n) {
        if (n % (burst + gap) >= burst) samples[n] = 0.0;
    }
    std::string error;
    if (!WriteWav16(argv[1], samples.data(), static_cast<int64_t>(samples.size()), 1, kRateHz, &error)) {
        std::fprintf(stderr, "output_source_signal: %s\n", error.c_str());
        return 2;
    }
    return 0;
}
