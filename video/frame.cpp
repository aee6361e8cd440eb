#include "video/frame.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>
#include <utility>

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

// The old "J" formats say full range by their name; swscale wants the plain
// format with the range given separately.
AVPixelFormat plainFormat(AVPixelFormat f, bool& fullRange) {
    switch (f) {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return f;
    }
}

int swsMatrix(AVColorSpace cs, int width, int height) {
    switch (cs) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    default:
        // Untagged: HD material is BT.709 in practice, SD is BT.601.
        return (width >= 1280 || height >= 720) ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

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

RgbImage rotated(RgbImage src, int rotation) {
    if (rotation == 0) return src;
    RgbImage dst;
    const bool swap = rotation % 180 != 0;
    dst.width = swap ? src.height : src.width;
    dst.height = swap ? src.width : src.height;
    dst.pixels.resize(std::size_t(dst.stride()) * dst.height);
    for (int y = 0; y < src.height; ++y) {
        const std::uint8_t* s = src.row(y);
        for (int x = 0; x < src.width; ++x, s += 3) {
            int dx, dy;  // clockwise rotation
            switch (rotation) {
            case 90: dx = src.height - 1 - y; dy = x; break;
            case 180: dx = src.width - 1 - x; dy = src.height - 1 - y; break;
            default: dx = y; dy = src.width - 1 - x; break;  // 270
            }
            std::uint8_t* d = dst.row(dy) + dx * 3;
            d[0] = s[0]; d[1] = s[1]; d[2] = s[2];
        }
    }
    return dst;
}

}  // namespace

RgbImage VideoFrame::toRgb() const {
    if (!frame_) throw std::runtime_error("no picture");
    const AVFrame* f = frame_.get();
    RgbImage img;
    img.width = f->width;
    img.height = f->height;
    img.pixels.resize(std::size_t(img.stride()) * img.height);
    if (yuvToRgb24Takes(f->format, f->width, f->height)) {
        // The formats decoders deliver most: our own conversion, as exact as
        // libswscale's accurate one and many times faster.
        const YuvColour c = colourOf(*f);
        yuvToRgb24(*f, c.matrix, c.fullRange, img.pixels.data(), img.stride());
        return rotated(std::move(img), rotation_);
    }
    bool full = f->color_range == AVCOL_RANGE_JPEG;
    AVPixelFormat fmt = plainFormat(AVPixelFormat(f->format), full);
    thread_local ScalerCache cache;
    SwsContext* sws = cache.get(f->width, f->height, fmt, swsMatrix(f->colorspace, f->width, f->height), full);
    uint8_t* dst[4] = {img.pixels.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {img.stride(), 0, 0, 0};
    sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dstStride);
    return rotated(std::move(img), rotation_);
}

void VideoFrame::toPixels(std::uint8_t* firstRow, std::ptrdiff_t rowStride, PixelOrder order) const {
    if (!frame_) throw std::runtime_error("no picture");
    const AVFrame* f = frame_.get();
    if (rotation_ == 0 && yuvToRgb24Takes(f->format, f->width, f->height)) {
        const YuvColour c = colourOf(*f);
        yuvToRgb24(*f, c.matrix, c.fullRange, firstRow, rowStride, order == PixelOrder::Bgr);
        return;
    }
    const RgbImage img = toRgb();
    for (int y = 0; y < img.height; ++y) {
        const std::uint8_t* s = img.row(y);
        std::uint8_t* d = firstRow + y * rowStride;
        if (order == PixelOrder::Rgb) {
            std::copy(s, s + img.stride(), d);
            continue;
        }
        for (int x = 0; x < img.width; ++x, s += 3, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
}

}  // namespace framesift
