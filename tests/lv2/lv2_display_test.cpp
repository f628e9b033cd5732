// The display of an LV2 instance is made only when it is seen. With no UI
// the analysis runs (its outputs and histories move) while no GL driver is
// mapped and no thread of the plug-in's runs. The UI shown (on a private
// Xvfb, through the show interface) builds the graphs, filled at once with
// the recent past; hidden or cleaned up, it releases them and their plot
// threads end. The test is the host: the plug-in and UI libraries loaded in
// its own process, every call on its one thread.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "effect/plug_in.h"
#include "lv2/lv2_face.h"
#include "lv2/lv2_ports.h"
#include "platform/gfx_xvfb.h"

namespace {

using namespace std::chrono_literals;

const std::string kBundle = std::string(TAVMIR_BUILD_DIR) + "/lv2/tavmir3d.lv2/";
constexpr double kRateHz = 44100.0;
constexpr uint32_t kRunFrames = 256;

// The names of this process's threads.
std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

size_t ThreadsNamed(const std::string& prefix) {
    size_t count = 0;
    for (const std::string& name : ThreadNames()) count += name.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

// The mappings of a GL driver (the vendor libraries behind the dispatch
// libraries libGL and libEGL, which the plug-in links).
std::vector<std::string> GlDriverMappings() {
    std::vector<std::string> found;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        for (const char* driver : {"/dri/", "_dri.so", "libgallium", "llvmpipe", "libEGL_mesa", "libGLX_mesa"}) {
            if (line.find(driver) != std::string::npos) {
                found.push_back(line);
                break;
            }
        }
    }
    return found;
}

struct UridMap {
    std::vector<std::string> uris;
    static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri) {
        auto* map = static_cast<UridMap*>(handle);
        for (size_t i = 0; i < map->uris.size(); ++i)
            if (map->uris[i] == uri) return static_cast<LV2_URID>(i + 1);
        map->uris.push_back(uri);
        return static_cast<LV2_URID>(map->uris.size());
    }
};

class Lv2Display : public ::testing::Test {
protected:
    void SetUp() override {
        threadsBefore = ThreadNames().size();
        library = dlopen((kBundle + kLv2PluginBinary).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto entry = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(library, "lv2_descriptor"));
        ASSERT_NE(entry, nullptr);
        descriptor = entry(0);
        const LV2_Feature* features[] = {&mapFeature, nullptr};
        instance = descriptor->instantiate(descriptor, kRateHz, kBundle.c_str(), features);
        ASSERT_NE(instance, nullptr);
        for (uint32_t p = 0; p < 4; ++p) descriptor->connect_port(instance, p, audio[p].data());
        for (uint32_t p = 0; p < kLv2ControlInputCount; ++p) {
            controls[p] = static_cast<float>(Lv2Ports()[kLv2FirstControlInput + p].defaultValue);
            descriptor->connect_port(instance, kLv2FirstControlInput + p, &controls[p]);
        }
        for (uint32_t p = Lv2PortAzimuth; p < Lv2PortCount; ++p)
            descriptor->connect_port(instance, p, &outputs[p - Lv2PortAzimuth]);
        descriptor->activate(instance);
    }
    void TearDown() override {
        if (instance != nullptr) {
            descriptor->deactivate(instance);
            descriptor->cleanup(instance);
        }
        if (library != nullptr) dlclose(library);
    }

    // Binaural noise from the right (the left ear a delayed, quieter copy)
    // for `seconds`; true when some frame gave an estimate.
    bool Play(double seconds) {
        bool learned = false;
        const auto blocks = static_cast<int>(seconds * kRateHz / kRunFrames);
        for (int b = 0; b < blocks; ++b) {
            for (uint32_t i = 0; i < kRunFrames; ++i) {
                right[kDelay + i] = gauss(random);
                audio[0][i] = 0.5f * right[i];
                audio[1][i] = right[kDelay + i];
            }
            std::copy(right.end() - kDelay, right.end(), right.begin());
            descriptor->run(instance, kRunFrames);
            learned = learned || outputs[Lv2PortLearned - Lv2PortAzimuth] == 1.0f;
        }
        return learned;
    }

    PlugIn* Effect() const { return static_cast<PlugIn*>(static_cast<Lv2Face*>(instance)->effect); }

    static constexpr uint32_t kDelay = 20;
    size_t threadsBefore = 0;
    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle instance = nullptr;
    UridMap map;
    LV2_URID_Map mapData{&map, UridMap::Map};
    LV2_Feature mapFeature{LV2_URID__map, &mapData};
    std::vector<float> audio[4] = {std::vector<float>(kRunFrames), std::vector<float>(kRunFrames),
                                   std::vector<float>(kRunFrames), std::vector<float>(kRunFrames)};
    std::vector<float> right = std::vector<float>(kRunFrames + kDelay);
    float controls[kLv2ControlInputCount] = {};
    float outputs[Lv2PortCount - Lv2PortAzimuth] = {};
    std::mt19937 random{7};
    std::normal_distribution<float> gauss{0.0f, 0.2f};
};

