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

std::uint32_t dibStride(int width) { return (std::uint32_t(width) * 3 + 3) & ~3u; }

// A 24-bit BMP: a file header, then the bitmap.
class BmpEncoder final : public PictureEncoder {
public:
    Bytes encode(const VideoFrame& frame) const override {
        constexpr std::uint32_t kHeaders = 14 + dib::kHeaderSize;
        const std::uint32_t total =
            checkedSize(std::uint64_t(kHeaders) + dib::bitsSize(frame.width(), frame.height()), "BMP");
        Bytes out(total);  // zeroed: the row padding
        std::uint8_t* p = out.data();
        p[0] = 'B';
        p[1] = 'M';
        putLe32(p + 2, total);
        putLe32(p + 10, kHeaders);  // where the pixels start
        dib::write(frame, p + 14);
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
        frame.toPixels(p + kHeader, std::ptrdiff_t(stride), PixelLayout::Bgr24);
        return out;
    }
};

}  // namespace

std::uint64_t dib::bitsSize(int width, int height) { return std::uint64_t(dibStride(width)) * std::uint32_t(height); }

void dib::write(const VideoFrame& frame, std::uint8_t* at) {
    const int w = frame.width(), h = frame.height();
    const std::uint32_t stride = dibStride(w);
    putLe32(at, kHeaderSize);
    putLe32(at + 4, std::uint32_t(w));
    putLe32(at + 8, std::uint32_t(h));  // positive: bottom-up
    putLe16(at + 12, 1);                // planes
    putLe16(at + 14, 24);               // bits per pixel
    putLe32(at + 16, 0);                // BI_RGB, uncompressed
    putLe32(at + 20, std::uint32_t(bitsSize(w, h)));
    putLe32(at + 24, 3780);  // 96 dots per inch, in dots per metre
    putLe32(at + 28, 3780);
    putLe32(at + 32, 0);  // colours used: none, a 24-bit bitmap has no colour table
    putLe32(at + 36, 0);
    frame.toPixels(at + kHeaderSize + std::size_t(h - 1) * stride, -std::ptrdiff_t(stride), PixelLayout::Bgr24);
}

std::unique_ptr<PictureEncoder> bmp() { return std::make_unique<BmpEncoder>(); }
std::unique_ptr<PictureEncoder> ras() { return std::make_unique<RasEncoder>(); }

}  // namespace framesift::encoders
