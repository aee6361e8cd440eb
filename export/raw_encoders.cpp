// The formats that are rows of pixels behind a fixed header: BMP and Sun raster
// (uncompressed). The frame is converted straight into the file's own rows, in
// the file's own order (bottom-up, blue first), so a picture is built in one pass
// with no intermediate copy; a library encoder would need an RGB picture, a
// byte swap and a copy of its packet on top. The rows go to the file from a
// block each thread keeps, so no picture-sized block is allocated and zeroed
// for every frame.

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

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

// Zeroes the bytes between the end of each of `rows` rows of `rowBytes` and the
// next row, `stride` bytes on: the rest of the block is written over.
void zeroPadding(std::uint8_t* first, std::size_t rows, std::size_t rowBytes, std::size_t stride) {
    if (stride == rowBytes) return;
    for (std::size_t y = 0; y < rows; ++y) std::memset(first + y * stride + rowBytes, 0, stride - rowBytes);
}

// A 24-bit BMP: a file header, then the bitmap.
class BmpEncoder final : public StreamingEncoder {
public:
    void encodeTo(const VideoFrame& frame, ByteSink& sink) const override {
        constexpr std::uint32_t kHeaders = 14 + dib::kHeaderSize;
        const std::uint32_t total =
            checkedSize(std::uint64_t(kHeaders) + dib::bitsSize(frame.width(), frame.height()), "BMP");
        std::uint8_t header[14] = {'B', 'M'};  // the rest zero: reserved
        putLe32(header + 2, total);
        putLe32(header + 10, kHeaders);  // where the pixels start
        sink.write(header);
        dib::write(frame, sink);
    }
};

// A Sun raster file of type "standard" (no run-length coding: ImageMagick reads
// libavcodec's run-length files with red and blue swapped): a big-endian header of
// eight words, no colour map, rows top-down, blue-green-red, padded to two bytes.
class RasEncoder final : public StreamingEncoder {
public:
    void encodeTo(const VideoFrame& frame, ByteSink& sink) const override {
        constexpr std::uint32_t kHeader = 32;
        const int w = frame.width(), h = frame.height();
        const std::uint32_t stride = (std::uint32_t(w) * 3 + 1) & ~1u;
        const std::uint32_t bits = checkedSize(std::uint64_t(stride) * std::uint32_t(h), "raster");
        const std::uint32_t total = checkedSize(std::uint64_t(kHeader) + bits, "raster");
        std::uint8_t* p = threadBuffer(total);
        putBe32(p, 0x59a66a95);  // magic
        putBe32(p + 4, std::uint32_t(w));
        putBe32(p + 8, std::uint32_t(h));
        putBe32(p + 12, 24);  // bits per pixel
        putBe32(p + 16, bits);
        putBe32(p + 20, 1);  // RT_STANDARD
        putBe32(p + 24, 0);  // no colour map
        putBe32(p + 28, 0);
        zeroPadding(p + kHeader, std::size_t(h), std::size_t(w) * 3, stride);
        frame.toPixels(p + kHeader, std::ptrdiff_t(stride), PixelLayout::Bgr24);
        sink.write({p, total});
    }
};

// Gathers what an encoder hands over.
class BytesSink final : public ByteSink {
public:
    void write(std::span<const std::uint8_t> bytes) override { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    Bytes take() { return std::move(bytes_); }

private:
    Bytes bytes_;
};

}  // namespace

Bytes StreamingEncoder::encode(const VideoFrame& frame) const {
    BytesSink bytes;
    encodeTo(frame, bytes);
    return bytes.take();
}

std::uint8_t* threadBuffer(std::size_t size) {
    thread_local std::vector<std::uint8_t> buffer;
    if (buffer.size() < size) buffer.resize(size);
    return buffer.data();
}

std::uint64_t dib::bitsSize(int width, int height) { return std::uint64_t(dibStride(width)) * std::uint32_t(height); }

void dib::write(const VideoFrame& frame, ByteSink& sink) {
    const int w = frame.width(), h = frame.height();
    const std::uint32_t stride = dibStride(w);
    const std::uint64_t bits = bitsSize(w, h);
    std::uint8_t* at = threadBuffer(kHeaderSize + bits);
    putLe32(at, kHeaderSize);
    putLe32(at + 4, std::uint32_t(w));
    putLe32(at + 8, std::uint32_t(h));  // positive: bottom-up
    putLe16(at + 12, 1);                // planes
    putLe16(at + 14, 24);               // bits per pixel
    putLe32(at + 16, 0);                // BI_RGB, uncompressed
    putLe32(at + 20, std::uint32_t(bits));
    putLe32(at + 24, 3780);  // 96 dots per inch, in dots per metre
    putLe32(at + 28, 3780);
    putLe32(at + 32, 0);  // colours used: none, a 24-bit bitmap has no colour table
    putLe32(at + 36, 0);
    std::uint8_t* rows = at + kHeaderSize;
    zeroPadding(rows, std::size_t(h), std::size_t(w) * 3, stride);
    frame.toPixels(rows + std::size_t(h - 1) * stride, -std::ptrdiff_t(stride), PixelLayout::Bgr24);
    sink.write({at, std::size_t(kHeaderSize + bits)});
}

std::unique_ptr<PictureEncoder> bmp() { return std::make_unique<BmpEncoder>(); }
std::unique_ptr<PictureEncoder> ras() { return std::make_unique<RasEncoder>(); }

}  // namespace framesift::encoders
