#include "video/yuv_to_rgb.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

// The row loops below are plain C++ that the compiler vectorises (this file is
// built with -O3). On x86-64 each hot loop is also built for AVX2 + FMA and the
// loader picks that build at start-up on processors that have it.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define FRAMESIFT_ROW_KERNEL __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define FRAMESIFT_ROW_KERNEL
#endif

namespace framesift {
namespace {

// libswscale's bicubic kernel (B = 0, C = 0.6): the accurate conversion we agree with.
double bicubic(double d) {
    d = std::abs(d);
    if (d < 1) return (1.4 * d - 2.4) * d * d + 1;
    if (d < 2) return ((-0.6 * d + 3) * d - 4.8) * d + 2.4;
    return 0;
}

struct Taps {
    int first;  // source index of w[0]; may lie outside the source (edges repeat)
    float w[4];
};

// The source samples, and their weights, that make each of `dst` samples from
// `src` (src <= dst), placed and cut as libswscale's bicubic filter places and
// cuts them, since that is what we must agree with:
// - positions in 1/2^17 of a source sample, stepping by a 16.16 ratio, sample
//   centres aligned: exactly half a sample for a plane half as wide as an even
//   picture, a little more for odd sizes;
// - a window of five samples starting at (position - 1.5) rounded towards zero,
//   so that near the left or top edge a tap of the kernel can fall outside the
//   window; the weights left are scaled to sum to one;
// - samples beyond an edge repeat the edge sample (the caller's business).
// It needs src >= 7: below that libswscale narrows the window, and the caller
// leaves such tiny pictures to it.
std::vector<Taps> upsamplingTaps(int src, int dst) {
    std::vector<Taps> taps(std::size_t(std::max(dst, 0)));
    if (src == dst) {
        for (int i = 0; i < dst; ++i) taps[std::size_t(i)] = {i, {1, 0, 0, 0}};
        return taps;
    }
    const std::int64_t inc = ((std::int64_t(src) << 16) + dst / 2) / dst;
    std::int64_t at = inc - 0x10000;
    for (int i = 0; i < dst; ++i, at += 2 * inc) {
        const int start = int((at - (std::int64_t(3) << 16)) / (1 << 17));  // towards zero, as in C
        double w[5];
        double sum = 0;
        for (int j = 0; j < 5; ++j)
            sum += w[j] = bicubic(double((std::int64_t(start + j) << 17) - at) / double(1 << 17));
        int k0 = 0;
        while (k0 < 4 && w[k0] == 0) ++k0;
        Taps& t = taps[std::size_t(i)];
        t.first = start + k0;
        for (int k = 0; k < 4; ++k) t.w[k] = k0 + k < 5 ? float(w[k0 + k] / sum) : 0.0f;
    }
    return taps;
}

// upsamplingTaps for a pair of sizes, made once per thread and kept while
// frames of that size come: the same few sizes come again at every frame.
std::shared_ptr<const std::vector<Taps>> tapsFor(int src, int dst) {
    struct Kept {
        int src, dst;
        std::shared_ptr<const std::vector<Taps>> taps;
    };
    thread_local std::vector<Kept> kept;  // the latest last
    for (auto it = kept.begin(); it != kept.end(); ++it)
        if (it->src == src && it->dst == dst) {
            std::rotate(it, it + 1, kept.end());
            return kept.back().taps;
        }
    constexpr std::size_t kKept = 8;
    if (kept.size() == kKept) kept.erase(kept.begin());
    kept.push_back({src, dst, std::make_shared<const std::vector<Taps>>(upsamplingTaps(src, dst))});
    return kept.back().taps;
}

// Code values to 0..255 RGB. Luma comes out with +0.5 added, so that truncating
// the sum rounds it.
struct Matrix {
    float yScale, yOffset;  // luma: code * yScale + yOffset
    float cScale, cOffset;  // chroma: code * cScale + cOffset, centred on 0
    float rv, gu, gv, bu;
};

Matrix makeMatrix(LumaWeights m, bool fullRange, int depth) {
    // Deeper codes are the 8-bit ones scaled up by `unit` (16 at 8 bits is 64 at
    // 10), for full range too: libswscale reads 1023 as 255.75, not 255.
    const double unit = double(1 << (depth - 8));
    const double yScale = fullRange ? 1.0 / unit : 255.0 / (219.0 * unit);
    const double yBlack = fullRange ? 0.0 : 16.0 * unit;
    const double cScale = fullRange ? 1.0 / unit : 255.0 / (224.0 * unit);
    const double cZero = 128.0 * unit;
    const double kg = 1.0 - m.kr - m.kb;
    const double rv = 2.0 * (1.0 - m.kr);
    const double bu = 2.0 * (1.0 - m.kb);
    return {float(yScale), float(0.5 - yBlack * yScale), float(cScale), float(-cZero * cScale),
            float(rv),     float(-bu * m.kb / kg),       float(-rv * m.kr / kg), float(bu)};
}

// Loads a row of samples as floats; `step` is 2 for the interleaved chroma of
// NV12/NV21.
FRAMESIFT_ROW_KERNEL
void load8(const std::uint8_t* __restrict src, int step, float* __restrict dst, int n) {
    if (step == 1)
        for (int x = 0; x < n; ++x) dst[x] = float(src[x]);
    else
        for (int x = 0; x < n; ++x) dst[x] = float(src[2 * x]);
}
FRAMESIFT_ROW_KERNEL
void load16(const std::uint16_t* __restrict src, float* __restrict dst, int n) {
    for (int x = 0; x < n; ++x) dst[x] = float(src[x]);
}

// Doubles a chroma row whose ends are padded by repetition (src[-4..n+3] valid):
// even outputs take the taps `e` from src[i + e.first], odd ones `o` from
// src[i + o.first]. Results above `hi` are cut to it, as libswscale's 15-bit
// intermediate cuts the overshoot of its bicubic filter at a bright edge.
FRAMESIFT_ROW_KERNEL
void doubleRow(const float* __restrict src, float* __restrict dst, int n, const Taps& e, const Taps& o, float hi) {
    const float* __restrict se = src + e.first;
    const float* __restrict so = src + o.first;
    const float e0 = e.w[0], e1 = e.w[1], e2 = e.w[2], e3 = e.w[3];
    const float o0 = o.w[0], o1 = o.w[1], o2 = o.w[2], o3 = o.w[3];
    for (int i = 0; i < n; ++i) {
        const float even = se[i] * e0 + se[i + 1] * e1 + se[i + 2] * e2 + se[i + 3] * e3;
        const float odd = so[i] * o0 + so[i + 1] * o1 + so[i + 2] * o2 + so[i + 3] * o3;
        dst[2 * i] = even < hi ? even : hi;
        dst[2 * i + 1] = odd < hi ? odd : hi;
    }
}

// doubleRow on two rows at once, `u` and `v`, each cut at `hi`, handing on
// a u' + b v' of the results.
FRAMESIFT_ROW_KERNEL
void doubleMixRow(const float* __restrict u, const float* __restrict v, float* __restrict dst, int n, const Taps& e,
                  const Taps& o, float hi, float a, float b) {
    const float* __restrict ue = u + e.first;
    const float* __restrict uo = u + o.first;
    const float* __restrict ve = v + e.first;
    const float* __restrict vo = v + o.first;
    const float e0 = e.w[0], e1 = e.w[1], e2 = e.w[2], e3 = e.w[3];
    const float o0 = o.w[0], o1 = o.w[1], o2 = o.w[2], o3 = o.w[3];
    for (int i = 0; i < n; ++i) {
        const float eu = ue[i] * e0 + ue[i + 1] * e1 + ue[i + 2] * e2 + ue[i + 3] * e3;
        const float ou = uo[i] * o0 + uo[i + 1] * o1 + uo[i + 2] * o2 + uo[i + 3] * o3;
        const float ev = ve[i] * e0 + ve[i + 1] * e1 + ve[i + 2] * e2 + ve[i + 3] * e3;
        const float ov = vo[i] * o0 + vo[i + 1] * o1 + vo[i + 2] * o2 + vo[i + 3] * o3;
        dst[2 * i] = a * (eu < hi ? eu : hi) + b * (ev < hi ? ev : hi);
        dst[2 * i + 1] = a * (ou < hi ? ou : hi) + b * (ov < hi ? ov : hi);
    }
}

// Outputs [from, to) each by its own taps: odd widths, and the edges of even ones.
void stretchRow(const float* src, float* dst, const std::vector<Taps>& taps, int from, int to, float hi) {
    for (int i = from; i < to; ++i) {
        const Taps& t = taps[std::size_t(i)];
        const float* s = src + t.first;
        dst[i] = std::min(s[0] * t.w[0] + s[1] * t.w[1] + s[2] * t.w[2] + s[3] * t.w[3], hi);
    }
}

// Clamped in integers: the compiler vectorises that, not a float min/max.
inline std::uint8_t toByte(float v) { return std::uint8_t(std::clamp(int(v), 0, 255)); }

// The pixels of one output row: chroma weighted from the four widened rows
// around it, handed with the pixel's luma (as Matrix scales it) to
// `pixel(x, luma, cb, cr)`. One pass, so that nothing but the result is stored.
template <typename T, typename Pixel>
inline void forEachPixel(const T* __restrict y, const float* const ru[4], const float* const rv[4], const float w[4],
                         int n, const Matrix& m, Pixel pixel) {
    const float w0 = w[0] * m.cScale, w1 = w[1] * m.cScale, w2 = w[2] * m.cScale, w3 = w[3] * m.cScale;
    const float ys = m.yScale, yo = m.yOffset, co = m.cOffset;
    const float* __restrict u0 = ru[0];
    const float* __restrict u1 = ru[1];
    const float* __restrict u2 = ru[2];
    const float* __restrict u3 = ru[3];
    const float* __restrict v0 = rv[0];
    const float* __restrict v1 = rv[1];
    const float* __restrict v2 = rv[2];
    const float* __restrict v3 = rv[3];
    for (int x = 0; x < n; ++x) {
        const float cb = u0[x] * w0 + u1[x] * w1 + u2[x] * w2 + u3[x] * w3 + co;
        const float cr = v0[x] * w0 + v1[x] * w1 + v2[x] * w2 + v3[x] * w3 + co;
        pixel(x, float(y[x]) * ys + yo, cb, cr);
    }
}

// One output row in RGB. The three colours of a pixel are each luma plus a mix
// of both chroma (with zeros where a colour lacks one), so one loop serves RGB
// and BGR order; `Bytes` a pixel, 3 or 4 (the fourth 255).
template <int Bytes, typename T>
inline void outputRow(const T* y, const float* const ru[4], const float* const rv[4], const float w[4],
                      std::uint8_t* __restrict out, int n, const Matrix& m, bool bgr) {
    const float u0c = bgr ? m.bu : 0.0f, v0c = bgr ? 0.0f : m.rv;
    const float u1c = m.gu, v1c = m.gv;
    const float u2c = bgr ? 0.0f : m.bu, v2c = bgr ? m.rv : 0.0f;
    forEachPixel(y, ru, rv, w, n, m, [&](int x, float l, float cb, float cr) {
        const std::uint8_t c0 = toByte(l + u0c * cb + v0c * cr);
        const std::uint8_t c1 = toByte(l + u1c * cb + v1c * cr);
        const std::uint8_t c2 = toByte(l + u2c * cb + v2c * cr);
        if constexpr (Bytes == 4) {
            // One word a pixel, bytes in memory order: the compiler keeps it in
            // 32-bit lanes, with no shuffling of bytes between pixels.
            const std::uint32_t word =
                std::endian::native == std::endian::little
                    ? std::uint32_t(c0) | std::uint32_t(c1) << 8 | std::uint32_t(c2) << 16 | 0xFF000000u
                    : std::uint32_t(c0) << 24 | std::uint32_t(c1) << 16 | std::uint32_t(c2) << 8 | 0xFFu;
            std::memcpy(out + 4 * x, &word, 4);
        } else {
            out[3 * x] = c0;
            out[3 * x + 1] = c1;
            out[3 * x + 2] = c2;
        }
    });
}

// Every kind of output row, 8- or 16-bit luma (`deep`), 3 or 4 bytes a pixel.
FRAMESIFT_ROW_KERNEL
void outputRowKernel(const std::uint8_t* luma, bool deep, int bytes, const float* const ru[4],
                     const float* const rv[4], const float w[4], std::uint8_t* out, int n, const Matrix& m,
                     bool bgr) {
    if (deep) {
        const auto* y = reinterpret_cast<const std::uint16_t*>(luma);
        if (bytes == 4)
            outputRow<4>(y, ru, rv, w, out, n, m, bgr);
        else
            outputRow<3>(y, ru, rv, w, out, n, m, bgr);
    } else if (bytes == 4) {
        outputRow<4>(luma, ru, rv, w, out, n, m, bgr);
    } else {
        outputRow<3>(luma, ru, rv, w, out, n, m, bgr);
    }
}

// A value of outputRow's scale (0..255, with Matrix's +0.5) at 16 bits: the
// same level 257 times finer, rounded, so that the 8-bit picture is this one
// rounded to the nearest level.
inline std::uint16_t toWord(float v) { return std::uint16_t(std::clamp(int((v - 0.5f) * 257.0f + 0.5f), 0, 65535)); }

// One output row at 16 bits a channel, red, green, blue: the pixels of
// outputRow, not rounded to bytes.
template <typename T>
inline void outputRow16(const T* y, const float* const ru[4], const float* const rv[4], const float w[4],
                        std::uint16_t* __restrict out, int n, const Matrix& m) {
    forEachPixel(y, ru, rv, w, n, m, [&](int x, float l, float cb, float cr) {
        out[3 * x] = toWord(l + m.rv * cr);
        out[3 * x + 1] = toWord(l + m.gu * cb + m.gv * cr);
        out[3 * x + 2] = toWord(l + m.bu * cb);
    });
}

FRAMESIFT_ROW_KERNEL
void outputRow16Kernel(const std::uint8_t* luma, bool deep, const float* const ru[4], const float* const rv[4],
                       const float w[4], std::uint16_t* out, int n, const Matrix& m) {
    if (deep)
        outputRow16(reinterpret_cast<const std::uint16_t*>(luma), ru, rv, w, out, n, m);
    else
        outputRow16(luma, ru, rv, w, out, n, m);
}

// JPEG's luma (full range, BT.601) from video luma and the change of matrix
// `corr` (see LumaCorrection), its four widened rows around the output row
// weighted by `w`: the luma of the RGB pixel the conversion above would make,
// before its clipping. `k` holds the constant part of both.
FRAMESIFT_ROW_KERNEL
void jpegLumaRow(const std::uint8_t* __restrict y, const float* const corr[4], const float w[4],
                 std::uint8_t* __restrict out, int n, float ys, float k) {
    const float* __restrict c0 = corr[0];
    const float* __restrict c1 = corr[1];
    const float* __restrict c2 = corr[2];
    const float* __restrict c3 = corr[3];
    const float w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
    for (int x = 0; x < n; ++x) {
        const float c = c0[x] * w0 + c1[x] * w1 + c2[x] * w2 + c3[x] * w3;
        out[x] = toByte(float(y[x]) * ys + k + c);
    }
}

// a u + b v, sample by sample, as floats.
FRAMESIFT_ROW_KERNEL
void mixBytes(const std::uint8_t* __restrict u, const std::uint8_t* __restrict v, float* __restrict out, int n,
              float a, float b) {
    for (int x = 0; x < n; ++x) out[x] = a * float(u[x]) + b * float(v[x]);
}

// The largest of n samples.
FRAMESIFT_ROW_KERNEL
std::uint8_t maxOf(const std::uint8_t* __restrict s, int n) {
    std::uint8_t m = 0;
    for (int x = 0; x < n; ++x) m = s[x] > m ? s[x] : m;
    return m;
}

// Without a change of matrix JPEG's luma is the video's, rescaled.
FRAMESIFT_ROW_KERNEL
void jpegLumaRowSameMatrix(const std::uint8_t* __restrict y, std::uint8_t* __restrict out, int n, const Matrix& m) {
    const float ys = m.yScale, yo = m.yOffset;
    for (int x = 0; x < n; ++x) out[x] = toByte(float(y[x]) * ys + yo);
}

// JPEG's chroma at the video's own chroma samples: a mix of both, no filtering.
FRAMESIFT_ROW_KERNEL
void jpegChromaRow(const std::uint8_t* __restrict u, const std::uint8_t* __restrict v, std::uint8_t* __restrict cbOut,
                   std::uint8_t* __restrict crOut, int n, const Matrix& m, const float mix[4]) {
    const float cs = m.cScale, co = m.cOffset;
    const float m0 = mix[0], m1 = mix[1], m2 = mix[2], m3 = mix[3];
    for (int x = 0; x < n; ++x) {
        const float cb = float(u[x]) * cs + co, cr = float(v[x]) * cs + co;
        cbOut[x] = toByte(128.5f + m0 * cb + m1 * cr);
        crOut[x] = toByte(128.5f + m2 * cb + m3 * cr);
    }
}

Taps shifted(Taps t, int by) {
    t.first += by;
    return t;
}

struct Layout {
    int depth;
    int shiftW, shiftH;  // chroma subsampling, log2
    bool interleaved;    // NV12 / NV21: one plane of U,V pairs
    bool vFirst;         // NV21: V before U
};

bool layoutOf(int format, Layout& l) {
    switch (AVPixelFormat(format)) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: l = {8, 1, 1, false, false}; return true;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P: l = {8, 1, 0, false, false}; return true;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P: l = {8, 0, 0, false, false}; return true;
    case AV_PIX_FMT_NV12: l = {8, 1, 1, true, false}; return true;
    case AV_PIX_FMT_NV21: l = {8, 1, 1, true, true}; return true;
    case AV_PIX_FMT_YUV420P10LE: l = {10, 1, 1, false, false}; return true;
    case AV_PIX_FMT_YUV422P10LE: l = {10, 1, 0, false, false}; return true;
    case AV_PIX_FMT_YUV444P10LE: l = {10, 0, 0, false, false}; return true;
    default: return false;
    }
}

}  // namespace

