// The frame index on its own, built by hand: which frame is at a time, where
// decoding for a frame starts, how long the video lasts, when times tell frames.

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "video/frame_index.h"

using framesift::FrameIndex;
using framesift::MediaTime;

namespace {

// Frames at the given times; pts in ticks of `tick` (1/1000 s unless said), as
// they would come from a container.
FrameIndex indexOf(const std::vector<int>& times, const std::vector<int>& keys = {}, int rateNum = 0,
                   int rateDen = 1, MediaTime tick = MediaTime(1, 1000)) {
    std::vector<FrameIndex::Entry> frames;
    for (size_t i = 0; i < times.size(); ++i) frames.push_back({times[i], times[i] - times.front(), false});
    for (int k : keys) frames[k].key = true;
    return FrameIndex(std::move(frames), tick, rateNum, rateDen);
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

// At 2000 frames a second two frames share each millisecond: only their exact
// times tell them apart, and a time between two frames takes the earlier.
TEST(FrameIndex, ExactTimesAboveAThousandFramesASecond) {
    std::vector<int> ticks(40);
    for (int i = 0; i < 40; ++i) ticks[i] = 8 * i;  // 1/16000 s each, as MP4 keeps 2000 fps
    const FrameIndex index = indexOf(ticks, {}, 2000, 1, MediaTime(1, 16000));
    EXPECT_EQ(index.timeMs(1), index.timeMs(2));  // 0.5 ms and 1 ms, both shown as 1
    for (int i = 0; i < index.size(); ++i) {
        EXPECT_EQ(index.time(i), MediaTime(i, 2000)) << "frame " << i;
        EXPECT_EQ(index.frameAtTime(index.time(i)), i) << "frame " << i;
        EXPECT_EQ(index.frameAtTime(MediaTime(2 * i + 1, 4000)), i) << "between frame " << i << " and the next";
    }
    const struct {
        int ms;
        int frame;
    } cases[] = {{0, 0}, {1, 2}, {5, 10}, {19, 38}, {20, 39}, {1000, 39}};
    for (const auto& c : cases) EXPECT_EQ(index.frameAtTime(c.ms), c.frame) << c.ms << " ms";
}

TEST(FrameIndex, AverageRateOverTheSpanOfTimes) {
    const struct {
        const char* what;
        std::vector<int> times;
        MediaTime tick;
        std::optional<double> rate;
    } cases[] = {
        {"25 fps", {0, 40, 80, 120}, MediaTime(1, 1000), 25.0},
        {"uneven gaps", {0, 40, 120, 200}, MediaTime(1, 1000), 15.0},
        {"NTSC in 1/30000 s", {0, 1001, 2002}, MediaTime(1, 30000), 30000.0 / 1001},
        {"2000 fps", {0, 8, 16}, MediaTime(1, 16000), 2000.0},
        {"one frame", {0}, MediaTime(1, 1000), std::nullopt},
        {"frames at one time", {0, 0}, MediaTime(1, 1000), std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<double> rate = indexOf(c.times, {}, 0, 1, c.tick).averageRate();
        ASSERT_EQ(rate.has_value(), c.rate.has_value()) << c.what;
        if (rate) {
            EXPECT_DOUBLE_EQ(*rate, *c.rate) << c.what;
        }
    }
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

// A damaged file's times may run past what milliseconds in an int hold: shown
// times stop at the end of the range, and so does the duration.
TEST(FrameIndex, DurationAtTheEndOfTheRange) {
    const int64_t huge = int64_t(1) << 40;  // ticks of 1 ms: 34 years
    FrameIndex index({{0, 0, true}, {huge, huge, false}}, MediaTime(1, 1000));
    EXPECT_EQ(index.timeMs(1), INT_MAX);
    EXPECT_EQ(index.durationMs(), INT_MAX);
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
