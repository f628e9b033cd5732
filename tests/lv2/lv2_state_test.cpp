// The settings through LV2 state: what one instance saves, a new instance
// restores, applies to its effect and saves again; values of the wrong type
// or size are left alone. A control moved while running reaches the effect
// through the worker. What the face tells the host's log about its
// feature databases.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "effect/plug_in.h"
#include "lv2/lv2_face.h"
#include "lv2/lv2_ports.h"

namespace {

// The trailing slash matters: file names such as "Database/SetupTavmir_MIT.dat" are appended
// straight to this string, and the same string is handed to instantiate() as the bundle path.
const std::string kBundle = std::string(TAVMIR_BUILD_DIR) + "/lv2/tavmir3d.lv2/";

// The host's URI-to-number map. A URID is the URI's index plus one, so the first URI gets 1 and 0
// is never given out, as LV2 keeps 0 for "no URID". Asking again for a known URI finds the same
// number. Tests turn a key back into its URI with uris[key - 1], so entries must never be removed
// or reordered.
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

// One saved property as raw bytes and its type URID. The defaulted comparison makes two whole
// Stores comparable with EXPECT_EQ: same keys, same types and same bytes. The flags given at
// saving are not kept.
struct StoredValue {
    std::vector<char> bytes;
    uint32_t type = 0;
    bool operator==(const StoredValue&) const = default;
};
using Store = std::map<uint32_t, StoredValue>;

// The host's half of save(): the handle is the Store to fill. The bytes are copied, since the
// plug-in's pointer need not outlive the call. A key stored twice keeps its last value, so the
// Store's size counts distinct keys.
LV2_State_Status StoreValue(LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                            uint32_t) {
    StoredValue& stored = (*static_cast<Store*>(handle))[key];
    stored.bytes.assign(static_cast<const char*>(value), static_cast<const char*>(value) + size);
    stored.type = type;
    return LV2_STATE_SUCCESS;
}

// The host's half of restore(). The returned pointer leads into the Store itself, so the Store
// must stay alive and unchanged while restore() uses it. For an unknown key the result is null and
// size, type and flags are left unwritten.
const void* RetrieveValue(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) {
    const Store& store = *static_cast<Store*>(handle);
    const auto found = store.find(key);
    if (found == store.end()) return nullptr;
    *size = found->second.bytes.size();
    *type = found->second.type;
    *flags = LV2_STATE_IS_POD;
    return found->second.bytes.data();
}

// A worker that does the job and answers at once, inside the schedule call.
struct InlineWorker {
    const LV2_Worker_Interface* worker = nullptr;
    // Stays null until Make() has finished its first run; Schedule() takes null as "no worker
    // yet".
    LV2_Handle instance = nullptr;
    // Passed to work() as its respond function. It hands the answer to work_response() on the
    // spot, whereas a real host would queue it for the audio thread.
    static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
        auto* self = static_cast<InlineWorker*>(handle);
        return self->worker->work_response(self->instance, size, data);
    }
    // The whole chain run(), Schedule(), work(), Respond(), work_response() nests on one call
    // stack. The job's data therefore stays valid without a copy, and its effect can be checked as
    // soon as run() returns.
    static LV2_Worker_Status Schedule(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data) {
        auto* self = static_cast<InlineWorker*>(handle);
        if (self->instance == nullptr) return LV2_WORKER_ERR_UNKNOWN;
        return self->worker->work(self->instance, Respond, self, size, data);
    }
};

// The host's log: every line kept.
struct LogLines {
    std::vector<std::string> lines;
    // One call makes one entry, with its line break kept. Text beyond 2047 characters is cut,
    // while the returned length is that of the full text, as vsnprintf counts it.
    static int VPrintf(LV2_Log_Handle handle, LV2_URID, const char* format, va_list arguments) {
        char text[2048];
        const int length = std::vsnprintf(text, sizeof text, format, arguments);
        static_cast<LogLines*>(handle)->lines.push_back(text);
        return length;
    }
    // Forwards to VPrintf, so lines land in the same list whichever of the two functions the
    // plug-in calls.
    static int Printf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...) {
        va_list arguments;
        va_start(arguments, format);
        const int length = VPrintf(handle, type, format, arguments);
        va_end(arguments);
        return length;
    }
};

