/*
 * Turns the command line into a HostOptions, and answers two path questions about snapshots.
 * DeclareOptions gives the parser one setter per option, each writing through a pointer into the
 * HostOptions it was handed, so that struct must outlive the parser's use. ParseHostOptions runs
 * those setters through ParseCommandLine and then checks what no single option can see, such as a
 * missing input file. HostHelpText feeds the same declarations to the help text, so an option
 * added in DeclareOptions appears in both.
 */
#include "apps/host/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apps/common/jack_client.h"
#include "apps/common/option_parser.h"
#include "apps/common/tool_support.h"
#include "apps/host/property_sheet.h"

namespace {

constexpr const char* kTool = "tavmir-host";

constexpr const char kDescription[] =
    "Loads the Tavmir3D plug-in, shows its dialog and plays the stereo file INPUT\n"
    "(channel 0 left ear, channel 1 right ear) through it; with --jack it runs as a\n"
    "JACK client instead, live, until 'quit'.\n";

// Follows the generated alias lines in the notes, which is why NAME can be explained here as an
// alias.
constexpr const char kNotesAfterAliases[] =
    "While it runs, stdin takes: list, get NAME, set NAME VALUE, start, stop, quit\n"
    "(NAME: an alias or a quoted label). Values and paths longer than 200\n"
    "characters are cut in messages.\n";

// A path or name: refused when empty, with what it should be.
OptionDeclaration& AddName(OptionParser* parser, const char* name, const char* valueName, const char* help,
                    const char* what, std::string* target) {
    // The setter itself accepts whatever it is given; the refusal of an empty text hangs on
    // needsText below.
    OptionDeclaration& declaration = AddText(parser, name, valueName, help, [target](const std::string& v, std::string*) {
        *target = v;
        return true;
    });
    declaration.needsText = what;
    return declaration;
}

// A client name JACK takes: not empty, not too long.
void AddJackName(OptionParser* parser, const char* help, std::string* target) {
    AddText(parser, "--jack-name", "NAME", help, [target](const std::string& v, std::string* reason) {
        // Reason and target are both filled before the length is checked, so only the return value
        // tells whether the name was accepted. The length counts bytes, not letters.
        const int32_t longest = LongestJackClientName();
        *reason = "name too long: JACK takes at most " + std::to_string(longest) + " characters";
        *target = v;
        return static_cast<int32_t>(v.size()) <= longest;
    }).needsText = "a client name";
}

void DeclareOptions(OptionParser* parser, HostOptions* options) {
    parser->tool = kTool;
    parser->usageLines = {"[options] INPUT",
                          "--jack [--jack-name NAME] [--connect LEFT,RIGHT] [options]"};
    parser->description = kDescription;
    // The alias part is generated, so only the text after it is kept by hand.
    parser->notes = PropertyAliasLines("Aliases: ", "", ".") + kNotesAfterAliases;
    AddName(parser, "--plugin", "PATH", "the plug-in (default: Tavmir3D.so beside this program)", "a path",
            &options->pluginPath);
    // The bounds, 1 to 1048576, keep the value within int32_t, so the cast loses nothing. The
    // default text repeats the initial value of hostBlockLength in HostOptions; change the two
    // together.
    AddInteger(parser, "--host-block", "N", "samples per channel in each Process call",
               [options](int64_t v) { options->hostBlockLength = static_cast<int32_t>(v); }, 1, kMaxHostBlockLength)
        .defaultText = "512";
    // RunHost takes 2147483392 as full scale with this flag and 32768 without it.
    AddFlag(parser, "--int32", "32-bit integer sample format (default: 16-bit scale)",
            [options] { options->int32Scale = true; });
    AddFlag(parser, "--fast", "process as fast as possible instead of in real time", [options] { options->fast = true; });
    AddFlag(parser, "--loop", "repeat the input until 'quit'", [options] { options->loop = true; });
    AddName(parser, "--out", "FILE", "write the two output channels to FILE", "a file name", &options->outputPath);
    AddName(parser, "--snapshot", "FILE.png", "save the dialog's picture at the end", "a file name",
            &options->snapshotPath);
    AddText(parser, "--snapshot-at", "SECONDS", "also save it at that time of the input, as FILE-<t>s.png",
            [options](const std::string& v, std::string* reason) {
                double seconds = 0.0;
                *reason = "a time in seconds, 0 or more";
                if (!ParseDouble(v.c_str(), &seconds) || seconds < 0.0) return false;
                // Later, RunHost multiplies the time by the sample rate and rounds it to an
                // int64_t: at 48000 Hz the limit of 1e9 s becomes 4.8e13 frames, which still fits.
                if (seconds > kLatestSnapshotSeconds) {
                    char text[96];
                    std::snprintf(text, sizeof text, "later than any run: at most %.0f s", kLatestSnapshotSeconds);
                    *reason = text;
                    return false;
                }
                // Kept in command-line order for now; ParseHostOptions sorts the list once parsing
                // is done.
                options->snapshotTimesSeconds.push_back(seconds);
                return true;
            })
        .repeatable = true;
    AddFlag(parser, "--headless", "no window on screen, even with DISPLAY set", [options] { options->headless = true; });
    AddText(parser, "--set", "LABEL=VALUE",
            "set a property before processing starts (LABEL as registered or a short alias)",
            [options](const std::string& v, std::string* reason) {
                *reason = "LABEL=VALUE";
                // Splitting at the first '=' lets the value hold more of them: "dbdir=/a=b" gives
                // the name "dbdir" and the value "/a=b". "=5" is refused for want of a name, while
                // "db=" passes with an empty value.
                const size_t split = v.find('=');
                if (split == std::string::npos || split == 0) return false;
                // RunHost applies the settings in this order, so of two for the same property the
                // later one is applied last.
                options->settings.push_back({v.substr(0, split), v.substr(split + 1)});
                return true;
            })
        .repeatable = true;
    // RunHost prints the sheet after applying the --set values, so the listing comes from a sheet
    // they have already reached.
    AddFlag(parser, "--list-properties",
            "print the property sheet and exit (INPUT optional; without it the stream is 44100 Hz)",
            [options] { options->listProperties = true; });
    AddFlag(parser, "--debug-output",
            "print the plug-in's debugger output on stderr (with --jack also the stream and the buffers "
            "processed and passed by)",
            [options] { options->debugOutput = true; });
    AddFlag(parser, "--jack",
            "a JACK client: input ports left_ear and right_ear, output ports left_ear_out and right_ear_out "
            "(the pass-through); JACK's buffer is the host block and --snapshot-at counts from the activation",
            [options] { options->jack = true; });
    AddJackName(parser, "the client name (default tavmir-host)", &options->jackClientName);
    AddText(parser, "--connect", "LEFT,RIGHT",
            "connect the inputs to these ports (default: the first two physical capture ports)",
            [options](const std::string& v, std::string* reason) {
                *reason = "LEFT_PORT,RIGHT_PORT";
                // Exactly one comma with text on both sides is accepted: "a:1,b:2" passes, while
                // ",b:2", "a:1," and "a,b,c" are refused. A port whose name holds a comma
                // therefore cannot be given here.
                const size_t comma = v.find(',');
                if (comma == std::string::npos || comma == 0 || comma + 1 == v.size() ||
                    v.find(',', comma + 1) != std::string::npos)
                    return false;
                options->jackLeftSource = v.substr(0, comma);
                options->jackRightSource = v.substr(comma + 1);
                return true;
            });
    // With --jack the server sets the block length and the file runner is never started, so these
    // four would have no effect.
    for (const char* fileOnly : {"--host-block", "--fast", "--loop", "--out"})
        OptionMeaninglessWith(parser, fileOnly, "--jack");
    OptionNeeds(parser, "--jack-name", "--jack");
    OptionNeeds(parser, "--connect", "--jack");
    // The timed pictures take their names from the --snapshot path through TimedSnapshotPath.
    OptionNeeds(parser, "--snapshot-at", "--snapshot");
}

}  // namespace

