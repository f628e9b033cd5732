// A host written only from the public boundary header: it loads the built
// Tavmir3D.so with dlopen, finds the three entry points by name, creates the
// effect with a plain C callback, calls every operation and unloads it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "host/tq_effect.h"
#include "tests/host/test_files.h"
#include "tests/host/test_host.h"

namespace {

using LoadEffectFunction = TQEffect* (*)(HostCallback, intptr_t, TQWindowHandle);
using UnLoadEffectFunction = int32_t (*)(TQEffect*);
using DefPropsFunction = void (*)(char*, int32_t*, DefaultProps*);

// Loads the built plug-in afresh for each test, drives the effect it creates through its virtual
// functions, and checks both sides of the boundary: the bytes written into the caller's buffers
// and the requests recorded by the host. Buffers are filled with kUntouched before a call, so a
// byte left alone can be told from a written zero. The tests clear the request record between
// steps, so a comparison covers just the calls made since. An effect has to be unloaded before
// TearDown closes the library, because its code lives there.
constexpr unsigned char kUntouched = 0xA5;

class BoundaryHost : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves every symbol at once, so an unresolved function fails here and not at
        // its first call in the middle of a test.
        library = dlopen(TAVMIR_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        // dlsym finds the plain, unmangled name and returns a void pointer. Nothing checks the
        // signature, so the aliases above must match the library's functions exactly.
        loadEffect = reinterpret_cast<LoadEffectFunction>(dlsym(library, "LoadEffect"));
        unLoadEffect = reinterpret_cast<UnLoadEffectFunction>(dlsym(library, "UnLoadEffect"));
        defProps = reinterpret_cast<DefPropsFunction>(dlsym(library, "TQORVSDefProps"));
        ASSERT_NE(loadEffect, nullptr);
        ASSERT_NE(unLoadEffect, nullptr);
        ASSERT_NE(defProps, nullptr);
    }
    void TearDown() override {
        // A failed assertion in SetUp skips the test body but still runs TearDown, so the library
        // can be null here.
        if (library != nullptr) {
            EXPECT_EQ(dlclose(library), 0) << dlerror();
        }
    }

    // The assertion macros that return early need a void function, so this one only records a
    // failure and hands the pointer on; callers assert it again before using it.
    TQEffect* Load() {
        TQEffect* effect = loadEffect(TestHost::Callback, 0x1234, nullptr);
        EXPECT_NE(effect, nullptr);
        return effect;
    }

    TestHost host;
    void* library = nullptr;
    LoadEffectFunction loadEffect = nullptr;
    UnLoadEffectFunction unLoadEffect = nullptr;
    DefPropsFunction defProps = nullptr;
};

// Bytes of a buffer after a call: the text with its terminator, then untouched.
void ExpectText(const unsigned char* buffer, size_t size, const std::string& text, size_t written) {
    for (size_t i = 0; i < size; ++i) {
        // With "Tavmir3D" and 12 written bytes in a buffer of 16, bytes 0 to 7 are the text, 8 to
        // 11 are zero and 12 to 15 must still be 0xA5.
        const unsigned char expected = i < text.size() ? static_cast<unsigned char>(text[i])
                                       : i < written  ? 0
                                                      : kUntouched;
        EXPECT_EQ(buffer[i], expected) << "byte " << i;
    }
}

TEST_F(BoundaryHost, DefaultPropertiesWriteNameValueAndFourFields) {
    for (bool withRecord : {false, true}) {
        SCOPED_TRACE(withRecord ? "with record" : "null record");
        unsigned char text[16];
        std::memset(text, kUntouched, sizeof text);
        int32_t value = 0;
        // The third field starts at a recognisable 4242 and must keep it, while the four fields at
        // -1 must all be replaced.
        DefaultProps props{-1, -1, 4242, -1, -1};
        defProps(reinterpret_cast<char*>(text), &value, withRecord ? &props : nullptr);
        ExpectText(text, sizeof text, "Tavmir3D", 12);
        EXPECT_EQ(value, 75);
        if (withRecord) {
            EXPECT_EQ(props.inputChannels, 2);
            EXPECT_EQ(props.outputChannels, 2);
            EXPECT_EQ(props.third, 4242);
            EXPECT_EQ(props.fourth, 7);
            EXPECT_EQ(props.fifth, 1);
        }
    }
    EXPECT_TRUE(host.requests.empty());
}