bool YuvToRgb::takes(int pixelFormat, int width, int height) {
    Layout l;
    if (!layoutOf(pixelFormat, l) || width <= 0 || height <= 0) return false;
    // Subsampled planes narrower or shorter than 7 samples: see upsamplingTaps.
    auto wideEnough = [](int size, int shift) { return shift == 0 || ((size + (1 << shift) - 1) >> shift) >= 7; };
    return wideEnough(width, l.shiftW) && wideEnough(height, l.shiftH);
}

namespace {

// Chroma upsampled to full size, the four widened rows around any output row at
// hand. Chroma is widened first, row by row, then the four rows around an output
// row are weighted: libswscale's order, whose cut of the widened rows shows at
// bright edges. Widened rows are kept in a ring of four, each made once, as
// output rows go down. Source rows are padded on both sides by repetition, so
// that the taps need no bounds check: the edges repeat as libswscale repeats them.
class UpsampledChroma {
public:
    UpsampledChroma(const AVFrame& f, const Layout& l)
        : f_(f),
          l_(l),
          w_(f.width),
          cw_((f.width + (1 << l.shiftW) - 1) >> l.shiftW),
          ch_((f.height + (1 << l.shiftH) - 1) >> l.shiftH),
          hi_(float(1 << l.depth) - 1.0f / 128.0f),
          rowTaps_(tapsFor(ch_, f.height)),
          colTaps_(tapsFor(cw_, f.width)),
          buf_(std::size_t(w_) * 8 + std::size_t(cw_ + 2 * kPad)) {}

