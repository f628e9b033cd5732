// The waterfall's vertex arrays: what a build holds cell by cell, and that
// a scrolled history, moved in place, ends where a fresh build does.
#include <cstring>
#include <random>
#include <vector>

#include "plot/plot_mesh.h"
#include "plot/plot_test_support.h"

namespace {

// Two meshes share one series and view: `mesh` goes through a sequence of updates, while `fresh`
// is rebuilt from nothing as the reference. Each test gets its own fixture, so the seeded random
// source starts over too.
class PlotMeshTest : public PlotViewTest {
protected:
    void SetUp() override {
        SetUpView(400, 300);
        view.colourMap = new ColourMap;
        view.colourMap->Build(64);
        // Set after SetUpView, whose SetViewRanges call takes the colour range from the z limits
        // and would leave 0 to 1 here.
        view.colourMin = 0.0f;
        view.colourMax = 0.5f;
        series = PlotSeries::Create(new PlotSeries, "DATA0", kColumns, kPositions);
        // Columns lie about 49.887 apart, so the last one is at 2444.4 and all 50 fit the default
        // x limit 2494.3311. Positions step by 180 / 24 = 7.5 from -90 to 90.
        for (int32_t i = 0; i < kColumns; ++i) series->x[i] = 1000.0 * i * 2200 / 44100;
        for (int32_t j = 0; j < kPositions; ++j) series->y[j] = 180.0 * j / (kPositions - 1) - 90.0;
    }
    void TearDown() override {
        ReleasePlotMesh(mesh);
        ReleasePlotMesh(fresh);
        PlotSeries::Destroy(series);
        PlotViewTest::TearDown();
    }

