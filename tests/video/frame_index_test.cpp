// The frame index on its own, built by hand: which frame is at a time, where
// decoding for a frame starts, how long the video lasts, when times tell frames.

#include <gtest/gtest.h>

#include <vector>

#include "video/frame_index.h"

using framesift::FrameIndex;

namespace {

// Frames at the given times; pts in 1/1000 s, as they would come from a container.
FrameIndex indexOf(const std::vector<int>& times, const std::vector<int>& keys = {}, int rateNum = 0,
                   int rateDen = 1) {
    std::vector<FrameIndex::Entry> frames;
    for (size_t i = 0; i < times.size(); ++i) frames.push_back({times[i], times[i], false});
    for (int k : keys) frames[k].key = true;
    return FrameIndex(std::move(frames), rateNum, rateDen);
}

TEST(FrameIndex, FrameAtTimeIsTheLastAtOrBefore) {
    // Uneven gaps, as in a video of variable frame rate.
    const FrameIndex index = indexOf({0, 40, 80, 200});
    const struct {
        int ms;
        int frame;
    } cases[] = {
        {-5000, 0}, {-1, 0},  {0, 0},   {39, 0},  {40, 1},   {41, 1},
        {79, 1},    {80, 2},  {199, 2}, {200, 3}, {201, 3}, {100000, 3},
    };
    for (const auto& c : cases) EXPECT_EQ(index.frameAtTime(c.ms), c.frame) << c.ms << " ms";
    EXPECT_EQ(FrameIndex().frameAtTime(0), -1);
}

TEST(FrameIndex, KeyFrameAtOrBefore) {
    // The first frame is where decoding starts even when the flags do not say so.
    const FrameIndex index = indexOf({0, 40, 80, 120, 160, 200, 240}, {3, 5});
    const int expected[] = {0, 0, 0, 3, 3, 5, 5};
    for (int i = 0; i < index.size(); ++i) EXPECT_EQ(index.keyAtOrBefore(i), expected[i]) << "frame " << i;
    EXPECT_TRUE(index[0].key);
}

TEST(FrameIndex, Duration) {
    const struct {
        const char* what;
        std::vector<int> times;
        int rateNum, rateDen;
        int durationMs;
    } cases[] = {
        {"no frames", {}, 25, 1, 0},
        {"one frame at 25 fps", {0}, 25, 1, 40},
        {"one frame at 29.97 fps", {0}, 30000, 1001, 33},
        {"one frame, rate unknown", {0}, 0, 1, 1},
        {"frames 40 ms apart", {0, 40, 80}, 0, 1, 120},
        {"uneven gaps: the last lasts the average", {0, 40, 120}, 25, 1, 180},
        {"frames at one time still last", {0, 0}, 0, 1, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(indexOf(c.times, {}, c.rateNum, c.rateDen).durationMs(), c.durationMs) << c.what;
}

TEST(FrameIndex, TimesIdentifyFramesOnlyWhenEachHasItsOwn) {
    const FrameIndex distinct = indexOf({0, 40, 80});
    EXPECT_TRUE(distinct.timesIdentifyFrames());
    EXPECT_EQ(distinct.frameWithPts(40), 1);
    EXPECT_EQ(distinct.frameWithPts(41), std::nullopt);

    EXPECT_FALSE(indexOf({0, 40, 40}).timesIdentifyFrames());

    std::vector<FrameIndex::Entry> frames = {{0, 0, true}, {std::nullopt, 40, false}, {80, 80, false}};
    const FrameIndex missing(std::move(frames));
    EXPECT_FALSE(missing.timesIdentifyFrames());
    EXPECT_EQ(missing.frameWithPts(80), 2);
}

}  // namespace