    // The widened rows for output row y, and their weights.
    const float* rowsFor(int y, const float* ru[4], const float* rv[4]) {
        const Taps& t = rows_[std::size_t(y)];
        for (int k = 0; k < 4; ++k) {
            const int r = std::clamp(t.first + k, 0, ch_ - 1);
            if (ringRow_[r & 3] != r) {
                widen(0, r);
                widen(1, r);
                ringRow_[r & 3] = r;
            }
            ru[k] = slot(r, 0);
            rv[k] = slot(r, 1);
        }
        return t.w;
    }

private:
    static constexpr int kPad = 4;

    float* slot(int r, int plane) { return buf_.data() + std::size_t(w_) * std::size_t(2 * (r & 3) + plane); }

    void widen(int plane, int r) {
        float* out = slot(r, plane);
        float* in = cw_ == w_ ? out : buf_.data() + std::size_t(w_) * 8 + kPad;
        if (l_.depth == 8) {
            const int p = l_.interleaved ? 1 : 1 + plane;
            const std::uint8_t* row = f_.data[p] + std::ptrdiff_t(r) * f_.linesize[p];
            if (l_.interleaved) row += plane ^ (l_.vFirst ? 1 : 0);
            load8(row, l_.interleaved ? 2 : 1, in, cw_);
        } else {
            const std::uint8_t* row = f_.data[1 + plane] + std::ptrdiff_t(r) * f_.linesize[1 + plane];
            load16(reinterpret_cast<const std::uint16_t*>(row), in, cw_);
        }
        if (cw_ == w_) return;
        for (int k = 1; k <= kPad; ++k) {
            in[-k] = in[0];
            in[cw_ - 1 + k] = in[cw_ - 1];
        }
        if (2 * cw_ == w_) {
            // The middle in one vectorised pass with the taps of an inner pair
            // of columns; the outer columns, where the window is cut, by their own.
            doubleRow(in, out, cw_, shifted(cols_[4], -2), shifted(cols_[5], -2), hi_);
            stretchRow(in, out, cols_, 0, 4, hi_);
            stretchRow(in, out, cols_, w_ - 4, w_, hi_);
        } else {
            stretchRow(in, out, cols_, 0, w_, hi_);
        }
    }

