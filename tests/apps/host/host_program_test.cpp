// tavmir-host from end to end, headless, with the real plug-in beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/host/host_environment.h"
#include "apps/host/console.h"
#include "apps/host/host_picture.h"
#include "apps/program_runner.h"
#include "platform/tqwin.h"
#include "resources/resources.h"
#include "tests/test_signals.h"
#include "tests/apps/host/host_wav.h"

extern char** environ;

namespace {

struct HostRun {
    int exitStatus = -1;   // -1: did not start, or was killed
    std::string out;
    std::string err;
};

// One folder per test case: ctest runs the cases as parallel processes.
std::filesystem::path Folder() { return TestFolder("host_program"); }

// Runs build/tavmir-host with `arguments`; stdin holds `input`; `started`,
// when given, is called with the running host's pid.
HostRun RunHost(const std::vector<std::string>& arguments, const std::string& input = "",
                const std::function<void(pid_t)>& started = nullptr) {
    const std::filesystem::path folder = Folder();
    const std::filesystem::path inPath = folder / "stdin.txt";
    const std::filesystem::path outPath = folder / "stdout.txt";
    const std::filesystem::path errPath = folder / "stderr.txt";
    std::ofstream(inPath, std::ios::binary) << input;

    std::vector<std::string> environment = HostEnvironment(folder, "");
    std::vector<char*> envp = EnvironmentPointers(environment);
    HostRun run;
    const pid_t pid = SpawnProgram(std::string(TAVMIR_BUILD_DIR) + "/tavmir-host", arguments,
                                   {inPath, -1, outPath, errPath}, envp.data());
    if (pid < 0) return run;
    if (started) started(pid);
    // A host that never ends (a console line lost, a hang) fails the test
    // instead of stalling the suite.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "tavmir-host did not end within 120 s";
    } else if (ended == pid && WIFEXITED(status)) {
        run.exitStatus = WEXITSTATUS(status);
    }
    run.out = ReadWholeFile(outPath);
    run.err = ReadWholeFile(errPath);
    return run;
}

std::vector<int16_t> Noise(int frames, int channels) {
    std::vector<int16_t> samples(static_cast<size_t>(frames * channels));
    uint32_t state = 12345;
    for (int16_t& sample : samples) {
        sample = static_cast<int16_t>(static_cast<int32_t>(test_signals::NextLcg(state) >> 16) - 32768) / 4;
    }
    return samples;
}

std::string WriteInput(const std::string& name, const std::vector<int16_t>& samples, int channels) {
    const std::string path = (Folder() / name).string();
    EXPECT_TRUE(WriteWav16(path, samples, channels, 44100));
    return path;
}

int LineCount(const std::string& text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

INT_PTR IgnoreDialogMessages(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// The client size of a dialog made from the plug-in's template, on this layer.
RECT TemplateDialogClient() {
    RegisterPlugInResources();
    RECT client{};
    HWND dialog = CreateDialogParamA(TQ_THIS_MODULE, MAKEINTRESOURCEA(5), nullptr, IgnoreDialogMessages, 0);
    if (dialog != nullptr) {
        GetClientRect(dialog, &client);
        DestroyWindow(dialog);
    }
    return client;
}

const char* const kRegisteredLabels[] = {
    "Index Band to view: [1-16], 0:Broadband, -1:Pause",
    "Num Graphs to view",
    "Graph Bounds (X,Y,Z)",
    "Central Frequency [Hz]",
    "High Freq for Gammatone filters",
    "Low Freq for Gammatone filters",
    "Bands for Gammatone filters",
    "Block Size",
    "Data Base Info",
    "Data Base",
    "Data Base Dir",
};

class HostProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(Folder());
        input = WriteInput("input.wav", Noise(22050, 2), 2);
        monoInput = WriteInput("mono.wav", Noise(4410, 1), 1);
    }
    std::string input;
    std::string monoInput;
};

