// Where the frame rows go: a CSV or JSON Lines text (a file, or standard
// output row by row) and OSC messages. The columns of the texts are listed
// once (kRowColumns in row_writers.cpp); a new field is added there.
//
// Threads: a writer is made and finished on the owner's thread and written
// on one thread at a time (the owner's for a file input, an outlet's own
// live); none of it runs on the audio thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apps/localise/localiser_analysis.h"

enum class RowFormat : int32_t { Csv, Jsonl };

enum class RowWrite : int32_t {
    Written,
    Lost,         // not delivered (a datagram refused); the writer goes on
    ReaderGone,   // standard output's reader has left
    Failed,       // the writer cannot go on (see Error)
};

class RowWriter {
public:
    virtual ~RowWriter() = default;
    // Hands one row on. A writer that has to wait for its reader gives up
    // (ReaderGone) once *abandon is set.
    virtual RowWrite Write(const FrameRow& row, const std::atomic<int32_t>& abandon) = 0;
    // After the last row: a file is put in place (it exists only once the
    // run has ended well). False with *error.
    virtual bool Finish(std::string* error) = 0;
    // Throws the output away (a run that failed).
    virtual void Discard() = 0;
    virtual std::string Error() const = 0;
    // "standard output", "'rows.csv'", "OSC 127.0.0.1:9000", for the summary.
    virtual std::string Name() const = 0;
};

// The header line (CSV; none for JSON Lines; track_deg only withTrack, then
// source1_deg ... sourceN_deg for sourceCount N) and
// one row as text, each with its newline. A value the row lacks (the
// azimuth of a frame that learned nothing, the track before the first
// estimate) is an empty CSV field or JSON null.
std::string RowHeaderText(RowFormat format, bool withTrack, int32_t sourceCount = 0);
std::string RowText(RowFormat format, const FrameRow& row);

// path "-": standard output, one write per row (nothing held back), the
// header with the first; else a file that appears under its name only when
// Finish succeeds (apps/common/output_file.h: never one of `inputs`). Null
// with *error.
std::unique_ptr<RowWriter> MakeTextRowWriter(RowFormat format, bool withTrack, const std::string& path,
                                             const std::vector<std::string>& inputs, std::string* error,
                                             int32_t sourceCount = 0);

// Whether this build sends OSC.
bool OscSupported();
// "HOST:PORT" (HOST a name, an IPv4 address or [IPv6]): one UDP message per
// row, "/tavmir/azimuth" with azimuth, peak, level (dB) and time (s), four
// 32-bit floats, and the tracked azimuth as a fifth when the rows are
// tracked. The host is resolved here. Null with *error.
std::unique_ptr<RowWriter> MakeOscRowSender(const std::string& destination, std::string* error);
// Splits "HOST:PORT"; false for a missing host or a port outside 1 ... 65535.
bool SplitOscDestination(const std::string& destination, std::string* host, std::string* port);

constexpr const char* kOscAzimuthPath = "/tavmir/azimuth";
