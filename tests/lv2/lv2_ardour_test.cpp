// The plug-in in a DAW: a headless Ardour 7 session on its "None (Dummy)"
// back end, made with ardour7-lua (a stereo track with the plug-in inserted
// by URI), a talker rendered from +40 degrees placed on the track as an
// import would place it, exported through the plug-in with ardour7-export,
// and played once more by ardour7-lua, which reads the plug-in's outputs.
// Each Ardour program is a process of its own (one export per process), with
// a private configuration and home.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/program_runner.h"
#include "lv2/lv2_ports.h"
#include "lv2_programs.h"

namespace {

constexpr const char* kArdourLua = "/usr/bin/ardour7-lua";
constexpr const char* kArdourExport = "/usr/bin/ardour7-export";
constexpr const char* kEspeak = "/usr/bin/espeak-ng";
constexpr const char* kSofa = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
constexpr const char* kSessionName = "ears";
constexpr const char* kTrackName = "Binaural";
constexpr double kTalkerAzimuthDeg = 40.0;
constexpr int kSampleRateHz = 44100;   // the MIT set's rate: the rendering's
// Ardour 7's session time unit: superclock ticks per second.
constexpr int64_t kSuperclockPerSecond = 282240000;

struct Stereo {
    int sampleRateHz = 0;
    std::vector<float> left;
    std::vector<float> right;
};

bool ReadStereo(const std::filesystem::path& path, Stereo* sound) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return false;
    std::vector<float> frames(2 * static_cast<size_t>(info.frames));
    const bool read = info.channels == 2 && sf_readf_float(file, frames.data(), info.frames) == info.frames;
    sf_close(file);
    sound->sampleRateHz = info.samplerate;
    sound->left.clear();
    sound->right.clear();
    for (size_t i = 0; read && i < frames.size(); i += 2) {
        sound->left.push_back(frames[i]);
        sound->right.push_back(frames[i + 1]);
    }
    return read;
}

// One ear as Ardour keeps an imported channel: a mono 32-bit float file.
bool WriteMonoFloat(const std::filesystem::path& path, const std::vector<float>& samples, int rateHz) {
    SF_INFO info{};
    info.samplerate = rateHz;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    const auto count = static_cast<sf_count_t>(samples.size());
    const bool written = sf_writef_float(file, samples.data(), count) == count;
    return sf_close(file) == 0 && written;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The engine on the dummy back end at the session's rate; every script
// starts with it.
const char* const kStartEngine = R"lua(
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy back end")
AudioEngine:set_sample_rate(@RATE@)
assert(AudioEngine:start(false) == 0, "the engine did not start")
)lua";

// A new session with one stereo track and the plug-in inserted by URI.
const char* const kMakeSession = R"lua(
local s = create_session("@FOLDER@", "@NAME@", @RATE@)
assert(s, "no session")
local tracks = s:new_audio_track(2, 2, nil, 1, "@TRACK@", ARDOUR.PresentationInfo.max_order,
                                 ARDOUR.TrackMode.Normal, true, false)
local track = tracks:front()
local plugin = ARDOUR.LuaAPI.new_plugin(s, "@URI@", ARDOUR.PluginType.LV2, "")
assert(not plugin:isnil(), "the plug-in was not found")
assert(track:add_processor_by_index(plugin, 0, nil, true) == 0, "the plug-in was not inserted")
for _, info in ipairs(ARDOUR.LuaAPI.list_plugins():table()) do
  if info.unique_id == "@URI@" then print("maker: " .. info.creator) end
end
s:save_state("", false, false, false, false, false)
close_session()
print("made")
)lua";

// The saved session once more: the plug-in's state as loaded, then the
// transport rolled over the session and the outputs read as it plays
// (azimuth, peak, learned, by their place among the control ports), until
// the end is reached.
const char* const kPlaySession = R"lua(
local s = load_session("@FOLDER@", "@NAME@")
assert(s, "the session did not load")
local insert = s:route_by_name("@TRACK@"):nth_plugin(0)
assert(not insert:isnil(), "no plug-in on the track")
local plugin = insert:to_insert():plugin(0)
print("plugin: " .. plugin:unique_id() .. " active " .. tostring(insert:active()) ..
      " latency " .. insert:signal_latency())