// The effect's "Cue Selection" as the effect itself reports it.
int32_t EffectCueSelection(LV2_Handle instance) {
    // Starts at -1, which neither tested choice uses, so a property that was not reported cannot
    // pass for selection 0.
    int32_t selection = -1;
    // The LV2 handle is cast to the plug-in's own Lv2Face to reach its effect directly, past ports
    // and state. This holds only while the test and the loaded binary are built from the same
    // Lv2Face layout.
    static_cast<Lv2Face*>(instance)->effect->GetProperty(PropertyCueSelection, &selection);
    return selection;
}

// Plays the host: loads the built binary, offers it the map, log and worker features, and drives
// instances through the LV2 descriptor. The features, audio buffers and outputs are members that
// instances point into, so each instance made must be released before the test ends and TearDown()
// unloads the code.
class Lv2State : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves the symbols at load time, so an unresolved function shows up here with
        // dlerror()'s text and not in the middle of a test.
        library = dlopen((kBundle + kLv2PluginBinary).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto entry = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(library, "lv2_descriptor"));
        ASSERT_NE(entry, nullptr);
        descriptor = entry(0);
        state = static_cast<const LV2_State_Interface*>(descriptor->extension_data(LV2_STATE__interface));
        ASSERT_NE(state, nullptr);
        inlineWorker.worker = static_cast<const LV2_Worker_Interface*>(descriptor->extension_data(LV2_WORKER__interface));
        ASSERT_NE(inlineWorker.worker, nullptr);
    }
    void TearDown() override {
        // Also reached when an assertion in SetUp() failed, so the library may never have been
        // opened.
        if (library != nullptr) dlclose(library);
    }

    // An instance with every control at `controls` (port order), activated
    // and run once so that it has taken them; with the inline worker or none.
    // bundle: the folder the instance takes for its bundle (its Database
    // folder is searched there).
    LV2_Handle Make(std::vector<float>* controls, bool withWorker = false, const std::string& bundle = kBundle) {
        // The list ends at its first null. Without a worker the third slot is that null, so the
        // plug-in sees the map and the log only.
        const LV2_Feature* features[] = {&mapFeature, &logFeature, withWorker ? &workerFeature : nullptr, nullptr};
        LV2_Handle instance = descriptor->instantiate(descriptor, 44100.0, bundle.c_str(), features);
        if (instance == nullptr) return nullptr;
        // The first four ports are the audio ports. Their buffers hold 64 frames, so no run() on
        // these instances may ask for more.
        for (uint32_t p = 0; p < 4; ++p) descriptor->connect_port(instance, p, audio[p].data());
        // Each port points at an element of the caller's vector. Writing to that element is how a
        // test moves a control; the vector must neither be resized nor destroyed before Release().
        for (uint32_t p = 0; p < kLv2ControlInputCount; ++p)
            descriptor->connect_port(instance, kLv2FirstControlInput + p, &(*controls)[p]);
        for (uint32_t p = Lv2PortAzimuth; p < Lv2PortCount; ++p) descriptor->connect_port(instance, p, &outputs[p - Lv2PortAzimuth]);
        descriptor->activate(instance);
        descriptor->run(instance, 64);
        // Set only after the first run, so a job scheduled while the instance is being made is
        // refused. Only control moves made after Make() go through the worker.
        if (withWorker) inlineWorker.instance = instance;
        return instance;
    }
    void Release(LV2_Handle instance) {
        descriptor->deactivate(instance);
        descriptor->cleanup(instance);
    }
    // Collects what save() hands out, without asking for deactivation first. The Store is the
    // caller's own copy, so later changes to the instance do not reach it.
    Store Save(LV2_Handle instance) {
        Store store;
        EXPECT_EQ(state->save(instance, StoreValue, &store, 0, nullptr), LV2_STATE_SUCCESS);
        return store;
    }
    // Goes through the same map the plug-in was given, so both sides get the same number for a
    // symbol. A symbol the plug-in never mapped gets a fresh number that is in no Store, and
    // Value() then gives zero.
    uint32_t Key(const char* symbol) {
        return UridMap::Map(&map, (std::string(kLv2StateUriPrefix) + symbol).c_str());
    }

    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    const LV2_State_Interface* state = nullptr;
    UridMap map;
    // Holds the address of map; likewise each feature below holds the address of its data, so the
    // members must not move while an instance lives.
    LV2_URID_Map mapData{&map, UridMap::Map};
    LV2_Feature mapFeature{LV2_URID__map, &mapData};
    InlineWorker inlineWorker;
    LV2_Worker_Schedule scheduleData{&inlineWorker, InlineWorker::Schedule};
    LV2_Feature workerFeature{LV2_WORKER__schedule, &scheduleData};
    LogLines log;
    LV2_Log_Log logData{&log, LogLines::Printf, LogLines::VPrintf};
    LV2_Feature logFeature{LV2_LOG__log, &logData};
    std::vector<float> audio[4] = {std::vector<float>(64), std::vector<float>(64), std::vector<float>(64),
                                   std::vector<float>(64)};
    float outputs[Lv2PortCount - Lv2PortAzimuth] = {};
};

