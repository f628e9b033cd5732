/*
 * Reads command lines on a thread of its own and hands them to the owner's handler, and separately
 * parses such a line into a command. The thread polls two descriptors, the input and a pipe to
 * itself. A signal puts 'q' into the pipe, which becomes a "quit" line, and StopConsole puts in
 * 'w', which only wakes the thread to see `quitting`. The end of the input leaves the thread
 * running on the pipe alone, so signals and StopConsole still reach it.
 */
#include "apps/host/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "apps/common/output_file.h"
#include "apps/common/tool_support.h"
#include "apps/host/property_sheet.h"
#include "apps/host/property_text.h"

namespace {

// Written by the signal handler, read by the console thread.
volatile sig_atomic_t gSignalFd = -1;

void OnQuitSignal(int) {
    // An output waiting for a FIFO's reader must not hold the end up.
    StopWaitingForReaders();
    // Copied once, so the test and the write use the same descriptor.
    const int fd = gSignalFd;
    if (fd >= 0) {
        const char byte = 'q';
        // write may be called in a signal handler, while the line handler's work may not; so the
        // signal is only passed on as one byte.
        const ssize_t ignored = write(fd, &byte, 1);
        (void)ignored;
    }
}

std::string Lowered(std::string text) {
    // tolower is undefined for negative values, which a plain char above 127 can have.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string WithoutQuotes(const std::string& text) {
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

// Reads the NAME at the start of `rest`: a quoted label or a word. Leaves
// what follows in *after.
bool TakeName(const std::string& rest, std::string* name, std::string* after, std::string* error) {
    if (rest.empty()) {
        *error = "missing property name";
        return false;
    }
    if (rest[0] == '"') {
        const size_t close = rest.find('"', 1);
        if (close == std::string::npos) {
            *error = "unclosed quote in property name";
            return false;
        }
        *name = rest.substr(1, close - 1);
        *after = Trimmed(rest.substr(close + 1));
        // One '=' is dropped, with the blanks around it: `"A B" = 3` gives the name A B and leaves
        // 3, while `== 3` would leave `= 3`.
        if (!after->empty() && (*after)[0] == '=') *after = Trimmed(after->substr(1));
        return true;
    }
    size_t end = 0;
    while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end])) && rest[end] != '=') ++end;
    *name = rest.substr(0, end);
    *after = Trimmed(rest.substr(end));
    if (!after->empty() && (*after)[0] == '=') *after = Trimmed(after->substr(1));
    return true;
}

void HandleLine(Console* console, std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    console->handler(console->context, line);
}

