/*
 * Turns frame rows into CSV, JSON Lines or OSC messages and delivers them to standard output, a
 * file or a UDP socket. The factories near the end pick the writer and hand it back ready for use;
 * after that come the rows, then Finish or Discard. Both text writers build their lines from one
 * column table, so header and rows stay in step as long as the tracking flag and source count
 * given to the factory match those in the rows. Delivery results travel back as a RowWrite, while
 * the message of a lasting error stays in the writer until Finish or Error asks for it.
 */
#include "apps/localise/row_writers.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apps/common/output_file.h"
#include "apps/common/tool_support.h"

#ifdef TAVMIR_HAVE_LIBLO
#include <lo/lo.h>
#endif

namespace {

// The text columns, in order: name, printf format, value, whether the row
// has a value there (an empty CSV field, JSON null otherwise), and whether
// the column is written only with a track. Every text format takes its
// fields from here.
struct RowColumn {
    const char* name;
    const char* format;
    double (*value)(const FrameRow& row);
    bool (*present)(const FrameRow& row);
    bool trackOnly;
};

// The order here is the order of the fields in the output. The header picks the track column by
// withTrack and a row picks it by its own tracking flag, so the two must agree or the CSV fields
// shift against their names.
constexpr RowColumn kRowColumns[] = {
    {"frame", "%.0f", [](const FrameRow& r) { return static_cast<double>(r.frame); },
     [](const FrameRow&) { return true; }, false},
    {"time_s", "%.6f", [](const FrameRow& r) { return r.timeSeconds; }, [](const FrameRow&) { return true; },
     false},
    {"azimuth_deg", "%.3f", [](const FrameRow& r) { return r.azimuthDeg; },
     [](const FrameRow& r) { return r.learned; }, false},
    {"peak", "%.9g", [](const FrameRow& r) { return r.peak; }, [](const FrameRow&) { return true; }, false},
    {"level_db", "%.2f", [](const FrameRow& r) { return r.levelDb; },
     [](const FrameRow& r) { return !r.inputUnusable; }, false},
    {"track_deg", "%.3f", [](const FrameRow& r) { return r.trackDeg; },
     [](const FrameRow& r) { return r.trackStarted; }, true},
};

// How long a wait for standard output's reader looks again at the abandon flag.
constexpr int kStreamPollMilliseconds = 50;

// The value is read before its presence is asked, so a value function must cope with a row that
// has nothing there. An absent CSV value appends nothing and leaves two commas side by side, as in
// "0.256000,,0.5", which keeps the later fields in their columns.
void AppendValue(std::string* text, const RowColumn& column, const FrameRow& row, bool json) {
    const double value = column.value(row);
    if (!column.present(row)) {
        if (json) *text += "null";
        return;
    }
    // JSON has no notation for NaN or infinity, so these become null. In CSV they pass through to
    // printf, which writes them as words such as nan or inf.
    if (json && !std::isfinite(value)) {
        *text += "null";
        return;
    }
    char number[64];
    std::snprintf(number, sizeof number, column.format, value);
    *text += number;
}

// Standard output, one write per row. The header goes with the first row
// (or at the end of a run without rows), so that a run that fails before
// its first frame writes nothing.
class StreamRowWriter : public RowWriter {
public:
    // The header is built at once but held in header_, and goes out in front of the first row.
    StreamRowWriter(RowFormat format, bool withTrack, int32_t sourceCount)
        : format_(format), header_(RowHeaderText(format, withTrack, sourceCount)) {}

