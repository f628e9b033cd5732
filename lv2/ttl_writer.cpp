// Writes the bundle's description (manifest.ttl and tavmir3d.ttl) from the
// port table, so that ranges and defaults always match what the plug-in
// applies. Run by the build: tavmir-lv2-ttl BUNDLE_FOLDER [with-ui]
#include <cstdio>
#include <cstring>
#include <string>

#include "lv2/lv2_ports.h"

namespace {

// The plug-in's version: the project's minor and patch numbers (an odd
// minor number marks a version in development, as LV2 reads it).
constexpr int kLv2MinorVersion = TAVMIR_VERSION_MINOR;
constexpr int kLv2MicroVersion = TAVMIR_VERSION_PATCH;

// Seventeen significant digits are enough for any finite double to read back as the same value, so
// 0.1 is written as 0.10000000000000001. Trailing zeros are dropped: 24000 comes out of snprintf
// as "24000" and leaves here as "24000.0", while a text such as "1e+20" stays as it is.
std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    std::string s = text;
    // Turtle reads a number without a point or exponent as an integer.
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

// Every number of a port passes through here, so its default, range and scale points share one
// notation. For an integer port the cast drops any fraction, towards zero: -1.0 becomes "-1".
std::string Value(const Lv2PortInfo& port, double value) {
    if (port.integer) return std::to_string(static_cast<long long>(value));
    return Number(value);
}

// Writes one port as a blank node in the object list that WritePlugin opens with lv2:port. Symbol,
// name and labels go between the quotes unescaped, so the table's texts must hold no quote or
// backslash.
void WritePort(std::FILE* out, const Lv2PortInfo& port, bool last) {
    const char* classes = "";
    switch (port.kind) {
        case Lv2PortKind::AudioIn: classes = "lv2:AudioPort, lv2:InputPort"; break;
        case Lv2PortKind::AudioOut: classes = "lv2:AudioPort, lv2:OutputPort"; break;
        case Lv2PortKind::ControlIn: classes = "lv2:ControlPort, lv2:InputPort"; break;
        case Lv2PortKind::ControlOut: classes = "lv2:ControlPort, lv2:OutputPort"; break;
    }
    std::fprintf(out, "    [\n        a %s ;\n        lv2:index %u ;\n        lv2:symbol \"%s\" ;\n"
                      "        lv2:name \"%s\" ;\n",
                 classes, port.index, port.symbol, port.name);
    // Audio ports carry no values; their range fields in the table are ignored.
    const bool control = port.kind == Lv2PortKind::ControlIn || port.kind == Lv2PortKind::ControlOut;
    if (control) {
        std::fprintf(out, "        lv2:default %s ;\n        lv2:minimum %s ;\n        lv2:maximum %s ;\n",
                     Value(port, port.defaultValue).c_str(), Value(port, port.minimum).c_str(),
                     Value(port, port.maximum).c_str());
        // A toggled port is announced as toggled only, even if its integer flag is set; that flag
        // still decides how its values are written.
        if (port.integer && !port.toggled) std::fprintf(out, "        lv2:portProperty lv2:integer ;\n");
        if (port.toggled) std::fprintf(out, "        lv2:portProperty lv2:toggled ;\n");
        if (port.enumeration) std::fprintf(out, "        lv2:portProperty lv2:enumeration ;\n");
        if (port.reportsLatency)
            std::fprintf(out, "        lv2:portProperty lv2:reportsLatency ;\n"
                              "        lv2:designation lv2:latency ;\n"
                              "        units:unit units:frame ;\n");
        // A count of 0 skips the loop, so scalePoints is not read for such a port.
        for (int32_t i = 0; i < port.scalePointCount; ++i) {
            std::fprintf(out, "        lv2:scalePoint [ rdfs:label \"%s\" ; rdf:value %s ] ;\n",
                         port.scalePoints[i].label, Value(port, port.scalePoints[i].value).c_str());
        }
    }
    // A comma leads to the next port; the full stop after the last one ends the whole plug-in
    // description, not just the port.
    std::fprintf(out, "    ]%s\n", last ? " ." : " ,");
}

// The manifest only names the plug-in, its binary and, if wanted, the UI, and refers to
// tavmir3d.ttl for the rest. The folder must exist already, as fopen creates none.
bool WriteManifest(const std::string& folder, bool withUi) {
    std::FILE* out = std::fopen((folder + "/manifest.ttl").c_str(), "w");
    if (out == nullptr) return false;
    std::fprintf(out,
                 "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                 "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                 "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n\n"
                 "<%s>\n    a lv2:Plugin ;\n    lv2:binary <%s> ;\n    rdfs:seeAlso <tavmir3d.ttl> .\n",
                 kLv2PluginUri, kLv2PluginBinary);
    if (withUi) {
        std::fprintf(out, "\n<%s>\n    a ui:X11UI ;\n    ui:binary <%s> ;\n    rdfs:seeAlso <tavmir3d.ttl> .\n",
                     kLv2UiUri, kLv2UiBinary);
    }
    // Closing flushes what is still buffered, so a disk that fills up at that point also gives
    // false.
    return std::fclose(out) == 0;
}

// Order matters here: the plug-in's statements end in semicolons and stay open until the last port
// closes them, so whatever belongs to the plug-in must be written before the ports.
bool WritePlugin(const std::string& folder, bool withUi) {
    std::FILE* out = std::fopen((folder + "/tavmir3d.ttl").c_str(), "w");
    if (out == nullptr) return false;
    std::fprintf(out,
                 "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                 "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                 "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                 "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                 "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                 "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                 "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
                 "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                 "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
                 "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n");
    std::fprintf(out,
                 "<%s>\n"
                 "    a lv2:Plugin, lv2:AnalyserPlugin ;\n"
                 "    doap:name \"Tavmir3D\" ;\n"
                 "    rdfs:comment \"Binaural sound-source localiser: passes both ears through unchanged and "
                 "estimates the azimuth of the source.\" ;\n"
                 "    lv2:project <urn:tavmir3d> ;\n"
                 "    doap:license <%s> ;\n"
                 "    lv2:minorVersion %d ;\n"
                 "    lv2:microVersion %d ;\n"
                 "    lv2:optionalFeature lv2:hardRTCapable, work:schedule, urid:map, <http://lv2plug.in/ns/ext/log#log> ;\n"
                 "    lv2:extensionData work:interface, state:interface ;\n",
                 kLv2PluginUri, kLv2LicenseUri, kLv2MinorVersion, kLv2MicroVersion);
    if (withUi) std::fprintf(out, "    ui:ui <%s> ;\n", kLv2UiUri);
    std::fprintf(out, "    lv2:port\n");
    const Lv2PortInfo* ports = Lv2Ports();
    // With 20 ports the last is i = 19, where i + 1 equals Lv2PortCount.
    for (uint32_t i = 0; i < Lv2PortCount; ++i) WritePort(out, ports[i], i + 1 == Lv2PortCount);
    // The maintainer is the project's (a doap:Project property); hosts find
    // it through lv2:project.
    std::fprintf(out, "\n<urn:tavmir3d>\n    a doap:Project ;\n    doap:name \"Tavmir3D\" ;\n"
                      "    doap:maintainer [ a foaf:Person ; foaf:name \"%s\" ] ;\n    doap:license <%s> .\n",
                 kLv2MaintainerName, kLv2LicenseUri);
    // A subject of its own, after the closed plug-in description. Instance access is required
    // because Instantiate in the UI returns null without it; parent and resize are optional
    // because the UI can show its own window instead.
    if (withUi) {
        std::fprintf(out,
                     "\n<%s>\n"
                     "    a ui:X11UI ;\n"
                     "    lv2:requiredFeature <http://lv2plug.in/ns/ext/instance-access> ;\n"
                     "    lv2:optionalFeature ui:parent, ui:resize, ui:noUserResize ;\n"
                     "    lv2:extensionData ui:showInterface, ui:idleInterface .\n",
                     kLv2UiUri);
    }
    return std::fclose(out) == 0;
}

}  // namespace

// Exit codes: 2 for a missing folder argument, 1 when a file can't be written, 0 when both are
// done.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tavmir-lv2-ttl BUNDLE_FOLDER [with-ui]\n");
        return 2;
    }
    const std::string folder = argv[1];
    // Any other second argument counts as no UI.
    const bool withUi = argc > 2 && std::strcmp(argv[2], "with-ui") == 0;
    // Both writers get the same withUi, so the two files agree on the UI. If the manifest fails,
    // the second file is not attempted.
    if (!WriteManifest(folder, withUi) || !WritePlugin(folder, withUi)) {
        std::fprintf(stderr, "tavmir-lv2-ttl: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
