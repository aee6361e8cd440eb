#include "video/frame.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "video/ffmpeg_util.h"
#include "video/yuv_to_rgb.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace framesift {

VideoFrame::VideoFrame(const AVFrame* frame, int rotation, int number, int timeMs)
    : rotation_(rotation), number_(number), timeMs_(timeMs) {
    if (frame) {
        AVFrame* ref = av_frame_clone(frame);
        if (!ref) throw std::bad_alloc();
        frame_ = std::shared_ptr<const AVFrame>(ref, [](const AVFrame* f) {
            auto* p = const_cast<AVFrame*>(f);
            av_frame_free(&p);
        });
    }
}

int VideoFrame::codedWidth() const { return frame_ ? frame_->width : 0; }
int VideoFrame::codedHeight() const { return frame_ ? frame_->height : 0; }
int VideoFrame::width() const { return rotation_ % 180 ? codedHeight() : codedWidth(); }
int VideoFrame::height() const { return rotation_ % 180 ? codedWidth() : codedHeight(); }

namespace {

// One scaler per thread, kept while the input stays the same: building one costs
// more than converting a small frame.
struct ScalerCache {
    std::tuple<int, int, int, int, bool> key{-1, -1, -1, -1, false};
    ff::SwsContextPtr ctx;

    SwsContext* get(int w, int h, AVPixelFormat fmt, int matrix, bool full) {
        auto k = std::make_tuple(w, h, int(fmt), matrix, full);
        if (ctx && k == key) return ctx.get();
        ctx.reset(sws_getContext(w, h, fmt, w, h, AV_PIX_FMT_RGB24,
                                 SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                                 nullptr));
        if (!ctx) throw std::runtime_error(std::string("cannot convert pixel format ") +
                                           (av_get_pix_fmt_name(fmt) ? av_get_pix_fmt_name(fmt) : "?"));
        // Ignored (and harmless) for RGB inputs.
        sws_setColorspaceDetails(ctx.get(), sws_getCoefficients(matrix), full ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        key = k;
        return ctx.get();
    }
};

// A row of RGB24 pixels blue first, `Bytes` a pixel (the fourth 255).
template <int Bytes>
void toBgr(const std::uint8_t* s, std::uint8_t* d, int n) {
    for (int x = 0; x < n; ++x, s += 3, d += Bytes) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        if constexpr (Bytes == 4) d[3] = 255;
    }
}

// A row of RGB24 pixels in another layout.
void repack(const std::uint8_t* s, std::uint8_t* d, int n, PixelLayout layout) {
    switch (layout) {
    case PixelLayout::Rgb24: std::copy(s, s + std::size_t(n) * 3, d); break;
    case PixelLayout::Bgr24: toBgr<3>(s, d, n); break;
    case PixelLayout::Bgrx32: toBgr<4>(s, d, n); break;
    }
}

// libswscale's conversion, for what our own does not take: the whole picture in
// RGB24, rows packed, in a buffer the thread keeps.
const std::uint8_t* swscaleRgb24(const AVFrame& f, const YuvColour& colour) {
    thread_local ScalerCache cache;
    SwsContext* sws = cache.get(f.width, f.height, AVPixelFormat(rangelessFormat(f.format)), colour.swsMatrix,
                                colour.fullRange);
    const std::size_t stride = std::size_t(f.width) * 3;
    thread_local std::vector<std::uint8_t> rgb;
    rgb.resize(stride * std::size_t(f.height));
    std::uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(stride), 0, 0, 0};
    sws_scale(sws, f.data, f.linesize, 0, f.height, dst, dstStride);
    return rgb.data();
}

// Writes coded row y, in the caller's layout, to the pointer given.
using CodedRows = std::function<void(int y, std::uint8_t* out)>;

// Pixels of `Bytes` bytes, copied whole.
template <int Bytes>
void copyPixel(const std::uint8_t* s, std::uint8_t* d) {
    std::memcpy(d, s, Bytes);
}

// A row's pixels in reverse order, in place.
template <int Bytes>
void reverseRow(std::uint8_t* row, int n) {
    for (std::uint8_t *a = row, *b = row + std::ptrdiff_t(n - 1) * Bytes; a < b; a += Bytes, b -= Bytes)
        std::swap_ranges(a, a + Bytes, b);
}

