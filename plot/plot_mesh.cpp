// Building and scrolling the waterfall's vertex arrays.
#include "plot/plot_mesh.h"

#include <cstring>

#include "platform/owned_array.h"

namespace {

// Keeps the visible cells as vertex arrays and does as little work per update as the new snapshot
// allows. UpdatePlotMesh compares the key and the copied positions with the current ones, and if
// they agree FindShift looks for a scroll. A scroll lets MoveKeptCurtains slide the finished cells
// along, and BuildCurtains computes the rest; any other change rebuilds every visible curtain. The
// copies in the mesh are the base of the next comparison, so they must match what the arrays hold.
constexpr int32_t kQuadVertices = 4;
constexpr int32_t kLineIndices = 8;
constexpr float kOutlineGrey[4] = {0.1f, 0.1f, 0.1f, 0.1f};   // blending is off: dark grey
// The outline's corner order: the loop 0-1-2-3-0 as four segments.
constexpr uint32_t kOutlineCorners[kLineIndices] = {0, 1, 1, 2, 2, 3, 3, 0};

// Values are compared exactly, so a NaN in a floating-point field never matches and leads to a
// full rebuild. A field added to PlotMeshKey has to be added here and in KeyOf, or a change in it
// would leave old vertices in use.
bool SameKey(const PlotMeshKey& a, const PlotMeshKey& b) {
    return a.series == b.series && a.nx == b.nx && a.ny == b.ny && a.range.iFirst == b.range.iFirst &&
           a.range.jFirst == b.range.jFirst && a.range.curtains == b.range.curtains &&
           a.range.cellsPerCurtain == b.range.cellsPerCurtain && a.floor == b.floor &&
           a.centres[0] == b.centres[0] && a.centres[1] == b.centres[1] && a.centres[2] == b.centres[2] &&
           a.scaleX == b.scaleX && a.scaleY == b.scaleY && a.scaleZ == b.scaleZ && a.colourMap == b.colourMap &&
           a.colourCount == b.colourCount && a.colourMin == b.colourMin && a.colourMax == b.colourMax &&
           a.denseMesh == b.denseMesh;
}

PlotMeshKey KeyOf(const PlotView& view, const PlotSeries* shown, const PlotVisibleRange& range, bool denseMesh) {
    PlotMeshKey key;
    key.series = shown;
    key.nx = shown->nx;
    key.ny = shown->ny;
    key.range = range;
    key.floor = view.rounded[kPlotAxisZ].min;
    for (int32_t axis = 0; axis < 3; ++axis) key.centres[axis] = view.centres[axis];
    key.scaleX = view.scaleX;
    key.scaleY = view.scaleY;
    key.scaleZ = view.scaleZ;
    key.colourMap = view.colourMap;
    // The count is kept beside the pointer, so a map whose count changes at the same address is
    // noticed too.
    key.colourCount = view.colourMap != nullptr ? view.colourMap->count : 0;
    key.colourMin = view.colourMin;
    key.colourMax = view.colourMax;
    key.denseMesh = denseMesh ? 1 : 0;
    return key;
}

// Grows `array` to hold `count` elements; false when memory runs out.
template <typename T>
bool Reserve(T*& array, int32_t& capacity, int64_t count) {
    // Growing does not carry the old elements over, so the caller has to refill the array. The
    // capacity goes to 0 before the allocation, so a failure cannot leave it claiming room that is
    // gone.
    if (count <= capacity) return true;
    ReleaseOwnedArray(array);
    capacity = 0;
    array = MakeOwnedArray<T>(count);
    if (array == nullptr) return false;
    capacity = static_cast<int32_t>(count);
    return true;
}

// The four arrays share one capacity, which is set only once all of them exist. After a partial
// failure it stays 0, and the next call with cells to hold releases what was allocated and starts
// again.
bool ReserveCells(PlotMesh& mesh, int32_t cells) {
    if (cells <= mesh.capacity) return true;
    ReleaseOwnedArray(mesh.quadPositions);
    ReleaseOwnedArray(mesh.quadColours);
    ReleaseOwnedArray(mesh.lineColours);
    ReleaseOwnedArray(mesh.lineIndices);
    mesh.capacity = 0;
    mesh.quadPositions = MakeOwnedArray<float>(int64_t{cells} * kQuadVertices * 3);
    mesh.quadColours = MakeOwnedArray<float>(int64_t{cells} * kQuadVertices * 4);
    mesh.lineColours = MakeOwnedArray<float>(int64_t{cells} * kQuadVertices * 4);
    mesh.lineIndices = MakeOwnedArray<uint32_t>(int64_t{cells} * kLineIndices);
    if (mesh.quadPositions == nullptr || mesh.quadColours == nullptr || mesh.lineColours == nullptr ||
        mesh.lineIndices == nullptr)
        return false;
    // Indices depend only on a cell's slot, so they are filled once for the whole capacity and
    // neither a scroll nor a rebuild touches them. Cell 2 starts at vertex 8 and gets 8, 9, 9, 10,
    // 10, 11, 11, 8.
    for (int32_t n = 0; n < cells; ++n) {
        for (int32_t k = 0; k < kLineIndices; ++k)
            mesh.lineIndices[static_cast<size_t>(n) * kLineIndices + k] =
                static_cast<uint32_t>(n) * kQuadVertices + kOutlineCorners[k];
    }
    mesh.capacity = cells;
    return true;
}

void PutPosition(float* at, const PlotVec3& point) {
    at[0] = static_cast<float>(point.x);
    at[1] = static_cast<float>(point.y);
    at[2] = static_cast<float>(point.z);
}

// GL's colour from glColor3fv: alpha 1. A missing colour (no colour map)
// takes the outline's grey.
void PutColour(float* at, const float* rgb) {
    if (rgb == nullptr) {
        std::memcpy(at, kOutlineGrey, sizeof kOutlineGrey);
        return;
    }
    at[0] = rgb[0];
    at[1] = rgb[1];
    at[2] = rgb[2];
    at[3] = 1.0f;
}

// Writes the cell into slot n, which must lie within the reserved capacity.
void BuildCell(PlotMesh& mesh, int32_t n, const PlotCell& cell, bool denseMesh) {
    float* quadPositions = mesh.quadPositions + static_cast<size_t>(n) * kQuadVertices * 3;
    float* quadColours = mesh.quadColours + static_cast<size_t>(n) * kQuadVertices * 4;
    // The first two corners take the floor's colour, as the quad is drawn.
    const float* cornerColours[kQuadVertices] = {cell.colours[0], cell.colours[0], cell.colours[2],
                                                 cell.colours[3]};
    for (int32_t v = 0; v < kQuadVertices; ++v) {
        PutPosition(quadPositions + v * 3, cell.corners[v]);
        PutColour(quadColours + v * 4, cornerColours[v]);
    }
    float outline[4];
    // A dense outline is shaded from the last corner's colour; without that colour it falls back
    // to the grey.
    if (denseMesh && cell.colours[3] != nullptr) {
        for (int32_t k = 0; k < 3; ++k) outline[k] = kPlotDenseMeshShade * cell.colours[3][k];
        outline[3] = 1.0f;
    } else {
        std::memcpy(outline, kOutlineGrey, sizeof outline);
    }
    float* lineColours = mesh.lineColours + static_cast<size_t>(n) * kQuadVertices * 4;
    // The outline is drawn through the quad's own vertices with only the colour array exchanged,
    // so it needs one colour for each of the 4 vertices.
    for (int32_t v = 0; v < kQuadVertices; ++v) std::memcpy(lineColours + v * 4, outline, sizeof outline);
}

void BuildCurtains(PlotMesh& mesh, const PlotView& view, const PlotSeries* shown, const double* values,
                   int32_t firstCurtain, int32_t endCurtain) {
    // The range comes from the mesh's key, so the key must be set before this runs. Curtain
    // numbers count from the first visible one: with iFirst 5 and 10 cells per curtain, curtain 2,
    // cell 3 reads column 7 and fills slot 23.
    const PlotVisibleRange& range = mesh.key.range;
    PlotCell cell;
    for (int32_t l = firstCurtain; l < endCurtain; ++l) {
        for (int32_t c = 0; c < range.cellsPerCurtain; ++c) {
            ComputeCell(view, shown, values, range.iFirst + l, range.jFirst + c, &cell);
            BuildCell(mesh, l * range.cellsPerCurtain + c, cell, mesh.key.denseMesh != 0);
        }
    }
    mesh.curtainsComputed += endCurtain - firstCurtain;
}

// The x positions a scrolled history moved by: new column i holds old
// column i - shift. 0 when the values are the same, kNoShift when no
// shift of fewer than nx columns explains them.
constexpr int32_t kNoShift = 1 << 30;

int32_t FindShift(const double* now, const double* before, int32_t nx, int32_t ny) {
    const size_t all = static_cast<size_t>(nx) * ny;
    // The bytes are compared, so equal NaN patterns match, while 0.0 and -0.0 differ and merely
    // cost extra computing.
    if (std::memcmp(now, before, all * sizeof(double)) == 0) return 0;
    for (int32_t k = 1; k < nx; ++k) {
        const size_t kept = static_cast<size_t>(nx - k) * ny;
        const size_t moved = static_cast<size_t>(k) * ny;
        // For ny = 1, {5, 6, 7, 8} followed by {9, 5, 6, 7} gives 1, and followed by {6, 7, 8, 9}
        // gives -1. The smallest shift that fits wins, which keeps the most columns.
        if (std::memcmp(now + moved, before, kept * sizeof(double)) == 0) return k;
        if (std::memcmp(now, before + moved, kept * sizeof(double)) == 0) return -k;
    }
    return kNoShift;
}

// Moves the curtains a shift keeps to their new places and gives them the
// x of those places; returns the curtains left to compute as [first, end).
void MoveKeptCurtains(PlotMesh& mesh, const PlotView& view, const PlotSeries* shown, int32_t shift,
                      int32_t* first, int32_t* end) {
    const PlotVisibleRange& range = mesh.key.range;
    const int32_t curtains = range.curtains;
    const int32_t moved = shift > 0 ? shift : -shift;
    // The shift must be smaller than the number of curtains, or this difference would not be
    // positive; the caller checks it. With 4 curtains, a shift of 1 moves 0-2 to 1-3 and leaves
    // [0, 1) to compute; a shift of -1 moves 1-3 to 0-2 and leaves [3, 4).
    const size_t keptCells = static_cast<size_t>(curtains - moved) * range.cellsPerCurtain;
    const size_t movedCells = static_cast<size_t>(moved) * range.cellsPerCurtain;
    const size_t from = shift > 0 ? 0 : movedCells;
    const size_t to = shift > 0 ? movedCells : 0;
    struct Array {
        float* data;
        int32_t perCell;
    };
    const Array arrays[] = {{mesh.quadPositions, kQuadVertices * 3},
                            {mesh.quadColours, kQuadVertices * 4},
                            {mesh.lineColours, kQuadVertices * 4}};
    for (const Array& array : arrays) {
        // The old and new places can overlap, which memmove allows and memcpy does not.
        std::memmove(array.data + to * array.perCell, array.data + from * array.perCell,
                     keptCells * array.perCell * sizeof(float));
    }
    const int32_t keptFirst = shift > 0 ? moved : 0;
    const int32_t keptEnd = shift > 0 ? curtains : curtains - moved;
    for (int32_t l = keptFirst; l < keptEnd; ++l) {
        // A curtain lies at a single x, so its vertices all take the same one. Their y, z and
        // colours stay right, because the view and the positions have not changed.
        const float sx = static_cast<float>(SceneX(view, shown->x[range.iFirst + l]));
        for (int32_t c = 0; c < range.cellsPerCurtain; ++c) {
            const size_t n = static_cast<size_t>(l) * range.cellsPerCurtain + c;
            for (int32_t v = 0; v < kQuadVertices; ++v) mesh.quadPositions[(n * kQuadVertices + v) * 3] = sx;
        }
    }
    *first = shift > 0 ? 0 : curtains - moved;
    *end = shift > 0 ? moved : curtains;
}

// The contents are compared because a series can get new positions at the same address. The sizes
// must already have matched through the key, as the copies hold only that many values.
bool SamePositions(const PlotMesh& mesh, const PlotSeries* shown) {
    return std::memcmp(mesh.builtX, shown->x, static_cast<size_t>(shown->nx) * sizeof(double)) == 0 &&
           std::memcmp(mesh.builtY, shown->y, static_cast<size_t>(shown->ny) * sizeof(double)) == 0;
}

// The arrays and their capacities stay for reuse; with 0 cells nothing is drawn and the next
// update cannot take the scroll path.
void Forget(PlotMesh& mesh) {
    mesh.cells = 0;
    mesh.key = PlotMeshKey{};
}

}  // namespace

