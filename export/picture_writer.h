#pragma once
// The picture writer's common ground: the formats it writes, the interface every
// format's encoder implements, and the one error every failed write becomes.
// Plain C++: no window, no FFmpeg headers, so any part of the program can use it.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace framesift {

class VideoFrame;

// A write that did not happen: the file it was meant for and why, in the system's
// or the library's own words. No file of that name was created or changed.
class WriteError : public std::runtime_error {
public:
    WriteError(const std::string& fileName, const std::string& reason);
    // A failure the system reported, with its error number.
    WriteError(const std::string& fileName, const std::string& reason, int systemError)
        : WriteError(fileName, reason) {
        systemError_ = systemError;
    }
    const std::string& fileName() const { return fileName_; }
    const std::string& reason() const { return reason_; }
    // The system's error number, or 0 when the failure was not the system's (an
    // encoder's, or a name we refuse).
    int systemError() const { return systemError_; }
    // The disk itself refused: full, over quota, read-only or failing. The next
    // file, in whatever folder of that disk, would fail the same way.
    bool diskFailure() const {
        return systemError_ == ENOSPC || systemError_ == EDQUOT || systemError_ == EROFS || systemError_ == EIO;
    }

private:
    std::string fileName_;
    std::string reason_;
    int systemError_ = 0;
};

enum class PictureFormat { Bmp, Gif, Jpeg, Png, Tiff, Wmf, Emf, Pcx, Tga, Ras, J2k, Webp };
inline constexpr std::size_t kPictureFormatCount = 12;

using Bytes = std::vector<std::uint8_t>;

// The formats that write 16 bits per channel when a frame's colour settings ask
// for them (ColourSettings::depth); the others hold 8.
constexpr bool writesDeepColour(PictureFormat format) {
    return format == PictureFormat::Png || format == PictureFormat::Tiff;
}

// Where an encoder hands the bytes of a picture file, in order, as it makes them.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Throws WriteError when the bytes cannot be kept.
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
};

// Turns a frame into the bytes of one picture file. Encoders throw
// std::runtime_error in their library's words; callers add the name.
class PictureEncoder {
public:
    virtual ~PictureEncoder() = default;
    // The complete file, built in memory. `frame` is never empty here.
    virtual Bytes encode(const VideoFrame& frame) const = 0;
    // The same bytes handed to `sink` piece by piece. The encoders of large
    // uncompressed pictures build them in a block their thread keeps and hand it
    // over, so no picture-sized block is allocated, zeroed and copied again for
    // every frame (a file sink then writes it in small pieces, which the kernel
    // copies far faster than one write of megabytes); the others hand over what
    // encode() returns. A sink that is a file under a temporary name keeps the
    // promise that nothing takes the picture's name unless encoding worked.
    virtual void encodeTo(const VideoFrame& frame, ByteSink& sink) const { sink.write(encode(frame)); }
};

// Every encoder made here first checks the picture's size against its format's
// limit (format_tables.h) and refuses, naming the limit, a picture it cannot hold.
std::unique_ptr<PictureEncoder> makeEncoder(PictureFormat format);

// Settings for the formats that take them (format_tables.h says which); the
// others ignore them. Unset: the format's own default, as the window writes it.
struct EncoderOptions {
    std::optional<int> quality;  // 1..100
};
std::unique_ptr<PictureEncoder> makeEncoder(PictureFormat format, const EncoderOptions& options);

// Throws WriteError for `fileName` where `format` cannot hold a picture of
// `width` x `height` at `depth` bits a channel, naming the limit: to be said once,
// before a run decodes anything, rather than once a picture.
void checkPictureSize(PictureFormat format, int width, int height, int depth, const std::string& fileName);

// The complete bytes of the picture of `frame` that is to be `fileName`. Throws
// WriteError naming that file ("no picture" for an empty frame).
Bytes encodePicture(const PictureEncoder& encoder, const VideoFrame& frame, const std::string& fileName);

// Encodes `frame` into `sink`, the picture that is to be `fileName`. Throws
// WriteError naming that file ("no picture" for an empty frame), the encoder's
// failures as the sink's.
void encodePicture(const PictureEncoder& encoder, const VideoFrame& frame, const std::string& fileName,
                   ByteSink& sink);

// Encodes `frame` and puts the picture at `fileName`, replacing any file there only
// once the new one is complete. Throws WriteError ("no picture" for an empty frame).
void writePicture(const PictureEncoder& encoder, const VideoFrame& frame, const std::string& fileName);

}  // namespace framesift
