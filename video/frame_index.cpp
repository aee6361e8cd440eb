/*
 * Builds the lookups of a frame table from its entries. byPts_ maps container times to frames, and
 * ms_ holds each frame's time rounded to milliseconds. durationMs_ is worked out once, here in the
 * constructor. Both frameAtTime overloads binary-search the times, so they take them as rising.
 */
#include "video/frame_index.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace framesift {

FrameIndex::FrameIndex(std::vector<Entry> frames, MediaTime tick, int rateNum, int rateDen)
    : frames_(std::move(frames)), tick_(tick), rateNum_(rateNum), rateDen_(rateDen) {
    const int n = size();
    if (n) frames_.front().key = true;
    byPts_.reserve(frames_.size());
    ms_.reserve(frames_.size());
    for (int i = 0; i < n; ++i) {
        const auto& pts = frames_[i].pts;
        // Without a pts, or with one an earlier frame already has, a time no longer names one
        // frame. emplace keeps the earlier frame for a repeated pts.
        if (!pts || !byPts_.emplace(*pts, i).second) timesIdentify_ = false;
        ms_.push_back(int(std::clamp<int64_t>(time(i).roundedMs(), INT_MIN, INT_MAX)));
    }
    if (n > 1) {
        // In 64 bits: a damaged file's times may reach the ends of the range.
        const int64_t span = int64_t(ms_.back()) - ms_.front();
        // The average step is at least 1. For example, 25 frames from 0 to 960 ms give a step of
        // 40 and a duration of 1000.
        const int64_t step = std::max<int64_t>(1, std::llround(double(span) / (n - 1)));
        durationMs_ = int(std::clamp<int64_t>(ms_.back() + step, INT_MIN, INT_MAX));
    } else if (n == 1) {
        // At a nominal rate of 25/1 this gives 40 ms; without a rate it gives 1 ms.
        durationMs_ = (rateNum > 0 && rateDen > 0) ? std::max(1, int(std::lround(1000.0 * rateDen / rateNum))) : 1;
    }
}

std::optional<int> FrameIndex::frameWithPts(int64_t pts) const {
    auto it = byPts_.find(pts);
    if (it == byPts_.end()) return std::nullopt;
    return it->second;
}

int FrameIndex::frameAtTime(MediaTime t) const {
    if (frames_.empty()) return -1;
    int lo = 0, hi = size();  // the first frame after t is in [lo, hi]
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (t < time(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    // With times 0, 40 and 80 and t = 50, lo ends at 2 and frame 1 is returned; a t before 0 gives
    // frame 0.
    return lo == 0 ? 0 : lo - 1;
}

int FrameIndex::frameAtTime(int ms) const {
    if (frames_.empty()) return -1;
    // upper_bound passes every frame sharing that millisecond, so the later one is found.
    const auto it = std::upper_bound(ms_.begin(), ms_.end(), ms);
    return it == ms_.begin() ? 0 : int(it - ms_.begin()) - 1;
}

int FrameIndex::keyAtOrBefore(int i) const {
    while (i > 0 && !frames_[i].key) --i;
    return i;
}

std::optional<double> FrameIndex::averageRate() const {
    if (size() < 2) return std::nullopt;
    const MediaTime span = time(size() - 1) - time(0);
    if (span <= MediaTime()) return std::nullopt;
    // The span is num/den seconds. For example, 25 frames over 24/25 s give 24 * 25 / 24 = 25
    // frames per second.
    return double(size() - 1) * double(span.den()) / double(span.num());
}

}  // namespace framesift
