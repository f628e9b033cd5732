// The bundle as the LV2 project's own programs see it: the validator, the
// plug-in lister and describer, and lv2apply's pass-through of a binaural
// recording.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "apps/program_runner.h"
#include "lv2/lv2_ports.h"
#include "lv2_programs.h"

namespace {

std::vector<std::string> BundleDescriptions() {
    return {Lv2Bundle() + "/manifest.ttl", Lv2Bundle() + "/tavmir3d.ttl"};
}

TEST(Lv2Bundle, ValidatesWithoutErrorAndIsListedAndDescribedWithEveryPort) {
    SKIP_WITHOUT_PROGRAM("/usr/bin/lv2_validate");
    SKIP_WITHOUT_PROGRAM("/usr/bin/lv2ls");
    SKIP_WITHOUT_PROGRAM("/usr/bin/lv2info");
    const auto scratch = FreshScratchFolder("lv2_tools");
    const std::vector<std::string> environment = Lv2ProgramEnvironment();

    const ProgramResult validated = RunProgram("/usr/bin/lv2_validate", BundleDescriptions(), scratch, &environment);
    EXPECT_EQ(validated.exitStatus, 0) << validated.out << validated.err;
    EXPECT_NE(validated.out.find("Found 0 errors"), std::string::npos) << validated.out << validated.err;

    const ProgramResult listed = RunProgram("/usr/bin/lv2ls", {}, scratch, &environment);
    ASSERT_EQ(listed.exitStatus, 0) << listed.err;
    EXPECT_EQ(listed.out, std::string(kLv2PluginUri) + "\n");

    const ProgramResult described = RunProgram("/usr/bin/lv2info", {kLv2PluginUri}, scratch, &environment);
    ASSERT_EQ(described.exitStatus, 0) << described.err;
    EXPECT_NE(described.out.find(kLv2UiUri), std::string::npos);
    EXPECT_NE(described.out.find("Has latency:       yes"), std::string::npos) << described.out;
    EXPECT_NE(described.out.find(std::string("Author:            ") + kLv2MaintainerName + "\n"), std::string::npos)
        << described.out;
    // Every port, in order, with the table's symbol and, for controls, its
    // range and default as the plug-in applies them.
    size_t at = 0;
    const Lv2PortInfo* ports = Lv2Ports();
    for (uint32_t i = 0; i < Lv2PortCount; ++i) {
        const Lv2PortInfo& port = ports[i];
        at = described.out.find("Port " + std::to_string(i) + ":", at);
        ASSERT_NE(at, std::string::npos) << "port " << i;
        const size_t end = described.out.find("\tPort ", at + 1);
        const std::string block = described.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        EXPECT_NE(block.find(std::string("Symbol:      ") + port.symbol + "\n"), std::string::npos) << block;
        if (port.kind == Lv2PortKind::ControlIn || port.kind == Lv2PortKind::ControlOut) {
            char expected[160];
            std::snprintf(expected, sizeof expected, "Minimum:     %f\n\t\tMaximum:     %f\n\t\tDefault:     %f\n",
                          port.minimum, port.maximum, port.defaultValue);
            EXPECT_NE(block.find(expected), std::string::npos) << block << "\nwanted:\n" << expected;
        }
    }
}

// A two-ear recording (the right ear a delayed, quieter copy of the left)
// as 32-bit float, written by libsndfile as lv2apply writes its output.
bool WriteRecording(const std::string& path, int frames) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    std::mt19937 random(3);
    std::normal_distribution<float> gauss(0.0f, 0.2f);
    std::vector<float> samples(2 * static_cast<size_t>(frames));
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = (i % 2 == 0) ? gauss(random) : (i >= 21 ? 0.5f * samples[i - 21] : 0.0f);
    }
    const bool written = sf_writef_float(file, samples.data(), frames) == frames;
    return sf_close(file) == 0 && written;
}

// libsndfile stamps its PEAK chunk with the time of writing; that field
// aside, the files must be the same byte for byte.
std::string WithoutPeakTime(std::string file) {
    const size_t peak = file.find("PEAK");
    if (peak != std::string::npos && peak + 16 <= file.size()) file.replace(peak + 12, 4, 4, '\0');
    return file;
}

TEST(Lv2Bundle, Lv2applyWritesAFileIdenticalToItsInput) {
    SKIP_WITHOUT_PROGRAM("/usr/bin/lv2apply");
    const auto scratch = FreshScratchFolder("lv2_apply");
    const std::string input = (scratch / "binaural.wav").string();
    const std::string output = (scratch / "passed.wav").string();
    ASSERT_TRUE(WriteRecording(input, 3 * 44100 + 123));
    const std::vector<std::string> environment = Lv2ProgramEnvironment();
    // Defaults, then settings that re-make the analysis' buffers, with the
    // cue selection on.
    for (const std::vector<std::string>& controls :
         {std::vector<std::string>{}, std::vector<std::string>{"-c", "bands", "5", "-c", "block_size", "4000", "-c", "cue_selection", "1"}}) {
        std::vector<std::string> arguments{"-i", input, "-o", output};
        arguments.insert(arguments.end(), controls.begin(), controls.end());
        arguments.push_back(kLv2PluginUri);
        const ProgramResult applied = RunProgram("/usr/bin/lv2apply", arguments, scratch, &environment);
        ASSERT_EQ(applied.exitStatus, 0) << applied.err;
        EXPECT_TRUE(WithoutPeakTime(ReadWholeFile(input)) == WithoutPeakTime(ReadWholeFile(output)))
            << "the output differs from the input";
    }
}

}  // namespace
