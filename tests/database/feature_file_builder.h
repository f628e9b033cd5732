// Feature database files for tests: contents with distinct values per table,
// their byte image in the file layout, and writing them out.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database/feature_database.h"

struct FeatureFileContents {
    int32_t bands = 0;
    int32_t positions = 0;
    std::vector<double> bandFreqs, positionValues;
    std::vector<double> itdMean, itdSpread, ildMean, ildSpread;
    std::vector<double> itdWeight, ildWeight;
};

// Ascending frequencies; every other value distinct from all others, so a
// table read into the wrong place or in the wrong order shows. `seed` tells
// files apart.
inline FeatureFileContents MakeFeatureContents(int32_t bands, int32_t positions, double seed = 0.0)
{
    FeatureFileContents c;
    c.bands = bands;
    c.positions = positions;
    const auto fill = [&](std::vector<double>& table, int64_t count, double base) {
        table.resize(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i) table[static_cast<size_t>(i)] = seed + base + 0.001 * static_cast<double>(i);
    };
    const int64_t cells = static_cast<int64_t>(bands) * positions;
    fill(c.bandFreqs, bands, 100.0);
    fill(c.positionValues, positions, -2000.0);
    fill(c.itdMean, cells, 3000.0);
    fill(c.itdSpread, cells, 4000.0);
    fill(c.ildMean, cells, -5000.0);
    fill(c.ildSpread, cells, 6000.0);
    fill(c.itdWeight, bands, 7000.0);
    fill(c.ildWeight, bands, 8000.0);
    return c;
}

// The file image: int32 N, int32 M, then the tables in file order, as the
// host (little-endian) lays them out.
inline std::vector<unsigned char> FeatureFileBytes(const FeatureFileContents& c)
{
    std::vector<unsigned char> bytes;
    const auto put = [&](const void* data, size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        bytes.insert(bytes.end(), p, p + size);
    };
    put(&c.bands, 4);
    put(&c.positions, 4);
    for (const std::vector<double>* table : {&c.bandFreqs, &c.positionValues, &c.itdMean, &c.itdSpread,
                                             &c.ildMean, &c.ildSpread, &c.itdWeight, &c.ildWeight}) {
        put(table->data(), table->size() * sizeof(double));
    }
    return bytes;
}

inline std::filesystem::path TestFileFolder(const std::string& name)
{
    const std::filesystem::path folder = std::filesystem::path(TAVMIR_TEST_OUTPUT_DIR) / "database" / name;
    std::filesystem::create_directories(folder);
    return folder;
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Number of open file descriptors of this process.
inline int OpenDescriptorCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

inline bool TablesMatch(const FeatureDatabase& db, const FeatureFileContents& c)
{
    const auto same = [](const double* table, const std::vector<double>& expected) {
        return table != nullptr &&
               std::memcmp(table, expected.data(), expected.size() * sizeof(double)) == 0;
    };
    return db.dbBandCount == c.bands && db.positionCount == c.positions && same(db.dbBandFreqs, c.bandFreqs) &&
           same(db.positionValues, c.positionValues) && same(db.itdMean, c.itdMean) &&
           same(db.itdSpread, c.itdSpread) && same(db.ildMean, c.ildMean) && same(db.ildSpread, c.ildSpread) &&
           same(db.itdWeight, c.itdWeight) && same(db.ildWeight, c.ildWeight);
}

inline bool HoldsNoTables(const FeatureDatabase& db)
{
    return db.dbBandFreqs == nullptr && db.positionValues == nullptr && db.itdMean == nullptr &&
           db.itdSpread == nullptr && db.ildMean == nullptr && db.ildSpread == nullptr &&
           db.itdWeight == nullptr && db.ildWeight == nullptr;
}