local last = s:current_end_sample()
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
local polls = 0
while s:transport_sample() < last and polls < 2000 do
  ARDOUR.LuaAPI.usleep(20000)
  polls = polls + 1
  print(string.format("poll %d %.3f %.3f %.0f", s:transport_sample(),
        ARDOUR.LuaAPI.get_processor_param(insert, @AZIMUTH@, false),
        ARDOUR.LuaAPI.get_processor_param(insert, @PEAK@, false),
        ARDOUR.LuaAPI.get_processor_param(insert, @LEARNED@, false)))
end
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
close_session()
print("played")
)lua";

// Ardour numbers a plug-in's parameters by their place among its control
// ports, inputs and outputs together.
uint32_t ControlPlace(uint32_t port) {
    uint32_t place = 0;
    for (uint32_t i = 0; i < port; ++i) {
        const Lv2PortKind kind = Lv2Ports()[i].kind;
        place += kind == Lv2PortKind::ControlIn || kind == Lv2PortKind::ControlOut ? 1 : 0;
    }
    return place;
}

class Lv2InArdour : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_PROGRAM(kArdourLua);
        SKIP_WITHOUT_PROGRAM(kArdourExport);
        SKIP_WITHOUT_PROGRAM(kEspeak);
        SKIP_WITHOUT_PROGRAM(kSofa);
        scratch = FreshScratchFolder("lv2_ardour");
        const std::filesystem::path config = scratch / "config";
        std::filesystem::create_directories(config / "ardour7");
        std::filesystem::create_directories(scratch / "home");
        // The dummy back end is hidden unless the configuration shows it.
        std::ofstream(config / "ardour7" / "config")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Ardour><Config>"
               "<Option name=\"hide-dummy-backend\" value=\"0\"/></Config></Ardour>\n";
        environment = Lv2ProgramEnvironment({"XDG_CONFIG_HOME=" + config.string(), "HOME=" + (scratch / "home").string()});
        session = scratch / kSessionName;
    }

    ProgramResult RunScript(const std::string& name, const std::string& body) {
        std::string script = std::string(kStartEngine) + body;
        script = Replaced(script, "@RATE@", std::to_string(kSampleRateHz));
        script = Replaced(script, "@FOLDER@", session.string());
        script = Replaced(script, "@NAME@", kSessionName);
        script = Replaced(script, "@TRACK@", kTrackName);
        script = Replaced(script, "@URI@", kLv2PluginUri);
        script = Replaced(script, "@AZIMUTH@", std::to_string(ControlPlace(Lv2PortAzimuth)));
        script = Replaced(script, "@PEAK@", std::to_string(ControlPlace(Lv2PortPeak)));
        script = Replaced(script, "@LEARNED@", std::to_string(ControlPlace(Lv2PortLearned)));
        const std::filesystem::path path = scratch / (name + ".lua");
        std::ofstream(path) << script;
        return RunProgram(kArdourLua, {path.string()}, scratch, &environment);
    }

    std::filesystem::path scratch;
    std::filesystem::path session;
    std::vector<std::string> environment;
};

