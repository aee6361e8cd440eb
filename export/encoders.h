#pragma once
// The encoder of each format. Internal to the writer: callers go through
// makeEncoder() or ImageFile.

#include <cstdint>
#include <memory>

#include "export/picture_writer.h"

namespace framesift::encoders {

// An encoder that makes its file piece by piece (encodeTo); encode() gathers
// the pieces into one block.
class StreamingEncoder : public PictureEncoder {
public:
    Bytes encode(const VideoFrame& frame) const final;
    void encodeTo(const VideoFrame& frame, ByteSink& sink) const override = 0;
};

// A block of at least `size` bytes kept by the calling thread from picture to
// picture: a fresh picture-sized block every time costs the page faults of
// mapping it again. Its bytes are whatever the last picture left there.
std::uint8_t* threadBuffer(std::size_t size);

// A 24-bit device-independent bitmap, as a BMP file holds one and the metafiles
// embed one: a BITMAPINFOHEADER, then rows bottom-up, blue-green-red, each padded
// to four bytes.
namespace dib {
inline constexpr std::uint32_t kHeaderSize = 40;
// The rows' bytes for a picture of this size.
std::uint64_t bitsSize(int width, int height);
// Hands the header and rows of `frame` to `sink`, kHeaderSize + bitsSize bytes.
void write(const VideoFrame& frame, ByteSink& sink);
}  // namespace dib

std::unique_ptr<PictureEncoder> bmp();
std::unique_ptr<PictureEncoder> png();
std::unique_ptr<PictureEncoder> tiff();
std::unique_ptr<PictureEncoder> pcx();
std::unique_ptr<PictureEncoder> tga();
std::unique_ptr<PictureEncoder> ras();
std::unique_ptr<PictureEncoder> jpeg();
std::unique_ptr<PictureEncoder> jpeg(const EncoderOptions& options);  // quality: TurboJPEG's, default 90
std::unique_ptr<PictureEncoder> gif();
std::unique_ptr<PictureEncoder> j2k();
// Lossless without a quality; with one, lossy at a compression ratio of
// (101 - quality):1, quality 100 staying lossless.
std::unique_ptr<PictureEncoder> j2k(const EncoderOptions& options);
// Lossless without a quality; with one, lossy at that quality.
std::unique_ptr<PictureEncoder> webp();
std::unique_ptr<PictureEncoder> webp(const EncoderOptions& options);
std::unique_ptr<PictureEncoder> wmf();
std::unique_ptr<PictureEncoder> emf();

}  // namespace framesift::encoders
