// WebP through libwebp: lossless unless a quality is asked for, then lossy at
// that quality (libwebp's own 1..100 scale, unchanged).

#include <webp/encode.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "export/encoders.h"
#include "video/frame.h"

namespace framesift::encoders {

namespace {

// Lossless effort, libwebp's presets 0 (fastest) to 9 (smallest). On a grainy
// 1080p video frame (bench/writer_bench's clip), CPU time and size a frame:
//   level 0: 157 ms, 3.23 MB: larger than the PNG of the frame, so no gain
//   level 1: 520 ms, 1.91 MB: a fifth smaller than PNG (81 ms, 2.41 MB)
//   level 2: 771 ms, 1.85 MB; level 6 (libwebp's own default): 1834 ms, 1.85 MB
// Level 1 is the cheapest that beats PNG on size, which is what WebP is chosen
// for; the levels above buy 3 % for one and a half to three and a half times the
// time, over thousands of frames.
constexpr int kLosslessLevel = 1;

// Lossy effort, libwebp's methods 0 to 6: its default, 4 (135 ms a frame at
// quality 75, 189 ms at 90, on the frame above).
constexpr int kLossyMethod = 4;

struct PictureFree {
    void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};

// What became of the bytes libwebp handed on: the sink's failure, kept to be
// thrown once libwebp has returned (an exception must not cross its C frames).
struct SinkState {
    ByteSink* sink;
    std::exception_ptr failure;
};

int writeToSink(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
    auto* state = static_cast<SinkState*>(picture->custom_ptr);
    try {
        state->sink->write({data, size});
        return 1;
    } catch (...) {
        state->failure = std::current_exception();
        return 0;  // libwebp stops and reports a bad write
    }
}

std::string libwebpError(WebPEncodingError code) {
    switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "libwebp: out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "libwebp: picture too large";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "libwebp: picture too large for a lossy partition";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "libwebp: file too big";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "libwebp: invalid configuration";
    case VP8_ENC_ERROR_BAD_WRITE: return "libwebp: the file could not be written";
    default: return "libwebp: encoding failed (error " + std::to_string(int(code)) + ")";
    }
}

class WebpEncoder final : public StreamingEncoder {
public:
    explicit WebpEncoder(std::optional<int> quality) : quality_(quality) {}

    void encodeTo(const VideoFrame& frame, ByteSink& sink) const override {
        WebPConfig config;
        // The lossless preset only adjusts a configuration made before.
        const bool configured = quality_ ? WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, float(*quality_))
                                         : WebPConfigInit(&config) && WebPConfigLosslessPreset(&config, kLosslessLevel);
        if (!configured) throw std::runtime_error("libwebp: version mismatch");
        if (quality_) config.method = kLossyMethod;

        WebPPicture picture;
        if (!WebPPictureInit(&picture)) throw std::runtime_error("libwebp: version mismatch");
        const std::unique_ptr<WebPPicture, PictureFree> owned(&picture);
        picture.width = frame.width();
        picture.height = frame.height();
        picture.use_argb = quality_ ? 0 : 1;  // lossless keeps RGB; lossy goes to 4:2:0 on import

        // The RGB rows only pass through on their way into libwebp's own planes.
        const int stride = frame.width() * 3;
        std::uint8_t* rgb = threadBuffer(std::size_t(stride) * std::size_t(frame.height()));
        frame.toPixels(rgb, stride, PixelLayout::Rgb24);
        if (!WebPPictureImportRGB(&picture, rgb, stride)) throw std::runtime_error(libwebpError(picture.error_code));

        SinkState state{&sink, nullptr};
        picture.writer = writeToSink;
        picture.custom_ptr = &state;
        if (!WebPEncode(&config, &picture)) {
            if (state.failure) std::rethrow_exception(state.failure);
            throw std::runtime_error(libwebpError(picture.error_code));
        }
    }

private:
    std::optional<int> quality_;
};

}  // namespace

std::unique_ptr<PictureEncoder> webp() { return std::make_unique<WebpEncoder>(std::nullopt); }
std::unique_ptr<PictureEncoder> webp(const EncoderOptions& options) {
    return std::make_unique<WebpEncoder>(options.quality);
}

}  // namespace framesift::encoders