void ReleasePlotMesh(PlotMesh& mesh) {
    ReleaseOwnedArray(mesh.quadPositions);
    ReleaseOwnedArray(mesh.quadColours);
    ReleaseOwnedArray(mesh.lineColours);
    ReleaseOwnedArray(mesh.lineIndices);
    ReleaseOwnedArray(mesh.builtValues);
    ReleaseOwnedArray(mesh.builtX);
    ReleaseOwnedArray(mesh.builtY);
    // Reserve and ReserveCells trust these numbers, so leaving one above 0 would make them accept
    // a freed array.
    mesh.capacity = mesh.builtCapacity = mesh.builtXCapacity = mesh.builtYCapacity = 0;
    mesh.curtainsComputed = 0;
    Forget(mesh);
}

void UpdatePlotMesh(PlotMesh& mesh, const PlotView& view, const PlotSeries* shown, const double* values,
                    const PlotVisibleRange& range, bool denseMesh) {
    mesh.curtainsComputed = 0;
    if (values == nullptr || shown == nullptr || shown->x == nullptr || shown->y == nullptr ||
        range.curtains <= 0 || range.cellsPerCurtain <= 0) {
        Forget(mesh);
        return;
    }
    const PlotMeshKey key = KeyOf(view, shown, range, denseMesh);
    const int32_t valueCount = shown->nx * shown->ny;
    int32_t first = 0;
    int32_t end = range.curtains;
    if (mesh.cells > 0 && SameKey(mesh.key, key) && SamePositions(mesh, shown)) {
        const int32_t shift = FindShift(values, mesh.builtValues, shown->nx, shown->ny);
        if (shift == 0) return;
        // A shift as wide as the visible range keeps no curtain, so first and end still cover them
        // all. The arrays already fit, since the key is unchanged.
        if (shift != kNoShift && (shift > 0 ? shift : -shift) < range.curtains)
            MoveKeptCurtains(mesh, view, shown, shift, &first, &end);
    } else {
        const int32_t cells = range.curtains * range.cellsPerCurtain;
        if (!ReserveCells(mesh, cells) || !Reserve(mesh.builtValues, mesh.builtCapacity, valueCount) ||
            !Reserve(mesh.builtX, mesh.builtXCapacity, shown->nx) ||
            !Reserve(mesh.builtY, mesh.builtYCapacity, shown->ny)) {
            // Some arrays may be gone by now, so the old cells cannot be kept either.
            Forget(mesh);
            return;
        }
        mesh.key = key;
        mesh.cells = cells;
        std::memcpy(mesh.builtX, shown->x, static_cast<size_t>(shown->nx) * sizeof(double));
        std::memcpy(mesh.builtY, shown->y, static_cast<size_t>(shown->ny) * sizeof(double));
    }
    BuildCurtains(mesh, view, shown, values, first, end);
    // This comes last, since FindShift needs the previous snapshot. It runs after a scroll too, so
    // the next shift is measured from this one.
    std::memcpy(mesh.builtValues, values, static_cast<size_t>(valueCount) * sizeof(double));
}
