// Frames kept for going back: the cache on its own (its budget, what goes first,
// copies of its own), and the video file scrubbed as the window's slider does,
// every frame shown held to ffmpeg's decoding of the whole file straight through.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "media.h"
#include "video/ffmpeg_util.h"
#include "video/frame_cache.h"
#include "video/video_file.h"

using namespace framesift;
using framesift::test::ffmpegFrames;
using framesift::test::media;
using framesift::test::pictureMd5;

namespace {

// A 64x32 grey picture of shade `shade`, numbered `number`.
VideoFrame picture(int number, int shade = 0) {
    const ff::Frame f = ff::makeFrame(AV_PIX_FMT_YUV420P, 64, 32);
    for (int p = 0; p < 3; ++p) std::memset(f->data[p], shade, size_t(f->linesize[p]) * (p ? 16 : 32));
    return VideoFrame(f.get(), 0, number, number * 40);
}

std::size_t bytesOfOne() {
    FrameCache probe(std::size_t(1) << 30);
    probe.insert(picture(1));
    return probe.bytes();
}

TEST(FrameCache, KeepsCopiesWithinTheBudget) {
    const std::size_t one = bytesOfOne();
    ASSERT_GT(one, 64u * 32u);
    FrameCache cache(3 * one + one / 2);  // room for three
    const VideoFrame original = picture(7, 99);
    cache.insert(original);
    const VideoFrame kept = cache.find(7);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.number(), 7);
    EXPECT_EQ(kept.timeMs(), 280);
    EXPECT_EQ(pictureMd5(kept), pictureMd5(original));
    EXPECT_NE(kept.avFrame()->data[0], original.avFrame()->data[0]) << "holds the decoder's buffer";
    EXPECT_TRUE(cache.find(8).empty());

    // Kept again under the same number: replaced, not counted twice.
    cache.insert(picture(7, 5));
    EXPECT_EQ(cache.size(), 1);
    EXPECT_EQ(cache.bytes(), one);
    EXPECT_EQ(pictureMd5(cache.find(7)), pictureMd5(picture(7, 5)));

    for (int n = 1; n <= 20; ++n) {
        cache.insert(picture(n));
        EXPECT_LE(cache.bytes(), cache.budget());
    }
    EXPECT_EQ(cache.size(), 3);
    cache.clear();
    EXPECT_EQ(cache.size(), 0);
    EXPECT_EQ(cache.bytes(), 0u);
}

TEST(FrameCache, TheLeastRecentlyUsedGoesFirst) {
    const std::size_t one = bytesOfOne();
    FrameCache cache(3 * one);
    for (int n : {1, 2, 3}) cache.insert(picture(n));
    ASSERT_FALSE(cache.find(1).empty());  // 2 is now the oldest in use
    cache.insert(picture(4));
    EXPECT_TRUE(cache.contains(1));
    EXPECT_FALSE(cache.contains(2));
    EXPECT_TRUE(cache.contains(3));
    EXPECT_TRUE(cache.contains(4));

    // Marked as wanted soon: it counts as used now, and 1 goes next.
    EXPECT_TRUE(cache.touch(3));
    EXPECT_FALSE(cache.touch(2));
    cache.insert(picture(5));
    EXPECT_FALSE(cache.contains(1));
    EXPECT_TRUE(cache.contains(3));
    EXPECT_TRUE(cache.contains(4));
}

TEST(FrameCache, APictureLargerThanTheBudgetIsNotKept) {
    FrameCache cache(1000);
    cache.insert(picture(1));
    EXPECT_EQ(cache.size(), 0);
    EXPECT_EQ(cache.bytes(), 0u);
}

// ---- The video file, scrubbed ---------------------------------------------

// Time of slider position `value` of `maximum`, as the window computes it.
int sliderTime(int value, int duration, int maximum = 100) {
    return int(std::nearbyint(double(value) / maximum * duration));
}

std::vector<int> sliderTimes(int duration, int maximum = 100) {
    std::vector<int> t;
    for (int v = 0; v <= maximum; ++v) t.push_back(sliderTime(v, duration, maximum));
    return t;
}

struct Scrub {
    const char* name;
    std::size_t budget;
    // After each frame the background decoding finishes, so that the frames it
    // decodes are certainly the ones shown next; else it races the steps.
    bool letBackgroundFinish;
};
void PrintTo(const Scrub& c, std::ostream* os) {
    *os << c.name << " " << c.budget << (c.letBackgroundFinish ? " waiting" : "");
}

