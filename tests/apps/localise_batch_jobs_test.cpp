// The batch runner's jobs in one process (threaded: scripts/tsan.sh runs
// it): four jobs over more inputs than jobs give each input the rows of a
// single run, and the summary a row each in input order.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "apps/common/sound_file.h"
#include "apps/localise/batch_run.h"
#include "program_runner.h"
#include "test_signals.h"

namespace fs = std::filesystem;

namespace {

// Noise with the right ear delayed by `delay` samples and quieter: a source
// off to the left, further the larger the delay.
void WriteDelayedNoise(const fs::path& path, int32_t delay, unsigned seed) {
    const std::vector<double> noise = test_signals::UniformNoise(44100, seed);
    std::vector<double> stereo(2 * noise.size());
    for (size_t n = 0; n < noise.size(); ++n) {
        stereo[2 * n] = 0.3 * noise[n];
        stereo[2 * n + 1] = n >= static_cast<size_t>(delay) ? 0.2 * noise[n - static_cast<size_t>(delay)] : 0.0;
    }
    std::string error;
    ASSERT_TRUE(WriteWav16(path.string(), stereo.data(), static_cast<int64_t>(noise.size()), 2, 44100, &error))
        << error;
}

TEST(LocaliseBatchJobs, FourJobsGiveEveryInputItsSingleRunRows) {
    const ToolFolders folders = FreshToolFolders("localise_batch_jobs");
    const auto& [scratch, inputs, results] = folders;
    LocaliserOptions options;
    options.analysis.databasePath = std::string(TAVMIR_BUILD_DIR) + "/Database/SetupTavmir_MIT.dat";
    options.analysis.trackSeconds = 0.5;
    std::vector<std::string> paths;
    for (int32_t i = 0; i < 7; ++i) {
        paths.push_back((inputs / ("input" + std::to_string(i) + ".wav")).string());
        WriteDelayedNoise(paths.back(), 4 * i, 11u + static_cast<unsigned>(i));
    }
    options.batch.outDir = (results / "batch").string();
    options.batch.jobs = 4;
    std::string error;
    ASSERT_EQ(RunLocaliserBatch(options, paths, &error), 0) << error;

    const std::string summary = ReadWholeFile(results / "batch" / "summary.csv");
    size_t searchFrom = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
        LocaliserOptions single = options;
        single.batch = BatchOptions();
        single.inputPath = paths[i];
        single.csvPath = (results / ("single" + std::to_string(i) + ".csv")).string();
        LocaliserSummary alone;
        ASSERT_TRUE(RunLocaliser(single, false, &alone, &error)) << error;
        EXPECT_GT(alone.framesAnalysed, 15);
        const std::string name = "input" + std::to_string(i);
        EXPECT_EQ(ReadWholeFile(results / "batch" / (name + ".csv")), ReadWholeFile(single.csvPath)) << name;
        // Rows in input order, each "ok" with the single run's frame count.
        std::string start = "\n";
        start.append(name).append(",").append(paths[i]).append(",");
        const size_t row = summary.find(start, searchFrom);
        ASSERT_NE(row, std::string::npos) << name << " in\n" << summary;
        const std::string line = summary.substr(row + 1, summary.find('\n', row + 1) - row - 1);
        std::string frames = ",";
        frames.append(std::to_string(alone.framesAnalysed)).append(",");
        EXPECT_NE(line.find(frames), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with(",ok")) << line;
        searchFrom = row + 1;
    }
}

}  // namespace
