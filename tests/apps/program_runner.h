// Starts or runs one of the built programs with its streams redirected (its
// output captured), for the programs' tests, and scratch folders under the
// test output directory.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

struct ProgramResult {
    int exitStatus = -1;   // -1: did not start or was killed
    std::string out;
    std::string err;
};

inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// This process's environment, with the project's leak-check suppressions
// (tests/lsan.supp: what system libraries keep) added for the programs of a
// sanitized build; harmless elsewhere. LSAN_OPTIONS that already name a
// suppressions file keep it: the later setting would win, and such a list
// (HostEnvironment's, the stress run's) holds the project's list and more.
inline std::vector<std::string> ProgramEnvironment(char* const* from = environ) {
    const std::string suppressions = "print_suppressions=0:suppressions=" TAVMIR_SOURCE_DIR "/tests/lsan.supp";
    std::vector<std::string> environment;
    bool haveLeakOptions = false;
    for (char* const* entry = from; *entry != nullptr; ++entry) {
        std::string text = *entry;
        if (text.rfind("LSAN_OPTIONS=", 0) == 0) {
            const bool namesList = text.rfind("LSAN_OPTIONS=suppressions=", 0) == 0 ||
                                   text.find(":suppressions=") != std::string::npos;
            if (!namesList) text += ":" + suppressions;
            haveLeakOptions = true;
        }
        environment.push_back(text);
    }
    if (!haveLeakOptions) environment.push_back("LSAN_OPTIONS=" + suppressions);
    return environment;
}

// Where a started program's standard streams come from and go to.
struct ProgramStreams {
    std::filesystem::path in = "/dev/null";   // stdin, read
    int inFd = -1;                            // 0 or more: this descriptor as stdin instead
    std::filesystem::path out;                // stdout, truncated; empty: this process's
    std::filesystem::path err;                // stderr, likewise
    int outFd = -1;                           // 0 or more: this descriptor as stdout instead
};

// Starts `program` (a path) with `arguments` (without argv[0]), the streams
// and `environment` (null-terminated; the leak-check suppressions added);
// the child's pid, or -1.
inline pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const ProgramStreams& streams, char* const* environment = environ) {
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams.inFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, streams.inFd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, streams.in.c_str(), O_RDONLY, 0);
    if (streams.outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, streams.outFd, 1);
    else if (!streams.out.empty())
        posix_spawn_file_actions_addopen(&actions, 1, streams.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!streams.err.empty())
        posix_spawn_file_actions_addopen(&actions, 2, streams.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> entries = ProgramEnvironment(environment);
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// A null-terminated copy of an environment's entries, pointing into them.
inline std::vector<char*> EnvironmentPointers(std::vector<std::string>& environment) {
    std::vector<char*> pointers;
    for (std::string& entry : environment) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts program with stdin from /dev/null and stdout and stderr into files
// beside `scratch`; environment: the child's whole environment, or null for
// this process's. The process id, or -1 when it did not start.
inline pid_t StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& scratch,
                          const std::vector<std::string>* environment = nullptr) {
    std::vector<std::string> entries = environment != nullptr ? *environment : std::vector<std::string>{};
    std::vector<char*> envp = EnvironmentPointers(entries);
    return SpawnProgram(program, arguments, {"/dev/null", -1, scratch / "program.stdout", scratch / "program.stderr"},
                        environment != nullptr ? envp.data() : environ);
}

// Waits for a program StartProgram started; *status gets waitpid's status.
// The captured output is read back and its files removed.
inline ProgramResult FinishProgram(pid_t pid, const std::filesystem::path& scratch, int* status = nullptr) {
    ProgramResult result;
    int waited = 0;
    if (pid > 0 && waitpid(pid, &waited, 0) == pid && WIFEXITED(waited)) result.exitStatus = WEXITSTATUS(waited);
    if (status != nullptr) *status = waited;
    const std::filesystem::path outPath = scratch / "program.stdout";
    const std::filesystem::path errPath = scratch / "program.stderr";
    result.out = ReadWholeFile(outPath);
    result.err = ReadWholeFile(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return result;
}

// program: a path; arguments without argv[0]; environment as StartProgram's.
inline ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                                const std::filesystem::path& scratch,
                                const std::vector<std::string>* environment = nullptr) {
    return FinishProgram(StartProgram(program, arguments, scratch, environment), scratch);
}

// A program running with a pipe on its stdin and its stdout and stderr in
// files.
struct PipedProgram {
    pid_t pid = -1;      // -1: did not start
    int stdinFd = -1;    // the pipe's writing end (close-on-exec)
    std::filesystem::path outPath;
    std::filesystem::path errPath;
};

// words: the program's path and its arguments; environment: the child's whole
// environment.
inline PipedProgram SpawnPiped(std::vector<std::string> words, std::vector<std::string> environment,
                               const std::filesystem::path& outPath, const std::filesystem::path& errPath) {
    PipedProgram program;
    program.outPath = outPath;
    program.errPath = errPath;
    int pipeFds[2] = {-1, -1};
    if (words.empty() || pipe2(pipeFds, O_CLOEXEC) != 0) return program;
    std::vector<char*> envp = EnvironmentPointers(environment);
    const std::vector<std::string> arguments(words.begin() + 1, words.end());
    const pid_t pid = SpawnProgram(words[0], arguments, {"", pipeFds[0], outPath, errPath}, envp.data());
    close(pipeFds[0]);
    if (pid < 0) {
        close(pipeFds[1]);
        return program;
    }
    program.pid = pid;
    program.stdinFd = pipeFds[1];
    return program;
}

// A fresh, empty folder under the test output directory.
inline std::filesystem::path FreshScratchFolder(const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(TAVMIR_TEST_OUTPUT_DIR) / "apps" / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// A fresh scratch folder with two empty folders in it: the run's inputs and
// the folder its outputs go to (where nothing must be left after an error).
struct ToolFolders {
    std::filesystem::path scratch, inputs, results;
};

inline ToolFolders FreshToolFolders(const std::string& name) {
    ToolFolders folders;
    folders.scratch = FreshScratchFolder(name);
    folders.inputs = folders.scratch / "inputs";
    folders.results = folders.scratch / "results";
    std::filesystem::create_directories(folders.inputs);
    std::filesystem::create_directories(folders.results);
    return folders;
}

// Names in a folder, sorted (to see what a failed run left behind).
inline std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A tool's error exit: status 2, one line "TOOL: ..." holding expectedText,
// and no message longer than 1000 characters.
inline void ExpectOneLineError(const ProgramResult& run, const std::string& tool, const std::string& expectedText) {
    EXPECT_EQ(run.exitStatus, 2) << expectedText;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err.substr(0, 500);
    EXPECT_EQ(run.err.rfind(tool + ": ", 0), 0u) << run.err.substr(0, 500);
    EXPECT_NE(run.err.find(expectedText), std::string::npos) << run.err.substr(0, 500);
    EXPECT_LT(run.err.size(), 1000u) << expectedText;
}

inline std::string BuiltProgram(const char* name) { return std::string(TAVMIR_BUILD_DIR) + "/" + name; }
