#include "video/prefetcher.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace framesift {

namespace {

// How long the user looks at a frame from the cache before the window's reader is
// brought to it in the background: steps following each other faster would only
// stop that work again, and it takes the cores from the steps meanwhile.
constexpr std::chrono::milliseconds kParkAfter{150};

}  // namespace

Prefetcher::~Prefetcher() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Prefetcher::start(std::vector<int> frames, bool worthStarting, std::shared_ptr<const std::vector<bool>> keep,
                       TrackReader::Calibration calibration, Park park) {
    {
        std::lock_guard lock(mutex_);
        if (failed_) return;
        if (busy_ && !stop_ && !pending_ && !parking_ && running_.keep == keep) {
            auto& f = running_.frames;
            const std::size_t at = std::min(done_, f.size());
            if (at < f.size() && !frames.empty()) {
                // The frame under way is decoded on where it is still wanted, or
                // where reading on from it reaches wanted frames of its group:
                // those come next, then the others in the order given. Frames
                // no longer wanted are dropped.
                const int now = f[at];
                const int group = index_.keyAtOrBefore(now);
                const auto onTheWay = [&](int i) { return i > now && index_.keyAtOrBefore(i) == group; };
                if (std::find(frames.begin(), frames.end(), now) != frames.end() ||
                    std::any_of(frames.begin(), frames.end(), onTheWay)) {
                    std::vector<int> order{now};
                    std::copy_if(frames.begin(), frames.end(), std::back_inserter(order), onTheWay);
                    std::copy_if(frames.begin(), frames.end(), std::back_inserter(order),
                                 [&](int i) { return i != now && !onTheWay(i); });
                    f.resize(at);
                    f.insert(f.end(), order.begin(), order.end());
                    running_.park = park;
                    wake_.notify_all();
                    return;
                }
            } else if (frames.empty() || !worthStarting) {
                running_.park = park;
                wake_.notify_all();
                return;
            }
        }
        if (!worthStarting) frames.clear();
        if (frames.empty() && park.frame < 0) return;
        // Already there, or on the way.
        if (frames.empty() && parking_ && !stop_ && !pending_ && parkingAt_ == park.frame) return;
        next_ = {std::move(frames), std::move(keep), calibration, park};
        pending_ = true;
        stop_ = true;
    }
    wake_.notify_all();
}

void Prefetcher::cancel() {
    {
        std::lock_guard lock(mutex_);
        pending_ = false;
        stop_ = true;
    }
    wake_.notify_all();
}

void Prefetcher::reclaim(int target) {
    std::unique_lock lock(mutex_);
    next_.park = {};
    running_.park = {};
    if (!parking_) return;
    // (The reader is busy: its own view of the way is not to be read now.)
    const bool onTheWay = parkingAt_ < target && index_.keyAtOrBefore(target) <= parkingAt_ + 1 + kSeekCostFrames;
    if (!onTheWay) stop_ = true;
    wake_.wait(lock, [&] { return !parking_; });
}

Prefetcher::Hold::Hold(Prefetcher* p) : p_(p) {
    if (!p_) return;
    std::lock_guard lock(p_->mutex_);
    ++p_->held_;
}

Prefetcher::Hold::~Hold() {
    if (!p_) return;
    {
        std::lock_guard lock(p_->mutex_);
        --p_->held_;
    }
    p_->wake_.notify_all();
}

void Prefetcher::finish() {
    std::unique_lock lock(mutex_);
    ++waiters_;  // no pause to wait for, in this job or one still to start
    wake_.notify_all();
    wake_.wait(lock, [&] { return !busy_ && !pending_; });
    --waiters_;
}

bool Prefetcher::waitFor(int index) {
    std::unique_lock lock(mutex_);
    auto ahead = [&] {
        if (!busy_ || stop_ || parking_) return false;
        const auto& f = running_.frames;
        return std::find(f.begin() + std::ptrdiff_t(std::min(done_, f.size())), f.end(), index) != f.end();
    };
    if (!ahead()) return false;
    wake_.wait(lock, [&] { return !ahead(); });
    return true;
}

void Prefetcher::keep(int index, const AVFrame* picture) { cache_.insert(trackFrame(picture, index_, index, rotation_)); }

void Prefetcher::run() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return pending_ || quit_; });
            if (quit_) return;
            running_ = std::move(next_);
            next_ = {};
            pending_ = false;
            stop_ = false;
            busy_ = true;
            done_ = 0;
        }
        if (decodeFrames()) parkReader();
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        wake_.notify_all();
    }
}

// The job's frames into the cache; false when it was stopped or failed.
bool Prefetcher::decodeFrames() {
    {
        std::lock_guard lock(mutex_);
        if (running_.frames.empty()) return true;
    }
    // A reader for each job: the next one starts elsewhere, with a seek,
    // and meanwhile the decoder's memory is better let go.
    try {
        TrackReader reader(file_, Demuxer(file_), stream_, index_);
        reader.setCalibration(running_.calibration);
        reader.seekToFirstKeyToo();
        reader.setKeeper(running_.keep, [this](int i, const AVFrame* p) { keep(i, p); });
        reader.setStop(&stop_);
        reader.setPause([this] {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return held_ == 0 || stop_; });
        });
        for (std::size_t n = 0;; ++n) {
            int frame;
            {
                std::lock_guard lock(mutex_);
                if (n >= running_.frames.size()) break;
                frame = running_.frames[n];
            }
            if (!cache_.contains(frame + 1)) {
                reader.skipUnseenTo(frame);
                const int got = reader.decodeTo(frame);
                if (got < 0) break;
                if (got == frame && !reader.lostPictures()) keep(frame, reader.picture());
                av_frame_unref(reader.picture());
            }
            std::lock_guard lock(mutex_);
            done_ = n + 1;
            wake_.notify_all();
        }
        return true;
    } catch (const DecodingStopped&) {
        // A newer job, or none.
    } catch (...) {
        // The window's own reading meets the trouble and tells of it.
        std::lock_guard lock(mutex_);
        failed_ = true;
    }
    return false;
}

// The window's reader to the frame shown, where the window has not taken it back.
void Prefetcher::parkReader() {
    TrackReader* reader;
    int frame;
    {
        std::unique_lock lock(mutex_);
        // Until the user pauses on a frame.
        for (int at = -1; !stop_ && waiters_ == 0 && running_.park.frame != at;) {
            at = running_.park.frame;
            wake_.wait_for(lock, kParkAfter, [&] { return stop_ || waiters_ > 0 || running_.park.frame != at; });
        }
        if (stop_ || running_.park.frame < 0 || !running_.park.reader) return;
        frame = running_.park.frame;
        reader = running_.park.reader;
        // Standing right after it already (the frame was read, not looked up).
        if (reader->standsBefore(frame + 1)) return;
        parking_ = true;
        parkingAt_ = frame;
    }
    wake_.notify_all();  // no longer decoding the job's frames
    reader->setStop(&stop_);
    try {
        reader->skipUnseenTo(frame);
        if (reader->decodeTo(frame) >= 0) av_frame_unref(reader->picture());
    } catch (...) {
        // Stopped; or trouble the window's own reading meets and tells of.
    }
    reader->setStop(nullptr);
    {
        std::lock_guard lock(mutex_);
        parking_ = false;
    }
    wake_.notify_all();
}

}  // namespace framesift
