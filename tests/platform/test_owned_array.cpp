// Owned arrays: what the make refuses, what it gives, and that the releases
// leave the pointers empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "platform/owned_array.h"

namespace {

struct Wide {
    char bytes[1024];
};

TEST(OwnedArray, CountsThatCannotBeMadeGiveNull) {
    // The largest count whose byte size still fits a size_t, and one past it.
    const int64_t wideLimit = static_cast<int64_t>(
        std::min<uint64_t>(std::numeric_limits<size_t>::max() / sizeof(Wide), std::numeric_limits<int64_t>::max()));
    const struct {
        const char* what;
        int64_t count;
    } cases[] = {
        {"zero", 0},
        {"negative", -1},
        {"most negative", std::numeric_limits<int64_t>::min()},
        {"byte size past size_t", wideLimit + 1},
        {"largest", std::numeric_limits<int64_t>::max()},
    };
    for (const auto& c : cases) {
        Wide* array = MakeOwnedArray<Wide>(c.count);
        EXPECT_EQ(array, nullptr) << c.what;
        ReleaseOwnedArray(array);
    }
}

TEST(OwnedArray, MadeArraysAreZeroedAndReleasesLeaveThemEmpty) {
    double* values = MakeOwnedArray<double>(5);
    double** pointers = MakeOwnedArray<double*>(3);
    ASSERT_NE(values, nullptr);
    ASSERT_NE(pointers, nullptr);
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(values[i], 0.0) << i;
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(pointers[i], nullptr) << i;
    ReleaseOwnedArray(values);
    ReleaseOwnedArray(pointers);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(pointers, nullptr);
    ReleaseOwnedArray(values);   // again: safe on empty

    auto* record = new Wide{};
    ReleaseOwned(record);
    EXPECT_EQ(record, nullptr);
    ReleaseOwned(record);
}

}  // namespace
