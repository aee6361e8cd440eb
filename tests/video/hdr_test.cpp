// HDR frames and the user's colour choices in the engine: the tone curve, the
// code values kept with ToneMap::None, and the colour matrix of untagged video.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "media.h"
#include "video/ffmpeg_util.h"
#include "video/tone_map.h"
#include "video/video_facts.h"
#include "video/video_file.h"
#include "video/yuv_to_rgb.h"

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

using namespace framesift;
using framesift::test::media;

namespace {

// --- The tone curve ---------------------------------------------------------

TEST(ToneCurve, PqIsSmpte2084) {
    // Reference values of ST 2084 (and BT.2100's tables).
    const struct {
        double nits, pq;
    } known[] = {{0, 0}, {100, 0.508078}, {203, 0.580688}, {1000, 0.751827}, {10000, 1}};
    for (const auto& k : known) {
        EXPECT_NEAR(pqFromNits(k.nits), k.pq, 1e-5) << k.nits;
        EXPECT_NEAR(nitsFromPq(k.pq), k.nits, k.nits * 1e-4 + 1e-6) << k.nits;
    }
}

TEST(ToneCurve, EachOperatorMapsBlackToBlackAndThePeakToWhiteRisingBetween) {
    for (ToneMap op : {ToneMap::Bt2390, ToneMap::Hable, ToneMap::Clip}) {
        for (double peak : {1000.0, 4000.0}) {
            const ToneCurve curve(op, peak, 203);
            const double top = peak / 203;
            EXPECT_NEAR(curve(0), 0, 1e-9) << int(op);
            EXPECT_NEAR(curve(top), 1, 1e-6) << int(op) << " " << peak;
            double last = 0;
            for (int i = 1; i <= 1000; ++i) {
                const double v = curve(top * i / 1000);
                EXPECT_GE(v, last - 1e-12) << int(op) << " at " << top * i / 1000;
                last = v;
            }
        }
    }
}

TEST(ToneCurve, Bt2390LeavesLightBelowTheKneeAloneAndBendsSmoothly) {
    const ToneCurve curve(ToneMap::Bt2390, 1000, 203);
    // The knee of a 1000 cd/m2 source on a 203 cd/m2 white: PQ 0.4951, 88 cd/m2.
    const double knee = nitsFromPq((1.5 * pqFromNits(203) / pqFromNits(1000) - 0.5) * pqFromNits(1000)) / 203;
    EXPECT_NEAR(knee * 203, 88, 1);
    for (double light : {0.001, 0.05, 0.2, knee * 0.99}) EXPECT_NEAR(curve(light), light, 1e-9) << light;
    // No kink at the knee: the slope just above it is the identity's.
    const double h = 1e-5;
    EXPECT_NEAR((curve(knee + 2 * h) - curve(knee + h)) / h, 1, 1e-3);
    // Highlights are compressed, not clipped: above white, below the peak's 1.
    EXPECT_LT(curve(1), 1);
    EXPECT_LT(curve(3), curve(4));
    // A video no brighter than white is left alone.
    const ToneCurve dim(ToneMap::Bt2390, 150, 203);
    EXPECT_NEAR(dim(0.5), 0.5, 1e-9);
}

TEST(ToneCurve, ApplyScalesTheThreeChannelsAlikeAsTheCurveSays) {
    const ToneCurve curve(ToneMap::Hable, 1000, 203);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> light(0.0f, 6.0f);  // past the peak (4.93) too
    std::vector<float> r(4096), g(4096), b(4096);
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = light(random), g[i] = light(random), b[i] = light(random);
    const std::vector<float> r0 = r, g0 = g, b0 = b;
    curve.apply(r.data(), g.data(), b.data(), int(r.size()));
    for (std::size_t i = 0; i < r.size(); ++i) {
        const double top = std::max({r0[i], g0[i], b0[i]});
        const double want = curve(top) / top;
        EXPECT_NEAR(r[i] / r0[i], want, want * 1e-4 + 1e-6) << i;
        EXPECT_NEAR(g[i] / g0[i], want, want * 1e-4 + 1e-6) << i;
        EXPECT_NEAR(b[i] / b0[i], want, want * 1e-4 + 1e-6) << i;
    }
}

// --- Frames -----------------------------------------------------------------

VideoFrame firstFrame(const std::string& name, const ColourSettings& settings) {
    VideoFile v;
    v.SetColourSettings(settings);
    v.OpenFile(media(name));
    return v.ReadFrame();
}

std::vector<std::uint8_t> pixels(const VideoFrame& f) {
    std::vector<std::uint8_t> out(std::size_t(f.width()) * std::size_t(f.height()) * 3);
    f.toPixels(out.data(), f.width() * 3, PixelLayout::Rgb24);
    return out;
}

// The conversion SDR video has always had: colourOf's matrix, our row converter.
std::vector<std::uint8_t> plainPixels(const VideoFrame& f, const YuvColour& colour) {
    const AVFrame& av = *f.avFrame();
    std::vector<std::uint8_t> out(std::size_t(av.width) * std::size_t(av.height) * 3);
    YuvToRgb rows(av, colour, PixelLayout::Rgb24);
    for (int y = 0; y < av.height; ++y) rows.row(y, out.data() + std::size_t(y) * std::size_t(av.width) * 3);
    return out;
}

const char* const kHdrVideos[] = {"hdr_pq_hevc.mkv", "hdr_hlg_hevc.mkv", "hdr_pq_vp9.webm", "hdr_hlg_vp9.webm"};

TEST(HdrFrames, ToneMapNoneIsTheCodeValuesAsBefore) {
    ColourSettings none;
    none.toneMap = ToneMap::None;
    for (const char* name : kHdrVideos) {
        const VideoFrame raw = firstFrame(name, none);
        ASSERT_FALSE(raw.empty()) << name;
        ASSERT_TRUE(YuvToRgb::takes(raw.avFrame()->format, raw.width(), raw.height())) << name;
        EXPECT_EQ(pixels(raw), plainPixels(raw, colourOf(*raw.avFrame()))) << name;
        EXPECT_TRUE(raw.plainSdrConversion()) << name;

        const VideoFrame mapped = firstFrame(name, ColourSettings{});
        EXPECT_FALSE(mapped.plainSdrConversion()) << name;
        EXPECT_NE(pixels(mapped), pixels(raw)) << name;
    }
}

TEST(HdrFrames, SdrVideoKeepsItsConversionWhateverTheToneMap) {
    for (ToneMap op : {ToneMap::Bt2390, ToneMap::Hable, ToneMap::Clip, ToneMap::None}) {
        ColourSettings s;
        s.toneMap = op;
        s.referenceWhite = 100;
        for (const char* name : {"bars_709.mkv", "bars_10bit.mkv", "h264_bframes.mp4"}) {
            const VideoFrame f = firstFrame(name, s);
            EXPECT_TRUE(f.plainSdrConversion()) << name;
            EXPECT_EQ(pixels(f), plainPixels(f, colourOf(*f.avFrame()))) << name << " " << int(op);
        }
    }
}

TEST(HdrFrames, TheVideosPeakComesFromItsMetadata) {
    // MaxCLL 2000 in the pictures of one; nothing in the other, whose frames then
    // assume 1000.
    EXPECT_EQ(firstFrame("hdr_pq_hevc.mkv", {}).colourSettings().contentPeak, 2000);
    EXPECT_EQ(firstFrame("hdr_pq_vp9.webm", {}).colourSettings().contentPeak, 0);
}

// --- HDR metadata past belief ----------------------------------------------

TEST(HdrMetadata, APeakPastBeliefCountsAsNoneAndIsToldOf) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int maxCll;                         // 0: none given
        std::optional<double> mastering;   // the mastering display's peak
        double peak;                        // what tone mapping reads; 0: none
        std::optional<double> ignored;      // what a warning names
    };
    const Case cases[] = {
        {0, kInf, 0, kInf},                // Matroska's +inf (and 3.4e38, which FFmpeg reads as 1/0)
        {0, 2147483647.0, 0, 2147483647.0},
        {0, 1e5, 0, 1e5},                  // past PQ's 10000
        {0, 0.0001, 0, 0.0001},            // the wrong unit
        {0, -1000, 0, -1000},
        {0, 1000, 1000, std::nullopt},
        {0, 10000, 10000, std::nullopt},
        {0, std::nullopt, 0, std::nullopt},
        {2000, kInf, 2000, std::nullopt},  // the content's peak stands; the other is never read
        {65535, 1000, 1000, 65535},        // a MaxCLL past PQ: the mastering display's instead
        {65535, std::nullopt, 0, 65535},
    };
    for (const Case& c : cases) {
        VideoFacts::Video v;
        v.transfer = "smpte2084";
        if (c.maxCll) v.contentLight = VideoFacts::Video::ContentLight{c.maxCll, 0};
        if (c.mastering) {
            v.masteringDisplay.emplace();
            v.masteringDisplay->maxLuminance = *c.mastering;
        }
        const std::string what = std::to_string(c.maxCll) + " " + (c.mastering ? std::to_string(*c.mastering) : "-");
        EXPECT_EQ(v.peakLuminance(), c.peak) << what;
        EXPECT_EQ(v.ignoredPeak(), c.ignored) << what;
    }
    // Not a number is past belief too, though it equals nothing.
    VideoFacts facts;
    facts.video.emplace();
    facts.video->transfer = "smpte2084";
    facts.video->masteringDisplay.emplace();
    facts.video->masteringDisplay->maxLuminance = kNan;
    EXPECT_EQ(facts.video->peakLuminance(), 0);
    ASSERT_TRUE(facts.peakIgnoredBy(ToneMap::Hable));
    EXPECT_TRUE(std::isnan(*facts.peakIgnoredBy(ToneMap::Hable)));
    // Only tone mapping reads the peak, and only of HDR video.
    EXPECT_FALSE(facts.peakIgnoredBy(ToneMap::None));
    facts.video->transfer = "bt709";
    EXPECT_FALSE(facts.peakIgnoredBy(ToneMap::Hable));
}

