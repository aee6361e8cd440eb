// Fuzz target: any bytes opened as a video and read to the end. Whatever the
// bytes, opening either throws VideoError or gives a file whose frames come in
// order, numbered within the count, each convertible to RGB; nothing crashes,
// leaks or hangs.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "video/video_file.h"

using namespace framesift;

namespace {

// Bounds per input, so that a header promising a million frames or a huge picture
// costs the fuzzer a moment, not minutes.
constexpr int kMaxFrames = 120;
constexpr long long kMaxPixelsToConvert = 1 << 22;

// The engine opens files by path: the bytes go to an in-memory file, named through
// /proc/self/fd like any other regular file.
class MemoryFile {
public:
    MemoryFile(const std::uint8_t* data, std::size_t size) {
        fd_ = ::memfd_create("fuzz-video", MFD_CLOEXEC);
        if (fd_ < 0) std::abort();
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n <= 0) std::abort();
            done += std::size_t(n);
        }
    }
    ~MemoryFile() { ::close(fd_); }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_ = -1;
};

void check(bool ok) {
    if (!ok) std::abort();  // a broken promise of the engine counts as a crash
}

void readAll(VideoFile& video) {
    const int count = video.FrameCount();
    check(count >= 0);
    int last = 0;
    long long pixels = 0;
    for (int i = 0; i < kMaxFrames; ++i) {
        const VideoFrame frame = video.ReadFrame();
        if (frame.empty()) break;
        check(frame.number() > last && frame.number() <= count);
        check(video.CurrentFrame() == frame.number());
        last = frame.number();
        pixels += (long long)frame.width() * frame.height();
        if (pixels <= kMaxPixelsToConvert) {
            const RgbImage rgb = frame.toRgb();
            check(rgb.width == frame.width() && rgb.height == frame.height());
        }
    }
    // Back to the middle, which takes the seeking path through the same file.
    if (count > 1) {
        video.SeekTime(video.FrameTime((count + 1) / 2));
        const VideoFrame frame = video.ReadFrame();
        check(frame.empty() || (frame.number() >= 1 && frame.number() <= count));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const MemoryFile file(data, size);
    const std::string path = file.path();
    VideoFile::IsVideoFile(path);
    VideoFile video;
    try {
        video.OpenFile(path);
    } catch (const VideoError&) {
        return 0;
    }
    readAll(video);
    return 0;
}
