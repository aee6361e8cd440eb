#include "export/extractor.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "export/atomic_file.h"
#include "export/image_file.h"
#include "video/video_file.h"

namespace framesift {

namespace {

struct Job {
    VideoFrame frame;
    std::string fileName;
};

// A queue that makes the decoder wait while the workers are behind: at most
// `capacity` frames are ever decoded and not yet written.
class JobQueue {
public:
    explicit JobQueue(std::size_t capacity) : capacity_(capacity) {}

    void push(Job job) {
        std::unique_lock lock(mutex_);
        notFull_.wait(lock, [&] { return jobs_.size() < capacity_; });
        jobs_.push_back(std::move(job));
        notEmpty_.notify_one();
    }

    std::optional<Job> pop() {
        std::unique_lock lock(mutex_);
        notEmpty_.wait(lock, [&] { return !jobs_.empty() || closed_; });
        if (jobs_.empty()) return std::nullopt;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        notFull_.notify_one();
        return job;
    }

    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        notEmpty_.notify_all();
    }

private:
    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable notFull_, notEmpty_;
    std::deque<Job> jobs_;
    bool closed_ = false;
};

}  // namespace

FrameExtractor::FrameExtractor(int workers)
    : workers_(workers > 0 ? workers : std::max(1, int(std::thread::hardware_concurrency()))) {}

std::vector<int> FrameExtractor::selectFrames(const ExtractRequest& request, int frameCount,
                                              const std::function<int(int)>& timeOf) {
    int first = 1, last = frameCount;
    if (request.fromMs)
        while (first <= last && timeOf(first) < *request.fromMs) ++first;
    if (request.toMs)
        while (last >= first && timeOf(last) > *request.toMs) --last;
    std::vector<int> numbers;
    const int step = std::max(1, request.every);
    for (int n = first; n <= last; n += step) numbers.push_back(n);
    return numbers;
}

ExtractResult FrameExtractor::run(const ExtractRequest& request, const std::atomic<bool>& cancel,
                                  const std::function<void(const ExtractProgress&)>& progress) const {
    const auto started = std::chrono::system_clock::now();
    VideoFile video;
    try {
        video.OpenFile(request.input, &cancel);
    } catch (const VideoCancelled&) {
        ExtractResult cancelled;
        cancelled.cancelled = true;
        return cancelled;
    }
    const std::vector<int> wanted =
        selectFrames(request, video.FrameCount(), [&](int n) { return video.FrameTime(n); });

    ExtractResult result;
    result.selected = int(wanted.size());
    if (wanted.empty()) return result;  // nothing to write: no empty folder either

    const std::string folder = videoFolder(request.outputFolder, request.input);
    std::error_code ec;
    std::filesystem::create_directory(folder, ec);
    if (ec) throw WriteError(folder, ec.message(), ec.value());
    // What a run killed half-way left in this folder; ours, older than this run.
    removeStaleTemporaryFiles(folder, started);

    int skipped = 0;
    std::mutex resultMutex;
    std::atomic<int> done{0};
    // The first failure of the disk itself; it stops the video, as every later
    // picture would fail the same way.
    std::optional<WriteError> diskFailure;
    std::atomic<bool> stop{false};
    JobQueue queue(std::size_t(workers_) * 2);
    {
        std::vector<std::jthread> pool;
        for (int w = 0; w < workers_; ++w)
            pool.emplace_back([&] {
                ImageFile writer;  // encoders keep state: one writer per thread
                while (auto job = queue.pop()) {
                    if (cancel || stop) continue;  // drain without writing
                    try {
                        writer.save(request.format.format, job->frame, job->fileName);
                        ++done;
                    } catch (const WriteError& e) {
                        std::lock_guard lock(resultMutex);
                        if (!e.diskFailure()) {
                            result.failures.push_back(e.what());
                        } else if (!stop.exchange(true)) {
                            diskFailure = e;
                        }
                    } catch (const std::exception& e) {
                        std::lock_guard lock(resultMutex);
                        result.failures.push_back(e.what());
                    }
                }
            });

        // Make sure the workers end however the decoding ends.
        struct CloseOnExit {
            JobQueue& q;
            ~CloseOnExit() { q.close(); }
        } closer{queue};

        const auto t0 = std::chrono::steady_clock::now();
        auto lastReport = t0;
        auto report = [&](bool force) {
            if (!progress) return;
            auto now = std::chrono::steady_clock::now();
            if (!force && now - lastReport < std::chrono::milliseconds(250)) return;
            lastReport = now;
            progress({done.load(), int(wanted.size()), std::chrono::duration<double>(now - t0).count()});
        };

        if (!wanted.empty() && wanted.front() > 1) video.SeekTime(video.FrameTime(wanted.front()));
        VideoFrame frame;
        for (size_t i = 0; i < wanted.size() && !cancel && !stop; ++i) {
            const int n = wanted[i];
            while (frame.empty() || frame.number() < n) {
                frame = video.ReadFrame();
                if (frame.empty()) break;
            }
            if (frame.empty()) {
                if (video.SkippedPictures() > 0) {  // the last pictures were damaged
                    skipped += int(wanted.size() - i);
                } else {
                    std::lock_guard lock(resultMutex);
                    result.failures.push_back(request.input + ": frame " + std::to_string(n) + " could not be decoded");
                }
                break;
            }
            if (frame.number() > n) {  // n's picture could not be decoded
                ++skipped;
                continue;
            }
            queue.push({std::move(frame), frameFileName(request.outputFolder, request.input, n,
                                                        request.format.extension)});
            frame = {};
            report(false);
        }
        queue.close();
        pool.clear();  // joins: every queued picture is written or dropped
        report(true);
    }
    if (diskFailure) throw *diskFailure;
    result.written = done;
    result.cancelled = cancel;
    result.skippedPictures = skipped;
    return result;
}

}  // namespace framesift
