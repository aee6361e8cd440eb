// JPEG through TurboJPEG: several times faster than libavcodec's mjpeg at the
// same quality.

#include <turbojpeg.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>

#include "export/encoders.h"
#include "video/ffmpeg_util.h"
#include "video/frame.h"
#include "video/yuv_to_rgb.h"

namespace framesift::encoders {

namespace {

constexpr int kDefaultQuality = 90;

struct TurboJpegCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboJpeg = std::unique_ptr<void, TurboJpegCloser>;

// 4:2:0 planes can go into the file as they are when they already are what JPEG
// means by YCbCr: full range, BT.601 matrix (and rows stored top-down).
bool isJpegYCbCr(const AVFrame& f, const YuvColour& colour) {
    for (int i = 0; i < 3; ++i)
        if (f.linesize[i] <= 0) return false;
    return colour.fullRange && colour.matrix.kr == kBt601.kr && colour.matrix.kb == kBt601.kb;
}

// A buffer of bytes that grows when asked for more and is never zero-filled:
// it is written before it is read.
class Scratch {
public:
    std::uint8_t* get(std::size_t size) {
        if (size > size_) {
            data_.reset();  // the old one goes before the new one comes
            data_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
            size_ = size;
        }
        return data_.get();
    }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

}  // namespace

class JpegEncoder final : public PictureEncoder {
public:
    explicit JpegEncoder(int quality = kDefaultQuality) : quality_(quality) {}

    Bytes encode(const VideoFrame& frame) const override {
        std::lock_guard lock(mutex_);
        const std::span<const std::uint8_t> jpeg = compress(frame);
        return Bytes(jpeg.begin(), jpeg.end());
    }

    // Straight from TurboJPEG's buffer: no copy of the picture on its way out.
    void encodeTo(const VideoFrame& frame, ByteSink& sink) const override {
        std::lock_guard lock(mutex_);
        sink.write(compress(frame));
    }

private:
    // The picture, in compressed_, valid until the next call. The handle and
    // buffers are kept from picture to picture: a fresh worst-case buffer of
    // several megabytes a picture costs page faults and zero-filling worth a good
    // part of the encoding itself. One picture at a time per encoder (the caller
    // holds mutex_); the pipeline gives each worker encoders of its own.
    std::span<const std::uint8_t> compress(const VideoFrame& frame) const {
        if (!tj_) {
            tj_.reset(tjInitCompress());
            if (!tj_) throw std::runtime_error(std::string("TurboJPEG: ") + tjGetErrorStr2(nullptr));
        }

        // Room for the worst case, so TurboJPEG never reallocates our buffer.
        const int width = frame.width(), height = frame.height();
        unsigned long size = tjBufSize(width, height, TJSAMP_420);
        unsigned char* buffer = compressed_.get(size);
        int rc;
        const AVFrame* f = frame.avFrame();
        if (frame.rotation() == 0 && frame.plainSdrConversion() && yuvToJpeg420Takes(f->format, f->width, f->height)) {
            // Other 4:2:0 video (limited range, BT.709...) becomes JPEG's YCbCr in
            // one pass, which is what the RGB route ends in too, without the RGB.
            const YuvColour colour = colourOf(*f);
            const unsigned char* planes[3] = {f->data[0], f->data[1], f->data[2]};
            int strides[3] = {f->linesize[0], f->linesize[1], f->linesize[2]};
            if (!isJpegYCbCr(*f, colour)) {
                const int cw = (width + 1) / 2, ch = (height + 1) / 2;
                const std::size_t lumaSize = std::size_t(width) * height, chromaSize = std::size_t(cw) * ch;
                std::uint8_t* converted = planes_.get(lumaSize + 2 * chromaSize);
                std::uint8_t* out[3] = {converted, converted + lumaSize, converted + lumaSize + chromaSize};
                strides[0] = width;
                strides[1] = strides[2] = cw;
                yuvToJpeg420(*f, colour.matrix, colour.fullRange, out, strides);
                for (int i = 0; i < 3; ++i) planes[i] = out[i];
            }
            rc = tjCompressFromYUVPlanes(tj_.get(), planes, width, strides, height, TJSAMP_420, &buffer, &size,
                                         quality_, TJFLAG_NOREALLOC);
        } else {
            RgbImage rgb = frame.toRgb();
            rc = tjCompress2(tj_.get(), rgb.pixels.data(), rgb.width, rgb.stride(), rgb.height, TJPF_RGB, &buffer,
                             &size, TJSAMP_420, quality_, TJFLAG_NOREALLOC);
        }
        if (rc != 0) throw std::runtime_error(std::string("TurboJPEG: ") + tjGetErrorStr2(tj_.get()));
        return {buffer, std::size_t(size)};
    }

    int quality_;
    mutable std::mutex mutex_;
    mutable TurboJpeg tj_;
    mutable Scratch compressed_;  // TurboJPEG's output, room for the worst case
    mutable Scratch planes_;      // the frame as JPEG's YCbCr
};

std::unique_ptr<PictureEncoder> jpeg() { return std::make_unique<JpegEncoder>(); }
std::unique_ptr<PictureEncoder> jpeg(const EncoderOptions& options) {
    return std::make_unique<JpegEncoder>(options.quality.value_or(kDefaultQuality));
}

}  // namespace framesift::encoders
