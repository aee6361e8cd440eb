// The picture of a frame at 8 and at 16 bits a channel: one picture at two
// precisions, whatever path each depth takes through the converters.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "video/ffmpeg_util.h"
#include "video/frame.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

using namespace framesift;

namespace {

std::vector<std::uint8_t> eightBit(const VideoFrame& f) {
    std::vector<std::uint8_t> out(std::size_t(f.width()) * std::size_t(f.height()) * 3);
    f.toPixels(out.data(), f.width() * 3, PixelLayout::Rgb24);
    return out;
}

std::vector<std::uint16_t> sixteenBit(const VideoFrame& f) {
    std::vector<std::uint16_t> out(std::size_t(f.width()) * std::size_t(f.height()) * 3);
    f.toPixels16(out.data(), f.width() * 3);
    return out;
}

// How far the 16-bit picture, scaled to 8 bits, strays from the 8-bit one, in
// levels of 255.
double worstGap(const std::vector<std::uint8_t>& eight, const std::vector<std::uint16_t>& deep) {
    double worst = 0;
    for (std::size_t i = 0; i < eight.size(); ++i) worst = std::max(worst, std::abs(deep[i] / 257.0 - eight[i]));
    return worst;
}

std::string formatName(AVPixelFormat f) { return av_get_pix_fmt_name(f); }

// A frame of its own for `fmt`, its buffers cleared: av_write_image_line2 ORs
// samples of up to 8 bits into what is there.
ff::Frame clearedFrame(AVPixelFormat fmt, int w, int h) {
    ff::Frame f = ff::makeFrame(fmt, w, h);
    for (int p = 0; p < 4 && f->buf[p]; ++p) std::fill_n(f->buf[p]->data, f->buf[p]->size, 0);
    return f;
}

// Chroma that jumps between its extremes from sample to sample, every way, over
// noisy luma: a colour edge at every chroma sample, where the position and the
// filter of the upsampling show most.
ff::Frame colourEdges(AVPixelFormat fmt, int w, int h, AVChromaLocation siting) {
    ff::Frame f = clearedFrame(fmt, w, h);
    f->colorspace = AVCOL_SPC_BT709;
    f->color_range = AVCOL_RANGE_MPEG;
    f->chroma_location = siting;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
    const int unit = 1 << (d->comp[0].depth - 8);
    std::mt19937 rng(unsigned(w * 7 + h));
    std::vector<std::uint16_t> line(static_cast<std::size_t>(w));
    std::uint8_t* data[4] = {f->data[0], f->data[1], f->data[2], f->data[3]};
    for (int c = 0; c < 3; ++c) {
        const int cw = c ? AV_CEIL_RSHIFT(w, d->log2_chroma_w) : w, ch = c ? AV_CEIL_RSHIFT(h, d->log2_chroma_h) : h;
        for (int y = 0; y < ch; ++y) {
            for (int x = 0; x < cw; ++x)
                line[std::size_t(x)] = std::uint16_t(c ? (rng() % 2 ? 16 : 240) * unit : (16 + rng() % 220) * unit);
            av_write_image_line2(line.data(), data, f->linesize, d, 0, y, c, cw, 2);
        }
    }
    return f;
}

TEST(Depths, SixteenBitsAreTheEightBitPictureAtSharpColourEdges) {
    // The chroma sitings streams declare: MPEG-2's and H.264's (left), MPEG-1's
    // and JPEG's (centre), and DV's and HEVC's 4:2:0 (top left). Each depth
    // must place chroma as the other does, whatever the stream says.
    const AVChromaLocation sitings[] = {AVCHROMA_LOC_LEFT, AVCHROMA_LOC_CENTER, AVCHROMA_LOC_TOPLEFT};
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P10LE,
                                     AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_NV12};
    for (AVPixelFormat fmt : formats)
        for (AVChromaLocation siting : sitings)
            for (auto [w, h] : {std::pair{64, 48}, std::pair{37, 29}}) {
                const ff::Frame f = colourEdges(fmt, w, h, siting);
                const VideoFrame frame(f.get(), 0, 1, 0);
                EXPECT_LE(worstGap(eightBit(frame), sixteenBit(frame)), 1.0)
                    << formatName(fmt) << " " << av_chroma_location_name(siting) << " " << w << "x" << h;
            }
}

