// The formats that are rows of pixels behind a fixed header: BMP and Sun raster
// (uncompressed). The frame is converted straight into the file's own rows, in
// the file's own order (bottom-up, blue first), so a picture is built in one pass
// with no intermediate copy; a library encoder would need an RGB picture, a
// byte swap and a copy of its packet on top.

#include <cstdint>
#include <limits>

#include "export/encoders.h"
#include "video/frame.h"

namespace framesift::encoders {

namespace {

void putLe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void putLe32(std::uint8_t* p, std::uint32_t v) {
    putLe16(p, v & 0xFFFF);
    putLe16(p + 2, v >> 16);
}
void putBe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (24 - 8 * i));
}

// Sizes in both headers are 32-bit.
std::uint32_t checkedSize(std::uint64_t bytes, const char* format) {
    if (bytes > std::numeric_limits<std::uint32_t>::max())
        throw std::runtime_error(std::string("picture too large for a ") + format + " file");
    return std::uint32_t(bytes);
}

// A 24-bit BMP: file header, BITMAPINFOHEADER, rows bottom-up, blue-green-red,
// each padded to four bytes.
class BmpEncoder final : public PictureEncoder {
public:
    Bytes encode(const VideoFrame& frame) const override {
        constexpr std::uint32_t kHeaders = 14 + 40;
        const int w = frame.width(), h = frame.height();
        const std::uint32_t stride = (std::uint32_t(w) * 3 + 3) & ~3u;
        const std::uint32_t bits = checkedSize(std::uint64_t(stride) * std::uint32_t(h), "BMP");
        const std::uint32_t total = checkedSize(std::uint64_t(kHeaders) + bits, "BMP");
        Bytes out(total);  // zeroed: the row padding
        std::uint8_t* p = out.data();
        p[0] = 'B';
        p[1] = 'M';
        putLe32(p + 2, total);
        putLe32(p + 10, kHeaders);  // where the pixels start
        putLe32(p + 14, 40);        // BITMAPINFOHEADER
        putLe32(p + 18, std::uint32_t(w));
        putLe32(p + 22, std::uint32_t(h));  // positive: bottom-up
        putLe16(p + 26, 1);                 // planes
        putLe16(p + 28, 24);                // bits per pixel
        putLe32(p + 30, 0);                 // BI_RGB, uncompressed
        putLe32(p + 34, bits);
        putLe32(p + 38, 3780);  // 96 dots per inch, in dots per metre
        putLe32(p + 42, 3780);
        frame.toPixels(p + kHeaders + std::size_t(h - 1) * stride, -std::ptrdiff_t(stride), PixelOrder::Bgr);
        return out;
    }
};

// A Sun raster file of type "standard" (no run-length coding: ImageMagick reads
// libavcodec's run-length files with red and blue swapped): a big-endian header of
// eight words, no colour map, rows top-down, blue-green-red, padded to two bytes.
class RasEncoder final : public PictureEncoder {
public:
    Bytes encode(const VideoFrame& frame) const override {
        constexpr std::uint32_t kHeader = 32;
        const int w = frame.width(), h = frame.height();
        const std::uint32_t stride = (std::uint32_t(w) * 3 + 1) & ~1u;
        const std::uint32_t bits = checkedSize(std::uint64_t(stride) * std::uint32_t(h), "raster");
        Bytes out(checkedSize(std::uint64_t(kHeader) + bits, "raster"));
        std::uint8_t* p = out.data();
        putBe32(p, 0x59a66a95);  // magic
        putBe32(p + 4, std::uint32_t(w));
        putBe32(p + 8, std::uint32_t(h));
        putBe32(p + 12, 24);  // bits per pixel
        putBe32(p + 16, bits);
        putBe32(p + 20, 1);  // RT_STANDARD
        putBe32(p + 24, 0);  // no colour map
        putBe32(p + 28, 0);
        frame.toPixels(p + kHeader, std::ptrdiff_t(stride), PixelOrder::Bgr);
        return out;
    }
};

}  // namespace

std::unique_ptr<PictureEncoder> bmp() { return std::make_unique<BmpEncoder>(); }
std::unique_ptr<PictureEncoder> ras() { return std::make_unique<RasEncoder>(); }

}  // namespace framesift::encoders
