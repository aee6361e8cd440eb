#pragma once
// The errors the video engine throws: the message names the file and gives the
// library's words. A header of their own, free of FFmpeg and of the facade, so
// that the engine's pieces throw them without depending on the class above them,
// and callers catch them without the engine's headers.

#include <stdexcept>

namespace framesift {

class VideoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An opening that its cancel flag stopped.
class VideoCancelled : public VideoError {
public:
    using VideoError::VideoError;
};

}  // namespace framesift
