// A PlugIn built against the test host, with its default database folder in
// a fresh folder of the test's own: the effect is told that the host program
// is <folder>/host/tavmir-host, so it looks for <folder>/host/Database. Its
// windows live on the headless back end.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "effect/plug_in.h"
#include "tests/host/test_files.h"
#include "tests/host/test_host.h"

// What a white-box test changes inside the effect to set up a case the host
// cannot reach (a partly collected frame, a history's values).
struct PlugInInspector {
    static Analysis& MutableAnalysis(PlugIn& p) { return p.analysis; }
    static GraphPanel& MutableGraphPanel(PlugIn& p) { return p.graphPanel; }
};

class EffectTest : public ::testing::Test {
protected:
    void SetUp() override {
        TqSelectBackend(TQ_BACKEND_HEADLESS);
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '-';
        root = FreshTestFolder(name);
        databaseFolder = root / "host" / "Database";
        std::filesystem::create_directories(databaseFolder);
    }

    // Writes the setup file of a database index (0 MIT, 1 CIPIC, 2 CIAIR).
    void WriteDatabase(int32_t index, int32_t positions, int32_t bands = 4) {
        static const char* const names[] = {"SetupTavmir_MIT.dat", "SetupTavmir_CIPIC.dat", "SetupTavmir_CIAIR.dat"};
        WriteFeatureDatabaseFile(databaseFolder / names[index], bands, positions);
    }

    // Constructs the effect; the construction requests stay recorded.
    PlugIn& Make() {
        const std::string executable = (root / "host" / "tavmir-host").string();
        plugIn = std::make_unique<PlugIn>(TestHost::Callback, 0x4711, nullptr, executable.c_str());
        return *plugIn;
    }

    int32_t ReadInt(int32_t id) {
        int32_t value = -12345;
        plugIn->GetProperty(id, &value);
        return value;
    }
    double ReadDouble(int32_t id) {
        double value = -12345.0;
        plugIn->GetProperty(id, &value);
        return value;
    }
    std::string ReadText(int32_t id) {
        char text[1024] = {};
        plugIn->GetProperty(id, text);
        return text;
    }
    void ChangeInt(int32_t id, int32_t value) { plugIn->PropertyChanged(id, &value, 0); }
    void ChangeDouble(int32_t id, double value) { plugIn->PropertyChanged(id, &value, 0); }

    TestHost host;
    std::filesystem::path root;
    std::filesystem::path databaseFolder;
    std::unique_ptr<PlugIn> plugIn;
};
