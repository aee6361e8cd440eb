#include "video/scrub_policy.h"

#include <algorithm>
#include <utility>

namespace framesift {

namespace {

// Frames kept after each of the positions the user jumps to, once he has shown
// that he steps on frame by frame from where a jump lands: the frame steps from a
// kept frame are then lookups too, where each would otherwise cost a decode from
// the key frame (a reader cannot be brought there in the time between presses).
constexpr int kFollowers = 3;

}  // namespace

void ScrubPolicy::attach(const SourceFile& file, int stream, const FrameIndex& index, int rotation,
                         TrackReader& reader) {
    file_ = &file;
    stream_ = stream;
    index_ = &index;
    rotation_ = rotation;
    reader_ = &reader;
}

TrackReader* ScrubPolicy::ownReader(int target) {
    if (prefetch_) prefetch_->reclaim(target);
    return reader_;
}

void ScrubPolicy::setJumpTimes(const std::vector<int>& ms) {
    if (!reader_) return;
    std::vector<bool> positions(index_->size());
    for (const int t : ms)
        if (const int i = index_->frameAtTime(t); i >= 0) positions[i] = true;
    if (keep_ && positions_ == positions) return;
    positions_ = std::move(positions);
    setKeep();
}

// The positions, and while the user steps on from them, the frames after each.
void ScrubPolicy::setKeep() {
    auto keep = std::make_shared<std::vector<bool>>(positions_);
    const int count = int(keep->size());
    if (followers_)
        for (int i = 0; i < count; ++i)
            if (positions_[i])
                for (int k = i + 1; k <= std::min(i + kFollowers, count - 1); ++k) (*keep)[k] = true;
    keep_ = keep;
    ownReader()->setKeeper(keep, [this](int i, const AVFrame* picture) {
        cache_.insert(trackFrame(picture, *index_, i, rotation_));
    });
}

void ScrubPolicy::waitForBackground() {
    if (prefetch_) prefetch_->finish();
}

// A frame kept, or being decoded in the background, comes from there; any other
// frame is the caller's own reader's, and what the background does meanwhile is
// of no more use, unless the frame is the next one: the frames further back are
// still where the user goes after stepping on a frame or two.
VideoFrame ScrubPolicy::keptFrame(int target, bool frameStep) {
    // A frame step from a frame a jump found kept: the user steps on from the
    // positions, so the frames after them are worth keeping from now on.
    if (frameStep && lastKept_ && !followers_ && keep_) {
        followers_ = true;
        setKeep();
    }
    lastKept_ = false;
    if (!keep_ || target < 0 || target >= index_->size()) return {};
    VideoFrame kept = cache_.find(target + 1);
    if (kept.empty() && prefetch_ && prefetch_->waitFor(target)) kept = cache_.find(target + 1);
    if (kept.empty() && prefetch_) {
        prefetch_->reclaim(target);
        if (!frameStep) prefetch_->cancel();
    }
    if (!kept.empty()) {
        prefetchBehind(target, true);
        lastKept_ = !frameStep;  // a jump landed on it
    }
    return kept;
}

void ScrubPolicy::delivered(int target, const VideoFrame& frame, int current) {
    const int got = frame.number() - 1;
    if (reader_->wanted(got) && !reader_->lostPictures()) cache_.insert(frame);
    // Reading on is no jump back.
    if (target < current - 1) prefetchBehind(target, false);
}

// After a jump back to `target`, the frames worth keeping that the user comes to
// next: the kept frames right after it (the frame steps), each position further
// back and the kept frames after it, through its group of pictures and the two
// before, as far as three quarters of the cache holds. Those kept already are
// marked as soon wanted; the others are decoded in the background, group by
// group, the nearer group first. While those in the nearer half of the reach are
// kept, the rest waits, unless a job under way takes them on: each step back
// would otherwise start a decode from a key frame for the few frames it brings
// into reach. A frame that came `fromCache` is where the reader is brought to
// afterwards, for the frame after, unless that one is kept too.
void ScrubPolicy::prefetchBehind(int target, bool fromCache) {
    if (!keep_ || !calibration_) return;
    const FrameIndex& index = *index_;
    const std::vector<bool>& keep = *keep_;
    const std::vector<bool>& positions = positions_;
    const int count = index.size();
    const int key = index.keyAtOrBefore(target);
    const int key1 = key > 0 ? index.keyAtOrBefore(key - 1) : key;
    const int key2 = key1 > 0 ? index.keyAtOrBefore(key1 - 1) : key1;

    // Each frame with the number of steps back that bring the user to it; the frame
    // steps from the target first.
    struct Soon {
        int frame, steps;
    };
    std::vector<Soon> next, ahead, after;  // the frame steps, the positions, the frames kept after them
    for (int i = target + 1; i < count && i <= target + kFollowers && keep[i] && !positions[i]; ++i)
        next.push_back({i, 0});
    for (int q = target - 1, steps = 1; q >= key2; --q) {
        if (!positions[q]) continue;
        ahead.push_back({q, steps});
        for (int i = q + 1; i < target && i <= q + kFollowers && keep[i] && !positions[i]; ++i)
            after.push_back({i, steps});
        ++steps;
    }
    // Missing a position costs a decode through its group of pictures, missing a
    // frame after one only the way to it: the frames after the positions take at
    // most half the room, the positions the rest.
    if (const int kept = cache_.size(); kept > 0) {
        const std::size_t room = cache_.budget() / 4 * 3 / (cache_.bytes() / std::size_t(kept));
        next.resize(std::min(next.size(), room));
        after.resize(std::min(after.size(), (room - next.size()) / 2));
        ahead.resize(std::min(ahead.size(), room - next.size() - after.size()));
    }
    std::vector<int> frames;
    bool worthStarting = false;
    for (const std::vector<Soon>* list : {&after, &ahead, &next}) {  // the nearest touched last: most recently used
        const int reach = list->empty() ? 0 : list->back().steps;
        for (auto it = list->rbegin(); it != list->rend(); ++it) {
            if (cache_.touch(it->frame + 1)) continue;
            frames.push_back(it->frame);
            worthStarting = worthStarting || it->steps * 2 <= reach;
        }
    }
    // Group by group, the nearest first; in each, in decoding order.
    const auto group = [&](int i) { return i >= key ? 0 : i >= key1 ? 1 : 2; };
    std::sort(frames.begin(), frames.end(), [&](int a, int b) { return std::pair(group(a), a) < std::pair(group(b), b); });

    Prefetcher::Park park;
    if (fromCache && !(target + 1 < count && keep[target + 1])) park = {target, reader_};
    if ((frames.empty() || !worthStarting) && park.frame < 0 && !prefetch_) return;
    if (!prefetch_) prefetch_ = std::make_unique<Prefetcher>(*file_, stream_, index, rotation_, cache_);
    prefetch_->start(std::move(frames), worthStarting, keep_, *calibration_, park);
}

}  // namespace framesift
