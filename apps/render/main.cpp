// tavmir-render: a mono sound through the nearest KEMAR-style HRIR pair, for
// tests and the accuracy benchmark.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apps/common/sound_file.h"
#include "apps/common/tool_support.h"
#include "apps/common/hrir_set.h"
#include "apps/render/binaural_render.h"

namespace {

constexpr const char* kTool = "tavmir-render";

const char kHelp[] =
    "Usage: tavmir-render (--azimuth DEG | --path DEG,DEG[,DEG...]) [--snr DB]\n"
    "                     [--t60 S] [--drr DB] [--seed N] [--rate HZ]\n"
    "                     [--room L,W,H [--listener X,Y,Z] [--distance M]]\n"
    "                     [--noise white|diffuse|babble] [--babble FILE]\n"
    "                     [--talkers N] [--peak DBFS]\n"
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
    "  --rate HZ   output rate (default: the HRIR set's rate)\n"
    "  --room L,W,H  a shoebox room (metres; x along L, y along W, z up; the\n"
    "              listener faces +x) by image sources: wall absorption from\n"
    "              --t60 (required, Eyring), every image through the HRIR pair\n"
    "              of its arrival direction (nearest azimuth and elevation) with\n"
    "              fractional delay and 1/r up to 80 ms after the direct sound,\n"
    "              then a diffuse tail (decaying noise from 12 directions round\n"
    "              the head through their HRIRs) matched in level; --drr is\n"
    "              not used\n"
    "  --listener X,Y,Z  the listener in the room (default 0.4 L, W/2, 1.5 m)\n"
    "  --distance M  source distance at ear height (default 1.5)\n"
    "  --noise KIND  what --snr adds: white (independent per ear, the default),\n"
    "              diffuse (12 independent noise sources round the head through\n"
    "              their HRIRs) or babble (--talkers copies of the --babble file,\n"
    "              each from elsewhere in it, round the head from 30 degrees,\n"
    "              at 2 m through the room when there is one)\n"
    "  --babble FILE  talker recording for --noise babble\n"
    "  --talkers N  babble talkers (default 6)\n"
    "  --peak DBFS  the louder ear's peak (default -3)\n";

bool ParseNoise(const char* text, RenderOptions::Noise* noise) {
    if (std::strcmp(text, "white") == 0) *noise = RenderOptions::Noise::White;
    else if (std::strcmp(text, "diffuse") == 0) *noise = RenderOptions::Noise::Diffuse;
    else if (std::strcmp(text, "babble") == 0) *noise = RenderOptions::Noise::Babble;
    else return false;
    return true;
}

// Comma-separated numbers.
bool ParseList(const char* text, std::vector<double>* values) {
    values->clear();
    std::string rest = text;
    for (;;) {
        const size_t comma = rest.find(',');
        double value = 0.0;
        if (!ParseDouble(rest.substr(0, comma).c_str(), &value)) return false;
        values->push_back(value);
        if (comma == std::string::npos) return true;
        rest = rest.substr(comma + 1);
    }
}

// Azimuths, at least two.
bool ParsePath(const char* text, std::vector<double>* path) { return ParseList(text, path) && path->size() >= 2; }

// Exactly three numbers.
bool ParseTriple(const char* text, double values[3]) {
    std::vector<double> parsed;
    if (!ParseList(text, &parsed) || parsed.size() != 3) return false;
    for (size_t i = 0; i < 3; ++i) values[i] = parsed[i];
    return true;
}

int RenderMain(int argc, char** argv) {
    RenderOptions options;
    bool haveAzimuth = false;
    std::string paths[3];
    std::string babblePath;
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
            else if (std::strcmp(arg, "--room") == 0) parsed = options.inRoom = ParseTriple(value, options.room.size);
            else if (std::strcmp(arg, "--listener") == 0) parsed = ParseTriple(value, options.room.listener);
            else if (std::strcmp(arg, "--distance") == 0) parsed = ParseDouble(value, &options.room.distanceMetres);
            else if (std::strcmp(arg, "--noise") == 0) parsed = ParseNoise(value, &options.noise);
            else if (std::strcmp(arg, "--babble") == 0) parsed = (babblePath = value, true);
            else if (std::strcmp(arg, "--talkers") == 0) parsed = ParseInt32(value, &options.babbleTalkers);
            else if (std::strcmp(arg, "--peak") == 0) parsed = ParseDouble(value, &options.peakDbfs);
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
    std::vector<std::string> inputs{paths[0], paths[1]};
    if (!babblePath.empty()) inputs.push_back(babblePath);
    if (!OpenOutput(&output, paths[2], inputs, &error)) return ReportToolError(kTool, error);
    std::vector<double> source;
    int32_t sourceRate = 0;
    const auto fail = [&](const std::string& message) {
        AbandonOutput(&output);
        return ReportToolError(kTool, message);
    };
    if (!ReadMonoSoundFile(paths[1], &source, &sourceRate, &error)) return fail(error);
    if (options.inRoom && !(options.t60Seconds > 0.0)) return fail("--room needs --t60 S");
    if (options.noise == RenderOptions::Noise::Babble) {
        if (babblePath.empty()) return fail("--noise babble needs --babble FILE");
        int32_t babbleRate = 0;
        if (!ReadMonoSoundFile(babblePath, &options.babbleSource, &babbleRate, &error)) return fail(error);
        options.babbleRateHz = babbleRate;
    }
    std::vector<double> stereo;
    int32_t rate = 0;
    if (!RenderBinaural(set, source, sourceRate, options, &stereo, &rate, &error)) return fail(error);
    if (!WriteWav16(&output, stereo.data(), static_cast<int64_t>(stereo.size() / 2), 2, rate, &error))
        return ReportToolError(kTool, error);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    InstallOutputSignalCleanup();
    return RunToolMain(kTool, RenderMain, argc, argv);
}
