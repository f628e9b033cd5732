// Running the LV2 project's programs (validator, lilv tools, jalv) on our
// bundle: where they are, the environment that finds the bundle, and the
// sanitizer runtime a sanitized bundle needs inside a program built without.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

inline std::string Lv2BundleFolder() { return std::string(TAVMIR_BUILD_DIR) + "/lv2"; }
inline std::string Lv2Bundle() { return Lv2BundleFolder() + "/tavmir3d.lv2"; }

// GTEST_SKIP where a program of the LV2 packages is not installed.
#define SKIP_WITHOUT_PROGRAM(path)                                                              \
    do {                                                                                        \
        if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is missing (install-deps)"; \
    } while (0)

// This process's environment with LV2_PATH naming the build's bundles only,
// the sanitizer runtime preloaded when the bundle is sanitized, and the
// foreign program's own leaks not reported.
inline std::vector<std::string> Lv2ProgramEnvironment(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> environment;
    std::string asanOptions = "ASAN_OPTIONS=";
    std::string tsanOptions = "TSAN_OPTIONS=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind("ASAN_OPTIONS=", 0) == 0) asanOptions = text + ":";
        if (text.rfind("TSAN_OPTIONS=", 0) == 0) tsanOptions = text + " ";
        if (text.rfind("LV2_PATH=", 0) == 0 || text.rfind("LD_PRELOAD=", 0) == 0 ||
            text.rfind("ASAN_OPTIONS=", 0) == 0 || text.rfind("TSAN_OPTIONS=", 0) == 0)
            continue;
        bool replaced = false;
        for (const std::string& e : extra) replaced = replaced || text.rfind(e.substr(0, e.find('=') + 1), 0) == 0;
        if (!replaced) environment.push_back(text);
    }
    environment.push_back("LV2_PATH=" + Lv2BundleFolder());
#ifdef TAVMIR_SANITIZER_PRELOAD
    environment.push_back(std::string("LD_PRELOAD=") + TAVMIR_SANITIZER_PRELOAD);
    // The test's own settings (suppressions, halt on error) stay.
    environment.push_back(asanOptions + "detect_leaks=0:intercept_tls_get_addr=0");
    environment.push_back(tsanOptions + "report_signal_unsafe=0");
#endif
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}
