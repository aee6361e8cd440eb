// The RGB picture against ffmpeg's own conversion of the same frame, the same
// picture written into callers' rows in each layout and turn, and the luma of
// the planes JPEG is made from against it.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

#include "media.h"
#include "video/ffmpeg_util.h"
#include "video/video_file.h"
#include "video/yuv_to_rgb.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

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
    std::uint8_t row[3];
    EXPECT_THROW(VideoFrame().toPixels(row, 3, PixelLayout::Rgb24), std::runtime_error);
}

// Noise on every plane: every pixel differs from its neighbours, so a pixel put
// in the wrong place shows.
ff::Frame noiseFrame(AVPixelFormat fmt, int w, int h) {
    ff::Frame f = ff::makeFrame(fmt, w, h);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
    std::mt19937 rng(unsigned(w * 31 + h));
    for (int p = 0; p < 4 && f->data[p]; ++p) {
        const int rows = p == 1 || p == 2 ? AV_CEIL_RSHIFT(h, d->log2_chroma_h) : h;
        for (int i = 0; i < rows * f->linesize[p]; ++i) f->data[p][i] = std::uint8_t(rng());
    }
    return f;
}

// The upright picture, turned clockwise from `coded` by hand, in `layout`.
std::vector<std::uint8_t> turned(const RgbImage& coded, int rotation, PixelLayout layout) {
    const bool swap = rotation % 180 != 0;
    const int w = swap ? coded.height : coded.width, h = swap ? coded.width : coded.height;
    const int bytes = bytesPerPixel(layout);
    std::vector<std::uint8_t> out(std::size_t(w) * h * bytes);
    for (int y = 0; y < coded.height; ++y)
        for (int x = 0; x < coded.width; ++x) {
            int ux = x, uy = y;
            if (rotation == 90) ux = coded.height - 1 - y, uy = x;
            if (rotation == 180) ux = coded.width - 1 - x, uy = coded.height - 1 - y;
            if (rotation == 270) ux = y, uy = coded.width - 1 - x;
            const std::uint8_t* s = coded.row(y) + 3 * x;
            std::uint8_t* d = out.data() + (std::size_t(uy) * w + ux) * bytes;
            if (layout == PixelLayout::Rgb24) {
                d[0] = s[0], d[1] = s[1], d[2] = s[2];
            } else {
                d[0] = s[2], d[1] = s[1], d[2] = s[0];
                if (bytes == 4) d[3] = 255;
            }
        }
    return out;
}

// Every turn in every layout, into rows top-down and bottom-up with bytes between
// them: each pixel lands where the unturned picture, turned by hand, has it, and
// the bytes between rows are left alone. Through our own conversion and through
// libswscale's (4:1:0), at sizes that are neither even nor whole bands of rows.
TEST(RgbConversion, IntoCallersRowsInEveryLayoutAndTurn) {
    constexpr std::uint8_t kGap = 0xA5;
    constexpr int kGapBytes = 5;
    for (AVPixelFormat fmt : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV410P})
        for (auto [cw, ch] : {std::pair{37, 40}, std::pair{50, 7}}) {
            const ff::Frame f = noiseFrame(fmt, cw, ch);
            const RgbImage coded = VideoFrame(f.get(), 0, 1, 0).toRgb();
            for (int rotation : {0, 90, 180, 270})
                for (PixelLayout layout : {PixelLayout::Rgb24, PixelLayout::Bgr24, PixelLayout::Bgrx32})
                    for (bool bottomUp : {false, true}) {
                        SCOPED_TRACE(std::string(av_get_pix_fmt_name(fmt)) + " " + std::to_string(cw) + "x" +
                                     std::to_string(ch) + " turned " + std::to_string(rotation) + " layout " +
                                     std::to_string(int(layout)) + (bottomUp ? " bottom-up" : ""));
                        const VideoFrame frame(f.get(), rotation, 1, 0);
                        const int w = frame.width(), h = frame.height(), rowBytes = w * bytesPerPixel(layout);
                        const std::ptrdiff_t stride = rowBytes + kGapBytes;
                        std::vector<std::uint8_t> rows(std::size_t(stride) * h, kGap);
                        if (bottomUp)
                            frame.toPixels(rows.data() + (h - 1) * stride, -stride, layout);
                        else
                            frame.toPixels(rows.data(), stride, layout);

                        const std::vector<std::uint8_t> want = turned(coded, rotation, layout);
                        for (int y = 0; y < h; ++y) {
                            const std::uint8_t* got = rows.data() + (bottomUp ? h - 1 - y : y) * stride;
                            ASSERT_TRUE(std::equal(got, got + rowBytes, want.data() + std::size_t(y) * rowBytes))
                                << "row " << y;
                            ASSERT_TRUE(std::all_of(got + rowBytes, got + stride, [](auto b) { return b == kGap; }))
                                << "after row " << y;
                        }
                        // toRgb, which the other encoders take, is the same picture.
                        if (layout == PixelLayout::Rgb24 && !bottomUp) {
                            EXPECT_TRUE(frame.toRgb().pixels == want);
                        }
                    }
        }
}

