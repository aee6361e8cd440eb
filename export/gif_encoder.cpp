// GIF with a palette made for each picture (libimagequant), LZW of our own.
// A fixed palette loses 15-20 dB on video frames; an adaptive one keeps the
// picture close to the source.

#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "export/encoders.h"
#include "video/fn_deleter.h"
#include "video/frame.h"

namespace framesift::encoders {

namespace {

// The palette comes from libimagequant at its fastest setting, fed not pixels but
// a histogram of our own: an even sample of about 130 thousand pixels (every
// fourth pixel of every fourth row at 1080p) counted in cells of 5 bits a
// channel, each cell standing for the mean colour of its pixels. The library's
// own histogram of the same sample costs three to four times as long on grain,
// where nearly every pixel is a colour of its own, and the palette made from the
// cells' means is the better one: 1-2 dB closer to the source on clean and lightly
// grained 1080p video (40-42 dB), level on heavy grain (near 35 dB: 256 colours
// cannot follow it). Cells of 4 bits lose half a decibel on heavy grain and cells
// of 6 bits do worse everywhere; the whole picture gains 0.3-1 dB for three to
// four times the time.
constexpr int kQuantizerSpeed = 10;
constexpr double kSampleAtMost = 131072;  // pixels
constexpr int kCellBits = 5;

using LiqAttr = std::unique_ptr<liq_attr, FnDeleter<liq_attr_destroy>>;
using LiqImage = std::unique_ptr<liq_image, FnDeleter<liq_image_destroy>>;
using LiqResult = std::unique_ptr<liq_result, FnDeleter<liq_result_destroy>>;
using LiqHistogram = std::unique_ptr<liq_histogram, FnDeleter<liq_histogram_destroy>>;

const char* liqReason(liq_error e) {
    switch (e) {
    case LIQ_QUALITY_TOO_LOW: return "quality too low";
    case LIQ_VALUE_OUT_OF_RANGE: return "value out of range";
    case LIQ_OUT_OF_MEMORY: return "out of memory";
    case LIQ_ABORTED: return "aborted";
    case LIQ_BITMAP_NOT_AVAILABLE: return "bitmap not available";
    case LIQ_BUFFER_TOO_SMALL: return "buffer too small";
    case LIQ_INVALID_POINTER: return "invalid pointer";
    case LIQ_UNSUPPORTED: return "unsupported";
    default: return "error";
    }
}

void checkLiq(liq_error e, const char* what) {
    if (e != LIQ_OK) throw std::runtime_error(std::string("libimagequant: ") + what + ": " + liqReason(e));
}

// GIF's LZW: codes grow from the colour bits + 1 up to 12 bits, and the table
// starts afresh with a clear code once all 4096 codes are taken. Codes are packed
// into a plain stream kept from picture to picture; cutting it into the file's
// sub-blocks is a copy afterwards. Each table's strings are found one of two ways
// (below), chosen by how many pixels the table before took.
class LzwStream {
public:
    LzwStream() {
        for (std::uint32_t k = 0; k < 256; ++k) spread_[k] = (k * 0x9E3779B1u) >> (32 - kTableBits);
    }

    // Returns the packed codes of `indices` (without sub-blocks).
    std::pair<const std::uint8_t*, std::size_t> encode(const std::uint8_t* indices, std::size_t n, int minCodeSize) {
        // At most one code a pixel, plus the clear codes, of at most 12 bits; and the
        // last code's flush writes 8 bytes.
        const std::size_t most = (n + n / 256 + 8) * 12 / 8 + 16;
        if (stream_.size() < most) stream_.resize(most);

        Codes codes;
        codes.out = stream_.data();
        codes.clear = 1u << minCodeSize;
        codes.minCodeSize = unsigned(minCodeSize);
        codes.restart();
        codes.put(codes.clear);
        std::fill(std::begin(table_), std::end(table_), kEmpty);
        if (n > 0) {
            std::uint32_t prefix = indices[0];
            std::size_t i = 1;
            bool grainy = false;
            while (i < n) {
                const std::size_t from = i;
                i = grainy ? lossySpan(codes, indices, i, n, prefix) : exactSpan(codes, indices, i, n, prefix);
                if (i < n) std::fill(std::begin(table_), std::end(table_), kEmpty);
                grainy = i - from < kGrainyPixels;
            }
            codes.put(prefix);
            if (codes.nextCode > codes.maxCode && codes.nextCode < kMaxCodes) codes.grow();
        }
        codes.put(codes.clear + 1);
        if (codes.bitCount > 0) *codes.out++ = std::uint8_t(codes.bits);
        return {stream_.data(), std::size_t(codes.out - stream_.data())};
    }

private:
    static constexpr int kTableBits = 13;
    static constexpr std::uint32_t kTableSize = 1u << kTableBits;
    static constexpr std::uint32_t kMaxCodes = 4096;
    // A slot's code is never 0 (the first is the clear code + 2), so 0 is no string.
    static constexpr std::uint32_t kEmpty = 0;
    // Tables (of 3838 strings with 256 colours) that end within this many pixels
    // come from grain: the next one takes the lossy span.
    static constexpr std::size_t kGrainyPixels = 3 * 3838;

