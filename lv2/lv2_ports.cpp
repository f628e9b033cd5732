/*
 * Builds the description of the plug-in's ports: kind, symbol, name, range, default and named
 * values. The table is filled once, on the first call of Lv2Ports, and is read-only from then on.
 * Each entry sits at its own port number, so a caller can index it directly, as Instantiate does
 * when it forms the state keys from the symbols. Changing a control's symbol therefore loses the
 * value saved under the old one.
 */
#include "lv2/lv2_ports.h"

#include <iterator>

#include "database/database_folder.h"
#include "dsp/analysis_settings.h"
#include "dsp/settings_limits.h"
#include "effect/property_ids.h"

namespace {

// Picking the first point later on leaves the loaded database alone, because ApplySettings does
// not send that value to the effect. A further database needs an entry here, a new maximum on its
// port and a name in the log's table.
constexpr Lv2ScalePoint kDatabasePoints[] = {
    {"start-up choice", kLv2DatabaseStartupChoice},
    {"MIT", kDatabaseMit},
    {"CIPIC", kDatabaseCipic},
    {"CIAIR", kDatabaseCiair},
};
// The values have gaps: 3, for example, lies in the port's range but has no point.
constexpr Lv2ScalePoint kGraphCountPoints[] = {{"1", 1},  {"2", 2},   {"4", 4},  {"6", 6},
                                               {"9", 9},  {"12", 12}, {"16", 16}};
constexpr Lv2ScalePoint kOffOnPoints[] = {{"Off", 0}, {"On", 1}};
constexpr Lv2ScalePoint kModelPoints[] = {{"Database", 0}, {"Trained", 1}};
constexpr Lv2ScalePoint kStylePoints[] = {{"Waterfall", 0}, {"Map", 1}};

// The empty braces give the fields not set here a defined value, so an audio port carries no stray
// range or flags.
Lv2PortInfo Audio(uint32_t index, Lv2PortKind kind, const char* symbol, const char* name) {
    Lv2PortInfo port{};
    port.index = index;
    port.kind = kind;
    port.symbol = symbol;
    port.name = name;
    return port;
}

// The three numbers are in the order minimum, default, maximum; being of one type, swapped ones
// still compile.
Lv2PortInfo Control(uint32_t index, Lv2PortKind kind, const char* symbol, const char* name, double minimum,
                    double defaultValue, double maximum) {
    Lv2PortInfo port = Audio(index, kind, symbol, name);
    port.minimum = minimum;
    port.defaultValue = defaultValue;
    port.maximum = maximum;
    return port;
}

struct PortTable {
    Lv2PortInfo ports[Lv2PortCount];