// The track's two channels as an import leaves them: two mono sources in
// the session's audio folder, a whole-file region over them, and a region
// of it on the track's playlist from the start, without fades (the talker's
// first and last samples untouched); the session range spans it.
bool PlaceRecording(const std::filesystem::path& session, const Stereo& sound, std::string* why) {
    const std::filesystem::path audio = session / "interchange" / kSessionName / "audiofiles";
    if (!WriteMonoFloat(audio / "talker-L.wav", sound.left, sound.sampleRateHz) ||
        !WriteMonoFloat(audio / "talker-R.wav", sound.right, sound.sampleRateHz)) {
        *why = "cannot write the sources into " + audio.string();
        return false;
    }
    const std::filesystem::path file = session / (std::string(kSessionName) + ".ardour");
    std::string xml = ReadWholeFile(file);
    const int64_t frames = static_cast<int64_t>(sound.left.size());
    const std::string length = "a" + std::to_string(frames * kSuperclockPerSecond / sound.sampleRateHz);
    auto region = [&](const char* name, const char* id, bool wholeFile) {
        return std::string("<Region name=\"") + name + "\" muted=\"0\" opaque=\"1\" locked=\"0\" video-locked=\"0\" automatic=\"" +
               (wholeFile ? "1" : "0") + "\" whole-file=\"" + (wholeFile ? "1" : "0") +
               "\" import=\"0\" external=\"0\" sync-marked=\"0\" left-of-split=\"0\" right-of-split=\"0\" hidden=\"0\" "
               "position-locked=\"0\" valid-transients=\"0\" start=\"a0\" length=\"" + length +
               "@a0\" sync-position=\"a0\" ancestral-start=\"a0\" ancestral-length=\"a0@a0\" stretch=\"1\" shift=\"1\" "
               "layering-index=\"0\" tags=\"\" contents=\"0\" envelope-active=\"0\" default-fade-in=\"0\" "
               "default-fade-out=\"0\" fade-in-active=\"0\" fade-out-active=\"0\" scale-amplitude=\"1\" id=\"" + id +
               "\" type=\"audio\" first-edit=\"nothing\" source-0=\"90001\" source-1=\"90002\" "
               "master-source-0=\"90001\" master-source-1=\"90002\" channels=\"2\"/>";
    };
    const struct {
        std::string empty;
        std::string filled;
    } edits[] = {
        {"<Sources/>",
         "<Sources><Source name=\"talker-L.wav\" type=\"audio\" flags=\"\" id=\"90001\" captured-for=\"\" channel=\"0\" "
         "origin=\"\" gain=\"1\"/><Source name=\"talker-R.wav\" type=\"audio\" flags=\"\" id=\"90002\" "
         "captured-for=\"\" channel=\"0\" origin=\"\" gain=\"1\"/></Sources>"},
        {"<Regions/>", "<Regions>" + region("talker", "90003", true) + "</Regions>"},
        {"<Locations/>", "<Locations><Location id=\"90005\" name=\"session\" start=\"a0\" end=\"" + length +
                             "\" flags=\"IsSessionRange\" locked=\"0\" timestamp=\"0\" cue=\"0\"/></Locations>"},
    };
    for (const auto& edit : edits) {
        const size_t at = xml.find(edit.empty);
        if (at == std::string::npos) {
            *why = "the session file has no " + edit.empty;
            return false;
        }
        xml.replace(at, edit.empty.size(), edit.filled);
    }
    // The track's playlist, empty so far.
    const std::string playlistStart = std::string("<Playlist id=\"");
    size_t at = xml.find(playlistStart);
    const size_t nameAt = at == std::string::npos ? at : xml.find(std::string("name=\"") + kTrackName + "\"", at);
    const size_t close = nameAt == std::string::npos ? nameAt : xml.find("/>", nameAt);
    if (close == std::string::npos || xml.find('>', nameAt) < close) {
        *why = "the session file has no empty playlist for the track";
        return false;
    }
    xml.replace(close, 2, ">" + region("talker.1", "90004", false) + "</Playlist>");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << xml;
    return true;
}

struct Poll {
    double azimuthDeg;
    double peak;
    bool learned;
};

std::vector<Poll> Polls(const std::string& out) {
    std::vector<Poll> polls;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("poll ", 0) != 0) continue;
        std::istringstream fields(line.substr(5));
        long long position = 0;
        Poll poll{};
        double learned = 0.0;
        if (fields >> position >> poll.azimuthDeg >> poll.peak >> learned) {
            poll.learned = learned == 1.0;
            polls.push_back(poll);
        }
    }
    return polls;
}