    const AVFrame& f_;
    const Layout l_;
    const int w_, cw_, ch_;
    const float hi_;  // the top of libswscale's 15-bit intermediate, in code values
    const std::shared_ptr<const std::vector<Taps>> rowTaps_, colTaps_;
    const std::vector<Taps>& rows_ = *rowTaps_;
    const std::vector<Taps>& cols_ = *colTaps_;
    std::vector<float> buf_;  // the ring: [slot][plane][w], then one padded source row
    int ringRow_[4] = {-1, -1, -1, -1};
};

// What a change of matrix adds to JPEG's luma, a cb + b cr in code values, with
// cb and cr upsampled as UpsampledChroma upsamples them; the four widened rows
// around any output row at hand, kept in a ring as there. Upsampling is linear,
// so the mix is made at the chroma samples and one plane widened instead of two.
// Only on rows where a chroma sample is bright enough for the widened rows to
// overshoot the cut UpsampledChroma makes are both widened, cut, then mixed.
class LumaCorrection {
public:
    LumaCorrection(const AVFrame& f, float a, float b)
        : f_(f),
          a_(a),
          b_(b),
          w_(f.width),
          cw_((f.width + 1) >> 1),
          ch_((f.height + 1) >> 1),
          hi_(255.0f - 1.0f / 128.0f),
          rowTaps_(tapsFor(ch_, f.height)),
          colTaps_(tapsFor(cw_, f.width)),
          safeMax_(safeMaxOf(*colTaps_, hi_)),
          buf_(std::size_t(w_) * 4 + 2 * std::size_t(cw_ + 2 * kPad)) {}

