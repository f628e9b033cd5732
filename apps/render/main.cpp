// tavmir-render: a mono sound through the nearest KEMAR-style HRIR pair, for
// tests and the accuracy benchmark.
#include <cstdio>
#include <cstring>
#include <string>

#include "apps/common/sound_file.h"
#include "apps/common/tool_support.h"
#include "apps/mkdb/hrir_set.h"
#include "apps/render/binaural_render.h"

namespace {

constexpr const char* kTool = "tavmir-render";

const char kHelp[] =
    "Usage: tavmir-render --azimuth DEG [--snr DB] [--t60 S] [--drr DB] [--seed N]\n"
    "                     [--rate HZ] HRIRS.sofa INPUT OUTPUT.wav\n"
    "\n"
    "Renders INPUT (any file libsndfile reads, mixed to mono) through the measured\n"
    "HRIR pair nearest to azimuth DEG (-90 left, 0 front, +90 right, elevation 0)\n"
    "into a 16-bit stereo WAV (left, right) peaking at -3 dBFS.\n"
    "\n"
    "  --snr DB    add white Gaussian noise, independent in each ear, DB below the\n"
    "              mean power of the two ears (default: no noise)\n"
    "  --t60 S     add a synthetic diffuse reverberation tail (independent Gaussian\n"
    "              noise per ear decaying 60 dB in S seconds, from 5 ms after the\n"
    "              direct sound; default: none)\n"
    "  --drr DB    direct-to-reverberant energy ratio of that tail (default 0)\n"
    "  --seed N    seed of the noise and the tails (default 1)\n"
    "  --rate HZ   output rate (default: the HRIR set's rate)\n";

}  // namespace

int main(int argc, char** argv) {
    RenderOptions options;
    bool haveAzimuth = false;
    std::string paths[3];
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strncmp(arg, "--", 2) == 0) {
            if (i + 1 >= argc) return ReportToolError(kTool, std::string("option ") + arg + " needs a value");
            const char* value = argv[++i];
            bool parsed = false;
            if (std::strcmp(arg, "--azimuth") == 0) parsed = haveAzimuth = ParseDouble(value, &options.azimuthDeg);
            else if (std::strcmp(arg, "--snr") == 0) parsed = ParseDouble(value, &options.snrDb);
            else if (std::strcmp(arg, "--t60") == 0) parsed = ParseDouble(value, &options.t60Seconds);
            else if (std::strcmp(arg, "--drr") == 0) parsed = ParseDouble(value, &options.drrDb);
            else if (std::strcmp(arg, "--seed") == 0) parsed = ParseUint64(value, &options.seed);
            else if (std::strcmp(arg, "--rate") == 0) parsed = ParseInt32(value, &options.sampleRateHz);
            else return ReportToolError(kTool, std::string("unknown option ") + arg + " (see --help)");
            if (!parsed) return ReportToolError(kTool, std::string("bad value for ") + arg + ": '" + value + "'");
            continue;
        }
        if (positional == 3) return ReportToolError(kTool, std::string("unexpected argument '") + arg + "'");
        paths[positional++] = arg;
    }
    if (positional != 3) return ReportToolError(kTool, "needs HRIRS.sofa, INPUT and OUTPUT.wav (see --help)");
    if (!haveAzimuth) return ReportToolError(kTool, "needs --azimuth DEG");

    std::string error;
    HrirSet set;
    if (!LoadSofaHrirSet(paths[0], &set, &error)) return ReportToolError(kTool, error);
    std::vector<double> source;
    int32_t sourceRate = 0;
    if (!ReadMonoSoundFile(paths[1], &source, &sourceRate, &error)) return ReportToolError(kTool, error);
    std::vector<double> stereo;
    int32_t rate = 0;
    if (!RenderBinaural(set, source, sourceRate, options, &stereo, &rate, &error)) return ReportToolError(kTool, error);
    if (!WriteWav16(paths[2], stereo.data(), static_cast<int64_t>(stereo.size() / 2), 2, rate, &error))
        return ReportToolError(kTool, error);
    return 0;
}