    // Header and first row are joined into one string, so they leave in the same write when there
    // is room. The header is cleared whatever the result, so a later row cannot repeat it after a
    // partial write.
    RowWrite Write(const FrameRow& row, const std::atomic<int32_t>& abandon) override {
        const RowWrite result = WriteAll(header_ + RowText(format_, row), abandon);
        header_.clear();
        return result;
    }
    bool Finish(std::string* error) override {
        // A header still held here means that no row was offered. A reader that has left sets no
        // error_, so Finish then still returns true; just the failures recorded by Fail count as
        // errors.
        if (error_.empty() && !header_.empty()) {
            const std::atomic<int32_t> never{0};
            WriteAll(header_, never);
            header_.clear();
        }
        if (error_.empty()) return true;
        *error = error_;
        return false;
    }
    void Discard() override {}
    std::string Error() const override { return error_; }
    std::string Name() const override { return "standard output"; }

private:
    // Waits for room only while nobody gives up: a pipe reported writable
    // takes a line of up to PIPE_BUF bytes without blocking.
    RowWrite WriteAll(const std::string& text, const std::atomic<int32_t>& abandon) {
        // A write may take part of the text, so done counts the bytes already gone and the next
        // round goes on from there. With 80 bytes of which 50 were taken, the second round offers
        // the last 30.
        size_t done = 0;
        while (done < text.size()) {
            pollfd out{STDOUT_FILENO, POLLOUT, 0};
            const int ready = poll(&out, 1, kStreamPollMilliseconds);
            if (ready < 0 && errno != EINTR) return Fail(errno);
            // Zero means that the poll timed out, and a negative value here can be only EINTR. The
            // abandon flag is looked at in this branch alone: it ends a wait for room, but does
            // not stop a reader that keeps up from getting the rest.
            if (ready <= 0) {
                if (abandon.load(std::memory_order_acquire) != 0) return RowWrite::ReaderGone;
                continue;
            }
            // Hang-up or error without room to write means that the reader has left. When POLLOUT
            // is reported as well, the write is tried and its errno decides.
            if ((out.revents & (POLLERR | POLLHUP)) != 0 && (out.revents & POLLOUT) == 0) return RowWrite::ReaderGone;
            const ssize_t wrote = write(STDOUT_FILENO, text.data() + done, text.size() - done);
            if (wrote < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                // EPIPE arrives here only where SIGPIPE is ignored, blocked or handled; by default
                // the signal ends the process before write returns.
                if (errno == EPIPE) return RowWrite::ReaderGone;
                return Fail(errno);
            }
            done += static_cast<size_t>(wrote);
        }
        return RowWrite::Written;
    }

    // Takes the errno value as an argument, so that building the message cannot change the code it
    // reports.
    RowWrite Fail(int code) {
        error_ = std::string("cannot write to standard output: ") + std::strerror(code);
        return RowWrite::Failed;
    }

    RowFormat format_;
    std::string header_;   // still to write
    std::string error_;
};

// A file under a temporary name until Finish.
class FileRowWriter : public RowWriter {
public:
    FileRowWriter(RowFormat format, bool withTrack, int32_t sourceCount)
        : format_(format), withTrack_(withTrack), sourceCount_(sourceCount) {}
    // Throws the temporary file away when neither Finish nor Discard was called. It runs after
    // those as well, so AbandonOutput has to accept an output already committed or abandoned.
    ~FileRowWriter() override { AbandonOutput(&output_); }

    // Must have succeeded before Write or Finish, which use output_ without checking that it is
    // open. The header can go out at once, unlike on standard output, because the file does not
    // appear under its final name before Finish.
    bool Start(const std::string& path, const std::vector<std::string>& inputs, std::string* error) {
        if (!OpenOutput(&output_, path, inputs, error)) return false;
        const std::string header = RowHeaderText(format_, withTrack_, sourceCount_);
        std::fputs(header.c_str(), output_.file);
        return true;
    }

