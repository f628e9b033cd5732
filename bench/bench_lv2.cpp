// The LV2 face's run() throughput on the same signal and settings as
// BM_ProcessBlockRtf (16 bands, defaults, 512-frame runs): the bundle's
// plug-in is loaded as a host loads it, without a worker.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "lv2/lv2_ports.h"

namespace {

void BM_Lv2RunRtf(benchmark::State& state) {
    const std::string bundle = std::string(TAVMIR_BENCH_LV2_BUNDLE) + "/";
    // RTLD_NOW resolves every symbol during the load, so an unresolved one fails here with a
    // dlerror text and not in the timed loop.
    void* library = dlopen((bundle + kLv2PluginBinary).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        state.SkipWithError(dlerror());
        return;
    }
    auto entry = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(library, "lv2_descriptor"));
    const LV2_Descriptor* d = entry(0);
    LV2_Handle instance = d->instantiate(d, kBenchSampleRate, bundle.c_str(), nullptr);
    if (instance == nullptr) {
        state.SkipWithError("the plug-in did not instantiate");
        dlclose(library);
        return;
    }
    // The shared signal, back in floating-point full scale.
    const BenchSignal signal = MakeSpeechLikeSignal(8.0, 0x5eed1234u);
    // The audio ports carry float, so each sample is narrowed as well as scaled: 16384.0 becomes
    // 0.5.
    std::vector<float> left(signal.left.size()), right(signal.right.size());
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<float>(signal.left[i] / 32768.0);
        right[i] = static_cast<float>(signal.right[i] / 32768.0);
    }
    constexpr uint32_t kBlock = 512;
    std::vector<float> controls;
    for (uint32_t p = 0; p < kLv2ControlInputCount; ++p)
        controls.push_back(static_cast<float>(Lv2Ports()[kLv2FirstControlInput + p].defaultValue));
    float outputs[Lv2PortCount - Lv2PortAzimuth] = {};
    std::vector<float> outLeft(kBlock), outRight(kBlock);
    // connect_port passes an address, not a value, so controls must be full before this loop: a
    // later push_back could move its storage.
    for (uint32_t p = 0; p < kLv2ControlInputCount; ++p) d->connect_port(instance, kLv2FirstControlInput + p, &controls[p]);
    for (uint32_t p = Lv2PortAzimuth; p < Lv2PortCount; ++p) d->connect_port(instance, p, &outputs[p - Lv2PortAzimuth]);
    d->connect_port(instance, Lv2PortLeftOut, outLeft.data());
    d->connect_port(instance, Lv2PortRightOut, outRight.data());
    d->activate(instance);
    size_t at = 0;
    auto run = [&] {
        // Only whole blocks are played: 8 s are 352800 samples, so after 689 blocks at is 352768,
        // the next block would not fit and at returns to 0.
        if (at + kBlock > left.size()) at = 0;
        // The inputs are reconnected before each run because the block moves through the signal;
        // the other ports keep their buffers.
        d->connect_port(instance, Lv2PortLeftIn, left.data() + at);
        d->connect_port(instance, Lv2PortRightIn, right.data() + at);
        d->run(instance, kBlock);
        at += kBlock;
    };
    // 88200 / 512 gives 172 runs, so one iteration covers 88064 frames.
    const int32_t runsPerIteration = 2 * kBenchSampleRate / static_cast<int32_t>(kBlock);
    // These runs are untimed, so start-up behaviour stays out of the figure.
    for (int32_t i = 0; i < 20; ++i) run();
    for (auto _ : state) {
        for (int32_t r = 0; r < runsPerIteration; ++r) run();
    }
    const double audioSeconds = static_cast<double>(state.iterations()) * runsPerIteration * kBlock / kBenchSampleRate;
    state.counters["rtf"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.SetLabel("azimuth " + std::to_string(outputs[0]) + " deg");
    // The instance's code lives in the library, so cleanup has to come before dlclose.
    d->deactivate(instance);
    d->cleanup(instance);
    dlclose(library);
}
BENCHMARK(BM_Lv2RunRtf)->Unit(benchmark::kMillisecond);

}  // namespace
