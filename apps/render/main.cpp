// tavmir-render: a mono sound through the nearest KEMAR-style HRIR pair, for
// tests and the accuracy benchmark.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/common/option_parser.h"
#include "apps/common/sound_file.h"
#include "apps/common/tool_support.h"
#include "apps/common/hrir_set.h"
#include "apps/render/binaural_render.h"

namespace {

// Goes into the parser and into each error report made in RenderMain, so the messages carry one
// name.
constexpr const char* kTool = "tavmir-render";

// Levels a 16-bit file can carry: above 0 dBFS the peak clips; below
// kLowestPeakDbfs even the peak rounds to 0 and the file is silent.
constexpr double kLowestPeakDbfs = -96.0;
constexpr double kHighestPeakDbfs = 0.0;
// Noise from far below the signal (inaudible in 16 bits) to far above it.
constexpr double kLowestSnrDb = -40.0;
constexpr double kHighestSnrDb = 120.0;
constexpr int32_t kMostTalkers = 64;
// The whole signal is held in memory (several copies of it while it is
// rendered): inputs are limited to this long.
constexpr double kLongestInputSeconds = 600.0;
// Sources closer than this have no direction to speak of.
constexpr double kNearestDistanceMetres = 0.1;
constexpr double kFarthestDistanceMetres = 100.0;

// The -3 dBFS quoted here is the default of --peak, held in RenderOptions::peakDbfs, so the two
// have to change together.
constexpr const char kDescription[] =
    "Renders INPUT (any file libsndfile reads, mixed to mono) through the measured\n"
    "HRIR pair nearest to azimuth DEG (-90 left, 0 front, +90 right, elevation 0)\n"
    "into a 16-bit stereo WAV (left, right) peaking at -3 dBFS.\n";

// The 600 s in this text repeats kLongestInputSeconds, which CheckInputLength enforces on both
// files, so a new limit has to be entered in both places.
constexpr const char kNotes[] =
    "INPUT and the --babble file may be at most 600 s long: the whole signal is\n"
    "held in memory while it is rendered. On any error nothing is written and the\n"
    "exit status is 2.\n";

// Comma-separated numbers.
bool ParseList(const std::string& text, std::vector<double>* values) {
    // Starting from empty, the result holds the numbers of this text alone. On failure it keeps
    // those read before the bad one.
    values->clear();
    std::string rest = text;
    for (;;) {
        // Without a further comma the position is npos, and substr(0, npos) takes all that
        // remains, so the last number needs no branch of its own. "-60,60,-60" leaves "60,-60",
        // then "-60", and yields three values.
        const size_t comma = rest.find(',');
        double value = 0.0;
        if (!ParseDouble(rest.substr(0, comma).c_str(), &value)) return false;
        values->push_back(value);
        if (comma == std::string::npos) return true;
        rest = rest.substr(comma + 1);
    }
}

// Exactly three numbers.
bool ParseTriple(const std::string& text, double values[3], std::string* reason) {
    // Parsing goes into a local list, so values is written only once exactly three numbers are
    // known to be there. The reason is set beforehand and means something only when the result is
    // false.
    std::vector<double> parsed;
    *reason = "three numbers X,Y,Z in metres";
    if (!ParseList(text, &parsed) || parsed.size() != 3) return false;
    for (size_t i = 0; i < 3; ++i) values[i] = parsed[i];
    return true;
}

// A NaN fails both comparisons and so counts as out of range.
bool InAzimuthRange(double azimuthDeg) { return azimuthDeg >= -90.0 && azimuthDeg <= 90.0; }

// What the command line fills in. The babble path stays outside RenderOptions because the renderer
// takes samples: RenderMain reads that file into options.babbleSource.
struct RenderCommand {
    RenderOptions options;
    std::string babblePath;
};

// The handlers store their values through pointers into *command, so command must stay alive and
// in place for as long as the parser may run them. Rules between two options are declared at the
// end; those that depend on an option's value are checked in RenderMain.
void DeclareOptions(OptionParser* parser, RenderCommand* command) {
    RenderOptions* options = &command->options;
    parser->tool = kTool;
    parser->usageLines = {"--azimuth DEG [options] HRIRS.sofa INPUT OUTPUT.wav",
                          "--path DEG,DEG[,...] [options] HRIRS.sofa INPUT OUTPUT.wav"};
    parser->description = kDescription;
    parser->notes = kNotes;
    AddNumber(parser, "--azimuth", "DEG", "a source standing at this azimuth",
              [options](double v) { options->azimuthDeg = v; }, -90.0, 90.0, "degrees");
    AddText(parser, "--path", "A,B,...",
            "a moving source: the azimuth goes linearly from each point to the next, the points spread evenly "
            "over the whole signal (for example --path -60,60,-60: from the left to the right and back)",
            [options](const std::string& v, std::string* reason) {
                *reason = "at least two azimuths, each -90 ... 90 degrees";
                // The list is written before it is judged, so a refused --path leaves its numbers
                // in options; RenderMain stops on a refusal and does not use them.
                if (!ParseList(v, &options->pathAzimuthsDeg) || options->pathAzimuthsDeg.size() < 2) return false;
                for (double azimuth : options->pathAzimuthsDeg)
                    if (!InAzimuthRange(azimuth)) return false;
                return true;
            });
    // Without this option snrDb keeps its infinite default, which means no noise.
    AddNumber(parser, "--snr", "DB",
              "add noise (--noise) DB below the mean power of the two ears (default: no noise)",
              [options](double v) { options->snrDb = v; }, kLowestSnrDb, kHighestSnrDb, "dB");
    AddNumber(parser, "--t60", "S",
              "add a synthetic diffuse reverberation tail (independent Gaussian noise per ear decaying 60 dB in "
              "S seconds, from 5 ms after the direct sound; default: none); with --room the room's T60",
              [options](double v) { options->t60Seconds = v; }, 0.0, 10.0, "s");
    // defaultText is only the text shown; the value itself comes from the initialiser in
    // RenderOptions (drrDb = 0.0). The same holds for the other options with a defaultText, so
    // both places must be kept equal.
    AddNumber(parser, "--drr", "DB", "direct-to-reverberant energy ratio of that tail",
              [options](double v) { options->drrDb = v; })
        .defaultText = "0";
    // Read as text because AddInteger hands over an int64_t, which ends at 9223372036854775807,
    // half way through the range of the uint64_t seed.
    AddText(parser, "--seed", "N", "seed of the noise and the tails",
            [options](const std::string& v, std::string* reason) {
                *reason = "a whole number, 0 ... 18446744073709551615";
                return ParseUint64(v.c_str(), &options->seed);
            })
        .defaultText = "1";
    AddInteger(parser, "--rate", "HZ", "output rate (default: the HRIR set's rate)",
               [options](int64_t v) { options->sampleRateHz = static_cast<int32_t>(v); }, kMinToolSampleRateHz,
               kMaxToolSampleRateHz, "Hz");
    AddText(parser, "--room", "L,W,H",
            "a shoebox room (metres, 1 ... 100 each; x along L, y along W, z up; the listener faces +x) by image "
            "sources: wall absorption from --t60 (required, Eyring), every image through the HRIR pair of its "
            "arrival direction (nearest azimuth and elevation) with fractional delay and 1/r up to 80 ms after "
            "the direct sound, then a diffuse tail (decaying noise from 12 directions round the head through "
            "their HRIRs) matched in level; --drr is not used",
            [options](const std::string& v, std::string* reason) {
                // Only the count of numbers is checked here. Sides outside 1 ... 100 m are refused
                // later by RoomImpulseResponse.
                options->inRoom = true;
                return ParseTriple(v, options->room.size, reason);
            });
    AddText(parser, "--listener", "X,Y,Z", "the listener in the room (default 0.4 L, W/2, 1.5 m)",
            [options](const std::string& v, std::string* reason) {
                // The flag makes ListenerPosition use these coordinates in place of its default.
                // They cannot be compared with the walls yet, as --room may come later on the
                // command line; SourcePosition does that.
                options->room.listenerGiven = true;
                return ParseTriple(v, options->room.listener, reason);
            });
    AddNumber(parser, "--distance", "M", "source distance from the listener at ear height, in the room",
              [options](double v) { options->room.distanceMetres = v; }, kNearestDistanceMetres,
              kFarthestDistanceMetres, "m")
        .defaultText = "1.5";
    AddChoice(parser, "--noise", "KIND",
              "what --snr adds: white (independent per ear), diffuse (12 independent noise sources round the "
              "head through their HRIRs) or babble (--talkers copies of the --babble file, each from elsewhere "
              "in it, round the head from 30 degrees, at 2 m through the room when there is one)",
              {"white", "diffuse", "babble"}, [options](const std::string& v) {
                  // Anything but the two names tested becomes White, so a kind added to the list
                  // of choices needs a branch here as well.
                  options->noise = v == "diffuse"   ? RenderOptions::Noise::Diffuse
                                   : v == "babble" ? RenderOptions::Noise::Babble
                                                   : RenderOptions::Noise::White;
              })
        .defaultText = "white";
    AddText(parser, "--babble", "FILE", "talker recording for --noise babble",
            [command](const std::string& v, std::string* reason) {
                *reason = "a file name";
                command->babblePath = v;
                return !v.empty();
            });
    AddInteger(parser, "--talkers", "N", "babble talkers",
               [options](int64_t v) { options->babbleTalkers = static_cast<int32_t>(v); }, 1, kMostTalkers)
        .defaultText = "6";
    AddNumber(parser, "--peak", "DBFS", "the louder ear's peak",
              [options](double v) { options->peakDbfs = v; }, kLowestPeakDbfs, kHighestPeakDbfs, "dBFS")
        .defaultText = "-3";
    // --noise needs --snr because the kind of noise has no effect while snrDb is infinite.
    OptionsExclude(parser, "--azimuth", "--path");
    OptionNeeds(parser, "--listener", "--room");
    OptionNeeds(parser, "--distance", "--room");
    OptionNeeds(parser, "--noise", "--snr");
}

// The length of a sound file in seconds, refused above kLongestInputSeconds.
bool CheckInputLength(const std::string& path, std::string* error) {
    // The length follows from the frame count and rate of the opened file, so an overlong one is
    // refused before its samples are loaded. At 44100 Hz, 26460000 frames make exactly 600 s and
    // still pass; one frame more does not.
    SoundReader reader;
    if (!OpenSoundReader(&reader, path, error)) return false;
    const double seconds = static_cast<double>(reader.frameCount) / reader.sampleRateHz;
    CloseSoundReader(&reader);
    if (seconds <= kLongestInputSeconds) return true;
    char text[96];
    // The path is joined on afterwards and not printed into the fixed buffer, where snprintf would
    // cut a long one short.
    std::snprintf(text, sizeof text, " is %.1f s long; at most %.0f s are rendered", seconds, kLongestInputSeconds);
    *error = QuotedForMessage(path) + text;
    return false;
}

// Checks the whole command line before it touches a file, then loads the HRIRs, opens the output,
// reads the sounds, renders and writes. Once the output is open, failures up to the rendering must
// leave through fail.
int RenderMain(int argc, char** argv) {
    RenderCommand command;
    RenderOptions& options = command.options;
    OptionParser parser;
    DeclareOptions(&parser, &command);
    ParsedCommandLine parsed;
    std::string error;
    const OptionParse outcome = ParseCommandLine(parser, argc, argv, &parsed, &error);
    if (AnswerHelpOrVersion(parser, outcome)) return 0;
    if (outcome == OptionParse::Refused) return ReportToolError(kTool, error);
    const std::vector<std::string>& paths = parsed.operands;
    // Too many operands are tested apart from too few so that the message can name the first
    // surplus one.
    if (paths.size() > 3) return ReportToolError(kTool, "unexpected argument " + QuotedForMessage(paths[3]));
    if (paths.size() != 3) return ReportToolError(kTool, "needs HRIRS.sofa, INPUT and OUTPUT.wav (see --help)");
    // azimuthDeg starts at 0, so without this check a forgotten direction would quietly render a
    // source in front.
    if (!OptionGiven(parsed, "--azimuth") && !OptionGiven(parsed, "--path"))
        return ReportToolError(kTool, "needs --azimuth DEG or --path DEG,DEG,...");
    const bool babble = options.noise == RenderOptions::Noise::Babble;
    // These options would otherwise be accepted and have no effect, since the babble file is read
    // only for babble noise.
    if (!babble && OptionGiven(parsed, "--babble")) return ReportToolError(kTool, "--babble needs --noise babble");
    if (!babble && OptionGiven(parsed, "--talkers")) return ReportToolError(kTool, "--talkers needs --noise babble");
    if (babble && command.babblePath.empty()) return ReportToolError(kTool, "--noise babble needs --babble FILE");
    // Only the presence of --t60 is tested here, as t60Seconds alone cannot tell an omitted option
    // from a given 0. The value is tested further down.
    if (options.inRoom && !OptionGiven(parsed, "--t60")) return ReportToolError(kTool, "--room needs --t60 S");

    HrirSet set;
    if (!LoadSofaHrirSet(paths[0], &set, &error)) return ReportToolError(kTool, error);
    // The output opens first, so an unwritable target fails before the work.
    OutputFile output;
    std::vector<std::string> inputs{paths[0], paths[1]};
    if (!command.babblePath.empty()) inputs.push_back(command.babblePath);
    if (!OpenOutput(&output, paths[2], inputs, &error)) return ReportToolError(kTool, error);
    std::vector<double> source;
    int32_t sourceRate = 0;
    // Gives up the opened output before reporting, which keeps the promise in kNotes that an error
    // writes nothing. It returns the exit status, so callers write return fail(...).
    const auto fail = [&](const std::string& message) {
        AbandonOutput(&output);
        return ReportToolError(kTool, message);
    };
    // The order matters: the length check short-circuits, so an overlong file is not read into
    // memory.
    if (!CheckInputLength(paths[1], &error) || !ReadMonoSoundFile(paths[1], &source, &sourceRate, &error))
        return fail(error);
    // --t60 accepts 0 because outside a room that means no reverberation. In a room the value is a
    // divisor in EyringAbsorption and must be positive.
    if (options.inRoom && !(options.t60Seconds > 0.0)) return fail("--room needs --t60 S above 0");
    if (babble) {
        int32_t babbleRate = 0;
        if (!CheckInputLength(command.babblePath, &error) ||
            !ReadMonoSoundFile(command.babblePath, &options.babbleSource, &babbleRate, &error))
            return fail(error);
        options.babbleRateHz = babbleRate;
        // This has to come before the silence test: all_of is true for an empty range, so an empty
        // file would be reported as silent.
        if (options.babbleSource.empty())
            return fail("the babble file " + QuotedForMessage(command.babblePath) + " holds no samples");
        // Silence has no power, so no gain could bring it to the level --snr asks for.
        if (std::all_of(options.babbleSource.begin(), options.babbleSource.end(), [](double x) { return x == 0.0; }))
            return fail("the babble file " + QuotedForMessage(command.babblePath) + " is silent");
    }
    std::vector<double> stereo;
    int32_t rate = 0;
    if (!RenderBinaural(set, source, sourceRate, options, &stereo, &rate, &error)) return fail(error);
    // The samples are interleaved, two to a frame: 96000 values are 48000 frames. The rate is the
    // one RenderBinaural reports back, as options.sampleRateHz may be 0.
    if (!WriteWav16(&output, stereo.data(), static_cast<int64_t>(stereo.size() / 2), 2, rate, &error))
        return ReportToolError(kTool, error);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Installed before RenderMain can open an output, so that no output exists without it.
    InstallOutputSignalCleanup();
    return RunToolMain(kTool, RenderMain, argc, argv);
}
