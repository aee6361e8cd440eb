#pragma once
// When frames are kept for going back, which ones, and what the background
// decoder is asked to do: the policy over FrameCache and Prefetcher that makes a
// jump back to a slider position, and the frame steps after it, lookups. A piece
// of its own so that reading a frame (VideoFile::ReadFrame) asks it three plain
// questions (a kept frame? the reader back, please; this frame was decoded) and
// needs no knowledge of how the reader is lent to the background.
// Core-internal: includes FFmpeg's headers.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "video/frame_cache.h"
#include "video/frame_index.h"
#include "video/prefetcher.h"
#include "video/source_file.h"
#include "video/track_reader.h"

namespace framesift {

class ScrubPolicy {
public:
    explicit ScrubPolicy(std::size_t budget) : cache_(budget) {}
    ScrubPolicy(const ScrubPolicy&) = delete;
    ScrubPolicy& operator=(const ScrubPolicy&) = delete;

    // The video track served from now on: its stream in `file`, its frames, its
    // rotation, and the caller's own reader, which may be lent to the background.
    // Everything given must outlive this. Until attached, nothing is kept.
    void attach(const SourceFile& file, int stream, const FrameIndex& index, int rotation, TrackReader& reader);

    // The frames at these times (ms) are worth keeping; see VideoFile::SetJumpTimes.
    void setJumpTimes(const std::vector<int>& ms);

    // The caller's reader, taken back from the background that may have it on
    // loan; `target`: the frame it is to decode next, when known. Null until attached.
    TrackReader* ownReader(int target = -1);

    // Frame `target` (an index) when it is kept, or being decoded in the
    // background; empty otherwise. `frameStep`: the caller reads the frame after
    // the one it delivered last. A frame found here is delivered as it is; one
    // not found is the reader's to decode.
    VideoFrame keptFrame(int target, bool frameStep);
    // To live while the caller's reader decodes the frame `keptFrame` did not find:
    // on a frame step, the background waits meanwhile rather than stop (the user
    // goes further back next).
    Prefetcher::Hold holdForStep(bool frameStep) { return Prefetcher::Hold(frameStep ? prefetch_.get() : nullptr); }
    // After the reader's decoding, whatever came of it: what it learned of the
    // track's times, for the background's readers to start from.
    void readerDecoded(const TrackReader& reader) { calibration_ = reader.calibration(); }
    // The reader delivered `frame`, read for frame `target` (an index) after frame
    // number `current` was delivered: kept where wanted, and after a jump back, the
    // frames behind it are decoded in the background.
    void delivered(int target, const VideoFrame& frame, int current);

    // Returns once the background decoding has done what it set out to do.
    void waitForBackground();
    std::size_t bytes() const { return cache_.bytes(); }
    int framesKept() const { return cache_.size(); }

private:
    void setKeep();
    void prefetchBehind(int target, bool fromCache);

    const SourceFile* file_ = nullptr;
    int stream_ = -1;
    const FrameIndex* index_ = nullptr;
    int rotation_ = 0;
    TrackReader* reader_ = nullptr;

    FrameCache cache_;
    std::shared_ptr<const std::vector<bool>> keep_;  // frames worth keeping, by index
    std::vector<bool> positions_;                    // of those, the ones jumped to
    bool followers_ = false;  // the frames after the positions are worth keeping too
    bool lastKept_ = false;   // the frame delivered last was a kept one
    // What the reader's first frames taught, as it last stood in our hands.
    std::optional<TrackReader::Calibration> calibration_;
    // Made at the first jump back; last, so that it stops before what it uses goes.
    std::unique_ptr<Prefetcher> prefetch_;
};

}  // namespace framesift