// Clears *options first, so nothing from an earlier call remains. True also covers --help and
// --version, so the caller must look at showHelp and showVersion before using the rest.
bool ParseHostOptions(int argc, const char* const* argv, HostOptions* options, std::string* error) {
    *options = HostOptions{};
    OptionParser parser;
    DeclareOptions(&parser, options);
    ParsedCommandLine parsed;
    const OptionParse outcome = ParseCommandLine(parser, argc, argv, &parsed, error);
    options->showHelp = outcome == OptionParse::Help;
    options->showVersion = outcome == OptionParse::Version;
    // Help and version leave before the checks below, so "--help" works without INPUT. For a
    // refused command line the reason comes from ParseCommandLine.
    if (outcome != OptionParse::Run) return outcome != OptionParse::Refused;
    if (parsed.operands.size() > 1) {
        *error = "more than one input file given (" + QuotedForMessage(parsed.operands[0], '"') + " and " +
                 QuotedForMessage(parsed.operands[1], '"') + ")";
        return false;
    }
    if (!parsed.operands.empty()) options->inputPath = parsed.operands[0];
    if (options->jack && !options->inputPath.empty()) {
        *error = "--jack takes its input from JACK, not from " + QuotedForMessage(options->inputPath, '"');
        return false;
    }
    // Only --list-properties and --jack can do without a file.
    if (options->inputPath.empty() && !options->listProperties && !options->jack) {
        *error = "no input file given (see --help)";
        return false;
    }
    // std::unique drops only neighbouring duplicates, so the sort must come first: 5, 2.5, 5
    // becomes 2.5, 5. The runners' frame lists are built from this one and need its ascending
    // order.
    std::sort(options->snapshotTimesSeconds.begin(), options->snapshotTimesSeconds.end());
    options->snapshotTimesSeconds.erase(
        std::unique(options->snapshotTimesSeconds.begin(), options->snapshotTimesSeconds.end()),
        options->snapshotTimesSeconds.end());
    return true;
}