void RunConsole(Console* console) {
    ConsoleLineSplitter splitter;
    bool inputOpen = console->inputFd >= 0;
    char buffer[4096];
    while (!console->quitting.load()) {
        pollfd watched[2] = {{console->wakePipe[0], POLLIN, 0}, {console->inputFd, POLLIN, 0}};
        // Once the input has ended its descriptor is no longer polled; it would report its end
        // again at once and the loop would spin.
        const nfds_t count = inputOpen ? 2 : 1;
        if (poll(watched, count, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The pipe comes before the input, and `continue` tests `quitting` again, so a stop is not
        // held up by pending input.
        if (watched[0].revents != 0) {
            char byte = 0;
            if (read(console->wakePipe[0], &byte, 1) == 1 && byte == 'q') HandleLine(console, "quit");
            continue;
        }
        if (!inputOpen || watched[1].revents == 0) continue;
        const ssize_t got = read(console->inputFd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
            // End of the input: a last unterminated line still counts.
            if (!splitter.discarding && !splitter.pending.empty()) HandleLine(console, splitter.pending);
            // Emptied so that the last line cannot be handed on a second time.
            splitter = ConsoleLineSplitter{};
            inputOpen = false;
            continue;
        }
        SplitConsoleBytes(
            &splitter, buffer, static_cast<size_t>(got), [&](const std::string& line) { HandleLine(console, line); },
            [] {
                std::fprintf(stderr, "tavmir-host: a console line longer than %zu bytes was discarded\n",
                             kConsoleLineMaxBytes);
            });
    }
}

}  // namespace

bool ParseConsoleLine(const std::string& line, ConsoleCommand* command, std::string* error) {
    *command = ConsoleCommand{};
    const std::string text = Trimmed(line);
    // Blank lines and lines starting with '#' succeed as Empty, so the caller has nothing to run
    // and no error to show.
    if (text.empty() || text[0] == '#') return true;
    size_t wordEnd = 0;
    while (wordEnd < text.size() && !std::isspace(static_cast<unsigned char>(text[wordEnd]))) ++wordEnd;
    const std::string word = Lowered(text.substr(0, wordEnd));
    const std::string rest = Trimmed(text.substr(wordEnd));

    struct Plain {
        const char* word;
        ConsoleCommandKind kind;
    };
    static const Plain kPlain[] = {{"list", ConsoleCommandKind::List},   {"start", ConsoleCommandKind::Start},
                                   {"stop", ConsoleCommandKind::Stop},   {"quit", ConsoleCommandKind::Quit},
                                   {"exit", ConsoleCommandKind::Quit},   {"help", ConsoleCommandKind::Help}};
    for (const Plain& plain : kPlain) {
        if (word != plain.word) continue;
        if (!rest.empty()) {
            *error = word + " takes no argument";
            return false;
        }
        command->kind = plain.kind;
        return true;
    }
    if (word == "get" || word == "set") {
        std::string name;
        std::string after;
        if (!TakeName(rest, &name, &after, error)) return false;
        if (word == "get") {
            // `get A B` gives the name A and leaves B, which is refused rather than ignored.
            if (!after.empty()) {
                *error = "get takes one property name (quote a label with blanks)";
                return false;
            }
            command->kind = ConsoleCommandKind::Get;
            command->name = name;
            return true;
        }
        if (after.empty()) {
            *error = "set needs a value: set NAME VALUE";
            return false;
        }
        command->kind = ConsoleCommandKind::Set;
        command->name = name;
        // The quotes go only after the test for a missing value, so `set A ""` sets an empty value
        // while `set A` is an error.
        command->value = WithoutQuotes(after);
        return true;
    }
    *error = "unknown command " + QuotedForMessage(word, '"') + " (try help)";
    return false;
}

const char* ConsoleHelpText() {
    // Static, so the returned pointer stays valid and the text is built once.
    static const std::string text = "commands: list | get NAME | set NAME VALUE | start | stop | quit\n" +
                                    PropertyAliasLines("NAME: ", "      ", ",") +
                                    "      or a label in double quotes\n";
    return text.c_str();
}

bool StartConsole(Console* console, int inputFd, ConsoleLineHandler handler, void* context, bool watchSignals) {
    console->inputFd = inputFd;
    console->handler = handler;
    console->context = context;
    console->quitting.store(false);
    if (pipe(console->wakePipe) != 0) return false;
    // The signal handler writes to this end and must not block if the pipe is full.
    fcntl(console->wakePipe[1], F_SETFL, O_NONBLOCK);
    if (watchSignals) {
        // Stored before the handlers are installed, so the first signal already finds the pipe.
        gSignalFd = console->wakePipe[1];
        struct sigaction action {};
        action.sa_handler = OnQuitSignal;
        sigemptyset(&action.sa_mask);
        // Interrupted system calls elsewhere in the program are restarted; poll is not, hence the
        // EINTR case in RunConsole.
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }
    console->thread = std::thread(RunConsole, console);
    return true;
}

void StopConsole(Console* console) {
    // A pipe that was never made, or was closed by an earlier stop, leaves nothing to do.
    if (console->wakePipe[1] < 0) return;
    // The signals go back to their defaults before the pipe is closed, since its descriptor number
    // may be reused.
    if (gSignalFd == console->wakePipe[1]) {
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        gSignalFd = -1;
    }
    // Set before the byte is written, so the woken thread sees it.
    console->quitting.store(true);
    const char byte = 'w';
    const ssize_t ignored = write(console->wakePipe[1], &byte, 1);
    (void)ignored;
    // The thread polls the pipe until it ends, so the join comes before the closing.
    if (console->thread.joinable()) console->thread.join();
    close(console->wakePipe[0]);
    close(console->wakePipe[1]);
    console->wakePipe[0] = console->wakePipe[1] = -1;
}
