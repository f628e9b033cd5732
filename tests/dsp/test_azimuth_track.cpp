// The tracked estimate: the first frame that learns starts it, a new
// direction takes over once its share of the integral passes the old one's
// (after T ln 2 of frames), frames that learn nothing hold it, and a reset
// or a new time constant behaves as its definition says.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/azimuth_track.h"

namespace {

constexpr int32_t kPositions = 5;
constexpr double kFrameSeconds = 0.05;

std::vector<double> Column(int32_t peak) {
    std::vector<double> column(kPositions, 0.0);
    column[static_cast<size_t>(peak)] = 1.0;
    return column;
}

TEST(AzimuthTrack, ANewDirectionTakesOverAfterTLnTwo) {
    for (double trackSeconds : {0.07, 0.5, 2.0}) {
        SCOPED_TRACE(trackSeconds);
        AzimuthTrack track;
        ASSERT_TRUE(MakeAzimuthTrack(&track, kPositions));
        SetAzimuthTrackTime(&track, kFrameSeconds, trackSeconds);
        EXPECT_EQ(TrackedPosition(&track), -1) << "nothing learned yet";
        UpdateAzimuthTrack(&track, Column(1).data());
        EXPECT_EQ(TrackedPosition(&track), 1) << "the first frame starts the track";
        // Unit columns: after k frames at 3 the old share is keep^k; the new one passes it once keep^k < 1/2.
        const int32_t expected = static_cast<int32_t>(std::floor(trackSeconds * std::log(2.0) / kFrameSeconds)) + 1;
        int32_t frames = 0;
        while (TrackedPosition(&track) == 1 && frames < 1000) {
            UpdateAzimuthTrack(&track, Column(3).data());
            ++frames;
        }
        EXPECT_EQ(frames, expected);
        EXPECT_EQ(TrackedPosition(&track), 3);
        ResetAzimuthTrack(&track);
        EXPECT_EQ(TrackedPosition(&track), -1);
        UpdateAzimuthTrack(&track, Column(4).data());
        EXPECT_EQ(TrackedPosition(&track), 4) << "after a reset the next frame starts it anew";
        ReleaseAzimuthTrack(&track);
        ReleaseAzimuthTrack(&track);
    }
}

TEST(AzimuthTrack, ATimeChangeKeepsTheIntegralAndNoTimeFollowsAtOnce) {
    AzimuthTrack track;
    ASSERT_TRUE(MakeAzimuthTrack(&track, kPositions));
    SetAzimuthTrackTime(&track, kFrameSeconds, 10.0);
    UpdateAzimuthTrack(&track, Column(0).data());
    UpdateAzimuthTrack(&track, Column(2).data());
    EXPECT_EQ(TrackedPosition(&track), 0) << "a long time constant holds";
    SetAzimuthTrackTime(&track, kFrameSeconds, 1e-6);
    EXPECT_EQ(TrackedPosition(&track), 0) << "the integral stays";
    UpdateAzimuthTrack(&track, Column(2).data());
    EXPECT_EQ(TrackedPosition(&track), 2) << "a short time constant follows at once";
    SetAzimuthTrackTime(&track, kFrameSeconds, 0.0);
    UpdateAzimuthTrack(&track, Column(4).data());
    EXPECT_EQ(TrackedPosition(&track), 4) << "no time keeps nothing";
    ReleaseAzimuthTrack(&track);
    EXPECT_FALSE(MakeAzimuthTrack(&track, 0));
    EXPECT_EQ(track.integral, nullptr);
    UpdateAzimuthTrack(&track, Column(2).data());
    EXPECT_EQ(TrackedPosition(&track), -1);
}

}  // namespace