TEST_F(BoundaryHost, UnloadingNullReturnsOne) { EXPECT_EQ(unLoadEffect(nullptr), 1); }

TEST_F(BoundaryHost, ConstructionAsksStreamAndFormatThenReportsFolderAndDesign) {
    TQEffect* effect = Load();
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(host.CodesAndArgs(), (Requests{{QueryStream, 0}, {QueryStream, 1}, {QuerySampleFormat, 1},
                                             {PropertyValueChanged, 13}, {PropertyValueChanged, 4}}));
    // The last argument of each expected request, in the same order as the list above;
    // CodesAndArgs does not cover it.
    const intptr_t expectedB[] = {1, 1, 0, 0, 0};
    // The count check above does not stop the test, so the limit of 5 keeps a longer record from
    // reading past expectedB.
    for (size_t i = 0; i < host.requests.size() && i < 5; ++i) {
        // The host is given the effect's address while LoadEffect is still running, and it must be
        // the very pointer returned afterwards.
        EXPECT_EQ(host.requests[i].effect, effect);
        EXPECT_EQ(host.requests[i].b, expectedB[i]);
    }
    host.Clear();
    EXPECT_EQ(unLoadEffect(effect), 1);
    EXPECT_TRUE(host.requests.empty());
}

TEST_F(BoundaryHost, DefaultDatabaseFolderIsBesideTheHostExecutable) {
    TQEffect* effect = Load();
    ASSERT_NE(effect, nullptr);
    char executable[PATH_MAX] = {};
    // readlink adds no terminator. The zeroed array and the size reduced by one guarantee that one
    // follows the path.
    ASSERT_GT(readlink("/proc/self/exe", executable, sizeof executable - 1), 0);
    std::string expected(executable);
    // Keeps everything up to and including the last slash: "/opt/app/host" becomes
    // "/opt/app/Database".
    expected = expected.substr(0, expected.rfind('/') + 1) + "Database";
    char folder[260] = {};
    EXPECT_EQ(effect->GetProperty(13, folder), 0);
    EXPECT_EQ(std::string(folder), expected);
    unLoadEffect(effect);
}

TEST_F(BoundaryHost, NameAndChannelNames) {
    TQEffect* effect = Load();
    ASSERT_NE(effect, nullptr);
    unsigned char text[16];
    std::memset(text, kUntouched, sizeof text);
    effect->GetEffectName(reinterpret_cast<char*>(text));
    ExpectText(text, sizeof text, "Tavmir3D", 12);

    const struct {
        int32_t index;
        std::string text;  // empty: nothing written
    } channels[] = {{0, "Left ear"}, {1, "Right ear"}, {2, ""}, {-1, ""}, {1000, ""}};
    for (const auto& c : channels) {
        SCOPED_TRACE(c.index);
        std::memset(text, kUntouched, sizeof text);
        // The result is true even for an index without a channel, so it does not tell a caller
        // whether text was written; only the buffer shows that.
        EXPECT_TRUE(effect->GetChannelName(c.index, 0, reinterpret_cast<char*>(text)));
        ExpectText(text, sizeof text, c.text, c.text.empty() ? 0 : c.text.size() + 1);
    }
    unLoadEffect(effect);
}

