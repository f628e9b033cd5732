#include "host/process_gate.h"

#include <chrono>
#include <thread>

namespace {

// The host thread waits here for the audio side to step out of Process (or
// of a skip). The audio side never wakes it: a Process call lasts at most a
// block, so a few yields and then short sleeps cost little.
void WaitUntilOutOfProcess(ProcessGate* gate) {
    for (int spins = 0; gate->processing.load(std::memory_order_seq_cst) != 0; ++spins) {
        if (spins < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

}  // namespace

void GateBeginBracket(ProcessGate* gate) {
    // Only the host thread changes the depth. A skip counted before the
    // outermost open belongs to no bracket: every earlier close waited for
    // the skip in progress, so none of them is still being counted.
    if (gate->bracketDepth.load(std::memory_order_seq_cst) == 0)
        gate->skippedAtOpen = gate->skippedBuffers.load(std::memory_order_seq_cst);
    // seq_cst on both sides: either the audio side sees the bracket before
    // it enters Process, or this thread sees it processing and waits.
    gate->bracketDepth.fetch_add(1, std::memory_order_seq_cst);
    WaitUntilOutOfProcess(gate);
}

void GateEndBracket(ProcessGate* gate) {
    int32_t depth = gate->bracketDepth.load(std::memory_order_seq_cst);
    while (depth > 0 && !gate->bracketDepth.compare_exchange_weak(depth, depth - 1, std::memory_order_seq_cst)) {
    }
    if (depth != 1) return;
    // A buffer that saw the bracket open may still be passing by: once it
    // has, every skip of this bracket is counted.
    WaitUntilOutOfProcess(gate);
    gate->skippedInsideBrackets += gate->skippedBuffers.load(std::memory_order_seq_cst) - gate->skippedAtOpen;
    ++gate->bracketsClosed;
    gate->wakeups.fetch_add(1, std::memory_order_seq_cst);
    gate->wakeups.notify_all();
}

bool GateEnterProcess(ProcessGate* gate, bool* waited) {
    *waited = false;
    for (;;) {
        if (gate->quitting.load(std::memory_order_seq_cst) != 0) return false;
        gate->processing.store(1, std::memory_order_seq_cst);
        if (gate->bracketDepth.load(std::memory_order_seq_cst) == 0) return true;
        // A bracket is open: step back and wait for its close.
        gate->processing.store(0, std::memory_order_seq_cst);
        *waited = true;
        const uint32_t seen = gate->wakeups.load(std::memory_order_seq_cst);
        if (gate->bracketDepth.load(std::memory_order_seq_cst) == 0) continue;
        if (gate->quitting.load(std::memory_order_seq_cst) != 0) return false;
        gate->wakeups.wait(seen, std::memory_order_seq_cst);
    }
}

void GateLeaveProcess(ProcessGate* gate) { gate->processing.store(0, std::memory_order_seq_cst); }

GateTurn GateBeginBuffer(ProcessGate* gate) {
    gate->processing.store(1, std::memory_order_seq_cst);
    if (gate->quitting.load(std::memory_order_seq_cst) != 0) return GateTurn::Closed;
    if (gate->bracketDepth.load(std::memory_order_seq_cst) != 0) return GateTurn::PassBy;
    return GateTurn::Process;
}

void GateEndBuffer(ProcessGate* gate, GateTurn turn) {
    if (turn == GateTurn::PassBy) {
        // The audio side is the only writer: no read-modify-write needed.
        const int64_t skipped = gate->skippedBuffers.load(std::memory_order_relaxed);
        gate->skippedBuffers.store(skipped + 1, std::memory_order_seq_cst);
    }
    gate->processing.store(0, std::memory_order_seq_cst);
}

void GateQuit(ProcessGate* gate) {
    gate->quitting.store(1, std::memory_order_seq_cst);
    gate->wakeups.fetch_add(1, std::memory_order_seq_cst);
    gate->wakeups.notify_all();
}

void GateQuitAndWait(ProcessGate* gate) {
    GateQuit(gate);
    WaitUntilOutOfProcess(gate);
}
