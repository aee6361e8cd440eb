// The fast YUV -> RGB conversion against libswscale's accurate bicubic one, which
// it replaces for the common decoder formats: every format it takes, every colour
// matrix, both ranges, and sizes whose chroma planes end in a half column and a
// half row. The frames have sharp colour edges (where chroma siting and the
// upsampling filter show) under noise, and an edge in the last column and row.
// The frames go in through VideoFrame, so the choice of matrix from the frame's
// tags is checked too.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>

#include "video/ffmpeg_util.h"
#include "video/frame.h"
#include "video/yuv_to_rgb.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace framesift {
namespace {

struct MatrixCase {
    AVColorSpace tag;
    int swsMatrix;
    LumaWeights weights;
};
const MatrixCase kMatrices[] = {
    {AVCOL_SPC_BT470BG, SWS_CS_ITU601, kBt601},        {AVCOL_SPC_BT709, SWS_CS_ITU709, kBt709},
    {AVCOL_SPC_BT2020_NCL, SWS_CS_BT2020, kBt2020},    {AVCOL_SPC_SMPTE240M, SWS_CS_SMPTE240M, kSmpte240m},
    {AVCOL_SPC_FCC, SWS_CS_FCC, kFcc},
};

const AVPixelFormat kFormats[] = {
    AV_PIX_FMT_YUV420P,     AV_PIX_FMT_YUVJ420P,    AV_PIX_FMT_YUV422P,     AV_PIX_FMT_YUV444P, AV_PIX_FMT_NV12,
    AV_PIX_FMT_NV21,        AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P10LE,
};

struct Size {
    int w, h;
};
const Size kSizes[] = {{33, 17}, {64, 36}, {14, 14}, {3, 3}};

bool isJpegFormat(AVPixelFormat f) { return f == AV_PIX_FMT_YUVJ420P; }

// Saturated bars (10 to 90 % levels: inside what RGB can show even after the
// bicubic filter overshoots a one-pixel bar; far outside it libswscale's fixed
// point wraps round, black for white) one to four pixels wide, a different colour
// in the last column and the last row, and noise of a few levels on every plane.
ff::Frame makeFrame(AVPixelFormat fmt, Size size, const MatrixCase& m, bool full) {
    ff::Frame f = ff::makeFrame(fmt, size.w, size.h);
    f->colorspace = m.tag;
    f->color_range = full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    full = full || isJpegFormat(fmt);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
    const int depth = d->comp[0].depth;
    const double unit = double(1 << (depth - 8));
    const double maxCode = double((1 << depth) - 1);
    std::mt19937 rng(unsigned(fmt) * 131 + unsigned(size.w));
    std::normal_distribution<double> noise(0, 3.0 * unit);
    static const double bars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                      {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    const double kr = m.weights.kr, kb = m.weights.kb, kg = 1 - kr - kb;
    for (int c = 0; c < d->nb_components; ++c) {
        const AVComponentDescriptor& comp = d->comp[c];
        const int sw = c ? AV_CEIL_RSHIFT(size.w, d->log2_chroma_w) : size.w;
        const int sh = c ? AV_CEIL_RSHIFT(size.h, d->log2_chroma_h) : size.h;
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x) {
                int bar = (x + (x * x) / 7 + y / 3) % 8;
                if (x == sw - 1) bar = 5;
                if (y == sh - 1) bar = 6;
                const double r = bars[bar][0] * 0.8 + 0.1, g = bars[bar][1] * 0.8 + 0.1,
                             b = bars[bar][2] * 0.8 + 0.1;
                const double Y = kr * r + kg * g + kb * b;
                const double chroma = c == 1 ? (b - Y) / (2 * (1 - kb)) : (r - Y) / (2 * (1 - kr));
                double v;
                if (full)
                    v = c == 0 ? Y * maxCode : 128 * unit + chroma * maxCode;
                else
                    v = c == 0 ? (16 + 219 * Y) * unit : (128 + 224 * chroma) * unit;
                const int code = std::clamp(int(v + noise(rng) + 0.5), 0, int(maxCode));
                uint8_t* p = f->data[comp.plane] + std::ptrdiff_t(y) * f->linesize[comp.plane] + x * comp.step +
                             comp.offset;
                if (depth > 8)
                    *reinterpret_cast<uint16_t*>(p) = uint16_t(code);
                else
                    *p = uint8_t(code);
            }
    }
    return f;
}

// libswscale's accurate conversion, as the engine used it for every frame. A "J"
// format is full range whatever its tag says.
std::vector<uint8_t> accurateRgb(const AVFrame* f, int swsMatrix) {
    AVPixelFormat fmt = AVPixelFormat(f->format);
    bool full = f->color_range == AVCOL_RANGE_JPEG;
    if (isJpegFormat(fmt)) fmt = AV_PIX_FMT_YUV420P, full = true;
    ff::SwsContextPtr s(sws_getContext(f->width, f->height, fmt, f->width, f->height, AV_PIX_FMT_RGB24,
                                       SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                                       nullptr));
    if (!s) throw std::runtime_error("sws_getContext");
    sws_setColorspaceDetails(s.get(), sws_getCoefficients(swsMatrix), full ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    std::vector<uint8_t> rgb(std::size_t(f->width) * f->height * 3);
    uint8_t* dst[4] = {rgb.data()};
    int stride[4] = {f->width * 3};
    sws_scale(s.get(), f->data, f->linesize, 0, f->height, dst, stride);
    return rgb;
}

using Case = std::tuple<AVPixelFormat, int /*matrix*/, bool /*full range*/, Size>;

class FastConversion : public testing::TestWithParam<Case> {};

TEST_P(FastConversion, AgreesWithAccurateSwscale) {
    const auto [fmt, mi, full, size] = GetParam();
    const MatrixCase& m = kMatrices[mi];
    ff::Frame f = makeFrame(fmt, size, m, full);
    const std::vector<uint8_t> want = accurateRgb(f.get(), m.swsMatrix);
    const RgbImage got = VideoFrame(f.get(), 0, 1, 0).toRgb();
    ASSERT_EQ(got.pixels.size(), want.size());

    long long sum = 0;
    int worst = 0;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const int e = std::abs(int(got.pixels[i]) - int(want[i]));
        sum += e;
        if (e > worst) worst = e, worstAt = i;
    }
    // Both compute the same filter; they differ in rounding only (float here,
    // fixed point there), which moves a value by one level now and then.
    const double mean = double(sum) / double(want.size());
    EXPECT_LT(mean, 0.1);
    EXPECT_LE(worst, 2) << "at x " << (worstAt / 3) % std::size_t(size.w) << ", y "
                        << worstAt / 3 / std::size_t(size.w) << ", channel " << worstAt % 3 << ": "
                        << int(got.pixels[worstAt]) << " where libswscale has " << int(want[worstAt]);
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
    const auto [fmt, mi, full, size] = info.param;
    static const char* matrices[] = {"bt601", "bt709", "bt2020", "smpte240m", "fcc"};
    // The range named is the frame's tag.
    return std::string(av_get_pix_fmt_name(fmt)) + "_" + matrices[mi] + (full ? "_full_" : "_limited_") +
           std::to_string(size.w) + "x" + std::to_string(size.h);
}

INSTANTIATE_TEST_SUITE_P(Table, FastConversion,
                         testing::Combine(testing::ValuesIn(kFormats), testing::Range(0, 5), testing::Bool(),
                                          testing::ValuesIn(kSizes)),
                         caseName);

TEST(FastConversion, TakesOnlyWhatItKnows) {
    for (AVPixelFormat f : kFormats) {
        EXPECT_TRUE(YuvToRgb::takes(f, 33, 17)) << av_get_pix_fmt_name(f);
        EXPECT_TRUE(YuvToRgb::takes(f, 13, 13)) << av_get_pix_fmt_name(f);
    }
    // Other formats, and chroma planes too small for the bicubic window, are
    // libswscale's (the 3 x 3 cases above go there).
    EXPECT_FALSE(YuvToRgb::takes(AV_PIX_FMT_RGB24, 64, 64));
    EXPECT_FALSE(YuvToRgb::takes(AV_PIX_FMT_YUV420P12LE, 64, 64));
    EXPECT_FALSE(YuvToRgb::takes(AV_PIX_FMT_YUV410P, 64, 64));
    EXPECT_FALSE(YuvToRgb::takes(AV_PIX_FMT_NONE, 64, 64));
    EXPECT_FALSE(YuvToRgb::takes(AV_PIX_FMT_YUV420P, 12, 64));
    EXPECT_FALSE(YuvToRgb::takes(AV_PIX_FMT_YUV420P, 64, 12));
    EXPECT_FALSE(YuvToRgb::takes(AV_PIX_FMT_YUV422P, 12, 64));
    EXPECT_TRUE(YuvToRgb::takes(AV_PIX_FMT_YUV422P, 64, 2));
    EXPECT_TRUE(YuvToRgb::takes(AV_PIX_FMT_YUV444P, 1, 1));
}

// The one rule for how a frame's colours are read, as a table: the tag when
// there is one; untagged, BT.709 from 1280 wide or 720 high and BT.601 below;
// full range when tagged so or named so ("J" formats), whatever else the tag says.
TEST(ColourRule, MatrixAndRangeOfAFrame) {
    struct Row {
        const char* what;
        AVPixelFormat format;
        int w, h;
        AVColorSpace tag;
        AVColorRange range;
        LumaWeights matrix;
        int swsMatrix;
        bool fullRange;
    };
    const AVColorSpace none = AVCOL_SPC_UNSPECIFIED;
    const AVColorRange limited = AVCOL_RANGE_MPEG, full = AVCOL_RANGE_JPEG, unknown = AVCOL_RANGE_UNSPECIFIED;
    const AVPixelFormat yuv = AV_PIX_FMT_YUV420P;
    const Row rows[] = {
        {"untagged SD", yuv, 720, 576, none, limited, kBt601, SWS_CS_ITU601, false},
        {"untagged just below HD", yuv, 1279, 719, none, limited, kBt601, SWS_CS_ITU601, false},
        {"untagged 1280 wide", yuv, 1280, 100, none, limited, kBt709, SWS_CS_ITU709, false},
        {"untagged 720 high", yuv, 100, 720, none, limited, kBt709, SWS_CS_ITU709, false},
        {"untagged 1080p", yuv, 1920, 1080, none, unknown, kBt709, SWS_CS_ITU709, false},
        {"RGB tag on YUV reads as untagged", yuv, 1920, 1080, AVCOL_SPC_RGB, limited, kBt709, SWS_CS_ITU709, false},
        {"BT.601 tag on HD", yuv, 1920, 1080, AVCOL_SPC_BT470BG, limited, kBt601, SWS_CS_ITU601, false},
        {"SMPTE 170M tag", yuv, 320, 240, AVCOL_SPC_SMPTE170M, limited, kBt601, SWS_CS_ITU601, false},
        {"BT.709 tag on SD", yuv, 320, 240, AVCOL_SPC_BT709, limited, kBt709, SWS_CS_ITU709, false},
        {"BT.2020 non-constant", yuv, 320, 240, AVCOL_SPC_BT2020_NCL, limited, kBt2020, SWS_CS_BT2020, false},
        {"BT.2020 constant", yuv, 320, 240, AVCOL_SPC_BT2020_CL, limited, kBt2020, SWS_CS_BT2020, false},
        {"SMPTE 240M", yuv, 320, 240, AVCOL_SPC_SMPTE240M, limited, kSmpte240m, SWS_CS_SMPTE240M, false},
        {"FCC", yuv, 320, 240, AVCOL_SPC_FCC, limited, kFcc, SWS_CS_FCC, false},
        {"full range tagged", yuv, 320, 240, none, full, kBt601, SWS_CS_ITU601, true},
        {"range untagged", yuv, 320, 240, none, unknown, kBt601, SWS_CS_ITU601, false},
        {"J format tagged limited", AV_PIX_FMT_YUVJ420P, 320, 240, none, limited, kBt601, SWS_CS_ITU601, true},
        {"J 4:2:2 untagged HD", AV_PIX_FMT_YUVJ422P, 1280, 720, none, unknown, kBt709, SWS_CS_ITU709, true},
        {"J 4:4:0", AV_PIX_FMT_YUVJ440P, 320, 240, AVCOL_SPC_BT709, unknown, kBt709, SWS_CS_ITU709, true},
        {"J 4:1:1", AV_PIX_FMT_YUVJ411P, 320, 240, none, unknown, kBt601, SWS_CS_ITU601, true},
        {"10-bit full range HD", AV_PIX_FMT_YUV420P10LE, 1920, 1080, none, full, kBt709, SWS_CS_ITU709, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        AVFrame f{};
        f.format = r.format;
        f.width = r.w;
        f.height = r.h;
        f.colorspace = r.tag;
        f.color_range = r.range;
        const YuvColour c = colourOf(f);
        EXPECT_EQ(c.matrix.kr, r.matrix.kr);
        EXPECT_EQ(c.matrix.kb, r.matrix.kb);
        EXPECT_EQ(c.swsMatrix, r.swsMatrix);
        EXPECT_EQ(c.fullRange, r.fullRange);
    }
}

// The rule reaches libswscale's route too: a format our conversion leaves to it
// comes out exactly as libswscale's accurate conversion with the matrix the rule
// names, on each side of the HD boundary.
TEST(ColourRule, FormatsLeftToSwscaleFollowIt) {
    struct Row {
        Size size;
        int swsMatrix;
    };
    for (const Row& r : {Row{{1279, 719}, SWS_CS_ITU601}, Row{{1280, 16}, SWS_CS_ITU709}}) {
        for (AVPixelFormat fmt : {AV_PIX_FMT_YUV410P, AV_PIX_FMT_YUV420P12LE}) {
            SCOPED_TRACE(std::string(av_get_pix_fmt_name(fmt)) + " " + std::to_string(r.size.w));
            ASSERT_FALSE(YuvToRgb::takes(fmt, r.size.w, r.size.h));
            MatrixCase untagged = kMatrices[r.swsMatrix == SWS_CS_ITU709 ? 1 : 0];
            untagged.tag = AVCOL_SPC_UNSPECIFIED;
            ff::Frame f = makeFrame(fmt, r.size, untagged, false);
            const RgbImage got = VideoFrame(f.get(), 0, 1, 0).toRgb();
            EXPECT_TRUE(got.pixels == accurateRgb(f.get(), r.swsMatrix));
        }
    }
}

}  // namespace
}  // namespace framesift
