// The plug-in live in jalv (the console host that prints control outputs)
// on a JACK server of the test's own: fed a binaural noise from +40 degrees,
// its azimuth output settles there; a band-count change sent while it runs
// leaves the pass-through unbroken and the outputs going on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "apps/host/host_environment.h"
#include "apps/jack_test_support.h"
#include "apps/program_runner.h"
#include "lv2/lv2_ports.h"
#include "lv2_programs.h"

namespace {

using namespace std::chrono_literals;
using namespace jack_test;

// jalv prints through stdio: line-buffered, its lines reach the file as they come.
constexpr const char* kStdbuf = "/usr/bin/stdbuf";
constexpr const char* kClient = "tavmir-lv2";

using JalvProcess = PipedProgram;

JalvProcess SpawnJalv(const std::filesystem::path& folder, const std::string& server) {
    return SpawnPiped({kStdbuf, "-oL", kJalv, "-p", "-x", "-n", kClient, "-c", "track_seconds=0.5", kLv2PluginUri},
                      Lv2ProgramEnvironment({"JACK_DEFAULT_SERVER=" + server}, folder), folder / "jalv.stdout",
                      folder / "jalv.stderr");
}

// The values jalv printed for one control output ("symbol = value" lines).
std::vector<double> PrintedValues(const std::string& out, const std::string& symbol) {
    std::vector<double> values;
    std::istringstream lines(out);
    std::string line;
    const std::string prefix = symbol + " = ";
    while (std::getline(lines, line)) {
        const size_t at = line.find(prefix);
        if (at == 0 || (at != std::string::npos && line.compare(0, 2, "> ") == 0 && at == 2))
            values.push_back(std::atof(line.c_str() + at + prefix.size()));
    }
    return values;
}

bool Tell(const JalvProcess& jalv, const std::string& line) {
    const std::string text = line + "\n";
    return write(jalv.stdinFd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Asks jalv's console for the control outputs ("monitors") until it has
// printed `count` values of `symbol` (bounded). Each answer is one sample of
// the outputs as the plug-in holds them.
bool SampleOutputsUntil(const JalvProcess& jalv, const std::string& symbol, size_t count, Clock::duration limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (PrintedValues(ReadWholeFile(jalv.outPath), symbol).size() < count) {
        if (Clock::now() > deadline || waitpid(jalv.pid, nullptr, WNOHANG) != 0) return false;
        if (!Tell(jalv, "monitors")) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::string FirstSound(const Recorder& recorder) {
    const int64_t recorded = recorder.frames.load();
    for (int64_t k = 0; k < recorded; ++k) {
        if (recorder.ears[0][k] != 0.0f || recorder.ears[1][k] != 0.0f) {
            return "sound at " + std::to_string(k) + ": " + std::to_string(recorder.ears[0][k]) + ", " +
                   std::to_string(recorder.ears[1][k]);
        }
    }
    return "none";
}

class Lv2JalvTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_PROGRAM(kJalv);
        SKIP_WITHOUT_PROGRAM(kStdbuf);
        folder = TestFolder("lv2_jalv");
        std::filesystem::remove_all(folder);   // no reports of an earlier run
        std::filesystem::create_directories(folder);
        ASSERT_NO_FATAL_FAILURE(StartJackRig(&rig, folder));
    }
    void TearDown() override {
        if (jalv.pid > 0) {
            kill(jalv.pid, SIGKILL);
            waitpid(jalv.pid, nullptr, 0);
        }
        if (jalv.stdinFd >= 0) close(jalv.stdinFd);
        StopJackRig(&rig);
    }

    std::filesystem::path folder;
    JackRig rig;
    JalvProcess jalv;
};

TEST_F(Lv2JalvTest, AzimuthSettlesOnTheSourceAndABandChangeKeepsAudioAndOutputsGoing) {
    jalv = SpawnJalv(folder, rig.server.name);
    ASSERT_GT(jalv.pid, 0);
    const std::string client = kClient;
    // Silence until every connection is made: the ports are joined one at a
    // time, and no cycle may carry one ear without the other.
    rig.player.playing.store(false);
    const Clock::time_point deadline = Clock::now() + 30s;
    while (jack_connect(rig.player.client, "tavmir-test-player:left", (client + ":left_ear").c_str()) != 0) {
        ASSERT_LT(Clock::now(), deadline) << "jalv never became active: " << ReadWholeFile(jalv.errPath);
        ASSERT_EQ(waitpid(jalv.pid, nullptr, WNOHANG), 0) << "jalv ended: " << ReadWholeFile(jalv.errPath);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(jack_connect(rig.player.client, "tavmir-test-player:right", (client + ":right_ear").c_str()), 0);
    ASSERT_EQ(jack_connect(rig.recorder.client, (client + ":left_ear_out").c_str(), "tavmir-test-recorder:left"), 0);
    ASSERT_EQ(jack_connect(rig.recorder.client, (client + ":right_ear_out").c_str(), "tavmir-test-recorder:right"), 0);
    rig.player.playing.store(true);

    // Until the first frames with an estimate have come out, then 60 samples.
    const Clock::time_point estimateDeadline = Clock::now() + 60s;
    for (;;) {
        const size_t learnedBefore = PrintedValues(ReadWholeFile(jalv.outPath), "learned").size();
        ASSERT_TRUE(SampleOutputsUntil(jalv, "learned", learnedBefore + 1, estimateDeadline - Clock::now()))
            << ReadWholeFile(jalv.outPath) << ReadWholeFile(jalv.errPath);
        const std::vector<double> learned = PrintedValues(ReadWholeFile(jalv.outPath), "learned");
        if (!learned.empty() && learned.back() == 1.0) break;
    }
    const size_t firstSample = PrintedValues(ReadWholeFile(jalv.outPath), "azimuth").size() - 1;
    ASSERT_TRUE(SampleOutputsUntil(jalv, "azimuth", firstSample + 60, 60s)) << ReadWholeFile(jalv.errPath);
    const size_t beforeChange = PrintedValues(ReadWholeFile(jalv.outPath), "peak").size();
    ASSERT_TRUE(Tell(jalv, "bands = 8"));
    ASSERT_TRUE(SampleOutputsUntil(jalv, "peak", beforeChange + 60, 60s)) << ReadWholeFile(jalv.errPath);
    const int64_t heardBeforeQuit = rig.recorder.frames.load();
    kill(jalv.pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(jalv.pid, &status, 0), jalv.pid);
    jalv.pid = -1;

    const std::string out = ReadWholeFile(jalv.outPath);
    EXPECT_NE(out.find("bands = 8"), std::string::npos) << out;
    std::map<double, int> counts;
    const std::vector<double> azimuths = PrintedValues(out, "azimuth");
    for (size_t i = firstSample; i < azimuths.size(); ++i) ++counts[azimuths[i]];
    ASSERT_FALSE(counts.empty()) << out;
    double mode = 0.0;
    int most = 0;
    for (const auto& [azimuth, count] : counts) {
        if (count > most) {
            most = count;
            mode = azimuth;
        }
    }
    EXPECT_NEAR(mode, kSourceAzimuthDeg, 5.0) << out;
    // Tracked from the start (track_seconds 0.5): the tracked output sits on the source too.
    const std::vector<double> tracked = PrintedValues(out, "tracked_azimuth");
    ASSERT_GT(tracked.size(), firstSample + 60) << out;
    int32_t trackedNear = 0;
    for (size_t i = firstSample + 30; i < firstSample + 60; ++i)
        trackedNear += std::fabs(tracked[i] - kSourceAzimuthDeg) <= 5.0 ? 1 : 0;
    EXPECT_GE(trackedNear, 27) << out;
    // The outputs went on after the change: the peak still moves and frames
    // still give estimates.
    const std::vector<double> peaks = PrintedValues(out, "peak");
    const std::vector<double> learnedAfter = PrintedValues(out, "learned");
    std::map<double, int> peaksAfter;
    for (size_t i = beforeChange + 5; i < peaks.size(); ++i) ++peaksAfter[peaks[i]];
    EXPECT_GE(peaksAfter.size(), 3u) << "the peak output stood still after the band change";
    EXPECT_EQ(learnedAfter.back(), 1.0);

    CloseJackRigClients(&rig);
    const PassThrough passed = CheckPassThrough(rig.recorder, BinauralNoise(kSourceAzimuthDeg));
    ASSERT_GE(passed.firstFrame, 0) << "the recorder never heard the signal (" << rig.recorder.frames.load()
                                    << " frames recorded, first " << FirstSound(rig.recorder) << ")";
    ExpectUnbrokenUntilQuit(passed, heardBeforeQuit, rig.recorder);
    ExpectNoRaceInOurCode(folder);
}

}  // namespace
