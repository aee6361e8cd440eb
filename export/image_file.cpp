/*
 * Writes one video frame to a file in a chosen picture format, using one encoder per format that
 * is built once when the object is made. Each SaveAs operation forwards to save. save picks the
 * encoder by the format's numeric value and hands it, with the frame and the file name, to
 * writePicture.
 */
#include "export/image_file.h"

namespace framesift {

ImageFile::ImageFile() {
    // Slot i holds the encoder for PictureFormat(i), so this relies on the formats being numbered
    // 0 to kPictureFormatCount - 1 with no gaps.
    for (std::size_t i = 0; i < encoders_.size(); ++i) encoders_[i] = makeEncoder(PictureFormat(i));
}

ImageFile::~ImageFile() = default;

void ImageFile::save(PictureFormat format, const VideoFrame& frame, const std::string& fileName) {
    // The format's value indexes encoders_ directly, so it must be one of the kPictureFormatCount
    // values; nothing here checks the range.
    writePicture(*encoders_[std::size_t(format)], frame, fileName);
}

void ImageFile::SaveAsBmp(const VideoFrame& frame, const std::string& name) { save(PictureFormat::Bmp, frame, name); }
void ImageFile::SaveAsGif(const VideoFrame& frame, const std::string& name) { save(PictureFormat::Gif, frame, name); }
void ImageFile::SaveAsJpeg(const VideoFrame& frame, const std::string& name) { save(PictureFormat::Jpeg, frame, name); }
void ImageFile::SaveAsPng(const VideoFrame& frame, const std::string& name) { save(PictureFormat::Png, frame, name); }
void ImageFile::SaveAsTiff(const VideoFrame& frame, const std::string& name) { save(PictureFormat::Tiff, frame, name); }
void ImageFile::SaveAsWmf(const VideoFrame& frame, const std::string& name) { save(PictureFormat::Wmf, frame, name); }
void ImageFile::SaveAsEmf(const VideoFrame& frame, const std::string& name) { save(PictureFormat::Emf, frame, name); }
void ImageFile::SaveAsPcx(const VideoFrame& frame, const std::string& name) { save(PictureFormat::Pcx, frame, name); }
void ImageFile::SaveAsTga(const VideoFrame& frame, const std::string& name) { save(PictureFormat::Tga, frame, name); }
void ImageFile::SaveAsRas(const VideoFrame& frame, const std::string& name) { save(PictureFormat::Ras, frame, name); }
void ImageFile::SaveAsJ2k(const VideoFrame& frame, const std::string& name) { save(PictureFormat::J2k, frame, name); }

}  // namespace framesift
