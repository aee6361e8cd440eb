#pragma once
// How a frame's colours are read, and a fast YUV -> RGB conversion for the pixel
// formats decoders deliver most, agreeing with libswscale's accurate bicubic
// conversion within a level or two at a tenth of its time. Other formats go
// through libswscale (see VideoFrame::toPixels).

#include <cstddef>
#include <cstdint>
#include <memory>

#include "video/colour_settings.h"
#include "video/frame.h"

struct AVFrame;

namespace framesift {

// What share red and blue have in luma: the colour matrix, as Kr and Kb.
struct LumaWeights {
    double kr;
    double kb;
};
inline constexpr LumaWeights kBt601{0.299, 0.114};
inline constexpr LumaWeights kBt709{0.2126, 0.0722};
inline constexpr LumaWeights kFcc{0.30, 0.11};
inline constexpr LumaWeights kSmpte240m{0.212, 0.087};
inline constexpr LumaWeights kBt2020{0.2627, 0.0593};

// How the engine reads a frame's colours: the matrix as tagged, or for untagged
// frames BT.709 at HD sizes (1280 wide or 720 high and up) and BT.601 below; full
// range as tagged, and always for the "J" formats, whose name says so, and for
// 8-bit gray, which libswscale always reads so. The one
// rule for our own conversion and libswscale's alike.
struct YuvColour {
    LumaWeights matrix;
    int swsMatrix;  // the same matrix as libswscale numbers it (SWS_CS_...)
    bool fullRange;
};
YuvColour colourOf(const AVFrame& frame);
// The same with the user's choice of matrix: `choice` for untagged frames, and
// for tagged ones too when `force` is set (Auto then applies the size rule to
// them). colourOf(frame) is colourOf(frame, MatrixChoice::Auto, false).
YuvColour colourOf(const AVFrame& frame, MatrixChoice choice, bool force);

// The AVPixelFormat with the range left out of its name: the "J" formats as
// their plain kin, which is what libswscale takes; others as they are.
int rangelessFormat(int pixelFormat);

// Converts a frame to RGB row by row, straight into a caller's rows in any
// PixelLayout. For the formats decoders deliver most: 8-bit planar 4:2:0, 4:2:2
// and 4:4:4 (the "J" variants too), NV12/NV21 and their 10-bit planar
// little-endian kin, with subsampled chroma planes at least 7 samples each way.
// Chroma is upsampled the way libswscale's bicubic filter does it (same taps, same
// sample positions, edges repeated), then matrixed in float. Rows cost least
// asked for top down, each once.
class YuvToRgb {
public:
    // Whether it takes frames of this AVPixelFormat and size.
    static bool takes(int pixelFormat, int width, int height);

    // `frame` must be one it takes and outlive it.
    YuvToRgb(const AVFrame& frame, const YuvColour& colour, PixelLayout layout);
    ~YuvToRgb();
    YuvToRgb(const YuvToRgb&) = delete;
    YuvToRgb& operator=(const YuvToRgb&) = delete;

    // Row y of the frame, its width in pixels, to `out`.
    void row(int y, std::uint8_t* out);
    // The same row at 16 bits a channel: red, green, blue, native byte order,
    // whatever the layout given. The very colours of row(), only not rounded to
    // bytes, so that the two depths make one picture.
    void row16(int y, std::uint16_t* out);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Whether yuvToJpeg420 takes frames of this format and size: 8-bit planar 4:2:0
// that YuvToRgb takes.
bool yuvToJpeg420Takes(int pixelFormat, int width, int height);

// The frame as JPEG means YCbCr (full range, BT.601 matrix), 4:2:0 like the
// video: luma is the luma of the RGB pixel YuvToRgb makes, before its clipping
// (the video's chroma upsampled the same way, where the matrices differ; the
// sums taken in another order, so a level apart where they round differently),
// chroma a mix of the video's chroma at its own samples. `planes` hold width x height, then twice
// (width+1)/2 x (height+1)/2, rows `strides` bytes apart. For a JPEG encoder
// that takes planes: no RGB picture, no second conversion inside it.
void yuvToJpeg420(const AVFrame& frame, LumaWeights matrix, bool fullRange, std::uint8_t* const planes[3],
                  const int strides[3]);

}  // namespace framesift