    // The code stream's state, copied into the spans' locals: stores through a
    // byte pointer could otherwise touch any member, and the compiler would keep
    // them in memory.
    struct Codes {
        std::uint8_t* out = nullptr;
        std::uint64_t bits = 0;  // not yet written, the first at bit 0
        unsigned bitCount = 0;
        unsigned codeSize = 0, minCodeSize = 0;
        std::uint32_t clear = 0, maxCode = 0, nextCode = 0;

        void restart() {
            codeSize = minCodeSize + 1;
            maxCode = (1u << codeSize) - 1;
            nextCode = clear + 2;
        }
        void grow() {
            ++codeSize;
            maxCode = (1u << codeSize) - 1;
        }
        // Writes the whole bytes out (8 at a time, the stream's end having room).
        void flush() {
            std::memcpy(out, &bits, 8);
            out += bitCount >> 3;
            bits >>= bitCount & ~7u;
            bitCount &= 7;
        }
        void put(std::uint32_t code) {
            bits |= std::uint64_t(code) << bitCount;
            bitCount += codeSize;
            flush();
        }
        // The same, writing a word once there is one: cheaper where codes are few.
        void putWord(std::uint32_t code) {
            bits |= std::uint64_t(code) << bitCount;
            bitCount += codeSize;
            if (bitCount >= 32) {
                const std::uint32_t word = std::uint32_t(bits);
                std::memcpy(out, &word, 4);
                out += 4;
                bits >>= 32;
                bitCount -= 32;
            }
        }
    };

    // Both spans go on from `prefix` and indices[i] until the table is full, and
    // return the place after the pixel where it was (or n), having written the
    // clear code and made that pixel the prefix; the caller empties the table.

    // Every string kept in an open hash table, slots one word each: the string's
    // (prefix code, next index) above its own code; 32 KB, in the first-level cache.
    // A string's first slot is its prefix code XORed with a spread of its index: a
    // shorter wait for the next pixel's lookup than a multiplying hash.
    std::size_t exactSpan(Codes& state, const std::uint8_t* indices, std::size_t i, std::size_t n,
                          std::uint32_t& prefixInOut) {
        Codes c = state;
        std::uint32_t prefix = prefixInOut;
        std::uint32_t* const table = table_;
        for (; i < n; ++i) {
            const std::uint32_t k = indices[i];
            const std::uint32_t key = prefix << 8 | k;
            std::uint32_t h = prefix ^ spread_[k];
            for (;;) {
                const std::uint32_t slot = table[h];
                if (slot == kEmpty) break;
                if (slot >> 12 == key) {
                    prefix = slot & 0xFFF;
                    goto next;
                }
                h = (h + 1) & (kTableSize - 1);
            }
            c.putWord(prefix);
            prefix = k;
            if (c.nextCode < kMaxCodes) {
                // The decoder learns each code one step later, so the width grows
                // once the code just written was the last of the current width.
                if (c.nextCode > c.maxCode) c.grow();
                table[h] = key << 12 | c.nextCode++;
            } else {
                c.put(c.clear);
                c.restart();
                ++i;
                break;
            }
        next:;
        }
        state = c;
        prefixInOut = prefix;
        return i;
    }

