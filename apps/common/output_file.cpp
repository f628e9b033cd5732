/*
 * Opens, commits and abandons output files so that a target appears under its name only once it is
 * fully written. OpenOutput either opens a device, FIFO or socket directly or makes a temporary
 * file beside the final path, and the caller then writes through the stream. CommitOutput renames
 * the temporary file into place, while AbandonOutput removes it. A global table of slots repeats
 * the temporary paths for the signal handlers, which can be given no argument and may use only
 * lock-free atomics and async-signal-safe calls.
 */
#include "apps/common/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>

#include "apps/common/tool_support.h"

namespace {

// Temporary files the signal handlers remove. A slot is claimed by one
// thread (Free -> Filling), then published (Held); the handlers read Held
// slots only, so they never see half a path. The batch runner writes one
// output per job at a time (--jobs is at most kMaxBatchJobs).
constexpr int kTemporarySlots = 72;
// A slot goes Free, Filling, Held and back to Free. A path is copied only while its slot is
// Filling, which the handlers skip.
enum : int { kSlotFree = 0, kSlotFilling = 1, kSlotHeld = 2 };
struct TemporarySlot {
    char path[PATH_MAX];
    std::atomic<int> state{kSlotFree};
};
static_assert(std::atomic<int>::is_always_lock_free, "slot states are read in signal handlers");
TemporarySlot temporarySlots[kTemporarySlots];

// Set from a signal handler, hence the type. Nothing here clears it, so later FIFO opens in the
// same process give up as well.
volatile sig_atomic_t gStopWaitingForReaders = 0;
// How often a FIFO's open looks for its reader.
constexpr long kReaderLookNanoseconds = 10L * 1000L * 1000L;

// A FIFO opened for writing once a reader has it open, or -1 (errno set;
// ENXIO: the wait was given up).
int OpenFifoForWriting(const std::string& path) {
    for (;;) {
        // With O_NONBLOCK, opening a FIFO that has no reader fails at once with ENXIO instead of
        // blocking, so the stop flag is looked at between tries. The open comes before that check,
        // so a reader already there is still served after a stop.
        const int descriptor = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor >= 0) {
            // Written as any other output: blocking.
            fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
            return descriptor;
        }
        if (errno == EINTR) continue;
        if (errno != ENXIO || gStopWaitingForReaders != 0) return -1;
        const timespec pause{0, kReaderLookNanoseconds};
        // A signal may cut the pause short; that only brings the next try forward.
        nanosleep(&pause, nullptr);
    }
}

// Holds back SIGINT and SIGTERM in the calling thread for one scope. The destructor restores the
// saved mask rather than unblocking, so scopes can nest: RememberTemporary uses one inside
// OpenOutput's, and the signals stay blocked until the outer one ends.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

// The slot that now holds path, or -1 (none free, or too long).
int RememberTemporary(const std::string& path) {
    // A path of exactly PATH_MAX characters is refused too, since the slot must also hold the
    // terminating zero.
    if (path.size() >= PATH_MAX) return -1;
    const SignalsBlocked blocked;
    for (int index = 0; index < kTemporarySlots; ++index) {
        TemporarySlot& slot = temporarySlots[index];
        // Set afresh for each slot, because a failed exchange overwrites it with the state it
        // found.
        int expected = kSlotFree;
        if (!slot.state.compare_exchange_strong(expected, kSlotFilling)) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.state.store(kSlotHeld);
        return index;
    }
    return -1;
}

// Frees the slot its owner was given; no other thread's path is read.
void ForgetTemporary(int index) {
    // Accepts the -1 of an output that got no slot, so callers need not check.
    if (index < 0 || index >= kTemporarySlots) return;
    const SignalsBlocked blocked;
    temporarySlots[index].state.store(kSlotFree);
}

void UnlinkTemporaries() {
    for (TemporarySlot& slot : temporarySlots) {
        if (slot.state.load() == kSlotHeld) unlink(slot.path);
    }
}

// The handled signal stays blocked while its handler runs, so the raised one is delivered on
// return, by then with the default action, and the exit status shows the signal.
void RemoveTemporariesAndRaise(int signalNumber) {
    UnlinkTemporaries();
    std::signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// Gives "a" for "a/b", "/" for "/b" and "." for "b", so the result can always be put before a
// relative link target.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The path a chain of symbolic links ends at (that path may not exist yet).
bool FollowLinks(const std::string& path, std::string* resolved, std::string* error) {
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info;
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            *resolved = current;
            return true;
        }
        char target[PATH_MAX];
        // readlink writes no terminating zero, so the text is built from the returned length.
        const ssize_t length = readlink(current.c_str(), target, sizeof target - 1);
        if (length < 0) break;
        const std::string text(target, static_cast<size_t>(length));
        // A relative target counts from the folder of the link itself, not from the working
        // directory: "out/a" pointing to "b" leads to "out/b".
        current = text[0] == '/' ? text : FolderOf(current) + "/" + text;
    }
    *error = "cannot follow the link " + QuotedForMessage(path) + ": " + std::strerror(errno == 0 ? ELOOP : errno);
    return false;
}

}  // namespace