// A copy of `frame` whose pictures carry a mastering display peak of
// `peak` (num/den: 1/0 is what FFmpeg makes of +inf or 3.4e38).
ff::Frame withMasteringPeak(const AVFrame& frame, AVRational peak) {
    ff::Frame copy(av_frame_clone(&frame));
    if (!copy) throw std::bad_alloc();
    AVMasteringDisplayMetadata* md = av_mastering_display_metadata_create_side_data(copy.get());
    if (!md) throw std::bad_alloc();
    md->has_luminance = 1;
    md->min_luminance = AVRational{5, 1000};
    md->max_luminance = peak;
    return copy;
}

TEST(HdrFrames, APeakPastBeliefIsTakenAsNone) {
    // The VP9 PQ video carries no metadata: its frames assume 1000 cd/m2.
    for (ToneMap op : {ToneMap::Bt2390, ToneMap::Hable}) {
        ColourSettings s;
        s.toneMap = op;
        const VideoFrame plain = firstFrame("hdr_pq_vp9.webm", s);
        ASSERT_FALSE(plain.empty());
        const std::vector<std::uint8_t> assumed = pixels(plain);
        auto mapped = [&](const AVFrame& f, double contentPeak) {
            VideoFrame frame(&f, 0, 1, 0);
            ColourSettings own = s;
            own.contentPeak = contentPeak;
            frame.setColourSettings(std::make_shared<const ColourSettings>(own));
            return pixels(frame);
        };
        for (AVRational peak : {AVRational{1, 0}, AVRational{-1, 0}, AVRational{0, 0}, AVRational{100000, 1},
                                AVRational{1, 10000}}) {
            const ff::Frame f = withMasteringPeak(*plain.avFrame(), peak);
            EXPECT_EQ(mapped(*f, 0), assumed) << int(op) << " " << peak.num << "/" << peak.den;
        }
        // A peak from the video's metadata goes the same way.
        for (double peak : {std::numeric_limits<double>::infinity(), 3.4e38, std::nan("")})
            EXPECT_EQ(mapped(*plain.avFrame(), peak), assumed) << int(op) << " " << peak;
        // While a sound peak in the pictures is read, so that the above could fail.
        const ff::Frame bright = withMasteringPeak(*plain.avFrame(), AVRational{4000, 1});
        EXPECT_NE(mapped(*bright, 0), assumed) << int(op);
    }
}

