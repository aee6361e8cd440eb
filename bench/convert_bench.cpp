// The engine's YUV -> RGB conversion against libswscale, the converter of the
// ffmpeg command line, on the same 1080p frames in the same run: milliseconds
// per frame on one core for ours, for libswscale's accurate bicubic conversion
// (what ours must agree with) and for its default (what `ffmpeg` uses unless
// told otherwise), and each one's mean and largest error against the accurate.
//
// usage: convert_bench [FRAMES]
// The frames are made here: colour bars with sharp edges under film-like noise,
// in each pixel format the fast path takes. Each figure is the best of three runs.
// Then the same conversion into the rows of a BMP and of the preview's picture.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "video/ffmpeg_util.h"
#include "video/frame.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

using namespace framesift;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 3;
double bestMs(int frames, const std::function<void()>& work) {
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < kRuns; ++i) {
        auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best / frames;
}

// Bars of saturated colours over a colour ramp, in BT.709 limited range, under
// noise on every plane. The colours stay inside what RGB can show: far outside
// it libswscale's fixed point overflows, and there is nothing to agree with.
ff::Frame makeFrame(AVPixelFormat fmt, int w, int h, unsigned seed) {
    ff::Frame f = ff::makeFrame(fmt, w, h);
    f->colorspace = AVCOL_SPC_BT709;
    f->color_range = AVCOL_RANGE_MPEG;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
    const int depth = d->comp[0].depth;
    const double unit = double(1 << (depth - 8));
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 4.0 * unit);
    static const double bars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                      {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    for (int c = 0; c < d->nb_components; ++c) {
        const AVComponentDescriptor& comp = d->comp[c];
        const int sw = c ? AV_CEIL_RSHIFT(w, d->log2_chroma_w) : w;
        const int sh = c ? AV_CEIL_RSHIFT(h, d->log2_chroma_h) : h;
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x) {
                double r, g, b;
                if (y < sh / 2) {
                    const double* bar = bars[(x * 8) / sw];
                    r = bar[0] * 0.9 + 0.05, g = bar[1] * 0.9 + 0.05, b = bar[2] * 0.9 + 0.05;
                } else {
                    r = double(x) / sw, g = 1 - r, b = 0.5;
                }
                const double Y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
                const double v = c == 0 ? 16 + 219 * Y : 128 + 224 * (c == 1 ? (b - Y) / 1.8556 : (r - Y) / 1.5748);
                const int code = std::clamp(int(v * unit + noise(rng) + 0.5), 0, (1 << depth) - 1);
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

ff::SwsContextPtr scaler(const AVFrame* f, int flags) {
    ff::SwsContextPtr s(sws_getContext(f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                       AV_PIX_FMT_RGB24, flags, nullptr, nullptr, nullptr));
    sws_setColorspaceDetails(s.get(), sws_getCoefficients(SWS_CS_ITU709), 0, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             0, 1 << 16, 1 << 16);
    return s;
}

void swsConvert(SwsContext* s, const AVFrame* f, std::vector<uint8_t>& out) {
    uint8_t* dst[4] = {out.data()};
    int stride[4] = {f->width * 3};
    sws_scale(s, f->data, f->linesize, 0, f->height, dst, stride);
}

struct Error {
    double mean;
    int max;
};
Error errorOf(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    long long sum = 0;
    int max = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int e = std::abs(int(a[i]) - int(b[i]));
        sum += e;
        max = std::max(max, e);
    }
    return {double(sum) / double(a.size()), max};
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const int w = 1920, h = 1080;
    std::printf("%d frames of %dx%d per format, BT.709 limited range, one core\n", count, w, h);
    std::printf("%-12s | %8s %7s %4s | %9s | %8s %7s %4s\n", "format", "ours ms", "mean", "max", "accurate",
                "default", "mean", "max");
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P,
                                     AV_PIX_FMT_YUV420P10LE};
    for (AVPixelFormat fmt : formats) {
        std::vector<ff::Frame> frames;
        for (int i = 0; i < count; ++i) frames.push_back(makeFrame(fmt, w, h, unsigned(i)));
        std::vector<uint8_t> ours(std::size_t(w) * h * 3), accurate(ours.size()), fast(ours.size());

        const double oursMs = bestMs(count, [&] {
            for (const auto& f : frames) VideoFrame(f.get(), 0, 1, 0).toPixels(ours.data(), w * 3, PixelLayout::Rgb24);
        });
        ff::SwsContextPtr acc = scaler(frames[0].get(), SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT);
        const double accMs = bestMs(count, [&] {
            for (const auto& f : frames) swsConvert(acc.get(), f.get(), accurate);
        });
        ff::SwsContextPtr def = scaler(frames[0].get(), SWS_BICUBIC);
        const double defMs = bestMs(count, [&] {
            for (const auto& f : frames) swsConvert(def.get(), f.get(), fast);
        });
        // The errors of the last frame, which every buffer now holds.
        const Error eo = errorOf(ours, accurate), ed = errorOf(fast, accurate);
        std::printf("%-12s | %8.2f %7.3f %4d | %9.2f | %8.2f %7.3f %4d\n", av_get_pix_fmt_name(fmt), oursMs, eo.mean,
                    eo.max, accMs, defMs, ed.mean, ed.max);
    }

    // The frame into callers' rows through VideoFrame, as the writers and the
    // preview take it: a picture of its own (what the library encoders get), a
    // BMP's rows (bottom-up, blue first, padded) and the preview's QImage rows
    // (RGB32), upright and a quarter turn.
    std::printf("\nA yuv420p frame into a caller's rows, ms per frame:\n");
    std::printf("%-9s | %11s %9s %13s\n", "rotation", "RGB picture", "BMP rows", "preview rows");
    std::vector<ff::Frame> frames;
    for (int i = 0; i < count; ++i) frames.push_back(makeFrame(AV_PIX_FMT_YUV420P, w, h, unsigned(i)));
    std::vector<uint8_t> rows(std::size_t(w) * h * 4);
    for (int rotation : {0, 90}) {
        std::vector<VideoFrame> turned;
        for (const auto& f : frames) turned.emplace_back(f.get(), rotation, 1, 0);
        const double rgbMs = bestMs(count, [&] {
            for (const auto& f : turned) (void)f.toRgb();
        });
        const double bmpMs = bestMs(count, [&] {
            for (const auto& f : turned) {
                const std::ptrdiff_t stride = (f.width() * 3 + 3) & ~3;
                f.toPixels(rows.data() + (f.height() - 1) * stride, -stride, PixelLayout::Bgr24);
            }
        });
        const double previewMs = bestMs(count, [&] {
            for (const auto& f : turned) f.toPixels(rows.data(), f.width() * 4, PixelLayout::Bgrx32);
        });
        std::printf("%-9d | %11.2f %9.2f %13.2f\n", rotation, rgbMs, bmpMs, previewMs);
    }
    return 0;
}
