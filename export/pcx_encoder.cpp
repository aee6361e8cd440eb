// PCX, version 5, 24-bit: each row is stored as three planes (red, green, blue),
// each run-length coded on its own and padded to an even number of bytes.
//
// Our own rather than libavcodec's: that encoder codes the padding byte of an
// odd-width row from whatever lies past the row in memory (the next row's first
// pixel, or past the end of the picture for the last one), so the same frame
// written twice gave different files. Here the padding is zero, and the header
// and runs are otherwise byte for byte what libavcodec writes.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "export/encoders.h"
#include "video/frame.h"

namespace framesift::encoders {

namespace {

constexpr std::size_t kHeaderSize = 128;
// A run's count lives in the low six bits of its marker byte.
constexpr int kMaxRun = 0x3F;

void putLe16(std::uint8_t* p, unsigned v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

// Appends the run-length code of `line` to `out`, which has room for the worst
// case (two bytes a value). A value is a run of its own unless it repeats or
// would itself read as a run marker (the top two bits set).
std::uint8_t* encodeLine(const std::uint8_t* line, std::size_t size, std::uint8_t* out) {
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t value = line[i];
        int count = 1;
        while (i + count < size && line[i + count] == value && count < kMaxRun) ++count;
        if (count > 1 || value >= 0xC0) *out++ = std::uint8_t(0xC0 | count);
        *out++ = value;
        i += std::size_t(count);
    }
    return out;
}

// The coded rows go to the file a block of about this size at a time, made just
// before it is written.
constexpr std::size_t kBlock = 128 << 10;

class PcxEncoder final : public StreamingEncoder {
public:
    void encodeTo(const VideoFrame& frame, ByteSink& sink) const override {
        const int w = frame.width(), h = frame.height();
        // The header holds the last column and row, and the bytes of a plane's line,
        // in 16 bits each.
        if (w > 0xFFFE || h > 0x10000) throw std::runtime_error("picture too large for a PCX file");
        const std::size_t lineBytes = (std::size_t(w) + 1) & ~std::size_t(1);
        const std::size_t stride = std::size_t(w) * 3;

        // Kept by each thread from picture to picture, as the other row encoders do.
        thread_local std::vector<std::uint8_t> rgb;
        if (rgb.size() < stride * std::size_t(h)) rgb.resize(stride * std::size_t(h));
        frame.toPixels(rgb.data(), std::ptrdiff_t(stride), PixelLayout::Rgb24);

        // Room for a block and the worst case of one more row (two bytes a value).
        const std::size_t rowWorst = 3 * lineBytes * 2;
        thread_local std::vector<std::uint8_t> out;
        if (out.size() < std::max(kHeaderSize, kBlock) + rowWorst) out.resize(std::max(kHeaderSize, kBlock) + rowWorst);
        std::uint8_t* p = out.data();
        std::memset(p, 0, kHeaderSize);  // the header's unused fields
        p[0] = 0x0A;  // manufacturer
        p[1] = 5;     // version 3.0 and later
        p[2] = 1;     // run-length coded
        p[3] = 8;     // bits per pixel in a plane
        putLe16(p + 8, unsigned(w - 1));
        putLe16(p + 10, unsigned(h - 1));
        // Where the format has its resolution, libavcodec puts the pixel aspect ratio,
        // which for our pictures is "unknown", 0:1; kept, so that the files are the
        // same as before.
        putLe16(p + 12, 0);
        putLe16(p + 14, 1);
        p[65] = 3;  // planes
        putLe16(p + 66, unsigned(lineBytes));

        std::uint8_t* at = p + kHeaderSize;
        std::vector<std::uint8_t> plane(lineBytes, 0);  // the padding byte, when there is one, stays zero
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = rgb.data() + std::size_t(y) * stride;
            for (int c = 0; c < 3; ++c) {
                for (int x = 0; x < w; ++x) plane[std::size_t(x)] = row[std::size_t(x) * 3 + std::size_t(c)];
                at = encodeLine(plane.data(), lineBytes, at);
            }
            if (std::size_t(at - p) >= kBlock) {
                sink.write({p, std::size_t(at - p)});
                at = p;
            }
        }
        sink.write({p, std::size_t(at - p)});
    }
};

}  // namespace

std::unique_ptr<PictureEncoder> pcx() { return std::make_unique<PcxEncoder>(); }

}  // namespace framesift::encoders
