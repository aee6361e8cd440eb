#pragma once
// Decoded frames kept for going back: a video's pictures cost a decode from their
// group's key frame to reach again, often hundreds of frames, but a kept one costs
// a lookup. The cache holds frames by number up to a memory budget, letting go of
// the least recently used first. It keeps a copy of each picture in buffers of its
// own, so that what it holds never keeps a decoder's buffers from their reuse, and
// its memory is what it counts. Safe to use from several threads.

#include <cstddef>
#include <list>
#include <mutex>
#include <unordered_map>

#include "video/frame.h"

namespace framesift {

class FrameCache {
public:
    explicit FrameCache(std::size_t budgetBytes) : budget_(budgetBytes) {}
    FrameCache(const FrameCache&) = delete;
    FrameCache& operator=(const FrameCache&) = delete;

    // Frame `number`, now the most recently used; empty when not kept.
    VideoFrame find(int number);
    bool contains(int number) const;
    // Whether frame `number` is kept; if so it becomes the most recently used, as
    // a frame soon wanted is marked so that frames decoded meanwhile do not push it out.
    bool touch(int number);
    // Keeps a copy of `frame` under its number, replacing one kept under it before,
    // and lets the least recently used go until the budget holds. A frame larger
    // than the whole budget is not kept. Throws std::bad_alloc when memory runs out.
    void insert(const VideoFrame& frame);
    void clear();

    std::size_t budget() const { return budget_; }
    // Bytes of picture held; never more than the budget.
    std::size_t bytes() const;
    int size() const;

private:
    struct Entry {
        VideoFrame frame;
        std::size_t bytes;
    };
    void dropOldest();

    const std::size_t budget_;
    mutable std::mutex mutex_;
    std::list<int> order_;  // most recently used first
    std::unordered_map<int, std::pair<Entry, std::list<int>::iterator>> frames_;
    std::size_t bytes_ = 0;
};

}  // namespace framesift
