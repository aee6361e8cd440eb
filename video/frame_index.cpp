#include "video/frame_index.h"

#include <algorithm>
#include <cmath>

namespace framesift {

FrameIndex::FrameIndex(std::vector<Entry> frames, int rateNum, int rateDen) : frames_(std::move(frames)) {
    const int n = size();
    if (n) frames_.front().key = true;
    byPts_.reserve(frames_.size());
    for (int i = 0; i < n; ++i) {
        const auto& pts = frames_[i].pts;
        if (!pts || !byPts_.emplace(*pts, i).second) timesIdentify_ = false;
    }
    if (n > 1) {
        const int span = frames_.back().timeMs - frames_.front().timeMs;
        durationMs_ = frames_.back().timeMs + std::max(1, int(std::lround(double(span) / (n - 1))));
    } else if (n == 1) {
        durationMs_ = (rateNum > 0 && rateDen > 0) ? std::max(1, int(std::lround(1000.0 * rateDen / rateNum))) : 1;
    }
}

std::optional<int> FrameIndex::frameWithPts(int64_t pts) const {
    auto it = byPts_.find(pts);
    if (it == byPts_.end()) return std::nullopt;
    return it->second;
}

int FrameIndex::frameAtTime(int ms) const {
    if (frames_.empty()) return -1;
    auto it = std::upper_bound(frames_.begin(), frames_.end(), ms,
                               [](int t, const Entry& e) { return t < e.timeMs; });
    return it == frames_.begin() ? 0 : int(it - frames_.begin()) - 1;
}

int FrameIndex::keyAtOrBefore(int i) const {
    while (i > 0 && !frames_[i].key) --i;
    return i;
}

}  // namespace framesift
