// PNG: 8-bit RGB (16-bit where the frame's colour settings ask), each row filtered
// by Up or Paeth, whichever leaves the smaller residue, the whole picture deflated
// at once by libdeflate: its level 3 for clean pictures, its fastest level for
// grainy ones. The container is three chunks; no library is needed for that.

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define FRAMESIFT_PNG_AVX2 1
#endif

#include "export/encoders.h"
#include "video/fn_deleter.h"
#include "video/frame.h"

// The filters are most of the encoder's own time and vectorise well, but GCC's
// cheapest vectorisation model at -O2 leaves loops of unknown length scalar: the
// full cost model makes them three to five times faster.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("vect-cost-model=dynamic")
#endif

namespace framesift::encoders {

namespace {

// Chosen by benchmark on 1080p video frames, clean, with light and with heavy
// grain (sizes against ffmpeg's unfiltered zlib level 6 of its own pixels). Where
// the rows filter down to small residues, libdeflate's level 3 is 1-1.5 % smaller
// than its level 2 at about the same time (level 4 gains 1 % more for a tenth more
// time). On heavy grain, whose residues are large and nearly random, longer
// searches only find worse matches: the fastest level serves there.
//
// The same picture must make the same bytes in every run, on any thread, whatever
// ran beside it: the parts of a split run and a run resumed later are held to one
// run's files, byte for byte. libdeflate's output depends on its input and level
// alone. igzip (ISA-L), which deflated grainy pictures here before, did not: inside
// the program, with the decoder and other encoders at work, a picture now and then
// came out with other matches (the same pixels, other bytes), which a harness
// compressing the same rows on as many threads never showed.
constexpr int kCleanLevel = 3;
constexpr int kGrainyLevel = 1;
// Mean residue a byte above which a picture counts as noisy: about 0.8 on clean
// test patterns and 0.9 on light grain, 6 on heavy grain.
constexpr double kNoisyResidue = 3.0;

using Compressor = std::unique_ptr<libdeflate_compressor, FnDeleter<libdeflate_free_compressor>>;

// One compressor per level and thread: each owns sizeable tables, and extraction
// writes pictures on several threads at once.
template <int Level>
libdeflate_compressor* compressor() {
    thread_local Compressor c(libdeflate_alloc_compressor(Level));
    if (!c) throw std::bad_alloc();
    return c.get();
}

// What one thread keeps between pictures: the filtered rows, the rows being
// tried, and the deflated stream. They only grow, to the largest picture written.
struct Scratch {
    std::vector<std::uint8_t> raw, best, trial, zeros, deflated;