    // The abandon flag is ignored, as no reader is waited for. Written means that stdio took the
    // bytes; they may still sit in its buffer until the file is committed.
    RowWrite Write(const FrameRow& row, const std::atomic<int32_t>&) override {
        const std::string text = RowText(format_, row);
        if (std::fwrite(text.data(), 1, text.size(), output_.file) == text.size()) return RowWrite::Written;
        error_ = "cannot write '" + output_.targetPath + "': " + std::strerror(errno);
        return RowWrite::Failed;
    }
    bool Finish(std::string* error) override {
        // One failed row spoils the whole file: the recorded error is returned and the output
        // thrown away, so a file with a gap is not put in place.
        if (!error_.empty()) {
            *error = error_;
            AbandonOutput(&output_);
            return false;
        }
        return CommitOutput(&output_, error);
    }
    void Discard() override { AbandonOutput(&output_); }
    std::string Error() const override { return error_; }
    std::string Name() const override { return "'" + output_.targetPath + "'"; }

private:
    RowFormat format_;
    bool withTrack_;
    int32_t sourceCount_;
    OutputFile output_;
    std::string error_;
};

#ifdef TAVMIR_HAVE_LIBLO

// One UDP socket of the destination's own family (IPv4 or IPv6): liblo
// makes the message bytes, the socket sends them (liblo's own sending
// knows IPv4 only where it was built without IPv6).
class OscRowSender : public RowWriter {
public:
    // Takes over socketFd, which the destructor closes; the caller must not close it too.
    OscRowSender(int socketFd, const sockaddr_storage& to, socklen_t toLength, std::string destination)
        : socket_(socketFd), to_(to), toLength_(toLength), destination_(destination) {}
    ~OscRowSender() override { close(socket_); }

    // A failure here costs one row: each is reported as Lost, so the writer can go on with the
    // next frame. The abandon flag is not needed, since there is no loop that waits for a reader.
    RowWrite Write(const FrameRow& row, const std::atomic<int32_t>&) override {
        lo_message message = lo_message_new();
        if (message == nullptr) return RowWrite::Lost;
        // A frame that learned nothing has no azimuth: NaN.
        lo_message_add_float(message, row.learned ? static_cast<float>(row.azimuthDeg) : std::nanf(""));
        lo_message_add_float(message, static_cast<float>(row.peak));
        lo_message_add_float(message, static_cast<float>(row.levelDb));
        // A 32-bit float has 24 significant bits, so from 16384 s (about four and a half hours)
        // on, the time moves in steps of about 2 ms.
        lo_message_add_float(message, static_cast<float>(row.timeSeconds));
        // Tracking adds the tracked azimuth (NaN until the first frame that learned).
        if (row.tracking) lo_message_add_float(message, row.trackStarted ? static_cast<float>(row.trackDeg) : std::nanf(""));
        size_t length = 0;
        // With a null buffer liblo allocates the bytes itself. They are separate from the message,
        // which can therefore be freed before sending, and they have to be released with free.
        void* bytes = lo_message_serialise(message, kOscAzimuthPath, nullptr, &length);
        lo_message_free(message);
        if (bytes == nullptr) return RowWrite::Lost;
        const ssize_t sent = sendto(socket_, bytes, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to_),
                                    toLength_);
        std::free(bytes);
        return sent == static_cast<ssize_t>(length) ? RowWrite::Written : RowWrite::Lost;
    }
    bool Finish(std::string*) override { return true; }
    void Discard() override {}
    std::string Error() const override { return ""; }
    std::string Name() const override { return "OSC " + destination_; }

private:
    int socket_;
    sockaddr_storage to_;
    socklen_t toLength_;
    std::string destination_;
};

#endif

}  // namespace

// With format Csv, no track and two sources this gives
// "frame,time_s,azimuth_deg,peak,level_db,source1_deg,source2_deg" and a newline. JSON Lines needs
// no header, since each row carries its names.
std::string RowHeaderText(RowFormat format, bool withTrack, int32_t sourceCount) {
    if (format == RowFormat::Jsonl) return "";
    std::string text;
    for (const RowColumn& column : kRowColumns) {
        if (column.trackOnly && !withTrack) continue;
        if (!text.empty()) text += ',';
        text += column.name;
    }
    for (int32_t k = 0; k < sourceCount; ++k) text += ",source" + std::to_string(k + 1) + "_deg";
    return text + "\n";
}

