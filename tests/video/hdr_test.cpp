// HDR frames and the user's colour choices in the engine: the tone curve, the
// code values kept with ToneMap::None, and the colour matrix of untagged video.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "media.h"
#include "video/ffmpeg_util.h"
#include "video/tone_map.h"
#include "video/video_file.h"
#include "video/yuv_to_rgb.h"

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
