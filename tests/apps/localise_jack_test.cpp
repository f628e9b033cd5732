// tavmir-localise --jack against a JACK server of the test's own: a player
// plays binaural noise from −30° into its ports, the rows come out of its
// stdout while it runs, a reader that stalls costs no audio, and the run
// ends on SIGTERM (status 0, with its summary) or when the server goes away
// (status 2, one line).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "apps/jack_test_support.h"
#include "apps/localise/map_picture.h"
#include "platform/png_write.h"
#include "row_text.h"

namespace {

using namespace jack_test;

constexpr double kPlayedAzimuthDeg = -30.0;
constexpr int32_t kFrameSamples = 2200;   // the default analysis frame

std::filesystem::path Folder() { return TestFolder("localise_jack"); }
std::string MitDatabase() { return std::string(TAVMIR_BUILD_DIR) + "/Database/SetupTavmir_MIT.dat"; }

// The localiser with its stdout on a pipe the test reads.
struct Localiser {
    pid_t pid = -1;
    int rowsFd = -1;
    std::string pending;   // read, not yet a whole line
    std::filesystem::path errPath;
};

bool SpawnLocaliser(Localiser* run, const std::vector<std::string>& arguments, const std::string& server,
                    int pipeBytes) {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    if (pipeBytes > 0) fcntl(fds[1], F_SETPIPE_SZ, pipeBytes);
    run->errPath = Folder() / "stderr.txt";
    const pid_t pid = SpawnJackProgram("tavmir-localise", arguments, server, Folder(), -1, fds[1], "", run->errPath);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return false;
    }
    run->pid = pid;
    run->rowsFd = fds[0];
    return true;
}

// The next whole line, waiting until the deadline; false at the deadline or
// at the end of the output.
bool ReadLine(Localiser* run, Clock::time_point deadline, std::string* line) {
    for (;;) {
        const size_t newline = run->pending.find('\n');
        if (newline != std::string::npos) {
            *line = run->pending.substr(0, newline);
            run->pending.erase(0, newline + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd in{run->rowsFd, POLLIN, 0};
        if (poll(&in, 1, static_cast<int>(std::min<long long>(left, 100))) <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(run->rowsFd, buffer, sizeof buffer);
        if (got <= 0) return false;
        run->pending.append(buffer, static_cast<size_t>(got));
    }
}

// The rest of the output, to its end.
std::vector<std::string> ReadToEnd(Localiser* run) {
    std::vector<std::string> lines;
    std::string line;
    while (ReadLine(run, Clock::now() + 60s, &line)) lines.push_back(line);
    return lines;
}

// The exit status; 128 + the signal for one ended by a signal (as a shell
// shows it), -1 for one that had to be killed at the deadline.
int WaitForLocaliser(Localiser* run) {
    int waited = 0;
    int status = -1;
    if (run->pid > 0 && WaitOrKill(run->pid, 60s, &waited))
        status = WIFEXITED(waited) ? WEXITSTATUS(waited) : WIFSIGNALED(waited) ? 128 + WTERMSIG(waited) : -1;
    run->pid = -1;
    if (run->rowsFd >= 0) close(run->rowsFd);
    run->rowsFd = -1;
    return status;
}

// One JSON line's fields by name; the numbers as doubles.
bool ParseRow(const std::string& line, std::map<std::string, double>* row) {
    std::vector<std::pair<std::string, std::string>> fields;
    if (!ParseFlatJsonObject(line, &fields)) return false;
    row->clear();
    for (const auto& [name, value] : fields) (*row)[name] = value == "null" ? NAN : std::stod(value);
    return row->size() == 5 && row->count("frame") && row->count("time_s") && row->count("azimuth_deg") &&
           row->count("peak") && row->count("level_db");
}

// "rows to standard output: W written, D dropped ..." from the summary.
bool ReadRowCounts(const std::string& err, long long* written, long long* dropped) {
    const size_t at = err.find("rows to standard output: ");
    return at != std::string::npos &&
           std::sscanf(err.c_str() + at, "rows to standard output: %lld written, %lld dropped", written, dropped) == 2;
}

long long FramesAnalysed(const std::string& err) {
    const size_t at = err.find("frames analysed: ");
    long long frames = -1;
    if (at != std::string::npos) std::sscanf(err.c_str() + at, "frames analysed: %lld", &frames);
    return frames;
}

class LocaliseJackTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kJackd, X_OK) != 0) GTEST_SKIP() << kJackd << " is missing (jackd2)";
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directories(Folder());
        StartServerAndPlayer(&server, &player, Folder(), kPlayedAzimuthDeg);
    }

    void TearDown() override {
        if (run.pid > 0) {
            kill(run.pid, SIGKILL);
            WaitForLocaliser(&run);
        }
        ThawAndStopServer();
        CloseClient(&player.client);
        StopServer(&server);
    }

    // A server stopped by a test is woken and ended first: it waits out its
    // client timeouts on the client it lost, and a client closed while it
    // is stopped would wait for ever.
    void ThawAndStopServer() {
        if (!serverFrozen) return;
        kill(server.pid, SIGCONT);
        StopServer(&server);
        serverFrozen = false;
    }

    // Starts the localiser on the player's ports; returns once both are
    // connected (the first samples flow from then on).
    void StartLocaliser(std::vector<std::string> arguments, int pipeBytes = 0) {
        arguments.insert(arguments.begin(), {"--jack", "--db", MitDatabase(), "--connect",
                                             "tavmir-test-player:left,tavmir-test-player:right"});
        ASSERT_TRUE(SpawnLocaliser(&run, arguments, server.name, pipeBytes));
        const Clock::time_point deadline = Clock::now() + 30s;
        while (jack_port_connected(player.ports[0]) == 0 || jack_port_connected(player.ports[1]) == 0) {
            ASSERT_LT(Clock::now(), deadline) << "never connected: " << ReadWholeFile(run.errPath);
            ASSERT_EQ(waitpid(run.pid, nullptr, WNOHANG), 0) << "tavmir-localise ended: " << ReadWholeFile(run.errPath);
            std::this_thread::sleep_for(1ms);
        }
        connectedAt = Clock::now();
    }

    JackServer server;
    bool serverFrozen = false;
    Player player;
    Localiser run;
    Clock::time_point connectedAt;
};

