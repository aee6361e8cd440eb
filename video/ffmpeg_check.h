#pragma once
// How the engine's pieces throw: VideoError with the file, the call and FFmpeg's
// words. Core-internal: includes FFmpeg's headers.

#include <string>

#include "video/ffmpeg_util.h"
#include "video/video_errors.h"

namespace framesift {

[[noreturn]] inline void fail(const std::string& path, const std::string& what) {
    throw VideoError(path + ": " + what);
}

// Throws for a negative FFmpeg result; AVERROR_EXIT is an open that was cancelled.
inline void check(int err, const std::string& path, const char* call) {
    if (err == AVERROR_EXIT) throw VideoCancelled(path + ": cancelled");
    if (err < 0) fail(path, std::string(call) + ": " + ff::errorString(err));
}

}  // namespace framesift