// Bars of saturated colours, sharp edged and side by side, under noise: chroma
// at its extremes next to its opposite, where the upsampled chroma overshoots,
// and in between colours that RGB holds without clipping.
ff::Frame barFrame(int w, int h, AVColorRange range, AVColorSpace matrix) {
    ff::Frame f = ff::makeFrame(AV_PIX_FMT_YUV420P, w, h);
    f->color_range = range;
    f->colorspace = matrix;
    std::mt19937 rng(unsigned(w * 7 + h));
    std::normal_distribution<double> noise(0, 3);
    auto code = [&](double v) { return std::uint8_t(std::clamp(int(std::lround(v + noise(rng))), 0, 255)); };
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f->data[0][y * f->linesize[0] + x] = code(40 + 150.0 * ((x / 3 + y) % 7) / 6);
    static const int kChroma[][2] = {{255, 128}, {30, 230}, {128, 128}, {240, 20}, {0, 255}, {150, 110}, {90, 160}};
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const int* c = kChroma[(x / 2 + y / 3) % 7];
            f->data[1][y * f->linesize[1] + x] = code(c[0]);
            f->data[2][y * f->linesize[2] + x] = code(c[1]);
        }
    return f;
}

// JPEG's luma is the luma of the RGB pixel: each within a level of the
// luma of the RGB picture, wherever that picture did not clip, in every range
// and matrix (BT.601 needs only a rescale, BT.709 the chroma too) and at sizes
// odd and even, down to the smallest chroma planes taken.
TEST(JpegPlanes, LumaIsTheLumaOfTheRgbPicture) {
    struct Case {
        int width, height;
        AVColorRange range;
        AVColorSpace matrix;
    };
    const Case cases[] = {
        {64, 36, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},   {33, 17, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},
        {13, 14, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709},   {98, 55, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709},
        {64, 36, AVCOL_RANGE_MPEG, AVCOL_SPC_BT470BG}, {37, 15, AVCOL_RANGE_JPEG, AVCOL_SPC_BT470BG},
        {41, 23, AVCOL_RANGE_MPEG, AVCOL_SPC_BT2020_NCL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + av_color_range_name(c.range) +
                     " " + av_color_space_name(c.matrix));
        const ff::Frame f = barFrame(c.width, c.height, c.range, c.matrix);
        ASSERT_TRUE(yuvToJpeg420Takes(f->format, f->width, f->height));
        const int cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
        std::vector<std::uint8_t> y(std::size_t(c.width) * c.height), cb(std::size_t(cw) * ch), cr(cb.size());
        std::uint8_t* planes[3] = {y.data(), cb.data(), cr.data()};
        const int strides[3] = {c.width, cw, cw};
        const YuvColour colour = colourOf(*f);
        yuvToJpeg420(*f, colour.matrix, colour.fullRange, planes, strides);

        const RgbImage rgb = VideoFrame(f.get(), 0, 1, 0).toRgb();
        int compared = 0;
        double sum = 0, worst = 0;
        for (int row = 0; row < c.height; ++row)
            for (int x = 0; x < c.width; ++x) {
                const std::uint8_t* p = rgb.row(row) + 3 * x;
                if (std::min({p[0], p[1], p[2]}) == 0 || std::max({p[0], p[1], p[2]}) == 255) continue;
                const double want = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
                const double off = std::abs(y[std::size_t(row) * c.width + x] - want);
                worst = std::max(worst, off);
                sum += off;
                ++compared;
            }
        ASSERT_GT(compared, c.width * c.height / 3) << "too few pixels unclipped to tell";
        // Half a level from rounding the luma, half from rounding the RGB, and
        // what float arithmetic adds to each.
        EXPECT_LE(worst, 1.05);
        EXPECT_LT(sum / compared, 0.4);
    }
}

}  // namespace
