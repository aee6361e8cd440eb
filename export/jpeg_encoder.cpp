// JPEG through TurboJPEG: several times faster than libavcodec's mjpeg at the
// same quality.

#include <turbojpeg.h>

#include <cstdint>
#include <memory>

#include "export/encoders.h"
#include "video/ffmpeg_util.h"
#include "video/frame.h"
#include "video/yuv_to_rgb.h"

namespace framesift::encoders {

namespace {

constexpr int kQuality = 90;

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

}  // namespace

class JpegEncoder final : public PictureEncoder {
public:
    Bytes encode(const VideoFrame& frame) const override {
        TurboJpeg tj(tjInitCompress());
        if (!tj) throw std::runtime_error(std::string("TurboJPEG: ") + tjGetErrorStr2(nullptr));

        // Room for the worst case, so TurboJPEG never reallocates our buffer.
        const int width = frame.width(), height = frame.height();
        Bytes out(tjBufSize(width, height, TJSAMP_420));
        unsigned char* buffer = out.data();
        unsigned long size = out.size();
        int rc;
        const AVFrame* f = frame.avFrame();
        if (frame.plainSdrConversion() && yuvToJpeg420Takes(f->format, f->width, f->height)) {
            // Other 4:2:0 video (limited range, BT.709...) becomes JPEG's YCbCr in
            // one pass, which is what the RGB route ends in too, without the RGB.
            const YuvColour colour = colourOf(*f);
            const unsigned char* planes[3] = {f->data[0], f->data[1], f->data[2]};
            int strides[3] = {f->linesize[0], f->linesize[1], f->linesize[2]};
            std::unique_ptr<std::uint8_t[]> converted;
            if (!isJpegYCbCr(*f, colour)) {
                const int cw = (width + 1) / 2, ch = (height + 1) / 2;
                const std::size_t lumaSize = std::size_t(width) * height, chromaSize = std::size_t(cw) * ch;
                converted = std::make_unique_for_overwrite<std::uint8_t[]>(lumaSize + 2 * chromaSize);
                std::uint8_t* out[3] = {converted.get(), converted.get() + lumaSize,
                                        converted.get() + lumaSize + chromaSize};
                strides[0] = width;
                strides[1] = strides[2] = cw;
                yuvToJpeg420(*f, colour.matrix, colour.fullRange, out, strides);
                for (int i = 0; i < 3; ++i) planes[i] = out[i];
            }
            rc = tjCompressFromYUVPlanes(tj.get(), planes, width, strides, height, TJSAMP_420, &buffer, &size,
                                         kQuality, TJFLAG_NOREALLOC);
        } else {
            RgbImage rgb = frame.toRgb();
            rc = tjCompress2(tj.get(), rgb.pixels.data(), rgb.width, rgb.stride(), rgb.height, TJPF_RGB, &buffer,
                             &size, TJSAMP_420, kQuality, TJFLAG_NOREALLOC);
        }
        if (rc != 0) throw std::runtime_error(std::string("TurboJPEG: ") + tjGetErrorStr2(tj.get()));
        out.resize(size);
        return out;
    }
};

std::unique_ptr<PictureEncoder> jpeg() { return std::make_unique<JpegEncoder>(); }

}  // namespace framesift::encoders
