// The graph grid without windows: rows and columns for a graph count, the
// plot and caption rectangles of a cell, the graphs' titles and default
// bands, and frame ages in milliseconds.
#pragma once

#include <cstdint>

constexpr int32_t kGraphTitleSize = 100;   // title characters, terminator included
constexpr int32_t kGraphLabelHeight = 20;
constexpr int32_t kGraphLabelOffset = 10;   // the caption lies this far below the plot's top edge
// Rows at the top of a plot that its caption covers.
constexpr int32_t kGraphCaptionCover = kGraphLabelOffset + kGraphLabelHeight;

struct GridCell {
    int32_t row = 0;
    int32_t column = 0;
};

struct GraphRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Rows and columns of the grid for a graph count: 1, 2, 4, 6, 9, 12, 16
// graphs give 1x1, 1x2, 2x2, 2x3, 3x3, 3x4, 4x4; any other count 1x1.
void GraphGrid(int32_t graphCount, int32_t* rows, int32_t* cols);
// Graph i's cell: row i / cols, column i - cols * row.
GridCell GraphCellOf(int32_t graph, int32_t cols);
// Plot and caption rectangles of a cell in a client area of W x H.
GraphRect GraphPlotRect(GridCell cell, int32_t rows, int32_t cols, int32_t clientWidth, int32_t clientHeight);
GraphRect GraphLabelRect(GridCell cell, int32_t rows, int32_t cols, int32_t clientWidth, int32_t clientHeight);
// "BroadBand" (0), "Pause" (negative), "Band %d - Central Freq %.2f Hz" (b
// of 1 or more, centreFreqs[b - 1]); a band without a known centre
// frequency reads "Band %d".
void BandTitle(char (&title)[kGraphTitleSize], int32_t band, int32_t bandCount, const double* centreFreqs);
// The band a new graph shows: min(graph, bandCount).
int32_t DefaultGraphBand(int32_t graph, int32_t bandCount);
// Age in milliseconds of `frames` analysis frames: frames x 1000 x
// blockSize / sampleRate; 0 without a sample rate.
double FramesToMilliseconds(double frames, int32_t blockSize, int32_t sampleRate);