    static std::uint8_t* grow(std::vector<std::uint8_t>& v, std::size_t n) {
        if (v.size() < n) v.resize(n);
        return v.data();
    }
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

void putBe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (24 - 8 * i));
}

enum Filter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// Filters `row` (with `prior`, the row above, or zeros) into `out` and returns the
// sum of the residues read as signed bytes: the usual measure of how well a row
// will compress. One loop per filter, so that each vectorises.
template <Filter F>
int predict(int a, int b, int c) {
    if constexpr (F == Sub) return a;
    else if constexpr (F == Up) return b;
    else if constexpr (F == Average) return (a + b) >> 1;
    else if constexpr (F == Paeth) {
        // The predictor of the PNG format, without branches so that it vectorises;
        // in 16 bits (the sums of bytes fit), twice as many lanes as in int.
        const std::int16_t a16 = std::int16_t(a), b16 = std::int16_t(b), c16 = std::int16_t(c);
        const std::int16_t pa = std::int16_t(std::abs(std::int16_t(b16 - c16)));
        const std::int16_t pb = std::int16_t(std::abs(std::int16_t(a16 - c16)));
        const std::int16_t pc = std::int16_t(std::abs(std::int16_t(a16 + b16 - 2 * c16)));
        return (pa <= pb && pa <= pc) ? a16 : (pb <= pc ? b16 : c16);
    } else
        return 0;
}

// `Bpp` bytes a pixel: 3 for 8-bit RGB, 6 for 16-bit.
template <Filter F, std::size_t Bpp>
std::uint64_t applyFilter(const std::uint8_t* row, const std::uint8_t* prior, std::size_t n, std::uint8_t* out) {
    constexpr std::size_t bpp = Bpp;
    const std::size_t head = std::min(n, bpp);
    for (std::size_t i = 0; i < head; ++i) out[i] = std::uint8_t(row[i] - predict<F>(0, prior[i], 0));
    for (std::size_t i = bpp; i < n; ++i)
        out[i] = std::uint8_t(row[i] - predict<F>(row[i - bpp], prior[i], prior[i - bpp]));
    std::uint32_t sum = 0;  // a row of 3 x 65535 bytes of at most 128 each fits
    for (std::size_t i = 0; i < n; ++i) sum += std::uint32_t(std::abs(int(std::int8_t(out[i]))));
    return sum;
}

using FilterFunction = std::uint64_t (*)(const std::uint8_t*, const std::uint8_t*, std::size_t, std::uint8_t*);
// Paeth wins most rows of video frames and Up nearly all others. None never won a
// row, Sub one in fifty, and leaving both out made the pictures no larger (light
// grain a little smaller: the residue sum is only an estimate), while trying them
// cost a quarter of the filtering time. On the first row, above which there is
// nothing, Paeth is Sub and Up is None. Average never won on clean pictures or
// light grain; it wins on heavy grain by 1 % of size at a fifth more filtering.
template <std::size_t Bpp>
constexpr std::array<std::pair<Filter, FilterFunction>, 2> kFilters{{
    {Up, applyFilter<Up, Bpp>},
    {Paeth, applyFilter<Paeth, Bpp>},
}};

#ifdef FRAMESIFT_PNG_AVX2
// Both filters of an 8-bit RGB row in one pass, 32 bytes at a time: the sums of
// the Up and of the Paeth residues as applyFilter counts them, and the Paeth
// residues themselves into `paethOut` (Up's are one subtraction, cheaper redone
// than stored). Three times faster than filtering twice and scoring each.
struct Sums {
    std::uint64_t up, paeth;
};

#define FRAMESIFT_AVX2 __attribute__((target("avx2"), always_inline)) inline

FRAMESIFT_AVX2 __m256i load(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The predictor on 16 lanes of 16 bits, as predict<Paeth> has it.
FRAMESIFT_AVX2 __m256i paethAvx2(__m256i a, __m256i b, __m256i c) {
    const __m256i p = _mm256_sub_epi16(b, c), q = _mm256_sub_epi16(a, c);
    const __m256i pa = _mm256_abs_epi16(p), pb = _mm256_abs_epi16(q);
    const __m256i pc = _mm256_abs_epi16(_mm256_add_epi16(p, q));
    const __m256i notA = _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc));
    const __m256i bOrC = _mm256_blendv_epi8(b, c, _mm256_cmpgt_epi16(pb, pc));
    return _mm256_blendv_epi8(a, bOrC, notA);
}

