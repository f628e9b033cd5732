// The gate's way through for a real-time audio side (JACK's process
// callback): it never waits, passes buffers by while a bracket is open, and
// the host thread attributes every buffer passed by to its bracket.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/process_gate.h"

namespace {

using namespace std::chrono_literals;

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// A buffer that takes the expected turn and stays in it holds hostStep (on
// a host thread of its own) back until the buffer ends.
template <typename HostStep>
void ExpectBufferHoldsBack(ProcessGate* gate, GateTurn expectedTurn, HostStep hostStep) {
    std::atomic<bool> release{false};
    std::atomic<bool> hostDone{false};
    std::thread audio([&] {
        const GateTurn turn = GateBeginBuffer(gate);
        EXPECT_EQ(turn, expectedTurn);
        while (!release.load()) std::this_thread::sleep_for(100us);
        GateEndBuffer(gate, turn);
    });
    ASSERT_TRUE(WaitFor([&] { return gate->processing.load() == 1; }));
    std::thread host([&] {
        hostStep();
        hostDone.store(true);
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(hostDone.load());
    release.store(true);
    audio.join();
    host.join();
    EXPECT_TRUE(hostDone.load());
}

// A stand-in for the process callback: one buffer per call, Process
// watched from the inside.
struct RealTimeSide {
    ProcessGate* gate = nullptr;
    std::atomic<bool> insideBracket{false};   // set by the host thread while it holds a bracket
    std::atomic<int> violations{0};
    std::atomic<int64_t> processed{0};
    std::atomic<int64_t> passedBy{0};

    void Buffer() {
        const GateTurn turn = GateBeginBuffer(gate);
        if (turn == GateTurn::Process) {
            if (insideBracket.load()) ++violations;
            std::this_thread::sleep_for(20us);   // the effect at work
            if (insideBracket.load()) ++violations;
            processed.fetch_add(1);
        } else {
            passedBy.fetch_add(1);
        }
        GateEndBuffer(gate, turn);
    }
};

TEST(HostProcessGate, RealTimeSideNeverWaitsAndItsPassesByFallInsideBrackets) {
    ProcessGate gate;
    RealTimeSide side;
    side.gate = &gate;
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop.load()) {
            side.Buffer();
            std::this_thread::sleep_for(30us);
        }
    });
    for (int i = 0; i < 200; ++i) {
        GateBeginBracket(&gate);
        if (i % 4 == 0) GateBeginBracket(&gate);   // nested, as a change inside a change
        side.insideBracket.store(true);
        const int64_t passedBefore = side.passedBy.load();
        // Held open, the real-time side goes on passing buffers by: it does not wait.
        ASSERT_TRUE(WaitFor([&] { return side.passedBy.load() > passedBefore; })) << "bracket " << i;
        side.insideBracket.store(false);
        if (i % 4 == 0) GateEndBracket(&gate);
        GateEndBracket(&gate);
        const int64_t processedBefore = side.processed.load();
        ASSERT_TRUE(WaitFor([&] { return side.processed.load() > processedBefore; })) << "no Process after " << i;
    }
    stop.store(true);
    audio.join();
    EXPECT_EQ(side.violations.load(), 0);
    EXPECT_EQ(gate.bracketsClosed, 200);
    EXPECT_EQ(gate.skippedBuffers.load(), side.passedBy.load());
    EXPECT_EQ(gate.skippedInsideBrackets, side.passedBy.load());   // none outside a bracket
}

// Opening waits for a Process call in progress; closing waits for a buffer
// still passing by, so that it counts as the bracket's.
TEST(HostProcessGate, OpeningAndClosingWaitForTheBufferInProgress) {
    ProcessGate gate;

    // A Process call in progress holds the opening back.
    ExpectBufferHoldsBack(&gate, GateTurn::Process, [&] { GateBeginBracket(&gate); });

    // A buffer that saw the bracket open and is still passing by holds the close back.
    ExpectBufferHoldsBack(&gate, GateTurn::PassBy, [&] { GateEndBracket(&gate); });
    EXPECT_EQ(gate.skippedInsideBrackets, 1);
    EXPECT_EQ(gate.bracketsClosed, 1);

    // The gate is open again.
    EXPECT_EQ(GateBeginBuffer(&gate), GateTurn::Process);
    GateEndBuffer(&gate, GateTurn::Process);
    EXPECT_EQ(gate.skippedBuffers.load(), 1);
}

// Closing for good waits for a Process call in progress (the server may go
// away in the middle of a cycle); every buffer after it is passed by,
// uncounted, and an open bracket no longer matters.
TEST(HostProcessGate, QuittingWaitsForProcessAndClosesTheGateForGood) {
    ProcessGate gate;
    ExpectBufferHoldsBack(&gate, GateTurn::Process, [&] { GateQuitAndWait(&gate); });

    GateBeginBracket(&gate);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(GateBeginBuffer(&gate), GateTurn::Closed);
        GateEndBuffer(&gate, GateTurn::Closed);
    }
    GateEndBracket(&gate);
    EXPECT_EQ(gate.skippedBuffers.load(), 0);
    EXPECT_EQ(gate.skippedInsideBrackets, 0);
}

}  // namespace
