// Sanitizer settings of the tests that run the effect: leak checks skip what
// the system's graphics and font libraries keep for the life of the process
// (the project's list).
//
// A plot thread that an effect has stopped may still be ending (its thread
// storage being released) when the test program exits; the leak check then
// meets a half-gone thread. The program waits for the threads to settle
// first.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <thread>

extern "C" const char* __lsan_default_options() {
    return "suppressions=" TAVMIR_SOURCE_DIR "/tests/lsan.supp";
}

namespace {

int32_t ThreadsOfThisProcess() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int32_t count = 0;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

// Until the thread count has stayed the same for 100 ms (at most 5 s).
class ThreadsSettleAtExit : public ::testing::Environment {
public:
    void TearDown() override {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        int32_t last = ThreadsOfThisProcess();
        auto stableSince = Clock::now();
        while (Clock::now() < deadline && Clock::now() - stableSince < std::chrono::milliseconds(100)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const int32_t now = ThreadsOfThisProcess();
            if (now != last) {
                last = now;
                stableSince = Clock::now();
            }
        }
    }
};

::testing::Environment* const threadsSettle = ::testing::AddGlobalTestEnvironment(new ThreadsSettleAtExit);

}  // namespace
