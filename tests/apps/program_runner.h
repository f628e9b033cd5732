// Starts or runs one of the built programs with its streams redirected (its
// output captured), for the programs' tests, and scratch folders under the
// test output directory.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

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

// Where a started program's standard streams come from and go to.
struct ProgramStreams {
    std::filesystem::path in = "/dev/null";   // stdin, read
    int inFd = -1;                            // 0 or more: this descriptor as stdin instead
    std::filesystem::path out;                // stdout, truncated; empty: this process's
    std::filesystem::path err;                // stderr, likewise
};

// Starts `program` (a path) with `arguments` (without argv[0]), the streams
// and `environment` (null-terminated); the child's pid, or -1.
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
    if (!streams.out.empty())
        posix_spawn_file_actions_addopen(&actions, 1, streams.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!streams.err.empty())
        posix_spawn_file_actions_addopen(&actions, 2, streams.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// program: a path; arguments without argv[0]. stdout and stderr go to
// files beside `scratch`, read back afterwards.
inline ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                                const std::filesystem::path& scratch) {
    ProgramResult result;
    const std::filesystem::path outPath = scratch / "program.stdout";
    const std::filesystem::path errPath = scratch / "program.stderr";
    const pid_t pid = SpawnProgram(program, arguments, {"/dev/null", -1, outPath, errPath});
    if (pid < 0) return result;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    result.out = ReadWholeFile(outPath);
    result.err = ReadWholeFile(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return result;
}

// A fresh, empty folder under the test output directory.
inline std::filesystem::path FreshScratchFolder(const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(TAVMIR_TEST_OUTPUT_DIR) / "apps" / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Names in a folder, sorted (to see what a failed run left behind).
inline std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string BuiltProgram(const char* name) { return std::string(TAVMIR_BUILD_DIR) + "/" + name; }
