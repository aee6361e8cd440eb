#include "video/frame_indexer.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <ffms.h>

#include "video/ffmpeg_check.h"
#include "video/index_cache.h"
#include "video/quick_frame_table.h"
#include "video/scan_progress.h"

namespace framesift {

namespace {

struct FfmsError {
    char text[1024] = {};
    FFMS_ErrorInfo info{FFMS_ERROR_SUCCESS, FFMS_ERROR_SUCCESS, sizeof text, text};
};

std::mutex scanProgressLock;
ScanProgress scanProgress;

void reportScan(int percent) {
    ScanProgress report;
    {
        std::lock_guard lock(scanProgressLock);
        report = scanProgress;
    }
    if (report) report(percent);
}

// Who hears of a scan's progress: the opening's own listener, else the process's.
ScanProgress listenerOr(ScanProgress own) {
    if (own) return own;
    return [](int percent) { reportScan(percent); };
}

// What FFMS2's progress callback looks at while one scan runs.
struct ScanWatch {
    const std::atomic<bool>* stop = nullptr;
    const ScanProgress* tell = nullptr;
    int told = -1;  // the last percent reported
};

int FFMS_CC scanStep(int64_t current, int64_t total, void* watch) {
    auto& w = *static_cast<ScanWatch*>(watch);
    if (total > 0) {
        const int percent = int(std::clamp<int64_t>(current * 100 / total, 0, 99));
        if (percent != w.told) {
            w.told = percent;
            (*w.tell)(percent);
        }
    }
    return w.stop && w.stop->load(std::memory_order_relaxed) ? 1 : 0;
}

// What the indexer needs, copied so that it may outlive the opening.
struct IndexRequest {
    std::shared_ptr<const SourceFile> file;
    std::string format;  // the demuxer we took the file for
    int stream = -1;
    AVRational rate{0, 1};
    ScanProgress progress;  // who hears how far the scan has come
};

// FFMS2 lists the video track's frames, opening the file `name`: times in
// presentation order and key flags. Nothing when FFMS2 takes the file for another
// format than `req.format`; throws when it cannot index it.
std::optional<FrameIndex> indexFile(const std::string& name, const IndexRequest& req, const std::atomic<bool>* stop) {
    const std::string& path = req.file->path();
    FfmsError err;
    std::unique_ptr<FFMS_Indexer, FnDeleter<FFMS_CancelIndexing>> indexer(FFMS_CreateIndexer(name.c_str(), &err.info));
    if (!indexer) fail(path, std::string("cannot index: ") + err.text);
    if (FFMS_GetFormatNameI(indexer.get()) != req.format) return std::nullopt;
    FFMS_TrackTypeIndexSettings(indexer.get(), FFMS_TYPE_VIDEO, 0, 0);
    FFMS_TrackIndexSettings(indexer.get(), req.stream, 1, 0);
    ScanWatch watch{stop, &req.progress};
    FFMS_SetProgressCallback(indexer.get(), &scanStep, &watch);
    // Indexing consumes the indexer whatever the outcome.
    std::unique_ptr<FFMS_Index, FnDeleter<FFMS_DestroyIndex>> index(
        FFMS_DoIndexing2(indexer.release(), FFMS_IEH_ABORT, &err.info));
    // Ended, whichever way: a progress line shown goes.
    if (watch.told >= 0) req.progress(100);
    if (!index) {
        if (err.info.ErrorType == FFMS_ERROR_CANCELLED) throw VideoCancelled(path + ": cancelled");
        fail(path, std::string("cannot index: ") + err.text);
    }
    FFMS_Track* track = FFMS_GetTrackFromIndex(index.get(), req.stream);
    if (!track) fail(path, "cannot index the video track");

    // FFMS2's times count Num/Den milliseconds each: the stream's time base.
    const FFMS_TrackTimeBase* tb = FFMS_GetTimeBase(track);
    const int64_t g = std::gcd(tb->Num, tb->Den * 1000);
    const MediaTime tick(g ? tb->Num / g : 1, g ? tb->Den * 1000 / g : 1000);
    const int n = FFMS_GetNumFrames(track);
    std::vector<FrameIndex::Entry> frames;
    frames.reserve(n);
    int64_t first = 0;
    for (int i = 0; i < n; ++i) {
        const FFMS_FrameInfo* fi = FFMS_GetFrameInfo(track, i);
        if (i == 0) first = fi->PTS;
        std::optional<int64_t> pts;
        if (fi->OriginalPTS != AV_NOPTS_VALUE) pts = fi->OriginalPTS;
        frames.push_back({pts, fi->PTS - first, fi->KeyFrame != 0});
    }
    return FrameIndex(std::move(frames), tick, req.rate.num, req.rate.den);
}

// FFMS2 opens files only by name. It is given the name of the file we hold open
// (/proc/self/fd/N), so it indexes that very file whatever happens to the path.
// Where that fails (no such names on this system; FFMS2 judging the bytes alone,
// without the file's extension, to be another format; a playlist whose entries are
// named relative to the file) it indexes the user's path, which must name our file
// before and after.
FrameIndex indexNow(const IndexRequest& req, const std::atomic<bool>* stop) {
    const SourceFile& file = *req.file;
    if (const std::string name = file.nameOfOpenFile(); !name.empty()) {
        try {
            if (std::optional<FrameIndex> index = indexFile(name, req, stop)) return std::move(*index);
        } catch (const VideoCancelled&) {
            throw;
        } catch (const VideoError&) {
            // tried again below, by the path
        }
    }
    auto checkPath = [&] {
        if (!file.pathNamesThisFile()) fail(file.path(), "the file was replaced while it was being opened");
    };
    checkPath();
    std::optional<FrameIndex> index = indexFile(file.path(), req, stop);
    if (!index) fail(file.path(), "cannot index: the indexer takes it for another format");
    checkPath();
    return std::move(*index);
}

}  // namespace

void setScanProgress(ScanProgress report) {
    std::lock_guard lock(scanProgressLock);
    scanProgress = std::move(report);
}

void initIndexing() {
    static std::once_flag once;
    std::call_once(once, [] {
        FFMS_Init(0, 0);
        FFMS_SetLogLevel(FFMS_LOG_QUIET);
    });
}

namespace {

// FFMS2 heeds a cancel flag only between packets, and the demuxer can scan a long
// time for one packet of a damaged file (2 GB of zeros after a Matroska video: 10 s).
// So a cancellable opening indexes on a thread of its own and, cancelled, leaves it
// behind to stop at its next packet; the thread holds the file until then.
FrameIndex scanVideoTrack(IndexRequest req, const std::atomic<bool>* cancel) {
    if (!cancel) return indexNow(req, nullptr);
    struct Job {
        IndexRequest req;
        std::atomic<bool> stop{false};
        std::promise<FrameIndex> result;
    };
    auto job = std::make_shared<Job>();
    job->req = std::move(req);
    std::future<FrameIndex> result = job->result.get_future();
    std::thread([job] {
        try {
            job->result.set_value(indexNow(job->req, &job->stop));
        } catch (...) {
            job->result.set_exception(std::current_exception());
        }
    }).detach();
    // A signal handler raises the flag and cannot wake us: look at it often.
    while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (cancel->load()) {
            job->stop = true;
            throw VideoCancelled(job->req.file->path() + ": cancelled");
        }
    }
    return result.get();
}

}  // namespace

FrameIndex indexVideoTrack(std::shared_ptr<const SourceFile> file, const Demuxer& demuxer, int stream,
                           const std::atomic<bool>* cancel, ScanProgress progress) {
    const std::string format = demuxer->iformat->name;
    // A table kept from an earlier opening of this very file costs a read of the
    // cache entry and of the file's first and last MiB; whatever is made here is
    // kept for the next opening.
    progress = listenerOr(std::move(progress));
    return cachedFrameTable(*file, format, stream, [&] {
        // MP4 and Matroska say each frame's time and key flag in their own tables:
        // the sample tables of the movie box, the block headers. Read there, a long
        // film's table costs its headers instead of a scan of every packet (a 3.6 GB
        // MP4 film: 0.03 s against 22 s, from a cold cache). What those tables
        // cannot vouch for is scanned as before.
        if (std::optional<FrameIndex> quick = quickFrameTable(*file, demuxer.get(), stream, cancel, progress))
            return std::move(*quick);
        return scanVideoTrack(
            IndexRequest{file, format, stream, demuxer->streams[stream]->avg_frame_rate, std::move(progress)}, cancel);
    });
}

}  // namespace framesift
