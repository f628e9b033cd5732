#include "apps/host/options.h"

#include "apps/host/property_sheet.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool ParseWholeInt(const std::string& text, long long* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    *value = parsed;
    return true;
}

bool ParseWholeDouble(const std::string& text, double* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(parsed)) return false;
    *value = parsed;
    return true;
}

// Options that take a value, as "--name VALUE" or "--name=VALUE".
bool TakesValue(const std::string& name) {
    static const char* const kWithValue[] = {"--plugin", "--host-block", "--out", "--snapshot", "--snapshot-at",
                                             "--set",    "--jack-name",  "--connect"};
    for (const char* candidate : kWithValue)
        if (name == candidate) return true;
    return false;
}

}  // namespace

bool ParseHostOptions(int argc, const char* const* argv, HostOptions* options, std::string* error) {
    *options = HostOptions{};
    bool onlyPositional = false;
    // Options that mean nothing with --jack, and the JACK ones without it.
    std::vector<std::string> fileOnly;
    std::vector<std::string> jackOnly;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (onlyPositional || word.empty() || word[0] != '-' || word == "-") {
            if (!options->inputPath.empty()) {
                *error = "more than one input file given (\"" + options->inputPath + "\" and \"" + word + "\")";
                return false;
            }
            options->inputPath = word;
            continue;
        }
        if (word == "--") {
            onlyPositional = true;
            continue;
        }
        std::string name = word;
        std::string value;
        bool hasValue = false;
        const size_t equals = word.find('=');
        if (word.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = word.substr(0, equals);
            value = word.substr(equals + 1);
            hasValue = true;
        }
        if (TakesValue(name)) {
            if (!hasValue) {
                if (i + 1 >= argc) {
                    *error = name + " needs a value";
                    return false;
                }
                value = argv[++i];
            }
        } else if (hasValue) {
            *error = name + " takes no value";
            return false;
        }

        if (name == "--plugin") {
            if (value.empty()) {
                *error = "--plugin needs a path";
                return false;
            }
            options->pluginPath = value;
        } else if (name == "--host-block") {
            long long length = 0;
            if (!ParseWholeInt(value, &length) || length < 1 || length > kMaxHostBlockLength) {
                *error = "--host-block needs a whole number from 1 to " + std::to_string(kMaxHostBlockLength) +
                         ", not \"" + value + "\"";
                return false;
            }
            options->hostBlockLength = static_cast<int32_t>(length);
            fileOnly.push_back(name);
        } else if (name == "--int32") {
            options->int32Scale = true;
        } else if (name == "--fast") {
            options->fast = true;
            fileOnly.push_back(name);
        } else if (name == "--loop") {
            options->loop = true;
            fileOnly.push_back(name);
        } else if (name == "--out") {
            if (value.empty()) {
                *error = "--out needs a file name";
                return false;
            }
            options->outputPath = value;
            fileOnly.push_back(name);
        } else if (name == "--jack") {
            options->jack = true;
        } else if (name == "--jack-name") {
            if (value.empty()) {
                *error = "--jack-name needs a client name";
                return false;
            }
            options->jackClientName = value;
            jackOnly.push_back(name);
        } else if (name == "--connect") {
            const size_t comma = value.find(',');
            if (comma == std::string::npos || comma == 0 || comma + 1 == value.size() ||
                value.find(',', comma + 1) != std::string::npos) {
                *error = "--connect needs LEFT_PORT,RIGHT_PORT, not \"" + value + "\"";
                return false;
            }
            options->jackLeftSource = value.substr(0, comma);
            options->jackRightSource = value.substr(comma + 1);
            jackOnly.push_back(name);
        } else if (name == "--snapshot") {
            if (value.empty()) {
                *error = "--snapshot needs a file name";
                return false;
            }
            options->snapshotPath = value;
        } else if (name == "--snapshot-at") {
            double seconds = 0.0;
            if (!ParseWholeDouble(value, &seconds) || seconds < 0.0) {
                *error = "--snapshot-at needs a time in seconds, 0 or more, not \"" + value + "\"";
                return false;
            }
            if (seconds > kLatestSnapshotSeconds) {
                char text[160];
                std::snprintf(text, sizeof text, "--snapshot-at %.6g is later than any run (at most %.0f s)", seconds,
                              kLatestSnapshotSeconds);
                *error = text;
                return false;
            }
            options->snapshotTimesSeconds.push_back(seconds);
        } else if (name == "--headless") {
            options->headless = true;
        } else if (name == "--set") {
            const size_t split = value.find('=');
            if (split == std::string::npos || split == 0) {
                *error = "--set needs LABEL=VALUE, not \"" + value + "\"";
                return false;
            }
            options->settings.push_back({value.substr(0, split), value.substr(split + 1)});
        } else if (name == "--list-properties") {
            options->listProperties = true;
        } else if (name == "--debug-output") {
            options->debugOutput = true;
        } else if (name == "--help" || name == "-h") {
            options->showHelp = true;
        } else {
            *error = "unknown option " + name + " (see --help)";
            return false;
        }
    }
    if (options->showHelp) return true;
    if (options->jack) {
        if (!options->inputPath.empty()) {
            *error = "--jack takes its input from JACK, not from \"" + options->inputPath + "\"";
            return false;
        }
        if (!fileOnly.empty()) {
            *error = fileOnly.front() + " has no meaning with --jack";
            return false;
        }
    } else if (!jackOnly.empty()) {
        *error = jackOnly.front() + " needs --jack";
        return false;
    }
    if (options->inputPath.empty() && !options->listProperties && !options->jack) {
        *error = "no input file given (see --help)";
        return false;
    }
    if (!options->snapshotTimesSeconds.empty() && options->snapshotPath.empty()) {
        *error = "--snapshot-at needs --snapshot FILE to name the pictures";
        return false;
    }
    std::sort(options->snapshotTimesSeconds.begin(), options->snapshotTimesSeconds.end());
    options->snapshotTimesSeconds.erase(
        std::unique(options->snapshotTimesSeconds.begin(), options->snapshotTimesSeconds.end()),
        options->snapshotTimesSeconds.end());
    return true;
}

