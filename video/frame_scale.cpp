#include "video/frame_scale.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "video/ffmpeg_util.h"
#include "video/frame.h"

namespace framesift {

std::pair<int, int> PictureSize::of(int sourceWidth, int sourceHeight) const {
    if (!given()) return {sourceWidth, sourceHeight};
    const auto [w, h] = [&]() -> std::pair<double, double> {
        if (factor > 0) return {sourceWidth * factor, sourceHeight * factor};
        if (width > 0 && height > 0) return {width, height};
        if (width > 0) return {width, double(width) * sourceHeight / sourceWidth};
        return {double(height) * sourceWidth / sourceHeight, height};
    }();
    // Rounded to whole pixels, never below one. Past the largest side the picture
    // is refused rather than cut to fit, which would lose its shape.
    const double largest = std::max(std::round(w), std::round(h));
    if (!(largest <= kMaxPictureSide)) {
        char size[64];
        std::snprintf(size, sizeof size, "%.0fx%.0f", std::round(w), std::round(h));
        throw PictureSizeError("resized, " + std::to_string(sourceWidth) + "x" + std::to_string(sourceHeight) +
                               " pictures would be " + size + ", past the largest side of " +
                               std::to_string(kMaxPictureSide) + " pixels");
    }
    auto side = [](double v) { return std::max(1, int(std::lround(v))); };
    return {side(w), side(h)};
}

VideoFrame PictureSize::applyTo(const VideoFrame& frame) const {
    if (!given() || frame.empty()) return frame;
    const auto [w, h] = of(frame.width(), frame.height());
    return frame.scaledTo(w, h);
}

namespace {

// One scaler per thread and sample size, kept while the sizes stay the same, as
// they do for every frame of a video.
struct PlaneScaler {
    std::tuple<int, int, int, int> key{-1, -1, -1, -1};
    ff::SwsContextPtr ctx;

    SwsContext* get(AVPixelFormat grey, int sw, int sh, int dw, int dh) {
        const auto k = std::make_tuple(sw, sh, dw, dh);
        if (ctx && k == key) return ctx.get();
        // Averaging over the area each output pixel covers keeps fine detail from
        // turning into moire when shrinking; Lanczos is the sharpest of
        // libswscale's filters for growing.
        const int filter = dw <= sw && dh <= sh ? SWS_AREA : SWS_LANCZOS;
        // Grey in, grey out: one channel at a time, taken as it is (full range
        // on both sides, no matrix).
        ctx.reset(sws_getContext(sw, sh, grey, dw, dh, grey, filter | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
        if (!ctx)
            throw std::runtime_error("cannot scale a picture of " + std::to_string(sw) + "x" + std::to_string(sh) +
                                     " to " + std::to_string(dw) + "x" + std::to_string(dh));
        key = k;
        return ctx.get();
    }
};

// Each of the three interleaved channels through a grey plane of its own.
template <typename Sample, AVPixelFormat Grey>
void scaleChannels(const Sample* source, int sw, int sh, Sample* target, int dw, int dh) {
    thread_local PlaneScaler scaler;
    SwsContext* sws = scaler.get(Grey, sw, sh, dw, dh);
    const std::size_t sourcePixels = std::size_t(sw) * std::size_t(sh);
    const std::size_t targetPixels = std::size_t(dw) * std::size_t(dh);
    thread_local std::vector<Sample> in, out;
    in.resize(sourcePixels);
    out.resize(targetPixels);
    for (int c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < sourcePixels; ++i) in[i] = source[i * 3 + std::size_t(c)];
        const std::uint8_t* src[4] = {reinterpret_cast<const std::uint8_t*>(in.data()), nullptr, nullptr, nullptr};
        const int srcStride[4] = {sw * int(sizeof(Sample)), 0, 0, 0};
        std::uint8_t* dst[4] = {reinterpret_cast<std::uint8_t*>(out.data()), nullptr, nullptr, nullptr};
        const int dstStride[4] = {dw * int(sizeof(Sample)), 0, 0, 0};
        if (sws_scale(sws, src, srcStride, 0, sh, dst, dstStride) != dh)
            throw std::runtime_error("libswscale did not scale the picture");
        for (std::size_t i = 0; i < targetPixels; ++i) target[i * 3 + std::size_t(c)] = out[i];
    }
}

}  // namespace

void scaleRgb24(const std::uint8_t* source, int sourceWidth, int sourceHeight, std::uint8_t* target, int targetWidth,
                int targetHeight) {
    scaleChannels<std::uint8_t, AV_PIX_FMT_GRAY8>(source, sourceWidth, sourceHeight, target, targetWidth,
                                                  targetHeight);
}

void scaleRgb48(const std::uint16_t* source, int sourceWidth, int sourceHeight, std::uint16_t* target,
                int targetWidth, int targetHeight) {
    scaleChannels<std::uint16_t, AV_PIX_FMT_GRAY16>(source, sourceWidth, sourceHeight, target, targetWidth,
                                                    targetHeight);
}

}  // namespace framesift
