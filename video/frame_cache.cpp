/*
 * Keeps copies of decoded frames in a least-recently-used cache bounded by bytes. frames_ maps
 * each frame number to its entry and to its node in order_, whose front is the most recently used.
 * find and touch move that node to the front, and insert drops nodes from the back until the new
 * copy fits. Every public method holds mutex_ while it works; dropOldest runs only under the lock
 * that insert holds.
 */
#include "video/frame_cache.h"

#include <new>

#include "video/ffmpeg_util.h"

namespace framesift {

namespace {

// A copy of the picture in freshly allocated buffers, with its colour description.
VideoFrame ownCopy(const VideoFrame& frame, std::size_t& bytes) {
    const AVFrame* src = frame.avFrame();
    const ff::Frame copy = ff::makeFrame(AVPixelFormat(src->format), src->width, src->height);
    if (av_frame_copy(copy.get(), src) < 0 || av_frame_copy_props(copy.get(), src) < 0) throw std::bad_alloc();
    // The copy's cost is the size of all its buffers, which counts any padding as well as the
    // pixels.
    bytes = 0;
    for (const AVBufferRef* buf : copy->buf)
        if (buf) bytes += buf->size;
    // The constructor clones the frame, so the VideoFrame takes its own reference on the copy's
    // buffers.
    return VideoFrame(copy.get(), frame.rotation(), frame.number(), frame.timeMs());
}

}  // namespace

VideoFrame FrameCache::find(int number) {
    std::lock_guard lock(mutex_);
    const auto it = frames_.find(number);
    if (it == frames_.end()) return {};
    // splice relinks the node, so the list iterator stored in frames_ stays valid.
    order_.splice(order_.begin(), order_, it->second.second);
    return it->second.first.frame;
}

bool FrameCache::contains(int number) const {
    std::lock_guard lock(mutex_);
    return frames_.count(number) > 0;
}

bool FrameCache::touch(int number) {
    std::lock_guard lock(mutex_);
    const auto it = frames_.find(number);
    if (it == frames_.end()) return false;
    order_.splice(order_.begin(), order_, it->second.second);
    return true;
}

void FrameCache::insert(const VideoFrame& frame) {
    if (frame.empty()) return;
    // Copied outside the lock: a lookup need not wait for it.
    std::size_t bytes = 0;
    VideoFrame copy = ownCopy(frame, bytes);
    // Without this check the loop below would empty the cache and the copy would still not fit.
    if (bytes > budget_) return;
    std::lock_guard lock(mutex_);
    // An entry already kept under this number is removed first, so that its bytes are not counted
    // twice against the budget.
    if (const auto it = frames_.find(frame.number()); it != frames_.end()) {
        bytes_ -= it->second.first.bytes;
        order_.erase(it->second.second);
        frames_.erase(it);
    }
    while (bytes_ + bytes > budget_) dropOldest();
    order_.push_front(frame.number());
    frames_.emplace(frame.number(), std::make_pair(Entry{std::move(copy), bytes}, order_.begin()));
    bytes_ += bytes;
}

void FrameCache::dropOldest() {
    const auto it = frames_.find(order_.back());
    bytes_ -= it->second.first.bytes;
    frames_.erase(it);
    order_.pop_back();
}

void FrameCache::clear() {
    std::lock_guard lock(mutex_);
    frames_.clear();
    order_.clear();
    bytes_ = 0;
}

std::size_t FrameCache::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

int FrameCache::size() const {
    std::lock_guard lock(mutex_);
    return int(frames_.size());
}

}  // namespace framesift