    // On grain, whether a pixel extends the string is close to random, and the
    // exact span's branch on it is mispredicted at nearly every other pixel. This
    // span has no such branch: each string has one slot, at its prefix code XORed
    // with a spread of its last index, which holds the index and the string's own
    // code; a string whose slot a later one takes is forgotten, and from then on
    // written as shorter codes. Half the time on grain for 4 % more bytes; on
    // smooth pictures, whose long strings grow from forgotten ones, it would cost
    // a third more, so they keep the exact span.
    std::size_t lossySpan(Codes& state, const std::uint8_t* indices, std::size_t i, std::size_t n,
                          std::uint32_t& prefixInOut) {
        Codes c = state;
        std::uint32_t prefix = prefixInOut;
        std::uint32_t* const table = table_;
        const std::uint32_t* const spread = spread_;
        for (; i < n; ++i) {
            const std::uint32_t k = indices[i];
            // For one index, different prefixes take different slots.
            const std::uint32_t at = prefix ^ spread[k];
            const std::uint32_t tag = kTaken | k << 12;
            const std::uint32_t slot = table[at];
            const bool found = (slot ^ tag) < 4096;
            const std::uint32_t hit = 0u - std::uint32_t(found);  // all ones or none
            // The prefix is written on a miss only, as bits of no width otherwise.
            c.bits |= std::uint64_t(prefix & ~hit) << c.bitCount;
            c.bitCount += c.codeSize & ~hit;
            if ((~hit & (c.nextCode > c.maxCode ? 1u : 0u)) != 0) [[unlikely]] {
                if (c.nextCode >= kMaxCodes) {
                    c.flush();
                    c.put(c.clear);
                    c.restart();
                    prefix = k;
                    ++i;
                    break;
                }
                c.grow();
            }
            c.flush();
            table[at] = (slot & hit) | ((tag | c.nextCode) & ~hit);
            c.nextCode += 1 & ~hit;
            // A conditional move: the next pixel's lookup waits on this one.
            prefix = found ? slot & 0xFFF : k;
        }
        state = c;
        prefixInOut = prefix;
        return i;
    }

    static constexpr std::uint32_t kTaken = 1u << 20;  // in the lossy span's slots

    std::uint32_t table_[kTableSize];
    std::uint32_t spread_[256];
    std::vector<std::uint8_t> stream_;
};


// The choice between the builds runs while the program is being loaded, before
// ThreadSanitizer is ready to follow calls (it would crash there): a
// ThreadSanitizer build keeps the plain one only.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
#define FRAMESIFT_GIF_KERNEL __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define FRAMESIFT_GIF_KERNEL
#endif

// Eight palette entries' reds (greens, blues) at a time, vectorised whatever the
// optimisation level.
using Lanes = std::int32_t __attribute__((vector_size(32)));
using ULanes = std::uint32_t __attribute__((vector_size(32)));
constexpr int kLanes = 8;

// The index of the palette entry nearest to (r, g, b) in plain RGB distance, the
// lowest index of those as near. Each entry's distance goes above its index in
// one word, so the smallest word is the answer, ties included, and the search is
// a pass over all entries without a branch.
FRAMESIFT_GIF_KERNEL
unsigned nearestEntry(const Lanes* pr, const Lanes* pg, const Lanes* pb, int vectors, int r, int g, int b) {
    ULanes best = ~ULanes{};
    ULanes index = {0, 1, 2, 3, 4, 5, 6, 7};
    for (int i = 0; i < vectors; ++i) {
        const Lanes dr = pr[i] - r, dg = pg[i] - g, db = pb[i] - b;
        const ULanes word = ULanes(dr * dr + dg * dg + db * db) << 8 | index;
        best = word < best ? word : best;
        index += kLanes;
    }
    std::uint32_t least = best[0];
    for (int k = 1; k < kLanes; ++k) least = std::min(least, std::uint32_t(best[k]));
    return least & 0xFF;
}

// Maps colours to the nearest palette entry (plain RGB distance) through a table
// of 6 bits a channel filled as colours turn up, each cell with the entry nearest
// its centre. libimagequant's own remapping takes 230-330 ms a 1080p frame; this,
// a few. No dithering: on video it costs PSNR, and LZW compresses dithered noise
// badly. Grain makes tens of thousands of cells turn up in a frame.
class PaletteMap {
public:
    PaletteMap() : cache_(1u << 18) {}

