#pragma once
// Test media made by tests/media/make-media.sh, and ffmpeg's own account of them.

#include <string>
#include <vector>

#include "video/frame.h"

namespace framesift::test {

std::string media(const std::string& name);

struct FfFrame {
    long long pts;
    double ms;  // from the first frame
    std::string md5;
};
// Frames listed by `ffmpeg -f framemd5` for `name`, in presentation order.
std::vector<FfFrame> ffmpegFrames(const std::string& name);

// MD5 of the decoder's picture, packed the way ffmpeg's framemd5 hashes it.
std::string pictureMd5(const VideoFrame& frame);

}  // namespace framesift::test
