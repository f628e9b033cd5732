// The whole recording kept for its time x azimuth picture, in a fixed
// number of time bins: each bin sums the broadband columns of its frames,
// counts the frames' estimates per position and spans the tracked estimate.
// When the bins are full, neighbours are merged in pairs and every bin then
// holds twice as many frames, so any length of recording fits in the memory
// made at the start.
//
// Threads: made, read and released on the owner's thread; recorded on the
// thread that feeds the analysis (JACK's real-time thread live), where it
// never allocates, locks or waits. Nobody reads while frames are recorded.
#pragma once

#include <cstdint>
#include <vector>

// Bins kept by default: enough for a column per pixel of a wide picture.
constexpr int32_t kDefaultMapBins = 4096;

struct MapRecord {
    int32_t positionCount = 0;
    double frameSeconds = 0.0;     // one analysis frame
    int32_t binCapacity = 0;       // even
    int32_t binCount = 0;          // bins holding frames
    int64_t framesPerBin = 1;      // a power of two
    int64_t frames = 0;            // recorded so far
    // Per bin (binCapacity x positionCount values, bin after bin).
    std::vector<double> probabilitySums;    // the frames' broadband columns summed
    std::vector<uint32_t> estimateCounts;   // frames whose estimate this position was
    std::vector<uint32_t> sourceCounts;     // source marks at this position
    // Per bin: the tracked estimate's positions (-1: no tracked frame in it).
    std::vector<int32_t> trackFirst, trackLast, trackLow, trackHigh;
    std::vector<int32_t> binFrames;         // frames in the bin
    bool tracked = false;                   // some frame carried a tracked estimate
    bool sourcesMarked = false;             // some frame carried source marks
};

// Room for binCapacity bins (rounded up to an even number, at least 2) of
// positionCount positions; empties what was recorded. [owner's thread]
void MakeMapRecord(MapRecord* record, int32_t positionCount, double frameSeconds,
                   int32_t binCapacity = kDefaultMapBins);
void ReleaseMapRecord(MapRecord* record);   // safe twice

// One frame: its newest broadband column (positionCount values), the
// position of its estimate (-1: the frame learned nothing) and of the
// tracked estimate (-1: none yet). [feeding thread]
void RecordMapFrame(MapRecord* record, const double* broadband, int32_t estimatePosition, int32_t trackPosition);

// Marks the azimuths of separate sources found in the latest recorded frame
// (each at its nearest position); for analyses that follow several sources.
// [feeding thread]
void RecordMapSources(MapRecord* record, const double* azimuthsDeg, int32_t count);

// The recording's length: frames x frameSeconds.
double MapRecordSeconds(const MapRecord& record);
// Start and end of bin b in seconds.
double MapBinStartSeconds(const MapRecord& record, int32_t bin);
double MapBinEndSeconds(const MapRecord& record, int32_t bin);
// The mean broadband value of bin b at position p (0 for an empty bin).
double MapBinMean(const MapRecord& record, int32_t bin, int32_t position);