// A quarter turn: a band of coded rows at a time, so that each row of the
// caller's takes a run of pixels from the band, not one pixel per pass.
template <int Bytes>
void quarterTurn(int width, int height, bool clockwise, const CodedRows& rows, std::uint8_t* firstRow,
                 std::ptrdiff_t rowStride) {
    constexpr int kBand = 16;
    const std::size_t bandStride = std::size_t(width) * Bytes;
    thread_local std::vector<std::uint8_t> band;
    band.resize(bandStride * kBand);
    for (int y0 = 0; y0 < height; y0 += kBand) {
        const int n = std::min(kBand, height - y0);
        for (int k = 0; k < n; ++k) rows(y0 + k, band.data() + std::size_t(k) * bandStride);
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* s = band.data() + std::size_t(x) * Bytes;
            if (clockwise) {
                // Coded (x, y) goes to column height-1-y of row x.
                std::uint8_t* d = firstRow + std::ptrdiff_t(x) * rowStride + std::ptrdiff_t(height - y0 - n) * Bytes;
                for (int k = n - 1; k >= 0; --k, d += Bytes) copyPixel<Bytes>(s + std::size_t(k) * bandStride, d);
            } else {
                // Coded (x, y) goes to column y of row width-1-x.
                std::uint8_t* d =
                    firstRow + std::ptrdiff_t(width - 1 - x) * rowStride + std::ptrdiff_t(y0) * Bytes;
                for (int k = 0; k < n; ++k, d += Bytes) copyPixel<Bytes>(s + std::size_t(k) * bandStride, d);
            }
        }
    }
}

// The coded rows, turned clockwise by `rotation`, into the caller's rows.
template <int Bytes>
void place(int width, int height, int rotation, const CodedRows& rows, std::uint8_t* firstRow,
           std::ptrdiff_t rowStride) {
    switch (rotation) {
    case 0:
        for (int y = 0; y < height; ++y) rows(y, firstRow + std::ptrdiff_t(y) * rowStride);
        break;
    case 180:
        for (int y = 0; y < height; ++y) {
            std::uint8_t* d = firstRow + std::ptrdiff_t(height - 1 - y) * rowStride;
            rows(y, d);
            reverseRow<Bytes>(d, width);
        }
        break;
    default: quarterTurn<Bytes>(width, height, rotation == 90, rows, firstRow, rowStride); break;
    }
}

}  // namespace

void VideoFrame::toPixels(std::uint8_t* firstRow, std::ptrdiff_t rowStride, PixelLayout layout) const {
    if (!frame_) throw std::runtime_error("no picture");
    const AVFrame& f = *frame_;
    const YuvColour colour = colourOf(f);
    auto placeRows = [&](const CodedRows& rows) {
        if (bytesPerPixel(layout) == 4)
            place<4>(f.width, f.height, rotation_, rows, firstRow, rowStride);
        else
            place<3>(f.width, f.height, rotation_, rows, firstRow, rowStride);
    };
    if (YuvToRgb::takes(f.format, f.width, f.height)) {
        // The formats decoders deliver most: as exact as libswscale's accurate
        // conversion and many times faster, and straight into the caller's rows.
        YuvToRgb ours(f, colour, layout);
        placeRows([&](int y, std::uint8_t* out) { ours.row(y, out); });
        return;
    }
    const std::uint8_t* rgb = swscaleRgb24(f, colour);
    placeRows([&](int y, std::uint8_t* out) {
        repack(rgb + std::size_t(y) * std::size_t(f.width) * 3, out, f.width, layout);
    });
}

RgbImage VideoFrame::toRgb() const {
    if (!frame_) throw std::runtime_error("no picture");
    RgbImage img;
    img.width = width();
    img.height = height();
    img.pixels.resize(std::size_t(img.stride()) * std::size_t(img.height));
    toPixels(img.pixels.data(), img.stride(), PixelLayout::Rgb24);
    return img;
}

bool VideoFrame::plainSdrConversion() const {
    if (!frame_ || rotation_ != 0) return false;
    switch (frame_->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P: break;
    default: return false;
    }
    return frame_->color_trc != AVCOL_TRC_SMPTE2084 && frame_->color_trc != AVCOL_TRC_ARIB_STD_B67;
}

}  // namespace framesift
