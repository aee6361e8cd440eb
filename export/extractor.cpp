#include "export/extractor.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <tuple>

#include "export/atomic_file.h"
#include "export/index_file.h"
#include "export/picture_pipeline.h"
#include "video/ffmpeg_util.h"
#include "video/video_file.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace framesift {

FrameExtractor::FrameExtractor(int workers)
    : workers_(workers > 0 ? workers : std::max(1, int(std::thread::hardware_concurrency()))) {}

namespace {

IndexRow rowOf(const VideoFile& video, const VideoFrame& frame, const std::string& file,
               const std::vector<char>& decodedKeys) {
    const AVFrame* f = frame.avFrame();
    IndexRow row;
    row.file = file;
    row.frame = frame.number();
    row.timeMs = frame.timeMs();
    const int64_t pts = f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp;
    if (pts != AV_NOPTS_VALUE) row.pts = pts;
    std::tie(row.timeBaseNum, row.timeBaseDen) = video.TimeBase();
    row.key = decodedKeys.empty() ? video.IsKeyFrame(frame.number()) : decodedKeys[std::size_t(frame.number())] != 0;
    row.pictureType = av_get_picture_type_char(f->pict_type);
    return row;
}

bool fileExists(const std::string& name) {
    std::error_code ec;
    return std::filesystem::is_regular_file(name, ec);
}

// A size the format cannot hold would fail every picture alike: refused once,
// naming the limit, before anything is decoded or made.
void checkOutputSize(const ExtractRequest& request, const VideoFile& video) {
    if (video.FrameWidth() <= 0 || video.FrameHeight() <= 0) return;
    std::string folder = request.input;  // where the video's name makes no folder, that is said later
    try {
        folder = videoFolder(request.outputFolder, request.input);
    } catch (const WriteError&) {
    }
    std::pair<int, int> size;
    try {
        size = request.size.of(video.FrameWidth(), video.FrameHeight());
    } catch (const PictureSizeError& e) {
        throw WriteError(folder, e.what());
    }
    checkPictureSize(request.format.format, size.first, size.second, request.colour.depth, folder);
}

// A temporary file of another run at work into a shared folder is renamed within
// moments of being made; one this old is a killed run's.
constexpr auto kSharedFolderGrace = std::chrono::minutes(1);

}  // namespace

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
    checkOutputSize(request, video);
    // Where the index cannot say which frames are key frames, a first pass decodes
    // them all to learn it from the decoder.
    std::vector<char> decodedKeys;
    const bool wantKeys = request.choice.chooser == FrameChooser::KeyFrames || !request.indexFile.empty();
    if (wantKeys && video.FrameCount() > 0 && !video.IndexKnowsKeyFrames()) {
        decodedKeys.assign(std::size_t(video.FrameCount()) + 1, 0);
        for (VideoFrame f; !cancel && !(f = video.ReadFrame()).empty();)
            decodedKeys[std::size_t(f.number())] = f.avFrame()->key_frame != 0;
        video.SeekFrame(1);
    }
    auto isKey = [&](int n) { return decodedKeys.empty() ? video.IsKeyFrame(n) : decodedKeys[std::size_t(n)] != 0; };
    FramePlan plan;
    try {
        plan = planFrames(request.choice,
                          {video.FrameCount(), [&](int n) { return video.ExactFrameTime(n); }, isKey});
    } catch (const FrameChoiceError& e) {
        throw FrameChoiceError(request.input + ": " + e.what());
    }

    ExtractResult result;
    const bool scene = request.choice.chooser == FrameChooser::Scene;
    result.selected = scene ? 0 : int(plan.frames.size());
    if (plan.frames.empty()) {  // nothing to write: no empty folder either, but an empty index
        if (!request.indexFile.empty()) writeIndexFile(request.indexFile, request.input, video.Facts(), {});
        return result;
    }

    const std::string folder = videoFolder(request.outputFolder, request.input);
    std::error_code ec;
    std::filesystem::create_directory(folder, ec);
    if (ec) throw WriteError(folder, ec.message(), ec.value());
    // What a run killed half-way left in this folder; ours, older than this run.
    removeStaleTemporaryFiles(folder, request.sharedFolder ? started - kSharedFolderGrace : started);

    const bool wantRows = !request.indexFile.empty();
    auto nameOf = [&](int n) { return frameFileName(request.outputFolder, request.input, n, request.format.extension); };

    // The frames to decode, in order: for shots, those that only give the first
    // scores their history, then the planned ones; a resumed run without an index
    // passes over the pictures it keeps without decoding them.
    std::vector<int> visit;
    if (plan.historyFrom > 0)
        for (int n = plan.historyFrom; n < plan.frames.front(); ++n) visit.push_back(n);
    const std::size_t firstPlanned = visit.size();
    for (int n : plan.frames) {
        if (request.resume && !scene && !wantRows && fileExists(nameOf(n))) {
            ++result.kept;
            continue;
        }
        visit.push_back(n);
    }
    if (request.choice.chooser == FrameChooser::KeyFrames && decodedKeys.empty()) video.SetKeyFramesOnly(true);

    std::vector<IndexRow> rows;
    int skipped = 0;
    SceneScore scores;
    // Stops at a failure of the disk itself: every later picture would fail the
    // same way. The pictures before it are written, none after it.
    PicturePipeline pictures(PicturePipeline::diskFailure, workers_, &cancel, request.encoding);
    {
        const auto t0 = std::chrono::steady_clock::now();
        auto lastReport = t0;
        // Shots are known only as the frames go by: progress counts frames looked at.
        const int total = scene ? int(visit.size()) : int(plan.frames.size());
        int looked = 0;
        auto report = [&](bool force) {
            if (!progress) return;
            auto now = std::chrono::steady_clock::now();
            if (!force && now - lastReport < std::chrono::milliseconds(250)) return;
            lastReport = now;
            const int done = scene ? looked : pictures.written() + result.kept;
            progress({done, total, std::chrono::duration<double>(now - t0).count()});
        };

        VideoFrame frame;
        for (std::size_t i = 0; i < visit.size() && !cancel && !pictures.stopped(); ++i) {
            const int n = visit[i];
            const bool planned = i >= firstPlanned;
            if (frame.empty() || frame.number() < n) {
                // Straight there: the engine reads on where that is quicker than a seek.
                if (video.CurrentFrame() + 1 != n) video.SeekFrame(n);
                do {
                    frame = video.ReadFrame();
                } while (!frame.empty() && frame.number() < n);
            }
            if (frame.empty()) {
                const int left = int(visit.size() - std::max(i, firstPlanned));
                if (video.SkippedPictures() > 0) {  // the last pictures were damaged
                    if (!scene) skipped += left;
                } else if (!scene || planned) {
                    result.failures.push_back(request.input + ": frame " + std::to_string(n) + " could not be decoded");
                }
                break;
            }
            if (frame.number() > n) {  // n's picture could not be decoded
                if (planned && !scene) ++skipped;
                continue;
            }
            ++looked;
            if (scene) {
                const double score = scores.next(frame);
                const bool startsShot = planned && ((i == firstPlanned && plan.firstStartsShot) ||
                                                    score > request.choice.sceneThreshold);
                if (!startsShot) {
                    frame = {};
                    report(false);
                    continue;
                }
                ++result.selected;
            }
            const std::string name = nameOf(n);
            const bool keep = request.resume && fileExists(name);
            if (wantRows) rows.push_back(rowOf(video, frame, name, decodedKeys));
            if (keep)
                ++result.kept;
            else
                pictures.write(request.format.format, request.size.applyTo(frame), name);
            frame = {};
            report(false);
        }
        pictures.finish();  // every picture handed over is written or dropped
        report(true);
    }
    if (wantRows) {
        // Rows for the pictures on disk only: those of a cancelled or stopped run
        // that never reached it are left out. A picture is on disk whole or not at all.
        std::erase_if(rows, [](const IndexRow& r) { return !fileExists(r.file); });
        try {
            writeIndexFile(request.indexFile, request.input, video.Facts(), rows);
        } catch (const WriteError&) {
            if (!pictures.failure()) throw;  // the disk's failure is the news, and says it all
        }
    }
    if (const WriteError* disk = pictures.failure()) throw *disk;
    // The pictures' own failures come first: they are of frames before any that
    // could not be decoded.
    const std::vector<std::string> failed = pictures.failures();
    result.failures.insert(result.failures.begin(), failed.begin(), failed.end());
    result.written = pictures.written();
    result.cancelled = cancel;
    result.skippedPictures = skipped;
    result.ignoredPeak = video.Facts().peakIgnoredBy(request.colour.toneMap);
    return result;
}

}  // namespace framesift
