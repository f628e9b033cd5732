// tavmir-localise: error exits without a partial CSV, the start-up database
// rule, the CSV rows, the setting limits, a small accuracy check on
// rendered noise, the rows streamed to stdout (CSV and JSON Lines, a reader
// that leaves early) and the OSC messages.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <thread>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/common/sound_file.h"
#include "apps/localise/row_writers.h"
#include "apps/localise/sound_file_run.h"
#include "apps/common/hrir_set.h"
#include "apps/common/signal_tools.h"
#include "apps/render/binaural_render.h"
#include "database/feature_reader.h"
#include "program_runner.h"
#include "row_text.h"
#ifdef TAVMIR_HAVE_LIBLO
#include <lo/lo.h>
#endif

namespace fs = std::filesystem;

namespace {

// The rendering helper and the database builder's case both read this system file, so the tests
// that use them need it installed.
constexpr const char* kKemarSofa = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";

std::string MitDatabase() { return std::string(TAVMIR_BUILD_DIR) + "/Database/SetupTavmir_MIT.dat"; }

// Noise rendered through the KEMAR pair nearest to the azimuth, with
// gapSeconds of digital silence in the middle.
void WriteRenderedNoise(const fs::path& path, double azimuthDeg, double seconds, double gapSeconds = 0.0) {
    // The set is loaded at the first call and kept for the later ones, as all of them render
    // through the same measurements.
    static HrirSet set;
    if (set.measurementCount == 0) {
        std::string error;
        ASSERT_TRUE(LoadSofaHrirSet(kKemarSofa, &set, &error)) << error;
    }
    NoiseGenerator generator;
    // The seed is fixed, so a given length gives the same noise in each test and each run, and the
    // azimuth is what differs between two files.
    SeedNoiseGenerator(&generator, 3);
    const std::vector<double> source = GaussianNoise(&generator, static_cast<size_t>(seconds * 44100.0), 0.1);
    RenderOptions options;
    options.azimuthDeg = azimuthDeg;
    std::vector<double> stereo;
    int32_t rate = 0;
    std::string error;
    ASSERT_TRUE(RenderBinaural(set, source, 44100.0, options, &stereo, &rate, &error)) << error;
    // Dividing by 4 before doubling keeps the index even, so the gap starts between two left and
    // right pairs. With 10 values (5 pairs) it is 10 / 4 * 2 = 4, after the second pair. An odd
    // index would swap the ears behind the gap.
    const auto middle = static_cast<std::ptrdiff_t>(stereo.size() / 4 * 2);
    // The silence is inserted and not laid over the noise, so the file grows by it: 2 s of noise
    // with a gap of 1 s gives about 3 s. Truncating before doubling keeps the number of zeros
    // even.
    stereo.insert(stereo.begin() + middle, 2 * static_cast<size_t>(gapSeconds * rate), 0.0);
    ASSERT_TRUE(WriteWav16(path.string(), stereo.data(), static_cast<int64_t>(stereo.size() / 2), 2, rate, &error))
        << error;
}

void WriteTone(const fs::path& path, int32_t channels, int32_t rateHz, double seconds) {
    const auto frames = static_cast<int64_t>(seconds * rateHz);
    std::vector<double> samples(static_cast<size_t>(frames * channels));
    for (int64_t n = 0; n < frames; ++n)
        for (int32_t c = 0; c < channels; ++c)
            samples[static_cast<size_t>(n * channels + c)] = 0.3 * std::sin(0.05 * static_cast<double>(n) + c);
    std::string error;
    ASSERT_TRUE(WriteWav16(path.string(), samples.data(), frames, channels, rateHz, &error)) << error;
}

void WriteTruncatedDatabase(const fs::path& path) {
    const std::string whole = ReadWholeFile(MitDatabase());
    // Half of a missing or empty database would be an empty file, which is another case than a
    // database cut in two. The size check keeps the two apart.
    ASSERT_GT(whole.size(), 100u);
    std::ofstream(path, std::ios::binary) << whole.substr(0, whole.size() / 2);
}

// The program copied into folder/bin, so that its Database folder is ours.
std::string CopiedProgram(const fs::path& folder) {
    fs::create_directories(folder / "bin");
    const fs::path copy = folder / "bin" / "tavmir-localise";
    fs::copy_file(BuiltProgram("tavmir-localise"), copy, fs::copy_options::overwrite_existing);
    // The copy is going to be run, so its owner's permissions are added whatever the copied file
    // had.
    fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);
    return copy.string();
}

// Gives the first line that begins with the prefix, without its newline. An empty string means
// there is none, and some tests compare with "" to show that a line was not printed. The search
// from position 0 keeps a prefix found further along a line from counting.
std::string LineStartingWith(const std::string& text, const std::string& prefix) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(prefix, 0) == 0) return line;
    return std::string();
}

TEST(LocaliseProgram, ErrorsExitWithOneLineAndLeaveNoCsv) {
    const ToolFolders folders = FreshToolFolders("localise_errors");
    const auto& [scratch, inputs, results] = folders;
    WriteTone(inputs / "stereo.wav", 2, 44100, 0.5);
    WriteTone(inputs / "mono.wav", 1, 44100, 0.5);
    WriteTruncatedDatabase(inputs / "truncated.dat");
    const std::string program = BuiltProgram("tavmir-localise");
    const std::string lonely = CopiedProgram(scratch / "lonely");   // no Database folder beside it
    // Beside a copy in a folder of 260 characters, "Database" does not fit.
    const fs::path deep = scratch / std::string(260 - 1 - scratch.string().size(), 'd');
    // The folder's name is as long as the scratch path leaves room for: with a scratch path of 60
    // characters it has 199 letters, and 60 + 1 + 199 = 260.
    const std::string longPath = CopiedProgram(deep);
    // 200 s at 21 Hz are 4200 samples per channel, more than the default frame of 2200, so the
    // file is long enough and its rate alone is what has to be refused.
    WriteTone(inputs / "at21.wav", 2, 21, 200.0);
    // This path lies in the results folder, which is listed after each run. A run that opened its
    // output before it failed would leave an entry there.
    const std::string csv = (results / "out.csv").string();
    const std::string stereo = (inputs / "stereo.wav").string();

    // One run that must fail. The program is named for each case because some need a copy in a
    // folder of its own, and expectedText is what the error has to mention.
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> arguments;
        std::string expectedText;
    };
    const Case cases[] = {
        {"missing input", program, {"--db", MitDatabase(), "--csv", csv, (inputs / "none.wav").string()}, "none.wav"},
        {"mono input", program, {"--db", MitDatabase(), "--csv", csv, (inputs / "mono.wav").string()}, "needs 2"},
        {"bad value", program, {"--bands", "many", "--csv", csv, stereo}, "--bands"},
        {"unknown option", program, {"--colour", "red", "--csv", csv, stereo}, "--colour"},
        {"option without value", program, {stereo, "--csv"}, "--csv"},
        {"no input", program, {"--csv", csv}, "INPUT"},
        {"rejected database",
         program,
         {"--db", (inputs / "truncated.dat").string(), "--csv", csv, stereo},
         FeatureDatabaseCheckText(FeatureDatabaseCheck::FileTooShort)},
        {"missing database", program, {"--db", (inputs / "none.dat").string(), "--csv", csv, stereo}, "none.dat"},
        {"database a folder", program, {"--db", inputs.string(), "--csv", csv, stereo}, "Is a directory"},
        {"JACK name too long", program, {"--jack", "--jack-name", std::string(300, 'n')}, "name too long"},
        {"no database", lonely, {"--csv", csv, stereo}, "no usable feature database"},
        {"unknown format", program, {"--csv", csv, "--format", "xml", stereo}, "--format"},
        {"format without rows", program, {"--format", "jsonl", stereo}, "--format needs --csv"},
        {"OSC without a port", program, {"--osc", "127.0.0.1", stereo}, "--osc"},
        {"OSC port out of range", program, {"--osc", "127.0.0.1:70000", stereo}, "--osc"},
        {"JACK option without --jack", program, {"--connect", "a:b,c:d", stereo}, "--connect needs --jack"},
        {"JACK and a file", program, {"--jack", "--csv", csv, stereo}, "--jack takes its input from JACK"},
        {"queue of no rows", program, {"--jack", "--queue-rows", "0"}, "--queue-rows"},
        {"two CSV targets", program, {"--csv", csv, "--csv", csv + ".b", stereo}, "--csv is given twice"},
        {"two OSC targets", program, {"--osc", "127.0.0.1:9000", "--osc", "127.0.0.1:9001", stereo},
         "--osc is given twice"},
        {"a setting given twice", program, {"--low", "100", "--csv", csv, "--low", "200", stereo},
         "--low is given twice ('100' and '200')"},
        {"unknown cue mode", program, {"--cues", "loud", "--csv", csv, stereo}, "(plain or robust)"},
        {"CSV target a folder", program, {"--db", MitDatabase(), "--csv", (results / "taken").string(), stereo},
         "taken"},
        {"CSV target the input", program, {"--db", MitDatabase(), "--csv", stereo, stereo}, "it is the input"},
        {"CSV target a link to the input",
         program,
         {"--db", MitDatabase(), "--csv", (inputs / "link.csv").string(), stereo},
         "it is the input"},
        {"CSV target the database",
         program,
         {"--db", (inputs / "copy.dat").string(), "--csv", (inputs / "copy.dat").string(), stereo},
         "it is the input"},
        {"input rate without room for a band", program, {"--db", MitDatabase(), "--csv", csv, (inputs / "at21.wav").string()},
         "at least 22 Hz"},
        {"a long value is cut", program, {"--bands", std::string(100000, '7') + "x", "--csv", csv, stereo},
         "(100001 characters)"},
        {"no Database folder fits", longPath, {"--csv", csv, stereo}, "longer than 259 characters"},
        {"unknown model", program, {"--model", "neural", "--csv", csv, stereo}, "--model"},
        {"no sources", program, {"--sources", "0", "--csv", csv, stereo}, "--sources"},
        {"nine sources", program, {"--sources", "9", "--csv", csv, stereo}, "--sources"},
        {"missing model file", program,
         {"--db", MitDatabase(), "--model", "trained", "--model-file", (inputs / "none.tvm").string(), "--csv", csv,
          stereo},
         "none.tvm"},
        {"a database as the model", program,
         {"--db", MitDatabase(), "--model", "trained", "--model-file", (inputs / "copy.dat").string(), "--csv", csv,
          stereo},
         "rejected: not a trained model file"},
        {"CSV target the model", program,
         {"--db", MitDatabase(), "--model", "trained", "--model-file", (inputs / "copy.dat").string(), "--csv",
          (inputs / "copy.dat").string(), stereo},
         "rejected"},
    };
    // The cases above hold only paths, so the folder, the link and the database copy they name can
    // be made here, as long as it is before the first run.
    fs::create_directories(results / "taken");
    fs::create_symlink(stereo, inputs / "link.csv");
    fs::copy_file(MitDatabase(), inputs / "copy.dat");
    // Several cases name the input, a link to it or the database as the CSV target. The contents
    // are kept here to show after each run that nothing was written into them.
    const std::string stereoBefore = ReadWholeFile(stereo);
    const std::string databaseBefore = ReadWholeFile(inputs / "copy.dat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramResult run = RunProgram(c.program, c.arguments, scratch);
        ExpectOneLineError(run, "tavmir-localise", c.expectedText);
        // The folder made above must be the only entry, which rules out a finished CSV and a
        // temporary one alike.
        EXPECT_EQ(FolderEntries(results), std::vector<std::string>{"taken"}) << c.what;
        EXPECT_EQ(ReadWholeFile(stereo), stereoBefore) << c.what;
        EXPECT_EQ(ReadWholeFile(inputs / "copy.dat"), databaseBefore) << c.what;
        // Renaming a finished file onto the link would put a regular file in its place, and the
        // input's contents alone would not show that.
        EXPECT_TRUE(fs::is_symlink(inputs / "link.csv")) << c.what;
    }
}

