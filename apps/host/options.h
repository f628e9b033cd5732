// Command line of tavmir-host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One --set request, split at its first '=': the property name (a label as
// registered, or a short alias) and the value text, parsed later by the
// property's registered type.
struct PropertySetting {
    std::string name;
    std::string value;
};

// The latest --snapshot-at time (about 31 years): its frame number fits
// any sample rate without overflow.
constexpr double kLatestSnapshotSeconds = 1e9;

struct HostOptions {
    std::string inputPath;        // stereo sound file; empty with --jack, may be empty with --list-properties
    std::string pluginPath;       // empty: Tavmir3D.so beside the executable
    int32_t hostBlockLength = 512;
    bool int32Scale = false;      // --int32: sample format 2, full scale 2147483392
    bool fast = false;            // no real-time pacing
    bool loop = false;            // repeat the input
    std::string outputPath;       // --out: the two output channels
    std::string snapshotPath;     // --snapshot: the dialog's picture at the end
    std::vector<double> snapshotTimesSeconds;   // --snapshot-at, ascending, at most kLatestSnapshotSeconds
    bool headless = false;
    std::vector<PropertySetting> settings;      // --set, in command-line order
    bool listProperties = false;
    bool debugOutput = false;
    bool showHelp = false;
    bool showVersion = false;
    // --jack: the input comes from JACK, the buffer is the host block.
    bool jack = false;
    std::string jackClientName = "tavmir-host";   // --jack-name
    std::string jackLeftSource;    // --connect LEFT,RIGHT; empty: the first two physical capture ports
    std::string jackRightSource;
};

constexpr int32_t kMaxHostBlockLength = 1 << 20;

// Parses argv[1..]. On failure returns false with a one-line reason.
bool ParseHostOptions(int argc, const char* const* argv, HostOptions* options, std::string* error);

const char* HostHelpText();

// Whether a file could be written at `path` (its folder exists and takes
// new files; an existing file there may be replaced), checked before a run
// so that a picture due at its end is not lost to a typing error. False
// with the system's reason.
bool CheckWritableTarget(const std::string& path, std::string* reason);

// FILE with the time put before its extension: "snap.png", 2.5 -> "snap-2.5s.png".
std::string TimedSnapshotPath(const std::string& path, double timeSeconds);