__attribute__((target("avx2"))) Sums upAndPaethAvx2(const std::uint8_t* row, const std::uint8_t* prior, std::size_t n,
                                                    std::uint8_t* paethOut) {
    constexpr std::size_t bpp = 3;
    Sums sums{0, 0};
    // The first pixel has none to its left: Paeth predicts from above, as Up does.
    const std::size_t head = std::min(n, bpp);
    for (std::size_t i = 0; i < head; ++i) {
        const std::uint8_t r = std::uint8_t(row[i] - prior[i]);
        paethOut[i] = r;
        sums.up += std::uint64_t(std::abs(int(std::int8_t(r))));
        sums.paeth += std::uint64_t(std::abs(int(std::int8_t(r))));
    }
    const __m256i zero = _mm256_setzero_si256();
    __m256i upSum = zero, paethSum = zero;
    std::size_t i = bpp;
    for (; i + 32 <= n; i += 32) {
        const __m256i x = load(row + i), a = load(row + i - bpp);
        const __m256i b = load(prior + i), c = load(prior + i - bpp);
        // |residue| summed by the sum of absolute differences against zero.
        upSum = _mm256_add_epi64(upSum, _mm256_sad_epu8(_mm256_abs_epi8(_mm256_sub_epi8(x, b)), zero));
        // Widened to 16 bits and packed back in the same order.
        const __m256i low =
            paethAvx2(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero), _mm256_unpacklo_epi8(c, zero));
        const __m256i high =
            paethAvx2(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero), _mm256_unpackhi_epi8(c, zero));
        const __m256i r = _mm256_sub_epi8(x, _mm256_packus_epi16(low, high));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(paethOut + i), r);
        paethSum = _mm256_add_epi64(paethSum, _mm256_sad_epu8(_mm256_abs_epi8(r), zero));
    }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), upSum);
    sums.up += lanes[0] + lanes[1] + lanes[2] + lanes[3];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), paethSum);
    sums.paeth += lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (; i < n; ++i) {
        sums.up += std::uint64_t(std::abs(int(std::int8_t(std::uint8_t(row[i] - prior[i])))));
        const std::uint8_t r = std::uint8_t(row[i] - predict<Paeth>(row[i - bpp], prior[i], prior[i - bpp]));
        paethOut[i] = r;
        sums.paeth += std::uint64_t(std::abs(int(std::int8_t(r))));
    }
    return sums;
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

// The picture at 16 bits a channel, as PNG stores samples: most significant byte first.
void deepRows(const VideoFrame& frame, std::uint8_t* firstRow, std::size_t lineBytes) {
    const int w = frame.width(), h = frame.height();
    std::vector<std::uint16_t> samples(std::size_t(w) * 3 * std::size_t(h));
    frame.toPixels16(samples.data(), std::ptrdiff_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        const std::uint16_t* s = samples.data() + std::size_t(y) * std::size_t(w) * 3;
        std::uint8_t* d = firstRow + std::size_t(y) * lineBytes;
        for (std::size_t i = 0; i < std::size_t(w) * 3; ++i) {
            d[2 * i] = std::uint8_t(s[i] >> 8);
            d[2 * i + 1] = std::uint8_t(s[i]);
        }
    }
}

// Filters the `h` rows of `lineBytes` from `raw` in place, each behind the byte
// naming its filter, and returns the sum of the residues left. From the bottom
// up, so that each row's original is still there as the row above of the next.
std::uint64_t filterRows(std::uint8_t* raw, std::size_t lineBytes, int h, bool deep, Scratch& s) {
    const std::size_t rowBytes = lineBytes - 1;
    s.grow(s.best, rowBytes);
    s.grow(s.trial, rowBytes);
    std::uint64_t residue = 0;
    for (int y = h - 1; y >= 0; --y) {
        std::uint8_t* line = raw + std::size_t(y) * lineBytes;
        const std::uint8_t* prior = y > 0 ? line - lineBytes + 1 : s.zeros.data();
        Filter chosen = None;
        std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
        for (const auto& [f, apply] : deep ? kFilters<6> : kFilters<3>) {
            const std::uint64_t sum = apply(line + 1, prior, rowBytes, s.trial.data());
            if (sum < least) {
                least = sum;
                chosen = f;
                std::swap(s.best, s.trial);
            }
        }
        residue += least;
        line[0] = chosen;
        std::memcpy(line + 1, s.best.data(), rowBytes);
    }
    return residue;
}

#ifdef FRAMESIFT_PNG_AVX2
// filterRows for 8-bit rows, the same choice made in one pass over each row, and
// the row written once: in place, as Up needs nothing else, or from Paeth's residues.
std::uint64_t filterRowsAvx2(std::uint8_t* raw, std::size_t lineBytes, int h, Scratch& s) {
    const std::size_t rowBytes = lineBytes - 1;
    std::uint8_t* paeth = s.grow(s.trial, rowBytes);
    std::uint64_t residue = 0;
    for (int y = h - 1; y >= 0; --y) {
        std::uint8_t* line = raw + std::size_t(y) * lineBytes;
        const std::uint8_t* prior = y > 0 ? line - lineBytes + 1 : s.zeros.data();
        const Sums sums = upAndPaethAvx2(line + 1, prior, rowBytes, paeth);
        if (sums.paeth < sums.up) {  // Up on a tie, as filterRows
            line[0] = Paeth;
            std::memcpy(line + 1, paeth, rowBytes);
            residue += sums.paeth;
        } else {
            line[0] = Up;
            for (std::size_t i = 0; i < rowBytes; ++i) line[1 + i] = std::uint8_t(line[1 + i] - prior[i]);
            residue += sums.up;
        }
    }
    return residue;
}
#endif

