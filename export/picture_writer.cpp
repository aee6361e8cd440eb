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

Bytes encodePicture(const PictureEncoder& encoder, const VideoFrame& frame, const std::string& fileName) {
    if (frame.empty()) throw WriteError(fileName, "no picture");
    try {
        return encoder.encode(frame);
    } catch (const WriteError&) {
        throw;
    } catch (const std::exception& e) {
        throw WriteError(fileName, e.what());
    }
}

void writePicture(const PictureEncoder& encoder, const VideoFrame& frame, const std::string& fileName) {
    writeFileAtomically(fileName, encodePicture(encoder, frame, fileName));
}

}  // namespace framesift
