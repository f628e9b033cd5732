// The environment a test gives a spawned tavmir-host, and the tests' files.
#pragma once

#include "apps/program_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

// The running test's own folder under the test output: <suite>/<test name>.
inline std::filesystem::path TestFolder(const char* suite) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path folder =
        std::filesystem::path(TAVMIR_TEST_OUTPUT_DIR) / "apps" / suite / (test != nullptr ? test->name() : "suite");
    std::filesystem::create_directories(folder);
    return folder;
}

// This process's environment with DISPLAY set to `display` (none when
// empty) and, for sanitized builds, the leak checks' settings: the sanitizer
// runtime's tracking of dynamic TLS goes stale with the GL driver's threads
// and then crashes the leak check at exit now and then (it works without
// it), and leak checks skip the project's list of what system libraries
// keep plus glibc's per-thread dlerror text (the GL driver probes libraries
// on the plot threads; a thread ending at exit can leave it behind). The
// suppressions file is written into `folder`.
inline std::vector<std::string> HostEnvironment(const std::filesystem::path& folder, const std::string& display) {
    const std::filesystem::path suppressions = folder / "lsan.supp";
    std::ifstream projectList(TAVMIR_SOURCE_DIR "/tests/lsan.supp", std::ios::binary);
    std::ostringstream list;
    list << projectList.rdbuf() << "leak:_dlerror_run\n";
    std::ofstream(suppressions) << list.str();
    std::vector<std::string> environment{"LSAN_OPTIONS=print_suppressions=0:suppressions=" + suppressions.string()};
    if (!display.empty()) environment.push_back("DISPLAY=" + display);
    std::string sanitizerOptions = "ASAN_OPTIONS=intercept_tls_get_addr=0";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind("ASAN_OPTIONS=", 0) == 0)
            sanitizerOptions = text + ":intercept_tls_get_addr=0";
        else if (text.rfind("DISPLAY=", 0) != 0 && text.rfind("LSAN_OPTIONS=", 0) != 0)
            environment.push_back(text);
    }
    environment.push_back(sanitizerOptions);
    return environment;
}

