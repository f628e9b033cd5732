// The LV2 face's ports and URIs: one table from which the plug-in reads its
// controls and the bundle's description is written, with every range and
// default taken from the analysis' own defaults and the shared limits.
#pragma once

#include <cstdint>

inline constexpr const char* kLv2PluginUri = "urn:tavmir3d:localiser";
inline constexpr const char* kLv2UiUri = "urn:tavmir3d:localiser:ui";
inline constexpr const char* kLv2StateUriPrefix = "urn:tavmir3d:localiser:state#";
inline constexpr const char* kLv2PluginBinary = "tavmir3d.so";
inline constexpr const char* kLv2UiBinary = "tavmir3d_ui.so";
// Who answers for the plug-in and under which licence, as hosts show them.
inline constexpr const char* kLv2MaintainerName = "Tavmir3D developers";
inline constexpr const char* kLv2LicenseUri = "http://opensource.org/licenses/isc";

enum Lv2PortIndex : uint32_t {
    Lv2PortLeftIn = 0,
    Lv2PortRightIn,
    Lv2PortLeftOut,
    Lv2PortRightOut,
    Lv2PortBlockSize,
    Lv2PortBandCount,
    Lv2PortLowFrequency,
    Lv2PortHighFrequency,
    Lv2PortSharpness,
    Lv2PortDatabase,
    Lv2PortGraphCount,
    Lv2PortCueSelection,
    Lv2PortModel,
    Lv2PortTrackSeconds,
    Lv2PortGraphStyle,
    Lv2PortAzimuth,
    Lv2PortPeak,
    Lv2PortLearned,
    Lv2PortTrackedAzimuth,
    Lv2PortLatency,
    Lv2PortCount
};
constexpr uint32_t kLv2FirstControlInput = Lv2PortBlockSize;
constexpr uint32_t kLv2ControlInputCount = Lv2PortGraphStyle - Lv2PortBlockSize + 1;

// The "Data Base" control's value for the start-up choice (the first setup
// file present, as the effect picks it when it is made).
constexpr int32_t kLv2DatabaseStartupChoice = -1;
// Upper end of the frequency controls: half the highest common rate. The
// effect still limits the high frequency to half the stream's rate.
constexpr double kLv2MaxFrequencyHz = 24000.0;
// Upper end of the latency output's range, in frames: the longest analysis
// frame (the pass-through itself never delays; the output is always 0).
constexpr double kLv2MaxLatencyFrames = 1 << 20;

enum class Lv2PortKind { AudioIn, AudioOut, ControlIn, ControlOut };

struct Lv2ScalePoint {
    const char* label;
    double value;
};

struct Lv2PortInfo {
    uint32_t index;
    Lv2PortKind kind;
    const char* symbol;
    const char* name;
    double minimum;
    double defaultValue;
    double maximum;
    bool integer;
    bool toggled;
    bool enumeration;       // only the scale points are valid values
    bool reportsLatency;
    const Lv2ScalePoint* scalePoints;
    int32_t scalePointCount;
};

// Every port in index order (Lv2PortCount entries). [any thread]
const Lv2PortInfo* Lv2Ports();
