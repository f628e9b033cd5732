// The data one plot shows: a matrix of values over ascending x positions and
// ascending y positions, with a name. Owners create, fill and destroy a
// series; a plot window only refers to one and reads it when it draws.
//
// Layout: the value at x index i and y index j is values[i * ny + j] (all y
// values of one x position are adjacent), the layout of a position history.
//
// Hand-over. The audio thread replaces the whole matrix after every analysis
// frame and never waits for a plot, and a frame must never show a torn
// matrix. The series therefore carries a triple buffer beside `values`:
// Publish copies the new matrix into `values` and into the writer's spare
// slot, then swaps that slot into the middle with one atomic exchange;
// ReadSnapshot swaps the middle slot (when it is newer) into the reader's
// side and returns it. Both sides are wait-free, neither allocates, and the
// reader always gets all values of one hand-over.
//
// Rules:
// - One writer at a time: the audio thread while processing runs, otherwise
//   the owner's thread (the host keeps the two apart).
// - One reader at a time: the plot thread of the window the series is
//   attached to.
// - `values` belongs to the writer side. An owner that writes `values` in
//   place hands the result to the plot with Publish(series, series->values,
//   series->nx * series->ny).
// - x and y are owner data; owners rewrite them only while holding the
//   record lock of the window that shows the series (or while it is not
//   attached anywhere).
#pragma once

#include <atomic>
#include <cstdint>

struct PlotSeries {
    char* name = nullptr;       // owned, NUL-terminated
    int32_t nameSize = 0;       // bytes held by name, terminator included
    double* values = nullptr;   // owned, nx * ny; writer side
    double* x = nullptr;        // owned, nx x positions, ascending
    double* y = nullptr;        // owned, ny y positions, ascending
    int32_t nx = 0;
    int32_t ny = 0;

    // Hand-over slots: three matrices of nx * ny doubles in one block.
    double* handOverSlots = nullptr;
    // Middle slot index (bits 0-1) and the "newer than the reader's" bit.
    std::atomic<uint32_t> middleSlot{2};
    uint32_t writerSlot = 1;    // touched by the writer only
    uint32_t readerSlot = 0;    // touched by the reader only

    // Initialises an owner-allocated record (`new PlotSeries`, fresh) and
    // returns it: the name copied (no name gives "UNNAMED_SET", nameSize 12),
    // x[i] = i, y[j] = j, values zero. Arrays are absent for counts of 0;
    // negative counts count as 0. When memory runs out, or nx * ny does not
    // fit 32 bits, the series is left without x, y and values, with nx and
    // ny 0 (a name that cannot be copied leaves name absent, nameSize 0).
    // [owner thread]
    static PlotSeries* Create(PlotSeries* series, const char* name, int32_t nx, int32_t ny);

    // Frees x, y, values and name (each only when present, each marked
    // absent), the hand-over slots, then the record itself. Null does
    // nothing. The series must be attached to no window. [owner thread]
    static void Destroy(PlotSeries* series);

    // Hands over a new matrix: the first `count` values (at most nx * ny)
    // are copied into `values` (skipped when `source` is `values` itself),
    // then all of `values` goes to the reader side. No allocation, no lock,
    // no wait. [audio thread, or the owner's thread when processing is off]
    static void Publish(PlotSeries* series, const double* source, int32_t count);

    // The nx * ny values of the latest complete hand-over (zeros before the
    // first), or null when the series has no values. Valid until the next
    // ReadSnapshot on this series. No allocation, no lock, no wait.
    // [plot thread]
    static const double* ReadSnapshot(PlotSeries* series);
};