// The default of each control input in port order, so a control's index is its port number minus
// kLv2FirstControlInput. The values pass through float: a default of 0.9 becomes 0.9f, not the
// double 0.9.
std::vector<float> Defaults() {
    std::vector<float> controls;
    for (uint32_t p = 0; p < kLv2ControlInputCount; ++p)
        controls.push_back(static_cast<float>(Lv2Ports()[kLv2FirstControlInput + p].defaultValue));
    return controls;
}

// Reads a stored value as T. A missing key or a size other than T's gives zero: a 4-byte entry
// read as double yields 0.0. The type URID is not looked at, so an expected zero alone does not
// prove that the key was stored.
template <typename T>
T Value(const Store& store, uint32_t key) {
    T value{};
    const auto found = store.find(key);
    if (found != store.end() && found->second.bytes.size() == sizeof value)
        std::memcpy(&value, found->second.bytes.data(), sizeof value);
    return value;
}

// The chosen numbers, such as 150 and 0.5, are exact in float, so they can be compared for
// equality after the port's float has become a stored double.
TEST_F(Lv2State, SavedSettingsComeBackInANewInstance) {
    std::vector<float> controls = Defaults();
    controls[Lv2PortBandCount - kLv2FirstControlInput] = 24;
    controls[Lv2PortLowFrequency - kLv2FirstControlInput] = 150;
    controls[Lv2PortSharpness - kLv2FirstControlInput] = 0.5f;
    controls[Lv2PortGraphCount - kLv2FirstControlInput] = 4;
    controls[Lv2PortCueSelection - kLv2FirstControlInput] = 1;
    LV2_Handle first = Make(&controls);
    ASSERT_NE(first, nullptr);
    // Without a worker, the controls are taken when the instance is activated.
    EXPECT_EQ(EffectCueSelection(first), 1);
    const Store saved = Save(first);
    Release(first);
    EXPECT_EQ(Value<int32_t>(saved, Key("bands")), 24);
    EXPECT_EQ(Value<double>(saved, Key("low_frequency")), 150.0);
    EXPECT_EQ(Value<double>(saved, Key("sharpness")), 0.5);
    EXPECT_EQ(Value<int32_t>(saved, Key("graphs")), 4);
    // A control left alone is saved too, at its default; together with the size check below this
    // shows that unmoved settings are not left out.
    EXPECT_EQ(Value<int32_t>(saved, Key("block_size")), 2200);
    EXPECT_EQ(Value<int32_t>(saved, Key("cue_selection")), 1);
    EXPECT_EQ(saved.size(), kLv2ControlInputCount);

    std::vector<float> defaults = Defaults();
    LV2_Handle second = Make(&defaults);
    ASSERT_NE(second, nullptr);
    // Shows that the second instance starts from defaults, so the matching values further down can
    // only come from restore().
    EXPECT_EQ(Value<int32_t>(Save(second), Key("bands")), 16);
    EXPECT_EQ(EffectCueSelection(second), 0);
    // LV2 does not let restore() run alongside run(), so the tests restore between deactivate()
    // and activate().
    descriptor->deactivate(second);
    Store restored = saved;
    EXPECT_EQ(state->restore(second, RetrieveValue, &restored, 0, nullptr), LV2_STATE_SUCCESS);
    descriptor->activate(second);
    // The second instance's ports still read the defaults here. Activation must not let these
    // unmoved controls overwrite what was restored.
    EXPECT_EQ(EffectCueSelection(second), 1);
    const Store again = Save(second);
    Release(second);
    // Compares key by key; at() throws if the second save lacks one. The URI is printed on a
    // mismatch because the bare number says nothing.
    for (const auto& [key, value] : saved) EXPECT_EQ(again.at(key).bytes, value.bytes) << map.uris[key - 1];
}