bool CheckWritableTarget(const std::string& path, std::string* reason) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    struct stat status {};
    int problem = 0;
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
    static const std::string text =
        std::string("usage: tavmir-host [options] INPUT\n"
           "       tavmir-host --jack [--jack-name NAME] [--connect LEFT_PORT,RIGHT_PORT] [options]\n"
           "Loads the Tavmir3D plug-in, shows its dialog and plays the stereo file INPUT\n"
           "(channel 0 left ear, channel 1 right ear) through it; with --jack it runs as a\n"
           "JACK client instead, live, until 'quit'.\n"
           "\n"
           "  --plugin PATH          the plug-in (default: Tavmir3D.so beside this program)\n"
           "  --host-block N         samples per channel in each Process call (default 512)\n"
           "  --int32                32-bit integer sample format (default: 16-bit scale)\n"
           "  --fast                 process as fast as possible instead of in real time\n"
           "  --loop                 repeat the input until 'quit'\n"
           "  --out FILE             write the two output channels to FILE\n"
           "  --snapshot FILE.png    save the dialog's picture at the end\n"
           "  --snapshot-at SECONDS  also save it at that time of the input, as FILE-<t>s.png\n"
           "                         (repeatable)\n"
           "  --headless             no window on screen, even with DISPLAY set\n"
           "  --set \"LABEL=VALUE\"    set a property before processing starts (repeatable;\n"
           "                         LABEL as registered or a short alias)\n"
           "  --list-properties      print the property sheet and exit (INPUT optional;\n"
           "                         without it the stream is 44100 Hz)\n"
           "  --debug-output         print the plug-in's debugger output on stderr (with\n"
           "                         --jack also the stream and the buffers processed and\n"
           "                         passed by)\n"
           "  --jack                 a JACK client: input ports left_ear and right_ear,\n"
           "                         output ports left_ear_out and right_ear_out (the\n"
           "                         pass-through); JACK's buffer is the host block and\n"
           "                         --snapshot-at counts from the activation\n"
           "  --jack-name NAME       the client name (default tavmir-host)\n"
           "  --connect LEFT,RIGHT   connect the inputs to these ports (default: the first\n"
           "                         two physical capture ports)\n"
           "  --help                 this text\n"
           "\n"
           "Aliases: ") + PropertyAliasList() + ".\n" +
        "While it runs, stdin takes: list, get NAME, set NAME VALUE, start, stop, quit\n"
           "(NAME: an alias or a quoted label).\n";
    return text.c_str();
}

std::string TimedSnapshotPath(const std::string& path, double timeSeconds) {
    char timeText[64];
    std::snprintf(timeText, sizeof timeText, "-%gs", timeSeconds);
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && dot > 0 &&
                              (slash == std::string::npos || dot > slash + 1);
    if (!hasExtension) return path + timeText;
    return path.substr(0, dot) + timeText + path.substr(dot);
}
