#include "export/extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "export/atomic_file.h"
#include "export/frame_messages.h"
#include "export/index_file.h"
#include "export/output_checks.h"
#include "export/run_record.h"
#include "export/picture_pipeline.h"
#include "video/ffmpeg_util.h"
#include "video/stream_reader.h"
#include "video/video_file.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace framesift {

FrameExtractor::FrameExtractor(int workers)
    : workers_(workers > 0 ? workers : std::max(1, int(std::thread::hardware_concurrency()))) {}

namespace {

// The frame and time of each picture handed to the writers, until it is on disk
// and reported; the writers' threads take them back.
class PendingPictures {
public:
    void add(const std::string& file, int frame, int timeMs) {
        const std::lock_guard<std::mutex> lock(mutex_);
        pending_[file] = {frame, timeMs};
    }
    // The frame and time of `file`, now on disk; nothing for a file not handed over.
    std::optional<std::pair<int, int>> take(const std::string& file) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = pending_.find(file);
        if (it == pending_.end()) return std::nullopt;
        const std::pair<int, int> frameAndTime = it->second;
        pending_.erase(it);
        return frameAndTime;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::pair<int, int>> pending_;
};

IndexRow rowOf(const VideoFrame& frame, const std::string& file, std::pair<int, int> timeBase, bool key) {
    const AVFrame* f = frame.avFrame();
    IndexRow row;
    row.file = file;
    row.frame = frame.number();
    row.timeMs = frame.timeMs();
    const int64_t pts = f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp;
    if (pts != AV_NOPTS_VALUE) row.pts = pts;
    std::tie(row.timeBaseNum, row.timeBaseDen) = timeBase;
    row.key = key;
    row.pictureType = av_get_picture_type_char(f->pict_type);
    return row;
}

IndexRow rowOf(const VideoFile& video, const VideoFrame& frame, const std::string& file,
               const std::vector<char>& decodedKeys) {
    return rowOf(frame, file, video.TimeBase(),
                 decodedKeys.empty() ? video.IsKeyFrame(frame.number()) : decodedKeys[std::size_t(frame.number())] != 0);
}

bool fileExists(const std::string& name) {
    std::error_code ec;
    return std::filesystem::is_regular_file(name, ec);
}

// A size the format cannot hold would fail every picture alike: refused once,
// naming the limit, before anything is decoded or made.
void checkOutputSize(const ExtractRequest& request, int width, int height) {
    if (width <= 0 || height <= 0) return;
    std::string folder = request.input;  // where the video's name makes no folder, that is said later
    try {
        folder = pictureFolder(request.outputFolder, request.input, request.naming.flat);
    } catch (const WriteError&) {
    }
    std::pair<int, int> size;
    try {
        size = request.size.of(width, height);
    } catch (const PictureSizeError& e) {
        throw WriteError(folder, e.what());
    }
    checkPictureSize(request.format.format, size.first, size.second, request.colour.depth, folder);
}

long long modifiedNs(const struct stat& st) { return (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec; }

// When the record of the folder was written, in ns since the epoch; nothing without one.
std::optional<long long> recordWritten(const std::string& recordFile) {
    struct stat st {};
    if (::stat(recordFile.c_str(), &st) != 0) return std::nullopt;
    return modifiedNs(st);
}

// Whether a resumed run keeps the picture `name`: one that is there, and made since
// the folder's record was written. The record is rewritten only when the settings
// change, so an older picture was made with other settings (a run with
// --overwrite that did not choose it left it there), and is made again.
bool keeps(const std::string& name, std::optional<long long> recordTime) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (!recordTime || modifiedNs(st) >= *recordTime);
}

// A temporary file of another run at work into a shared folder is renamed within
// moments of being made; one this old is a killed run's.
constexpr auto kSharedFolderGrace = std::chrono::minutes(1);

// The video opened once more, as a plain file: for its identity, and to see at the
// end whether it was cut short meanwhile.
struct VideoDescriptor {
    int fd = -1;
    explicit VideoDescriptor(const std::string& path) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) close();
    }
    ~VideoDescriptor() { close(); }
    VideoDescriptor(const VideoDescriptor&) = delete;
    VideoDescriptor& operator=(const VideoDescriptor&) = delete;
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