// Looks for the mark that temporary output files carry in their names. The signal test polls this
// to learn that a tool has opened its output and is at work.
bool HasPartialFile(const fs::path& folder) {
    for (const std::string& name : FolderEntries(folder))
        if (name.find(".partial-") != std::string::npos) return true;
    return false;
}

// A CSV target that is not a regular file stays what it is: a device node
// (made here when root; /dev/null's numbers) or else a FIFO is written in
// place, a link's target is written and the link stays.
TEST(LocaliseProgram, CsvIntoANodeOrALinkLeavesItInPlace) {
    const ToolFolders folders = FreshToolFolders("localise_nodes");
    const auto& [scratch, inputs, results] = folders;
    WriteTone(inputs / "stereo.wav", 2, 44100, 0.5);
    const fs::path node = results / "node.csv";
    // Making a device node takes root's rights, so other users get the FIFO instead and the checks
    // below follow this choice.
    const bool device = geteuid() == 0;
    if (device)
        ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    else
        ASSERT_EQ(mkfifo(node.c_str(), 0666), 0) << std::strerror(errno);
    // A FIFO needs its reader.
    std::string readFromFifo;
    std::thread reader;
    // Opening a FIFO for writing blocks until somebody opens it for reading, so the reader has to
    // be started before the program. It gets its end of file when the program closes the FIFO.
    if (!device) reader = std::thread([&] { readFromFifo = ReadWholeFile(node); });
    ProgramResult run = RunProgram(BuiltProgram("tavmir-localise"),
                                   {"--db", MitDatabase(), "--csv", node.string(), (inputs / "stereo.wav").string()},
                                   scratch);
    // The join comes before readFromFifo is looked at, since the thread writes that string. With a
    // device node no thread was started and there is nothing to join.
    if (reader.joinable()) reader.join();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    struct stat info;
    // lstat describes the entry itself and does not follow a link, so the check sees what now
    // stands at the node's path.
    ASSERT_EQ(lstat(node.c_str(), &info), 0);
    EXPECT_TRUE(device ? S_ISCHR(info.st_mode) : S_ISFIFO(info.st_mode)) << std::oct << info.st_mode;
    // The same type with other device numbers would be another device, so the numbers are compared
    // as well.
    if (device) EXPECT_EQ(info.st_rdev, makedev(1, 3));
    else EXPECT_EQ(readFromFifo.rfind("frame,time_s,", 0), 0u) << readFromFifo.substr(0, 100);

    // Links: to an existing file and to a path not made yet.
    for (const bool targetExists : {true, false}) {
        const fs::path target = results / (targetExists ? "old.csv" : "new.csv");
        const fs::path link = results / (targetExists ? "to-old.csv" : "to-new.csv");
        if (targetExists) std::ofstream(target) << "old contents\n";
        // The link holds only the file name, which is resolved against the link's own folder and
        // not the folder the program runs in. In the second round the target does not exist yet
        // and the link dangles until the program writes through it.
        fs::create_symlink(target.filename(), link);
        run = RunProgram(BuiltProgram("tavmir-localise"),
                         {"--db", MitDatabase(), "--csv", link.string(), (inputs / "stereo.wav").string()}, scratch);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_TRUE(fs::is_symlink(link)) << link;
        // The header at the very start shows that the old contents were replaced and not added to.
        EXPECT_EQ(ReadWholeFile(target).rfind("frame,time_s,", 0), 0u) << target;
    }
    // The whole list is compared, so a temporary file left behind by one of the three runs would
    // show here.
    EXPECT_EQ(FolderEntries(results),
              (std::vector<std::string>{"new.csv", "node.csv", "old.csv", "to-new.csv", "to-old.csv"}));
}

// SIGINT or SIGTERM while a tool writes: the temporary file goes, and the
// tool ends by the signal.
TEST(ToolSignals, APartialOutputIsRemovedAndTheSignalEndsTheTool) {
    const ToolFolders folders = FreshToolFolders("tool_signals");
    const auto& [scratch, inputs, results] = folders;
    // Long enough that the work outlasts the wait for its temporary file.
    WriteTone(inputs / "long.wav", 2, 44100, 120.0);
    const fs::path existing = results / "existing.out";
    struct Case {
        const char* tool;
        std::vector<std::string> arguments;
        int signal;
    };
    const Case cases[] = {
        {"tavmir-localise", {"--db", MitDatabase(), "--csv", existing.string(), (inputs / "long.wav").string()},
         SIGINT},
        {"tavmir-mkdb", {"--seconds", "120", kKemarSofa, existing.string()}, SIGTERM},
    };
    for (const Case& c : cases) {
        // The target is written anew for each case, so that afterwards it can be seen that the
        // interrupted tool did not touch the earlier output.
        std::ofstream(existing) << "kept\n";
        const pid_t pid = StartProgram(BuiltProgram(c.tool), c.arguments, scratch);
        ASSERT_GT(pid, 0) << c.tool;
        // Waits for the temporary file (or for the tool's end, which fails below).
        int status = 0;
        bool ended = false;
        while (!HasPartialFile(results)) {
            // WNOHANG makes waitpid return at once, with the pid only when the tool has already
            // ended. Without this look a tool that failed at its start would never make a
            // temporary file and the loop would not end.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Once waitpid has collected the tool its pid is no longer ours, so the test stops here
        // and no signal is sent to it.
        ASSERT_FALSE(ended) << c.tool << " ended before its output was opened";
        ASSERT_EQ(kill(pid, c.signal), 0);
        const ProgramResult run = FinishProgram(pid, scratch, &status);
        // WIFSIGNALED holds only when the signal itself ended the process. A tool that tidied up
        // and then called exit would not pass, although its files would look the same.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
            << c.tool << ": status " << status << " " << run.err;
        EXPECT_EQ(FolderEntries(results), std::vector<std::string>{"existing.out"}) << c.tool;
        EXPECT_EQ(ReadWholeFile(existing), "kept\n") << c.tool;
    }
}

TEST(LocaliseProgram, StartupRuleTriesCipicFirstAndSkipsRejectedFiles) {
    const fs::path scratch = FreshScratchFolder("localise_startup");
    WriteTone(scratch / "stereo.wav", 2, 44100, 0.3);
    struct Case {
        const char* what;
        // A file marked false is written as half a database, so it exists under its name but has
        // to be rejected.
        std::vector<std::pair<const char*, bool>> files;   // setup file, complete?
        std::string expected;
    };
    const Case cases[] = {
        {"CIPIC first", {{"SetupTavmir_MIT.dat", true}, {"SetupTavmir_CIPIC.dat", true}}, "SetupTavmir_CIPIC.dat"},
        {"rejected CIPIC skipped",
         {{"SetupTavmir_CIPIC.dat", false}, {"SetupTavmir_MIT.dat", true}},
         "SetupTavmir_MIT.dat"},
        {"then CIAIR", {{"SetupTavmir_MIT.dat", false}, {"SetupTavmir_CIAIR.dat", true}}, "SetupTavmir_CIAIR.dat"},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Every case gets a folder with its own copy of the program, since the database is looked
        // for beside the program and the files of one case must not be seen by the next.
        const fs::path folder = scratch / ("case" + std::to_string(index++));
        const std::string program = CopiedProgram(folder);
        fs::create_directories(folder / "bin" / "Database");
        for (const auto& [name, complete] : c.files) {
            const fs::path path = folder / "bin" / "Database" / name;
            // A complete file is a copy of the MIT database whatever its name. The contents do not
            // matter here, as the path the program prints tells which file it took.
            if (complete) fs::copy_file(MitDatabase(), path);
            else WriteTruncatedDatabase(path);
        }
        // No --db is given, because naming a database would bypass the rule under test.
        const ProgramResult run = RunProgram(program, {(scratch / "stereo.wav").string()}, scratch);
        ASSERT_EQ(run.exitStatus, 0) << c.what << ": " << run.err;
        const std::string line = LineStartingWith(run.out, "database: ");
        EXPECT_EQ(line, "database: " + (folder / "bin" / "Database" / c.expected).string()) << c.what;
    }
}

// Splits each line at its commas and knows nothing of quotes, so it suits only files whose fields
// hold no comma. getline gives no cell after a last comma, so "1,2," would yield two fields, and
// the empty third is added by hand. An empty file gives no rows.
std::vector<std::vector<std::string>> ReadCsv(const fs::path& path) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(ReadWholeFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) fields.push_back(cell);
        if (!line.empty() && line.back() == ',') fields.emplace_back();  // an empty last field
        rows.push_back(fields);
    }
    return rows;
}