TEST_F(Lv2InArdour, AnExportThroughThePlugInIsBitIdenticalAndItsAzimuthFindsTheTalker) {
    // A talker (a sentence of the speech synthesiser's, not one the
    // analysis was tuned on) rendered from +40 degrees.
    const std::filesystem::path speech = scratch / "speech.wav";
    const std::filesystem::path ears = scratch / "ears.wav";
    const ProgramResult spoken = RunProgram(
        kEspeak, {"-v", "en+f3", "-w", speech.string(), "A quiet river carried seven paper boats past the old mill."},
        scratch, nullptr);
    ASSERT_EQ(spoken.exitStatus, 0) << spoken.err;
    const ProgramResult rendered =
        RunProgram(std::string(TAVMIR_BUILD_DIR) + "/tavmir-render",
                   {"--azimuth", "40", kSofa, speech.string(), ears.string()}, scratch, nullptr);
    ASSERT_EQ(rendered.exitStatus, 0) << rendered.err;
    Stereo talker;
    ASSERT_TRUE(ReadStereo(ears, &talker));
    ASSERT_EQ(talker.sampleRateHz, kSampleRateHz);

    const ProgramResult made = RunScript("make", kMakeSession);
    ASSERT_NE(made.out.find("made"), std::string::npos) << made.out << made.err;
    // Hosts show the maker the description names.
    EXPECT_NE(made.out.find(std::string("maker: ") + kLv2MaintainerName), std::string::npos) << made.out;
    std::string why;
    ASSERT_TRUE(PlaceRecording(session, talker, &why)) << why;

    // The plug-in is in the saved session, active.
    const std::string saved = ReadWholeFile(session / (std::string(kSessionName) + ".ardour"));
    const size_t processor = saved.find(std::string("unique-id=\"") + kLv2PluginUri + "\"");
    ASSERT_NE(processor, std::string::npos) << "the plug-in is not in the session";
    const size_t element = saved.rfind("<Processor ", processor);
    ASSERT_NE(element, std::string::npos);
    const std::string attributes = saved.substr(element, processor - element);
    EXPECT_NE(attributes.find("active=\"1\""), std::string::npos) << attributes;
    EXPECT_NE(attributes.find("type=\"lv2\""), std::string::npos) << attributes;

    // The master bus's output, as 32-bit float, is the input bit for bit.
    const std::filesystem::path exported = scratch / "exported.wav";
    // ardour7-export itself dies now and then at the start of an export
    // ("double free or corruption (!prev)"), on a session without the
    // plug-in as well (2 of 30 exports of such a session here, against 0 of
    // 30 with it): a run killed by a signal is made again, at most twice; an
    // exit status is kept.
    ProgramResult exportRun;
    for (int attempt = 0; attempt < 3; ++attempt) {
        exportRun = RunProgram(kArdourExport, {"-b", "float", "-o", exported.string(), session.string(), kSessionName},
                               scratch, &environment);
        if (exportRun.exitStatus != -1) break;
        std::printf("ardour7-export was killed (attempt %d): %s\n", attempt + 1, exportRun.err.c_str());
    }
    ASSERT_EQ(exportRun.exitStatus, 0) << exportRun.out << exportRun.err;
    Stereo output;
    ASSERT_TRUE(ReadStereo(exported, &output)) << exportRun.out << exportRun.err;
    EXPECT_EQ(output.sampleRateHz, kSampleRateHz);
    ASSERT_EQ(output.left.size(), talker.left.size());
    size_t differing = 0;
    for (size_t i = 0; i < talker.left.size(); ++i) {
        differing += std::memcmp(&talker.left[i], &output.left[i], sizeof(float)) != 0;
        differing += std::memcmp(&talker.right[i], &output.right[i], sizeof(float)) != 0;
    }
    EXPECT_EQ(differing, 0u) << "samples that differ from the input";

    // Played again: the plug-in as loaded, active, no latency, and its
    // azimuth output on the talker while it speaks.
    const ProgramResult played = RunScript("play", kPlaySession);
    ASSERT_NE(played.out.find("played"), std::string::npos) << played.out << played.err;
    EXPECT_NE(played.out.find(std::string("plugin: ") + kLv2PluginUri + " active true latency 0"), std::string::npos)
        << played.out;
    std::vector<double> learnedAzimuthsDeg;
    for (const Poll& poll : Polls(played.out))
        if (poll.learned) learnedAzimuthsDeg.push_back(poll.azimuthDeg);
    ASSERT_GE(learnedAzimuthsDeg.size(), 10u) << played.out;
    const auto near = std::count_if(learnedAzimuthsDeg.begin(), learnedAzimuthsDeg.end(),
                                    [](double a) { return std::fabs(a - kTalkerAzimuthDeg) <= 5.0; });
    std::printf("azimuth within 5 degrees of %+.0f in %td of %zu polls with an estimate\n", kTalkerAzimuthDeg, near,
                learnedAzimuthsDeg.size());
    std::sort(learnedAzimuthsDeg.begin(), learnedAzimuthsDeg.end());
    EXPECT_NEAR(learnedAzimuthsDeg[learnedAzimuthsDeg.size() / 2], kTalkerAzimuthDeg, 5.0);
    EXPECT_GE(static_cast<double>(near), 0.75 * static_cast<double>(learnedAzimuthsDeg.size()))
        << near << " of " << learnedAzimuthsDeg.size() << " polls within 5 degrees";
}

}  // namespace