TEST_F(BoundaryHost, ConnectionsAreDescribedByTheirTableAndOthersLeftUntouched) {
    // Must be set before Load: the descriptions below give this length without a single further
    // request to the host.
    host.blockLength = 384;
    TQEffect* effect = Load();
    ASSERT_NE(effect, nullptr);
    host.Clear();
    // The expected result follows the group: 1 for group 1, 0 for group 0, and -1 for an unknown
    // group or index. Zero is therefore a success, and only a negative result means that nothing
    // was written.
    const struct {
        int32_t group, index, result;
        bool writes;
        int32_t kind;
        uint8_t flag;
        int32_t count;
    } rows[] = {
        {1, 0, 1, true, 2, 0, 384},  {1, 1, 1, true, 2, 0, 384}, {1, 2, 1, true, 65, 0, 0},
        {1, 3, 1, true, 320, 0, 1},  {0, 0, 0, true, 2, 1, 384}, {0, 1, 0, true, 2, 1, 384},
        {0, 2, 0, true, 260, 0, 1},  {1, 4, -1, false, 0, 0, 0}, {1, -1, -1, false, 0, 0, 0},
        {0, 3, -1, false, 0, 0, 0},  {2, 0, -1, false, 0, 0, 0}, {-1, 1, -1, false, 0, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "group " << row.group << " index " << row.index);
        unsigned char bytes[sizeof(ConnectionInfo)];
        std::memset(bytes, kUntouched, sizeof bytes);
        // The operation takes the index first and the group second, the reverse of the table's
        // columns.
        EXPECT_EQ(effect->DescribeConnection(row.index, row.group, reinterpret_cast<ConnectionInfo*>(bytes)),
                  row.result);
        unsigned char expected[sizeof(ConnectionInfo)];
        std::memset(expected, kUntouched, sizeof expected);
        if (row.writes) {
            // Expected bytes are placed by offset: kind at 4, flag at 8, and the count twice, at
            // 12 and 16. Bytes 0 to 3 and 9 to 11 keep the fill, so a write to the first field or
            // to the padding after the flag fails too.
            std::memcpy(expected + 4, &row.kind, 4);
            expected[8] = row.flag;
            std::memcpy(expected + 12, &row.count, 4);
            std::memcpy(expected + 16, &row.count, 4);
        }
        for (size_t i = 0; i < sizeof bytes; ++i) EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;
    }
    EXPECT_TRUE(host.requests.empty());
    unLoadEffect(effect);
}

TEST_F(BoundaryHost, EveryOperationThroughTheTable) {
    host.blockLength = 64;
    TQEffect* effect = Load();
    ASSERT_NE(effect, nullptr);
    host.Clear();

    // Requests A and B, and the extended forms that ignore their arguments.
    EXPECT_EQ(effect->HostRequestA(), TestHost::AnswerFor(129));
    EXPECT_EQ(effect->HostRequestB(), TestHost::AnswerFor(130));
    // The arguments 7 and 8 must not reach the host: the request is the same as from the plain
    // form. The base class behaves differently, sending codes 2 and 3 with the arguments.
    EXPECT_EQ(effect->HostRequestAEx(7, 8), TestHost::AnswerFor(129));
    EXPECT_EQ(effect->HostRequestBEx(9, 10), TestHost::AnswerFor(130));
    EXPECT_EQ(host.CodesAndArgs(), (Requests{{129, 0}, {130, 0}, {129, 0}, {130, 0}}));
    for (const RecordedRequest& request : host.requests) EXPECT_EQ(request.b, 0);
    host.Clear();

    // Slots that keep their defaults.
    EXPECT_EQ(effect->Reserved1(1), 0);
    EXPECT_EQ(effect->Reserved2(1, 2, 3, 4, 5, 6, 7), 1);
    EXPECT_EQ(effect->Reserved3(1, 2), 1);
    effect->Reserved4();
    effect->Reserved5();
    effect->Reserved6(1, 2, 3);
    EXPECT_EQ(effect->Reserved7(1, 2, 3), 0);
    EXPECT_EQ(effect->Reserved8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11), 0);
    EXPECT_EQ(effect->Reserved9(1, 2, 3, 4), 0);
    EXPECT_TRUE(host.requests.empty());

    effect->DescribeProperties();
    EXPECT_EQ(host.All(AddProperty).size(), 16u);
    // Together with the line above, this shows that describing the properties sends AddProperty
    // requests and nothing else.
    EXPECT_EQ(host.requests.size(), 16u);
    host.Clear();

    int32_t blockSize = 100;
    effect->PropertyChanged(0, &blockSize, 0);
    int32_t stored = 0;
    EXPECT_EQ(effect->GetProperty(0, &stored), 1);
    // The 100 just written does not come back. The value read fits the 13 ms tail named below at
    // 44100 Hz: 573.3, rounded up to 574.
    EXPECT_EQ(stored, 574);

    (void)effect->GetWindow();
    effect->BlockLengthChanged(32, 1);
    effect->SampleRateChanged(48000, 1);
    EXPECT_EQ(effect->GetProperty(0, &stored), 1);
    EXPECT_EQ(stored, 624);  // the 13 ms tail at 48 kHz
    host.Clear();

    // Without a database nothing is passed through; null arrays are harmless.
    std::vector<double> in(32, 1.0), out(32, -3.0);
    ChannelBlock inBlock{in.data()}, outBlock{out.data()};
    ChannelBlock* inputs[2] = {&inBlock, &inBlock};
    ChannelBlock* outputs[2] = {&outBlock, &outBlock};
    effect->Start();
    EXPECT_EQ(effect->Process(inputs, outputs, 0), 1);
    EXPECT_EQ(effect->Process(nullptr, nullptr, 0), 1);
    effect->Stop();
    for (double sample : out) EXPECT_EQ(sample, -3.0);
    // These two requests are all that Start, both Process calls and Stop send together.
    EXPECT_EQ(host.CodesAndArgs(), (Requests{{UpdatePropertyInfo, 2}, {UpdatePropertyInfo, 2}}));
    host.Clear();

    EXPECT_EQ(unLoadEffect(effect), 1);
    EXPECT_TRUE(host.requests.empty());
}

