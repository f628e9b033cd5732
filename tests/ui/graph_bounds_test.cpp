// The bounds rule on its own: clamping in order, what is written back and
// what is kept, and the history length a new x max asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/graph_bounds.h"

namespace {

using Six = double[kGraphBoundCount];

// Each row is one call of ClampGraphBounds. In the first, x max 10 lies below the new x min 30 and
// becomes 30, y min -120 rises to -90 and y max 200 falls to 90. A y max is raised to its minimum
// first and capped at 90 afterwards, which is why y min 95 with y max 0 ends as 95 and 90.
TEST(GraphBounds, ClampedInOrderAgainstTheStoredBounds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Six stored;
        int32_t historyColumns;
        Six given;
        Six expected;
        bool changed;
        // 0 means that the history keeps its length. Going from 30 to 30.5 still takes 30 whole
        // frames and gives 0; going from 10000 to 0.4 gives 1, the shortest history.
        int32_t newHistoryColumns;
    };
    const Case cases[] = {
        {"maxima below minima, y beyond 90", {0, 50, -90, 90, 0, 1}, 50, {30, 10, -120, 200, 0, 1},
         {30, 30, -90, 90, 0, 1}, true, 30},
        {"the same again", {30, 30, -90, 90, 0, 1}, 30, {30, 30, -90, 90, 0, 1}, {30, 30, -90, 90, 0, 1}, false, 0},
        {"not finite keeps the stored", {30, 30, -90, 90, 0, 1}, 30, {nan, inf, -inf, nan, inf, nan},
         {30, 30, -90, 90, 0, 1}, false, 0},
        {"a maximum follows its new minimum", {0, 50, -90, 90, 0, 1}, 50, {40, 35, 10, 5, 2, 1},
         {40, 40, 10, 10, 2, 2}, true, 40},
        {"x max capped", {0, 50, -90, 90, 0, 1}, 50, {0, 1e12, -90, 90, 0, 1}, {0, 10000, -90, 90, 0, 1}, true,
         10000},
        {"x max below one frame", {0, 10000, -90, 90, 0, 1}, 10000, {0, 0.4, -90, 90, 0, 1},
         {0, 0.4, -90, 90, 0, 1}, true, 1},
        {"x max far below any int", {0, 0.4, -90, 90, 0, 1}, 1, {-1e300, -1e300, -90, 90, 0, 1},
         {-1e300, -1e300, -90, 90, 0, 1}, true, 0},
        {"x max moves within a frame", {0, 30, -90, 90, 0, 1}, 30, {0, 30.5, -90, 90, 0, 1},
         {0, 30.5, -90, 90, 0, 1}, true, 0},
        {"y min above 90 pulls y max below it", {0, 0.4, -90, 90, 0, 1}, 1, {0, 0.4, 95, 0, 0, 1},
         {0, 0.4, 95, 90, 0, 1}, true, 0},
        {"only z", {0, 50, -90, 90, 0, 1}, 50, {0, 50, -90, 90, 0, 0.5}, {0, 50, -90, 90, 0, 0.5}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GraphBoundsChange change = ClampGraphBounds(c.stored, c.given, c.historyColumns);
        // Both returned arrays must hold the clamped values. EXPECT_EQ takes -0.0 and 0.0 as
        // equal, so the sign of a zero is left to the next test.
        for (int32_t i = 0; i < kGraphBoundCount; ++i) {
            EXPECT_EQ(change.given[i], c.expected[i]) << i;
            EXPECT_EQ(change.stored[i], c.expected[i]) << i;
        }
        EXPECT_EQ(change.changed, c.changed);
        EXPECT_EQ(change.newHistoryColumns, c.newHistoryColumns);
    }
}

// -0.0 == 0.0 holds, so the call counts as no change and the stored zero keeps its sign, while the
// given array carries the negative zero back. signbit tells the two apart where == cannot.
TEST(GraphBounds, AnEqualValueKeepsTheStoredOneButIsWrittenBackAsGiven) {
    const Six stored = {0.0, 50, -90, 90, 0.0, 1};
    const Six given = {-0.0, 50, -90, 90, -0.0, 1};
    const GraphBoundsChange change = ClampGraphBounds(stored, given, 50);
    EXPECT_FALSE(change.changed);
    EXPECT_TRUE(std::signbit(change.given[0]));
    EXPECT_TRUE(std::signbit(change.given[4]));
    EXPECT_FALSE(std::signbit(change.stored[0]));
    EXPECT_FALSE(std::signbit(change.stored[4]));
}

}  // namespace
