#pragma once
// The picture writer the main window holds as ImageFile1: one operation per
// format, each writing one frame to one file. Usable without a window.

#include <array>
#include <memory>
#include <string>

#include "export/picture_writer.h"

namespace framesift {

class VideoFrame;

class ImageFile {
public:
    ImageFile();
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // Each writes `FrameBuffer` upright to exactly `fileName` (no extension is
    // added), replacing a file of that name. Throws WriteError.
    void SaveAsBmp(const VideoFrame& FrameBuffer, const std::string& fileName);
    void SaveAsGif(const VideoFrame& FrameBuffer, const std::string& fileName);
    void SaveAsJpeg(const VideoFrame& FrameBuffer, const std::string& fileName);
    void SaveAsPng(const VideoFrame& FrameBuffer, const std::string& fileName);
    void SaveAsTiff(const VideoFrame& FrameBuffer, const std::string& fileName);
    void SaveAsWmf(const VideoFrame& FrameBuffer, const std::string& fileName);
    void SaveAsEmf(const VideoFrame& FrameBuffer, const std::string& fileName);
    void SaveAsPcx(const VideoFrame& FrameBuffer, const std::string& fileName);
    void SaveAsTga(const VideoFrame& FrameBuffer, const std::string& fileName);
    void SaveAsRas(const VideoFrame& FrameBuffer, const std::string& fileName);
    void SaveAsJ2k(const VideoFrame& FrameBuffer, const std::string& fileName);

    // The format's SaveAs operation, for callers holding a row of format_tables.h.
    void save(PictureFormat format, const VideoFrame& frame, const std::string& fileName);

private:
    std::array<std::unique_ptr<PictureEncoder>, kPictureFormatCount> encoders_;
};

// The shape shared by the eleven operations, for tables of cases that call them.
using SaveOperation = void (ImageFile::*)(const VideoFrame&, const std::string&);

}  // namespace framesift
