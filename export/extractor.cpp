#include "export/extractor.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "export/atomic_file.h"
#include "export/picture_pipeline.h"
#include "video/video_file.h"

namespace framesift {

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
    video.SetColourSettings(request.colour);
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
    // Stops at a failure of the disk itself: every later picture would fail the
    // same way. The pictures before it are written, none after it.
    PicturePipeline pictures(PicturePipeline::diskFailure, workers_, &cancel);
    {
        const auto t0 = std::chrono::steady_clock::now();
        auto lastReport = t0;
        auto report = [&](bool force) {
            if (!progress) return;
            auto now = std::chrono::steady_clock::now();
            if (!force && now - lastReport < std::chrono::milliseconds(250)) return;
            lastReport = now;
            progress({pictures.written(), int(wanted.size()), std::chrono::duration<double>(now - t0).count()});
        };

        if (!wanted.empty() && wanted.front() > 1) video.SeekTime(video.FrameTime(wanted.front()));
        VideoFrame frame;
        for (size_t i = 0; i < wanted.size() && !cancel && !pictures.stopped(); ++i) {
            const int n = wanted[i];
            while (frame.empty() || frame.number() < n) {
                frame = video.ReadFrame();
                if (frame.empty()) break;
            }
            if (frame.empty()) {
                if (video.SkippedPictures() > 0) {  // the last pictures were damaged
                    skipped += int(wanted.size() - i);
                } else {
                    result.failures.push_back(request.input + ": frame " + std::to_string(n) + " could not be decoded");
                }
                break;
            }
            if (frame.number() > n) {  // n's picture could not be decoded
                ++skipped;
                continue;
            }
            pictures.write(request.format.format, std::move(frame),
                           frameFileName(request.outputFolder, request.input, n, request.format.extension));
            frame = {};
            report(false);
        }
        pictures.finish();  // every picture handed over is written or dropped
        report(true);
    }
    if (const WriteError* disk = pictures.failure()) throw *disk;
    // The pictures' own failures come first: they are of frames before any that
    // could not be decoded.
    const std::vector<std::string> failed = pictures.failures();
    result.failures.insert(result.failures.begin(), failed.begin(), failed.end());
    result.written = pictures.written();
    result.cancelled = cancel;
    result.skippedPictures = skipped;
    return result;
}

}  // namespace framesift