    PortTable() {
        // Defaults are taken from a fresh AnalysisSettings so that they match what the effect
        // starts with. If one differed, the first Activate would take the untouched control for a
        // moved one and send it.
        const AnalysisSettings defaults;
        ports[Lv2PortLeftIn] = Audio(Lv2PortLeftIn, Lv2PortKind::AudioIn, "left_ear", "Left ear");
        ports[Lv2PortRightIn] = Audio(Lv2PortRightIn, Lv2PortKind::AudioIn, "right_ear", "Right ear");
        ports[Lv2PortLeftOut] = Audio(Lv2PortLeftOut, Lv2PortKind::AudioOut, "left_ear_out", "Left ear out");
        ports[Lv2PortRightOut] = Audio(Lv2PortRightOut, Lv2PortKind::AudioOut, "right_ear_out", "Right ear out");

        // The reference names the table's slot, and the assignment replaces the whole entry, so
        // flags and scale points have to be set after it.
        Lv2PortInfo& block = ports[Lv2PortBlockSize];
        block = Control(Lv2PortBlockSize, Lv2PortKind::ControlIn, "block_size", "Block Size", 1,
                        defaults.frameLength, kMaxBlockSize);
        block.integer = true;

        Lv2PortInfo& bands = ports[Lv2PortBandCount];
        bands = Control(Lv2PortBandCount, Lv2PortKind::ControlIn, "bands", "Bands for Gammatone filters",
                        kMinBandCount, defaults.bandCount, kMaxBandCount);
        bands.integer = true;

        Lv2PortInfo& low = ports[Lv2PortLowFrequency];
        // The low edge stops one minimum gap short of the top and the high edge starts one gap
        // above the bottom, so either extreme leaves room for the other.
        low = Control(Lv2PortLowFrequency, Lv2PortKind::ControlIn, "low_frequency", "Low Freq for Gammatone filters [Hz]",
                      kMinLowFrequencyHz, defaults.lowFrequencyHz, kLv2MaxFrequencyHz - kMinFrequencyGapHz);

        Lv2PortInfo& high = ports[Lv2PortHighFrequency];
        high = Control(Lv2PortHighFrequency, Lv2PortKind::ControlIn, "high_frequency",
                       "High Freq for Gammatone filters [Hz]", kMinLowFrequencyHz + kMinFrequencyGapHz,
                       defaults.highFrequencyHz, kLv2MaxFrequencyHz);

        // The clamp itself supplies the ends of the range: a value from below and one from above
        // come back as its limits. This holds as long as those limits lie within -1 to 2.
        ports[Lv2PortSharpness] = Control(Lv2PortSharpness, Lv2PortKind::ControlIn, "sharpness", "Sharpness",
                                          ClampSharpness(-1.0), defaults.sharpness, ClampSharpness(2.0));

        Lv2PortInfo& database = ports[Lv2PortDatabase];
        database = Control(Lv2PortDatabase, Lv2PortKind::ControlIn, "database", "Data Base",
                           kLv2DatabaseStartupChoice, kLv2DatabaseStartupChoice, kDatabaseCiair);
        database.integer = true;
        database.enumeration = true;
        database.scalePoints = kDatabasePoints;
        database.scalePointCount = static_cast<int32_t>(std::size(kDatabasePoints));

        // EffectSettings reads the graph count from the display settings, not from
        // AnalysisSettings, so the default is a literal to be kept equal to theirs.
        Lv2PortInfo& graphs = ports[Lv2PortGraphCount];
        graphs = Control(Lv2PortGraphCount, Lv2PortKind::ControlIn, "graphs", "Num Graphs to view", 1, 1,
                         kGraphCountLimit);
        graphs.integer = true;
        graphs.enumeration = true;
        graphs.scalePoints = kGraphCountPoints;
        graphs.scalePointCount = static_cast<int32_t>(std::size(kGraphCountPoints));

        Lv2PortInfo& cues = ports[Lv2PortCueSelection];
        cues = Control(Lv2PortCueSelection, Lv2PortKind::ControlIn, "cue_selection", "Cue Selection", 0,
                       static_cast<int32_t>(defaults.cues), 1);
        cues.integer = true;
        cues.enumeration = true;
        cues.scalePoints = kOffOnPoints;
        cues.scalePointCount = static_cast<int32_t>(std::size(kOffOnPoints));

        Lv2PortInfo& model = ports[Lv2PortModel];
        model = Control(Lv2PortModel, Lv2PortKind::ControlIn, "model", "Localisation Model", 0,
                        static_cast<int32_t>(defaults.model), 1);
        model.integer = true;
        model.enumeration = true;
        model.scalePoints = kModelPoints;
        model.scalePointCount = static_cast<int32_t>(std::size(kModelPoints));

        ports[Lv2PortTrackSeconds] = Control(Lv2PortTrackSeconds, Lv2PortKind::ControlIn, "track_seconds",
                                             "Track Time [s]", 0.0, defaults.trackSeconds, kMaxTrackSeconds);

        Lv2PortInfo& style = ports[Lv2PortGraphStyle];
        style = Control(Lv2PortGraphStyle, Lv2PortKind::ControlIn, "graph_style", "Graph Style", 0, 0, 1);
        style.integer = true;
        style.enumeration = true;
        style.scalePoints = kStylePoints;
        style.scalePointCount = static_cast<int32_t>(std::size(kStylePoints));

        Lv2PortInfo& azimuth = ports[Lv2PortAzimuth];
        azimuth = Control(Lv2PortAzimuth, Lv2PortKind::ControlOut, "azimuth", "Azimuth [deg]", -90.0, 0.0, 90.0);
        ports[Lv2PortPeak] = Control(Lv2PortPeak, Lv2PortKind::ControlOut, "peak", "Peak probability", 0.0, 0.0, 1.0);
        Lv2PortInfo& learned = ports[Lv2PortLearned];
        learned = Control(Lv2PortLearned, Lv2PortKind::ControlOut, "learned", "Frame learned something", 0, 0, 1);
        learned.toggled = true;
        learned.integer = true;
        // ProcessGatheredBlock also writes 0 here when nothing is tracked, so a reading of 0 does
        // not prove a track at 0 degrees.
        ports[Lv2PortTrackedAzimuth] = Control(Lv2PortTrackedAzimuth, Lv2PortKind::ControlOut, "tracked_azimuth",
                                               "Tracked azimuth [deg]", -90.0, 0.0, 90.0);
        // Run writes 0 here, as it copies the audio straight through within the same call.
        Lv2PortInfo& latency = ports[Lv2PortLatency];
        latency = Control(Lv2PortLatency, Lv2PortKind::ControlOut, "latency", "Latency", 0, 0, kLv2MaxLatencyFrames);
        latency.integer = true;
        latency.reportsLatency = true;
    }
};

}  // namespace

const Lv2PortInfo* Lv2Ports() {
    // A local static is built once even when several threads make the first call, and it stays in
    // place until the program or library ends, so the returned pointer can be kept.
    static const PortTable table;
    return table.ports;
}
