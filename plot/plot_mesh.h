// The waterfall's cells as vertex arrays for one draw call per primitive
// type: per cell a quad (4 vertices, positions as the floats GL takes, RGBA
// colours) and its outline, 4 line segments through the same 4 positions
// (8 indices) with the outline's colour.
//
// A mesh remembers what it was built from. When the view, the visible range
// and the positions are the same and the new snapshot is the old one moved
// by whole x positions (a history that scrolled), the kept curtains move in
// the arrays, take their new x and only the new curtains are computed.
// [plot thread]
#pragma once

#include <cstdint>

#include "plot/plot_view.h"

// The view quantities a cell depends on, besides the values.
struct PlotMeshKey {
    const PlotSeries* series = nullptr;
    int32_t nx = 0;
    int32_t ny = 0;
    PlotVisibleRange range;
    double floor = 0.0;
    double centres[3] = {};
    double scaleX = 0.0;
    double scaleY = 0.0;
    double scaleZ = 0.0;
    const ColourMap* colourMap = nullptr;
    int32_t colourCount = 0;
    float colourMin = 0.0f;
    float colourMax = 0.0f;
    int32_t denseMesh = 0;   // outlines in their cell's colour, darkened
};

struct PlotMesh {
    float* quadPositions = nullptr;   // cells * 4 * 3
    float* quadColours = nullptr;     // cells * 4 * 4
    float* lineColours = nullptr;     // cells * 4 * 4, at the quad's positions
    uint32_t* lineIndices = nullptr;  // cells * 8: corners 0-1, 1-2, 2-3, 3-0 of each cell
    int32_t capacity = 0;             // cells the arrays hold
    int32_t cells = 0;                // cells built; 0: nothing to draw

    // What the cells were built from: the key, the snapshot and the series'
    // positions (nx * ny, nx and ny values).
    PlotMeshKey key;
    double* builtValues = nullptr;
    double* builtX = nullptr;
    double* builtY = nullptr;
    int32_t builtCapacity = 0;        // values the copies hold
    int32_t builtXCapacity = 0;
    int32_t builtYCapacity = 0;

    int32_t curtainsComputed = 0;     // by the last update: all, the new ones, or 0
};

// Frees the arrays; the mesh is empty again.
void ReleasePlotMesh(PlotMesh& mesh);

// Brings the mesh to `values` (the snapshot of `shown`, nx * ny) under
// `view` for the visible `range`. denseMesh: outlines take their cell's
// colour times kPlotDenseMeshShade instead of the dark grey. Without values
// or visible cells, or when memory runs out, the mesh holds no cells.
void UpdatePlotMesh(PlotMesh& mesh, const PlotView& view, const PlotSeries* shown, const double* values,
                    const PlotVisibleRange& range, bool denseMesh);
