#include "export/image_file.h"

namespace framesift {

ImageFile::ImageFile() {
    for (std::size_t i = 0; i < encoders_.size(); ++i) encoders_[i] = makeEncoder(PictureFormat(i));
}

ImageFile::~ImageFile() = default;

void ImageFile::save(PictureFormat format, const VideoFrame& frame, const std::string& fileName) {
    writePicture(*encoders_[std::size_t(format)], frame, fileName);
}

void ImageFile::SaveAsBmp(const VideoFrame& FrameBuffer, const std::string& fileName) {
    save(PictureFormat::Bmp, FrameBuffer, fileName);
}
void ImageFile::SaveAsGif(const VideoFrame& FrameBuffer, const std::string& fileName) {
    save(PictureFormat::Gif, FrameBuffer, fileName);
}
void ImageFile::SaveAsJpeg(const VideoFrame& FrameBuffer, const std::string& fileName) {
    save(PictureFormat::Jpeg, FrameBuffer, fileName);
}
void ImageFile::SaveAsPng(const VideoFrame& FrameBuffer, const std::string& fileName) {
    save(PictureFormat::Png, FrameBuffer, fileName);
}
void ImageFile::SaveAsTiff(const VideoFrame& FrameBuffer, const std::string& fileName) {
    save(PictureFormat::Tiff, FrameBuffer, fileName);
}
void ImageFile::SaveAsWmf(const VideoFrame& FrameBuffer, const std::string& fileName) {
    save(PictureFormat::Wmf, FrameBuffer, fileName);
}
void ImageFile::SaveAsEmf(const VideoFrame& FrameBuffer, const std::string& fileName) {
    save(PictureFormat::Emf, FrameBuffer, fileName);
}
void ImageFile::SaveAsPcx(const VideoFrame& FrameBuffer, const std::string& fileName) {
    save(PictureFormat::Pcx, FrameBuffer, fileName);
}
void ImageFile::SaveAsTga(const VideoFrame& FrameBuffer, const std::string& fileName) {
    save(PictureFormat::Tga, FrameBuffer, fileName);
}
void ImageFile::SaveAsRas(const VideoFrame& FrameBuffer, const std::string& fileName) {
    save(PictureFormat::Ras, FrameBuffer, fileName);
}
void ImageFile::SaveAsJ2k(const VideoFrame& FrameBuffer, const std::string& fileName) {
    save(PictureFormat::J2k, FrameBuffer, fileName);
}

}  // namespace framesift
