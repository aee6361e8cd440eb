#pragma once
// A decoded picture as the decoder delivered it, and its conversion to RGB.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "video/colour_settings.h"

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
    // (see colourOf) and tone-mapping HDR frames (colourSettings), written
    // straight into a caller's rows: row y (of height())
    // goes to firstRow + y * rowStride, a negative stride for files stored
    // bottom-up, width() pixels in `layout`; bytes between rows are left alone.
    // Every conversion of a frame to RGB comes through here. Throws on an empty
    // frame.
    void toPixels(std::uint8_t* firstRow, std::ptrdiff_t rowStride, PixelLayout layout) const;
    // The same picture as an RgbImage of its own, for encoders that take one.
    RgbImage toRgb() const;

    // --- Written at another size ---
    // A copy (sharing the picture) that measures `width` x `height` upright:
    // width() and height() report that size, and toPixels converts to RGB at the
    // frame's own size first, then resizes (scaleRgb24 of frame_scale.h), so the
    // colours are those of an unscaled frame. The frame's own size gives a plain
    // copy. Throws std::invalid_argument below 1 x 1.
    VideoFrame scaledTo(int width, int height) const;
    // Whether the picture is resized on conversion. A writer that reads the
    // decoder's planes itself, rather than through toPixels, must leave such a
    // frame to toPixels.
    bool scaled() const { return scaledWidth_ > 0; }

    // ---- Colour: HDR tone mapping, the user's matrix, deep colour ----
    // HDR frames (PQ or HLG) are tone-mapped into SDR BT.709 by toPixels as these
    // settings say; a frame without settings of its own uses the defaults.
    void setColourSettings(std::shared_ptr<const ColourSettings> settings);
    const ColourSettings& colourSettings() const;
    // Whether toPixels converts this frame as plain SDR video: the frame's own
    // matrix and range (colourOf), no tone mapping, 8 bits, no resizing. False for HDR frames
    // that are tone-mapped and where the user's matrix is not the frame's rule, so
    // that a shortcut from the video's planes taken only when this holds makes the
    // same picture as toPixels.
    bool plainSdrConversion() const;
    // The upright picture at 16 bits per channel: red, green, blue, native byte
    // order, rows `rowStride` samples apart. Deep video keeps its precision (no
    // 8-bit step between); with ToneMap::None the decoded values, matrixed, are
    // scaled to 16 bits. Throws on an empty frame.
    void toPixels16(std::uint16_t* firstRow, std::ptrdiff_t rowStride) const;

private:
    void toScaledPixels(std::uint8_t* firstRow, std::ptrdiff_t rowStride, PixelLayout layout) const;

    std::shared_ptr<const AVFrame> frame_;
    int rotation_ = 0;
    int number_ = 0;
    int timeMs_ = 0;
    int scaledWidth_ = 0, scaledHeight_ = 0;  // 0: the frame's own size

    std::shared_ptr<const ColourSettings> colour_;  // null: the defaults
};

}  // namespace framesift
