#include "video/frame.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "video/ffmpeg_util.h"
#include "video/frame_scale.h"
#include "video/yuv_to_rgb.h"
#include "video/zimg_convert.h"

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
int VideoFrame::width() const {
    if (scaled()) return scaledWidth_;
    return rotation_ % 180 ? codedHeight() : codedWidth();
}
int VideoFrame::height() const {
    if (scaled()) return scaledHeight_;
    return rotation_ % 180 ? codedWidth() : codedHeight();
}

namespace {

// One scaler per thread, kept while the input stays the same: building one costs
// more than converting a small frame.
struct ScalerCache {
    std::tuple<int, int, int, int, bool, int> key{-1, -1, -1, -1, false, -1};
    ff::SwsContextPtr ctx;

    SwsContext* get(int w, int h, AVPixelFormat fmt, int matrix, bool full, AVPixelFormat out = AV_PIX_FMT_RGB24) {
        auto k = std::make_tuple(w, h, int(fmt), matrix, full, int(out));
        if (ctx && k == key) return ctx.get();
        ctx.reset(sws_getContext(w, h, fmt, w, h, out,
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

// libswscale's conversion, for what our own does not take (RGB24) and for the
// packed formats zimg does not read at 16 bits a channel (RGB48): the whole
// picture, rows packed, in a buffer the thread keeps. Each output format has a
// scaler and buffer of its own.
template <AVPixelFormat Out, int Bytes>
const std::uint8_t* swscaleRgb(const AVFrame& f, const YuvColour& colour) {
    thread_local ScalerCache cache;
    SwsContext* sws =
        cache.get(f.width, f.height, AVPixelFormat(rangelessFormat(f.format)), colour.swsMatrix, colour.fullRange, Out);
    const std::size_t stride = std::size_t(f.width) * Bytes;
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

// ---- Colour: HDR tone mapping, the user's matrix, deep colour ----

// HDR frames are tone-mapped unless the user asked for the code values; formats
// zimg cannot read, even unpacked (paletted, bit-packed, float), keep them too.
bool toneMapped(const AVFrame& f, const ColourSettings& settings) {
    return settings.toneMap != ToneMap::None && isHdrFrame(f) && zimgTakes(f.format);
}

const ColourSettings& defaultColourSettings() {
    static const ColourSettings defaults;
    return defaults;
}

// A resized frame, the same steps at 8 and 16 bits a channel: the whole picture
// converted to packed RGB at its own size, resized with libswscale
// (frame_scale.h), and each row of the result handed to `putRow`. The buffers are
// the thread's, kept from one picture to the next.
template <typename Sample, typename PutRow>
void resized(const VideoFrame& frame, PutRow putRow) {
    // scaledTo the frame's own size gives the plain, unscaled frame.
    const bool sideways = frame.rotation() % 180 != 0;
    const VideoFrame natural = frame.scaledTo(sideways ? frame.codedHeight() : frame.codedWidth(),
                                              sideways ? frame.codedWidth() : frame.codedHeight());
    const int sw = natural.width(), sh = natural.height(), dw = frame.width(), dh = frame.height();
    thread_local std::vector<Sample> source, target;
    source.resize(std::size_t(sw) * std::size_t(sh) * 3);
    target.resize(std::size_t(dw) * std::size_t(dh) * 3);
    if constexpr (sizeof(Sample) == 1) {
        natural.toPixels(source.data(), std::ptrdiff_t(sw) * 3, PixelLayout::Rgb24);
        scaleRgb24(source.data(), sw, sh, target.data(), dw, dh);
    } else {
        natural.toPixels16(source.data(), std::ptrdiff_t(sw) * 3);
        scaleRgb48(source.data(), sw, sh, target.data(), dw, dh);
    }
    for (int y = 0; y < dh; ++y) putRow(y, target.data() + std::size_t(y) * std::size_t(dw) * 3);
}

// Whether the format holds RGB or gray of at most 8 bits a colour (paletted,
// bit-packed and 5-6-5 included): its 8-bit picture is exact, and at 16 bits
// is each level times 257, where libswscale's RGB48 would pass through YUV
// and come out a few levels off.
bool shallowRgbOrGray(int pixelFormat) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(pixelFormat));
    if (!d || (d->flags & AV_PIX_FMT_FLAG_HWACCEL)) return false;
    if (!(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) && d->nb_components > 2) return false;
    for (int c = 0; c < d->nb_components; ++c)
        if (d->comp[c].depth > 8) return false;
    return true;
}

}  // namespace

void VideoFrame::setColourSettings(std::shared_ptr<const ColourSettings> settings) { colour_ = std::move(settings); }

const ColourSettings& VideoFrame::colourSettings() const { return colour_ ? *colour_ : defaultColourSettings(); }

bool VideoFrame::plainSdrConversion() const {
    if (!frame_ || scaled()) return false;
    const ColourSettings& settings = colourSettings();
    if (settings.depth != 8 || toneMapped(*frame_, settings)) return false;
    const YuvColour chosen = colourOf(*frame_, settings.matrix, settings.forceMatrix);
    const YuvColour own = colourOf(*frame_);
    return chosen.swsMatrix == own.swsMatrix && chosen.fullRange == own.fullRange;
}

void VideoFrame::toPixels16(std::uint16_t* firstRow, std::ptrdiff_t rowStride) const {
    if (!frame_) throw std::runtime_error("no picture");
    if (scaled()) {
        const std::size_t rowBytes = std::size_t(width()) * 3 * sizeof(std::uint16_t);
        resized<std::uint16_t>(*this, [&](int y, const std::uint16_t* row) {
            std::memcpy(firstRow + std::ptrdiff_t(y) * rowStride, row, rowBytes);
        });
        return;
    }
    const AVFrame& f = *frame_;
    const ColourSettings& settings = colourSettings();
    const YuvColour colour = colourOf(f, settings.matrix, settings.forceMatrix);
    auto placeRows = [&](const CodedRows& rows) {
        place<6>(f.width, f.height, rotation_, rows, reinterpret_cast<std::uint8_t*>(firstRow),
                 rowStride * std::ptrdiff_t(sizeof(std::uint16_t)));
    };
    const std::size_t rowBytes = std::size_t(f.width) * 6;
    if (!toneMapped(f, settings) && YuvToRgb::takes(f.format, f.width, f.height)) {
        // The 8-bit picture's own conversion, not rounded to bytes: the two
        // depths make the same picture, chroma placed and filtered alike.
        YuvToRgb ours(f, colour, PixelLayout::Rgb24);
        placeRows([&](int y, std::uint8_t* out) { ours.row16(y, reinterpret_cast<std::uint16_t*>(out)); });
        return;
    }
    if (!zimgTakes(f.format) && shallowRgbOrGray(f.format)) {
        const std::uint8_t* rgb = swscaleRgb<AV_PIX_FMT_RGB24, 3>(f, colour);
        placeRows([&](int y, std::uint8_t* out) {
            const std::uint8_t* s = rgb + std::size_t(y) * std::size_t(f.width) * 3;
            auto* d = reinterpret_cast<std::uint16_t*>(out);
            for (int i = 0; i < f.width * 3; ++i) d[i] = std::uint16_t(s[i] * 257);
        });
        return;
    }
    const std::uint8_t* rgb = zimgTakes(f.format) ? zimgRgb(f, colour, settings, 16) : swscaleRgb<AV_PIX_FMT_RGB48, 6>(f, colour);
    placeRows([&](int y, std::uint8_t* out) { std::memcpy(out, rgb + std::size_t(y) * rowBytes, rowBytes); });
}

void VideoFrame::toPixels(std::uint8_t* firstRow, std::ptrdiff_t rowStride, PixelLayout layout) const {
    if (!frame_) throw std::runtime_error("no picture");
    if (scaled()) return toScaledPixels(firstRow, rowStride, layout);
    const AVFrame& f = *frame_;
    const ColourSettings& settings = colourSettings();
    const YuvColour colour = colourOf(f, settings.matrix, settings.forceMatrix);
    auto placeRows = [&](const CodedRows& rows) {
        if (bytesPerPixel(layout) == 4)
            place<4>(f.width, f.height, rotation_, rows, firstRow, rowStride);
        else
            place<3>(f.width, f.height, rotation_, rows, firstRow, rowStride);
    };
    if (toneMapped(f, settings)) {
        const std::uint8_t* rgb = zimgRgb(f, colour, settings, 8);
        placeRows([&](int y, std::uint8_t* out) {
            repack(rgb + std::size_t(y) * std::size_t(f.width) * 3, out, f.width, layout);
        });
        return;
    }
    if (YuvToRgb::takes(f.format, f.width, f.height)) {
        // The formats decoders deliver most: as exact as libswscale's accurate
        // conversion and many times faster, and straight into the caller's rows.
        YuvToRgb ours(f, colour, layout);
        placeRows([&](int y, std::uint8_t* out) { ours.row(y, out); });
        return;
    }
    const std::uint8_t* rgb = swscaleRgb<AV_PIX_FMT_RGB24, 3>(f, colour);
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

// --- Written at another size ---

VideoFrame VideoFrame::scaledTo(int width, int height) const {
    if (width < 1 || height < 1)
        throw std::invalid_argument("a picture of " + std::to_string(width) + "x" + std::to_string(height));
    VideoFrame copy = *this;
    copy.scaledWidth_ = copy.scaledHeight_ = 0;
    if (width != copy.width() || height != copy.height()) {
        copy.scaledWidth_ = width;
        copy.scaledHeight_ = height;
    }
    return copy;
}

void VideoFrame::toScaledPixels(std::uint8_t* firstRow, std::ptrdiff_t rowStride, PixelLayout layout) const {
    const int w = width();
    resized<std::uint8_t>(*this, [&](int y, const std::uint8_t* row) {
        repack(row, firstRow + std::ptrdiff_t(y) * rowStride, w, layout);
    });
}

}  // namespace framesift
