#pragma once
// The background decoder for going back: frames the user is likely to jump back
// to next, decoded into the frame cache on a thread and decoder of its own, and
// the window's reader brought to the frame shown from the cache. A piece of its
// own because it decodes beside the caller's thread: all that the two share (the
// cache, the lent reader, the job) is here, behind one mutex.
// What to decode and when is the caller's (ScrubPolicy); this only does it.
// Core-internal: includes FFmpeg's headers.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "video/frame_cache.h"
#include "video/frame_index.h"
#include "video/source_file.h"
#include "video/track_reader.h"

namespace framesift {

// Decodes, on a thread and decoder of its own, frames the user is likely to jump
// back to next, into the cache: stepping back through a video, each step into the
// group of pictures before costs a decode from its key frame (a second and more
// for a 10 s group of HD), which this does while the user looks at the frames of
// the group after. It runs at the window's priority: on a busy machine a lower
// one starves it, and the window's own work between steps is little.
//
// A frame shown from the cache leaves the window's own reader where it was, so
// that the frame after it (the frame step) would cost a decode from the key frame.
// Once the frames above are done, the window's reader is lent to this thread and
// brought to the frame shown: the frame step then decodes one picture. The window
// takes its reader back before any use (reclaim), stopping that work unless it
// leads where the window is going.
class Prefetcher {
public:
    Prefetcher(const SourceFile& file, int stream, const FrameIndex& index, int rotation, FrameCache& cache)
        : file_(file), stream_(stream), index_(index), rotation_(rotation), cache_(cache),
          thread_([this] { run(); }) {}
    ~Prefetcher();
    Prefetcher(const Prefetcher&) = delete;
    Prefetcher& operator=(const Prefetcher&) = delete;

    // Where the window's reader is to be brought once the frames are done: to frame
    // `frame` (-1: nowhere), lent by the window until it reclaims it.
    struct Park {
        int frame = -1;
        TrackReader* reader = nullptr;
    };

    // Decodes the frames `frames` (indexes, in the order wanted) in place of any
    // job under way, then brings `park.reader` to `park.frame`; `keep` says which
    // frames passed on the way are kept too. Where the job under way leads to some
    // of them, it goes on and then takes the others instead of its own: half a
    // group of pictures decoded is not thrown away because the user took another
    // step. Unless `worthStarting`, the frames only join a job under way: alone
    // they are not worth a decode from a key frame yet.
    void start(std::vector<int> frames, bool worthStarting, std::shared_ptr<const std::vector<bool>> keep,
               TrackReader::Calibration calibration, Park park);
    void cancel();
    // Takes the window's reader back: it is not brought anywhere after this, and
    // this returns once this thread no longer uses it. Bringing it to a frame
    // before `target` from which decoding reads on to `target` goes on to the end
    // first, as the window's reading would decode the same pictures again.
    void reclaim(int target = -1);
    // While one lives, the job under way waits at its next picture: the window's
    // reader decodes the frame the user waits for, and the two would share the cores.
    class Hold {
    public:
        explicit Hold(Prefetcher* p);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        Prefetcher* p_;
    };
    // Waits until no job is under way or due.
    void finish();
    // Waits while the job under way has frame `index` still to come. True when it
    // has been decoded meanwhile (it may have been let go again since).
    bool waitFor(int index);

private:
    struct Job {
        std::vector<int> frames;
        std::shared_ptr<const std::vector<bool>> keep;
        TrackReader::Calibration calibration{};
        Park park;
    };

    void keep(int index, const AVFrame* picture);
    void run();
    bool decodeFrames();
    void parkReader();

    const SourceFile& file_;
    const int stream_;
    const FrameIndex& index_;
    const int rotation_;
    FrameCache& cache_;

    std::mutex mutex_;
    std::condition_variable wake_;
    Job next_, running_;
    bool pending_ = false;
    bool busy_ = false;
    bool quit_ = false;
    bool failed_ = false;
    int waiters_ = 0;       // callers of finish() waiting for the jobs' end
    int held_ = 0;          // Holds alive
    std::size_t done_ = 0;  // frames of the running job dealt with
    // Bringing the window's reader to frame parkingAt_.
    bool parking_ = false;
    int parkingAt_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace framesift
