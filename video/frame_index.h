#pragma once
// The frames of a video track as its index lists them, in presentation order:
// each frame's container time, its exact time from the first frame and whether
// decoding can start there. Answers "which frame is at time t" and "where does
// decoding for frame n start" without decoding anything.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "video/media_time.h"

namespace framesift {

class FrameIndex {
public:
    struct Entry {
        std::optional<int64_t> pts;  // as the container delivers it; decoded pictures are matched by it
        int64_t ticks = 0;           // from the first frame, in ticks of the index
        bool key = false;
    };

    FrameIndex() = default;
    // `frames` in presentation order; a tick lasts `tick` (the stream's time base).
    // The nominal rate (0 when unknown) gives a video of a single frame its
    // duration. The first frame always counts as a key frame: decoding starts there
    // whatever the flags say.
    explicit FrameIndex(std::vector<Entry> frames, MediaTime tick = MediaTime(1, 1000), int rateNum = 0,
                        int rateDen = 1);

    int size() const { return int(frames_.size()); }
    bool empty() const { return frames_.empty(); }
    const Entry& operator[](int i) const { return frames_[i]; }
    // What the table was made with, to make it again (a kept copy of it).
    MediaTime tick() const { return tick_; }
    int rateNum() const { return rateNum_; }
    int rateDen() const { return rateDen_; }
    // Frame i's time from the first frame: exact, and in whole milliseconds for
    // people to read (two frames may share one).
    MediaTime time(int i) const { return MediaTime::ofTicks(frames_[i].ticks, tick_.num(), tick_.den()); }
    int timeMs(int i) const { return ms_[i]; }

    // Whether every frame has a time of its own, so that a decoded picture's time
    // tells which frame it is.
    bool timesIdentifyFrames() const { return timesIdentify_; }
    // The frame whose container time is `pts`; nullopt when no frame has it.
    std::optional<int> frameWithPts(int64_t pts) const;

    // The last frame whose time is at or before `t`; the first frame for anything
    // earlier. -1 without frames.
    int frameAtTime(MediaTime t) const;
    // The same for a time in milliseconds as people read them (the position
    // slider, a frame's shown time): against the frames' shown times, so that a
    // frame's shown time finds that frame, or the later of two that share it.
    int frameAtTime(int ms) const;
    // The nearest key frame at or before frame `i`.
    int keyAtOrBefore(int i) const;
    // Last frame's time plus its duration, which is the average of the frames
    // before it; 0 without frames.
    int durationMs() const { return durationMs_; }
    // Frames per second as the times show them: the frames after the first over
    // the time they span. Nothing for fewer than two frames, or frames at one time.
    std::optional<double> averageRate() const;

private:
    std::vector<Entry> frames_;
    std::vector<int> ms_;
    MediaTime tick_{1, 1000};
    int rateNum_ = 0, rateDen_ = 1;
    std::unordered_map<int64_t, int> byPts_;
    bool timesIdentify_ = true;
    int durationMs_ = 0;
};

}  // namespace framesift
