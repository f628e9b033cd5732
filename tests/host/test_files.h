// Files for tests: a fresh folder per test process, and feature database
// files in the layout the reader accepts.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// TAVMIR_TEST_OUTPUT_DIR/<name>-<pid>, empty.
inline std::filesystem::path FreshTestFolder(const std::string& name) {
    const std::filesystem::path folder =
        std::filesystem::path(TAVMIR_TEST_OUTPUT_DIR) / (name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// A valid database: N ascending frequencies, M positions, ITD means spread
// over +-0.6 ms, ILD means over +-10 dB, every spread positive, weights 1.
inline void WriteFeatureDatabaseFile(const std::filesystem::path& file, int32_t bands, int32_t positions) {
    std::vector<double> values;
    for (int32_t k = 0; k < bands; ++k) values.push_back(100.0 * (k + 1));
    for (int32_t m = 0; m < positions; ++m) values.push_back(m);
    const double middle = (positions - 1) * 0.5;
    for (int32_t table = 0; table < 4; ++table) {
        for (int32_t m = 0; m < positions; ++m) {
            for (int32_t k = 0; k < bands; ++k) {
                const double side = (m - middle) / middle;
                const double entries[4] = {side * 0.0006, 1e-8, side * 10.0, 4.0};
                values.push_back(entries[table]);
            }
        }
    }
    for (int32_t k = 0; k < 2 * bands; ++k) values.push_back(1.0);

    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&bands), sizeof bands);
    out.write(reinterpret_cast<const char*>(&positions), sizeof positions);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(double)));
}