    // Forgets the colours of the palette before.
    void reset(const liq_palette& palette) {
        // Entries past the palette's end repeat its first: as near as that one
        // and later, they are never chosen.
        vectors_ = std::max(1, int(palette.count + kLanes - 1) / kLanes);
        for (int i = 0; i < vectors_ * kLanes; ++i) {
            const liq_color& c = palette.entries[unsigned(i) < palette.count ? i : 0];
            r_[i / kLanes][i % kLanes] = c.r;
            g_[i / kLanes][i % kLanes] = c.g;
            b_[i / kLanes][i % kLanes] = c.b;
        }
        std::fill(cache_.begin(), cache_.end(), kUnknown);
    }

    void mapRow(const std::uint8_t* rgb, std::uint8_t* indices, int width) {
        // In a local: the stores through `indices` could be to the vector itself.
        std::uint16_t* const cache = cache_.data();
        for (int x = 0; x < width; ++x, rgb += 3) {
            const unsigned key = unsigned(rgb[0] >> 2) << 12 | unsigned(rgb[1] >> 2) << 6 | unsigned(rgb[2] >> 2);
            std::uint16_t entry = cache[key];
            if (entry == kUnknown) [[unlikely]]
                entry = cache[key] = std::uint16_t(nearest(rgb[0] | 2, rgb[1] | 2, rgb[2] | 2));  // the cell's centre
            indices[x] = std::uint8_t(entry);
        }
    }

    unsigned nearest(int r, int g, int b) const { return nearestEntry(r_, g_, b_, vectors_, r, g, b); }

private:
    static constexpr std::uint16_t kUnknown = 0xFFFF;

    Lanes r_[256 / kLanes]{};
    Lanes g_[256 / kLanes]{};
    Lanes b_[256 / kLanes]{};
    int vectors_ = 0;
    std::vector<std::uint16_t> cache_;
};

// Makes a picture's palette from a histogram of a sample of its pixels. The
// result (and its palette) lives until the next call.
class PaletteMaker {
public:
    // Room for every cell up front: nothing between filling the table of cells
    // and emptying it again may throw.
    PaletteMaker() : cellEntry_(std::size_t(1) << 3 * kCellBits, 0) { cells_.reserve(cellEntry_.size()); }

    const liq_palette& make(const std::uint8_t* rgb, std::ptrdiff_t stride, int width, int height) {
        // All pixels of small pictures, every step-th pixel of every step-th row
        // of large ones.
        const int step = std::max(1, int(std::ceil(std::sqrt(double(width) * height / kSampleAtMost))));
        constexpr int drop = 8 - kCellBits;
        cells_.clear();
        for (int y = 0; y < height; y += step) {
            const std::uint8_t* s = rgb + y * stride;
            for (int x = 0; x < width; x += step, s += 3 * step) {
                const unsigned key = unsigned(s[0] >> drop) << 2 * kCellBits | unsigned(s[1] >> drop) << kCellBits |
                                     unsigned(s[2] >> drop);
                std::uint32_t& entry = cellEntry_[key];
                if (entry == 0) {
                    cells_.push_back({0, 0, 0, 0, key});
                    entry = std::uint32_t(cells_.size());
                }
                Cell& c = cells_[entry - 1];
                c.r += s[0];
                c.g += s[1];
                c.b += s[2];
                ++c.count;
            }
        }
        colours_.resize(cells_.size());
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            const Cell& c = cells_[i];
            cellEntry_[c.key] = 0;  // empty again for the next picture
            auto mean = [&](std::uint32_t sum) { return std::uint8_t((sum + c.count / 2) / c.count); };
            colours_[i] = {{mean(c.r), mean(c.g), mean(c.b), 255}, c.count};
        }

