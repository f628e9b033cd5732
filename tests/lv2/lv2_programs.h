// Running the LV2 project's programs (validator, lilv tools, jalv) on our
// bundle: where they are, the environment that finds the bundle, and the
// sanitizer runtime a sanitized bundle needs inside a program built without.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

// jalv, the LV2 project's host on JACK (console; -s runs show-interface UIs).
inline constexpr const char* kJalv = "/usr/bin/jalv";
// jalv's GTK face, which embeds X11 UIs in its own window.
inline constexpr const char* kJalvGtk = "/usr/bin/jalv.gtk3";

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
// reportFolder: under ThreadSanitizer, where the program's race reports go
// (see ExpectNoRaceInOurCode); none when empty.
inline std::vector<std::string> Lv2ProgramEnvironment(const std::vector<std::string>& extra = {},
                                                      const std::filesystem::path& reportFolder = {}) {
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
#ifdef TAVMIR_TSAN_CHILD
    // The foreign program is not instrumented: its own lock-free rings look
    // like races to the detector. It goes on and writes every report to a
    // file; the test then looks for reports that reach into our code.
    if (!reportFolder.empty())
        tsanOptions += "halt_on_error=0 exitcode=0 log_path=" + (reportFolder / "tsan").string() + " ";
#endif
    environment.push_back(tsanOptions + "report_signal_unsafe=0");
#endif
    environment.insert(environment.end(), extra.begin(), extra.end());
    (void)reportFolder;
    return environment;
}

// The race reports a program run with Lv2ProgramEnvironment(..., folder)
// wrote that have a frame in the plug-in, its UI or the windowing layer
// (in an access or a thread's making, not in a sleep taken as ordering).
inline void ExpectNoRaceInOurCode(const std::filesystem::path& folder) {
    if (!std::filesystem::exists(folder)) return;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("tsan.", 0) != 0) continue;
        std::ifstream file(entry.path());
        std::stringstream text;
        text << file.rdbuf();
        const std::string log = text.str();
        size_t at = 0;
        while ((at = log.find("WARNING: ThreadSanitizer", at)) != std::string::npos) {
            const size_t end = log.find("SUMMARY: ThreadSanitizer", at);
            std::string report = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
            // A sleep the race detector counts as ordering is no access: a
            // race inside the host may name our sleeping thread there.
            for (size_t sleep = 0; (sleep = report.find("As if synchronized via sleep:")) != std::string::npos;) {
                const size_t blank = report.find("\n\n", sleep);
                report.erase(sleep, blank == std::string::npos ? std::string::npos : blank - sleep);
            }
            for (const char* ours : {"tavmir3d.so", "tavmir3d_ui.so", "libtqwin.so", "/lv2/", "/effect/", "/dsp/"})
                EXPECT_EQ(report.find(ours), std::string::npos) << "a race in our code:\n" << report;
            at = end == std::string::npos ? log.size() : end;
        }
    }
}