    // The widened rows for output row y, and their weights.
    const float* rowsFor(int y, const float* c[4]) {
        const Taps& t = rows_[std::size_t(y)];
        for (int k = 0; k < 4; ++k) {
            const int r = std::clamp(t.first + k, 0, ch_ - 1);
            if (ringRow_[r & 3] != r) {
                widen(r);
                ringRow_[r & 3] = r;
            }
            c[k] = slot(r & 3);
        }
        return t.w;
    }

private:
    static constexpr int kPad = 4;

    // The brightest chroma sample whose row no widening can take above `hi`.
    static int safeMaxOf(const std::vector<Taps>& taps, float hi) {
        double gain = 1;
        for (const Taps& t : taps) {
            double positive = 0;
            for (float w : t.w) positive += std::max(w, 0.0f);
            gain = std::max(gain, positive);
        }
        return std::min(255, int(std::floor((double(hi) - 0.01) / gain)));
    }

    float* slot(int i) { return buf_.data() + std::size_t(w_) * std::size_t(i); }
    // Padded source rows: two, of cw_ + 2 kPad each.
    float* source(int i) { return buf_.data() + std::size_t(w_) * 4 + std::size_t(cw_ + 2 * kPad) * i + kPad; }

    void pad(float* in) const {
        for (int k = 1; k <= kPad; ++k) {
            in[-k] = in[0];
            in[cw_ - 1 + k] = in[cw_ - 1];
        }
    }

