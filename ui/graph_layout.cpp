/*
 * Arithmetic and text for a grid of graphs that keeps no state, so results depend only on the
 * arguments. A graph count becomes rows and columns, a graph index becomes a cell of that grid,
 * and the cell becomes a plot rectangle from which the caption's strip is derived. Titles and the
 * conversion of frames to milliseconds stand on their own.
 */
#include "ui/graph_layout.h"

#include <algorithm>
#include <cstdio>

void GraphGrid(int32_t graphCount, int32_t* rows, int32_t* cols) {
    switch (graphCount) {
        case 2: *rows = 1; *cols = 2; break;
        case 4: *rows = 2; *cols = 2; break;
        case 6: *rows = 2; *cols = 3; break;
        case 9: *rows = 3; *cols = 3; break;
        case 12: *rows = 3; *cols = 4; break;
        case 16: *rows = 4; *cols = 4; break;
        default: *rows = 1; *cols = 1; break;
    }
}

GridCell GraphCellOf(int32_t graph, int32_t cols) {
    GridCell cell;
    // Without columns the row is 0 and the column is the graph index itself, so nothing is divided
    // by zero.
    cell.row = cols > 0 ? graph / cols : 0;
    cell.column = graph - cols * cell.row;
    return cell;
}

GraphRect GraphPlotRect(GridCell cell, int32_t rows, int32_t cols, int32_t clientWidth, int32_t clientHeight) {
    GraphRect rect;
    if (rows <= 0 || cols <= 0) {
        return rect;
    }
    // Dividing after the multiplication keeps rounding from adding up across the grid: 3 columns
    // in 1000 pixels start at 2, 335 and 668, each 329 wide.
    rect.x = cell.column * clientWidth / cols + 2;
    rect.y = cell.row * clientHeight / rows + 2;
    rect.width = clientWidth / cols - 4;
    rect.height = clientHeight / rows - 4;
    return rect;
}

// A strip across the top of the cell's plot, 10 pixels below its edge.
GraphRect GraphLabelRect(GridCell cell, int32_t rows, int32_t cols, int32_t clientWidth, int32_t clientHeight) {
    GraphRect rect = GraphPlotRect(cell, rows, cols, clientWidth, clientHeight);
    if (rows <= 0 || cols <= 0) {
        return rect;
    }
    rect.y += kGraphLabelOffset;
    rect.height = kGraphLabelHeight;
    return rect;
}

void BandTitle(char (&title)[kGraphTitleSize], int32_t band, int32_t bandCount, const double* centreFreqs) {
    if (band == 0) {
        std::snprintf(title, sizeof title, "BroadBand");
    } else if (band < 0) {
        std::snprintf(title, sizeof title, "Pause");
    } else if (centreFreqs != nullptr && band <= bandCount) {
        std::snprintf(title, sizeof title, "Band %d - Central Freq %.2f Hz", static_cast<int>(band),
                      centreFreqs[band - 1]);
    } else {
        std::snprintf(title, sizeof title, "Band %d", static_cast<int>(band));
    }
}

int32_t DefaultGraphBand(int32_t graph, int32_t bandCount) { return std::min(graph, bandCount); }

double FramesToMilliseconds(double frames, int32_t blockSize, int32_t sampleRate) {
    if (sampleRate <= 0) {
        return 0.0;
    }
    // 10 frames of 512 samples at 48000 Hz give about 106.67 ms.
    return frames * 1000.0 * blockSize / sampleRate;
}
