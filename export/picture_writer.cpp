#include "export/picture_writer.h"

#include "export/atomic_file.h"
#include "export/format_tables.h"
#include "video/frame.h"

namespace framesift {

WriteError::WriteError(const std::string& fileName, const std::string& reason)
    : std::runtime_error("cannot write \"" + fileName + "\": " + reason), fileName_(fileName), reason_(reason) {}

namespace {

// A format's encoder behind the check of its size limit: a picture it cannot
// hold is refused in words that name the limit, before any of it is converted,
// rather than failing somewhere in a library ("Invalid argument").
class SizeCheckedEncoder final : public PictureEncoder {
public:
    SizeCheckedEncoder(PictureFormat format, std::unique_ptr<PictureEncoder> encoder)
        : format_(format), encoder_(std::move(encoder)) {}
    Bytes encode(const VideoFrame& frame) const override {
        check(frame);
        return encoder_->encode(frame);
    }
    void encodeTo(const VideoFrame& frame, ByteSink& sink) const override {
        check(frame);
        encoder_->encodeTo(frame, sink);
    }

private:
    void check(const VideoFrame& frame) const {
        if (frame.empty()) return;  // said as "no picture" by the caller
        const std::string why = sizeRefusal(format_, frame.width(), frame.height(), frame.colourSettings().depth);
        if (!why.empty()) throw std::runtime_error(why);
    }
    PictureFormat format_;
    std::unique_ptr<PictureEncoder> encoder_;
};

}  // namespace

std::unique_ptr<PictureEncoder> makeEncoder(PictureFormat format) {
    return std::make_unique<SizeCheckedEncoder>(format, formatRow(format).makeEncoder());
}

std::unique_ptr<PictureEncoder> makeEncoder(PictureFormat format, const EncoderOptions& options) {
    const PictureFormatRow& row = formatRow(format);
    return std::make_unique<SizeCheckedEncoder>(
        format, row.makeTunedEncoder ? row.makeTunedEncoder(options) : row.makeEncoder());
}

void checkPictureSize(PictureFormat format, int width, int height, int depth, const std::string& fileName) {
    const std::string why = sizeRefusal(format, width, height, depth);
    if (!why.empty()) throw WriteError(fileName, why);
}

namespace {

// Runs `encode`, turning an encoder's own failure into a WriteError for `fileName`.
template <class Encode>
auto encodingFor(const std::string& fileName, const VideoFrame& frame, Encode encode) {
    if (frame.empty()) throw WriteError(fileName, "no picture");
    try {
        return encode();
    } catch (const WriteError&) {
        throw;
    } catch (const std::exception& e) {
        throw WriteError(fileName, e.what());
    }
}

}  // namespace

Bytes encodePicture(const PictureEncoder& encoder, const VideoFrame& frame, const std::string& fileName) {
    return encodingFor(fileName, frame, [&] { return encoder.encode(frame); });
}

void encodePicture(const PictureEncoder& encoder, const VideoFrame& frame, const std::string& fileName,
                   ByteSink& sink) {
    encodingFor(fileName, frame, [&] { encoder.encodeTo(frame, sink); });
}

void writePicture(const PictureEncoder& encoder, const VideoFrame& frame, const std::string& fileName) {
    AtomicFile file(fileName);
    encodePicture(encoder, frame, fileName, file);
    file.commit();
}

}  // namespace framesift
