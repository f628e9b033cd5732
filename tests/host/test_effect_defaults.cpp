// What the effect base class does in every slot a concrete effect does not
// replace.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "host/tq_effect.h"
#include "tests/host/test_host.h"

namespace {

// Calls the base class's operations one by one from a table and compares the result, the requests
// sent to the host and the caller's buffers with what the row expects. Each row gets a new host
// and a new effect, so nothing carries over between rows. The two buffers are shared: the lambdas
// hold them by reference, and the loop refills them before each call.
struct SlotCase {
    const char* name;
    std::function<int32_t(TQEffect&)> call;  // the slot's result, 0 for operations without one
    int32_t result;
    Requests requests;
};

TEST(EffectDefaults, EverySlotReturnsItsDefaultAndAsksTheHostOnlyForTheRelays) {
    char text[16];
    ConnectionInfo info;
    // The sample pointer is null, so a default Process that touched samples would fail at once; it
    // has to return 1 without looking at them.
    ChannelBlock left{nullptr};
    ChannelBlock* blocks[2] = {&left, &left};
    // For a relay, the first argument is expected in the request list and the second is checked in
    // the loop: HostRequestAEx(5, 6) must send code 2 with 5, then 6 as the last value.
    const SlotCase cases[] = {
        {"GetEffectName", [&](TQEffect& e) { e.GetEffectName(text); return 0; }, 0, {}},
        {"Start", [](TQEffect& e) { e.Start(); return 0; }, 0, {}},
        {"Process", [&](TQEffect& e) { return e.Process(blocks, blocks, 0); }, 1, {}},
        {"Stop", [](TQEffect& e) { e.Stop(); return 0; }, 0, {}},
        {"GetChannelName", [&](TQEffect& e) { return int32_t{e.GetChannelName(0, 0, text)}; }, 0, {}},
        {"HostRequestA", [](TQEffect& e) { return e.HostRequestA(); }, TestHost::AnswerFor(129), {{129, 0}}},
        {"HostRequestB", [](TQEffect& e) { return e.HostRequestB(); }, TestHost::AnswerFor(130), {{130, 0}}},
        {"HostRequestAEx", [](TQEffect& e) { return e.HostRequestAEx(5, 6); }, TestHost::AnswerFor(2), {{2, 5}}},
        {"HostRequestBEx", [](TQEffect& e) { return e.HostRequestBEx(-7, 8); }, TestHost::AnswerFor(3), {{3, -7}}},
        {"PropertyChanged", [&](TQEffect& e) { e.PropertyChanged(0, text, 0); return 0; }, 0, {}},
        {"GetProperty", [&](TQEffect& e) { return e.GetProperty(0, text); }, 0, {}},
        {"DescribeConnection", [&](TQEffect& e) { return e.DescribeConnection(0, 1, &info); }, 0, {}},
        {"GetWindow", [](TQEffect& e) { return int32_t{e.GetWindow() != nullptr}; }, 0, {}},
        {"Reserved1", [](TQEffect& e) { return e.Reserved1(9); }, 0, {}},
        {"Reserved2", [](TQEffect& e) { return e.Reserved2(1, 2, 3, 4, 5, 6, 7); }, 1, {}},
        {"Reserved3", [](TQEffect& e) { return e.Reserved3(1, 2); }, 1, {}},
        {"Reserved4", [](TQEffect& e) { e.Reserved4(); return 0; }, 0, {}},
        {"Reserved5", [](TQEffect& e) { e.Reserved5(); return 0; }, 0, {}},
        {"SampleRateChanged", [](TQEffect& e) { e.SampleRateChanged(48000, 1); return 0; }, 0, {}},
        {"BlockLengthChanged", [](TQEffect& e) { e.BlockLengthChanged(256, 1); return 0; }, 0, {}},
        {"Reserved6", [](TQEffect& e) { e.Reserved6(1, 2, 3); return 0; }, 0, {}},
        {"Reserved7", [](TQEffect& e) { return e.Reserved7(1, 2, 3); }, 0, {}},
        {"Reserved8", [](TQEffect& e) { return e.Reserved8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11); }, 0, {}},
        {"Reserved9", [](TQEffect& e) { return e.Reserved9(1, 2, 3, 4); }, 0, {}},
        {"DescribeProperties", [](TQEffect& e) { e.DescribeProperties(); return 0; }, 0, {}},
    };
    for (const SlotCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        // The base class is created directly, without the plug-in library, so no override can hide
        // a default.
        TQEffect effect(TestHost::Callback, 77);
        std::memset(text, 0x5A, sizeof text);
        // Fills the padding as well, which makes the byte comparison at the end of the loop
        // meaningful for the whole structure.
        std::memset(&info, 0x5A, sizeof info);
        EXPECT_EQ(c.call(effect), c.result);
        EXPECT_EQ(host.CodesAndArgs(), c.requests);
        for (const RecordedRequest& request : host.requests) {
            EXPECT_EQ(request.effect, &effect);
            // Code 2 comes from HostRequestAEx(5, 6) and code 3 from HostRequestBEx(-7, 8), hence
            // 6 and 8; the relays without arguments send 0.
            EXPECT_EQ(request.b, request.code == 2 ? 6 : request.code == 3 ? 8 : 0);
        }
        // No default writes into the caller's buffers.
        for (unsigned char byte : text) EXPECT_EQ(byte, 0x5A);
        const auto* infoBytes = reinterpret_cast<const unsigned char*>(&info);
        for (size_t i = 0; i < sizeof info; ++i) EXPECT_EQ(infoBytes[i], 0x5A);
    }
}

TEST(EffectDefaults, DestroyingThroughTheBaseSendsNothing) {
    TestHost host;
    TQEffect* effect = new TQEffect(TestHost::Callback, 0);
    delete effect;
    // The record is not cleared after construction, so this covers the constructor as well as the
    // destructor.
    EXPECT_TRUE(host.requests.empty());
}

}  // namespace