        // libimagequant spreads its work over OpenMP threads, which then spin
        // waiting for more; the writer keeps a thread per core busy already.
        thread_local const bool oneThread = (omp_set_num_threads(1), true);
        (void)oneThread;
        LiqAttr attr(liq_attr_create());
        if (!attr) throw std::bad_alloc();
        checkLiq(liq_set_speed(attr.get(), kQuantizerSpeed), "speed");
        LiqHistogram histogram(liq_histogram_create(attr.get()));
        if (!histogram) throw std::bad_alloc();
        checkLiq(liq_histogram_add_colors(histogram.get(), attr.get(), colours_.data(), int(colours_.size()), 0),
                 "histogram");
        liq_result* rawResult = nullptr;
        checkLiq(liq_histogram_quantize(histogram.get(), attr.get(), &rawResult), "quantize");
        result_.reset(rawResult);
        return *liq_get_palette(result_.get());
    }

private:
    struct Cell {
        std::uint32_t r, g, b, count, key;
    };
    std::vector<std::uint32_t> cellEntry_;  // 1 + the cell's place in cells_, or 0
    std::vector<Cell> cells_;
    std::vector<liq_histogram_entry> colours_;
    LiqResult result_;
};

}  // namespace

// Each writer thread has an encoder of its own, so the buffers below are kept
// from picture to picture rather than taken afresh (and faulted in) for each.
class GifEncoder final : public PictureEncoder {
public:
    Bytes encode(const VideoFrame& frame) const override {
        if (frame.empty()) throw std::runtime_error("no picture");
        const int w = frame.width(), h = frame.height();
        if (w > 65535 || h > 65535) throw std::runtime_error("picture too large for GIF");
        const std::ptrdiff_t stride = std::ptrdiff_t(w) * 3;
        // Grown, never cleared: the conversion writes every byte.
        if (rgb_.size() < std::size_t(stride) * h) rgb_.resize(std::size_t(stride) * h);
        frame.toPixels(rgb_.data(), stride, PixelLayout::Rgb24);

        const liq_palette* palette = &palette_.make(rgb_.data(), stride, w, h);

        map_.reset(*palette);
        indices_.resize(std::size_t(w) * h);
        for (int y = 0; y < h; ++y) map_.mapRow(rgb_.data() + y * stride, indices_.data() + std::size_t(y) * w, w);

        // GIF colour tables hold a power of two entries.
        int bits = 1;
        while ((1 << bits) < int(palette->count)) ++bits;
        const int minCodeSize = std::max(2, bits);
        const auto [codes, codeBytes] = lzw_.encode(indices_.data(), indices_.size(), minCodeSize);

        const std::size_t blocks = (codeBytes + 254) / 255;
        Bytes out;
        out.reserve(13 + 3 * (std::size_t(1) << bits) + 10 + 1 + codeBytes + blocks + 1 + 1);
        auto put16 = [&](int v) {
            out.push_back(std::uint8_t(v));
            out.push_back(std::uint8_t(v >> 8));
        };
        for (char c : std::string_view("GIF87a")) out.push_back(std::uint8_t(c));
        put16(w);
        put16(h);
        out.push_back(std::uint8_t(0x80 | (bits - 1) << 4 | (bits - 1)));  // a global table of 2^bits colours
        out.push_back(0);  // background colour
        out.push_back(0);  // square pixels
        for (int i = 0; i < (1 << bits); ++i) {
            const bool used = unsigned(i) < palette->count;
            out.push_back(used ? palette->entries[i].r : 0);
            out.push_back(used ? palette->entries[i].g : 0);
            out.push_back(used ? palette->entries[i].b : 0);
        }
        out.push_back(0x2C);  // the image: at (0, 0), the screen's size, no table of its own
        put16(0);
        put16(0);
        put16(w);
        put16(h);
        out.push_back(0);
        out.push_back(std::uint8_t(minCodeSize));
        // The codes in sub-blocks of at most 255 bytes, each after its length.
        const std::size_t at = out.size();
        out.resize(at + codeBytes + blocks);
        std::uint8_t* d = out.data() + at;
        for (std::size_t i = 0; i < codeBytes; i += 255) {
            const std::size_t length = std::min<std::size_t>(255, codeBytes - i);
            *d++ = std::uint8_t(length);
            std::memcpy(d, codes + i, length);
            d += length;
        }
        out.push_back(0);  // the end of the image's data
        out.push_back(0x3B);  // the end of the file
        return out;
    }

private:
    mutable Bytes rgb_;
    mutable PaletteMaker palette_;
    mutable PaletteMap map_;
    mutable Bytes indices_;
    mutable LzwStream lzw_;
};

std::unique_ptr<PictureEncoder> gif() { return std::make_unique<GifEncoder>(); }

}  // namespace framesift::encoders
