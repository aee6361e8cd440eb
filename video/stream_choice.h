#pragma once
// Which of a container's streams the engine reads, and what it refuses as no
// video at all. Apart from the facade because opening a file and the quick
// "is this a video?" check must choose alike, and the indexer and the facts
// reader are handed the choice rather than making it again.
// Core-internal: includes FFmpeg's headers.

#include "video/ffmpeg_util.h"

namespace framesift {

// Packets read for the first picture before a file is taken for no video.
inline constexpr int kProbePackets = 2000;

// The first video stream that holds a moving picture, not a cover picture, and
// that a decoder exists for; -1 without one.
int findVideoStream(const AVFormatContext* fmt);
// The audio stream FFmpeg finds best; -1 without one.
int findAudioStream(AVFormatContext* fmt);
// A still picture is not a video, though FFmpeg reads it as one frame.
bool isStillPicture(const AVFormatContext* fmt);

}  // namespace framesift
