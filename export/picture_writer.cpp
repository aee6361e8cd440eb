#include "export/picture_writer.h"

#include "export/atomic_file.h"
#include "export/format_tables.h"
#include "video/frame.h"

namespace framesift {

WriteError::WriteError(const std::string& fileName, const std::string& reason)
    : std::runtime_error("cannot write \"" + fileName + "\": " + reason), fileName_(fileName), reason_(reason) {}

std::unique_ptr<PictureEncoder> makeEncoder(PictureFormat format) { return formatRow(format).makeEncoder(); }

std::unique_ptr<PictureEncoder> makeEncoder(PictureFormat format, const EncoderOptions& options) {
    const PictureFormatRow& row = formatRow(format);
    return row.makeTunedEncoder ? row.makeTunedEncoder(options) : row.makeEncoder();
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