TEST(LocaliseProgram, CsvHasOneRowPerFrameEndingAtItsTime) {
    const fs::path scratch = FreshScratchFolder("localise_csv");
    WriteRenderedNoise(scratch / "left.wav", -30.0, 1.0);
    SoundReader reader;
    std::string error;
    ASSERT_TRUE(OpenSoundReader(&reader, (scratch / "left.wav").string(), &error)) << error;
    // The length is taken from the written file, as rendering can make it differ from the 44100
    // samples asked for.
    const int64_t frames = reader.frameCount;
    CloseSoundReader(&reader);

    const ProgramResult run = RunProgram(
        BuiltProgram("tavmir-localise"),
        {"--db", MitDatabase(), "--block-size", "3000", "--csv", (scratch / "out.csv").string(),
         (scratch / "left.wav").string()},
        scratch);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const auto rows = ReadCsv(scratch / "out.csv");
    ASSERT_FALSE(rows.empty());
    ASSERT_GE(rows[0].size(), 4u);
    EXPECT_EQ(std::vector<std::string>(rows[0].begin(), rows[0].begin() + 4),
              (std::vector<std::string>{"frame", "time_s", "azimuth_deg", "peak"}));
    // Samples left over at the end give no row: 44100 of them would hold 14 frames of 3000, with
    // 2100 remaining.
    ASSERT_EQ(static_cast<int64_t>(rows.size()) - 1, frames / 3000);
    for (size_t k = 1; k < rows.size(); ++k) {
        ASSERT_EQ(rows[k].size(), rows[0].size());
        EXPECT_EQ(std::stoll(rows[k][0]), static_cast<long long>(k - 1));
        // Row k describes frame k - 1, whose last sample is the k-th multiple of 3000, so the
        // first row stands at 3000 / 44100 = 0.068 s and not at 0.
        EXPECT_NEAR(std::stod(rows[k][1]), k * 3000.0 / 44100.0, 1e-6);
        const double azimuth = std::stod(rows[k][2]);
        // The positions run from -90 to 90 in steps of 5, which makes 37. An estimate of -30 gives
        // 60, a multiple of 5.
        EXPECT_NEAR(std::fmod(azimuth + 90.0, 5.0), 0.0, 1e-9) << "on the 37-position grid";
        EXPECT_GE(azimuth, -90.0);
        EXPECT_LE(azimuth, 90.0);
        EXPECT_GT(std::stod(rows[k][3]), 0.0);
    }
    EXPECT_NE(LineStartingWith(run.out, "frames analysed: ").find(std::to_string(frames / 3000)), std::string::npos);
}

// A file cut short of its header's length while it is read (here: half of
// it through a pipe, the header still saying the whole): the rows up to the
// cut are kept, one line says so, status 2.
void KeepRow(void* context, const FrameRow& row) { static_cast<std::vector<FrameRow>*>(context)->push_back(row); }

// The file run reads many host blocks at once and feeds them one at a time:
// every frame once, in order, as the whole file fed block by block gives it,
// with each frame's level over exactly its own samples. Lengths around the
// reads' size (32 blocks of 512), with digital silence inside.
TEST(LocaliseFileRun, FeedsEachBlockOnceAndLevelsEachFrameOverItsOwnSamples) {
    const fs::path scratch = FreshScratchFolder("localise_file_run");
    const fs::path whole = scratch / "whole.wav";
    // The gap of 0.1 s is 4410 zeros at 44100 Hz. However the frames fall, a stretch of at least 2
    // * 2200 - 1 = 4399 samples holds one whole frame, so a fully silent frame is sure to come up
    // in the lengths that reach past the gap.
    WriteRenderedNoise(whole, 40.0, 1.2, 0.1);
    SoundReader reader;
    std::string error;
    ASSERT_TRUE(OpenSoundReader(&reader, whole.string(), &error)) << error;
    // Frames are counted per ear, and the samples lie left, right, left, right, hence twice the
    // number.
    std::vector<double> samples(static_cast<size_t>(reader.frameCount) * 2);
    ASSERT_EQ(ReadSoundFrames(&reader, samples.data(), reader.frameCount), reader.frameCount);
    CloseSoundReader(&reader);
    LocaliserAnalysisSetup setup;
    setup.databasePath = MitDatabase();
    setup.spreadFrames = true;
    int32_t silent = 0;
    // The first length is exactly one read of 32 blocks. The second is two reads and 777 samples,
    // which is one whole block and part of another. The third leaves a single sample after three
    // full reads.
    for (const int64_t frames : {int64_t{16384}, int64_t{2 * 16384 + 777}, int64_t{3 * 16384 + 1}}) {
        ASSERT_LE(frames * 2, static_cast<int64_t>(samples.size()));
        const fs::path path = scratch / ("part" + std::to_string(frames) + ".wav");
        // The samples came from a 16-bit file and are written at 16 bits again. The exact
        // comparisons below need the values to survive that unchanged.
        ASSERT_TRUE(WriteWav16(path.string(), samples.data(), frames, 2, 44100, &error)) << error;
        std::vector<FrameRow> fileRows, fedRows;
        SoundFileRun run;
        // KeepRow appends a copy of each row to the vector behind rowContext, so that vector has
        // to outlive the run. Both fields are set before the run is opened.
        run.localiser.rowReady = KeepRow;
        run.localiser.rowContext = &fileRows;
        ASSERT_TRUE(OpenSoundFileRun(&run, path.string(), setup, &error)) << error;
        while (FeedSoundFileBlock(&run)) {
        }
        // All the samples have been fed, including those at the end that are too few for another
        // frame.
        EXPECT_EQ(run.fed, frames);
        LocaliserSummary summary;
        CloseSoundFileRun(&run, false, &summary);
        EXPECT_TRUE(summary.inputCutShort.empty());

        // The second analysis has the same setup but gets its samples straight from memory,
        // without the file reading. Its rows are the reference for those of the file run.
        LocaliserAnalysis fed;
        fed.rowReady = KeepRow;
        fed.rowContext = &fedRows;
        ASSERT_TRUE(MakeLocaliserAnalysis(&fed, setup, &error)) << error;
        FeedInterleaved(&fed, samples.data(), frames);
        FinishLocaliserAnalysis(&fed);
        ReleaseLocaliserAnalysis(&fed);

        const int32_t frameLength = 2200;
        // The leftover samples give no row: 16384 samples make 7 frames, 33545 make 15 and 49153
        // make 22.
        ASSERT_EQ(static_cast<int64_t>(fileRows.size()), frames / frameLength) << frames;
        ASSERT_EQ(fileRows.size(), fedRows.size());
        for (size_t f = 0; f < fileRows.size(); ++f) {
            SCOPED_TRACE(testing::Message() << frames << " frames, frame " << f);
            EXPECT_EQ(fileRows[f].frame, static_cast<int64_t>(f));
            EXPECT_EQ(fileRows[f].peak, fedRows[f].peak);
            EXPECT_EQ(fileRows[f].azimuthDeg, fedRows[f].azimuthDeg);
            EXPECT_EQ(fileRows[f].levelDb, fedRows[f].levelDb);
            double left = 0.0, right = 0.0;
            // Frame f covers the samples from f * 2200 up to but not including (f + 1) * 2200. A
            // level taken over a neighbour's samples, as could happen where two reads meet, would
            // differ from this sum.
            for (size_t n = f * frameLength; n < (f + 1) * frameLength; ++n) {
                left += samples[2 * n] * samples[2 * n];
                right += samples[2 * n + 1] * samples[2 * n + 1];
            }
            const double sum = std::max(left, right);
            // The level is the mean square of the louder ear in decibels, no lower than -200. A
            // sum of 22 gives 22 / 2200 = 0.01, so -20 dB. A sum of 0 is handled apart, since its
            // logarithm is minus infinity.
            const double levelDb = sum > 0.0 ? std::max(-200.0, 10.0 * std::log10(sum / frameLength)) : -200.0;
            EXPECT_EQ(fileRows[f].levelDb, levelDb);
            // The comparison adds 1 for a silent frame and 0 otherwise. The count makes sure the
            // -200 dB case was really met, and not only allowed for.
            silent += levelDb == -200.0;
        }
    }
    EXPECT_GT(silent, 0) << "the gap gives silent frames";
}

