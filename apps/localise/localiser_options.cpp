// tavmir-localise's command line.
#include <string>

#include "apps/common/jack_client.h"
#include "apps/common/option_parser.h"
#include "apps/common/tool_support.h"
#include "apps/localise/batch_run.h"
#include "apps/localise/localiser_run.h"
#include "dsp/settings_limits.h"
#include "dsp/source_peaks.h"

namespace {

// Used twice: as the parser's tool name, and as the word ParseLocaliserArguments puts in the
// program's place before the caller's arguments.
constexpr const char* kTool = "tavmir-localise";
// 1048576 rows. Being far below the int32_t maximum, it also keeps the narrowing cast in the
// --queue-rows handler exact.
constexpr int32_t kMaxQueueRows = 1 << 20;
// Inclusive: 3600 itself is accepted by --track. The same figure is written out in that option's
// help and refusal text, which have to change with it.
constexpr double kLongestTrackSeconds = 3600.0;

// The block of 512 named here matches the default of hostBlockLength in LocaliserAnalysisSetup. It
// is plain text, so a new default there has to be carried over by hand.
constexpr const char kDescription[] =
    "Localises the sound in a binaural recording (any stereo file libsndfile\n"
    "reads; channel 0 the left ear, channel 1 the right ear), or live as a JACK\n"
    "client. The samples are fed at the 16-bit integer scale through the\n"
    "localiser's analysis in host blocks of 512 (live: JACK's buffers, on JACK's\n"
    "process thread), exactly as the plug-in processes them.\n";

// These ranges are prose that no code in this unit enforces. The help lines of the AddSetting
// calls repeat them, so a changed limit has to be written in both places.
constexpr const char kNotes[] =
    "Settings are applied in the order given and limited as the plug-in's\n"
    "properties limit them (a block of 13 ms ... 1048576 samples, 1 ... 128\n"
    "bands, low at least 10 Hz and below high, high above low and at most half\n"
    "the rate, sharpness 0 ... 1; the default high limit follows the input's\n"
    "rate); a value that is limited is reported on stderr with the value used.\n"
    "The CSV is never written onto the input or the database; an existing file\n"
    "is replaced only when the new one is complete. When the reader of stdout\n"
    "leaves, the run ends there with status 0. On any error nothing is written\n"
    "and the exit status is 2.\n";

// Declares an option that records a change instead of applying it. Each use appends to
// options->analysis.changes, so repeats are kept and the command line's order survives. That order
// matters because low and high limit each other: with high at 3000, "--low 4000 --high 5000" first
// limits low to 2999, whereas "--high 5000 --low 4000" gets both values.
void AddSetting(OptionParser* parser, LocaliserOptions* options, const char* name, const char* valueName,
                const char* help, const char* defaultText, AnalysisSetting setting, bool whole) {
    // Captures by value, because the handler runs during parsing, after this function's parameters
    // are gone. The copied options pointer still refers to the caller's object, which must outlive
    // any parse.
    const auto record = [options, setting](double value) {
        LocaliserSettingChange change;
        change.setting = setting;
        change.value = value;
        options->analysis.changes.push_back(change);
    };
    // Both kinds end in the same double; whole numbers convert exactly up to 2^53. No range is
    // passed, unlike for --queue-rows, so that an out-of-range setting can reach the analysis and
    // be limited and reported there.
    OptionDeclaration& declaration = whole ? AddInteger(parser, name, valueName, help,
                                          [record](int64_t v) { record(static_cast<double>(v)); })
                             : AddNumber(parser, name, valueName, help, record);
    // Only a text: no change is recorded for an option that is not given, so the value in force
    // then is the analysis' own default. The two have to be kept equal by hand.
    declaration.defaultText = defaultText;
}

// Ties every option to the field it fills, for both the help text and the real parse. Handlers
// write straight into *options while the words are read. A text handler sets *reason before it
// tests the value, so the reason has meaning only when the handler returns false.
void DeclareOptions(OptionParser* parser, LocaliserOptions* options) {
    parser->tool = kTool;
    parser->usageLines = {"[options] [--csv FILE|-] [--osc HOST:PORT] INPUT",
                          "--jack [--jack-name NAME] [--connect L,R] [options]"};
    parser->description = kDescription;
    parser->notes = kNotes;
    AddText(parser, "--db", "FILE",
            "feature database to read; without it the Database folder beside this program (installed: "
            "PREFIX/share/tavmir3d/Database) is searched: "
            "SetupTavmir_CIPIC.dat first, then MIT, CIPIC, CIAIR (rejected files are skipped)",
            [options](const std::string& v, std::string* reason) {
                *reason = "a file name";
                options->analysis.databasePath = v;
                // Empty is refused because an empty databasePath already means the startup search;
                // passing it on would silently read some other database than the one asked for.
                return !v.empty();
            });
    AddSetting(parser, options, "--block-size", "N", "analysis frame length in samples, limited to 13 ms ... 1048576",
               "2200", AnalysisSetting::FrameLength, true);
    AddSetting(parser, options, "--bands", "N", "gammatone bands, limited to 1 ... 128", "16",
               AnalysisSetting::BandCount, true);
    AddSetting(parser, options, "--low", "HZ", "lowest centre frequency, limited to 10 Hz ... high - 1", "80",
               AnalysisSetting::LowFrequency, false);
    AddSetting(parser, options, "--high", "HZ", "upper filterbank limit, limited to low + 1 ... half the rate",
               "3000", AnalysisSetting::HighFrequency, false);
    AddSetting(parser, options, "--sharpness", "X", "divisor of the probability formula, limited to 0 ... 1", "0.9",
               AnalysisSetting::Sharpness, false);
    AddChoice(parser, "--cues", "MODE",
              "plain: the cues as the plug-in takes them by default; robust: an event's cues count only at onsets "
              "where both ears agree, and bands vote alike whatever their power",
              {"plain", "robust"}, [options](const std::string& v) { options->analysis.robustCues = v == "robust"; })
        .defaultText = "plain";
    AddText(parser, "--track", "SECONDS",
            "also follow the talker: the broadband probabilities of the frames that learned something "
            "integrated with this time constant (above 0, at most 3600 s); its peak is track_deg",
            [options](const std::string& v, std::string* reason) {
                *reason = "seconds, above 0 and at most 3600";
                double seconds = 0.0;
                // Written as !(seconds > 0.0) so that NaN is refused too; infinity fails the upper
                // test. Zero has to be refused because trackSeconds 0 means no tracking.
                if (!ParseDouble(v.c_str(), &seconds) || !(seconds > 0.0) || seconds > kLongestTrackSeconds)
                    return false;
                options->analysis.trackSeconds = seconds;
                return true;
            });
    AddChoice(parser, "--model", "M",
              "database: the database's scores make the broadband column; trained: the trained model's "
              "posteriors, per 10 ms frame that passes its no-target gate",
              {"database", "trained"}, [options](const std::string& v) { options->analysis.trainedModel = v == "trained"; })
        .defaultText = "database";
    AddText(parser, "--model-file", "FILE", "the trained model (default Models/tavmir-model.tvm beside this program)",
            [options](const std::string& v, std::string* reason) {
                *reason = "a file name";
                options->analysis.modelPath = v;
                // An empty modelPath stands for the default model beside the program, so an empty
                // name cannot be taken as a file.
                return !v.empty();
            });
    AddText(parser, "--sources", "N",
            "name the N (1 ... 8) strongest sources: per frame from the track (or a 0.5 s integral without "
            "--track) in columns source1_deg ..., and for the whole input in the summary line 'sources:'; "
            "peaks within 15 deg of a stronger one are not counted",
            [options](const std::string& v, std::string* reason) {
                *reason = "a whole number 1 ... 8";
                int32_t count = 0;
                // Zero is refused because sourceCount 0 means the feature is off. The upper bound
                // protects FrameRow::sourceDeg, which has room for kMaxSources values.
                if (!ParseInt32(v.c_str(), &count) || count < 1 || count > kMaxSources) return false;
                options->analysis.sourceCount = count;
                return true;
            });
    // The accepted names come from FilterPathNames, so the list has one home. Without the option
    // filterPath stays empty, which selects the plug-in's own choice. A listed name can still be
    // unavailable on this processor; that is not tested here.
    AddChoice(parser, "--filter-path", "NAME",
              "band filter code (default: the one the plug-in uses on this processor; an unavailable one is an "
              "error)",
              FilterPathNames(), [options](const std::string& v) { options->analysis.filterPath = v; });
    AddFlag(parser, "--spread",
            "analyse each frame over the host blocks that follow it, as the plug-in does (same results)",
            [options] { options->analysis.spreadFrames = true; });
    AddText(parser, "--csv", "FILE",
            "one row per analysis frame: frame,time_s,azimuth_deg,peak,level_db[,track_deg] (azimuth and value "
            "of the largest broadband probability, the azimuth empty when the frame learned nothing: silent, or "
            "no band scored above 1; time_s the end of the frame; level_db the RMS of the louder ear in dB full "
            "scale; track_deg empty until the first frame that learned). '-' writes to stdout as the frames "
            "complete, one row at a time.",
            [options](const std::string& v, std::string* reason) {
                *reason = "a file name or -";
                // "-" is stored like any other name; telling standard output from a file is left
                // to whoever reads csvPath.
                options->csvPath = v;
                return !v.empty();
            });
    AddChoice(parser, "--format", "F", "csv, or jsonl: one JSON object per line with the same fields",
              {"csv", "jsonl"},
              [options](const std::string& v) { options->format = v == "jsonl" ? RowFormat::Jsonl : RowFormat::Csv; })
        .defaultText = "csv";
    AddText(parser, "--plot", "FILE.png",
            "a picture of the whole run, written at its end: a time x azimuth map of the broadband "
            "probabilities with a colour bar, the frames' estimates as dots and the --track line",
            [options](const std::string& v, std::string* reason) {
                *reason = "a file name";
                options->plotPath = v;
                return !v.empty();
            });
    AddText(parser, "--osc", "HOST:PORT",
            "one OSC message per frame over UDP: /tavmir/azimuth with azimuth (deg; NaN when the frame learned "
            "nothing), peak, level (dB) and time (s), four floats; with --track a fifth, the tracked azimuth",
            [options](const std::string& v, std::string* reason) {
                *reason = "HOST:PORT, the port 1 ... 65535";
                std::string host, port;
                options->oscDestination = v;
                // The split serves only as a check: host and port are thrown away, and the
                // destination is kept as the whole text.
                return SplitOscDestination(v, &host, &port);
            });
    AddFlag(parser, "--jack",
            "live input: JACK client ports left_ear and right_ear (by default connected to the first two "
            "physical capture ports); runs until SIGINT or SIGTERM (exit 0) or the server stops (exit 2)",
            [options] { options->jack = true; });
    AddText(parser, "--jack-name", "NAME", "the client name (default tavmir-localise)",
            [options](const std::string& v, std::string* reason) {
                // Asked for inside the handler, so declaring the options or printing the help does
                // not make this call. The limit is compared with the name's size in bytes, which
                // for UTF-8 text can exceed its number of letters.
                const int32_t longest = LongestJackClientName();
                *reason = "name too long: JACK takes at most " + std::to_string(longest) + " characters";
                options->jackClientName = v;
                return static_cast<int32_t>(v.size()) <= longest;
            })
        .needsText = "a client name";
    AddText(parser, "--connect", "L,R", "connect left_ear to port L and right_ear to port R",
            [options](const std::string& v, std::string* reason) {
                *reason = "LEFT_PORT,RIGHT_PORT";
                const size_t comma = v.find(',');
                // Exactly one comma with text on both sides: "a,b" passes, while "ab", ",b", "a,"
                // and "a,b,c" are refused. A port whose name contains a comma therefore cannot be
                // given. The npos test comes first because npos + 1 would wrap to 0.
                if (comma == std::string::npos || comma == 0 || comma + 1 >= v.size() ||
                    v.find(',', comma + 1) != std::string::npos)
                    return false;
                options->jackLeftSource = v.substr(0, comma);
                options->jackRightSource = v.substr(comma + 1);
                return true;
            });
    // The range 1 ... kMaxQueueRows is handed to the parser, which is what lets the handler narrow
    // the value without a test of its own.
    AddInteger(parser, "--queue-rows", "N",
               "live: rows held per output for a slow reader; further rows are dropped and counted",
               [options](int64_t v) { options->queueRows = static_cast<int32_t>(v); }, 1, kMaxQueueRows)
        .defaultText = "256";
    DeclareBatchOptions(parser, &options->batch);
    // --format describes the rows that --csv writes, and the three options below concern live
    // input alone, so each is tied to the option that gives it something to act on.
    OptionNeeds(parser, "--format", "--csv");
    OptionNeeds(parser, "--jack-name", "--jack");
    OptionNeeds(parser, "--connect", "--jack");
    OptionNeeds(parser, "--queue-rows", "--jack");
}

}  // namespace