TEST_F(BoundaryHost, WithADatabaseBothEarsPassThrough) {
    const std::filesystem::path folder = FreshTestFolder("boundary-host");
    WriteFeatureDatabaseFile(folder / "SetupTavmir_MIT.dat", 4, 9);
    host.blockLength = 500;
    TQEffect* effect = Load();
    ASSERT_NE(effect, nullptr);

    std::string folderText = folder.string();
    // The folder is set before the database is chosen, so the selection below can find the file
    // just written there.
    effect->PropertyChanged(13, folderText.data(), 0);
    int32_t mit = 0;
    effect->PropertyChanged(6, &mit, 0);
    // Starts at a value that is not the expected one, so a read that writes nothing cannot pass.
    int32_t selected = -5;
    effect->GetProperty(6, &selected);
    EXPECT_EQ(selected, 0);
    char status[512] = {};
    effect->GetProperty(14, status);
    EXPECT_STREQ(status, "Data Base opened!");
    ConnectionInfo info{};
    EXPECT_EQ(effect->DescribeConnection(2, 1, &info), 1);
    // The 9 given when the file was written turns up as this connection's count, which is 0 while
    // no database is open.
    EXPECT_EQ(info.count, 9);

    effect->Start();
    std::vector<double> left(500), right(500), outLeft(500), outRight(500);
    ChannelBlock inL{left.data()}, inR{right.data()}, outL{outLeft.data()}, outR{outRight.data()};
    ChannelBlock* inputs[2] = {&inL, &inR};
    ChannelBlock* outputs[2] = {&outL, &outR};
    // Twelve calls of 500 samples give 6000, past two full lengths of 2200, and 2200 is no
    // multiple of 500, so frame ends fall inside blocks.
    for (int call = 0; call < 12; ++call) {  // several analysis frames of 2200 samples
        for (size_t n = 0; n < 500; ++n) {
            // Runs from -40000 to 56000, beyond the 16-bit range, so clipping would show. The
            // pattern shifts with each call, so output left over from the previous one cannot pass
            // for a copy.
            left[n] = 8000.0 * ((n * 7 + call) % 13) - 40000.0;
            // Differs from the left channel, so swapped or mixed ears fail the exact comparisons
            // below.
            right[n] = -0.5 * left[n] + call;
        }
        EXPECT_EQ(effect->Process(inputs, outputs, 0), 1);
        ASSERT_EQ(outLeft, left) << "call " << call;
        ASSERT_EQ(outRight, right) << "call " << call;
    }
    effect->Stop();
    EXPECT_EQ(unLoadEffect(effect), 1);
}

}  // namespace