bool CheckWritableTarget(const std::string& path, std::string* reason) {
    const size_t slash = path.find_last_of('/');
    // The slash stays on the folder, so "/snap.png" gives "/" and not an empty path; a bare
    // "snap.png" gives ".".
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    struct stat status {};
    int problem = 0;
    // Each test relies on the one before, and errno is read straight after the call that set it.
    // The folder needs write permission to take a new entry and search permission to reach it,
    // even when the target exists. If the last stat fails, as for a file not there yet, the
    // problem stays 0; an existing directory gives EISDIR.
    if (stat(folder.c_str(), &status) != 0)
        problem = errno;
    else if (!S_ISDIR(status.st_mode))
        problem = ENOTDIR;
    else if (access(folder.c_str(), W_OK | X_OK) != 0)
        problem = errno;
    else if (stat(path.c_str(), &status) == 0)
        problem = S_ISDIR(status.st_mode) ? EISDIR : access(path.c_str(), W_OK) != 0 ? errno : 0;
    if (problem != 0) *reason = std::strerror(problem);
    return problem == 0;
}

const char* HostHelpText() {
    // Built on the first call and kept until the process ends, so the returned pointer stays
    // valid. The local HostOptions only gives the setters something to point at; no command line
    // is parsed here.
    static const std::string text = [] {
        OptionParser parser;
        HostOptions options;
        DeclareOptions(&parser, &options);
        return OptionHelpText(parser);
    }();
    return text.c_str();
}

std::string TimedSnapshotPath(const std::string& path, double timeSeconds) {
    char timeText[64];
    // %g drops trailing zeros and keeps six significant digits: 3.0 gives "-3s", 1000000 gives
    // "-1e+06s".
    std::snprintf(timeText, sizeof timeText, "-%gs", timeSeconds);
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot counts only inside the file name and not as its first character. "out.d/snap" has no
    // extension and becomes "out.d/snap-3s"; "out/.png" becomes "out/.png-3s".
    const bool hasExtension = dot != std::string::npos && dot > 0 &&
                              (slash == std::string::npos || dot > slash + 1);
    if (!hasExtension) return path + timeText;
    return path.substr(0, dot) + timeText + path.substr(dot);
}