TEST_F(Lv2State, ValuesOfTheWrongTypeOrSizeAreLeftAlone) {
    std::vector<float> controls = Defaults();
    LV2_Handle instance = Make(&controls);
    ASSERT_NE(instance, nullptr);
    Store wrong = Save(instance);
    const uint32_t atomFloat = UridMap::Map(&map, LV2_ATOM__Float);
    const float bandsAsFloat = 40.0f;
    // A float is 4 bytes, just like the int32_t expected here, so only the type can give this
    // entry away.
    wrong[Key("bands")].type = atomFloat;
    wrong[Key("bands")].bytes.assign(reinterpret_cast<const char*>(&bandsAsFloat),
                                     reinterpret_cast<const char*>(&bandsAsFloat) + sizeof bandsAsFloat);
    // The opposite case: the type stays right, but the double is cut from 8 bytes to 4, so only
    // the size is wrong.
    wrong[Key("sharpness")].bytes.resize(4);
    descriptor->deactivate(instance);
    EXPECT_EQ(state->restore(instance, RetrieveValue, &wrong, 0, nullptr), LV2_STATE_SUCCESS);
    descriptor->activate(instance);
    const Store after = Save(instance);
    Release(instance);
    EXPECT_EQ(Value<int32_t>(after, Key("bands")), 16);
    // The effect's own default, as it holds it (the control's 0.9f equals it
    // as a control value, so it was never sent).
    EXPECT_EQ(Value<double>(after, Key("sharpness")), 0.9);
}

