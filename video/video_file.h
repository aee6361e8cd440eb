#pragma once
// The video file object: opens one file, describes its tracks and delivers every
// frame of its video track exactly once, in presentation order, with its true
// number and time. Seeking lands on the exact frame whatever the key-frame layout.
//
// Frames are numbered from 1. Times are from the first frame: exact where they
// choose a frame, in whole milliseconds where people read them.
// Every failing operation throws VideoError naming the file and the library's words.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <vector>

#include "video/frame.h"
#include "video/media_time.h"
#include "video/scan_progress.h"
#include "video/video_errors.h"
#include "video/video_facts.h"

namespace framesift {

class VideoFile {
public:
    // `frameCacheBytes`: the memory that frames kept for going back may take.
    explicit VideoFile(std::size_t frameCacheBytes = kFrameCacheBytes);
    ~VideoFile();
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    // True when `path` is a file (not a pipe or a folder) in a container FFmpeg
    // recognises, with at least one video or audio stream it can decode; a video
    // stream must give a picture, reading the way ReadFrame does (damaged pictures
    // before the first good one are skipped). Never throws, whatever the bytes.
    static bool IsVideoFile(const std::string& path) noexcept;
    // The same, and the picture that check decoded (the first ReadFrame delivers
    // after an opening) into `firstPicture`, numbered 1 at time 0, or an empty frame
    // for a file without video. It comes from the start of the file, without the
    // frame table: what a window can show while a long film's table is made.
    static bool IsVideoFile(const std::string& path, VideoFrame* firstPicture) noexcept;

    // Opens `path`, closing any file open before. Returns true; throws on failure.
    // Only a regular file or a block device is opened; the frames always come from
    // the file opened here, whatever later happens to its path. While `cancel` is
    // raised the opening (the index of a long video takes a while) stops and
    // throws VideoCancelled. Where the frame table must be read from the whole
    // file, `progress` hears how far that has come (on another thread; see
    // scan_progress.h), else whoever listens process-wide.
    bool OpenFile(const std::string& path, const std::atomic<bool>* cancel = nullptr, ScanProgress progress = {});
    void CloseFile() noexcept;
    bool IsOpen() const;
    const std::string& FileName() const;

    // Everything known about the file, found when it was opened; the members
    // below read from it.
    const VideoFacts& Facts() const;

    bool HasVideo() const;
    bool HasAudio() const;

    // Video track (zero without one). Width and height are the upright size.
    int FrameWidth() const;
    int FrameHeight() const;
    int FrameCount() const;
    int VideoDuration() const;  // ms: last frame's time plus its duration
    double FrameRate() const;
    int VideoBitRate() const;   // bits per second, 0 when unknown
    std::string VideoFormatString() const;

    // Audio track (zero or empty without one).
    std::string AudioFormatString() const;
    int AudioDuration() const;      // ms
    int AudioBitRate() const;       // kbps
    int AudioFrequency() const;     // Hz
    int AudioSamplesCount() const;  // samples per channel
    int AudioChannels() const;
    int AudioFormatTag() const;     // WAVE format tag, 0 when the codec has none
    int AudioExtraValue() const;    // always 0: an interval means what it says

    // The frame at the read position; the read position then moves on one frame.
    // Past the last frame (or without video) an empty frame. A picture that cannot
    // be decoded is skipped: the next frame comes, under its own number where the
    // frames' times tell it, and the skip is counted.
    VideoFrame ReadFrame();
    // The next ReadFrame delivers the last frame whose time is at or before `t`
    // (the first frame for anything earlier), times compared exactly.
    void SeekTime(MediaTime t);
    // The same for a time as people read it, in whole milliseconds (the position
    // slider's): against the frames' times as CurrentTime and FrameTime show them,
    // so that seeking to the time shown for a frame finds that frame (the later
    // of two that share a millisecond).
    void SeekTime(int ms);
    // The frame delivered last: its time and number. Before any read, 0 and 0;
    // past the end, VideoDuration and FrameCount + 1.
    int CurrentTime() const;
    int CurrentFrame() const;

    // Time of frame `number` (1..FrameCount) in ms, for people to read: above 1000
    // frames a second, frames share one. What seeks and chooses takes ExactFrameTime.
    int FrameTime(int number) const;
    MediaTime ExactFrameTime(int number) const;

    // Frames that reads since the opening passed over because their pictures
    // could not be decoded.
    int SkippedPictures() const;

    // ---- For tools that choose frames from the index before decoding any ----

    // Whether decoding can start at frame `number` (1..FrameCount), as the index says.
    bool IsKeyFrame(int number) const;
    // The unit of the video track's presentation times: num/den seconds.
    std::pair<int, int> TimeBase() const;
    // The next ReadFrame delivers frame `number` (1..FrameCount).
    void SeekFrame(int number);
    // While on, ReadFrame delivers only key frames, the first at or after the read
    // position, and decodes no other picture: the packets of the others are not
    // even handed to the decoder.
    void SetKeyFramesOnly(bool on);
    // Whether IsKeyFrame and SetKeyFramesOnly can be trusted for this file. Not where
    // the index holds decode times only (MPEG program streams, AVI with B-frames):
    // its key flags are then in decode order, and only decoding tells which
    // pictures are key frames.
    bool IndexKnowsKeyFrames();

    // How the frames ReadFrame delivers convert their colours (HDR tone mapping,
    // matrix, depth), from now on and for files opened later; the video's own
    // peak light is filled in from its metadata. The defaults until called.
    void SetColourSettings(const ColourSettings& settings);

    // ---- Going back without waiting ----
    // A jump back costs a decode from the key frame before it, hundreds of frames
    // in a long group of pictures. The frames at these times (ms) are those a
    // caller may jump to, such as the positions of a slider: decoding keeps those
    // it passes, within the memory budget (least recently used first to go), so
    // that jumping back to one is a lookup; and after a jump back, those up to
    // two groups of pictures further back are decoded in the background. Once the
    // caller reads on frame by frame from a frame a jump found kept, the few frames
    // after each of those times are kept too, so that such steps are lookups as
    // well. A kept frame is always the very frame of its number. Opening another file lets
    // every kept frame go. The budget holds about 80 frames of 1080p: the slider's
    // positions in two 10 s groups of pictures of a 40 s video, and more.
    static constexpr std::size_t kFrameCacheBytes = std::size_t(256) << 20;
    void SetJumpTimes(const std::vector<int>& ms);
    std::size_t FrameCacheBytes() const;  // memory the kept frames take now
    // Returns once the background decoding has done what it set out to do.
    void WaitForBackgroundDecoding();
    int FramesKept() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    ColourSettings colour_;

    std::size_t cacheBudget_;
};

}  // namespace framesift
