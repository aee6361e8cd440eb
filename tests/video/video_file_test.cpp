// The engine against ffmpeg's own decoding of the same files: the same frames, in
// the same order, each once, and the exact frame after any seek.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <random>
#include <set>

#include "media.h"
#include "tests/common/scratch_dir.h"
#include "video/index_cache.h"
#include "video/video_file.h"

using namespace framesift;
using framesift::test::ffmpegFrames;
using framesift::test::media;
using framesift::test::pictureMd5;

namespace {

struct Case {
    const char* name;
    bool isVideo;
    bool hasVideo;
    bool hasAudio;
    int width;  // upright
    int height;
};

const Case kFiles[] = {
    {"h264_bframes.mp4", true, true, false, 96, 64},
    {"h264_bframes.mkv", true, true, false, 96, 64},
    {"mpeg4.avi", true, true, false, 96, 64},
    {"mpeg1.mpg", true, true, false, 96, 64},
    {"mpeg2.mpg", true, true, false, 96, 64},
    {"mpeg2_interlaced.ts", true, true, false, 96, 64},
    {"wmv2.asf", true, true, false, 96, 64},
    {"mjpeg.mov", true, true, false, 96, 64},
    {"vp9.webm", true, true, false, 96, 64},
    {"hevc.mkv", true, true, false, 96, 64},
    {"h264_10bit.mkv", true, true, false, 96, 64},
    {"h263.3gp", true, true, false, 128, 96},
    {"flv1.flv", true, true, false, 96, 64},
    {"theora.ogv", true, true, false, 96, 64},
    {"odd_size.mkv", true, true, false, 33, 17},
    {"h264_opengop.mkv", true, true, false, 96, 64},
    {"vfr.mkv", true, true, false, 96, 64},
    {"offset.mkv", true, true, false, 96, 64},
    {"editlist.mp4", true, true, false, 96, 64},
    {"rotate90.mp4", true, true, false, 64, 96},
    {"with_audio.mp4", true, true, true, 96, 64},
    {"ntsc.mp4", true, true, false, 96, 64},
    {"film.mkv", true, true, false, 96, 64},
    {"audio.m4a", true, false, true, 0, 0},
    {"audio.wav", true, false, true, 0, 0},
    {"text.txt", false, false, false, 0, 0},
    {"empty.mp4", false, false, false, 0, 0},
    {"truncated.mp4", false, false, false, 0, 0},
    {"noise.avi", false, false, false, 0, 0},
    {"still.png", false, false, false, 0, 0},
    {"still.jpg", false, false, false, 0, 0},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string caseName(const testing::TestParamInfo<Case>& info) {
    std::string s = info.param.name;
    std::replace_if(s.begin(), s.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return s;
}

class EveryFile : public testing::TestWithParam<Case> {};

TEST_P(EveryFile, OpensAsFfmpegDoes) {
    const Case& c = GetParam();
    const std::string path = media(c.name);
    ASSERT_EQ(VideoFile::IsVideoFile(path), c.isVideo);
    VideoFile v;
    if (!c.isVideo) {
        EXPECT_THROW(v.OpenFile(path), VideoError);
        return;
    }
    ASSERT_TRUE(v.OpenFile(path));
    EXPECT_EQ(v.HasVideo(), c.hasVideo);
    EXPECT_EQ(v.HasAudio(), c.hasAudio);
    EXPECT_EQ(v.FrameWidth(), c.width);
    EXPECT_EQ(v.FrameHeight(), c.height);
    EXPECT_EQ(v.AudioExtraValue(), 0);
    if (!c.hasVideo) {
        EXPECT_EQ(v.FrameCount(), 0);
        EXPECT_TRUE(v.ReadFrame().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Media, EveryFile, testing::ValuesIn(kFiles), caseName);

class EveryVideo : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        expected_ = ffmpegFrames(GetParam().name);
        ASSERT_FALSE(expected_.empty());
        ASSERT_TRUE(video_.OpenFile(media(GetParam().name)));
    }
    std::vector<test::FfFrame> expected_;
    VideoFile video_;
};

TEST_P(EveryVideo, SequentialReadDeliversEveryFrameOnce) {
    ASSERT_EQ(video_.FrameCount(), int(expected_.size()));
    EXPECT_EQ(video_.CurrentFrame(), 0);
    int lastTime = -1;
    for (size_t i = 0; i < expected_.size(); ++i) {
        VideoFrame f = video_.ReadFrame();
        ASSERT_FALSE(f.empty()) << "frame " << i + 1;
        EXPECT_EQ(pictureMd5(f), expected_[i].md5) << "frame " << i + 1;
        EXPECT_EQ(video_.CurrentFrame(), int(i + 1));
        EXPECT_EQ(f.number(), int(i + 1));
        EXPECT_EQ(f.timeMs(), video_.CurrentTime());
        EXPECT_GT(video_.CurrentTime(), lastTime) << "frame " << i + 1;
        EXPECT_NEAR(video_.CurrentTime(), expected_[i].ms, 1.0) << "frame " << i + 1;
        lastTime = video_.CurrentTime();
        EXPECT_EQ(f.width(), GetParam().width);
        EXPECT_EQ(f.height(), GetParam().height);
    }
    EXPECT_EQ(video_.FrameTime(1), 0);
    EXPECT_LT(lastTime, video_.VideoDuration());
    // Past the end: nothing, and the position reads as the end.
    for (int k = 0; k < 2; ++k) {
        EXPECT_TRUE(video_.ReadFrame().empty());
        EXPECT_EQ(video_.CurrentFrame(), video_.FrameCount() + 1);
        EXPECT_EQ(video_.CurrentTime(), video_.VideoDuration());
    }
    // And a seek brings it back.
    video_.SeekTime(0);
    VideoFrame first = video_.ReadFrame();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(pictureMd5(first), expected_[0].md5);
    EXPECT_EQ(video_.CurrentFrame(), 1);
}

// The picture the check decodes from the start, which a window shows while the
// frame table is still being made, is the first frame reading delivers.
TEST_P(EveryVideo, CheckedFirstPictureIsTheFirstFrame) {
    VideoFrame first;
    ASSERT_TRUE(VideoFile::IsVideoFile(media(GetParam().name), &first));
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(pictureMd5(first), expected_[0].md5);
    EXPECT_EQ(first.number(), 1);
    EXPECT_EQ(first.timeMs(), 0);
    EXPECT_EQ(first.width(), GetParam().width);
    EXPECT_EQ(first.height(), GetParam().height);
}

TEST_P(EveryVideo, SeekLandsOnTheExactFrame) {
    const int n = video_.FrameCount();
    ASSERT_EQ(n, int(expected_.size()));
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 1);
    std::vector<int> reversed(order.rbegin(), order.rend());
    std::vector<int> shuffled = order;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(42));

    for (const auto* seq : {&shuffled, &reversed}) {
        for (int number : *seq) {
            video_.SeekTime(video_.FrameTime(number));
            VideoFrame f = video_.ReadFrame();
            ASSERT_FALSE(f.empty()) << "frame " << number;
            EXPECT_EQ(video_.CurrentFrame(), number);
            EXPECT_EQ(f.number(), number);
            EXPECT_EQ(pictureMd5(f), expected_[number - 1].md5) << "frame " << number;
            // Reading on from a seek continues in order.
            if (number < n) {
                VideoFrame next = video_.ReadFrame();
                ASSERT_FALSE(next.empty());
                EXPECT_EQ(pictureMd5(next), expected_[number].md5) << "frame after " << number;
            }
        }
    }
}

TEST_P(EveryVideo, SeekBetweenFramesTakesTheEarlierOne) {
    const int n = video_.FrameCount();
    ASSERT_GE(n, 3);
    // Just before a frame's time: the frame before it. Before the first: the first.
    video_.SeekTime(video_.FrameTime(3) - 1);
    video_.ReadFrame();
    EXPECT_EQ(video_.CurrentFrame(), 2);
    video_.SeekTime(-5000);
    video_.ReadFrame();
    EXPECT_EQ(video_.CurrentFrame(), 1);
    video_.SeekTime(video_.VideoDuration() + 1000);
    video_.ReadFrame();
    EXPECT_EQ(video_.CurrentFrame(), n);
}

std::vector<Case> videoCases() {
    std::vector<Case> v;
    for (const Case& c : kFiles)
        if (c.hasVideo) v.push_back(c);
    return v;
}

INSTANTIATE_TEST_SUITE_P(Media, EveryVideo, testing::ValuesIn(videoCases()), caseName);

TEST(VideoFileValues, DescribeTheTracks) {
    VideoFile v;
    ASSERT_TRUE(v.OpenFile(media("with_audio.mp4")));
    EXPECT_EQ(v.FrameCount(), 50);
    EXPECT_EQ(v.VideoDuration(), 2000);
    EXPECT_DOUBLE_EQ(v.FrameRate(), 25.0);
    EXPECT_GT(v.VideoBitRate(), 0);
    EXPECT_NE(v.VideoFormatString().find("H.264"), std::string::npos);
    EXPECT_NE(v.AudioFormatString().find("AAC"), std::string::npos);
    EXPECT_EQ(v.AudioFormatTag(), 0xFF);
    EXPECT_EQ(v.AudioFrequency(), 44100);
    EXPECT_EQ(v.AudioChannels(), 1);
    EXPECT_NEAR(v.AudioDuration(), 2000, 50);
    EXPECT_NEAR(v.AudioBitRate(), 64, 16);

    ASSERT_TRUE(v.OpenFile(media("audio.wav")));
    EXPECT_FALSE(v.HasVideo());
    EXPECT_EQ(v.AudioFormatTag(), 1);
    EXPECT_EQ(v.AudioFrequency(), 22050);
    EXPECT_EQ(v.AudioChannels(), 2);
    EXPECT_EQ(v.AudioSamplesCount(), 22050);
    EXPECT_EQ(v.AudioDuration(), 1000);
    EXPECT_EQ(v.AudioBitRate(), 705);
}

TEST(VideoFileValues, FrameRatesAsPeopleSayThem) {
    const std::vector<std::pair<const char*, double>> cases = {
        {"with_audio.mp4", 25.0}, {"ntsc.mp4", 29.97}, {"film.mkv", 23.976}, {"rate2000.mp4", 2000.0},
        // The header names 25 a second, but gaps of two and three periods make the
        // frames play at 49 frames after the first in 2.72 s.
        {"vfr.mkv", 18.015}};
    for (const auto& [name, rate] : cases) {
        VideoFile v;
        ASSERT_TRUE(v.OpenFile(media(name)));
        EXPECT_EQ(v.FrameRate(), rate) << name;
    }
}

TEST(VideoFileValues, TimesCountFromTheFirstFrame) {
    // The container starts this video at 1.5 s; the user's times start at 0.
    VideoFile v;
    ASSERT_TRUE(v.OpenFile(media("offset.mkv")));
    v.ReadFrame();
    EXPECT_EQ(v.CurrentTime(), 0);
    v.ReadFrame();
    EXPECT_EQ(v.CurrentTime(), 40);
    EXPECT_EQ(v.VideoDuration(), 2000);
}

TEST(VideoFileValues, VariableFrameRateKeepsTrueTimes) {
    // Gaps of one, two and three frame periods: times are the file's, not a count.
    VideoFile v;
    ASSERT_TRUE(v.OpenFile(media("vfr.mkv")));
    std::set<int> gaps;
    int last = 0;
    for (int n = 0; n < v.FrameCount(); ++n) {
        v.ReadFrame();
        if (n) gaps.insert(v.CurrentTime() - last);
        last = v.CurrentTime();
    }
    EXPECT_EQ(gaps, (std::set<int>{40, 80, 120}));
}

// At 2000 frames a second two frames share each millisecond: a seek to a frame's
// exact time, or to its number, lands on that very frame, never its neighbour.
TEST(VideoFileValues, SeeksAboveAThousandFramesASecondAreExact) {
    const std::vector<test::FfFrame> expected = ffmpegFrames("rate2000.mp4");
    VideoFile v;
    ASSERT_TRUE(v.OpenFile(media("rate2000.mp4")));
    const int n = v.FrameCount();
    ASSERT_EQ(n, int(expected.size()));
    ASSERT_EQ(v.FrameTime(2), v.FrameTime(3));  // the fault's ground: shown times are shared
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    const std::pair<const char*, std::function<void(int)>> seeks[] = {
        {"by time", [&](int number) { v.SeekTime(v.ExactFrameTime(number)); }},
        {"by number", [&](int number) { v.SeekFrame(number); }},
    };
    for (const auto& [how, seek] : seeks) {
        for (int number : order) {
            seek(number);
            VideoFrame f = v.ReadFrame();
            ASSERT_FALSE(f.empty()) << how << " " << number;
            EXPECT_EQ(f.number(), number) << how;
            EXPECT_EQ(pictureMd5(f), expected[number - 1].md5) << how << " " << number;
        }
    }
}

// Where the frame table is read from the whole file (a scan of every packet, or the
// walk through Matroska's block headers), the opening's own listener hears it
// climb and end at 100, and the process-wide listener hears nothing of it; where
// the container's tables serve at once, nothing is said.
TEST(VideoFileValues, AnOpeningTellsItsOwnListenerHowFarItHasCome) {
    const bool cacheWas = indexCacheEnabled();
    setIndexCacheEnabled(false);  // a table kept from another run would be read at once
    std::vector<int> elsewhere;
    setScanProgress([&](int p) { elsewhere.push_back(p); });
    struct Case {
        const char* name;
        bool told;
    };
    for (const Case c : {Case{"mpeg4.avi", true}, Case{"h264_400frames.mkv", true}, Case{"h264_bframes.mp4", false}}) {
        std::vector<int> heard;
        VideoFile v;
        ASSERT_TRUE(v.OpenFile(media(c.name), nullptr, [&](int p) { heard.push_back(p); })) << c.name;
        if (!c.told) {
            EXPECT_TRUE(heard.empty()) << c.name;
            continue;
        }
        ASSERT_FALSE(heard.empty()) << c.name;
        EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end())) << c.name;
        EXPECT_EQ(heard.back(), 100) << c.name;
        EXPECT_LT(heard.front(), 100) << c.name;
    }
    EXPECT_TRUE(elsewhere.empty());
    setScanProgress({});
    setIndexCacheEnabled(cacheWas);
}