class Scrubbing : public testing::TestWithParam<Scrub> {
protected:
    void SetUp() override {
        expected_ = ffmpegFrames(GetParam().name);
        ASSERT_TRUE(video_.OpenFile(media(GetParam().name)));
        ASSERT_EQ(video_.FrameCount(), int(expected_.size()));
        video_.SetJumpTimes(sliderTimes(video_.VideoDuration()));
    }
    // The frame at `ms` by the index's times, read after a seek as the window reads it.
    void showAt(int ms, const std::string& how) {
        int want = 1;
        while (want < video_.FrameCount() && video_.FrameTime(want + 1) <= ms) ++want;
        video_.SeekTime(ms);
        check(want, how + " to " + std::to_string(ms) + " ms");
    }
    void check(int want, const std::string& how) {
        const VideoFrame f = video_.ReadFrame();
        ASSERT_FALSE(f.empty()) << how;
        EXPECT_EQ(f.number(), want) << how;
        EXPECT_EQ(video_.CurrentFrame(), want) << how;
        EXPECT_EQ(f.timeMs(), video_.FrameTime(want)) << how;
        EXPECT_EQ(f.width(), video_.FrameWidth()) << how << ": upright as the video";
        EXPECT_EQ(pictureMd5(f), expected_[want - 1].md5) << how << ": frame " << want;
        EXPECT_LE(video_.FrameCacheBytes(), GetParam().budget) << how;
        if (GetParam().letBackgroundFinish) video_.WaitForBackgroundDecoding();
    }

    std::vector<test::FfFrame> expected_;
    VideoFile video_{GetParam().budget};
};

TEST_P(Scrubbing, EveryFrameShownIsTheFrameOfItsNumber) {
    const int d = video_.VideoDuration();
    showAt(sliderTime(100, d), "to the end");
    for (int v = 99; v >= 0; --v) showAt(sliderTime(v, d), "back");
    for (int v = 1; v <= 30; ++v) showAt(sliderTime(v, d), "forward");
    // Back in larger strides, each followed by the next frame, as the frame step reads it.
    for (int v = 90; v >= 0; v -= 7) {
        showAt(sliderTime(v, d), "stride back");
        if (video_.CurrentFrame() < video_.FrameCount()) check(video_.CurrentFrame() + 1, "next frame");
    }
    std::mt19937 random(15);
    for (int k = 0; k < 60; ++k) {
        const int v = int(random() % 101);
        // Mostly the slider's positions; now and then a time between them.
        const int ms = k % 4 == 3 ? int(random() % unsigned(d)) : sliderTime(v, d);
        showAt(ms, "random");
    }
    for (int v = 100; v >= 0; --v) showAt(sliderTime(v, d), "back again");
    EXPECT_GT(video_.FramesKept(), 0);
}

// A frame looked up in the cache leaves the reading elsewhere; the frame step from
// it must still give the frames after it, whether the background has brought the
// reading there yet or not, and stepping back again must still find kept frames.
TEST_P(Scrubbing, TheFrameStepAfterAKeptFrame) {
    const int d = video_.VideoDuration();
    showAt(sliderTime(100, d), "to the end");
    for (int v = 99; v >= 0; --v) {
        showAt(sliderTime(v, d), "back");
        // One, two or three frame steps, in turn.
        for (int k = 0; k <= v % 3 && video_.CurrentFrame() < video_.FrameCount(); ++k)
            check(video_.CurrentFrame() + 1, "next frame after " + std::to_string(v));
    }
    // Forward past a kept frame by frame steps, then a jump to a kept frame ahead.
    showAt(sliderTime(40, d), "jump");
    for (int k = 0; k < 12 && video_.CurrentFrame() < video_.FrameCount(); ++k)
        check(video_.CurrentFrame() + 1, "stepping on");
    showAt(sliderTime(80, d), "ahead");
    if (video_.CurrentFrame() < video_.FrameCount()) check(video_.CurrentFrame() + 1, "next frame ahead");
}

// Frame steps from kept frames, as users take them: pressed once or several times
// at once after a step back (the frames after the positions are then kept too, and
// a step beyond those reads on from the window's reader, wherever the background
// has brought it), after the background has rested, onto the next position and past it, and across key frames;
// on a slider of 100 positions and on coarser ones, whose positions lie further
// apart than the frames kept after each. Each walk starts afresh on a video of its
// own; every frame shown is checked.
struct Walk {
    const char* name;
    int slider;            // the slider's maximum
    int from, to, stride;  // slider positions stepped back through
    int nexts;             // frame steps after each
    bool restFirst;        // the background finishes before the frame steps
};
const Walk kWalks[] = {
    {"one step at once", 100, 100, 0, 1, 1, false},
    {"three steps at once", 100, 99, 0, 2, 3, false},
    {"beyond the kept frames at once", 100, 98, 0, 5, 6, false},
    {"after a rest", 100, 97, 0, 6, 5, true},
    {"onto the next position and past it", 100, 96, 0, 9, 14, false},
    {"coarse: three steps at once", 20, 20, 0, 1, 3, false},
    {"coarse: beyond the kept frames at once", 20, 19, 0, 1, 7, false},
    {"coarse: beyond the kept frames after a rest", 10, 10, 0, 1, 6, true},
    {"coarse: onto the next position and past it", 20, 18, 0, 3, 25, false},
};