// --- HDR video in gray and packed RGB ----------------------------------------

// A PQ frame of neutral code values rising from black to white along each row.
ff::Frame pqRamp(AVPixelFormat fmt, AVColorRange range, AVColorTransferCharacteristic transfer) {
    constexpr int w = 64, h = 2;
    ff::Frame f = ff::makeFrame(fmt, w, h);
    for (int p = 0; p < 4 && f->buf[p]; ++p) std::fill_n(f->buf[p]->data, f->buf[p]->size, 0);
    f->color_trc = transfer;
    f->color_primaries = AVCOL_PRI_BT2020;
    f->colorspace = AVCOL_SPC_BT2020_NCL;
    f->color_range = range;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
    const int top = (1 << d->comp[0].depth) - 1;
    std::vector<std::uint16_t> line(w);
    for (int x = 0; x < w; ++x) line[std::size_t(x)] = std::uint16_t(std::lround(double(top) * x / (w - 1)));
    std::uint8_t* data[4] = {f->data[0], f->data[1], f->data[2], f->data[3]};
    for (int c = 0; c < d->nb_components; ++c) {
        const bool alpha = c == d->nb_components - 1 && (d->flags & AV_PIX_FMT_FLAG_ALPHA);
        const std::vector<std::uint16_t> opaque(w, std::uint16_t(top));
        for (int y = 0; y < h; ++y)
            av_write_image_line2((alpha ? opaque : line).data(), data, f->linesize, d, 0, y, c, w, 2);
    }
    return f;
}