TEST_F(HostProgramTest, PlaysTheInputThroughThePlugIn) {
    const std::vector<std::vector<std::string>> variants = {
        {}, {"--int32"}, {"--host-block", "100"}, {"--host-block", "4096"}};
    for (const std::vector<std::string>& variant : variants) {
        const std::string output = (Folder() / "output.wav").string();
        std::filesystem::remove(output);
        std::vector<std::string> arguments = {"--headless", "--fast", "--out", output};
        arguments.insert(arguments.end(), variant.begin(), variant.end());
        arguments.push_back(input);
        const HostRun run = RunHost(arguments);
        const std::string name = variant.empty() ? "defaults" : variant[0];
        EXPECT_EQ(run.exitStatus, 0) << name << ": " << run.err;
        EXPECT_EQ(ReadWav16(output), ReadWav16(input)) << name;   // both ears passed through, every frame
    }
}

TEST_F(HostProgramTest, ListsTheSheetWithSettingsApplied) {
    const HostRun plain = RunHost({"--list-properties"});   // no input needed for a listing
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;
    for (const char* label : kRegisteredLabels)
        EXPECT_NE(plain.out.find(std::string("\"") + label + "\" = "), std::string::npos) << label;

    const HostRun run = RunHost({"--list-properties", "--set", "Low Freq for Gammatone filters=5", "--set",
                                 "bands=500", "--set", "sharpness=0.25", input});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("\"Low Freq for Gammatone filters\" = 10 "), std::string::npos) << run.out;   // clamped
    EXPECT_NE(run.out.find("\"Bands for Gammatone filters\" = 128 "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"Index Band to view [1-128], 0 - Broadband\" = "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("smaller is sharper) = 0.25 "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"Data Base Info\" = \"Data Base opened!\""), std::string::npos) << run.out;
}

// A database asked for whose file is not there (the build makes MIT's
// alone): the effect keeps MIT and its status reads "Data Base not found!";
// the host says so once per request. A database that is there: no word.
// At 5000 Hz the default high limit (3000 Hz) lies above half the rate: the
// plug-in brings it down from the start, as the tools do, so no centre
// frequency lies above 2500 Hz, and a request of 3000 Hz is limited too.
TEST_F(HostProgramTest, TheHighLimitStaysWithinHalfTheRateFromTheStart) {
    std::vector<int16_t> samples = Noise(5000, 2);
    const std::string slow = (Folder() / "at5000.wav").string();
    ASSERT_TRUE(WriteWav16(slow, samples, 2, 5000));
    const std::vector<std::string> settings[] = {{}, {"--set", "high=3000"}, {"--set", "high=2000", "--set", "high=9000"}};
    for (const std::vector<std::string>& setting : settings) {
        std::vector<std::string> arguments{"--list-properties"};
        arguments.insert(arguments.end(), setting.begin(), setting.end());
        arguments.push_back(slow);
        const HostRun run = RunHost(arguments);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_NE(run.out.find("\"High Freq for Gammatone filters\" = 2500 "), std::string::npos) << run.out;
        const std::string prefix = "\"Central Frequency [Hz]\" = \"";
        const size_t at = run.out.find(prefix);
        ASSERT_NE(at, std::string::npos) << run.out;
        const size_t from = at + prefix.size();
        std::istringstream centres(run.out.substr(from, run.out.find('"', from) - from));
        double highest = 0.0;
        for (std::string word; centres >> word;)
            if (word != "|") highest = std::max(highest, std::stod(word));
        EXPECT_GT(highest, 2000.0);
        EXPECT_LE(highest, 2500.0);
    }
}