bool OpenOutput(OutputFile* output, const std::string& targetPath, const std::vector<std::string>& inputPaths,
                std::string* error) {
    // Reusing an OutputFile drops what it still had open, so the struct must be initialised before
    // the first call.
    AbandonOutput(output);
    *output = OutputFile();
    output->targetPath = targetPath;
    const std::string quoted = QuotedForMessage(targetPath);
    struct stat target;
    const bool exists = stat(targetPath.c_str(), &target) == 0;
    if (exists) {
        for (const std::string& input : inputPaths) {
            struct stat other;
            // stat follows links, so an input reached by another name, a symbolic link or a hard
            // link is recognised as well.
            if (stat(input.c_str(), &other) == 0 && other.st_dev == target.st_dev && other.st_ino == target.st_ino) {
                *error = "refusing to write " + quoted + ": it is the input " + QuotedForMessage(input);
                return false;
            }
        }
    }
    if (exists && S_ISDIR(target.st_mode)) {
        *error = "cannot write " + quoted + ": it is a folder";
        return false;
    }
    if (exists && !S_ISREG(target.st_mode)) {
        // A device, FIFO or socket: written in place, never replaced.
        const bool fifo = S_ISFIFO(target.st_mode);
        const int descriptor =
            fifo ? OpenFifoForWriting(targetPath) : open(targetPath.c_str(), O_WRONLY | O_CLOEXEC);
        output->file = descriptor >= 0 ? fdopen(descriptor, "wb") : nullptr;
        if (output->file == nullptr) {
            if (fifo && descriptor < 0 && errno == ENXIO)
                *error = "cannot write " + quoted + ": no reader opened the FIFO before the run was ended";
            else
                *error = "cannot write " + quoted + ": " + std::strerror(errno);
            if (descriptor >= 0) close(descriptor);
            return false;
        }
        output->writePath = targetPath;
        return true;
    }
    std::string resolved;
    if (!FollowLinks(targetPath, &resolved, error)) return false;
    // The temporary file sits beside the final one because rename cannot cross file systems.
    // mkostemp replaces the six X in place, so pattern holds the real name afterwards.
    std::string pattern = resolved + ".partial-XXXXXX";
    int descriptor = -1;
    {
        // The file is made and remembered with the signals held back: one
        // arriving in between would find no slot and leave the file.
        const SignalsBlocked blocked;
        descriptor = mkostemp(pattern.data(), O_CLOEXEC);
        // Without a free slot the output still works; only the signal handlers do not know of its
        // file.
        if (descriptor >= 0) output->temporarySlot = RememberTemporary(pattern);
    }
    if (descriptor < 0) {
        *error = "cannot create " + quoted + ": " + std::strerror(errno);
        return false;
    }
    output->finalPath = resolved;
    output->temporaryPath = pattern;
    output->file = fdopen(descriptor, "wb");
    if (output->file == nullptr) {
        *error = "cannot write " + quoted + ": " + std::strerror(errno);
        close(descriptor);
        AbandonOutput(output);
        return false;
    }
    output->writePath = pattern;
    return true;
}

bool CommitOutput(OutputFile* output, std::string* error) {
    const std::string quoted = QuotedForMessage(output->targetPath);
    if (output->file == nullptr) {
        *error = "no output open for " + quoted;
        return false;
    }
    const bool written = std::ferror(output->file) == 0 && std::fflush(output->file) == 0;
    // Saved at once, since the calls that follow may change errno before the message is made.
    const int writeErrno = errno;
    if (!output->temporaryPath.empty()) {
        // mkstemp makes the file private: an existing target's permissions,
        // else the usual ones under the umask.
        struct stat previous;
        mode_t mode = 0;
        if (stat(output->finalPath.c_str(), &previous) == 0) {
            mode = previous.st_mode & 07777;
        } else {
            // The umask can be read only by setting it, so it is put back straight away. With a
            // umask of 022 a new file gets 0644.
            const mode_t mask = umask(0);
            umask(mask);
            mode = static_cast<mode_t>(0666) & ~mask;
        }
        // Done while the descriptor is open and before the rename, so the target never shows up
        // with the private permissions.
        fchmod(fileno(output->file), mode);
    }
    const bool closed = std::fclose(output->file) == 0;
    const int closeErrno = errno;
    // fclose ends the stream even when it fails; cleared here so that AbandonOutput does not close
    // it twice.
    output->file = nullptr;
    if (!written || !closed) {
        *error = "cannot write " + quoted + ": " + std::strerror(written ? closeErrno : writeErrno);
        AbandonOutput(output);
        return false;
    }
    if (output->temporaryPath.empty()) return true;
    if (std::rename(output->temporaryPath.c_str(), output->finalPath.c_str()) != 0) {
        *error = "cannot create " + quoted + ": " + std::strerror(errno);
        AbandonOutput(output);
        return false;
    }
    // Forgotten only after the rename: a signal in between finds the temporary name gone, and its
    // unlink does no harm. Clearing temporaryPath makes a later AbandonOutput leave the finished
    // file alone.
    ForgetTemporary(output->temporarySlot);
    output->temporarySlot = -1;
    output->temporaryPath.clear();
    return true;
}

void AbandonOutput(OutputFile* output) {
    if (output->file != nullptr) {
        std::fclose(output->file);
        output->file = nullptr;
    }
    if (!output->temporaryPath.empty()) {
        // Removed before the slot is freed; in the other order a signal in between would leave the
        // file behind.
        unlink(output->temporaryPath.c_str());
        ForgetTemporary(output->temporarySlot);
        output->temporarySlot = -1;
        output->temporaryPath.clear();
    }
}

void RemoveTemporaryOutputs() {
    const SignalsBlocked blocked;
    UnlinkTemporaries();
}

void InstallOutputSignalCleanup() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = RemoveTemporariesAndRaise;
    sigemptyset(&action.sa_mask);
    // Each signal also holds back the other, so the cleanup is not entered a second time in the
    // same thread.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool IsStandardOutput(const std::string& path) {
    if (path == "-") return true;
    struct stat target{};
    struct stat out{};
    if (stat(path.c_str(), &target) != 0 || fstat(STDOUT_FILENO, &out) != 0) return false;
    return target.st_dev == out.st_dev && target.st_ino == out.st_ino;
}

void StopWaitingForReaders() { gStopWaitingForReaders = 1; }