    void widen(int r) {
        const std::uint8_t* u = f_.data[1] + std::ptrdiff_t(r) * f_.linesize[1];
        const std::uint8_t* v = f_.data[2] + std::ptrdiff_t(r) * f_.linesize[2];
        float* out = slot(r & 3);
        const bool even = 2 * cw_ == w_;
        if (std::max(maxOf(u, cw_), maxOf(v, cw_)) <= safeMax_) {
            float* in = source(0);
            mixBytes(u, v, in, cw_, a_, b_);
            pad(in);
            constexpr float kNoCut = std::numeric_limits<float>::infinity();
            if (even) {
                doubleRow(in, out, cw_, shifted(cols_[4], -2), shifted(cols_[5], -2), kNoCut);
                stretchRow(in, out, cols_, 0, 4, kNoCut);
                stretchRow(in, out, cols_, w_ - 4, w_, kNoCut);
            } else {
                stretchRow(in, out, cols_, 0, w_, kNoCut);
            }
            return;
        }
        float* fu = source(0);
        float* fv = source(1);
        load8(u, 1, fu, cw_);
        load8(v, 1, fv, cw_);
        pad(fu);
        pad(fv);
        const int from = even ? 4 : 0, to = even ? w_ - 4 : 0;
        if (even) doubleMixRow(fu, fv, out, cw_, shifted(cols_[4], -2), shifted(cols_[5], -2), hi_, a_, b_);
        // The rest, the edges of even widths and all of odd ones, by their own taps.
        auto one = [&](const float* s, const Taps& t) {
            const float* p = s + t.first;
            return std::min(p[0] * t.w[0] + p[1] * t.w[1] + p[2] * t.w[2] + p[3] * t.w[3], hi_);
        };
        for (int x = 0; x < w_; ++x) {
            if (x == from) x = std::max(to, x);
            if (x >= w_) break;
            const Taps& t = cols_[std::size_t(x)];
            out[x] = a_ * one(fu, t) + b_ * one(fv, t);
        }
    }