// A hostile restore (NaN, the extremes of an int): the effect limits every
// value, and save() gives what the effect holds, finite and within the
// limits, never the raw request; a second round gives the same.
TEST_F(Lv2State, SaveGivesTheHeldValuesAfterAHostileRestore) {
    std::vector<float> controls = Defaults();
    LV2_Handle instance = Make(&controls);
    ASSERT_NE(instance, nullptr);
    Store hostile = Save(instance);
    // Replaces the bytes and keeps the type saved before, so the value passed must have the
    // setting's own C++ type: double for frequencies and sharpness, a 4-byte int for the rest.
    // Otherwise the entry would be refused for its size and the limits would not be tested.
    const auto put = [&](const char* symbol, auto value) {
        StoredValue& stored = hostile[Key(symbol)];
        stored.bytes.assign(reinterpret_cast<const char*>(&value), reinterpret_cast<const char*>(&value) + sizeof value);
    };
    // NaN compares false with everything, so it slips through a limit written as plain "less than"
    // and "greater than" tests.
    put("low_frequency", std::nan(""));
    put("high_frequency", 1e300);
    put("sharpness", -std::numeric_limits<double>::infinity());
    put("bands", std::numeric_limits<int32_t>::min());
    put("block_size", std::numeric_limits<int32_t>::max());
    put("graphs", 1000000);
    put("database", 1000000);
    descriptor->deactivate(instance);
    EXPECT_EQ(state->restore(instance, RetrieveValue, &hostile, 0, nullptr), LV2_STATE_SUCCESS);
    descriptor->activate(instance);
    const Store saved = Save(instance);
    EXPECT_EQ(saved.size(), kLv2ControlInputCount);
    TQEffect* effect = static_cast<Lv2Face*>(instance)->effect;
    struct Held {
        const char* symbol;
        int32_t property;
        bool isDouble;
    };
    const Held held[] = {{"low_frequency", PropertyLowFrequency, true}, {"high_frequency", PropertyHighFrequency, true},
                         {"sharpness", PropertySharpness, true},        {"bands", PropertyBandCount, false},
                         {"block_size", PropertyBlockSize, false},      {"graphs", PropertyGraphCount, false},
                         {"database", PropertyDatabase, false}};
    for (const Held& h : held) {
        SCOPED_TRACE(h.symbol);
        if (h.isDouble) {
            double value = 0.0;
            effect->GetProperty(h.property, &value);
            // Checked apart from the equality below, which an infinity held on both sides would
            // pass.
            EXPECT_TRUE(std::isfinite(Value<double>(saved, Key(h.symbol))));
            EXPECT_EQ(Value<double>(saved, Key(h.symbol)), value);
        } else {
            int32_t value = 0;
            effect->GetProperty(h.property, &value);
            EXPECT_EQ(Value<int32_t>(saved, Key(h.symbol)), value);
        }
    }
    EXPECT_EQ(Value<double>(saved, Key("low_frequency")), 10.0);
    // Half of the 44100 Hz the instance was made with.
    EXPECT_EQ(Value<double>(saved, Key("high_frequency")), 22050.0);
    EXPECT_EQ(Value<int32_t>(saved, Key("bands")), 1);
    EXPECT_EQ(Value<int32_t>(saved, Key("database")), 0) << "MIT, the one in use";
    // The limited values go round once more. Identical bytes afterwards show that limiting a value
    // already within its limits does not shift it.
    Store again = saved;
    descriptor->deactivate(instance);
    EXPECT_EQ(state->restore(instance, RetrieveValue, &again, 0, nullptr), LV2_STATE_SUCCESS);
    descriptor->activate(instance);
    const Store second = Save(instance);
    Release(instance);
    for (const auto& [key, value] : saved) EXPECT_EQ(second.at(key).bytes, value.bytes) << map.uris[key - 1];
}

// The settings an effect holds, by property, as it reports them.
struct HeldSettings {
    int32_t blockSize = 0;
    int32_t bandCount = 0;
    double lowFrequencyHz = 0.0;
    double highFrequencyHz = 0.0;
    double sharpness = 0.0;
    int32_t graphCount = 0;
    int32_t cueSelection = 0;
    // Doubles are compared exactly, with no tolerance: a restored setting has to be the same
    // number, not a close one.
    bool operator==(const HeldSettings&) const = default;
};

// Reads the effect itself and not the saved state, so the two can be checked against each other.
// The database choice is not among the settings compared.
HeldSettings Held(LV2_Handle instance) {
    TQEffect* effect = static_cast<Lv2Face*>(instance)->effect;
    HeldSettings held;
    effect->GetProperty(PropertyBlockSize, &held.blockSize);
    effect->GetProperty(PropertyBandCount, &held.bandCount);
    effect->GetProperty(PropertyLowFrequency, &held.lowFrequencyHz);
    effect->GetProperty(PropertyHighFrequency, &held.highFrequencyHz);
    effect->GetProperty(PropertySharpness, &held.sharpness);
    effect->GetProperty(PropertyGraphCount, &held.graphCount);
    effect->GetProperty(PropertyCueSelection, &held.cueSelection);
    return held;
}