std::string RowText(RowFormat format, const FrameRow& row) {
    const bool json = format == RowFormat::Jsonl;
    std::string text = json ? "{" : "";
    // A flag rather than a test for empty text, because a JSON row already holds its opening brace
    // before the first column.
    bool first = true;
    for (const RowColumn& column : kRowColumns) {
        if (column.trackOnly && !row.tracking) continue;
        if (!first) text += ',';
        first = false;
        if (json) text = text + "\"" + column.name + "\":";
        AppendValue(&text, column, row, json);
    }
    // The sources, strongest first; those not found are empty (null).
    for (int32_t k = 0; k < row.sourceCount && k < kMaxSources; ++k) {
        // The comma needs no test, as the columns above have already put the frame number in
        // front.
        text += ',';
        if (json) text += "\"source" + std::to_string(k + 1) + "_deg\":";
        // With sourceCount 3, one source found and an angle of 12, the CSV row ends in
        // ",12.000,,": the missing sources keep their places.
        if (k < row.sourcesFound) {
            char number[32];
            std::snprintf(number, sizeof number, "%.3f", row.sourceDeg[k]);
            text += number;
        } else if (json) {
            text += "null";
        }
    }
    return text + (json ? "}\n" : "\n");
}

std::unique_ptr<RowWriter> MakeTextRowWriter(RowFormat format, bool withTrack, const std::string& path,
                                             const std::vector<std::string>& inputs, std::string* error,
                                             int32_t sourceCount) {
    // Standard output needs no opening, so this path cannot fail and leaves inputs and *error
    // alone.
    if (path == "-") return std::make_unique<StreamRowWriter>(format, withTrack, sourceCount);
    auto writer = std::make_unique<FileRowWriter>(format, withTrack, sourceCount);
    if (!writer->Start(path, inputs, error)) return nullptr;
    return writer;
}

// Splits at the last colon: "[::1]:9000" gives "[::1]" and "9000", and the brackets then come off.
// *host and *port may have been written even when the result is false, so use them only after
// true.
bool SplitOscDestination(const std::string& destination, std::string* host, std::string* port) {
    const size_t colon = destination.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    *host = destination.substr(0, colon);
    *port = destination.substr(colon + 1);
    if (host->size() > 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
    // A colon left in an unbracketed host makes the split ambiguous: in "::1:9000" the 9000 could
    // belong to the address, so it is refused.
    if (host->find(':') != std::string::npos && destination.front() != '[') return false;
    int32_t number = 0;
    return ParseInt32(port->c_str(), &number) && number >= 1 && number <= 65535 && !host->empty();
}

#ifdef TAVMIR_HAVE_LIBLO

bool OscSupported() { return true; }

std::unique_ptr<RowWriter> MakeOscRowSender(const std::string& destination, std::string* error) {
    std::string host, port;
    if (!SplitOscDestination(destination, &host, &port)) {
        *error = "--osc needs HOST:PORT (a port 1 ... 65535), not '" + destination + "'";
        return nullptr;
    }
    addrinfo hints{};
    // Without a socket type getaddrinfo may list the same address once for each type. AF_UNSPEC
    // asks for IPv4 and IPv6 alike.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0) {
        *error = "--osc: cannot resolve '" + host + "': " + gai_strerror(resolved);
        return nullptr;
    }
    // The first address of the name that a socket can be made for.
    std::unique_ptr<RowWriter> sender;
    for (const addrinfo* at = found; at != nullptr && sender == nullptr; at = at->ai_next) {
        // Guards the memcpy below, which copies the address into a sockaddr_storage.
        if (at->ai_addrlen > sizeof(sockaddr_storage)) continue;
        const int fd = socket(at->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // A failure here, such as a family the system does not support, moves on to the next
        // address.
        if (fd < 0) continue;
        // The address is copied because the list it sits in is released by freeaddrinfo, while the
        // sender needs it for every row.
        sockaddr_storage to{};
        std::memcpy(&to, at->ai_addr, at->ai_addrlen);
        sender = std::make_unique<OscRowSender>(fd, to, static_cast<socklen_t>(at->ai_addrlen), destination);
    }
    freeaddrinfo(found);
    if (sender == nullptr) *error = "--osc: cannot make a UDP socket for '" + destination + "': " + std::strerror(errno);
    return sender;
}

#else

bool OscSupported() { return false; }

// Has the same signature as the sending variant, so callers need no #ifdef; it returns null and a
// message whatever the destination.
std::unique_ptr<RowWriter> MakeOscRowSender(const std::string&, std::string* error) {
    *error = "--osc: this tavmir-localise was built without OSC support (liblo)";
    return nullptr;
}

#endif
