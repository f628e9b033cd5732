/*
 * Checks a named matrix of doubles with its axis positions, and the hand-over of its values from a
 * writer to a reader. Create fills an object the caller has allocated, and Destroy ends its life.
 * The writer hands over values with Publish, either from an outside array or from the series' own
 * matrix after changing it in place, and the reader fetches the latest complete state with
 * ReadSnapshot. The last test runs both sides at once, with one thread publishing and the other
 * reading.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "plot/plot_series.h"

namespace {

TEST(PlotSeriesCreate, NamesPositionsAndZeroValues) {
    PlotSeries* series = PlotSeries::Create(new PlotSeries, "DATA3", 50, 25);
    ASSERT_NE(series, nullptr);
    EXPECT_STREQ(series->name, "DATA3");
    // The size counts the terminating zero: five characters and one more.
    EXPECT_EQ(series->nameSize, 6);
    ASSERT_EQ(series->nx, 50);
    ASSERT_EQ(series->ny, 25);
    ASSERT_NE(series->x, nullptr);
    ASSERT_NE(series->y, nullptr);
    ASSERT_NE(series->values, nullptr);
    for (int32_t i = 0; i < 50; ++i) {
        // Until the owner sets real positions, each one is its own index.
        EXPECT_EQ(series->x[i], i);
    }
    for (int32_t j = 0; j < 25; ++j) {
        EXPECT_EQ(series->y[j], j);
    }
    for (int32_t k = 0; k < 50 * 25; ++k) {
        ASSERT_EQ(series->values[k], 0.0) << k;
    }
    PlotSeries::Destroy(series);
}

TEST(PlotSeriesCreate, MissingNameAndEmptyAxes) {
    const struct {
        // A null name is replaced by a default, while an empty one is kept as it is, with size 1
        // for its terminator.
        const char* name;
        int32_t nx, ny;
        const char* expectedName;
        int32_t nameSize;
        // An axis with a positive count gets its positions even if the other is empty, but values
        // need both: 7 by 0 keeps nx = 7 and x, without a matrix.
        bool hasX, hasY, hasValues;
    } cases[] = {
        {nullptr, 4, 3, "UNNAMED_SET", 12, true, true, true},
        {"", 4, 3, "", 1, true, true, true},
        {"A", 7, 0, "A", 2, true, false, false},
        {"B", 0, 5, "B", 2, false, true, false},
        {"C", 0, 0, "C", 2, false, false, false},
        {"D", -2, -3, "D", 2, false, false, false},   // negative counts count as 0
    };
    for (const auto& c : cases) {
        PlotSeries* series = PlotSeries::Create(new PlotSeries, c.name, c.nx, c.ny);
        EXPECT_STREQ(series->name, c.expectedName);
        EXPECT_EQ(series->nameSize, c.nameSize);
        EXPECT_EQ(series->x != nullptr, c.hasX) << c.expectedName;
        EXPECT_EQ(series->y != nullptr, c.hasY) << c.expectedName;
        EXPECT_EQ(series->values != nullptr, c.hasValues) << c.expectedName;
        EXPECT_EQ(series->nx, c.hasX ? c.nx : 0);
        EXPECT_EQ(series->ny, c.hasY ? c.ny : 0);
        // Without values there is nothing to hand over or to read.
        if (!c.hasValues) {
            const double ignored[4] = {1, 2, 3, 4};
            // Publishing to a series without a matrix is allowed and has no effect.
            PlotSeries::Publish(series, ignored, 4);
            EXPECT_EQ(PlotSeries::ReadSnapshot(series), nullptr);
        }
        PlotSeries::Destroy(series);
    }
    // Destroying null is allowed.
    PlotSeries::Destroy(nullptr);
}

// Each count fits 32 bits, but their product 10,000,000,000 does not. Unlike a 7 by 0 series, this
// one loses both axes and keeps just its name.
TEST(PlotSeriesCreate, MatrixTooLargeForThirtyTwoBitsLeavesAnEmptySeries) {
    PlotSeries* series = PlotSeries::Create(new PlotSeries, "BIG", 100000, 100000);
    EXPECT_STREQ(series->name, "BIG");
    EXPECT_EQ(series->nx, 0);
    EXPECT_EQ(series->ny, 0);
    EXPECT_EQ(series->x, nullptr);
    EXPECT_EQ(series->y, nullptr);
    EXPECT_EQ(series->values, nullptr);
    PlotSeries::Destroy(series);
}

TEST(PlotSeriesHandOver, ReaderSeesTheLatestCompletePublish) {
    PlotSeries* series = PlotSeries::Create(new PlotSeries, "DATA0", 3, 2);
    // A snapshot exists before the first publish and holds the initial zeros.
    const double* snapshot = PlotSeries::ReadSnapshot(series);
    ASSERT_NE(snapshot, nullptr);
    for (int32_t k = 0; k < 6; ++k) {
        EXPECT_EQ(snapshot[k], 0.0);
    }

    const double first[6] = {1, 2, 3, 4, 5, 6};
    const double second[6] = {10, 20, 30, 40, 50, 60};
    PlotSeries::Publish(series, first, 6);
    // Nothing is read between the two publishes, so the reader must skip the first and get the
    // second.
    PlotSeries::Publish(series, second, 6);
    snapshot = PlotSeries::ReadSnapshot(series);
    for (int32_t k = 0; k < 6; ++k) {
        EXPECT_EQ(snapshot[k], second[k]);
        EXPECT_EQ(series->values[k], second[k]);   // the writer side keeps the layout
    }
    // No new publish: the same values again.
    snapshot = PlotSeries::ReadSnapshot(series);
    EXPECT_EQ(snapshot[5], 60.0);

    // A short hand-over replaces the leading values; the rest stay.
    const double part[2] = {-1, -2};
    // The four values that stay come from the second publish, 30 to 60.
    PlotSeries::Publish(series, part, 2);
    snapshot = PlotSeries::ReadSnapshot(series);
    const double expectedPart[6] = {-1, -2, 30, 40, 50, 60};
    for (int32_t k = 0; k < 6; ++k) {
        EXPECT_EQ(snapshot[k], expectedPart[k]);
    }

    // Values written in place are handed over by publishing the series' own
    // matrix; more values than the matrix holds are cut.
    series->values[3 * 2 - 1] = 99.0;
    // Source and destination are the same matrix here, which Publish must accept.
    PlotSeries::Publish(series, series->values, 6);
    EXPECT_EQ(PlotSeries::ReadSnapshot(series)[5], 99.0);
    const double tooMany[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    PlotSeries::Publish(series, tooMany, 8);
    snapshot = PlotSeries::ReadSnapshot(series);
    for (int32_t k = 0; k < 6; ++k) {
        EXPECT_EQ(snapshot[k], 7.0);
    }
    PlotSeries::Destroy(series);
}

// Value k of publish n.
double Pattern(int64_t n, int32_t k) { return static_cast<double>(n) * 4096.0 + k; }

// Each snapshot must be one whole publish. k stays below 1250, less than the 4096 between
// publishes, so no two publishes share a value and element 0 alone gives n. Even at the publish
// limit the values stay near 2e11, which a double holds exactly.
TEST(PlotSeriesHandOver, SnapshotsUnderAFullSpeedWriterAreNeverTorn) {
    constexpr int32_t kNx = 50;
    constexpr int32_t kNy = 25;
    constexpr int32_t kCount = kNx * kNy;
    constexpr int64_t kDistinctWanted = 20000;
    constexpr int64_t kPublishLimit = 50000000;   // safety stop only
    PlotSeries* series = PlotSeries::Create(new PlotSeries, "DATA0", kNx, kNy);
    for (int32_t k = 0; k < kCount; ++k) {
        series->values[k] = Pattern(0, k);
    }
    // Replaces the initial zeros, which do not follow the pattern and would count as torn in an
    // early read.
    PlotSeries::Publish(series, series->values, kCount);

    std::atomic<int64_t> distinctSeen{0};
    // Stays 0 while the writer runs. The writer publishes at least once, as distinctSeen starts at
    // 0, so a value above 0 ends the reader's loop.
    std::atomic<int64_t> lastPublished{0};
    std::thread writer([&] {
        std::vector<double> matrix(kCount);
        int64_t n = 0;
        // Relaxed order is enough, as the counter just decides when to stop and no other data
        // depends on it.
        while (distinctSeen.load(std::memory_order_relaxed) < kDistinctWanted && n < kPublishLimit) {
            ++n;
            // Alternates both ways of publishing: even n from an outside array, odd n written in
            // place.
            if (n % 2 == 0) {
                for (int32_t k = 0; k < kCount; ++k) {
                    matrix[k] = Pattern(n, k);
                }
                PlotSeries::Publish(series, matrix.data(), kCount);
            } else {
                for (int32_t k = 0; k < kCount; ++k) {
                    series->values[k] = Pattern(n, k);
                }
                PlotSeries::Publish(series, series->values, kCount);
            }
        }
        // Stored after the last publish, so a reader that sees it can rely on that publish being
        // complete.
        lastPublished.store(n);
    });

    int64_t previous = 0;
    int64_t torn = 0;
    int64_t backwards = 0;
    while (lastPublished.load() == 0) {
        const double* snapshot = PlotSeries::ReadSnapshot(series);
        const int64_t n = static_cast<int64_t>(snapshot[0] / 4096.0);
        for (int32_t k = 0; k < kCount; ++k) {
            if (snapshot[k] != Pattern(n, k)) {
                ++torn;
                // Leaving at the first mismatch counts a torn snapshot once.
                break;
            }
        }
        // Publishes may be skipped when the writer is faster, but an older one must not follow a
        // newer one.
        if (n < previous) {
            ++backwards;
        }
        if (n != previous) {
            distinctSeen.fetch_add(1, std::memory_order_relaxed);
        }
        previous = n;
    }
    writer.join();

    EXPECT_EQ(torn, 0);
    EXPECT_EQ(backwards, 0);
    // Fails if the writer reached its publish limit before the reader had seen enough.
    EXPECT_GE(distinctSeen.load(), kDistinctWanted);
    // After the writer is done the reader gets its very last publish.
    const double* last = PlotSeries::ReadSnapshot(series);
    for (int32_t k = 0; k < kCount; ++k) {
        ASSERT_EQ(last[k], Pattern(lastPublished.load(), k)) << k;
    }
    PlotSeries::Destroy(series);
}

}  // namespace