    const AVFrame& f_;
    const float a_, b_;
    const int w_, cw_, ch_;
    const float hi_;  // UpsampledChroma's cut
    const std::shared_ptr<const std::vector<Taps>> rowTaps_, colTaps_;
    const std::vector<Taps>& rows_ = *rowTaps_;
    const std::vector<Taps>& cols_ = *colTaps_;
    const int safeMax_;
    std::vector<float> buf_;  // the ring's four rows, then two padded source rows
    int ringRow_[4] = {-1, -1, -1, -1};
};

}  // namespace

int rangelessFormat(int pixelFormat) {
    switch (AVPixelFormat(pixelFormat)) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: return pixelFormat;
    }
}

YuvColour colourOf(const AVFrame& f) { return colourOf(f, MatrixChoice::Auto, false); }

YuvColour colourOf(const AVFrame& f, MatrixChoice choice, bool force) {
    struct Tagged {
        AVColorSpace tag;
        LumaWeights matrix;
        int swsMatrix;
    };
    static constexpr Tagged kTagged[] = {
        {AVCOL_SPC_BT709, kBt709, SWS_CS_ITU709},          {AVCOL_SPC_FCC, kFcc, SWS_CS_FCC},
        {AVCOL_SPC_SMPTE240M, kSmpte240m, SWS_CS_SMPTE240M}, {AVCOL_SPC_BT2020_NCL, kBt2020, SWS_CS_BT2020},
        {AVCOL_SPC_BT2020_CL, kBt2020, SWS_CS_BT2020},     {AVCOL_SPC_BT470BG, kBt601, SWS_CS_ITU601},
        {AVCOL_SPC_SMPTE170M, kBt601, SWS_CS_ITU601},
    };
    // 8-bit gray is full range whatever its tag: libswscale converts it to 8-bit
    // RGB through a table of its levels as they are, and every depth must agree.
    const bool fullRange =
        f.color_range == AVCOL_RANGE_JPEG || rangelessFormat(f.format) != f.format || f.format == AV_PIX_FMT_GRAY8;
    if (!force)
        for (const Tagged& t : kTagged)
            if (t.tag == f.colorspace) return {t.matrix, t.swsMatrix, fullRange};
    switch (choice) {
    case MatrixChoice::Bt601: return {kBt601, SWS_CS_ITU601, fullRange};
    case MatrixChoice::Bt709: return {kBt709, SWS_CS_ITU709, fullRange};
    case MatrixChoice::Auto: break;
    }
    // Untagged (or tagged with what no YUV matrix means): HD material is BT.709 in
    // practice, SD is BT.601.
    if (f.width >= 1280 || f.height >= 720) return {kBt709, SWS_CS_ITU709, fullRange};
    return {kBt601, SWS_CS_ITU601, fullRange};
}

bool yuvToJpeg420Takes(int pixelFormat, int width, int height) {
    return (pixelFormat == AV_PIX_FMT_YUV420P || pixelFormat == AV_PIX_FMT_YUVJ420P) &&
           YuvToRgb::takes(pixelFormat, width, height);
}