std::string readSmallFile(const std::string& name) {
    std::string text;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < 65536;) text.append(buf, std::size_t(n));
    ::close(fd);
    return text;
}

// Whether `name` is one a picture of ours is written under: Frame<n>.<extension>.
bool isPictureName(std::string_view name) {
    if (!name.starts_with("Frame")) return false;
    name.remove_prefix(5);
    const auto dot = name.find('.');
    if (dot == 0 || dot == std::string_view::npos) return false;
    if (name.substr(0, dot).find_first_not_of("0123456789") != std::string_view::npos) return false;
    const auto format = pictureFormatByName(name.substr(dot));
    return format && format->extension == name.substr(dot);
}

bool holdsPictures(const std::string& folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (isPictureName(it->path().filename().string())) return true;
    return false;
}

// The record in a video folder; in a folder the videos share, each video's own.
std::string recordFileOf(const ExtractRequest& request, const std::string& folder) {
    if (request.naming.flat) return folder + "/.framesift-run." + baseName(request.input) + ".json";
    return folder + "/" + std::string(kRunRecordName);
}

// Refuses a video folder whose pictures were made otherwise than `now` says.
void checkRecordedRun(const ExtractRequest& request, const std::string& folder, const RunRecord& now) {
    if (request.overwrite || !folderExists(folder)) return;
    const std::string hint = request.resume ? "; pass --overwrite instead of --resume to make them all again"
                                            : "; pass --overwrite to make them all again";
    const std::string text = readSmallFile(recordFileOf(request, folder));
    if (text.empty()) {
        if (!request.naming.flat && holdsPictures(folder))
            throw RunMismatchError(folder + ": no record says what made its pictures (an earlier version wrote them)" +
                                   hint);
        return;
    }
    const auto then = parseRunRecord(text);
    if (!then) throw RunMismatchError(recordFileOf(request, folder) + ": not a record this version can read" + hint);
    if (const std::string diff = runRecordDifference(*then, now); !diff.empty())
        throw RunMismatchError(folder + ": " + diff + hint);
}

std::optional<VideoIdentity> identityOf(const ExtractRequest& request, const VideoDescriptor& video) {
    if (video.fd < 0) return std::nullopt;
    return identifyVideo(video.fd, request.input);
}

std::vector<std::string> inputsOf(const ExtractRequest& request) {
    std::vector<std::string> inputs = request.otherInputs;
    inputs.push_back(request.input);
    return inputs;
}

}  // namespace

void checkExtractRequest(const ExtractRequest& request) {
    if (!request.indexFile.empty()) checkIndexTarget(request.indexFile, inputsOf(request));
    // A pipe is not opened before its reading: a reader that came and went would
    // leave its writer nobody to write to. What is read once has no record either.
    if (readOnce(inputKind(request.input))) return;
    const VideoDescriptor video(request.input);
    if (const auto identity = identityOf(request, video))
        checkRecordedRun(request, pictureFolder(request.outputFolder, request.input, request.naming.flat),
                         runRecordOf(*identity, request));
}

