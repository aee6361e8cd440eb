#include "export/picture_pipeline.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace framesift {

PicturePipeline::PicturePipeline(StopRule stopsOn, int workers, const std::atomic<bool>* cancel,
                                 EncoderOptions encoding)
    : stopsOn_(stopsOn), cancel_(cancel), encoding_(encoding) {
    const int n = workers > 0 ? workers : std::max(1, int(std::thread::hardware_concurrency()));
    // Two frames a worker keep every worker fed while the caller decodes the next.
    capacity_ = std::size_t(n) * 2;
    // A worker may take up later frames while an earlier one is still being
    // encoded, up to this many: enough that a slow picture does not idle the others,
    // few enough that the pictures waiting for their turn stay a handful.
    ahead_ = std::size_t(n) * 2;
    threads_.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
}

PicturePipeline::~PicturePipeline() { finish(); }

bool PicturePipeline::dropping() const { return stop_ || (cancel_ && *cancel_); }

void PicturePipeline::write(PictureFormat format, VideoFrame frame, std::string fileName) {
    std::unique_lock lock(mutex_);
    notFull_.wait(lock, [&] { return jobs_.size() < capacity_ || stop_ || closed_; });
    if (stop_) throw *stop_;
    if (closed_) throw std::logic_error("a picture handed over after the pipeline finished");
    jobs_.push_back({handedOver_++, format, std::move(frame), std::move(fileName)});
    ready_.notify_all();
}

void PicturePipeline::finish() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_all();
        notFull_.notify_all();
    }
    threads_.clear();  // joins: every picture is on disk or dropped
}

bool PicturePipeline::stopped() const { return stopped_; }

const WriteError* PicturePipeline::failure() const {
    std::lock_guard lock(mutex_);
    return stop_ ? &*stop_ : nullptr;
}

std::vector<std::string> PicturePipeline::failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

void PicturePipeline::work() {
    std::array<std::unique_ptr<PictureEncoder>, kPictureFormatCount> encoders;  // encoders keep state: one set a thread
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [&] {
            return (!jobs_.empty() && jobs_.front().seq < nextOnDisk_ + ahead_) || (closed_ && jobs_.empty());
        });
        if (jobs_.empty()) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        notFull_.notify_one();

        Done done{std::move(job.fileName), nullptr, std::nullopt};
        if (!dropping()) {
            lock.unlock();
            // Written by the worker, in parallel with the others, while the bytes
            // are fresh; only the rename waits for the picture's turn.
            try {
                auto& encoder = encoders[std::size_t(job.format)];
                if (!encoder) encoder = makeEncoder(job.format, encoding_);
                auto file = std::make_unique<AtomicFile>(done.fileName);
                encodePicture(*encoder, job.frame, done.fileName, *file);
                done.file = std::move(file);
            } catch (const WriteError& e) {
                done.error = e;
            } catch (const std::exception& e) {
                done.error = WriteError(done.fileName, e.what());
            }
            job.frame = VideoFrame();  // gives the decoder its buffer back
            lock.lock();
        }
        done_.emplace(job.seq, std::move(done));
        commitInOrder(lock);
    }
}

void PicturePipeline::commitInOrder(std::unique_lock<std::mutex>& lock) {
    // One thread at a time gives pictures their names; one that finds another at
    // it leaves its picture to that one and goes back to encoding. A picture
    // dropped after a stop or a cancel takes its temporary file with it.
    while (!committing_) {
        const auto next = done_.find(nextOnDisk_);
        if (next == done_.end()) return;
        Done done = std::move(next->second);
        done_.erase(next);
        std::optional<WriteError> error = std::move(done.error);
        const bool write = !dropping() && !error && done.file;
        if (done.file) {
            committing_ = true;
            lock.unlock();
            if (write) {
                try {
                    done.file->commit();
                } catch (const WriteError& e) {
                    error = e;
                } catch (const std::exception& e) {
                    error = WriteError(done.fileName, e.what());
                }
            }
            done.file.reset();
            lock.lock();
            committing_ = false;
        }
        if (!error) {
            if (write && onWritten_) onWritten_(done.fileName, ++written_);
            else if (write) ++written_;
        } else if (!stop_) {  // after a stop nothing more counts
            if (stopsOn_(*error)) {
                stop_ = std::move(error);
                stopped_ = true;
                notFull_.notify_all();
            } else {
                failures_.push_back(error->what());
            }
        }
        ++nextOnDisk_;
        ready_.notify_all();
    }
}

void keepPictureBuffersInHeap() {
#ifdef __GLIBC__
    // Every picture allocates and frees buffers of several megabytes. By default
    // glibc maps each such block fresh and unmaps it on free, so every frame pays
    // for page faults on memory it just gave back; keeping them in the heap is
    // markedly faster, and the heap stays as flat as the queue of frames.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

}  // namespace framesift