void yuvToJpeg420(const AVFrame& f, LumaWeights matrix, bool fullRange, std::uint8_t* const planes[3],
                  const int strides[3]) {
    Layout l;
    if (!yuvToJpeg420Takes(f.format, f.width, f.height) || !layoutOf(f.format, l))
        throw std::logic_error("yuvToJpeg420: a frame it does not take");
    const Matrix m = makeMatrix(matrix, fullRange, 8);
    // The RGB of a pixel is luma plus chroma times (rv, gu, gv, bu); JPEG's
    // YCbCr of that RGB is luma + a cb + b cr, and chroma a mix of cb and cr alone.
    constexpr double kr = 0.299, kb = 0.114, kg = 1 - kr - kb;
    const double a = kg * m.gu + kb * m.bu, b = kr * m.rv + kg * m.gv;
    const float mix[4] = {float((m.bu - a) / (2 * (1 - kb))), float(-b / (2 * (1 - kb))),
                          float(-a / (2 * (1 - kr))), float((m.rv - b) / (2 * (1 - kr)))};
    const bool sameMatrix = std::abs(a) < 1e-6 && std::abs(b) < 1e-6;

    std::optional<LumaCorrection> correction;
    if (!sameMatrix) correction.emplace(f, float(a), float(b));
    // Luma plus the corrected chroma's constant part, (a + b) times its centre.
    const float k = m.yOffset + float((a + b) * m.cOffset);
    for (int y = 0; y < f.height; ++y) {
        const std::uint8_t* luma = f.data[0] + std::ptrdiff_t(y) * f.linesize[0];
        std::uint8_t* out = planes[0] + std::ptrdiff_t(y) * strides[0];
        if (sameMatrix) {
            jpegLumaRowSameMatrix(luma, out, f.width, m);
            continue;
        }
        const float* c[4];
        const float* t = correction->rowsFor(y, c);
        const float w[4] = {t[0] * m.cScale, t[1] * m.cScale, t[2] * m.cScale, t[3] * m.cScale};
        jpegLumaRow(luma, c, w, out, f.width, m.yScale, k);
    }
    const int cw = (f.width + 1) / 2, ch = (f.height + 1) / 2;
    for (int y = 0; y < ch; ++y)
        jpegChromaRow(f.data[1] + std::ptrdiff_t(y) * f.linesize[1], f.data[2] + std::ptrdiff_t(y) * f.linesize[2],
                      planes[1] + std::ptrdiff_t(y) * strides[1], planes[2] + std::ptrdiff_t(y) * strides[2], cw, m,
                      mix);
}

struct YuvToRgb::State {
    State(const AVFrame& frame, const Layout& layout, const YuvColour& colour, PixelLayout pixels)
        : f(frame),
          m(makeMatrix(colour.matrix, colour.fullRange, layout.depth)),
          chroma(frame, layout),
          deep(layout.depth > 8),
          bytes(bytesPerPixel(pixels)),
          bgr(pixels != PixelLayout::Rgb24) {}

    const AVFrame& f;
    const Matrix m;
    UpsampledChroma chroma;
    const bool deep;  // 16-bit luma samples
    const int bytes;
    const bool bgr;
};

YuvToRgb::YuvToRgb(const AVFrame& f, const YuvColour& colour, PixelLayout layout) {
    Layout l;
    if (!takes(f.format, f.width, f.height) || !layoutOf(f.format, l))
        throw std::logic_error("YuvToRgb: a frame it does not take");
    s_ = std::make_unique<State>(f, l, colour, layout);
}

YuvToRgb::~YuvToRgb() = default;

void YuvToRgb::row(int y, std::uint8_t* out) {
    const float* ru[4];
    const float* rv[4];
    const float* w = s_->chroma.rowsFor(y, ru, rv);
    const std::uint8_t* luma = s_->f.data[0] + std::ptrdiff_t(y) * s_->f.linesize[0];
    outputRowKernel(luma, s_->deep, s_->bytes, ru, rv, w, out, s_->f.width, s_->m, s_->bgr);
}

void YuvToRgb::row16(int y, std::uint16_t* out) {
    const float* ru[4];
    const float* rv[4];
    const float* w = s_->chroma.rowsFor(y, ru, rv);
    const std::uint8_t* luma = s_->f.data[0] + std::ptrdiff_t(y) * s_->f.linesize[0];
    outputRow16Kernel(luma, s_->deep, ru, rv, w, out, s_->f.width, s_->m);
}

}  // namespace framesift