    std::vector<double> RandomValues() {
        std::vector<double> values(static_cast<size_t>(kColumns) * kPositions);
        // Reaches past the colour maximum 0.5, so values beyond the colour range occur too.
        std::uniform_real_distribution<double> value(0.0, 0.6);
        for (double& v : values) v = value(random);
        return values;
    }
    // The history moved by `shift` columns (newest at index 0 for a positive
    // shift), the columns it opens filled anew.
    std::vector<double> Scrolled(const std::vector<double>& before, int32_t shift) {
        // Every column starts random and the surviving ones are copied over it: shift 5 puts old
        // column 0 at 5 and leaves 0 to 4 new, shift -2 puts old column 2 at 0 and leaves 48 and
        // 49 new.
        std::vector<double> after = RandomValues();
        for (int32_t i = 0; i < kColumns; ++i) {
            const int32_t from = i - shift;
            if (from >= 0 && from < kColumns)
                std::memcpy(&after[static_cast<size_t>(i) * kPositions], &before[static_cast<size_t>(from) * kPositions],
                            kPositions * sizeof(double));
        }
        return after;
    }
    void Update(PlotMesh& target, const std::vector<double>& values, bool dense = false) {
        // The visible range is found from the view as it stands now, so changed limits or column
        // positions take effect without a further call.
        UpdatePlotMesh(target, view, series, values.data(), FindVisibleRange(view, series), dense);
    }
    // Every array of `mesh` equals that of a fresh build of `values`.
    void ExpectSameAsFreshBuild(const std::vector<double>& values) {
        // Dropping the old arrays leaves the build nothing to reuse. It is a sparse build, so
        // `mesh` must be sparse as well for the line colours to match.
        ReleasePlotMesh(fresh);
        Update(fresh, values);
        ASSERT_EQ(mesh.cells, fresh.cells);
        const size_t cells = static_cast<size_t>(mesh.cells);
        // A cell has 4 corners of 3 coordinates, 4 corners of 4 colour parts and 4 outline edges
        // of 2 indices. Bytes are compared, so moved curtains must match to the last bit.
        EXPECT_EQ(std::memcmp(mesh.quadPositions, fresh.quadPositions, cells * 12 * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(mesh.quadColours, fresh.quadColours, cells * 16 * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(mesh.lineColours, fresh.lineColours, cells * 16 * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(mesh.lineIndices, fresh.lineIndices, cells * 8 * sizeof(uint32_t)), 0);
    }

    static constexpr int32_t kColumns = 50;
    static constexpr int32_t kPositions = 25;
    PlotSeries* series = nullptr;
    PlotMesh mesh;
    PlotMesh fresh;
    std::mt19937 random{7};
};

TEST_F(PlotMeshTest, HoldsEveryVisibleCellAsTheCellIsComputed) {
    ASSERT_EQ(SetViewRanges(view, 100.0, 600.0, 0.0, 90.0, 0.0, 1.0), 0);   // curtains 3..12, cells from 12
    // SetViewRanges has just put the colour maximum back to the z limit 1.
    view.colourMax = 0.5f;
    const std::vector<double> values = RandomValues();
    for (const bool dense : {false, true}) {
        SCOPED_TRACE(dense ? "dense" : "sparse");
        // The second pass reuses the filled mesh with the same values, so it also checks that
        // switching to dense replaces the outline colours.
        Update(mesh, values, dense);
        const PlotVisibleRange range = FindVisibleRange(view, series);
        ASSERT_EQ(mesh.cells, range.curtains * range.cellsPerCurtain);
        // x[3] = 149.7 is the first column above 100 and x[12] = 598.6 the last below 600, which
        // makes 10 curtains. Positions 12 to 24 (0 to 90) bound 12 cells.
        ASSERT_EQ(mesh.cells, 10 * 12);
        for (int32_t l = 0; l < range.curtains; ++l) {
            for (int32_t c = 0; c < range.cellsPerCurtain; ++c) {
                PlotCell cell;
                ComputeCell(view, series, values.data(), range.iFirst + l, range.jFirst + c, &cell);
                // Cells are stored curtain by curtain: cell 2 of curtain 1 is number 1 * 12 + 2 =
                // 14.
                const size_t n = static_cast<size_t>(l) * range.cellsPerCurtain + c;
                // Corner 1 takes the colour of corner 0; the cell's colours[1] does not reach the
                // filled quads.
                const float* quadColourOf[4] = {cell.colours[0], cell.colours[0], cell.colours[2], cell.colours[3]};
                for (int32_t v = 0; v < 4; ++v) {
                    const float* position = mesh.quadPositions + (n * 4 + v) * 3;
                    EXPECT_EQ(position[0], static_cast<float>(cell.corners[v].x));
                    EXPECT_EQ(position[1], static_cast<float>(cell.corners[v].y));
                    EXPECT_EQ(position[2], static_cast<float>(cell.corners[v].z));
                    const float* colour = mesh.quadColours + (n * 4 + v) * 4;
                    const float expected[4] = {quadColourOf[v][0], quadColourOf[v][1], quadColourOf[v][2], 1.0f};
                    EXPECT_EQ(std::memcmp(colour, expected, sizeof expected), 0) << "cell " << n << " corner " << v;
                    const float* outline = mesh.lineColours + (n * 4 + v) * 4;
                    const float shade = kPlotDenseMeshShade;
                    // Sparse outlines are 0.1 in all four parts, alpha included. Dense ones take
                    // the colour of corner 3 times the shade at full alpha, the same at all four
                    // corners.
                    const float expectedOutline[4] = {
                        dense ? shade * cell.colours[3][0] : 0.1f, dense ? shade * cell.colours[3][1] : 0.1f,
                        dense ? shade * cell.colours[3][2] : 0.1f, dense ? 1.0f : 0.1f};
                    EXPECT_EQ(std::memcmp(outline, expectedOutline, sizeof expectedOutline), 0) << "cell " << n;
                }
                const uint32_t base = static_cast<uint32_t>(n) * 4;
                // The closed outline is four separate lines: cell 1 has base 4 and the pairs 4 5,
                // 5 6, 6 7, 7 4.
                const uint32_t loop[8] = {base, base + 1, base + 1, base + 2, base + 2, base + 3, base + 3, base};
                EXPECT_EQ(std::memcmp(mesh.lineIndices + n * 8, loop, sizeof loop), 0) << "cell " << n;
            }
        }
    }
}

TEST_F(PlotMeshTest, ScrolledHistoryComputesOnlyTheNewCurtains) {
    const std::vector<double> start = RandomValues();
    Update(mesh, start);
    EXPECT_EQ(mesh.curtainsComputed, kColumns);
    Update(mesh, start);
    EXPECT_EQ(mesh.curtainsComputed, 0) << "the same snapshot again";

    const struct {
        double xmin, xmax;   // x limits: all of the history, or a part from index 3
        int32_t shift;
        // Visible curtains whose values the mesh did not hold before the shift. With x from 100 to
        // 600 and shift 3, curtains 3 to 12 take old columns 0 to 9; of these 0 to 2 were out of
        // view, so 3 are computed.
        int32_t computed;
    } cases[] = {
        {0.0, 2494.3311, 1, 1},
        {0.0, 2494.3311, 5, 5},
        {0.0, 2494.3311, -2, 2},     // the other way round: new columns at the end
        {0.0, 2494.3311, 49, 49},
        {100.0, 600.0, 3, 3},        // curtains 3..12 of the history
        {100.0, 600.0, 12, 10},      // moved past every visible curtain: all anew
    };
    std::vector<double> values = start;
    for (const auto& c : cases) {
        SCOPED_TRACE("shift " + std::to_string(c.shift) + " from x " + std::to_string(c.xmin));
        ASSERT_EQ(SetViewRanges(view, c.xmin, c.xmax, -90.0, 90.0, 0.0, 1.0), 0);
        view.colourMax = 0.5f;
        // Brings the mesh to the new limits first, so the count after the scroll reflects the
        // shift alone.
        Update(mesh, values);   // built for this view
        values = Scrolled(values, c.shift);
        Update(mesh, values);
        EXPECT_EQ(mesh.curtainsComputed, c.computed);
        ExpectSameAsFreshBuild(values);
    }
}

TEST_F(PlotMeshTest, ViewOrPositionChangesRebuildEverything) {
    std::vector<double> values = RandomValues();
    Update(mesh, values);
    values = Scrolled(values, 1);
    // 49 of the 50 columns could be moved, but their stored colours belong to the old range.
    view.colourMax = 0.25f;   // the colour range follows the data
    Update(mesh, values);
    EXPECT_EQ(mesh.curtainsComputed, kColumns);
    ExpectSameAsFreshBuild(values);

    values = Scrolled(values, 1);
    // The spacing drops from about 49.9 to 23.2, so moved curtains would stand at the wrong x.
    for (int32_t i = 0; i < kColumns; ++i) series->x[i] = 1000.0 * i * 1024 / 44100;   // new block size
    Update(mesh, values);
    EXPECT_EQ(mesh.curtainsComputed, kColumns);
    ExpectSameAsFreshBuild(values);

    values = Scrolled(values, 1);
    // The reference build is sparse, so here the count alone is checked.
    Update(mesh, values, true);   // outlines in the cells' colours now
    EXPECT_EQ(mesh.curtainsComputed, kColumns);

    // Without values the update empties the mesh, so the next one has no curtains to move and
    // computes all 50.
    UpdatePlotMesh(mesh, view, series, nullptr, FindVisibleRange(view, series), false);
    EXPECT_EQ(mesh.cells, 0) << "no snapshot: nothing to draw";
    Update(mesh, values);
    EXPECT_EQ(mesh.curtainsComputed, kColumns) << "nothing kept from before";
}

}  // namespace
