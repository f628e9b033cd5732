// For test programs that start plot threads: a plot thread that was stopped
// may still be ending (its thread storage and the GL driver's state being
// released) when the program exits, and exit's own clean-up then races it.
// The program waits, after the last test, until the thread count has stayed
// the same for 100 ms (at most 5 s).
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <thread>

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