TEST(HdrFrames, GrayAndPackedRgbAreToneMappedToo) {
    // Each code value's light through the curve, then BT.709's transfer for
    // display light (BT.1886 inverted), with no metadata: a peak of 1000.
    struct Case {
        AVPixelFormat format;
        AVColorRange range;  // 8-bit gray is read full range whatever its tag
    };
    const Case cases[] = {
        {AV_PIX_FMT_GRAY8, AVCOL_RANGE_UNSPECIFIED}, {AV_PIX_FMT_GRAY10LE, AVCOL_RANGE_MPEG},
        {AV_PIX_FMT_GRAY12LE, AVCOL_RANGE_JPEG},     {AV_PIX_FMT_GRAY16LE, AVCOL_RANGE_JPEG},
        {AV_PIX_FMT_RGB24, AVCOL_RANGE_UNSPECIFIED}, {AV_PIX_FMT_BGRA, AVCOL_RANGE_UNSPECIFIED},
        {AV_PIX_FMT_RGB48LE, AVCOL_RANGE_UNSPECIFIED},
    };
    for (const Case& c : cases)
        for (ToneMap op : {ToneMap::Bt2390, ToneMap::Hable, ToneMap::Clip}) {
            const ff::Frame f = pqRamp(c.format, c.range, AVCOL_TRC_SMPTE2084);
            const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(c.format);
            const int depth = d->comp[0].depth, top = (1 << depth) - 1;
            const bool limited = c.range == AVCOL_RANGE_MPEG && c.format != AV_PIX_FMT_GRAY8;
            const double black = limited ? 16 << (depth - 8) : 0, white = limited ? 235 << (depth - 8) : top;
            ColourSettings s;
            s.toneMap = op;
            VideoFrame frame(f.get(), 0, 1, 0);
            frame.setColourSettings(std::make_shared<const ColourSettings>(s));
            const std::vector<std::uint8_t> got = pixels(frame);
            const ToneCurve curve(op, 1000, s.referenceWhite);
            int worst = 0;
            for (int x = 0; x < f->width; ++x) {
                const double code = std::lround(double(top) * x / (f->width - 1));
                const double e = std::clamp((code - black) / (white - black), 0.0, 1.0);
                const double sdr = std::clamp(curve(nitsFromPq(e) / s.referenceWhite), 0.0, 1.0);
                const int want = int(std::lround(std::pow(sdr, 1 / 2.4) * 255));
                for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(got[std::size_t(x) * 3 + std::size_t(k)] - want));
            }
            EXPECT_LE(worst, 1) << av_get_pix_fmt_name(c.format) << " " << int(op);
            // And 16 bits are the same picture.
            std::vector<std::uint16_t> deep(got.size());
            frame.toPixels16(deep.data(), frame.width() * 3);
            int gap = 0;
            for (std::size_t i = 0; i < got.size(); ++i) gap = std::max(gap, std::abs(int(std::lround(deep[i] / 257.0)) - got[i]));
            EXPECT_LE(gap, 1) << av_get_pix_fmt_name(c.format) << " " << int(op);
        }
    // HLG too: other pictures than the code values.
    for (AVPixelFormat fmt : {AV_PIX_FMT_GRAY10LE, AV_PIX_FMT_RGB24}) {
        const ff::Frame f = pqRamp(fmt, AVCOL_RANGE_JPEG, AVCOL_TRC_ARIB_STD_B67);
        VideoFrame mapped(f.get(), 0, 1, 0), kept(f.get(), 0, 1, 0);
        ColourSettings none;
        none.toneMap = ToneMap::None;
        kept.setColourSettings(std::make_shared<const ColourSettings>(none));
        EXPECT_NE(pixels(mapped), pixels(kept)) << av_get_pix_fmt_name(fmt);
    }
}

