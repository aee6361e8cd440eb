// Windows metafiles (WMF) and enhanced metafiles (EMF) holding the picture as one
// 24-bit device-independent bitmap drawn at its own size. No library on our
// platforms writes a bitmap into either format correctly, and the records
// needed are few.

#include <cmath>
#include <limits>

#include "export/encoders.h"
#include "video/frame.h"

namespace framesift::encoders {

namespace {

// Metafiles are little-endian throughout.
class LittleEndian {
public:
    explicit LittleEndian(Bytes& out) : out_(out) {}
    void u16(std::uint32_t v) {
        out_.push_back(std::uint8_t(v));
        out_.push_back(std::uint8_t(v >> 8));
    }
    void u32(std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void i16(int v) { u16(std::uint16_t(std::int16_t(v))); }
    void i32(int v) { u32(std::uint32_t(v)); }

private:
    Bytes& out_;
};

constexpr std::uint32_t kSrcCopy = 0x00CC0020;  // raster operation: copy the source
constexpr std::uint32_t kDibRgbColors = 0;

// The bitmap's bytes, header and rows; record sizes in both formats are 32-bit.
std::uint32_t dibSize(const VideoFrame& frame, const char* format) {
    const std::uint64_t bytes = dib::kHeaderSize + dib::bitsSize(frame.width(), frame.height());
    if (bytes > std::numeric_limits<std::uint32_t>::max() / 2)
        throw std::runtime_error(std::string("picture too large for a ") + format + " file");
    return std::uint32_t(bytes);
}

class WmfEncoder final : public StreamingEncoder {
public:
    void encodeTo(const VideoFrame& frame, ByteSink& sink) const override {
        const int w = frame.width(), h = frame.height();
        // Coordinates in a WMF are 16-bit.
        if (w > 32767 || h > 32767) throw std::runtime_error("picture too large for a WMF");

        const std::uint32_t dibBytes = dibSize(frame, "WMF");
        const std::uint32_t stretchWords = 14 + dibBytes / 2;  // DIB sizes are multiples of four
        const std::uint32_t fileWords = 9 + 5 + 5 + stretchWords + 3;

        // The records before the bitmap, the bitmap, the one after it.
        Bytes out;
        LittleEndian le(out);

        // Placeable header: the picture's size at 96 logical units per inch, so
        // one unit is one pixel on a 96-DPI screen.
        le.u32(0x9AC6CDD7);  // key
        le.u16(0);           // handle, zero in files
        le.i16(0);           // bounding box left, top, right, bottom
        le.i16(0);
        le.i16(w);
        le.i16(h);
        le.u16(96);  // units per inch
        le.u32(0);   // reserved
        std::uint16_t checksum = 0;
        for (int i = 0; i < 20; i += 2) checksum ^= std::uint16_t(out[i] | (out[i + 1] << 8));
        le.u16(checksum);

        // Header: sizes in 16-bit words.
        le.u16(1);       // type: 1, what nearly every WMF file on disk carries
        le.u16(9);       // header size
        le.u16(0x0300);  // version with DIB support
        le.u32(fileWords);
        le.u16(0);  // objects
        le.u32(stretchWords);  // largest record
        le.u16(0);

        le.u32(5);  // SETWINDOWORG y, x
        le.u16(0x020B);
        le.i16(0);
        le.i16(0);
        le.u32(5);  // SETWINDOWEXT height, width
        le.u16(0x020C);
        le.i16(h);
        le.i16(w);

        le.u32(stretchWords);  // STRETCHDIB
        le.u16(0x0F43);
        le.u32(kSrcCopy);
        le.u16(kDibRgbColors);
        le.i16(h);  // source height, width, y, x
        le.i16(w);
        le.i16(0);
        le.i16(0);
        le.i16(h);  // destination height, width, y, x
        le.i16(w);
        le.i16(0);
        le.i16(0);
        sink.write(out);
        dib::write(frame, sink);

        out.clear();
        le.u32(3);  // EOF
        le.u16(0);
        sink.write(out);
    }
};

class EmfEncoder final : public StreamingEncoder {
public:
    void encodeTo(const VideoFrame& frame, ByteSink& sink) const override {
        const int w = frame.width(), h = frame.height();
        const std::uint32_t dibBytes = dibSize(frame, "EMF");

        constexpr std::uint32_t headerSize = 108;  // base header and both extensions
        constexpr std::uint32_t stretchFixed = 80;
        constexpr std::uint32_t eofSize = 20;
        const std::uint32_t stretchSize = stretchFixed + dibBytes;
        const std::uint32_t fileSize = headerSize + stretchSize + eofSize;

        Bytes out;
        LittleEndian le(out);

        // Header. The reference device is a 96-DPI screen whose size in pixels and
        // millimetres keep that ratio exactly (480 px = 127 mm), so readers that
        // scale by Device / Millimeters draw one pixel per picture pixel.
        le.u32(1);  // EMR_HEADER
        le.u32(headerSize);
        le.i32(0);  // bounds, device pixels, inclusive
        le.i32(0);
        le.i32(w - 1);
        le.i32(h - 1);
        le.i32(0);  // frame, 0.01 mm, inclusive
        le.i32(0);
        le.i32(int(std::lround(w * 2540.0 / 96)) - 1);
        le.i32(int(std::lround(h * 2540.0 / 96)) - 1);
        le.u32(0x464D4520);  // " EMF"
        le.u32(0x00010000);  // version
        le.u32(fileSize);
        le.u32(3);  // records
        le.u16(1);  // handles: entry zero is reserved, so never less than one
        le.u16(0);
        le.u32(0);  // description: none
        le.u32(0);
        le.u32(0);  // palette entries
        le.i32(1920);  // reference device, pixels
        le.i32(1440);
        le.i32(508);  // and millimetres
        le.i32(381);
        le.u32(0);  // pixel format: none
        le.u32(0);
        le.u32(0);  // not OpenGL
        le.u32(508000);  // reference device, micrometres
        le.u32(381000);

        le.u32(0x51);  // EMR_STRETCHDIBITS
        le.u32(stretchSize);
        le.i32(0);  // bounds
        le.i32(0);
        le.i32(w - 1);
        le.i32(h - 1);
        le.i32(0);  // destination x, y
        le.i32(0);
        le.i32(0);  // source x, y, width, height
        le.i32(0);
        le.i32(w);
        le.i32(h);
        le.u32(stretchFixed);  // bitmap header: where, how long
        le.u32(dib::kHeaderSize);
        le.u32(stretchFixed + dib::kHeaderSize);  // bits: where, how long
        le.u32(dibBytes - dib::kHeaderSize);
        le.u32(kDibRgbColors);
        le.u32(kSrcCopy);
        le.i32(w);  // destination width, height
        le.i32(h);
        sink.write(out);
        dib::write(frame, sink);

        out.clear();
        le.u32(0x0E);  // EMR_EOF
        le.u32(eofSize);
        le.u32(0);   // palette entries
        le.u32(16);  // where they would be
        le.u32(eofSize);
        sink.write(out);
    }
};

}  // namespace

std::unique_ptr<PictureEncoder> wmf() { return std::make_unique<WmfEncoder>(); }
std::unique_ptr<PictureEncoder> emf() { return std::make_unique<EmfEncoder>(); }

}  // namespace framesift::encoders