// An input that ends before its header's length (half a file through a
// FIFO, its header saying the whole; stdin is the console's): the run ends
// there with one line and status 2, and --out keeps what was played.
TEST_F(HostProgramTest, AnInputCutShortEndsTheRunWithOneLine) {
    const std::string whole = ReadWholeFile(input);
    const std::filesystem::path half = Folder() / "half.wav";
    std::ofstream(half, std::ios::binary) << whole.substr(0, whole.size() / 2);
    const std::filesystem::path fifo = Folder() / "half.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const std::filesystem::path out = Folder() / "played.wav";
    const std::string command = "cat '" + half.string() + "' > '" + fifo.string() + "' & '" +
                                std::string(TAVMIR_BUILD_DIR) + "/tavmir-host' --headless --fast --out '" +
                                out.string() + "' '" + fifo.string() + "'";
    std::vector<std::string> environment = HostEnvironment(Folder(), "");
    std::vector<char*> envp = EnvironmentPointers(environment);
    const std::filesystem::path errPath = Folder() / "cut-stderr.txt";
    const pid_t pid = SpawnProgram("/bin/bash", {"-c", command}, {"/dev/null", -1, Folder() / "cut-stdout.txt", errPath},
                                   envp.data());
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string err = ReadWholeFile(errPath);
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 2) << err;
    EXPECT_EQ(LineCount(err), 1) << err;
    EXPECT_NE(err.find("tavmir-host: input '" + fifo.string() + "' ended before its header's length: "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(" of 22050 frames read"), std::string::npos) << err;
    SF_INFO info{};
    SNDFILE* played = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(played, nullptr) << "the output is kept";
    sf_close(played);
    EXPECT_NEAR(static_cast<double>(info.frames), 22050.0 / 2, 200.0);
}