TEST_P(Scrubbing, FrameStepsFromAJumpBack) {
    for (const Walk& w : kWalks) {
        VideoFile video{GetParam().budget};
        ASSERT_TRUE(video.OpenFile(media(GetParam().name)));
        video.SetJumpTimes(sliderTimes(video.VideoDuration(), w.slider));
        const int d = video.VideoDuration();
        auto read = [&](int want, const std::string& how) {
            const VideoFrame f = video.ReadFrame();
            ASSERT_FALSE(f.empty()) << w.name << ": " << how;
            EXPECT_EQ(f.number(), want) << w.name << ": " << how;
            EXPECT_EQ(video.CurrentFrame(), want) << w.name << ": " << how;
            EXPECT_EQ(pictureMd5(f), expected_[want - 1].md5) << w.name << ": " << how << ", frame " << want;
            EXPECT_LE(video.FrameCacheBytes(), GetParam().budget) << w.name << ": " << how;
        };
        for (int v = w.from; v >= w.to; v -= w.stride) {
            const int ms = sliderTime(v, d, w.slider);
            int want = 1;
            while (want < video.FrameCount() && video.FrameTime(want + 1) <= ms) ++want;
            video.SeekTime(ms);
            read(want, "back to " + std::to_string(v));
            if (w.restFirst) video.WaitForBackgroundDecoding();
            for (int k = 0; k < w.nexts && video.CurrentFrame() < video.FrameCount(); ++k)
                read(video.CurrentFrame() + 1, "frame step " + std::to_string(k + 1) + " after " + std::to_string(v));
            if (GetParam().letBackgroundFinish) video.WaitForBackgroundDecoding();
        }
    }
}

// Long groups of pictures (50 frames, four slider steps apart), B-frames (open
// groups and pyramids too), decode-time indexes, frame-rate changes, odd sizes,
// 10-bit and turned pictures, edit lists and late starts; a budget for a few tiny frames as well as a large one.
constexpr std::size_t kLarge = VideoFile::kFrameCacheBytes;
const Scrub kScrubs[] = {
    {"h264_400frames.mkv", kLarge, false},   {"h264_400frames.mkv", kLarge, true},
    {"h264_400frames.mkv", 40000, false},    {"h264_400frames.mkv", 40000, true},
    {"h264_bframes.mkv", kLarge, false},     {"h264_bframes.mkv", kLarge, true},
    {"h264_bframes.mp4", 50000, true},       {"h264_opengop.mkv", kLarge, false},
    {"h264_opengop.mkv", kLarge, true},      {"mpeg2.mpg", kLarge, true},
    {"mpeg4.avi", kLarge, true},             {"hevc.mkv", kLarge, true},
    {"vfr.mkv", kLarge, true},               {"odd_size.mkv", kLarge, true},
    {"h264_10bit.mkv", kLarge, true},        {"rotate90.mp4", kLarge, true},
    {"editlist.mp4", kLarge, true},          {"offset.mkv", kLarge, true},
};
INSTANTIATE_TEST_SUITE_P(Media, Scrubbing, testing::ValuesIn(kScrubs), [](const auto& info) {
    std::string s = std::string(info.param.name) + "_" + std::to_string(info.param.budget) +
                    (info.param.letBackgroundFinish ? "_waiting" : "");
    std::replace_if(s.begin(), s.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return s;
});

TEST(ScrubbingFiles, AnotherFileStartsWithNothingKept) {
    VideoFile video;
    const auto keepAll = [&] { video.SetJumpTimes(sliderTimes(video.VideoDuration())); };
    auto scrub = [&] {
        for (int v = 100; v >= 0; v -= 5) {
            video.SeekTime(sliderTime(v, video.VideoDuration()));
            ASSERT_FALSE(video.ReadFrame().empty());
        }
    };
    ASSERT_TRUE(video.OpenFile(media("h264_400frames.mkv")));
    keepAll();
    scrub();
    EXPECT_GT(video.FramesKept(), 0);

    // The same numbers in another file are other pictures.
    const auto other = ffmpegFrames("h264_bframes.mkv");
    ASSERT_TRUE(video.OpenFile(media("h264_bframes.mkv")));
    EXPECT_EQ(video.FramesKept(), 0);
    EXPECT_EQ(video.FrameCacheBytes(), 0u);
    keepAll();
    for (int n = video.FrameCount(); n >= 1; n -= 3) {
        video.SeekTime(video.FrameTime(n));
        const VideoFrame f = video.ReadFrame();
        ASSERT_FALSE(f.empty());
        EXPECT_EQ(pictureMd5(f), other[n - 1].md5) << "frame " << n;
    }
    // Opening the same file again starts afresh too, and closing lets go.
    ASSERT_TRUE(video.OpenFile(media("h264_bframes.mkv")));
    EXPECT_EQ(video.FramesKept(), 0);
    keepAll();
    scrub();
    video.CloseFile();
    EXPECT_EQ(video.FramesKept(), 0);
}

// Without jump times (reading straight through, as an extraction does) nothing is kept.
TEST(ScrubbingFiles, NothingKeptWithoutJumpTimes) {
    VideoFile video;
    ASSERT_TRUE(video.OpenFile(media("h264_400frames.mkv")));
    while (!video.ReadFrame().empty()) {
    }
    for (int v = 100; v >= 0; v -= 10) {
        video.SeekTime(sliderTime(v, video.VideoDuration()));
        ASSERT_FALSE(video.ReadFrame().empty());
    }
    EXPECT_EQ(video.FramesKept(), 0);
}

}  // namespace