// Controls moved and the state saved at once, before run() took them (and,
// with a worker, before the job it would schedule): the state holds what
// the plug-in holds once it has taken them, and a new instance restored
// from it holds the same.
TEST_F(Lv2State, StateSavedRightAfterAControlChangeHoldsWhatThePlugInWillHold) {
    for (const bool withWorker : {true, false}) {
        SCOPED_TRACE(withWorker ? "with a worker" : "without a worker");
        std::vector<float> controls = Defaults();
        LV2_Handle first = Make(&controls, withWorker);
        ASSERT_NE(first, nullptr);
        const HeldSettings before = Held(first);
        controls[Lv2PortBandCount - kLv2FirstControlInput] = 24;
        controls[Lv2PortLowFrequency - kLv2FirstControlInput] = 150;
        controls[Lv2PortHighFrequency - kLv2FirstControlInput] = 5000;
        controls[Lv2PortSharpness - kLv2FirstControlInput] = 0.5f;
        controls[Lv2PortBlockSize - kLv2FirstControlInput] = 4000;
        controls[Lv2PortGraphCount - kLv2FirstControlInput] = 4;
        controls[Lv2PortCueSelection - kLv2FirstControlInput] = 1;
        // No run() has happened since the controls moved, so the new values exist only in the port
        // memory, and save() has to take them from there.
        const Store saved = Save(first);
        EXPECT_EQ(Value<int32_t>(saved, Key("bands")), 24);
        EXPECT_EQ(Value<double>(saved, Key("high_frequency")), 5000.0);
        EXPECT_EQ(Value<int32_t>(saved, Key("block_size")), 4000);
        EXPECT_EQ(Value<int32_t>(saved, Key("cue_selection")), 1);
        // The plug-in takes the controls as it would have.
        descriptor->run(first, 64);
        // Covers both ways of taking controls: with a worker the run() above can schedule the job,
        // without one the controls are taken at activation.
        descriptor->deactivate(first);
        descriptor->activate(first);
        const HeldSettings taken = Held(first);
        // Without this check the test would also pass if the moved controls had never reached the
        // effect.
        EXPECT_FALSE(taken == before);
        EXPECT_EQ(Save(first), saved);
        Release(first);

        std::vector<float> defaults = Defaults();
        LV2_Handle second = Make(&defaults);
        ASSERT_NE(second, nullptr);
        descriptor->deactivate(second);
        Store restored = saved;
        EXPECT_EQ(state->restore(second, RetrieveValue, &restored, 0, nullptr), LV2_STATE_SUCCESS);
        descriptor->activate(second);
        // This instance's ports still hold the defaults, so the run also shows that unmoved
        // controls do not undo the restored settings.
        descriptor->run(second, 64);
        EXPECT_TRUE(Held(second) == taken);
        EXPECT_EQ(Save(second), saved);
        Release(second);
    }
}

TEST_F(Lv2State, ACueSelectionMovedWhileRunningReachesTheEffectThroughTheWorker) {
    std::vector<float> controls = Defaults();
    LV2_Handle instance = Make(&controls, true);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(EffectCueSelection(instance), 0);
    // The effect starts at 0, so going to 1 and back to 0 makes each step a real change.
    for (const int32_t selection : {1, 0}) {
        controls[Lv2PortCueSelection - kLv2FirstControlInput] = static_cast<float>(selection);
        // One run is enough, because the inline worker finishes the job before run() returns.
        descriptor->run(instance, 64);
        EXPECT_EQ(EffectCueSelection(instance), selection);
        EXPECT_EQ(Value<int32_t>(Save(instance), Key("cue_selection")), selection);
    }
    Release(instance);
}