TEST_F(LocaliseJackTest, RowsArriveWhileItRunsAndSigtermEndsItWithItsSummary) {
    const std::filesystem::path plot = Folder() / "live.png";
    StartLocaliser({"--format", "jsonl", "--csv", "-", "--plot", plot.string()});
    std::string line;
    ASSERT_TRUE(ReadLine(&run, Clock::now() + 30s, &line)) << ReadWholeFile(run.errPath);
    // From the connection to the first row: one frame of audio, then the
    // analysis (spread over the following buffers) and the hand-over.
    const double firstRowSeconds = std::chrono::duration<double>(Clock::now() - connectedAt).count();
    const double afterFrameSeconds = firstRowSeconds - static_cast<double>(kFrameSamples) / kRateHz;
    std::cout << "first row " << afterFrameSeconds * 1000.0 << " ms after the first full frame\n";
    RecordProperty("first_row_ms_after_frame", std::to_string(afterFrameSeconds * 1000.0));
    // Within 1 s of the frame on an idle machine; a loaded one (sanitizers,
    // parallel tests) gets room.
    EXPECT_LT(afterFrameSeconds, 5.0);

    std::vector<std::string> lines{line};
    while (lines.size() < 60) {
        ASSERT_TRUE(ReadLine(&run, Clock::now() + 30s, &line)) << ReadWholeFile(run.errPath);
        lines.push_back(line);
    }
    ASSERT_EQ(waitpid(run.pid, nullptr, WNOHANG), 0) << "the rows came while it ran";
    ASSERT_EQ(kill(run.pid, SIGTERM), 0);
    for (const std::string& rest : ReadToEnd(&run)) lines.push_back(rest);
    EXPECT_EQ(WaitForLocaliser(&run), 0) << ReadWholeFile(run.errPath);

    std::map<double, int> votes;
    for (size_t k = 0; k < lines.size(); ++k) {
        std::map<std::string, double> row;
        ASSERT_TRUE(ParseRow(lines[k], &row)) << "line " << k << ": " << lines[k];
        EXPECT_EQ(row["frame"], static_cast<double>(k));
        EXPECT_NEAR(row["time_s"], (k + 1) * static_cast<double>(kFrameSamples) / kRateHz, 1e-6);
        ++votes[row["azimuth_deg"]];
    }
    const auto mode = std::max_element(votes.begin(), votes.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_NEAR(mode->first, kPlayedAzimuthDeg, 5.0) << mode->second << " of " << lines.size() << " rows";

    const std::string err = ReadWholeFile(run.errPath);
    EXPECT_EQ(err.find("tavmir-localise: "), std::string::npos) << err;
    EXPECT_NE(err.find("live input: client \"tavmir-localise\" at 44100 Hz, 512-frame buffers"), std::string::npos)
        << err;
    EXPECT_EQ(FramesAnalysed(err), static_cast<long long>(lines.size())) << err;
    long long written = -1, dropped = -1;
    ASSERT_TRUE(ReadRowCounts(err, &written, &dropped)) << err;
    EXPECT_EQ(written, static_cast<long long>(lines.size()));
    EXPECT_EQ(dropped, 0);
    EXPECT_NE(err.find("most frequent azimuth: -30.0 deg"), std::string::npos) << err;

    // The picture is written at the end; its estimates' dots lie at the source.
    PngImage image{};
    ASSERT_TRUE(ReadPng(plot.string().c_str(), &image));
    EXPECT_EQ(image.width, kMapPictureWidth);
    EXPECT_EQ(image.height, kMapPictureHeight);
    MapLayout layout;
    std::string error;
    ASSERT_TRUE(LayOutMapPicture(kMapPictureWidth, kMapPictureHeight, &layout, &error)) << error;
    int32_t dotPixels = 0, nearSource = 0;
    for (int32_t y = layout.plot.top; y < layout.plot.bottom && image.width == kMapPictureWidth; ++y)
        for (int32_t x = layout.plot.left; x < layout.plot.right; ++x) {
            if (image.pixels[static_cast<size_t>(y) * kMapPictureWidth + static_cast<size_t>(x)] != kMapEstimateColour)
                continue;
            ++dotPixels;
            nearSource += std::fabs(MapAzimuthOfRow(layout, y) - kPlayedAzimuthDeg) <= 10.0 ? 1 : 0;
        }
    FreePngImage(&image);
    EXPECT_GT(dotPixels, 0);
    EXPECT_GE(nearSource, dotPixels * 8 / 10);
}

// A reader that takes nothing for two seconds of audio costs no audio: the
// rows that found no room are dropped and counted, and what was read is
// exactly what the summary says was written. The server runs its clients in
// step (--sync), so a process callback that waited for the reader would
// hold the cycle for as long as the stall and the server would report a
// cycle that late. A cycle a few milliseconds late is the busy machine's
// (the dummy driver's timer, at a load of 40 on 15 processors: one of 14 ms
// seen); the count on an idle machine is 0, and it is printed.
TEST_F(LocaliseJackTest, AStalledReaderCostsNoAudioAndTheDroppedRowsAreCounted) {
    // 600-sample frames (about 73 rows a second), 16 rows of queue, a 4 KiB pipe.
    StartLocaliser({"--block-size", "600", "--queue-rows", "16", "--format", "jsonl", "--csv", "-"}, 4096);
    std::vector<std::string> lines;
    std::string line;
    while (lines.size() < 20) {
        ASSERT_TRUE(ReadLine(&run, Clock::now() + 30s, &line)) << ReadWholeFile(run.errPath);
        lines.push_back(line);
    }
    const int xrunsBefore = player.xruns.load();
    player.longestXrunMicroseconds.store(0);
    const int64_t stallStart = player.framesPlayed.load(std::memory_order_acquire);
    const Clock::time_point stallLimit = Clock::now() + 60s;
    while (player.framesPlayed.load(std::memory_order_acquire) < stallStart + 2 * kRateHz) {
        ASSERT_EQ(waitpid(run.pid, nullptr, WNOHANG), 0) << ReadWholeFile(run.errPath);
        ASSERT_LT(Clock::now(), stallLimit) << "the audio stopped while the reader stalled";
        std::this_thread::sleep_for(1ms);
    }
    const int xrunsAfter = player.xruns.load();
    const int64_t longestLateMicroseconds = player.longestXrunMicroseconds.load();
    // Reading again: the rows flow once more.
    const size_t beforeResume = lines.size();
    while (lines.size() < beforeResume + 150) {
        ASSERT_TRUE(ReadLine(&run, Clock::now() + 30s, &line)) << ReadWholeFile(run.errPath);
        lines.push_back(line);
    }
    ASSERT_EQ(kill(run.pid, SIGTERM), 0);
    for (const std::string& rest : ReadToEnd(&run)) lines.push_back(rest);
    EXPECT_EQ(WaitForLocaliser(&run), 0) << ReadWholeFile(run.errPath);

    std::cout << xrunsAfter - xrunsBefore << " late cycles while the reader stalled, the longest "
              << longestLateMicroseconds / 1000.0 << " ms late\n";
    RecordProperty("xruns_during_stall", xrunsAfter - xrunsBefore);
    EXPECT_LT(longestLateMicroseconds, 250000) << "a cycle was held up while the reader stalled";
    const std::string err = ReadWholeFile(run.errPath);
    long long written = -1, dropped = -1;
    ASSERT_TRUE(ReadRowCounts(err, &written, &dropped)) << err;
    EXPECT_GT(dropped, 0) << err;
    EXPECT_EQ(written, static_cast<long long>(lines.size())) << err;
    EXPECT_EQ(written + dropped, FramesAnalysed(err)) << err;
    // The gap shows in the frame numbers: rows before it are consecutive.
    int64_t gaps = 0, previous = -1;
    for (const std::string& text : lines) {
        std::map<std::string, double> row;
        ASSERT_TRUE(ParseRow(text, &row)) << text;
        const auto frame = static_cast<int64_t>(row["frame"]);
        EXPECT_GT(frame, previous);
        gaps += frame - previous - 1;
        previous = frame;
    }
    EXPECT_EQ(gaps, dropped) << "dropped rows are missing from the stream, and only they";
}

// The server goes away: one line and status 2; the rows analysed until then
// stay in their file.
TEST_F(LocaliseJackTest, AServerThatGoesAwayEndsTheRunWithOneLineAndStatusTwo) {
    const std::filesystem::path csv = Folder() / "rows.csv";
    StartLocaliser({"--csv", csv.string()});
    // Ten frames of audio after the connection, then the server stops.
    const int64_t start = player.framesPlayed.load(std::memory_order_acquire);
    const Clock::time_point limit = Clock::now() + 60s;
    while (player.framesPlayed.load(std::memory_order_acquire) < start + 10 * kFrameSamples) {
        ASSERT_LT(Clock::now(), limit) << "the audio never went on";
        std::this_thread::sleep_for(1ms);
    }
    CloseClient(&player.client);
    ASSERT_TRUE(StopServer(&server));
    const std::vector<std::string> out = ReadToEnd(&run);   // the summary
    EXPECT_EQ(WaitForLocaliser(&run), 2);
    const std::string err = ReadWholeFile(run.errPath);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("tavmir-localise: the JACK server shut down", 0), 0u) << err;
    const std::vector<std::string> rows = TextLines(ReadWholeFile(csv));
    ASSERT_GE(rows.size(), 2u) << "the rows up to the end are kept";
    EXPECT_EQ(rows[0], "frame,time_s,azimuth_deg,peak,level_db");
    std::string summary;
    for (const std::string& text : out) summary += text + "\n";
    EXPECT_EQ(FramesAnalysed(summary), static_cast<long long>(rows.size() - 1)) << summary;
}

