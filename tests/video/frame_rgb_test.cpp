// The RGB picture against ffmpeg's own conversion of the same frame.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "media.h"
#include "video/video_file.h"

using namespace framesift;
using framesift::test::media;

namespace {

std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Diff {
    double mean = 0;
    int max = 0;
};

Diff compare(const RgbImage& img, const std::vector<uint8_t>& ref) {
    Diff d;
    long long sum = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        int e = std::abs(int(img.pixels[i]) - int(ref[i]));
        sum += e;
        d.max = std::max(d.max, e);
    }
    d.mean = double(sum) / double(ref.size());
    return d;
}

struct BarCase {
    const char* name;
    int width, height;
};

class ColourBars : public testing::TestWithParam<BarCase> {};

TEST_P(ColourBars, MatchFfmpegsConversion) {
    const BarCase& c = GetParam();
    VideoFile v;
    ASSERT_TRUE(v.OpenFile(media(c.name)));
    RgbImage img = v.ReadFrame().toRgb();
    ASSERT_EQ(img.width, c.width);
    ASSERT_EQ(img.height, c.height);
    const auto ref = readAll(media(c.name) + ".rgb");
    ASSERT_EQ(img.pixels.size(), ref.size());
    Diff d = compare(img, ref);
    EXPECT_LT(d.mean, 0.5) << c.name;
    EXPECT_LE(d.max, 3) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Media, ColourBars,
                         testing::Values(BarCase{"bars_601.mkv", 320, 240}, BarCase{"bars_709.mkv", 320, 240},
                                         BarCase{"bars_untagged_hd.mkv", 1280, 720},
                                         BarCase{"bars_untagged_sd.mkv", 320, 240},
                                         BarCase{"bars_full.mkv", 320, 240}, BarCase{"bars_10bit.mkv", 320, 240}),
                         [](const auto& info) {
                             std::string s = info.param.name;
                             return s.substr(0, s.find('.'));
                         });

TEST(RgbConversion, WrongMatrixWouldShow) {
    // The HD bars read with the SD matrix differ visibly: the matrix matters.
    VideoFile v;
    ASSERT_TRUE(v.OpenFile(media("bars_709.mkv")));
    RgbImage as709 = v.ReadFrame().toRgb();
    const auto as601 = readAll(media("bars_601.mkv") + ".rgb");
    EXPECT_GT(compare(as709, as601).max, 10);
}

TEST(RgbConversion, RotatedVideoComesUpright) {
    VideoFile v;
    ASSERT_TRUE(v.OpenFile(media("rotate90.mp4")));
    VideoFrame f = v.ReadFrame();
    EXPECT_EQ(f.codedWidth(), 96);
    EXPECT_EQ(f.width(), 64);
    EXPECT_EQ(f.height(), 96);
    RgbImage img = f.toRgb();
    ASSERT_EQ(img.width, 64);
    ASSERT_EQ(img.height, 96);
    const auto ref = readAll(media("rotate90.mp4") + ".rgb");
    ASSERT_EQ(img.pixels.size(), ref.size());
    Diff d = compare(img, ref);
    // ffmpeg turns the planes before it converts, we after: chroma is
    // interpolated along the other axis, a few levels apart at most.
    EXPECT_LT(d.mean, 0.5);
    EXPECT_LE(d.max, 6);
}

TEST(RgbConversion, EmptyFrameIsAnError) {
    EXPECT_THROW(VideoFrame().toRgb(), std::runtime_error);
}

}  // namespace
