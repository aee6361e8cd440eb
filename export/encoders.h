#pragma once
// The encoder of each format. Internal to the writer: callers go through
// makeEncoder() or ImageFile.

#include <cstdint>
#include <memory>

#include "export/picture_writer.h"

namespace framesift::encoders {

// A 24-bit device-independent bitmap, as a BMP file holds one and the metafiles
// embed one: a BITMAPINFOHEADER, then rows bottom-up, blue-green-red, each padded
// to four bytes.
namespace dib {
inline constexpr std::uint32_t kHeaderSize = 40;
// The rows' bytes for a picture of this size.
std::uint64_t bitsSize(int width, int height);
// Writes the header and rows of `frame` to `at`, kHeaderSize + bitsSize bytes;
// the padding at the ends of rows is left as it is (zero it first).
void write(const VideoFrame& frame, std::uint8_t* at);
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
std::unique_ptr<PictureEncoder> wmf();
std::unique_ptr<PictureEncoder> emf();

}  // namespace framesift::encoders