// `frame`'s colour components, sample for sample, in another layout.
ff::Frame relaid(const AVFrame& frame, AVPixelFormat fmt) {
    ff::Frame f = ff::makeFrame(fmt, frame.width, frame.height);
    for (int p = 0; p < 4 && f->buf[p]; ++p) std::fill_n(f->buf[p]->data, f->buf[p]->size, 0);
    av_frame_copy_props(f.get(), &frame);
    const AVPixFmtDescriptor* from = av_pix_fmt_desc_get(AVPixelFormat(frame.format));
    const AVPixFmtDescriptor* to = av_pix_fmt_desc_get(fmt);
    std::vector<std::uint16_t> line(std::size_t(frame.width));
    const std::uint8_t* src[4] = {frame.data[0], frame.data[1], frame.data[2], frame.data[3]};
    std::uint8_t* dst[4] = {f->data[0], f->data[1], f->data[2], f->data[3]};
    for (int c = 0; c < 3; ++c) {
        const bool chroma = c > 0 && !(from->flags & AV_PIX_FMT_FLAG_RGB);
        const int w = chroma ? AV_CEIL_RSHIFT(frame.width, from->log2_chroma_w) : frame.width;
        const int h = chroma ? AV_CEIL_RSHIFT(frame.height, from->log2_chroma_h) : frame.height;
        for (int y = 0; y < h; ++y) {
            av_read_image_line2(line.data(), src, frame.linesize, from, 0, y, c, w, 0, 2);
            av_write_image_line2(line.data(), dst, f->linesize, to, 0, y, c, w, 2);
        }
    }
    return f;
}