TEST(LocaliseProgram, AnInputCutShortKeepsItsRowsAndSaysSo) {
    const fs::path scratch = FreshScratchFolder("localise_cut");
    WriteTone(scratch / "whole.wav", 2, 44100, 2.0);
    const std::string whole = ReadWholeFile(scratch / "whole.wav");
    // The first half keeps the header, which still announces all 88200 frames.
    std::ofstream(scratch / "half.wav", std::ios::binary) << whole.substr(0, whole.size() / 2);
    const fs::path csv = scratch / "rows.csv";
    // Through cat the program gets a pipe, where it cannot look ahead to see how much data there
    // is. The program is the last command of the pipeline, so bash returns its exit status.
    const std::string command = "cat '" + (scratch / "half.wav").string() + "' | '" + BuiltProgram("tavmir-localise") +
                                "' --db '" + MitDatabase() + "' --csv '" + csv.string() + "' /dev/stdin";
    const ProgramResult run = RunProgram("/bin/bash", {"-c", command}, scratch);
    EXPECT_EQ(run.exitStatus, 2) << run.err;
    ExpectOneLineError(run, "tavmir-localise", " of 88200 frames read");
    const std::string said = "ended before its header's length: ";
    const size_t at = run.err.find(said);
    ASSERT_NE(at, std::string::npos) << run.err;
    // stoll reads the digits and stops at the space before "of", which leaves the number of frames
    // really read.
    const long long framesRead = std::stoll(run.err.substr(at + said.size()));
    // The header takes up part of the half file, so slightly fewer than 44100 frames remain, and
    // the margin allows for that. Some 44090 frames still make 20 whole analysis frames, which
    // with the header gives 21 lines.
    EXPECT_NEAR(framesRead, 44100, 100) << "half the file";
    const auto rows = ReadCsv(csv);
    EXPECT_EQ(static_cast<long long>(rows.size()), 1 + framesRead / 2200) << "the rows up to the cut";
    EXPECT_NE(run.out.find("frames analysed: " + std::to_string(framesRead / 2200) + " "), std::string::npos)
        << run.out;
}

// Frames that learned nothing (here digital silence) have an empty azimuth
// and stay out of the summary; the track holds through them.
TEST(LocaliseProgram, SilentFramesAreMarkedAndTheTrackHolds) {
    const fs::path scratch = FreshScratchFolder("localise_track");
    const fs::path input = scratch / "gap.wav";
    // The silence goes in the middle of the 2 s of noise, so it lasts from about 1 s to about 2 s
    // and the noise comes back after it.
    WriteRenderedNoise(input, 60.0, 2.0, 1.0);
    for (const char* cues : {"plain", "robust"}) {
        SCOPED_TRACE(cues);
        const fs::path csv = scratch / (std::string(cues) + ".csv");
        const ProgramResult run = RunProgram(
            BuiltProgram("tavmir-localise"),
            {"--db", MitDatabase(), "--cues", cues, "--track", "0.5", "--csv", csv.string(), input.string()}, scratch);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const auto rows = ReadCsv(csv);
        ASSERT_GT(rows.size(), 40u);
        EXPECT_EQ(rows[0], (std::vector<std::string>{"frame", "time_s", "azimuth_deg", "peak", "level_db",
                                                     "track_deg"}));
        int64_t silent = 0, estimates = 0;
        for (size_t k = 1; k < rows.size(); ++k) {
            ASSERT_EQ(rows[k].size(), 6u) << "row " << k;
            // An empty azimuth alone does not make a frame silent, so the level is checked too.
            // Frames with an azimuth are counted for the comparison with the summary.
            if (rows[k][2].empty()) {
                if (std::stod(rows[k][4]) == -200.0) ++silent;
            } else {
                ++estimates;
            }
            // By 0.5 s the track has heard enough noise to have a value. From then on a silent
            // frame must still carry one near 60 degrees, although it has no estimate of its own.
            if (std::stod(rows[k][1]) > 0.5 && std::stod(rows[k][4]) == -200.0) {
                ASSERT_FALSE(rows[k][5].empty()) << "row " << k;
                EXPECT_NEAR(std::stod(rows[k][5]), 60.0, 10.0) << "row " << k;
            }
        }
        // One second is 44100 / 2200 = 20 frames. A frame that lies partly in the noise at either
        // end is not fully silent, and 18 leaves room for both.
        EXPECT_GE(silent, 18) << "the second of silence, less the frames that straddle it";
        const std::string line = LineStartingWith(run.out, "frames analysed: ");
        EXPECT_NE(line.find(", " + std::to_string(estimates) + " with an estimate"), std::string::npos) << line;
        // The summary names the cues, the model and the track, and gives the tracked path.
        EXPECT_EQ(LineStartingWith(run.out, "analysis: "),
                  std::string("analysis: ") + cues + " cues, model database, track 0.50 s");
        // 32 is the length of the prefix, so the stream starts at the first number. The loop below
        // counts numbers until the line runs out.
        std::istringstream path(LineStartingWith(run.out, "tracked azimuth every 1 s (deg):").substr(32));
        int32_t entries = 0;
        for (double azimuth = 0.0; path >> azimuth; ++entries) EXPECT_NEAR(azimuth, 60.0, 10.0) << run.out;
        EXPECT_EQ(entries, 3) << "at 1 s, 2 s and the end (2.96 s): " << run.out;
    }
    // Without --csv and --track the same input still gives a summary, with the defaults named in
    // it: plain cues, the database model and no track.
    const ProgramResult untracked =
        RunProgram(BuiltProgram("tavmir-localise"), {"--db", MitDatabase(), input.string()}, scratch);
    EXPECT_EQ(LineStartingWith(untracked.out, "analysis: "), "analysis: plain cues, model database, track off");
    const ProgramResult trained = RunProgram(BuiltProgram("tavmir-localise"),
                                             {"--db", MitDatabase(), "--model", "trained", input.string()}, scratch);
    EXPECT_EQ(LineStartingWith(trained.out, "analysis: "), "analysis: plain cues, model trained, track off")
        << trained.err;
    EXPECT_EQ(LineStartingWith(untracked.out, "tracked azimuth"), "");
    // A track of 0 s is refused with status 2 and not taken to mean that tracking is off, which is
    // what leaving the option out does.
    const ProgramResult bad = RunProgram(BuiltProgram("tavmir-localise"),
                                         {"--db", MitDatabase(), "--track", "0", input.string()}, scratch);
    EXPECT_EQ(bad.exitStatus, 2);
    EXPECT_NE(bad.err.find("--track"), std::string::npos);
    const ProgramResult badCues = RunProgram(BuiltProgram("tavmir-localise"),
                                             {"--db", MitDatabase(), "--cues", "loud", input.string()}, scratch);
    EXPECT_EQ(badCues.exitStatus, 2);
    EXPECT_NE(badCues.err.find("--cues"), std::string::npos);
}