const char* LocaliserHelpText() {
    // Built once, at the first call, and kept for the rest of the program, so the returned pointer
    // stays valid. The local options object only gives the handlers something to point at; no
    // words are parsed here, so it may end with the lambda.
    static const std::string text = [] {
        OptionParser parser;
        LocaliserOptions options;
        DeclareOptions(&parser, &options);
        return OptionHelpText(parser);
    }();
    return text.c_str();
}

// True means the command line was understood, which includes a request for help or the version:
// the caller has to look at showHelp and showVersion before it starts a run. False means refused,
// with the reason in *error. *options is reset first, so nothing from an earlier call remains.
bool ParseLocaliserArguments(int argc, const char* const* argv, LocaliserOptions* options, std::string* error) {
    *options = LocaliserOptions();
    OptionParser parser;
    DeclareOptions(&parser, options);
    // argv must hold the arguments alone, since the program's word is added here. The vector
    // borrows the caller's pointers without copying any text.
    std::vector<const char*> words{kTool};
    words.insert(words.end(), argv, argv + argc);
    ParsedCommandLine parsed;
    const OptionParse outcome =
        ParseCommandLine(parser, static_cast<int>(words.size()), words.data(), &parsed, error);
    options->showHelp = outcome == OptionParse::Help;
    options->showVersion = outcome == OptionParse::Version;
    // Help and version leave with true before the operand checks, so "--help" without an INPUT is
    // not refused. A refusal leaves with false.
    if (outcome != OptionParse::Run) return outcome != OptionParse::Refused;
    options->inputPaths = parsed.operands;
    if (!CheckBatchOptions(*options, parsed.operands, error)) return false;
    if (!parsed.operands.empty()) options->inputPath = parsed.operands[0];
    // With an output folder the run is a batch, whose operands CheckBatchOptions has already
    // passed; the single-run rules below do not apply to it.
    if (!options->batch.outDir.empty()) return true;
    // From here a single run needs exactly one kind of input: this test refuses JACK together with
    // a file, the next one refuses neither.
    if (options->jack && !parsed.operands.empty()) {
        *error = "--jack takes its input from JACK, not from " + QuotedForMessage(options->inputPath);
        return false;
    }
    if (parsed.operands.empty() && !options->jack) {
        *error = "needs an INPUT sound file or --jack (see --help)";
        return false;
    }
    return true;
}