// A bundle without a usable database (no Database folder, or a truncated
// file in it) says so once in the host's log; so does a database chosen
// whose file is not there. The real bundle says nothing.
TEST_F(Lv2State, AMissingOrRejectedDatabaseIsToldToTheHostsLog) {
    const std::filesystem::path scratch = std::filesystem::path(TAVMIR_TEST_OUTPUT_DIR) / "lv2_log";
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch / "empty.lv2");
    std::filesystem::create_directories(scratch / "truncated.lv2" / "Database");
    {
        std::ifstream whole(kBundle + "Database/SetupTavmir_MIT.dat", std::ios::binary);
        std::vector<char> head(300);
        whole.read(head.data(), static_cast<std::streamsize>(head.size()));
        // Writes only as many bytes as were read. The temporary stream closes at the end of this
        // statement, so the cut file is complete on disk before an instance opens it.
        std::ofstream(scratch / "truncated.lv2" / "Database" / "SetupTavmir_MIT.dat", std::ios::binary)
            .write(head.data(), whole.gcount());
    }
    struct Case {
        std::string bundle;
        const char* inLine;   // null: nothing logged
    };
    const Case cases[] = {
        {(scratch / "empty.lv2").string() + "/", "SetupTavmir_MIT.dat is missing; SetupTavmir_CIPIC.dat is missing"},
        {(scratch / "truncated.lv2").string() + "/", "SetupTavmir_MIT.dat: file shorter than its counts require"},
        {kBundle, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle);
        log.lines.clear();
        std::vector<float> controls = Defaults();
        LV2_Handle instance = Make(&controls, false, c.bundle);
        ASSERT_NE(instance, nullptr);
        // Released before the log is read, so a line written during deactivation or cleanup counts
        // too.
        Release(instance);
        if (c.inLine == nullptr) {
            // The message is evaluated only when the check fails, so front() is never called on an
            // empty list.
            EXPECT_TRUE(log.lines.empty()) << log.lines.front();
            continue;
        }
        // Must be fatal, since the checks below index the first line.
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].rfind("Tavmir3D: no usable feature database in '", 0), 0u) << log.lines[0];
        EXPECT_NE(log.lines[0].find(c.inLine), std::string::npos) << log.lines[0];
        EXPECT_NE(log.lines[0].find("nothing is learned\n"), std::string::npos) << log.lines[0];
    }

    log.lines.clear();
    std::vector<float> controls = Defaults();
    LV2_Handle instance = Make(&controls, true);
    ASSERT_NE(instance, nullptr);
    controls[Lv2PortDatabase - kLv2FirstControlInput] = 1;   // CIPIC: the build makes MIT's file alone
    descriptor->run(instance, 64);
    Release(instance);
    // Counts from before Make(), so it covers the instance's whole life: the real bundle adds
    // nothing at the start, and the refused choice is told exactly once.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("database CIPIC not loaded (SetupTavmir_CIPIC.dat is missing in '"), std::string::npos)
        << log.lines[0];
    EXPECT_NE(log.lines[0].find("MIT stays in use"), std::string::npos) << log.lines[0];
}

// Below 22 Hz half the rate leaves no room for a band (10 ... 11 Hz): the
// face refuses to be made, as the tools refuse such input. From 22 Hz on it
// is made, with its high limit at half the rate.
TEST_F(Lv2State, RatesWithoutRoomForABandAreRefused) {
    const LV2_Feature* features[] = {&mapFeature, nullptr};
    struct Case {
        double rateHz;
        bool made;
    };
    // 21.99 would round to 22, yet it must be refused: the decision falls on the rate as given,
    // half of which is 10.995 Hz and below the 11 Hz needed.
    const Case cases[] = {{1.0, false}, {21.0, false}, {21.99, false}, {22.0, true}, {5000.0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rateHz);
        LV2_Handle instance = descriptor->instantiate(descriptor, c.rateHz, kBundle.c_str(), features);
        EXPECT_EQ(instance != nullptr, c.made);
        if (instance == nullptr) continue;
        double highHz = 0.0;
        static_cast<Lv2Face*>(instance)->effect->GetProperty(PropertyHighFrequency, &highHz);
        // At 22 Hz the limit is 11, at 5000 Hz it is 2500; in both cases half the rate is below
        // 3000.
        EXPECT_EQ(highHz, std::min(3000.0, std::round(c.rateHz) * 0.5));
        // Only cleanup() and not Release(), because this instance was never activated and must not
        // be deactivated.
        descriptor->cleanup(instance);
    }
}

}  // namespace