TEST_F(Lv2Display, WithNoUiTheAnalysisRunsWithoutGlOrThreads) {
    ASSERT_TRUE(Play(3.0)) << "no frame gave an estimate";
    EXPECT_GT(outputs[Lv2PortAzimuth - Lv2PortAzimuth], 0.0f) << "the source is on the right";
    EXPECT_EQ(Effect()->GraphPanelState().graphsBuilt, 0);
    const std::vector<std::string> driver = GlDriverMappings();
    EXPECT_TRUE(driver.empty()) << driver.front();
    EXPECT_EQ(ThreadNames().size(), threadsBefore) << "threads made with no UI";
    EXPECT_EQ(ThreadsNamed("llvmpipe"), 0u);
    // A graph count moved with no UI is kept for the graphs made later.
    controls[Lv2PortGraphCount - kLv2FirstControlInput] = 4;
    descriptor->deactivate(instance);
    descriptor->activate(instance);
    EXPECT_EQ(Effect()->DisplaySettings().graphCount, 4);
    EXPECT_EQ(Effect()->GraphPanelState().graphsBuilt, 0);
    EXPECT_EQ(ThreadNames().size(), threadsBefore);
}

// Whether any graph's series holds a value other than 0.
bool AnyGraphHoldsHistory(const GraphPanel& panel) {
    for (int32_t g = 0; g < panel.graphsBuilt; ++g) {
        const PlotSeries* series = panel.graphSeries[g];
        if (series == nullptr || series->values == nullptr) continue;
        for (int64_t i = 0; i < static_cast<int64_t>(series->nx) * series->ny; ++i)
            if (series->values[i] != 0.0) return true;
    }
    return false;
}

TEST_F(Lv2Display, TheUiShownBuildsTheGraphsWithTheRecentPastAndClosedReleasesThem) {
    XServer& server = XServer::Get();
    if (!server.Running()) GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", server.Name(), 1);
    ASSERT_TRUE(Play(3.0));
    const size_t threadsWithoutUi = ThreadNames().size();
    const size_t driverWithoutUi = GlDriverMappings().size();

    void* uiLibrary = dlopen((kBundle + kLv2UiBinary).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(uiLibrary, nullptr) << dlerror();
    auto uiEntry = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(dlsym(uiLibrary, "lv2ui_descriptor"));
    ASSERT_NE(uiEntry, nullptr);
    const LV2UI_Descriptor* uiDescriptor = uiEntry(0);
    const auto* show = static_cast<const LV2UI_Show_Interface*>(uiDescriptor->extension_data(LV2_UI__showInterface));
    const auto* idle = static_cast<const LV2UI_Idle_Interface*>(uiDescriptor->extension_data(LV2_UI__idleInterface));
    ASSERT_NE(show, nullptr);
    ASSERT_NE(idle, nullptr);
    LV2_Feature access{LV2_INSTANCE_ACCESS_URI, instance};
    const LV2_Feature* uiFeatures[] = {&access, nullptr};
    LV2UI_Widget widget = nullptr;

    // Until the first graph has drawn a frame (its GL context made and in
    // use), with the host's idle calls and the audio going on meanwhile.
    auto drawn = [&](LV2UI_Handle ui) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (Effect()->GraphPanelState().graphsBuilt > 0 && Effect()->GraphPanelState().plotWindows[0].framesDrawn.load() == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            idle->idle(ui);
            Play(0.05);
        }
        return Effect()->GraphPanelState().graphsBuilt > 0;
    };
    // Until the thread count is `wanted` (bounded).
    auto threadsBecome = [](size_t wanted) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (ThreadNames().size() != wanted && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return ThreadNames().size();
    };
    size_t threadsClosed = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first showing" : "shown again");
        LV2UI_Handle ui = uiDescriptor->instantiate(uiDescriptor, kLv2PluginUri, kBundle.c_str(), nullptr, nullptr,
                                                    &widget, uiFeatures);
        ASSERT_NE(ui, nullptr);
        EXPECT_EQ(Effect()->GraphPanelState().graphsBuilt, 0) << "graphs made before the UI is shown";
        ASSERT_EQ(show->show(ui), 0);
        ASSERT_EQ(Effect()->GraphPanelState().graphsBuilt, 1);
        EXPECT_TRUE(AnyGraphHoldsHistory(Effect()->GraphPanelState())) << "the graphs opened without the recent past";
        ASSERT_TRUE(drawn(ui)) << "the graph drew no frame";
        const size_t threadsShown = ThreadNames().size();
        if (round == 0) {
            EXPECT_GT(threadsShown, threadsWithoutUi);
        } else {
            // The plot thread again, and nothing else left over or added.
            EXPECT_EQ(threadsShown, threadsClosed + 1);
        }
        std::printf("threads: %zu with no UI, %zu shown (%zu named llvmpipe); GL driver mappings: %zu with no UI, "
                    "%zu shown\n",
                    threadsWithoutUi, threadsShown, ThreadsNamed("llvmpipe"), driverWithoutUi,
                    GlDriverMappings().size());

        // Closed (hidden, then cleaned up; or cleaned up while shown): the
        // graphs are released and their plot thread ends.
        if (round == 0) {
            EXPECT_EQ(show->hide(ui), 0);
            EXPECT_EQ(Effect()->GraphPanelState().graphsBuilt, 0);
        }
        uiDescriptor->cleanup(ui);
        EXPECT_EQ(Effect()->GraphPanelState().graphsBuilt, 0);
        const size_t threads = threadsBecome(threadsShown - 1);
        EXPECT_EQ(threads, threadsShown - 1) << "the plot thread did not end";
        if (round == 0) threadsClosed = threads;
        std::string names;
        for (const std::string& name : ThreadNames()) names += " " + name;
        std::printf("threads after closing: %zu:%s; GL driver mappings %zu\n", threads, names.c_str(),
                    GlDriverMappings().size());
        // The analysis went on all along.
        EXPECT_TRUE(Play(0.5));
    }
    dlclose(uiLibrary);
}

}  // namespace
