#pragma once
// Pictures written at another size than the video's: the size asked for, and the
// resizing of an RGB picture into it.

#include <cstdint>
#include <stdexcept>
#include <utility>

namespace framesift {

class VideoFrame;

// The size pictures are written at, as the command line asks for it: a width and
// a height (one of them -1 to follow the picture's shape), or a factor of the
// picture's own size. Default: as decoded.
struct PictureSize {
    int width = 0;   // pixels, or -1 for "keep the shape"; 0 with height 0: no size given
    int height = 0;
    double factor = 0;  // > 0: both sides times this, rounded

    bool given() const { return width != 0 || height != 0 || factor > 0; }
    // The size a picture of `sourceWidth` x `sourceHeight` is written at; at
    // least 1 x 1. Throws PictureSizeError where a side would pass
    // kMaxPictureSide: the shape asked for cannot be kept there, and a side cut
    // to fit would give another shape without a word.
    std::pair<int, int> of(int sourceWidth, int sourceHeight) const;
    // `frame` carrying that size (VideoFrame::scaledTo); unchanged when no size is
    // given or the size is the frame's own.
    VideoFrame applyTo(const VideoFrame& frame) const;
};

// The largest side a size may ask for: far beyond any video, small enough that a
// picture's bytes stay countable in an int.
inline constexpr int kMaxPictureSide = 16384;

// A resized picture that would pass kMaxPictureSide; says both sizes and the limit.
class PictureSizeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Resizes a packed 8-bit RGB picture (rows of width * 3 bytes, no padding):
// averaging over each output pixel's area when shrinking, Lanczos when growing.
// Each channel is resized on its own, with no colour matrix in between, so a
// flat colour stays exactly that colour. Throws std::runtime_error where
// libswscale refuses.
void scaleRgb24(const std::uint8_t* source, int sourceWidth, int sourceHeight, std::uint8_t* target, int targetWidth,
                int targetHeight);
// The same for 16 bits a channel (native byte order), as deep pictures are held.
void scaleRgb48(const std::uint16_t* source, int sourceWidth, int sourceHeight, std::uint16_t* target,
                int targetWidth, int targetHeight);

}  // namespace framesift
