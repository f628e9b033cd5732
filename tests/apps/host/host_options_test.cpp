// tavmir-host's command line, snapshot names and console lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apps/host/console.h"
#include "apps/host/host_environment.h"
#include "apps/host/options.h"

namespace {

// Drives the host's option parser, its check of a file to be written, the naming of timed
// snapshots and the console parser by direct calls, without starting the host. Parse turns plain
// words into the argc and argv a program would get, and the two option tests go through it. The
// error, target and console tests walk tables, with new output objects for each case so that no
// result can leak into the next one. Only the target check touches the disk, in a test folder of
// its own.
bool Parse(const std::vector<std::string>& words, HostOptions* options, std::string* error) {
    // Element 0 is the program name, as main gets it, so "in.wav" arrives at index 1. The pointers
    // borrow from the strings in words, which outlive the call. No null pointer follows the last
    // word, so argc alone marks the end.
    std::vector<const char*> argv{"tavmir-host"};
    for (const std::string& word : words) argv.push_back(word.c_str());
    return ParseHostOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(HostOptions, DefaultsAndEveryOption) {
    // One object serves every Parse call in this test, so each parse must start again from the
    // defaults. For example, settings[0] is the band label after a parse that had left two
    // settings, and inputPath is empty for --jack although "x.wav" came before.
    HostOptions options;
    std::string error;
    ASSERT_TRUE(Parse({"in.wav"}, &options, &error)) << error;
    EXPECT_EQ(options.inputPath, "in.wav");
    EXPECT_EQ(options.hostBlockLength, 512);
    EXPECT_FALSE(options.int32Scale || options.fast || options.loop || options.headless || options.listProperties ||
                 options.debugOutput);
    EXPECT_TRUE(options.pluginPath.empty() && options.outputPath.empty() && options.snapshotPath.empty());

    // Values are given both as a following word and after '='. Unlike --out, which is refused when
    // repeated, --snapshot-at and --set may be given several times: 2.5, 0.5 and 2.5 come out as
    // 0.5 and 2.5.
    ASSERT_TRUE(Parse({"--plugin", "/p/T.so", "--host-block=256", "--int32", "--fast", "--loop", "--out", "o.wav",
                       "--snapshot", "s.png", "--snapshot-at", "2.5", "--snapshot-at=0.5", "--snapshot-at", "2.5",
                       "--headless", "--set", "Num Graphs to view=4", "--set=bounds=0,100,-90,90,0,1",
                       "--debug-output", "in.wav"},
                      &options, &error))
        << error;
    EXPECT_EQ(options.pluginPath, "/p/T.so");
    EXPECT_EQ(options.hostBlockLength, 256);
    EXPECT_TRUE(options.int32Scale && options.fast && options.loop && options.headless && options.debugOutput);
    EXPECT_EQ(options.outputPath, "o.wav");
    EXPECT_EQ(options.snapshotPath, "s.png");
    EXPECT_EQ(options.snapshotTimesSeconds, (std::vector<double>{0.5, 2.5}));   // sorted, once each
    // An ASSERT, since the lines below index the vector and would read past its end if a setting
    // were missing.
    ASSERT_EQ(options.settings.size(), 2u);   // command-line order, split at the first '='
    EXPECT_EQ(options.settings[0].name, "Num Graphs to view");
    EXPECT_EQ(options.settings[0].value, "4");
    EXPECT_EQ(options.settings[1].name, "bounds");
    EXPECT_EQ(options.settings[1].value, "0,100,-90,90,0,1");
    EXPECT_EQ(options.inputPath, "in.wav");

    // The band-to-view label holds ':' and ',' but no '='.
    ASSERT_TRUE(Parse({"--set", "Index Band to view: [1-16], 0:Broadband, -1:Pause=0,3,8,-1", "x.wav"}, &options,
                      &error));
    EXPECT_EQ(options.settings[0].name, "Index Band to view: [1-16], 0:Broadband, -1:Pause");
    EXPECT_EQ(options.settings[0].value, "0,3,8,-1");

    // Live from JACK: no input file; the inputs go to the first two physical
    // capture ports unless --connect names others.
    ASSERT_TRUE(Parse({"--jack", "--headless"}, &options, &error)) << error;
    EXPECT_TRUE(options.jack && options.inputPath.empty());
    EXPECT_EQ(options.jackClientName, "tavmir-host");
    EXPECT_TRUE(options.jackLeftSource.empty() && options.jackRightSource.empty());
    // The --connect value is cut at its comma, left port first. The ':' inside a JACK port name is
    // left alone.
    ASSERT_TRUE(Parse({"--jack", "--jack-name=dummy-head", "--connect", "system:capture_1,system:capture_2",
                       "--int32", "--snapshot", "s.png", "--snapshot-at", "1"},
                      &options, &error))
        << error;
    EXPECT_EQ(options.jackClientName, "dummy-head");
    EXPECT_EQ(options.jackLeftSource, "system:capture_1");
    EXPECT_EQ(options.jackRightSource, "system:capture_2");
    EXPECT_TRUE(options.int32Scale);

    ASSERT_TRUE(Parse({"--list-properties"}, &options, &error)) << error;   // no input needed to list
    EXPECT_TRUE(options.listProperties);
    ASSERT_TRUE(Parse({"--help"}, &options, &error));
    EXPECT_TRUE(options.showHelp);
}

TEST(HostOptions, Errors) {
    struct Case {
        std::vector<std::string> words;
        // A piece of the expected message, not the whole, so the wording around it may change
        // without breaking the case.
        const char* inMessage;
    };
    // The numeric cases cover zero, trailing characters ("12x"), a value too large for a 32-bit
    // int (99999999999), negatives, nan and inf. 1e15 is a valid number but gets a message of its
    // own. Other cases are wrong only in combination, such as --snapshot-at without --snapshot, or
    // --connect without --jack.
    const Case cases[] = {
        {{}, "no input"},
        {{"a.wav", "b.wav"}, "more than one input"},
        {{"--host-block", "0", "a.wav"}, "--host-block"},
        {{"--host-block", "12x", "a.wav"}, "--host-block"},
        {{"--host-block", "99999999999", "a.wav"}, "--host-block"},
        {{"a.wav", "--host-block"}, "needs a value"},
        {{"--snapshot-at", "-1", "--snapshot", "s.png", "a.wav"}, "--snapshot-at"},
        {{"--snapshot-at", "nan", "--snapshot", "s.png", "a.wav"}, "--snapshot-at"},
        {{"--snapshot-at", "1", "a.wav"}, "needs --snapshot"},
        {{"--snapshot-at", "1e15", "--snapshot", "s.png", "a.wav"}, "later than any run"},
        {{"--snapshot-at", "inf", "--snapshot", "s.png", "a.wav"}, "--snapshot-at"},
        {{"--set", "graphs", "a.wav"}, "LABEL=VALUE"},
        {{"--set", "=4", "a.wav"}, "LABEL=VALUE"},
        {{"--fast=1", "a.wav"}, "takes no value"},
        {{"--frobnicate", "a.wav"}, "unknown option"},
        {{"--jack", "a.wav"}, "takes its input from JACK"},
        {{"--jack", "--out", "o.wav"}, "--out has no meaning with --jack"},
        {{"--jack", "--fast"}, "--fast has no meaning with --jack"},
        {{"--jack", "--loop"}, "--loop has no meaning with --jack"},
        {{"--jack", "--host-block", "256"}, "--host-block has no meaning with --jack"},
        {{"--connect", "a:1,a:2", "a.wav"}, "--connect needs --jack"},
        {{"--jack-name", "x", "a.wav"}, "--jack-name needs --jack"},
        {{"--jack", "--connect", "a:1"}, "LEFT_PORT,RIGHT_PORT"},
        {{"--jack", "--connect", ",a:2"}, "LEFT_PORT,RIGHT_PORT"},
        {{"--jack", "--connect", "a:1,a:2,a:3"}, "LEFT_PORT,RIGHT_PORT"},
        {{"--jack", "--jack-name="}, "--jack-name needs a client name"},
        {{"--jack", "--jack-name", std::string(300, 'n')}, "name too long: JACK takes at most"},
        {{"--out", "a.wav", "--out", "b.wav", "in.wav"}, "--out is given twice ('a.wav' and 'b.wav')"},
        {{"--jack", "--jack"}, "--jack is given twice"},
    };
    for (const Case& c : cases) {
        HostOptions options;
        std::string error;
        std::string line;
        for (const std::string& word : c.words) line += word + " ";
        EXPECT_FALSE(Parse(c.words, &options, &error)) << line;
        EXPECT_NE(error.find(c.inMessage), std::string::npos) << line << "-> " << error;
        // The host program tests expect a failed start to print exactly one line, so a message
        // must not bring a newline of its own.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// A snapshot that could not be written is found before the run, with the
// system's reason.
TEST(HostOptions, SnapshotTargetIsCheckedBeforeTheRun) {
    const std::filesystem::path folder = TestFolder("host_options");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // checks. It serves twice: as an existing target that may be written, and as a path component
    // that is not a folder.
    std::ofstream(folder / "a file") << "x";
    std::filesystem::create_directories(folder / "a folder");
    struct Case {
        std::filesystem::path path;
        const char* reason;  // null: writable
    };
    // The reasons are the system's texts for ENOENT, ENOTDIR and EISDIR, compared whole below. The
    // relative path is resolved against the working directory, which therefore has to be writable
    // when the test runs.
    const Case cases[] = {
        {folder / "new.png", nullptr},
        {folder / "a file", nullptr},
        {"relative.png", nullptr},
        {folder / "no such folder" / "s.png", "No such file or directory"},
        {folder / "a file" / "s.png", "Not a directory"},
        {folder / "a folder", "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        std::string reason;
        EXPECT_EQ(CheckWritableTarget(c.path.string(), &reason), c.reason == nullptr) << reason;
        if (c.reason != nullptr) {
            EXPECT_EQ(reason, c.reason);
        }
    }
}

TEST(HostOptions, TimedSnapshotNames) {
    EXPECT_EQ(TimedSnapshotPath("snap.png", 2.5), "snap-2.5s.png");
    EXPECT_EQ(TimedSnapshotPath("out/snap.png", 3.0), "out/snap-3s.png");
    EXPECT_EQ(TimedSnapshotPath("a.b/snap", 0.25), "a.b/snap-0.25s");
    EXPECT_EQ(TimedSnapshotPath(".hidden", 1.0), ".hidden-1s");
}

TEST(HostConsole, Lines) {
    struct Case {
        const char* line;
        ConsoleCommandKind kind;
        const char* name;
        const char* value;
    };
    // Command words match in either case and blanks before them are skipped. A name ends at a
    // blank or '=' unless quoted; the value is the rest of the line, so "0, 100, -90" keeps its
    // blanks, while quotes around a value are removed.
    const Case cases[] = {
        {"", ConsoleCommandKind::Empty, "", ""},
        {"   # comment", ConsoleCommandKind::Empty, "", ""},
        {"list", ConsoleCommandKind::List, "", ""},
        {"  QUIT ", ConsoleCommandKind::Quit, "", ""},
        {"start", ConsoleCommandKind::Start, "", ""},
        {"stop", ConsoleCommandKind::Stop, "", ""},
        {"get graphs", ConsoleCommandKind::Get, "graphs", ""},
        {"get \"Num Graphs to view\"", ConsoleCommandKind::Get, "Num Graphs to view", ""},
        {"set graphs 4", ConsoleCommandKind::Set, "graphs", "4"},
        {"set graphs=4", ConsoleCommandKind::Set, "graphs", "4"},
        {"set bounds 0, 100, -90, 90, 0, 1", ConsoleCommandKind::Set, "bounds", "0, 100, -90, 90, 0, 1"},
        {"set \"Graph Bounds (X,Y,Z)\" 0,100,-90,90,0,1", ConsoleCommandKind::Set, "Graph Bounds (X,Y,Z)",
         "0,100,-90,90,0,1"},
        {"set dbdir \"/a folder/Database\"", ConsoleCommandKind::Set, "dbdir", "/a folder/Database"},
    };
    for (const Case& c : cases) {
        ConsoleCommand command;
        std::string error;
        ASSERT_TRUE(ParseConsoleLine(c.line, &command, &error)) << c.line << ": " << error;
        EXPECT_EQ(command.kind, c.kind) << c.line;
        EXPECT_EQ(command.name, c.name) << c.line;
        EXPECT_EQ(command.value, c.value) << c.line;
    }
    // In turn: no value, no name, an unclosed quote, a second word after a name, an argument to a
    // command that takes none, and an unknown command.
    for (const char* bad : {"set graphs", "get", "get \"Num Graphs", "get a b", "list all", "fly"}) {
        ConsoleCommand command;
        std::string error;
        EXPECT_FALSE(ParseConsoleLine(bad, &command, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// Console input cut into lines however it arrives; a line over the limit
// is dropped with one report, and endless input without a newline keeps
// no more than the limit.
TEST(HostConsole, LinesAreCutAndCapped) {
    // The two sides of the limit: exactly the limit is kept, one byte more is dropped. The newline
    // does not count, as "longest kept" shows.
    const std::string longest(kConsoleLineMaxBytes, 'x');
    const std::string tooLong(kConsoleLineMaxBytes + 1, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        int discarded;
    };
    // Text after the last newline is not handed out: "st" in "one in three" stays pending. In
    // "over in pieces" the second chunk crosses the limit and gives the one report; "more" still
    // belongs to the dropped line, and the newline after it lets "list" through.
    const Case cases[] = {
        {"two in one", {"list\nquit\n"}, {"list", "quit"}, 0},
        {"one in three", {"qu", "i", "t\nst"}, {"quit"}, 0},
        {"empty lines", {"\n\n"}, {"", ""}, 0},
        {"longest kept", {longest.substr(0, 1000), longest.substr(1000) + "\n"}, {longest}, 0},
        {"one byte over", {tooLong, "\nquit\n"}, {"quit"}, 1},
        {"over in pieces", {tooLong.substr(0, 40000), tooLong.substr(40000), "more", "\nlist\n"}, {"list"}, 1},
        {"two over", {tooLong + "\n" + tooLong + "\nquit\n"}, {"quit"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives across all chunks of a case, since it carries the unfinished line from one call to
        // the next.
        ConsoleLineSplitter splitter;
        std::vector<std::string> lines;
        int discarded = 0;
        for (const std::string& chunk : c.chunks)
            SplitConsoleBytes(
                &splitter, chunk.data(), chunk.size(), [&](const std::string& line) { lines.push_back(line); },
                [&] { ++discarded; });
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(discarded, c.discarded);
    }

    ConsoleLineSplitter splitter;
    // NUL bytes are ordinary input here, so the length has to be passed along; nothing may stop at
    // the first zero.
    const std::vector<char> zeros(4096, '\0');
    int discarded = 0;
    for (int i = 0; i < 4096; ++i) {
        // FAIL returns from the lambda only. The loop goes on, but the test is marked as failed if
        // any line is handed out.
        SplitConsoleBytes(&splitter, zeros.data(), zeros.size(), [](const std::string&) { FAIL(); },
                          [&] { ++discarded; });
        // Capacity, not size, is the memory really held. Twice the limit leaves room for a string
        // that grows by doubling, while the 16 MiB fed in altogether would go far beyond it.
        ASSERT_LE(splitter.pending.capacity(), 2 * kConsoleLineMaxBytes);
    }
    // The report comes when the limit is passed, not at a newline, as none ever arrives; the
    // chunks after it add no further reports.
    EXPECT_EQ(discarded, 1);
}

}  // namespace