ExtractResult FrameExtractor::run(const ExtractRequest& request, const std::atomic<bool>& cancel,
                                  const std::function<void(const ExtractProgress&)>& progress,
                                  const std::function<void(const PictureWritten&)>& written) const {
    if (readOnce(inputKind(request.input))) return runOnce(request, cancel, progress, written);
    const auto started = std::chrono::system_clock::now();
    if (!request.indexFile.empty()) checkIndexTarget(request.indexFile, inputsOf(request));
    VideoFile video;
    video.SetColourSettings(request.colour);
    try {
        video.OpenFile(request.input, &cancel);
    } catch (const VideoCancelled&) {
        ExtractResult cancelled;
        cancelled.cancelled = true;
        return cancelled;
    }
    checkOutputSize(request, video.FrameWidth(), video.FrameHeight());
    const VideoDescriptor source(request.input);
    const std::optional<VideoIdentity> identity = identityOf(request, source);
    std::optional<RunRecord> record;
    if (identity) record = runRecordOf(*identity, request);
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
    const FrameTable table{video.FrameCount(), [&](int n) { return video.ExactFrameTime(n); }, isKey,
                           video.VideoDuration()};
    auto nameOf = [&](int n) {
        return pictureFolder(request.outputFolder, request.input, request.naming.flat) + "/" +
               pictureFileName(request.naming.pattern, request.input, n, video.FrameTime(n), request.format.extension);
    };
    FramePlan plan;
    try {
        plan = planFrames(request.choice, table);
        // A name of one frame only: two frames of the choice, in whichever part,
        // must not meet under one name. Plain frame numbers never do.
        if (request.naming.pattern != kDefaultNamePattern) {
            FrameChoice whole = request.choice;
            whole.part = whole.parts = 1;
            std::unordered_map<std::string, int> named;
            for (const int n : planFrames(whole, table).frames)
                if (const auto [at, fresh] = named.emplace(nameOf(n), n); !fresh)
                    throw FrameChoiceError("--name " + request.naming.pattern + " gives frames " +
                                           std::to_string(at->second) + " and " + std::to_string(n) + " one name, " +
                                           at->first + "; put {frame} in it");
        }
    } catch (const FrameChoiceError& e) {
        throw FrameChoiceError(shownInput(request.input) + ": " + e.what());
    }

    ExtractResult result;
    const bool scene = request.choice.chooser == FrameChooser::Scene;
    result.selected = scene ? 0 : int(plan.frames.size());
    result.noneInAnyPart = plan.noneInAnyPart;
    if (plan.frames.empty()) {  // nothing to write: no empty folder either, but an empty index
        if (!request.indexFile.empty()) writeIndexFile(request, video.Facts(), {});
        return result;
    }

    const std::string folder = pictureFolder(request.outputFolder, request.input, request.naming.flat);
    if (record) checkRecordedRun(request, folder, *record);
    // The record of the pictures a resumed run may keep (checkRecordedRun found it right).
    const std::string recordFile = recordFileOf(request, folder);
    const std::optional<long long> recordTime = recordWritten(recordFile);
    if (folderExists(folder)) {
        const InputFiles inputs(inputsOf(request));
        for (int n : plan.frames) inputs.refuseAsOutput(nameOf(n));
        // The output folder is no folder of the run's own: a file under one of
        // its names is someone's, kept unless the run was told otherwise.
        if (request.naming.flat && !request.overwrite && !request.resume && !request.sharedFolder)
            for (int n : plan.frames)
                if (std::error_code ec; std::filesystem::exists(nameOf(n), ec))
                    throw WriteError(nameOf(n), "exists; pass --overwrite (or --resume) to write over it");
        // What a run killed half-way left in this folder; ours, older than this run.
        removeStaleTemporaryFiles(folder, request.sharedFolder ? started - kSharedFolderGrace : started);
    }
    // The folders and the record, made when the first picture is about to be written.
    bool folderReady = false;
    auto prepareFolder = [&] {
        if (folderReady) return;
        std::error_code ec;
        std::filesystem::create_directories(request.outputFolder, ec);
        if (ec) throw WriteError(request.outputFolder, ec.message(), ec.value());
        createFolder(folder);
        // The parts of a split run write the same record: one already there is left be.
        if (record) {
            const std::string text = runRecordText(*record);
            if (readSmallFile(recordFile) != text)
                writeFileAtomically(recordFile,
                                    std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        }
        folderReady = true;
    };

    const bool wantRows = !request.indexFile.empty();

    // The frames to decode, in order: for shots, those that only give the first
    // scores their history, then the planned ones; a resumed run without an index
    // passes over the pictures it keeps without decoding them.
    std::vector<int> visit;
    if (plan.historyFrom > 0)
        for (int n = plan.historyFrom; n < plan.frames.front(); ++n) visit.push_back(n);
    const std::size_t firstPlanned = visit.size();
    for (int n : plan.frames) {
        if (request.resume && !scene && !wantRows && keeps(nameOf(n), recordTime)) {
            ++result.kept;
            continue;
        }
        visit.push_back(n);
    }
    if (request.choice.chooser == FrameChooser::KeyFrames && decodedKeys.empty()) video.SetKeyFramesOnly(true);

    std::vector<IndexRow> rows;
    int skipped = 0;
    SceneScore scores;
    // The frame and time of each picture handed over, until it is on disk (kept
    // alive as long as the pipeline that reports it).
    PendingPictures pending;
    std::atomic<int> keptSoFar{result.kept};
    // Stops at a failure of the disk itself: every later picture would fail the
    // same way. The pictures before it are written, none after it.
    PicturePipeline pictures(PicturePipeline::diskFailure, workers_, &cancel, request.encoding);
    if (written)
        pictures.onWritten([&](const std::string& file, int onDisk) {
            if (const auto frameAndTime = pending.take(file))
                written({frameAndTime->first, frameAndTime->second, file, onDisk + keptSoFar.load(),
                         scene ? -1 : int(plan.frames.size())});
        });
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
                    result.failures.push_back(FrameNotDecodedMessage(shownInput(request.input), n));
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
            const bool keep = request.resume && keeps(name, recordTime);
            if (wantRows) rows.push_back(rowOf(video, frame, name, decodedKeys));
            if (keep) {
                ++result.kept;
                ++keptSoFar;
            } else {
                prepareFolder();
                if (written) pending.add(name, n, frame.timeMs());
                pictures.write(request.format.format, request.size.applyTo(frame), name);
            }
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
            writeIndexFile(request, video.Facts(), rows);
        } catch (const WriteError&) {
            if (!pictures.failure()) throw;  // the disk's failure is the news, and says it all
        }
    }
    if (const WriteError* disk = pictures.failure()) throw *disk;
    // A file cut short in place ends the stream early, as damage at its end would:
    // the frames after the cut were never read, which is a failure, not a skip.
    if (identity) {
        struct stat st {};
        if (::fstat(source.fd, &st) != 0)
            throw VideoError(request.input + ": cannot read: " + std::strerror(errno));
        if (st.st_size < identity->size)
            throw VideoError(request.input + ": the file shrank while it was read (" + std::to_string(identity->size) +
                             " bytes at the start, " + std::to_string(st.st_size) + " now)");
    }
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

