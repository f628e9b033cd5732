// The line console of tavmir-host: commands read from stdin on a thread of
// their own and handed, line by line, to whoever executes them (the host
// thread). SIGINT and SIGTERM arrive as a "quit" line.
#pragma once

#include <atomic>
#include <string>
#include <thread>

enum class ConsoleCommandKind {
    Empty,   // blank line
    List,
    Get,
    Set,
    Start,
    Stop,
    Quit,
    Help,
};

struct ConsoleCommand {
    ConsoleCommandKind kind = ConsoleCommandKind::Empty;
    std::string name;    // Get, Set: a short alias or a label (quotes removed)
    std::string value;   // Set: the rest of the line (surrounding quotes removed)
};

// Parses one line: list, get NAME, set NAME VALUE, start, stop, quit, help.
// NAME is a word or a double-quoted label; "set NAME=VALUE" is accepted too.
bool ParseConsoleLine(const std::string& line, ConsoleCommand* command, std::string* error);

const char* ConsoleHelpText();

// Called on the console thread for every line read (without its newline).
using ConsoleLineHandler = void (*)(void* context, const std::string& line);

struct Console {
    int inputFd = -1;
    int wakePipe[2] = {-1, -1};
    std::thread thread;
    ConsoleLineHandler handler = nullptr;
    void* context = nullptr;
    std::atomic<bool> quitting{false};
};

// Starts reading lines from inputFd. With watchSignals, SIGINT and SIGTERM
// give the line "quit" (once the console runs). The end of the input ends
// the reading of it, not the console. Returns false when the thread or its
// pipe cannot be made.
bool StartConsole(Console* console, int inputFd, ConsoleLineHandler handler, void* context, bool watchSignals);
// Ends the thread and waits for it. Safe on a console that never started.
void StopConsole(Console* console);
