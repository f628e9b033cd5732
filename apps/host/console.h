// The line console of tavmir-host: commands read from stdin on a thread of
// their own and handed, line by line, to whoever executes them (the host
// thread). SIGINT and SIGTERM arrive as a "quit" line.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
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

// The longest console line, without its newline. A longer one is dropped
// whole: one message when it passes the limit, its bytes skipped up to its
// newline.
constexpr size_t kConsoleLineMaxBytes = 64 * 1024;

// Bytes cut into lines; each byte is looked at once.
struct ConsoleLineSplitter {
    std::string pending;      // the line begun, not yet ended
    bool discarding = false;  // inside a line over the limit
};
// Hands every line completed by `bytes` to `line`; `discarded` is called
// once for each line that passes the limit.
template <typename LineFunction, typename DiscardFunction>
void SplitConsoleBytes(ConsoleLineSplitter* splitter, const char* bytes, size_t count, LineFunction line,
                       DiscardFunction discarded) {
    while (count > 0) {
        const char* newline = static_cast<const char*>(std::memchr(bytes, '\n', count));
        const size_t taken = newline != nullptr ? static_cast<size_t>(newline - bytes) : count;
        if (!splitter->discarding) {
            if (splitter->pending.size() + taken > kConsoleLineMaxBytes) {
                splitter->discarding = true;
                splitter->pending.clear();
                splitter->pending.shrink_to_fit();
                discarded();
            } else {
                splitter->pending.append(bytes, taken);
            }
        }
        if (newline == nullptr) return;
        if (!splitter->discarding) line(splitter->pending);
        splitter->pending.clear();
        splitter->discarding = false;
        bytes = newline + 1;
        count -= taken + 1;
    }
}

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