// A frame of one colour, given as the format's own component values (gray: the
// first only; alpha opaque).
ff::Frame uniform(AVPixelFormat fmt, AVColorRange range, std::array<int, 3> value) {
    constexpr int w = 8, h = 4;
    ff::Frame f = clearedFrame(fmt, w, h);
    f->color_range = range;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
    std::uint8_t* data[4] = {f->data[0], f->data[1], f->data[2], f->data[3]};
    for (int c = 0; c < d->nb_components; ++c) {
        const bool alpha = c == d->nb_components - 1 && (d->flags & AV_PIX_FMT_FLAG_ALPHA);
        const std::vector<std::uint16_t> line(
            w, std::uint16_t(alpha ? (1 << d->comp[c].depth) - 1 : value[std::size_t(std::min(c, 2))]));
        for (int y = 0; y < h; ++y) av_write_image_line2(line.data(), data, f->linesize, d, 0, y, c, w, 2);
    }
    return f;
}

TEST(Depths, RgbAndGrayFillTheSixteenBitScale) {
    // Full scale is v x 65535 / (2^bits - 1): the top of any depth is 65535, and
    // equal values stay equal. 8-bit gray is read as libswscale reads it for the
    // 8-bit picture, full range whatever its tag; deeper gray keeps its range.
    struct Case {
        AVPixelFormat format;
        AVColorRange range;
        std::array<int, 3> in;  // as the format orders its components: R, G, B (gray: Y)
        std::array<int, 3> out;
    };
    const Case cases[] = {
        {AV_PIX_FMT_GRAY8, AVCOL_RANGE_UNSPECIFIED, {255}, {65535, 65535, 65535}},
        {AV_PIX_FMT_GRAY8, AVCOL_RANGE_UNSPECIFIED, {16}, {4112, 4112, 4112}},
        {AV_PIX_FMT_GRAY8, AVCOL_RANGE_MPEG, {128}, {32896, 32896, 32896}},
        {AV_PIX_FMT_GRAY10LE, AVCOL_RANGE_JPEG, {1023}, {65535, 65535, 65535}},
        {AV_PIX_FMT_GRAY10LE, AVCOL_RANGE_JPEG, {512}, {32800, 32800, 32800}},
        {AV_PIX_FMT_GRAY10LE, AVCOL_RANGE_MPEG, {940}, {65535, 65535, 65535}},
        {AV_PIX_FMT_GRAY10LE, AVCOL_RANGE_MPEG, {283}, {16384, 16384, 16384}},
        {AV_PIX_FMT_GRAY16BE, AVCOL_RANGE_JPEG, {1234}, {1234, 1234, 1234}},
        {AV_PIX_FMT_RGB24, AVCOL_RANGE_UNSPECIFIED, {255, 255, 255}, {65535, 65535, 65535}},
        {AV_PIX_FMT_RGB24, AVCOL_RANGE_UNSPECIFIED, {128, 128, 1}, {32896, 32896, 257}},
        {AV_PIX_FMT_BGR24, AVCOL_RANGE_UNSPECIFIED, {255, 0, 16}, {65535, 0, 4112}},
        {AV_PIX_FMT_RGBA, AVCOL_RANGE_UNSPECIFIED, {128, 128, 1}, {32896, 32896, 257}},
        {AV_PIX_FMT_RGB48BE, AVCOL_RANGE_UNSPECIFIED, {1000, 65535, 7}, {1000, 65535, 7}},
        {AV_PIX_FMT_X2RGB10LE, AVCOL_RANGE_UNSPECIFIED, {1023, 512, 0}, {65535, 32800, 0}},
        {AV_PIX_FMT_RGB565LE, AVCOL_RANGE_UNSPECIFIED, {31, 63, 0}, {65535, 65535, 0}},
    };
    for (const Case& c : cases) {
        const ff::Frame f = uniform(c.format, c.range, c.in);
        const VideoFrame frame(f.get(), 0, 1, 0);
        const std::vector<std::uint16_t> deep = sixteenBit(frame);
        const std::string what = formatName(c.format) + " " + av_color_range_name(c.range) + " " +
                                 std::to_string(c.in[0]) + "," + std::to_string(c.in[1]) + "," +
                                 std::to_string(c.in[2]);
        for (std::size_t i = 0; i < deep.size(); ++i)
            if (deep[i] != c.out[i % 3]) {
                ADD_FAILURE() << what << ": " << deep[i] << " at sample " << i << ", not " << c.out[i % 3];
                break;
            }
        EXPECT_LE(worstGap(eightBit(frame), deep), 1.0) << what;
    }
}

}  // namespace
