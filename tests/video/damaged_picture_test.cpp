// A picture the decoder refuses is skipped and counted, as ffmpeg skips it, and the
// video goes on. Each file holds one flipped byte inside one picture, placed where
// the decoder answers with an error of its own rather than a damaged picture.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>

#include "export/extractor.h"
#include "media.h"
#include "tests/common/scratch_dir.h"
#include "video/ffmpeg_util.h"
#include "video/packet_decoder.h"
#include "video/video_errors.h"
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

// The pictures of `v` from frame `start` to the end, as their MD5 sums; checks that
// they come under their own numbers.
std::vector<std::string> picturesFrom(VideoFile& v, int start) {
    v.SeekFrame(start);
    std::vector<std::string> pictures;
    int number = start;
    for (VideoFrame f; !(f = v.ReadFrame()).empty(); ++number) {
        EXPECT_EQ(f.number(), number) << "from frame " << start;
        pictures.push_back(pictureMd5(f));
    }
    return pictures;
}

// The first frame from `first` on where two readings differ; 0 where they agree.
int firstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b, int first = 1) {
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i)
        if (i >= a.size() || i >= b.size() || a[i] != b[i]) return first + int(i);
    return 0;
}

// A damaged H.264 picture is decoded, not refused, and it is the same picture every
// time, with every core decoding and wherever decoding starts. Concealment of the
// damaged blocks, racing the threads that decode the pictures it copies from, gave
// other pictures from run to run: the shares of a split run did not add up to one
// run, and a resumed run mixed two decodings.
TEST(DamagedPicture, DamagedH264PicturesAreTheSameEveryTime) {
    const std::string path = media("h264_concealed.mkv");
    VideoFile v;
    ASSERT_TRUE(v.OpenFile(path));
    ASSERT_EQ(v.FrameCount(), 50);
    const std::vector<std::string> one = picturesFrom(v, 1);
    ASSERT_EQ(one.size(), 50u);

    // Whole readings by fresh engines, their threads timed by whatever else runs.
    for (int run = 2; run <= 10; ++run) {
        VideoFile again;
        ASSERT_TRUE(again.OpenFile(path));
        EXPECT_EQ(firstDifference(picturesFrom(again, 1), one), 0) << "reading " << run << " differs at this frame";
    }
    // From frames a share of a split run starts at: key frames, frames between
    // them (the pictures before, which nothing shows, partly left undecoded),
    // after damaged pictures and before them.
    for (const int start : {26, 13, 40, 2, 50, 1}) {
        const std::vector<std::string> tail(one.begin() + start - 1, one.end());
        EXPECT_EQ(firstDifference(picturesFrom(v, start), tail, start), 0) << "from frame " << start;
    }
    EXPECT_EQ(v.SkippedPictures(), 0);

    // The pictures no damage reaches are ffmpeg's. Reached: in the first group of
    // pictures a damaged P picture and all that follow from it, in the second three
    // damaged B pictures, which nothing refers to.
    const std::vector<test::FfFrame> expected = ffmpegFrames("h264_concealed.mkv");
    ASSERT_EQ(expected.size(), 50u);
    const auto reached = [](int n) { return (n >= 5 && n <= 25) || n == 30 || n == 31 || n == 37 || n == 43; };
    for (int n = 1; n <= 50; ++n)
        if (!reached(n)) EXPECT_EQ(one[std::size_t(n - 1)], expected[std::size_t(n - 1)].md5) << "frame " << n;

    // What the damage leaves undecoded is black, not green (zero chroma) nor what
    // the buffer held before: frame 7's bottom rows, in full.
    v.SeekFrame(7);
    const VideoFrame seven = v.ReadFrame();
    ASSERT_EQ(seven.number(), 7);
    const AVFrame* f = seven.avFrame();
    ASSERT_EQ(f->format, AV_PIX_FMT_YUV420P);
    for (int plane = 0; plane < 3; ++plane) {
        const int height = plane == 0 ? f->height : (f->height + 1) / 2, width = plane == 0 ? f->width : (f->width + 1) / 2;
        const uint8_t* row = f->data[plane] + std::ptrdiff_t(height - 1) * f->linesize[plane];
        const int black = plane == 0 ? 16 : 128;
        EXPECT_EQ(std::count(row, row + width, black), width) << "plane " << plane;
    }
}

// An extraction writes every other picture under its own number, leaves the damaged
// frame's out without calling it a failure, and reports the skip.
TEST(DamagedPicture, ExtractionGoesOnAndSaysSo) {
    for (const Damaged& c : kDamaged) {
        SCOPED_TRACE(c.name);
        const test::ScratchDir scratch;
        const std::string out = scratch.path();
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
    }
}

}  // namespace

// A read error of the file (the disk's, not the video's damage) is no end of the
// video: decoding stops with an error naming the file, rather than ending as if
// the video were shorter and the missing frames counted as damaged pictures.
// The file is read through a source that fails once half of it has been read.
TEST(DamagedPicture, ReadErrorIsAFailureNotAnEnd) {
    std::FILE* f = std::fopen(media("h264_bframes.mp4").c_str(), "rb");
    ASSERT_TRUE(f);
    std::vector<uint8_t> bytes(fs::file_size(media("h264_bframes.mp4")));
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);

    struct Source {
        const std::vector<uint8_t>* bytes;
        int64_t at = 0;
        int64_t failFrom = 0;
    } source{&bytes, 0, INT64_MAX};  // the header reads well; the failure comes later
    auto read = [](void* opaque, uint8_t* buf, int size) -> int {
        auto* s = static_cast<Source*>(opaque);
        if (s->at >= s->failFrom) return AVERROR(EIO);
        const int64_t end = std::min<int64_t>(s->failFrom, int64_t(s->bytes->size()));
        if (s->at >= end) return AVERROR_EOF;
        const int n = int(std::min<int64_t>(size, end - s->at));
        std::memcpy(buf, s->bytes->data() + s->at, n);
        s->at += n;
        return n;
    };
    auto seek = [](void* opaque, int64_t offset, int whence) -> int64_t {
        auto* s = static_cast<Source*>(opaque);
        if (whence == AVSEEK_SIZE) return int64_t(s->bytes->size());
        if (whence != SEEK_SET) return -1;
        s->at = offset;
        return offset;
    };
    constexpr int kBuffer = 4096;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
    AVIOContext* io = avio_alloc_context(buffer, kBuffer, 0, &source, read, nullptr, seek);
    ASSERT_TRUE(io);
    AVFormatContext* fmt = avformat_alloc_context();
    fmt->pb = io;
    ASSERT_EQ(avformat_open_input(&fmt, nullptr, nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
    const int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(stream, 0);
    source.failFrom = int64_t(bytes.size() / 2);

    int pictures = 0;
    std::string error;
    {
        PacketDecoder decoder(fmt, stream, "disk/clip.mp4");
        ff::Frame frame = ff::makeFrame();
        try {
            while (decoder.next(frame.get())) {
                ++pictures;
                av_frame_unref(frame.get());
            }
        } catch (const VideoError& e) {
            error = e.what();
        }
    }
    avformat_close_input(&fmt);
    av_freep(&io->buffer);
    avio_context_free(&io);

    EXPECT_GT(pictures, 0);
    EXPECT_LT(pictures, 50);
    EXPECT_NE(error.find("disk/clip.mp4"), std::string::npos) << error;
    EXPECT_NE(error.find("Input/output error"), std::string::npos) << error;
}
