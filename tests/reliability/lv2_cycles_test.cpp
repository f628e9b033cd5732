// The LV2 face through instantiate/cleanup and dlopen/dlclose cycles: no
// thread, window, GL context, descriptor or heap growth is left behind.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "lv2/lv2_ports.h"
#include "platform/tqwin.h"
#include "platform/tqwin_testing.h"
#include "tests/reliability/plugin_host.h"

namespace {

constexpr int kInstanceCycles = 20;
constexpr int kLibraryCycles = 5;
constexpr int64_t kHeapSlackBytes = 256 * 1024;
// The trailing slash is needed twice: the library's file name is appended to this string, and LV2
// wants the bundle path handed to instantiate to end in a separator.
const std::string kBundle = std::string(TAVMIR_BUILD_DIR) + "/lv2/tavmir3d.lv2/";

struct Lv2Library {
    void* handle = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
};

bool OpenLv2Library(Lv2Library* library) {
    library->handle = dlopen((kBundle + "tavmir3d.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library->handle == nullptr) return false;
    auto entry = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(library->handle, "lv2_descriptor"));
    // Index 0 asks for the first plugin of the library. The descriptor lives inside the library,
    // so it must not be used after dlclose.
    library->descriptor = entry != nullptr ? entry(0) : nullptr;
    return library->descriptor != nullptr;
}

// One instance: made, activated, two seconds of a two-ear noise, a band
// change applied without a worker (at the next activate), cleaned up.
// Returns the last azimuth output.
float CycleInstance(const LV2_Descriptor* d) {
    LV2_Handle instance = d->instantiate(d, 44100.0, kBundle.c_str(), nullptr);
    EXPECT_NE(instance, nullptr);
    // NaN compares false with any number, so the caller's check for a negative azimuth fails as
    // well.
    if (instance == nullptr) return NAN;
    float controls[kLv2ControlInputCount];
    for (uint32_t p = 0; p < kLv2ControlInputCount; ++p)
        controls[p] = static_cast<float>(Lv2Ports()[kLv2FirstControlInput + p].defaultValue);
    float outputs[Lv2PortCount - Lv2PortAzimuth] = {};
    std::vector<float> ears[4];
    for (std::vector<float>& ear : ears) ear.assign(512, 0.0f);
    // Ports 0 and 1 are the ears going in, 2 and 3 the ears coming out. The instance keeps these
    // pointers, so the vectors get their final size before they are connected.
    for (uint32_t p = 0; p < 4; ++p) d->connect_port(instance, p, ears[p].data());
    for (uint32_t p = 0; p < kLv2ControlInputCount; ++p) d->connect_port(instance, kLv2FirstControlInput + p, &controls[p]);
    for (uint32_t p = Lv2PortAzimuth; p < Lv2PortCount; ++p) d->connect_port(instance, p, &outputs[p - Lv2PortAzimuth]);
    std::mt19937 random(5);
    std::normal_distribution<float> gauss(0.0f, 0.2f);
    for (int round = 0; round < 2; ++round) {
        d->activate(instance);
        // 86 blocks of 512 samples are 44032 samples, just under one second at 44100 Hz, so the
        // two rounds make the two seconds.
        for (int block = 0; block < 86; ++block) {
            for (int i = 0; i < 512; ++i) {
                ears[0][i] = gauss(random);
                // The right ear is the left one at half level, 10 samples or about 0.23 ms later.
                // The delay restarts in each block, so the first 10 right samples are silent.
                ears[1][i] = i >= 10 ? 0.5f * ears[0][i - 10] : 0.0f;
            }
            d->run(instance, 512);
            EXPECT_EQ(ears[2], ears[0]);
        }
        d->deactivate(instance);
        // Set between deactivate and the next activate, so the second round starts with 8 bands;
        // after that round it changes nothing more.
        controls[Lv2PortBandCount - kLv2FirstControlInput] = 8;
    }
    d->cleanup(instance);
    return outputs[0];   // the azimuth
}

TEST(Lv2Cycles, InstancesAndLibraryLoadsLeaveNothingBehind) {
    // Counted before the library is opened: the later baseline is taken with the library loaded,
    // so only this count can show at the end whether its window classes are gone.
    TqLiveObjects unloaded{};
    TqCountLiveObjects(&unloaded);
    Lv2Library library;
    ASSERT_TRUE(OpenLv2Library(&library)) << dlerror();
    // The first instance meets what the process keeps once made.
    CycleInstance(library.descriptor);
    PumpMessages();
    const std::set<int32_t> threads = ThreadIds();
    const std::string threadNames = ThreadNames();
    const int32_t files = CountOpenFiles();
    const int64_t heap = HeapBytesInUse();
    TqLiveObjects objects{};
    TqCountLiveObjects(&objects);

    for (int i = 0; i < kInstanceCycles; ++i) {
        const float azimuth = CycleInstance(library.descriptor);
        EXPECT_LT(azimuth, 0.0f) << "the right ear lags: a source on the left";
    }
    PumpMessages();
    TqLiveObjects after{};
    TqCountLiveObjects(&after);
    EXPECT_EQ(after.windows, objects.windows);
    EXPECT_EQ(after.glContexts, objects.glContexts);
    EXPECT_TRUE(ThreadsLeftOver(threads).empty()) << "before: " << threadNames << "\nafter: " << ThreadNames();
    EXPECT_EQ(CountOpenFiles(), files);
    if (!UnderThreadSanitizer()) {
        EXPECT_LE(HeapBytesInUse() - heap, kHeapSlackBytes);
    }

    // The library itself, unloaded and loaded again.
    ASSERT_EQ(dlclose(library.handle), 0);
    // Each load runs one instance, so that dlclose has to undo a library that has worked, not just
    // one that was mapped.
    for (int i = 0; i < kLibraryCycles; ++i) {
        Lv2Library again;
        ASSERT_TRUE(OpenLv2Library(&again)) << dlerror();
        CycleInstance(again.descriptor);
        ASSERT_EQ(dlclose(again.handle), 0);
    }
    PumpMessages();
    EXPECT_TRUE(ThreadsLeftOver(threads).empty()) << "before: " << threadNames << "\nafter: " << ThreadNames();
    EXPECT_EQ(CountOpenFiles(), files);
    TqCountLiveObjects(&after);
    EXPECT_EQ(after.windows, objects.windows);
    EXPECT_EQ(after.glContexts, objects.glContexts);
    EXPECT_EQ(after.windowClasses, unloaded.windowClasses) << "the library's window classes go with it";
}

}  // namespace