TEST(VideoFileValues, ClosedAndReopened) {
    VideoFile v;
    ASSERT_TRUE(v.OpenFile(media("h264_bframes.mp4")));
    v.ReadFrame();
    v.CloseFile();
    EXPECT_FALSE(v.IsOpen());
    EXPECT_FALSE(v.HasVideo());
    EXPECT_TRUE(v.ReadFrame().empty());
    ASSERT_TRUE(v.OpenFile(media("mpeg2.mpg")));
    EXPECT_EQ(v.CurrentFrame(), 0);
    v.ReadFrame();
    EXPECT_EQ(v.CurrentFrame(), 1);
}

TEST(VideoFileValues, ErrorsNameTheFile) {
    VideoFile v;
    try {
        v.OpenFile(media("does-not-exist.mp4"));
        FAIL() << "opened a missing file";
    } catch (const VideoError& e) {
        EXPECT_NE(std::string(e.what()).find("does-not-exist.mp4"), std::string::npos) << e.what();
    }
}

}  // namespace

namespace {

std::string copyTo(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return to;
}

TEST(VideoFileRobustness, NonAsciiPathOpensLikeAnyOther) {
    const test::ScratchDir dir;
    const std::string path = copyTo(media("h264_bframes.mkv"), dir / "vidéo über ünïcode.mkv");
    EXPECT_TRUE(VideoFile::IsVideoFile(path));
    VideoFile v;
    ASSERT_TRUE(v.OpenFile(path));
    EXPECT_EQ(v.FrameCount(), 50);
    EXPECT_FALSE(v.ReadFrame().empty());
}

// Damaged files: whatever the bytes, the engine answers, reads to an end and seeks
// without crashing or hanging, and keeps its promises about numbering.
class DamagedFile : public testing::TestWithParam<const char*> {};

TEST_P(DamagedFile, NeverCrashes) {
    std::ifstream in(media(GetParam()), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::mt19937 rng(7);
    const test::ScratchDir dir;
    for (int round = 0; round < 8; ++round) {
        std::string damaged = bytes;
        std::uniform_int_distribution<size_t> at(damaged.size() / 8, damaged.size() - 1);
        for (int k = 0; k < 20; ++k) damaged[at(rng)] = char(rng());
        if (round == 7) damaged.resize(damaged.size() / 2);  // cut short too
        const std::string path = dir / ("damaged_" + std::to_string(round) + "_" + GetParam());
        std::ofstream(path, std::ios::binary) << damaged;

        VideoFile::IsVideoFile(path);
        VideoFile v;
        try {
            v.OpenFile(path);
        } catch (const VideoError&) {
            continue;
        }
        // Frames come in order under their numbers; a picture that cannot be decoded
        // leaves its number out, and is counted.
        int read = 0, last = 0;
        for (VideoFrame f; !(f = v.ReadFrame()).empty(); last = f.number()) {
            ++read;
            EXPECT_EQ(f.number(), v.CurrentFrame());
            EXPECT_GT(f.number(), last);
        }
        EXPECT_LE(read + v.SkippedPictures(), v.FrameCount());
        EXPECT_EQ(v.CurrentFrame(), v.FrameCount() + 1);
        for (int n = v.FrameCount(); n >= 1; n -= 7) {
            v.SeekTime(v.FrameTime(n));
            VideoFrame f = v.ReadFrame();
            if (f.empty()) continue;
            EXPECT_EQ(f.number(), v.CurrentFrame());
            EXPECT_GE(f.number(), n);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Media, DamagedFile,
                         testing::Values("h264_bframes.mp4", "h264_bframes.mkv", "mpeg2_interlaced.ts", "mpeg4.avi",
                                         "vp9.webm"),
                         [](const auto& info) {
                             std::string s = info.param;
                             std::replace(s.begin(), s.end(), '.', '_');
                             return s;
                         });

}  // namespace
