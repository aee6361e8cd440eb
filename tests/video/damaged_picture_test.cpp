// A picture the decoder refuses is skipped and counted, as ffmpeg skips it, and the
// video goes on. Each file holds one flipped byte inside one picture, placed where
// the decoder answers with an error of its own rather than a damaged picture.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <numeric>

#include "export/extractor.h"
#include "media.h"
#include "video/video_file.h"

using namespace framesift;
using framesift::test::ffmpegFrames;
using framesift::test::media;
using framesift::test::pictureMd5;
namespace fs = std::filesystem;

namespace {

const struct Damaged {
    const char* name;
    int frames;   // in the index
    int damaged;  // the frame whose picture cannot be decoded
} kDamaged[] = {
    {"prores_damaged.mov", 25, 7},  // ProRes: "Operation not permitted"
    {"flv1_damaged.flv", 25, 4},    // H.263 in FLV: "Invalid argument"
};

// The frame numbers left once `damaged` is out.
std::vector<int> numbersWithout(int frames, int damaged) {
    std::vector<int> numbers(frames);
    std::iota(numbers.begin(), numbers.end(), 1);
    numbers.erase(numbers.begin() + damaged - 1);
    return numbers;
}

TEST(DamagedPicture, SkippedCountedAndTheRestUnderTheirNumbers) {
    for (const Damaged& c : kDamaged) {
        SCOPED_TRACE(c.name);
        // ffmpeg's own pictures of the damaged file: all but the damaged one.
        const std::vector<test::FfFrame> expected = ffmpegFrames(c.name);
        ASSERT_EQ(int(expected.size()), c.frames - 1);
        EXPECT_TRUE(VideoFile::IsVideoFile(media(c.name)));

        VideoFile v;
        ASSERT_TRUE(v.OpenFile(media(c.name)));
        ASSERT_EQ(v.FrameCount(), c.frames);
        std::vector<int> numbers;
        std::vector<std::string> pictures;
        for (VideoFrame f; !(f = v.ReadFrame()).empty();) {
            numbers.push_back(f.number());
            pictures.push_back(pictureMd5(f));
            EXPECT_EQ(f.timeMs(), v.FrameTime(f.number()));
        }
        EXPECT_EQ(numbers, numbersWithout(c.frames, c.damaged));
        ASSERT_EQ(pictures.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(pictures[i], expected[i].md5) << "picture " << i + 1;
        EXPECT_EQ(v.SkippedPictures(), 1);

        // A seek onto the damaged frame gives the next; around it, seeks stay exact.
        auto pictureOf = [&](int number) { return expected[number < c.damaged ? number - 1 : number - 2].md5; };
        const int targets[] = {c.damaged, c.damaged + 1, c.damaged - 1, 1, c.frames, c.damaged};
        for (int target : targets) {
            v.SeekTime(v.FrameTime(target));
            VideoFrame f = v.ReadFrame();
            ASSERT_FALSE(f.empty()) << "seek to " << target;
            const int number = target == c.damaged ? target + 1 : target;
            EXPECT_EQ(f.number(), number) << "seek to " << target;
            EXPECT_EQ(v.CurrentFrame(), number);
            EXPECT_EQ(pictureMd5(f), pictureOf(number)) << "seek to " << target;
        }
    }
}

// The first picture cannot be decoded and none came before it. The file was refused
// as "not a video" while reading would have skipped that picture; now both agree.
TEST(DamagedPicture, FirstPictureDamagedIsStillAVideo) {
    const std::string path = media("prores_damaged_first.mov");
    EXPECT_TRUE(VideoFile::IsVideoFile(path));
    const std::vector<test::FfFrame> expected = ffmpegFrames("prores_damaged_first.mov");
    VideoFile v;
    ASSERT_TRUE(v.OpenFile(path));
    std::vector<std::string> pictures;
    for (VideoFrame f; !(f = v.ReadFrame()).empty();) pictures.push_back(pictureMd5(f));
    ASSERT_EQ(pictures.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(pictures[i], expected[i].md5) << "picture " << i + 1;
    EXPECT_EQ(v.SkippedPictures(), 1);
}

// A damaged H.264 picture is concealed, not refused, and the concealed pictures
// are ffmpeg's with one thread, every time and wherever decoding starts. Concealment
// that raced the decoding of the pictures it copies from gave other pictures from
// run to run: the shares of a split run did not add up to one run, and a resumed
// run mixed two decodings.
TEST(DamagedPicture, ConcealedPicturesAreTheSameEveryTime) {
    const std::vector<test::FfFrame> expected = ffmpegFrames("h264_concealed.mkv");
    ASSERT_EQ(expected.size(), 50u);
    // From the start, again and again; then from frames a share of a split run
    // starts at, after damaged pictures and before them.
    const int starts[] = {1, 1, 1, 1, 13, 26, 40, 2};
    VideoFile v;
    ASSERT_TRUE(v.OpenFile(media("h264_concealed.mkv")));
    ASSERT_EQ(v.FrameCount(), 50);
    for (const int start : starts) {
        v.SeekFrame(start);
        int number = start;
        for (VideoFrame f; !(f = v.ReadFrame()).empty(); ++number) {
            ASSERT_EQ(f.number(), number) << "from frame " << start;
            EXPECT_EQ(pictureMd5(f), expected[std::size_t(number - 1)].md5) << "frame " << number << " from frame " << start;
        }
        EXPECT_EQ(number, 51) << "from frame " << start;
    }
    EXPECT_EQ(v.SkippedPictures(), 0);
}

// An extraction writes every other picture under its own number, leaves the damaged
// frame's out without calling it a failure, and reports the skip.
TEST(DamagedPicture, ExtractionGoesOnAndSaysSo) {
    for (const Damaged& c : kDamaged) {
        SCOPED_TRACE(c.name);
        const std::string out = testing::TempDir() + "/damaged_extraction";
        fs::remove_all(out);
        fs::create_directories(out);
        ExtractRequest req;
        req.input = media(c.name);
        req.outputFolder = out;
        req.format = {PictureFormat::Bmp, ".bmp"};
        const std::atomic<bool> cancel{false};
        const ExtractResult r = FrameExtractor(2).run(req, cancel);
        EXPECT_TRUE(r.failures.empty()) << r.failures.front();
        EXPECT_EQ(r.written, c.frames - 1);
        EXPECT_EQ(r.skippedPictures, 1);
        const std::string folder = videoFolder(out, req.input);
        for (int n = 1; n <= c.frames; ++n)
            EXPECT_EQ(fs::exists(frameFileName(out, req.input, n, ".bmp")), n != c.damaged) << "frame " << n;
        fs::remove_all(out);
    }
}

}  // namespace