// A frame with a sample that is not finite in one ear is passed over by the
// analysis: its row has neither azimuth nor level (not the -200 dB of
// digital silence), the summary says so, and the frames around it are
// analysed as ever.
TEST(LocaliseProgram, FramesWithSamplesNotFiniteArePassedOverAndSaySo) {
    const fs::path scratch = FreshScratchFolder("localise_not_finite");
    WriteRenderedNoise(scratch / "clean.wav", 30.0, 1.0);
    SoundReader reader;
    std::string error;
    ASSERT_TRUE(OpenSoundReader(&reader, (scratch / "clean.wav").string(), &error)) << error;
    std::vector<double> stereo(static_cast<size_t>(reader.frameCount) * 2);
    ASSERT_EQ(ReadSoundFrames(&reader, stereo.data(), reader.frameCount), reader.frameCount);
    CloseSoundReader(&reader);
    // The samples are interleaved, so sample n of a channel lies at 2 * n, plus 1 for the right
    // ear. Sample 100 of frame 5 is number 11100 of its channel and stands at index 22200.
    stereo[2 * (5 * 2200 + 100)] = NAN;           // frame 5, left ear
    stereo[2 * (9 * 2200 + 7) + 1] = INFINITY;   // frame 9, right ear
    {
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = 44100;
        // The file is written in floating point through libsndfile directly, because 16-bit
        // samples can hold neither NaN nor infinity.
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* file = sf_open((scratch / "spoilt.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        sf_writef_double(file, stereo.data(), static_cast<sf_count_t>(stereo.size() / 2));
        sf_close(file);
    }
    const fs::path csv = scratch / "rows.csv";
    const ProgramResult run =
        RunProgram(BuiltProgram("tavmir-localise"),
                   {"--db", MitDatabase(), "--csv", csv.string(), (scratch / "spoilt.wav").string()}, scratch);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // The summary gives the number of frames passed over and the first of them, so frame 9 is only
    // in the count.
    EXPECT_NE(run.out.find("frames passed over: 2, from frame 5: a sample not finite"), std::string::npos) << run.out;
    const auto rows = ReadCsv(csv);
    ASSERT_EQ(rows.size(), 1u + 20u);
    for (size_t k = 1; k < rows.size(); ++k) {
        ASSERT_EQ(rows[k].size(), 5u) << "row " << k;
        // Row 0 is the header, so row k belongs to frame k - 1 and the two spoilt frames are rows
        // 6 and 10.
        const bool passedOver = k - 1 == 5 || k - 1 == 9;
        EXPECT_EQ(rows[k][2].empty(), passedOver) << "frame " << k - 1 << " azimuth " << rows[k][2];
        EXPECT_EQ(rows[k][4].empty(), passedOver) << "frame " << k - 1 << " level " << rows[k][4];
        if (!passedOver) {
            // The frames next to a spoilt one must still find the noise, which shows that the bad
            // sample left nothing behind in the analysis.
            EXPECT_NEAR(std::stod(rows[k][2]), 30.0, 10.0) << "frame " << k - 1;
        }
    }
    const ProgramResult json = RunProgram(
        BuiltProgram("tavmir-localise"),
        {"--db", MitDatabase(), "--format", "jsonl", "--csv", "-", (scratch / "spoilt.wav").string()}, scratch);
    ASSERT_EQ(json.exitStatus, 0) << json.err;
    const std::vector<std::string> lines = TextLines(json.out);
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_NE(lines[5].find("\"azimuth_deg\":null"), std::string::npos) << lines[5];
    EXPECT_NE(lines[5].find("\"level_db\":null}"), std::string::npos) << lines[5];
}

TEST(LocaliseProgram, SettingsApplyInCommandLineOrderWithinThePropertyLimits) {
    const fs::path scratch = FreshScratchFolder("localise_settings");
    WriteTone(scratch / "at44100.wav", 2, 44100, 0.2);
    WriteTone(scratch / "at100.wav", 2, 100, 50.0);   // two frames
    // expected: the settings in force; notes: stderr, what the limits changed.
    struct Case {
        std::vector<std::string> arguments;
        const char* input;
        std::string expected;
        std::vector<std::string> notes;
    };
    // The low limit has to stay below the high one, which is 3000 Hz unless --high came first.
    // That is why 5000 becomes 2999 in one order of the options and stays 5000 in the other.
    const std::string low2999 = "--low 5000 asked, 2999 used (limited)";
    // The MIT database was built at 44100 Hz.
    const std::string higherRate = "the database's bands reach 18544 Hz, above half the input's rate (50 Hz)";
    const Case cases[] = {
        {{"--low", "5000", "--high", "8000"}, "at44100.wav",
         "settings: block size 2200, 16 bands, 2999.00 ... 8000.00 Hz, sharpness 0.900", {low2999}},
        {{"--high", "8000", "--low", "5000"}, "at44100.wav",
         "settings: block size 2200, 16 bands, 5000.00 ... 8000.00 Hz, sharpness 0.900", {}},
        {{"--bands", "0", "--sharpness", "1.5", "--block-size", "100"}, "at44100.wav",
         "settings: block size 574, 1 bands, 80.00 ... 3000.00 Hz, sharpness 1.000",
         {"--bands 0 asked, 1 used (limited)", "--sharpness 1.5 asked, 1 used (limited)",
          "--block-size 100 asked, 574 used (limited)"}},
        {{"--bands", "500", "--sharpness", "-0.2", "--high", "100000", "--low", "5"}, "at44100.wav",
         "settings: block size 2200, 128 bands, 10.00 ... 22050.00 Hz, sharpness 0.000",
         {"--bands 500 asked, 128 used", "--sharpness -0.2 asked, 0 used", "--high 100000 asked, 22050 used",
          "--low 5 asked, 10 used"}},
        {{"--high", "50"}, "at44100.wav", "settings: block size 2200, 16 bands, 80.00 ... 81.00 Hz, sharpness 0.900",
         {"--high 50 asked, 81 used (limited)"}},
        // At 100 Hz the high limit stops at 50 Hz and drags the low one under it.
        {{"--high", "3000"}, "at100.wav", "settings: block size 2200, 16 bands, 49.00 ... 50.00 Hz, sharpness 0.900",
         {"--high 3000 asked, 50 used (limited)", higherRate}},
        // So do the defaults, as the plug-in's do when the rate changes.
        {{}, "at100.wav", "settings: block size 2200, 16 bands, 49.00 ... 50.00 Hz, sharpness 0.900", {higherRate}},
        // The low limit stops below the default high one; a high one below
        // the low one is then raised to low + 1.
        {{"--low", "5000", "--high", "100"}, "at44100.wav",
         "settings: block size 2200, 16 bands, 2999.00 ... 3000.00 Hz, sharpness 0.900",
         {low2999, "--high 100 asked, 3000 used (limited)"}},
        // A frame longer than the file: nothing is analysed, and it says so.
        {{"--block-size", "100000000"}, "at44100.wav",
         "settings: block size 1048576, 16 bands, 80.00 ... 3000.00 Hz, sharpness 0.900",
         {"--block-size 100000000 asked, 1048576 used (limited)",
          "the input's 8820 samples per channel are fewer than one analysis frame (1048576): no frame is analysed"}},
    };
    for (const Case& c : cases) {
        // The options under test keep their order between the database and the input, as their
        // order is part of what is tested.
        std::vector<std::string> arguments = {"--db", MitDatabase()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.push_back((scratch / c.input).string());
        const ProgramResult run = RunProgram(BuiltProgram("tavmir-localise"), arguments, scratch);
        // A value outside the limits is brought within them and reported, but it is not an error,
        // so the exit status stays 0.
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(LineStartingWith(run.out, "settings: "), c.expected) << c.expected;
        // Each note is one line, so as many newlines as notes means that nothing else was written
        // to stderr. A case without notes must leave it empty.
        EXPECT_EQ(static_cast<size_t>(std::count(run.err.begin(), run.err.end(), '\n')), c.notes.size()) << run.err;
        for (const std::string& note : c.notes)
            EXPECT_NE(run.err.find("tavmir-localise: " + note), std::string::npos) << note << "\n" << run.err;
    }
}

TEST(LocaliseAccuracy, RenderedNoiseIsFoundNearItsAzimuth) {
    const fs::path scratch = FreshScratchFolder("localise_accuracy");
    // One direction on each side and the front, so swapped ears or a result that is stuck at the
    // centre would fail at least one of them.
    for (const double azimuth : {-60.0, 0.0, 60.0}) {
        const fs::path input = scratch / ("noise" + std::to_string(static_cast<int>(azimuth)) + ".wav");
        WriteRenderedNoise(input, azimuth, 1.0);
        const ProgramResult run =
            RunProgram(BuiltProgram("tavmir-localise"), {"--db", MitDatabase(), input.string()}, scratch);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const std::string line = LineStartingWith(run.out, "most frequent azimuth: ");
        ASSERT_FALSE(line.empty()) << run.out;
        // stod takes the number behind the label and ignores the rest of the line. The margin of
        // 15 degrees is three steps of the 5 degree grid.
        const double found = std::stod(line.substr(std::string("most frequent azimuth: ").size()));
        EXPECT_NEAR(found, azimuth, 15.0) << line;
    }
}

// The committed trained model on rendered noise: the talker's side is found,
// the source columns follow the header and the summary names the sources.
TEST(LocaliseAccuracy, TrainedModelFindsRenderedNoiseAndNamesSources) {
    const fs::path scratch = FreshScratchFolder("localise_trained");
    for (const double azimuth : {-45.0, 30.0}) {
        const fs::path input = scratch / ("noise" + std::to_string(static_cast<int>(azimuth)) + ".wav");
        WriteRenderedNoise(input, azimuth, 1.5);
        // Both rounds write the same path, so each run replaces the rows of the one before.
        const fs::path csv = scratch / "rows.csv";
        const ProgramResult run = RunProgram(BuiltProgram("tavmir-localise"),
                                             {"--db", MitDatabase(), "--model", "trained", "--track", "0.5",
                                              "--sources", "2", "--csv", csv.string(), input.string()},
                                             scratch);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_NE(LineStartingWith(run.out, "model: ").find("Models/tavmir-model.tvm"), std::string::npos) << run.out;
        const std::string sources = LineStartingWith(run.out, "sources: ");
        ASSERT_FALSE(sources.empty()) << run.out;
        // 9 is the length of "sources: ". stod reads only the first number after it, so the check
        // covers the first source named and leaves a second one open.
        EXPECT_NEAR(std::stod(sources.substr(9)), azimuth, 10.0) << sources;
        const std::string line = LineStartingWith(run.out, "most frequent azimuth: ");
        ASSERT_FALSE(line.empty()) << run.out;
        EXPECT_NEAR(std::stod(line.substr(std::string("most frequent azimuth: ").size())), azimuth, 10.0) << line;
        const std::string rows = ReadWholeFile(csv);
        // The source columns come last and are as many as --sources asks for, here two. The track
        // column before them is there because of --track.
        EXPECT_EQ(rows.substr(0, rows.find('\n')), "frame,time_s,azimuth_deg,peak,level_db,track_deg,source1_deg,source2_deg");
    }
}

// The same rows whichever way they leave: a CSV file, CSV on stdout, JSON
// Lines on stdout (one object a line, the CSV's fields and values).
TEST(LocaliseStream, StdoutCarriesTheFileRowsAsCsvAndAsJsonLines) {
    const fs::path scratch = FreshScratchFolder("localise_stream");
    WriteRenderedNoise(scratch / "left.wav", -30.0, 1.0);
    const std::string input = (scratch / "left.wav").string();
    const std::string program = BuiltProgram("tavmir-localise");
    // The rows written to a file are the reference for the other ways out, which must match them
    // byte for byte.
    const ProgramResult file =
        RunProgram(program, {"--db", MitDatabase(), "--csv", (scratch / "rows.csv").string(), input}, scratch);
    ASSERT_EQ(file.exitStatus, 0) << file.err;
    const std::string csv = ReadWholeFile(scratch / "rows.csv");
    // "-", or a path that is the standard output (a pipe's, as in `| program`).
    for (const char* target : {"-", "/dev/stdout"}) {
        // A pipeline's status is normally that of its last command, here cat. With pipefail a
        // failure of the program counts too. The cat also makes the program's standard output a
        // pipe.
        const std::string command = "set -o pipefail; '" + program + "' --db '" + MitDatabase() + "' --csv " +
                                    target + " '" + input + "' | cat";
        const ProgramResult stream = RunProgram("/bin/bash", {"-c", command}, scratch);
        ASSERT_EQ(stream.exitStatus, 0) << target << ": " << stream.err;
        EXPECT_EQ(stream.out, csv) << target;
        // The rows take up stdout, and a summary among them would spoil them for the next program,
        // so it has to go to stderr.
        EXPECT_NE(stream.err.find("frames analysed: "), std::string::npos) << target << ": the summary goes to stderr";
        // Errors and notes begin with the tool's name, so its absence means that the run had none
        // of them.
        EXPECT_EQ(stream.err.find("tavmir-localise: "), std::string::npos) << stream.err;
    }

    const ProgramResult json =
        RunProgram(program, {"--db", MitDatabase(), "--csv", "-", "--format", "jsonl", input}, scratch);
    ASSERT_EQ(json.exitStatus, 0) << json.err;
    const std::vector<std::string> csvLines = TextLines(csv);
    const std::vector<std::string> jsonLines = TextLines(json.out);
    ASSERT_GT(csvLines.size(), 10u);
    ASSERT_EQ(jsonLines.size() + 1, csvLines.size()) << "no header line in JSON Lines";
    const std::vector<std::string> names = CsvCells(csvLines[0]);
    // Line k of the JSON belongs to line k + 1 of the CSV, behind the header.
    for (size_t k = 0; k < jsonLines.size(); ++k) {
        std::vector<std::pair<std::string, std::string>> fields;
        ASSERT_TRUE(ParseFlatJsonObject(jsonLines[k], &fields)) << jsonLines[k];
        const std::vector<std::string> cells = CsvCells(csvLines[k + 1]);
        ASSERT_EQ(fields.size(), names.size()) << jsonLines[k];
        for (size_t f = 0; f < fields.size(); ++f) {
            // The fields are compared by position and as text, so both formats must have the same
            // order of fields and print the same digits.
            EXPECT_EQ(fields[f].first, names[f]);
            EXPECT_EQ(fields[f].second, cells[f]) << jsonLines[k];
        }
    }
}

// `--csv - | head -3`: the reader leaves with most rows still to come; the
// run stops there, says so in its summary and exits 0 without an error.
TEST(LocaliseStream, AReaderThatLeavesEarlyEndsTheRunQuietly) {
    const fs::path scratch = FreshScratchFolder("localise_head");
    WriteTone(scratch / "long.wav", 2, 44100, 30.0);   // about 2200 rows, far more than a pipe holds
    for (const char* format : {"csv", "jsonl"}) {
        // With pipefail a program ended by SIGPIPE would make the status 141, so the 0 below shows
        // that it handled the closed pipe itself. Its stderr goes to a file, which leaves only
        // what head printed in the captured output.
        const std::string command = "set -o pipefail; '" + BuiltProgram("tavmir-localise") + "' --db '" +
                                    MitDatabase() + "' --block-size 600 --format " + format + " --csv - '" +
                                    (scratch / "long.wav").string() + "' 2>'" + (scratch / "err.txt").string() +
                                    "' | head -3";
        const ProgramResult run = RunProgram("/bin/bash", {"-c", command}, scratch);
        const std::string err = ReadWholeFile(scratch / "err.txt");
        EXPECT_EQ(run.exitStatus, 0) << format << ": " << err;
        EXPECT_EQ(TextLines(run.out).size(), 3u) << format;
        EXPECT_EQ(err.find("tavmir-localise: "), std::string::npos) << format << ": " << err;
        EXPECT_NE(err.find("then its reader left"), std::string::npos) << format << ": " << err;
        const std::string analysed = LineStartingWith(err, "frames analysed: ");
        ASSERT_FALSE(analysed.empty()) << err;
        // 17 is the length of the label. The program cannot notice the reader's leaving at once,
        // since the pipe still takes rows for a while, so the limit is well above 3. All 30 s
        // would be 1323000 / 600 = 2205 frames.
        EXPECT_LT(std::stoll(analysed.substr(17)), 1500) << "the run went on after the reader left: " << analysed;
    }
}

#ifdef TAVMIR_HAVE_LIBLO

// A free UDP port on the loopback address (free when asked).
int FreeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    // The port stays 0, which asks the system to choose a free one, and getsockname then tells
    // which it was. The socket is closed again so that the listener can bind the port. A failure
    // on the way gives -1.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    close(fd);
    return ntohs(address.sin_port);
}

// One message per CSV row (after the header), carrying the row's azimuth
// (NaN where it is empty), peak, level and time.
void ExpectOneMessagePerRow(const std::vector<std::vector<double>>& messages, const std::vector<std::string>& rows) {
    // The minimum makes sure that there is something to compare, as an empty CSV and no messages
    // would agree as well.
    ASSERT_GT(rows.size(), 20u);
    ASSERT_EQ(messages.size(), rows.size() - 1) << "one message per frame";
    for (size_t k = 0; k < messages.size(); ++k) {
        // A message holds azimuth, peak, level and time, while a CSV row has frame, time, azimuth,
        // peak and level. So values 0 to 3 go with cells 2, 3, 4 and 1. The margins allow for
        // single precision in the message and for rounding in the text.
        const std::vector<std::string> cells = CsvCells(rows[k + 1]);
        if (cells[2].empty())
            EXPECT_TRUE(std::isnan(messages[k][0])) << "frame " << k << " has no estimate";
        else
            EXPECT_NEAR(messages[k][0], std::stod(cells[2]), 5e-4) << "frame " << k;
        EXPECT_NEAR(messages[k][1], std::stod(cells[3]), 1e-6 + 1e-6 * std::fabs(std::stod(cells[3])));
        EXPECT_NEAR(messages[k][2], std::stod(cells[4]), 0.006);
        EXPECT_NEAR(messages[k][3], std::stod(cells[1]), 1e-6);
    }
}

// Sends `path` until it shows in the dump: the listener is there, and (UDP
// on the loopback keeps the order of the sends) everything sent before it
// has been dumped.
bool DumpShows(const fs::path& dump, const std::string& port, const char* path) {
    lo_address address = lo_address_new("127.0.0.1", port.c_str());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool seen = false;
    // A UDP message sent before anybody listens is simply lost, so sending once would not do. Each
    // pass sends again and then looks for up to 20 * 5 ms = 100 ms.
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        lo_send(address, path, "");
        for (int look = 0; look < 20 && !seen; ++look) {
            seen = ReadWholeFile(dump).find(path) != std::string::npos;
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Reached with and without success, so the address is freed either way.
    lo_address_free(address);
    return seen;
}

// Four floats; with tracking a fifth, the tracked azimuth.
TEST(LocaliseOsc, OneMessagePerFrameCarriesTheCsvValues) {
    // oscdump is a separate tool, and without it the test is skipped and does not fail.
    if (access("/usr/bin/oscdump", X_OK) != 0) GTEST_SKIP() << "oscdump missing (liblo-tools)";
    const fs::path scratch = FreshScratchFolder("localise_osc");
    WriteRenderedNoise(scratch / "source.wav", 50.0, 2.0);
    for (const bool tracking : {false, true}) {
        SCOPED_TRACE(tracking ? "tracking" : "no tracking");
        const int portNumber = FreeUdpPort();
        ASSERT_GT(portNumber, 0);
        const std::string port = std::to_string(portNumber);
        const fs::path dump = scratch / "dump.txt";

        pid_t listener = 0;
        {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            // The listener's standard output becomes the dump file. O_TRUNC empties it, so the
            // second round does not count the messages of the first.
            posix_spawn_file_actions_addopen(&actions, 1, dump.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // The -L has oscdump write line by line even into a file. Otherwise its output could
            // wait in a buffer and DumpShows would look for it in vain. The arguments are strings
            // of their own because posix_spawn takes pointers to non-const characters.
            std::string program = "/usr/bin/oscdump", line = "-L", portText = port;
            char* argv[] = {program.data(), line.data(), portText.data(), nullptr};
            ASSERT_EQ(posix_spawn(&listener, argv[0], &actions, nullptr, argv, environ), 0);
            posix_spawn_file_actions_destroy(&actions);
        }
        // The program must not start before the listener is there, or its first messages would be
        // lost and the count would be short.
        ASSERT_TRUE(DumpShows(dump, port, "/test/ready")) << "oscdump never listened on " << port;
        std::vector<std::string> arguments{"--db", MitDatabase(), "--osc", "127.0.0.1:" + port, "--csv",
                                           (scratch / "rows.csv").string(), (scratch / "source.wav").string()};
        // The option goes to the front because the input file has to stay last.
        if (tracking) arguments.insert(arguments.begin(), {"--track", "0.5"});
        const ProgramResult run = RunProgram(BuiltProgram("tavmir-localise"), arguments, scratch);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        // The end mark is sent after the program has finished, so once it is in the dump the
        // program's messages are there too.
        const bool ended = DumpShows(dump, port, "/test/end");
        // The listener is stopped and collected before the result is checked, so a failing check
        // does not leave it running.
        kill(listener, SIGTERM);
        waitpid(listener, nullptr, 0);
        ASSERT_TRUE(ended);

        const size_t floats = tracking ? 5 : 4;
        std::vector<std::vector<double>> messages;   // azimuth, peak, level, time[, track]
        for (const std::string& line : TextLines(ReadWholeFile(dump))) {
            // A line of the dump holds a time stamp, the path and the types, and then the values.
            // The marks sent by DumpShows have other paths and are passed over.
            std::istringstream words(line);
            std::string stamp, path, types;
            words >> stamp >> path >> types;
            if (path != kOscAzimuthPath) continue;
            EXPECT_EQ(types, std::string(floats, 'f')) << line;
            std::vector<double> values(floats, 0.0);
            // Each value is read as a word first, because reading a double from a stream fails at
            // "nan", which is what a frame without an estimate sends.
            for (double& value : values) {
                std::string word;
                words >> word;
                value = std::strtod(word.c_str(), nullptr);   // "nan" too
            }
            messages.push_back(values);
        }
        const std::vector<std::string> rows = TextLines(ReadWholeFile(scratch / "rows.csv"));
        ASSERT_GT(rows.size(), 20u);
        ASSERT_EQ(messages.size(), rows.size() - 1) << "one message per frame";
        for (size_t k = 0; k < messages.size(); ++k) {
            const std::vector<std::string> cells = CsvCells(rows[k + 1]);
            // The CSV has one column more than the message has floats, which is the frame number.
            // With tracking that makes 6 cells against 5 floats.
            ASSERT_EQ(cells.size(), floats + 1);
            if (cells[2].empty())
                EXPECT_TRUE(std::isnan(messages[k][0])) << "frame " << k << " has no estimate";
            else
                EXPECT_NEAR(messages[k][0], std::stod(cells[2]), 5e-4) << "frame " << k;
            EXPECT_NEAR(messages[k][1], std::stod(cells[3]), 1e-6 + 1e-6 * std::fabs(std::stod(cells[3])));
            EXPECT_NEAR(messages[k][2], std::stod(cells[4]), 0.006);
            EXPECT_NEAR(messages[k][3], std::stod(cells[1]), 1e-6);
            if (!tracking) continue;
            // The track is empty until it has a first value, and the message then carries NaN in
            // its place, as it does for a missing azimuth.
            if (cells[5].empty())
                EXPECT_TRUE(std::isnan(messages[k][4])) << "frame " << k << " before the track";
            else
                EXPECT_NEAR(messages[k][4], std::stod(cells[5]), 5e-4) << "frame " << k;
        }
    }
}

// A UDP socket on an address of the loopback (IPv4 or IPv6) that takes
// the OSC messages itself: liblo's own servers may know IPv4 only.
struct UdpListener {
    // -1 until the socket is bound, which is how ListenOn reports a failure. The descriptor is not
    // closed by the struct, so whoever asked for it has to do that.
    int fd = -1;
    int port = 0;
};

UdpListener ListenOn(int family, const char* address) {
    UdpListener listener;
    // sockaddr_storage has room for the addresses of both families. It starts as zeros, so the
    // port is 0 and bind lets the system choose one.
    sockaddr_storage bound{};
    socklen_t length = 0;
    if (family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&bound);
        in6->sin6_family = AF_INET6;
        // inet_pton returns 1 only for a well-formed address of the given family. Anything else
        // returns the listener as it was made, with fd -1.
        if (inet_pton(AF_INET6, address, &in6->sin6_addr) != 1) return listener;
        length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&bound);
        in4->sin_family = AF_INET;
        if (inet_pton(AF_INET, address, &in4->sin_addr) != 1) return listener;
        length = sizeof *in4;
    }
    const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int roomBytes = 1 << 20;
    if (fd < 0) return listener;
    // The messages are read only after the program has ended, so until then the socket has to hold
    // them all. A larger buffer than usual is asked for to that end.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &roomBytes, sizeof roomBytes);
    if (bind(fd, reinterpret_cast<sockaddr*>(&bound), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        close(fd);
        return listener;
    }
    listener.fd = fd;
    // getsockname has overwritten the address with the port that was chosen. It comes in network
    // byte order and is turned round for use in the command line.
    listener.port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return listener;
}

// The azimuth messages that have arrived, until `count` of them have (or
// nothing more comes for 30 s).
std::vector<std::vector<double>> ReceiveAzimuthMessages(const UdpListener& listener, size_t count) {
    std::vector<std::vector<double>> messages;
    while (messages.size() < count) {
        pollfd in{listener.fd, POLLIN, 0};
        // The 30 s start anew for each message. When they run out the messages so far are
        // returned, and the caller's count then shows how many are missing.
        if (poll(&in, 1, 30000) <= 0) break;
        char bytes[1024];
        const ssize_t got = recv(listener.fd, bytes, sizeof bytes, 0);
        if (got <= 0) break;
        const char* path = lo_get_path(bytes, got);
        int result = 0;
        lo_message message = lo_message_deserialise(bytes, static_cast<size_t>(got), &result);
        // Data that is no OSC message is passed over, and so is a message with another path or
        // other types. Neither adds to the count, so the loop goes on waiting.
        if (message == nullptr) continue;
        if (path != nullptr && std::strcmp(path, kOscAzimuthPath) == 0 &&
            std::strcmp(lo_message_get_types(message), "ffff") == 0) {
            // The arguments lie 4-byte aligned in the message: copied out.
            lo_arg** argv = lo_message_get_argv(message);
            // The arguments belong to the message and go when it is freed below, so their values
            // are copied out first.
            std::vector<double> values;
            for (int k = 0; k < 4; ++k) {
                float value = 0.0f;
                std::memcpy(&value, argv[k], sizeof value);
                values.push_back(value);
            }
            messages.push_back(values);
        }
        lo_message_free(message);
    }
    return messages;
}

// To an IPv6 address, "[::1]:PORT", as to an IPv4 one.
TEST(LocaliseOsc, EveryAddressFamilyGetsItsMessages) {
    const fs::path scratch = FreshScratchFolder("localise_osc_families");
    WriteRenderedNoise(scratch / "source.wav", -40.0, 1.0);
    struct Case {
        int family;
        const char* address;
        std::string hostText;
    };
    // The socket takes the bare address, but in the program's HOST:PORT form an IPv6 address needs
    // brackets, because its own colons could not be told from the one before the port.
    const Case cases[] = {{AF_INET6, "::1", "[::1]"}, {AF_INET, "127.0.0.1", "127.0.0.1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostText);
        const UdpListener listener = ListenOn(c.family, c.address);
        ASSERT_GE(listener.fd, 0) << "no socket on " << c.address;
        const fs::path csv = scratch / "rows.csv";
        const ProgramResult run = RunProgram(BuiltProgram("tavmir-localise"),
                                             {"--db", MitDatabase(), "--osc",
                                              c.hostText + ":" + std::to_string(listener.port), "--csv",
                                              csv.string(), (scratch / "source.wav").string()},
                                             scratch);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.out.find("not delivered"), std::string::npos) << run.out;
        const std::vector<std::string> rows = TextLines(ReadWholeFile(csv));
        // The CSV tells how many messages to wait for, one for each row after the header. The run
        // has ended by now, so they are waiting in the socket.
        ExpectOneMessagePerRow(ReceiveAzimuthMessages(listener, rows.size() - 1), rows);
        close(listener.fd);
    }
}

#endif


// --out-dir: each input's rows as a single run writes them, one summary row
// per input, a failing input in its row and the exit status while the
// others go on; inputs from the command line and from a list.
TEST(LocaliseBatch, EachInputAsASingleRunAndOneSummaryRowEach) {
    const ToolFolders folders = FreshToolFolders("localise_batch");
    const auto& [scratch, inputs, results] = folders;
    const std::vector<std::pair<std::string, double>> sources = {{"left", -60.0}, {"front", 0.0}, {"right", 40.0}};
    for (const auto& [name, azimuthDeg] : sources) WriteRenderedNoise(inputs / (name + ".wav"), azimuthDeg, 1.0, 0.3);
    std::ofstream(inputs / "broken.wav") << "not a sound file";
    // The list has an empty line and one that ends in a carriage return and a newline. Neither may
    // add an input or become part of a path.
    std::ofstream(inputs / "list.txt") << (inputs / "front.wav").string() << "\n\n" << (inputs / "right.wav").string()
                                       << "\r\n";
    const std::string program = BuiltProgram("tavmir-localise");
    const fs::path out = results / "batch";
    const ProgramResult batch =
        RunProgram(program,
                   {"--db", MitDatabase(), "--track", "0.5", "--jobs", "3", "--plots", "--out-dir", out.string(),
                    (inputs / "left.wav").string(), (inputs / "broken.wav").string(), "--list",
                    (inputs / "list.txt").string()},
                   scratch);
    // One bad input is enough for status 2, although the other three are analysed to the end.
    EXPECT_EQ(batch.exitStatus, 2) << batch.err;
    EXPECT_NE(batch.err.find("broken.wav"), std::string::npos) << batch.err;
    EXPECT_NE(batch.err.find("1 of 4 inputs failed"), std::string::npos) << batch.err;
    // A progress bar returns to the start of its line with a carriage return. Here stderr is no
    // terminal, so none may appear.
    EXPECT_EQ(batch.err.find('\r'), std::string::npos) << "a progress bar on a file";
    EXPECT_FALSE(fs::exists(out / "broken.csv"));
    EXPECT_FALSE(fs::exists(out / "broken.png"));

    const std::vector<std::vector<std::string>> summary = ReadCsv(out / "summary.csv");
    ASSERT_EQ(summary.size(), 5u);
    EXPECT_EQ(summary[0], (std::vector<std::string>{"name", "path", "duration_s", "frames", "frames_with_estimate",
                                                     "mode_deg", "share_near_mode", "track_deg", "status"}));
    // Rows in input order: the command line's, then the list's.
    const std::vector<std::string> order = {"left", "broken", "front", "right"};
    for (size_t i = 0; i < order.size(); ++i) {
        const std::vector<std::string>& row = summary[i + 1];
        ASSERT_EQ(row.size(), 9u) << order[i];
        EXPECT_EQ(row[0], order[i]);
        // The path must be exactly the one asked for, so a carriage return kept from the list
        // would show here for the last input.
        EXPECT_EQ(row[1], (inputs / (order[i] + ".wav")).string());
        if (order[i] == "broken") {
            // The failed input keeps its place in the table with its figures left empty, and the
            // reason stands in the status.
            EXPECT_EQ(row[2], "");
            EXPECT_EQ(row[8].rfind("error: cannot read", 0), 0u) << row[8];
            continue;
        }
        EXPECT_EQ(row[8], "ok");
        const fs::path single = results / (order[i] + ".csv");
        const fs::path picture = results / (order[i] + ".png");
        const ProgramResult alone = RunProgram(
            program, {"--db", MitDatabase(), "--track", "0.5", "--csv", single.string(), "--plot", picture.string(),
                      (inputs / (order[i] + ".wav")).string()},
            scratch);
        ASSERT_EQ(alone.exitStatus, 0) << alone.err;
        // The files are compared byte by byte, so neither the three jobs at once nor the batch
        // itself may change a row or a picture. The size check further down rules out two pictures
        // that agree because they are both nearly empty.
        EXPECT_EQ(ReadWholeFile(out / (order[i] + ".csv")), ReadWholeFile(single)) << order[i];
        EXPECT_EQ(ReadWholeFile(out / (order[i] + ".png")), ReadWholeFile(picture)) << order[i];
        EXPECT_GT(fs::file_size(picture), 1000u);
        // The summary's figures are the single run's: frames, the most
        // frequent azimuth, the share near it.
        const std::vector<std::vector<std::string>> rows = ReadCsv(single);
        EXPECT_EQ(row[3], std::to_string(rows.size() - 1));
        const std::string mode = LineStartingWith(alone.out, "most frequent azimuth: ");
        // The summary's figure has a decimal that the printed line lacks, so the last two
        // characters are cut off: "40.0" becomes "40" and is looked for as "40 deg".
        EXPECT_NE(mode.find(row[5].substr(0, row[5].size() - 2) + " deg"), std::string::npos) << mode << " vs " << row[5];
        int64_t near = 0, estimates = 0, tracked = 0;
        for (size_t r = 1; r < rows.size(); ++r) {
            if (rows[r][5] == row[7]) ++tracked;
            if (rows[r][2].empty()) continue;
            ++estimates;
            // The share counts the frames within 10 degrees of the most frequent azimuth, both
            // ends included, and divides by the frames with an estimate and not by all frames.
            if (std::fabs(std::stod(rows[r][2]) - std::stod(row[5])) <= 10.0) ++near;
        }
        EXPECT_EQ(row[4], std::to_string(estimates));
        char share[32];
        // The expected text is printed with four decimals and compared as text, so the rounding
        // has to agree as well. The same buffer serves for the duration further down, with six
        // decimals.
        std::snprintf(share, sizeof share, "%.4f", static_cast<double>(near) / static_cast<double>(estimates));
        EXPECT_EQ(row[6], share);
        EXPECT_GT(tracked * 2, estimates) << "the tracked estimate is the track's most frequent azimuth";
        SoundReader reader;
        std::string error;
        ASSERT_TRUE(OpenSoundReader(&reader, (inputs / (order[i] + ".wav")).string(), &error)) << error;
        std::snprintf(share, sizeof share, "%.6f", static_cast<double>(reader.frameCount) / reader.sampleRateHz);
        CloseSoundReader(&reader);
        EXPECT_EQ(row[2], share);
    }

    // On a terminal a bar counts the files.
    const std::string command = program + " --db " + MitDatabase() + " --out-dir " + (results / "terminal").string() +
                                " " + (inputs / "left.wav").string() + " " + (inputs / "front.wav").string();
    // script runs the command on a pseudo-terminal, so the program finds a terminal where the
    // other runs have a file. What it writes there comes out on script's own output, and with -e
    // the command's exit status is passed on.
    const ProgramResult terminal = RunProgram("/usr/bin/script", {"-qec", command, "/dev/null"}, scratch);
    EXPECT_EQ(terminal.exitStatus, 0) << terminal.err;
    EXPECT_NE(terminal.out.find("\r[########################################] 100%"), std::string::npos)
        << terminal.out;
}

// With --sources the summary has a sources column: each input's sources
// line of a single run.
TEST(LocaliseBatch, SourcesAskedForGetTheirColumn) {
    const ToolFolders folders = FreshToolFolders("localise_batch_sources");
    const auto& [scratch, inputs, results] = folders;
    WriteRenderedNoise(inputs / "left.wav", -60.0, 1.0);
    WriteRenderedNoise(inputs / "right.wav", 40.0, 1.0);
    const std::string program = BuiltProgram("tavmir-localise");
    const ProgramResult batch = RunProgram(program,
                                           {"--db", MitDatabase(), "--sources", "1", "--out-dir",
                                            (results / "out").string(), (inputs / "left.wav").string(),
                                            (inputs / "right.wav").string()},
                                           scratch);
    ASSERT_EQ(batch.exitStatus, 0) << batch.err;
    const std::vector<std::vector<std::string>> summary = ReadCsv(results / "out" / "summary.csv");
    ASSERT_EQ(summary.size(), 3u);
    // The new column goes in before the status, which moves from place 8 to 9. The columns before
    // it stay where they were.
    EXPECT_EQ(summary[0][8], "sources");
    EXPECT_EQ(summary[0][9], "status");
    for (size_t i = 1; i < summary.size(); ++i) {
        ASSERT_EQ(summary[i].size(), 10u);
        const ProgramResult alone = RunProgram(
            program, {"--db", MitDatabase(), "--sources", "1", "--csv", (results / "alone.csv").string(),
                      (inputs / (summary[i][0] + ".wav")).string()},
            scratch);
        ASSERT_EQ(alone.exitStatus, 0) << alone.err;
        // The cell holds what a single run prints behind the label, so label and cell together
        // must give the whole line.
        EXPECT_EQ("sources: " + summary[i][8], LineStartingWith(alone.out, "sources:")) << summary[i][0];
    }
    // stod reads the first source of the cell. The rows follow the order of the inputs, so row 1
    // is the left file and row 2 the right one.
    EXPECT_NEAR(std::stod(summary[1][8]), -60.0, 10.0);
    EXPECT_NEAR(std::stod(summary[2][8]), 40.0, 10.0);
}

TEST(LocaliseBatch, OptionsThatDoNotFitAreRefusedBeforeAnyWork) {
    const ToolFolders folders = FreshToolFolders("localise_batch_options");
    const auto& [scratch, inputs, results] = folders;
    WriteTone(inputs / "a.wav", 2, 44100, 0.3);
    // Outputs are named after the input's file name without its folder, so both files called a.wav
    // would write a.csv in the same place. An input called summary.wav would in the same way take
    // the place of summary.csv.
    fs::create_directories(inputs / "other");
    WriteTone(inputs / "other" / "a.wav", 2, 44100, 0.3);
    WriteTone(inputs / "summary.wav", 2, 44100, 0.3);
    const std::string a = (inputs / "a.wav").string();
    const std::string out = (results / "out").string();
    // The message needs to be only a part of what the program prints, so the cases do not depend
    // on the rest of the wording.
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {"two inputs, no folder", {a, a}, "or --out-dir DIR for many"},
        {"jobs without a folder", {"--jobs", "2", a}, "--jobs needs --out-dir"},
        {"list without a folder", {"--list", a, a}, "--list needs --out-dir"},
        {"no jobs", {"--out-dir", out, "--jobs", "0", a}, "--jobs '0' is outside 1 ... 64"},
        {"too many jobs", {"--out-dir", out, "--jobs", "65", a}, "--jobs '65' is outside 1 ... 64"},
        {"one CSV for all", {"--out-dir", out, "--csv", "x.csv", a}, "--out-dir and --csv exclude each other"},
        {"one picture for all", {"--out-dir", out, "--plot", "x.png", a}, "--out-dir and --plot exclude each other"},
        {"pictures without a folder", {"--plots", a}, "--plots needs --out-dir"},
        {"no inputs", {"--out-dir", out}, "needs INPUT files or --list FILE"},
        {"a missing list", {"--out-dir", out, "--list", (inputs / "none.txt").string()}, "cannot open the list"},
        {"two inputs of one name", {"--out-dir", out, a, (inputs / "other" / "a.wav").string()}, "as an earlier input does"},
        {"the summary's name", {"--out-dir", out, (inputs / "summary.wav").string()}, "the summary's name"},
    };
    for (const auto& c : cases) {
        const ProgramResult result = RunProgram(BuiltProgram("tavmir-localise"), c.arguments, scratch);
        EXPECT_EQ(result.exitStatus, 2) << c.what;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << ": " << result.err;
        // All cases share one output folder, and none may start a batch in it. A summary there
        // would mean that the work had begun before the options were refused.
        EXPECT_FALSE(fs::exists(results / "out" / "summary.csv")) << c.what;
    }
}

}  // namespace
