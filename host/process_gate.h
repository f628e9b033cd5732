// The gate that keeps Process out of the effect's state-change brackets,
// shared by every audio side that drives the effect: tavmir-host's file
// runner (its own audio thread), its JACK process callback and the LV2
// face's run() (the host's real-time threads). tavmir-localise's JACK
// client uses its quit alone: the analysis is left for good once the run
// ends.
//
// The host thread opens a bracket (BeginStateChange, or a hold of the host's
// own around Start, Stop and stream changes); opening the outermost one waits
// until a Process call in progress has returned, and no Process call starts
// until the matching close. Brackets nest. The gate takes no lock. The audio
// side never wakes anyone: the host thread, which may wait, polls for the
// audio side to step out.
//
// Two ways through for the audio side, each at a block boundary only:
//   GateEnterProcess  waits while a bracket is open (the file runner's thread);
//   GateBeginBuffer   never waits: while a bracket is open the buffer is passed
//                     by unprocessed, and counted (JACK's real-time thread).
// Skipped buffers are counted by the audio side; the host thread adds up, at
// each outermost close, how many of them fell inside that bracket.
#pragma once

#include <atomic>
#include <cstdint>

struct ProcessGate {
    std::atomic<int32_t> bracketDepth{0};     // open brackets; written by the host thread
    std::atomic<int32_t> processing{0};       // 1 while the audio side is in (or entering) Process or a skip
    std::atomic<uint32_t> wakeups{0};         // bumped when a waiting audio thread may go on
    std::atomic<int32_t> quitting{0};         // 1: the audio side leaves (or passes by) from now on
    std::atomic<int64_t> skippedBuffers{0};   // buffers passed by unprocessed; written by the audio side
    // Host thread only.
    int64_t skippedAtOpen = 0;                // skippedBuffers when the outermost bracket opened
    int64_t skippedInsideBrackets = 0;        // the skips that fell inside closed brackets
    int64_t bracketsClosed = 0;               // outermost brackets closed
};

// Opens a bracket; the outermost waits for a Process call (or a skip) in
// progress. [host thread]
void GateBeginBracket(ProcessGate* gate);
// Closes a bracket; the outermost lets Process run again. A close without an
// open bracket is ignored. [host thread]
void GateEndBracket(ProcessGate* gate);

// At a block boundary: waits while a bracket is open. Returns true when the
// caller may call Process now (and must then call GateLeaveProcess), false
// when the gate is quitting. *waited tells whether it had to wait. [audio thread]
bool GateEnterProcess(ProcessGate* gate, bool* waited);
void GateLeaveProcess(ProcessGate* gate);   // [audio thread]

enum class GateTurn {
    Process,   // no bracket is open: call Process
    PassBy,    // a bracket is open: pass the buffer by unprocessed (counted)
    Closed,    // the gate quits: pass the buffer by, for good (not counted)
};
// At a block boundary, never waiting. Whatever the turn, the caller ends the
// buffer with GateEndBuffer. [real-time audio thread]
GateTurn GateBeginBuffer(ProcessGate* gate);
void GateEndBuffer(ProcessGate* gate, GateTurn turn);   // [real-time audio thread]

// Wakes and releases a waiting audio thread for good. [any thread]
void GateQuit(ProcessGate* gate);
// Quits, and waits until a Process call in progress has returned: from then
// on Process is never called again through this gate. [host thread]
void GateQuitAndWait(ProcessGate* gate);
