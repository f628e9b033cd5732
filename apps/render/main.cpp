// tavmir-render: a mono sound through the nearest KEMAR-style HRIR pair, for
// tests and the accuracy benchmark.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apps/common/sound_file.h"
#include "apps/common/tool_support.h"
#include "apps/mkdb/hrir_set.h"
#include "apps/render/binaural_render.h"

namespace {

constexpr const char* kTool = "tavmir-render";

const char kHelp[] =
    "Usage: tavmir-render (--azimuth DEG | --path DEG,DEG[,DEG...]) [--snr DB]\n"
    "                     [--t60 S] [--drr DB] [--seed N] [--rate HZ]\n"
    "                     HRIRS.sofa INPUT OUTPUT.wav\n"
    "\n"
    "Renders INPUT (any file libsndfile reads, mixed to mono) through the measured\n"
    "HRIR pair nearest to azimuth DEG (-90 left, 0 front, +90 right, elevation 0)\n"
    "into a 16-bit stereo WAV (left, right) peaking at -3 dBFS.\n"
    "\n"
    "  --path A,B,...  a moving source: the azimuth goes linearly from each point\n"
    "              to the next, the points spread evenly over the whole signal\n"
    "              (for example --path -60,60,-60: from the left to the right and\n"
    "              back)\n"
    "  --snr DB    add white Gaussian noise, independent in each ear, DB below the\n"
    "              mean power of the two ears (default: no noise)\n"
    "  --t60 S     add a synthetic diffuse reverberation tail (independent Gaussian\n"
    "              noise per ear decaying 60 dB in S seconds, from 5 ms after the\n"
    "              direct sound; default: none)\n"
    "  --drr DB    direct-to-reverberant energy ratio of that tail (default 0)\n"
    "  --seed N    seed of the noise and the tails (default 1)\n"
    "  --rate HZ   output rate (default: the HRIR set's rate)\n";

// Comma-separated azimuths, at least two.
bool ParsePath(const char* text, std::vector<double>* path) {
    path->clear();
    std::string rest = text;
    for (;;) {
        const size_t comma = rest.find(',');
        double value = 0.0;
        if (!ParseDouble(rest.substr(0, comma).c_str(), &value)) return false;
        path->push_back(value);
        if (comma == std::string::npos) break;
        rest = rest.substr(comma + 1);
    }
    return path->size() >= 2;
}

int RenderMain(int argc, char** argv) {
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
            if (i + 1 >= argc) return ReportToolError(kTool, "option " + QuotedForMessage(arg) + " needs a value");
            const char* value = argv[++i];
            bool parsed = false;
            if (std::strcmp(arg, "--azimuth") == 0) parsed = haveAzimuth = ParseDouble(value, &options.azimuthDeg);
            else if (std::strcmp(arg, "--path") == 0) parsed = haveAzimuth = ParsePath(value, &options.pathAzimuthsDeg);
            else if (std::strcmp(arg, "--snr") == 0) parsed = ParseDouble(value, &options.snrDb);
            else if (std::strcmp(arg, "--t60") == 0) parsed = ParseDouble(value, &options.t60Seconds);
            else if (std::strcmp(arg, "--drr") == 0) parsed = ParseDouble(value, &options.drrDb);
            else if (std::strcmp(arg, "--seed") == 0) parsed = ParseUint64(value, &options.seed);
            else if (std::strcmp(arg, "--rate") == 0) parsed = ParseInt32(value, &options.sampleRateHz);
            else return ReportToolError(kTool, "unknown option " + QuotedForMessage(arg) + " (see --help)");
            if (!parsed) return ReportToolError(kTool, std::string("bad value for ") + arg + ": " + QuotedForMessage(value));
            continue;
        }
        if (positional == 3) return ReportToolError(kTool, "unexpected argument " + QuotedForMessage(arg));
        paths[positional++] = arg;
    }
    if (positional != 3) return ReportToolError(kTool, "needs HRIRS.sofa, INPUT and OUTPUT.wav (see --help)");
    if (!haveAzimuth) return ReportToolError(kTool, "needs --azimuth DEG or --path DEG,DEG,...");

    std::string error;
    HrirSet set;
    if (!LoadSofaHrirSet(paths[0], &set, &error)) return ReportToolError(kTool, error);
    // The output opens first, so an unwritable target fails before the work.
    OutputFile output;
    if (!OpenOutput(&output, paths[2], {paths[0], paths[1]}, &error)) return ReportToolError(kTool, error);
    std::vector<double> source;
    int32_t sourceRate = 0;
    std::vector<double> stereo;
    int32_t rate = 0;
    if (!ReadMonoSoundFile(paths[1], &source, &sourceRate, &error) ||
        !RenderBinaural(set, source, sourceRate, options, &stereo, &rate, &error)) {
        AbandonOutput(&output);
        return ReportToolError(kTool, error);
    }
    if (!WriteWav16(&output, stereo.data(), static_cast<int64_t>(stereo.size() / 2), 2, rate, &error))
        return ReportToolError(kTool, error);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    InstallOutputSignalCleanup();
    return RunToolMain(kTool, RenderMain, argc, argv);
}