class PngEncoder final : public PictureEncoder {
public:
    Bytes encode(const VideoFrame& frame) const override {
        const int w = frame.width(), h = frame.height();
        const bool deep = frame.colourSettings().depth == 16;
        const std::size_t rowBytes = std::size_t(w) * (deep ? 6 : 3);
        if (rowBytes + 1 > std::numeric_limits<std::uint32_t>::max() / std::size_t(h))
            throw std::runtime_error("picture too large for a PNG file");

        // The picture, row after row, each behind a byte for its filter. The
        // buffers stay with the thread from one picture to the next: fresh ones of
        // several megabytes cost a page fault every 4 KB, each time.
        const std::size_t lineBytes = rowBytes + 1;
        Scratch& s = scratch();
        std::uint8_t* raw = s.grow(s.raw, lineBytes * h);
        if (deep)
            deepRows(frame, raw + 1, lineBytes);
        else
            frame.toPixels(raw + 1, std::ptrdiff_t(lineBytes), PixelLayout::Rgb24);

        s.zeros.assign(rowBytes, 0);
#ifdef FRAMESIFT_PNG_AVX2
        const std::uint64_t residue = !deep && haveAvx2() ? filterRowsAvx2(raw, lineBytes, h, s)
                                                          : filterRows(raw, lineBytes, h, deep, s);
#else
        const std::uint64_t residue = filterRows(raw, lineBytes, h, deep, s);
#endif
        // The residues left say how much grain there is, and so which compressor pays.
        const bool noisy = double(residue) > kNoisyResidue * double(rowBytes) * double(h);

        const std::size_t rawSize = lineBytes * h;
        // Deflated into the thread's buffer sized for the worst case, then copied
        // into a file of its own size: far less to touch than a fresh buffer of
        // that size for every picture.
        libdeflate_compressor* z = noisy ? compressor<kGrainyLevel>() : compressor<kCleanLevel>();
        s.grow(s.deflated, libdeflate_zlib_compress_bound(z, rawSize));
        const std::size_t packed = libdeflate_zlib_compress(z, raw, rawSize, s.deflated.data(), s.deflated.size());
        if (packed == 0) throw std::runtime_error("libdeflate: cannot compress the picture");
        const std::uint8_t* deflated = s.deflated.data();

        static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        constexpr std::size_t kIhdr = 12 + 13, kIend = 12;
        Bytes out(sizeof kSignature + kIhdr + 12 + packed + kIend);
        std::uint8_t* p = out.data();
        std::memcpy(p, kSignature, sizeof kSignature);
        p += sizeof kSignature;

        auto chunk = [&](const char* type, std::size_t length, auto fill) {
            putBe32(p, std::uint32_t(length));
            std::memcpy(p + 4, type, 4);
            fill(p + 8);
            putBe32(p + 8 + length, std::uint32_t(libdeflate_crc32(0, p + 4, length + 4)));
            p += 12 + length;
        };
        chunk("IHDR", 13, [&](std::uint8_t* d) {
            putBe32(d, std::uint32_t(w));
            putBe32(d + 4, std::uint32_t(h));
            d[8] = deep ? 16 : 8;  // bits a sample
            d[9] = 2;   // RGB
            d[10] = 0;  // deflate
            d[11] = 0;  // adaptive filtering
            d[12] = 0;  // not interlaced
        });
        chunk("IDAT", packed, [&](std::uint8_t* d) { std::memcpy(d, deflated, packed); });
        chunk("IEND", 0, [](std::uint8_t*) {});
        return out;
    }
};

}  // namespace

std::unique_ptr<PictureEncoder> png() { return std::make_unique<PngEncoder>(); }

}  // namespace framesift::encoders