// Whether the process runs tavmir-localise, blocks SIGINT and SIGTERM (its
// main thread's mask in /proc) and has started its first thread, the one
// that calls into the server: from then on a signal waits for it instead of
// ending it. Before, the mask alone can mislead: between fork and exec a
// spawned child blocks every signal for a moment, and the tool blocks both
// for a moment while it records its temporary output, after which a signal
// that came meanwhile ends it.
bool BlocksTheEndSignals(pid_t pid) {
    std::error_code ignored;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored);
    if (exe.filename() != "tavmir-localise") return false;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    const auto threads = std::distance(std::filesystem::directory_iterator(tasks, ignored),
                                       std::filesystem::directory_iterator());
    if (threads < 2) return false;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        unsigned long long mask = 0;
        if (std::sscanf(line.c_str(), "SigBlk: %llx", &mask) == 1) {
            const unsigned long long wanted = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
            return (mask & wanted) == wanted;
        }
    }
    return false;
}

// A server that stops answering (SIGSTOP), while the localiser runs or
// before it starts: SIGTERM still ends it after the close wait, with one
// line and status 2, and the rows analysed until then stay in their file.
TEST_F(LocaliseJackTest, AFrozenServerDoesNotHoldTheEndForEver) {
    for (const bool beforeTheStart : {false, true}) {
        SCOPED_TRACE(beforeTheStart ? "frozen before the start" : "frozen while it runs");
        if (beforeTheStart) {
            // A server and player again, after the first case's.
            std::filesystem::remove(Folder() / "rows.csv");
            StartServerAndPlayer(&server, &player, Folder(), kPlayedAzimuthDeg);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_EQ(kill(server.pid, SIGSTOP), 0);
            serverFrozen = true;
            ASSERT_TRUE(SpawnLocaliser(&run, {"--jack", "--db", MitDatabase(), "--csv", (Folder() / "rows.csv").string()},
                                       server.name, 0));
            const Clock::time_point limit = Clock::now() + 60s;
            while (!BlocksTheEndSignals(run.pid)) {
                ASSERT_LT(Clock::now(), limit) << ReadWholeFile(run.errPath);
                ASSERT_EQ(waitpid(run.pid, nullptr, WNOHANG), 0) << ReadWholeFile(run.errPath);
                std::this_thread::sleep_for(1ms);
            }
        } else {
            StartLocaliser({"--csv", (Folder() / "rows.csv").string()});
            ASSERT_FALSE(HasFatalFailure());
            const int64_t start = player.framesPlayed.load(std::memory_order_acquire);
            const Clock::time_point limit = Clock::now() + 60s;
            while (player.framesPlayed.load(std::memory_order_acquire) < start + 5 * kFrameSamples) {
                ASSERT_LT(Clock::now(), limit) << "the audio never went on";
                std::this_thread::sleep_for(1ms);
            }
            ASSERT_EQ(kill(server.pid, SIGSTOP), 0);
            serverFrozen = true;
        }
        ASSERT_EQ(kill(run.pid, SIGTERM), 0);
        const std::vector<std::string> out = ReadToEnd(&run);   // the summary, when it ran
        const int status = WaitForLocaliser(&run);              // no hang: one still there is killed
        ThawAndStopServer();
        CloseClient(&player.client);
        const std::string err = ReadWholeFile(run.errPath);
        EXPECT_EQ(status, 2) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind("tavmir-localise: the JACK server does not answer (stopped or frozen?)", 0), 0u) << err;
        if (beforeTheStart) {
            EXPECT_TRUE(out.empty()) << out.front();
            EXPECT_FALSE(std::filesystem::exists(Folder() / "rows.csv")) << "nothing was analysed";
        } else {
            std::string summary;
            for (const std::string& text : out) summary += text + "\n";
            const std::vector<std::string> rows = TextLines(ReadWholeFile(Folder() / "rows.csv"));
            ASSERT_GE(rows.size(), 2u) << "the rows up to the freeze are kept";
            EXPECT_EQ(FramesAnalysed(summary), static_cast<long long>(rows.size() - 1)) << summary;
        }
    }
}

TEST_F(LocaliseJackTest, NoServerOrNoPortGivesOneLineStatusTwoAndNoRows) {
    struct Case {
        std::string server;
        std::vector<std::string> arguments;
        const char* inMessage;
    };
    const Case cases[] = {
        {"tavmir-no-server-" + std::to_string(getpid()), {"--jack", "--csv", "-"},
         "cannot connect to the JACK server \"tavmir-no-server-"},
        {server.name, {"--jack", "--csv", "-", "--connect", "nowhere:left,nowhere:right"},
         "cannot connect JACK port \"nowhere:left\" to \"tavmir-localise:left_ear\""},
    };
    for (const Case& c : cases) {
        Localiser failed;
        std::vector<std::string> arguments{"--db", MitDatabase()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ASSERT_TRUE(SpawnLocaliser(&failed, arguments, c.server, 0));
        const std::vector<std::string> out = ReadToEnd(&failed);
        EXPECT_EQ(WaitForLocaliser(&failed), 2) << c.inMessage;
        EXPECT_TRUE(out.empty()) << out.front();
        const std::string err = ReadWholeFile(failed.errPath);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(c.inMessage), std::string::npos) << err;
    }
}

}  // namespace
