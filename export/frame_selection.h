#pragma once
// Which frames of a video an extraction writes: all of them, the key frames, one
// every so many seconds, the first of each shot, a list of numbers, the frames
// shown at given times or a number of frames spread evenly; within a
// time range, every n-th of those, and one of n equal shares of the result. All
// but the shots are chosen from the index alone, before anything is decoded.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "video/media_time.h"

namespace framesift {

class VideoFrame;

enum class FrameChooser { All, KeyFrames, Interval, Scene, List, Times, Count };

// Frames first..last, numbered from 1; without a last, to the end of the video.
struct FrameSpan {
    int first = 1;
    std::optional<int> last;
    bool operator==(const FrameSpan&) const = default;
};

struct FrameChoice {
    FrameChooser chooser = FrameChooser::All;
    int intervalMs = 0;           // Interval: one frame per this many ms
    double sceneThreshold = 0.3;  // Scene: a frame whose score is above this starts a shot
    std::vector<FrameSpan> list;  // List
    std::vector<int> timesMs;     // Times: the frame shown at each of these times
    int count = 0;                // Count: this many frames, one at the centre of each of as many equal parts
    int every = 1;                // then every n-th of the chosen frames
    std::optional<int> fromMs;    // only frames at or after this time
    std::optional<int> toMs;      // ... and at or before this one
    int part = 1;                 // the part-th (from 1) of `parts` equal shares
    int parts = 1;
};

// A choice that cannot be met by this video, such as a frame number past its end.
class FrameChoiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the index says of the frames, numbered from 1. Times are exact: above 1000
// frames a second, whole milliseconds would give two frames one time.
struct FrameTable {
    int count = 0;
    std::function<MediaTime(int)> time;
    std::function<bool(int)> isKey;
    // Where the last frame ends, in ms on the frames' time line: a time from here
    // on shows no frame. 0 where unknown: then the last frame's own time.
    int endMs = 0;
};

struct FramePlan {
    // The frames to write, in order. For the scene chooser, the frames to look at
    // instead: which of them start a shot is known only once they are decoded.
    std::vector<int> frames;
    // Scene chooser: the frames from this one up to frames.front() are decoded only
    // to score the first frames of a part as a whole run scores them (0: none).
    int historyFrom = 0;
    // Scene chooser: frames.front() starts a shot whatever its score.
    bool firstStartsShot = true;
    // Whether the choice holds no frame at all, in any of the parts: a part with
    // none of its own is then as empty as a run that was not split.
    bool noneInAnyPart = false;
};

// Throws FrameChoiceError, before anything is written, for listed numbers or times
// past the end of the video, and for a count larger than the frames it spreads over.
FramePlan planFrames(const FrameChoice& choice, const FrameTable& table);

// The same choice made as the frames come, for a video read once, in order, that
// has no frame table: each frame is taken or not when the frame after it is
// known, so that it chooses what planFrames chooses from the table of the same
// video. Not for the choices that need the frame count first (Count, and shares
// of a split run): those the caller refuses. The history of a share does not
// arise: the scene chooser's first frame starts a shot.
class FrameStream {
public:
    explicit FrameStream(const FrameChoice& choice);
    // Whether frame `number` (from 1, in order), at `time` from the first frame,
    // `key` where decoding can start, is chosen (for the scene chooser: looked at).
    // `next` is the next frame's time; none for the last frame, whose picture
    // lasts until `endMs`.
    bool take(int number, MediaTime time, bool key, std::optional<MediaTime> next, int endMs);
    // Whether no frame after the last one given can be chosen: past the end of the
    // time range, or every listed frame or time met.
    bool finished() const;
    // At the end of a video of `count` frames ending at `endMs`: throws
    // FrameChoiceError, as planFrames does before anything is written, for listed
    // numbers or times past the end. Times are checked only where every frame was
    // given to take(): one that stopped when finished() knows no end.
    void finish(int count, int endMs) const;

private:
    FrameChoice choice_;
    std::vector<int> times_;  // Times: those not yet met, in order
    std::size_t nextTime_ = 0;
    int highestListed_ = 0;   // List: 0 for a list open at its end
    int lastNumber_ = 0;
    bool pastRange_ = false;
    std::optional<MediaTime> intervalStart_;
    int64_t due_ = 0;
    int chosen_ = 0;
};

// How much a picture changed from the one before, from 0 (not at all) to 1, on
// copies of the luma at most 64 pixels wide or high, each pixel the mean of the
// area it covers. `change` is the share of those pixels whose grey level moved by
// more than 1/10 of the full range; the score is the smaller of `change` and its
// own change from the previous pair of frames, so that steady motion, which
// changes much every frame, scores low, and a cut, which changes much at once,
// scores high.
class SceneScore {
public:
    // The score of `frame` against the frame given before it; 0 for the first.
    double next(const VideoFrame& frame);

private:
    std::vector<std::uint8_t> previous_;
    int width_ = 0, height_ = 0;
    double previousChange_ = 0;
};

// The grey copy SceneScore compares: luma, area-averaged to at most `side` pixels
// on the longer side. Exposed for tests.
std::vector<std::uint8_t> smallGrey(const VideoFrame& frame, int side, int& width, int& height);

}  // namespace framesift
