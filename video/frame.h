#pragma once
// A decoded picture as the decoder delivered it, and its conversion to RGB.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct AVFrame;

namespace framesift {

// 8-bit RGB, three bytes a pixel, rows top to bottom, no padding between rows.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    bool empty() const { return width <= 0 || height <= 0; }
    int stride() const { return width * 3; }
    const std::uint8_t* row(int y) const { return pixels.data() + std::size_t(y) * stride(); }
    std::uint8_t* row(int y) { return pixels.data() + std::size_t(y) * stride(); }
};

// How a caller's rows hold a pixel, byte by byte.
enum class PixelLayout {
    Rgb24,   // red, green, blue
    Bgr24,   // blue, green, red: BMP, TGA, Sun raster
    Bgrx32,  // blue, green, red, 255: QImage's RGB32 on a little-endian machine
};
constexpr int bytesPerPixel(PixelLayout layout) { return layout == PixelLayout::Bgrx32 ? 4 : 3; }

// The picture of one frame: the decoder's own frame, shared by reference (copying a
// VideoFrame never copies pixels). It is converted only when drawn or written.
// A default-constructed VideoFrame is empty: no picture.
class VideoFrame {
public:
    VideoFrame() = default;
    // Takes a reference on `frame`. `rotation` is the clockwise display rotation in
    // degrees (0, 90, 180, 270); `number` counts from 1; `timeMs` is from the first frame.
    VideoFrame(const AVFrame* frame, int rotation, int number, int timeMs);

    bool empty() const { return !frame_; }
    int number() const { return number_; }
    int timeMs() const { return timeMs_; }
    int rotation() const { return rotation_; }
    // Upright size: what the picture measures once rotated for display.
    int width() const;
    int height() const;
    // Stored (coded) size, before rotation.
    int codedWidth() const;
    int codedHeight() const;

    // The decoder's frame, for the core's own converters and writers; null when empty.
    const AVFrame* avFrame() const { return frame_.get(); }

    // The upright picture in RGB, honouring the frame's colour matrix and range
    // (see colourOf), written straight into a caller's rows: row y (of height())
    // goes to firstRow + y * rowStride, a negative stride for files stored
    // bottom-up, width() pixels in `layout`; bytes between rows are left alone.
    // Every conversion of a frame to RGB comes through here. Throws on an empty
    // frame.
    void toPixels(std::uint8_t* firstRow, std::ptrdiff_t rowStride, PixelLayout layout) const;
    // The same picture as an RgbImage of its own, for encoders that take one.
    RgbImage toRgb() const;

    // Whether the picture's RGB is nothing but the colour conversion of its planes
    // as they are: 8-bit planar 4:2:0, 4:2:2 or 4:4:4, standard dynamic range, no
    // rotation, nothing else asked of the picture. Writers that read the planes
    // themselves (JPEG from YCbCr) take a frame only when this is true; any other
    // goes through toPixels.
    bool plainSdrConversion() const;

private:
    std::shared_ptr<const AVFrame> frame_;
    int rotation_ = 0;
    int number_ = 0;
    int timeMs_ = 0;
};

}  // namespace framesift