// A video read once, in order: each frame is chosen as it comes (FrameStream),
// with the one after it known, and written as the file's would be. No run record
// is written: nothing identifies what a pipe held.
ExtractResult FrameExtractor::runOnce(const ExtractRequest& request, const std::atomic<bool>& cancel,
                                      const std::function<void(const ExtractProgress&)>& progress,
                                      const std::function<void(const PictureWritten&)>& written) const {
    const auto started = std::chrono::system_clock::now();
    if (!request.indexFile.empty()) checkIndexTarget(request.indexFile, inputsOf(request));
    ExtractResult result;
    std::optional<StreamReader> video;
    try {
        video.emplace(request.input, request.colour, &cancel);
    } catch (const VideoCancelled&) {
        result.cancelled = true;
        return result;
    }
    checkOutputSize(request, video->width(), video->height());
    const std::string folder = pictureFolder(request.outputFolder, request.input, request.naming.flat);
    if (folderExists(folder)) removeStaleTemporaryFiles(folder, started);
    bool folderReady = false;
    auto prepareFolder = [&] {
        if (folderReady) return;
        std::error_code ec;
        std::filesystem::create_directories(request.outputFolder, ec);
        if (ec) throw WriteError(request.outputFolder, ec.message(), ec.value());
        createFolder(folder);
        // A record there tells what made the pictures before, which these are not:
        // a run resumed later must not keep them as its own.
        std::filesystem::remove(recordFileOf(request, folder), ec);
        folderReady = true;
    };
    const bool scene = request.choice.chooser == FrameChooser::Scene;
    const bool wantRows = !request.indexFile.empty();
    const InputFiles inputs(inputsOf(request));
    std::unordered_map<std::string, int> named;  // each name of the run, and its frame

    std::vector<IndexRow> rows;
    SceneScore scores;
    PendingPictures pending;
    PicturePipeline pictures(PicturePipeline::diskFailure, workers_, &cancel, request.encoding);
    if (written)
        pictures.onWritten([&](const std::string& file, int onDisk) {
            if (const auto frameAndTime = pending.take(file))
                written({frameAndTime->first, frameAndTime->second, file, onDisk, -1});
        });
    FrameStream choose(request.choice);
    bool readToEnd = false;
    try {
        const auto t0 = std::chrono::steady_clock::now();
        auto lastReport = t0;
        int looked = 0;
        // The total is known only at the end.
        auto report = [&](bool force) {
            if (!progress) return;
            const auto now = std::chrono::steady_clock::now();
            if (!force && now - lastReport < std::chrono::milliseconds(250)) return;
            lastReport = now;
            progress({scene ? looked : pictures.written(), -1, std::chrono::duration<double>(now - t0).count()});
        };
        VideoFrame frame = video->next();
        MediaTime time = video->time();
        bool key = video->key();
        bool firstLooked = true;
        while (!frame.empty() && !cancel && !pictures.stopped() && !choose.finished()) {
            VideoFrame after = video->next();
            const std::optional<MediaTime> afterTime = after.empty() ? std::nullopt : std::optional(video->time());
            const bool take = choose.take(frame.number(), time, key, afterTime, after.empty() ? video->durationMs() : 0);
            if (take) {
                ++looked;
                bool write = true;
                if (scene) {
                    const double score = scores.next(frame);
                    write = firstLooked || score > request.choice.sceneThreshold;
                }
                firstLooked = false;
                if (write) {
                    const int n = frame.number();
                    ++result.selected;
                    const std::string name =
                        folder + "/" +
                        pictureFileName(request.naming.pattern, request.input, n, frame.timeMs(),
                                        request.format.extension);
                    if (const auto [at, fresh] = named.emplace(name, n); !fresh)
                        throw FrameChoiceError(shownInput(request.input) + ": --name " + request.naming.pattern + " gives frames " +
                                               std::to_string(at->second) + " and " + std::to_string(n) +
                                               " one name, " + name + "; put {frame} in it");
                    inputs.refuseAsOutput(name);
                    if (request.naming.flat && !request.overwrite && !request.sharedFolder)
                        if (std::error_code ec; std::filesystem::exists(name, ec))
                            throw WriteError(name, "exists; pass --overwrite to write over it");
                    if (wantRows) rows.push_back(rowOf(frame, name, video->timeBase(), key));
                    prepareFolder();
                    if (written) pending.add(name, n, frame.timeMs());
                    pictures.write(request.format.format, request.size.applyTo(frame), name);
                }
            }
            frame = std::move(after);
            time = afterTime.value_or(MediaTime());
            key = video->key();
            report(false);
        }
        readToEnd = frame.empty();
        pictures.finish();
        report(true);
    } catch (const VideoCancelled&) {
        pictures.finish();
    } catch (...) {
        pictures.finish();  // the pictures handed over are written or dropped before the news
        if (wantRows) {
            std::erase_if(rows, [](const IndexRow& r) { return !fileExists(r.file); });
            try {
                writeIndexFile(request, video->facts(), rows);
            } catch (const WriteError&) {
            }
        }
        throw;
    }
    if (wantRows) {
        std::erase_if(rows, [](const IndexRow& r) { return !fileExists(r.file); });
        try {
            writeIndexFile(request, video->facts(), rows);
        } catch (const WriteError&) {
            if (!pictures.failure()) throw;
        }
    }
    if (const WriteError* disk = pictures.failure()) throw *disk;
    if (readToEnd && !cancel) {
        try {
            choose.finish(video->frameCount(), video->durationMs());
        } catch (const FrameChoiceError& e) {
            throw FrameChoiceError(shownInput(request.input) + ": " + e.what());
        }
    }
    result.failures = pictures.failures();
    result.written = pictures.written();
    result.cancelled = cancel;
    result.skippedPictures = video->skippedPictures();
    result.ignoredPeak = video->facts().peakIgnoredBy(request.colour.toneMap);
    return result;
}

}  // namespace framesift