TEST_F(HostProgramTest, ADatabaseThatIsNotThereIsSaidOnce) {
    struct Case {
        std::vector<std::string> arguments;
        std::string console;
        const char* inMessage;   // null: no message
    };
    const Case cases[] = {
        {{"--list-properties", "--set", "db=CIPIC", input}, "", "\"Data Base\" CIPIC is not there"},
        {{"--headless", "--fast", "--loop", input}, "stop\nset db 2\nget dbinfo\nquit\n",
         "\"Data Base\" CIAIR is not there"},
        {{"--list-properties", "--set", "db=MIT", "--set", "db=MIT", input}, "", nullptr},
    };
    for (const Case& c : cases) {
        const HostRun run = RunHost(c.arguments, c.console);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        if (c.inMessage == nullptr) {
            EXPECT_EQ(run.err, "");
            continue;
        }
        EXPECT_EQ(LineCount(run.err), 1) << run.err;
        EXPECT_EQ(run.err.rfind("tavmir-host: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.inMessage), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("\"Data Base Info\" reads \"Data Base not found!\"; MIT stays in use"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.out.find("\"Data Base Info\" = \"Data Base not found!\""), std::string::npos) << run.out;
    }
}

TEST_F(HostProgramTest, ErrorsGiveOneLineAndStatusTwo) {
    const std::string missing = (Folder() / "no-such-input.wav").string();
    // An existing output that a failed run must leave as it was.
    const std::string kept = (Folder() / "kept.wav").string();
    std::ofstream(kept, std::ios::binary) << "not replaced";
    const std::string inputBefore = ReadWholeFile(input);
    // The plug-in cut short, as a copy that was interrupted.
    const std::string truncated = (Folder() / "truncated.so").string();
    {
        std::ifstream whole(std::string(TAVMIR_BUILD_DIR) + "/Tavmir3D.so", std::ios::binary);
        std::vector<char> head(5000);
        whole.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(truncated, std::ios::binary).write(head.data(), whole.gcount());
    }
    struct Case {
        std::vector<std::string> arguments;
        std::string inMessage;
    };
    const std::string part(100, 'f');
    const std::string longFolder = (Folder() / part / part / part).string();
    const Case cases[] = {
        {{"--headless", "--set", "Frobnication=3", input}, "unknown property \"Frobnication\""},
        // Values and paths are cut in messages.
        {{"--headless", "--set", "graphs=" + std::string(100000, '5'), input},
         "bad value \"" + std::string(200, '5') + "...\" (100000 characters)"},
        {{"--headless", "--set", std::string(100000, 'L') + "=1", input}, "...\" (100000 characters)"},
        {{"--headless", "--snapshot", longFolder + "/s.png", input}, "characters): No such file or directory"},
        {{"--headless", "--out", "a.wav", "--out", "b.wav", input}, "--out is given twice"},
        {{"--headless", "--set", "graphs=5", input}, "bad value \"5\""},
        {{"--headless", "--set", "Data Base Info=x", input}, "read-only"},
        {{"--headless", missing}, "cannot read input"},
        {{"--headless", monoInput}, "two"},
        {{"--headless", "--plugin", (Folder() / "no-such.so").string(), input}, "cannot load plug-in"},
        {{"--headless", "--plugin", std::string(TAVMIR_BUILD_DIR) + "/libtqwin.so", input},
         "no entry point LoadEffect"},
        {{"--headless", "--host-block", "0", input}, "--host-block"},
        {{"--headless", "--fast", "--out", kept, "--set", "graphs=5", input}, "bad value \"5\""},
        {{"--headless", "--fast", "--out", kept, "--plugin", (Folder() / "no-such.so").string(), input},
         "cannot load plug-in"},
        {{"--headless", "--fast", "--out", input, input}, "it is the input"},
        {{"--headless", "--fast", "--snapshot", input, input}, "it is the input"},
        {{"--headless", "--plugin", truncated, input}, "outside the file"},
        {{"--headless", "--snapshot", (Folder() / "no such folder" / "s.png").string(), input},
         "No such file or directory"},
        {{"--headless", "--snapshot", "s.png", "--snapshot-at", "1e15", input}, "later than any run"},
    };
    for (const Case& c : cases) {
        const HostRun run = RunHost(c.arguments);
        EXPECT_EQ(run.exitStatus, 2) << c.inMessage;
        EXPECT_EQ(LineCount(run.err), 1) << run.err;
        EXPECT_EQ(run.err.rfind("tavmir-host: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.inMessage), std::string::npos) << run.err;
        EXPECT_LT(run.err.size(), 600u) << c.inMessage;
        EXPECT_EQ(ReadWholeFile(kept), "not replaced") << c.inMessage;
        EXPECT_EQ(ReadWholeFile(input), inputBefore) << c.inMessage;
    }
}

TEST_F(HostProgramTest, ConsoleEditsPropertiesWhileItRuns) {
    const HostRun run = RunHost({"--headless", "--fast", "--loop", input},
                                "get graphs\n"
                                "set low 5\n"
                                "set \"Block Size\" 100\n"
                                "set nothing 1\n"
                                "set db CIPIC\n"
                                "stop\n"
                                "set db MIT\n"
                                "stop\n"
                                "start\n"
                                "get dbinfo\n"
                                "quit\n");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const std::string expected = "\"Num Graphs to view\" = 1\n"
                                 "\"Low Freq for Gammatone filters\" = 10\n"
                                 "\"Block Size\" = 574\n"
                                 "stopped\n"
                                 "\"Data Base\" = 0 (MIT)\n"
                                 "already stopped\n"
                                 "started\n"
                                 "\"Data Base Info\" = \"Data Base opened!\"\n";
    EXPECT_EQ(run.out, expected);
    EXPECT_NE(run.err.find("unknown property \"nothing\""), std::string::npos) << run.err;
    // A limited value is reported with the value used.
    EXPECT_NE(run.err.find("\"5\" asked, \"10\" used (limited)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\"100\" asked, \"574\" used (limited)"), std::string::npos) << run.err;
    // While running the effect marks the database choice read-only, and editable again at Stop.
    EXPECT_NE(run.err.find("property \"Data Base\" is read-only"), std::string::npos) << run.err;
}

// Endless console input without a newline: the line is dropped with one
// message and the console goes on (the host does not grow with it).
TEST_F(HostProgramTest, AnOverlongConsoleLineIsDroppedAndTheConsoleGoesOn) {
    const HostRun run = RunHost({"--headless", "--fast", "--loop", input},
                                std::string(3 * kConsoleLineMaxBytes, '\0') + "\nget graphs\nquit\n");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "\"Num Graphs to view\" = 1\n");
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("console line longer than 65536 bytes was discarded"), std::string::npos) << run.err;
}

TEST_F(HostProgramTest, SnapshotsShowTheDialogRepaintedWithTheLatestHistories) {
    const RECT client = TemplateDialogClient();
    ASSERT_GT(client.right, 0);
    const std::string longer = WriteInput("one-second.wav", Noise(44100, 2), 2);
    const std::vector<std::string> paths = {(Folder() / "snap-0.2s.png").string(),
                                            (Folder() / "snap-0.6s.png").string(), (Folder() / "snap.png").string()};
    for (const std::string& path : paths) std::filesystem::remove(path);
    // --fast: the input is done within a few display-timer periods, so what
    // the graphs show at each snapshot comes from the host's own refresh.
    const HostRun run = RunHost({"--headless", "--fast", "--snapshot", paths[2], "--snapshot-at", "0.6",
                                 "--snapshot-at", "0.2", longer});
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    std::vector<Picture> pictures(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        Picture& picture = pictures[i];
        ASSERT_TRUE(ReadPng(paths[i], &picture)) << paths[i];
        EXPECT_EQ(picture.width, static_cast<uint32_t>(client.right));
        EXPECT_EQ(picture.height, static_cast<uint32_t>(client.bottom));
        const uint32_t w = picture.width;
        const uint32_t h = picture.height;
        // The caption over the single graph, its axes box, and the waterfall.
        EXPECT_GT(CountPixels(picture, 2, 12, w - 2, 32, Bright), 20) << paths[i];
        EXPECT_GT(CountPixels(picture, 2, 40, w - 2, h - 2, Bright), 300) << paths[i];
        EXPECT_GT(CountPixels(picture, 2, 40, w - 2, h - 2, Coloured), 50) << paths[i];
    }
    // Each picture holds the frames analysed by its time.
    EXPECT_NE(pictures[0].rgb, pictures[1].rgb);
    EXPECT_NE(pictures[1].rgb, pictures[2].rgb);
}

// Whether the process runs tavmir-host and catches SIGTERM (/proc's
// SigCgt): from then on the host takes it as quit.
bool CatchesSigterm(pid_t pid) {
    std::error_code ignored;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored);
    if (exe.filename() != "tavmir-host") return false;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        unsigned long long mask = 0;
        if (std::sscanf(line.c_str(), "SigCgt: %llx", &mask) == 1) return (mask & (1ull << (SIGTERM - 1))) != 0;
    }
    return false;
}

// A snapshot into a FIFO that no one reads: the open waits for a reader,
// but SIGTERM (taken as quit) still ends the run, with one line and status 2.
TEST_F(HostProgramTest, ASignalEndsTheWaitForASnapshotFifosReader) {
    const std::string fifo = (Folder() / "snapshot.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const HostRun run = RunHost({"--headless", "--fast", "--snapshot", fifo, input}, "", [](pid_t pid) {
        while (!CatchesSigterm(pid) && waitpid(pid, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(pid, SIGTERM);
    });
    EXPECT_EQ(run.exitStatus, 2) << run.err;
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("tavmir-host: cannot write snapshot: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("no reader opened the FIFO before the run was ended"), std::string::npos) << run.err;
}

TEST_F(HostProgramTest, GraphCountResizesTheBandChoiceBeforeLaterSettings) {
    const HostRun run = RunHost({"--list-properties", "--set", "Num Graphs to view=4", "--set",
                                 "Index Band to view: [1-16], 0:Broadband, -1:Pause=0,3,8,-1", input});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("\"Num Graphs to view\" = 4 "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"Index Band to view: [1-16], 0:Broadband, -1:Pause\" = 0,3,8,-1  [int array of 4"),
              std::string::npos)
        << run.out;
}

}  // namespace
