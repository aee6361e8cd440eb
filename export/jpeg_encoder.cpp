// JPEG through TurboJPEG: several times faster than libavcodec's mjpeg at the
// same quality.

#include <turbojpeg.h>

#include <memory>

#include "export/encoders.h"
#include "video/ffmpeg_util.h"
#include "video/frame.h"

namespace framesift::encoders {

namespace {

constexpr int kQuality = 90;

struct TurboJpegCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboJpeg = std::unique_ptr<void, TurboJpegCloser>;

// The decoder's planes can go into the file as they are only when they already
// are what JPEG means by YCbCr: 8-bit 4:2:0, full range, BT.601 matrix, and
// stored upright. The matrix test mirrors the one of the RGB conversion (untagged
// pictures below HD size count as BT.601), so both routes agree on colours.
bool isJpegYCbCr(const VideoFrame& frame) {
    const AVFrame* f = frame.avFrame();
    if (frame.rotation() != 0) return false;
    const bool fullRange = f->format == AV_PIX_FMT_YUVJ420P ||
                           (f->format == AV_PIX_FMT_YUV420P && f->color_range == AVCOL_RANGE_JPEG);
    if (!fullRange) return false;
    for (int i = 0; i < 3; ++i)
        if (f->linesize[i] <= 0) return false;
    switch (f->colorspace) {
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return true;
    case AVCOL_SPC_UNSPECIFIED: return f->width < 1280 && f->height < 720;
    default: return false;
    }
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
        if (isJpegYCbCr(frame)) {
            const AVFrame* f = frame.avFrame();
            const unsigned char* planes[3] = {f->data[0], f->data[1], f->data[2]};
            const int strides[3] = {f->linesize[0], f->linesize[1], f->linesize[2]};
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
