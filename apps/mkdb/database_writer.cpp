/*
 * Checks feature tables, lays them out as the bytes of a database file and commits these through
 * an OutputFile. The check runs before a byte is written, and both writing functions end in the
 * same write-and-commit path. Serialising does no checking of its own, so whoever calls it
 * directly must bring consistent tables.
 */
#include "apps/mkdb/database_writer.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "apps/common/tool_support.h"
#include "database/feature_reader.h"

namespace {

// Shifting takes the bytes by value, so the result does not depend on the machine's own byte
// order: 0x0102 with byteCount 4 becomes 02 01 00 00.
void AppendLittleEndian(std::vector<uint8_t>* bytes, uint64_t value, int32_t byteCount) {
    for (int32_t i = 0; i < byteCount; ++i) bytes->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void AppendInt32(std::vector<uint8_t>* bytes, int32_t value) {
    AppendLittleEndian(bytes, static_cast<uint32_t>(value), 4);
}

// The bit pattern is copied and not converted, so a reader gets back exactly the same doubles.
void AppendDoubles(std::vector<uint8_t>* bytes, const std::vector<double>& values) {
    for (double value : values) AppendLittleEndian(bytes, std::bit_cast<uint64_t>(value), 8);
}

}  // namespace

// Goes from counts to sizes to values, and each step relies on the one before: the value check
// gets bare pointers and can know the table lengths only through the counts.
bool CheckFeatureTables(const FeatureTables& t, std::string* error) {
    // Comes before the casts to size_t, where a negative count would turn into a huge one.
    if (t.bandCount < 1 || t.bandCount > kMaxDatabaseBands || t.positionCount < 2 ||
        t.positionCount > kMaxDatabasePositions) {
        *error = "band or position count out of range";
        return false;
    }
    const size_t n = static_cast<size_t>(t.bandCount);
    const size_t cells = n * static_cast<size_t>(t.positionCount);
    if (t.bandFreqs.size() != n || t.positionValues.size() != static_cast<size_t>(t.positionCount) ||
        t.itdMean.size() != cells || t.itdSpread.size() != cells || t.ildMean.size() != cells ||
        t.ildSpread.size() != cells || t.itdWeight.size() != n || t.ildWeight.size() != n) {
        *error = "table sizes do not match the counts";
        return false;
    }
    // Borrows the tables' storage without copying, so it must not outlive this call.
    FeatureTableValues values;
    values.bandCount = t.bandCount;
    values.positionCount = t.positionCount;
    values.bandFreqs = t.bandFreqs.data();
    values.positionValues = t.positionValues.data();
    values.itdMean = t.itdMean.data();
    values.itdSpread = t.itdSpread.data();
    values.ildMean = t.ildMean.data();
    values.ildSpread = t.ildSpread.data();
    values.itdWeight = t.itdWeight.data();
    values.ildWeight = t.ildWeight.data();
    const FeatureDatabaseCheck check = CheckFeatureTableValues(values);
    if (check != FeatureDatabaseCheck::Accepted) {
        *error = FeatureDatabaseCheckText(check);
        return false;
    }
    return true;
}

std::vector<uint8_t> SerialiseFeatureTables(const FeatureTables& t) {
    std::vector<uint8_t> bytes;
    // Two counts of 4 bytes and 3N + M + 4NM doubles: with 2 bands and 3 positions that is 33
    // doubles, 272 bytes in all.
    bytes.reserve(8 + 8 * (t.bandFreqs.size() * 3 + t.positionValues.size() + t.itdMean.size() * 4));
    AppendInt32(&bytes, t.bandCount);
    AppendInt32(&bytes, t.positionCount);
    // This order is the file format; changing it makes existing files unreadable without any size
    // giving it away.
    for (const std::vector<double>* table : {&t.bandFreqs, &t.positionValues, &t.itdMean, &t.itdSpread, &t.ildMean,
                                             &t.ildSpread, &t.itdWeight, &t.ildWeight})
        AppendDoubles(&bytes, *table);
    return bytes;
}

// Takes charge of the output: it is committed or abandoned on each path, so the caller has nothing
// to clean up after false.
bool WriteFeatureTables(const FeatureTables& tables, OutputFile* output, std::string* error) {
    std::string problem;
    if (!CheckFeatureTables(tables, &problem)) {
        *error = "refusing to write " + QuotedForMessage(output->targetPath) + ": " + problem;
        AbandonOutput(output);
        return false;
    }
    const std::vector<uint8_t> bytes = SerialiseFeatureTables(tables);
    if (std::fwrite(bytes.data(), 1, bytes.size(), output->file) != bytes.size()) {
        *error = "cannot write " + QuotedForMessage(output->targetPath) + ": " + std::strerror(errno);
        AbandonOutput(output);
        return false;
    }
    return CommitOutput(output, error);
}

bool WriteFeatureDatabaseFile(const FeatureTables& tables, const std::string& path, std::string* error) {
    std::string problem;
    // Checked here as well as in WriteFeatureTables, so that bad tables are refused before an
    // output is opened.
    if (!CheckFeatureTables(tables, &problem)) {
        *error = "refusing to write " + QuotedForMessage(path) + ": " + problem;
        return false;
    }
    OutputFile output;
    if (!OpenOutput(&output, path, {}, error)) return false;
    return WriteFeatureTables(tables, &output, error);
}
