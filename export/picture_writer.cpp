#include "export/picture_writer.h"

#include "export/atomic_file.h"
#include "export/encoders.h"
#include "video/frame.h"

namespace framesift {

WriteError::WriteError(const std::string& fileName, const std::string& reason)
    : std::runtime_error("cannot write \"" + fileName + "\": " + reason), fileName_(fileName), reason_(reason) {}

std::unique_ptr<PictureEncoder> makeEncoder(PictureFormat format) {
    switch (format) {
    case PictureFormat::Bmp: return encoders::bmp();
    case PictureFormat::Gif: return encoders::gif();
    case PictureFormat::Jpeg: return encoders::jpeg();
    case PictureFormat::Png: return encoders::png();
    case PictureFormat::Tiff: return encoders::tiff();
    case PictureFormat::Wmf: return encoders::wmf();
    case PictureFormat::Emf: return encoders::emf();
    case PictureFormat::Pcx: return encoders::pcx();
    case PictureFormat::Tga: return encoders::tga();
    case PictureFormat::Ras: return encoders::ras();
    case PictureFormat::J2k: return encoders::j2k();
    }
    throw std::invalid_argument("unknown picture format");
}

void writePicture(const PictureEncoder& encoder, const VideoFrame& frame, const std::string& fileName) {
    if (frame.empty()) throw WriteError(fileName, "no picture");
    Bytes bytes;
    try {
        bytes = encoder.encode(frame);
    } catch (const WriteError&) {
        throw;
    } catch (const std::exception& e) {
        throw WriteError(fileName, e.what());
    }
    writeFileAtomically(fileName, bytes);
}

}  // namespace framesift
