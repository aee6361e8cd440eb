#pragma once
// Writes many frames of a video fast: the caller decodes and hands each frame over;
// a pool of worker threads encodes them side by side, each into a file of its own
// under a temporary name, and the pictures take their names in the order they were
// handed over. The caller waits while the workers are
// behind, so only a few frames are ever held, whatever the video's length.
//
// Putting the pictures on disk in order is what lets a failure stop cleanly: when
// one picture fails, no picture handed over after it is written, and every one
// before it is.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "export/atomic_file.h"
#include "export/picture_writer.h"
#include "video/frame.h"

namespace framesift {

class PicturePipeline {
public:
    // Whether a failed picture stops the pipeline (true), or is recorded while the
    // rest go on.
    using StopRule = bool (*)(const WriteError&);
    static bool anyFailure(const WriteError&) { return true; }
    // A full, read-only or failing disk would fail every later picture the same way.
    static bool diskFailure(const WriteError& e) { return e.diskFailure(); }

    // `workers` 0: one per core. Once `cancel` (where given) is set, pictures not
    // yet on disk are dropped. `encoding` goes to every encoder.
    explicit PicturePipeline(StopRule stopsOn, int workers = 0, const std::atomic<bool>* cancel = nullptr,
                             EncoderOptions encoding = {});
    // Finishes the pictures handed over, as finish() does, without throwing.
    ~PicturePipeline();
    PicturePipeline(const PicturePipeline&) = delete;
    PicturePipeline& operator=(const PicturePipeline&) = delete;

    // Hands `frame` over to be written as `fileName` in `format`, replacing a file of
    // that name. Waits while the queue is full. Throws the failure that stopped the
    // pipeline, if one has: nothing handed over after it is written.
    void write(PictureFormat format, VideoFrame frame, std::string fileName);

    // Waits until every picture handed over is on disk, or dropped after a stop or
    // a cancel, and ends the workers. Nothing is handed over afterwards.
    void finish();

    // A failure has stopped the pipeline; failure() says which.
    bool stopped() const;
    // The failure that stopped the pipeline, or null.
    const WriteError* failure() const;
    // Pictures on disk so far.
    int written() const { return written_; }
    // Called as each picture takes its name, in the order handed over, with its
    // name and the pictures on disk so far; on a worker thread, one call at a
    // time. Set before the first write.
    void onWritten(std::function<void(const std::string& fileName, int written)> f) { onWritten_ = std::move(f); }
    // The failures that did not stop it, one line each (file and reason), in the
    // order of their pictures.
    std::vector<std::string> failures() const;

private:
    struct Job {
        std::uint64_t seq;
        PictureFormat format;
        VideoFrame frame;
        std::string fileName;
    };
    // A picture encoded into its temporary file (or failed, or dropped) and
    // waiting for its turn to take its name.
    struct Done {
        std::string fileName;
        std::unique_ptr<AtomicFile> file;
        std::optional<WriteError> error;
    };

    void work();
    // Gives the pictures whose turn has come their names, one at a time and in order.
    void commitInOrder(std::unique_lock<std::mutex>& lock);
    bool dropping() const;

    StopRule stopsOn_;
    const std::atomic<bool>* cancel_;
    EncoderOptions encoding_;
    std::size_t capacity_;  // frames waiting for a worker
    std::size_t ahead_;     // pictures taken up beyond the next one due on disk

    mutable std::mutex mutex_;
    std::condition_variable notFull_, ready_;
    std::deque<Job> jobs_;
    std::map<std::uint64_t, Done> done_;
    std::uint64_t handedOver_ = 0;
    std::uint64_t nextOnDisk_ = 0;
    bool committing_ = false;
    bool closed_ = false;
    std::optional<WriteError> stop_;
    std::vector<std::string> failures_;
    std::atomic<int> written_{0};
    std::function<void(const std::string&, int)> onWritten_;
    std::atomic<bool> stopped_{false};

    std::vector<std::jthread> threads_;
};

// Keeps blocks of a few megabytes, such as pictures and their buffers, in the heap
// once freed rather than handing them back to the system at every frame. Call once
// at the start of a program that writes many pictures.
void keepPictureBuffersInHeap();

}  // namespace framesift