TEST(HdrFrames, EveryLayoutIsToneMappedAsItsPlanarKin) {
    // Semi-planar, packed and big-endian pictures of the same samples as a
    // planar frame give its very picture.
    struct Case {
        AVPixelFormat planar, other;
    };
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_P010LE},      {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P10BE},
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12},            {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUYV422},
        {AV_PIX_FMT_GBRP10LE, AV_PIX_FMT_GBRP10BE},       {AV_PIX_FMT_GBRP16LE, AV_PIX_FMT_RGB48BE},
    };
    std::mt19937 random(3);
    for (const Case& c : cases) {
        ff::Frame planar = ff::makeFrame(c.planar, 40, 22);
        planar->color_trc = AVCOL_TRC_SMPTE2084;
        planar->color_primaries = AVCOL_PRI_BT2020;
        planar->colorspace = AVCOL_SPC_BT2020_NCL;
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(c.planar);
        for (int p = 0; p < 3; ++p) {
            const int rows = p && !(d->flags & AV_PIX_FMT_FLAG_RGB) ? AV_CEIL_RSHIFT(22, d->log2_chroma_h) : 22;
            const int top = (1 << d->comp[0].depth) - 1;
            for (int y = 0; y < rows; ++y) {
                std::uint8_t* row = planar->data[p] + std::ptrdiff_t(y) * planar->linesize[p];
                for (int x = 0; x < planar->linesize[p] / (top > 255 ? 2 : 1); ++x) {
                    const int v = int(random() % unsigned(top + 1));
                    if (top > 255)
                        reinterpret_cast<std::uint16_t*>(row)[x] = std::uint16_t(v);
                    else
                        row[x] = std::uint8_t(v);
                }
            }
        }
        const ff::Frame other = relaid(*planar, c.other);
        for (ToneMap op : {ToneMap::Bt2390, ToneMap::Hable}) {
            ColourSettings s;
            s.toneMap = op;
            auto picture = [&](const AVFrame& f) {
                VideoFrame frame(&f, 0, 1, 0);
                frame.setColourSettings(std::make_shared<const ColourSettings>(s));
                std::vector<std::uint16_t> deep(std::size_t(f.width) * std::size_t(f.height) * 3);
                frame.toPixels16(deep.data(), f.width * 3);
                return std::make_pair(pixels(frame), deep);
            };
            const auto want = picture(*planar), got = picture(*other);
            EXPECT_EQ(got.first, want.first) << av_get_pix_fmt_name(c.other) << " " << int(op);
            EXPECT_EQ(got.second, want.second) << av_get_pix_fmt_name(c.other) << " " << int(op);
        }
    }
}

// --- The matrix -------------------------------------------------------------

TEST(ColourMatrix, TheUsersChoiceAppliesToUntaggedVideoAndToTaggedOnlyWhenForced) {
    struct Case {
        const char* video;
        MatrixChoice choice;
        bool force;
        LumaWeights expected;
    };
    const Case cases[] = {
        // Untagged, SD and HD: auto is the size rule, a choice is taken as it is.
        {"bars_untagged_sd.mkv", MatrixChoice::Auto, false, kBt601},
        {"bars_untagged_sd.mkv", MatrixChoice::Bt709, false, kBt709},
        {"bars_untagged_sd.mkv", MatrixChoice::Bt601, false, kBt601},
        {"bars_untagged_hd.mkv", MatrixChoice::Auto, false, kBt709},
        {"bars_untagged_hd.mkv", MatrixChoice::Bt601, false, kBt601},
        {"bars_untagged_hd.mkv", MatrixChoice::Bt601, true, kBt601},
        // Tagged: the tag, unless forced.
        {"bars_709.mkv", MatrixChoice::Bt601, false, kBt709},
        {"bars_709.mkv", MatrixChoice::Bt601, true, kBt601},
        {"bars_601.mkv", MatrixChoice::Bt709, false, kBt601},
        {"bars_601.mkv", MatrixChoice::Bt709, true, kBt709},
        {"bars_601.mkv", MatrixChoice::Auto, true, kBt601},   // forced auto: the size rule (320x240)
        {"bars_10bit.mkv", MatrixChoice::Bt601, true, kBt601},
    };
    for (const Case& c : cases) {
        ColourSettings s;
        s.matrix = c.choice;
        s.forceMatrix = c.force;
        const VideoFrame f = firstFrame(c.video, s);
        ASSERT_FALSE(f.empty()) << c.video;
        const YuvColour own = colourOf(*f.avFrame());
        const YuvColour want{c.expected, c.expected.kr == kBt709.kr ? 1 : 5, own.fullRange};
        EXPECT_EQ(pixels(f), plainPixels(f, want)) << c.video << " " << int(c.choice) << " " << c.force;
        // A shortcut that knows only the frame's own rule must stand aside.
        EXPECT_EQ(f.plainSdrConversion(), c.expected.kr == own.matrix.kr) << c.video;
    }
}

}  // namespace
