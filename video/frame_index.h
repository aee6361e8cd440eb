#pragma once
// The frames of a video track as its index lists them, in presentation order:
// each frame's container time, its time in milliseconds from the first frame and
// whether decoding can start there. Answers "which frame is at time t" and "where
// does decoding for frame n start" without decoding anything.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace framesift {

class FrameIndex {
public:
    struct Entry {
        std::optional<int64_t> pts;  // as the container delivers it; decoded pictures are matched by it
        int timeMs = 0;              // from the first frame
        bool key = false;
    };

    FrameIndex() = default;
    // `frames` in presentation order. The nominal rate (0 when unknown) gives a
    // video of a single frame its duration. The first frame always counts as a key
    // frame: decoding starts there whatever the flags say.
    explicit FrameIndex(std::vector<Entry> frames, int rateNum = 0, int rateDen = 1);

    int size() const { return int(frames_.size()); }
    bool empty() const { return frames_.empty(); }
    const Entry& operator[](int i) const { return frames_[i]; }
    int timeMs(int i) const { return frames_[i].timeMs; }

    // Whether every frame has a time of its own, so that a decoded picture's time
    // tells which frame it is.
    bool timesIdentifyFrames() const { return timesIdentify_; }
    // The frame whose container time is `pts`; nullopt when no frame has it.
    std::optional<int> frameWithPts(int64_t pts) const;

    // The last frame whose time is at or before `ms`; the first frame for anything
    // earlier. -1 without frames.
    int frameAtTime(int ms) const;
    // The nearest key frame at or before frame `i`.
    int keyAtOrBefore(int i) const;
    // Last frame's time plus its duration, which is the average of the frames
    // before it; 0 without frames.
    int durationMs() const { return durationMs_; }

private:
    std::vector<Entry> frames_;
    std::unordered_map<int64_t, int> byPts_;
    bool timesIdentify_ = true;
    int durationMs_ = 0;
};

}  // namespace framesift
