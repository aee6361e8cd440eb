// framesift-cli: the window program's engine and writer for scripts and batches.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "export/atomic_file.h"
#include "export/extractor.h"
#include "export/frame_selection.h"
#include "export/picture_writer.h"
#include "export/index_file.h"
#include "export/output_checks.h"
#include "export/picture_pipeline.h"
#include "export/run_record.h"
#include "video/index_cache.h"
#include "video/scan_progress.h"
#include "video/stream_reader.h"
#include "video/video_file.h"

using namespace framesift;

namespace {

std::atomic<bool> g_cancel{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// The signal that stopped the run, for the exit status a shell would give it.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onInterrupt(int signal) {
    g_signal = signal;
    g_cancel = true;
    // A second Ctrl-C ends the program at once.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

// 128 + the signal, as a shell reports a program the signal ended: 130 for
// Ctrl-C, 143 for SIGTERM (what a batch system sends at its time limit).
int interruptedStatus() {
    const int signal = g_signal.load();
    return 128 + (signal ? signal : SIGINT);
}

std::string clock(double seconds) {
    const int s = int(seconds + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d:%02d", s / 60, s % 60);
    return buf;
}

void printProgress(const std::string& name, const ExtractProgress& p) {
    const double fps = p.seconds > 0 ? p.done / p.seconds : 0;
    if (p.total < 0) {  // a video read once: its length is known at its end only
        std::fprintf(stderr, "\r%s: %d frames  %.1f frames/s   ", name.c_str(), p.done, fps);
        return;
    }
    const double left = fps > 0 ? (p.total - p.done) / fps : 0;
    std::fprintf(stderr, "\r%s: %d/%d frames  %.1f frames/s  %s left   ", name.c_str(), p.done, p.total, fps,
                 clock(left).c_str());
}

// What was printed must have reached its file: output lost to a full disk, say,
// is a failure, not a success with nothing said.
int closeStandardOutput(int status) {
    const bool failed = std::ferror(stdout) != 0;
    errno = 0;
    if (std::fclose(stdout) != 0 || failed) {
        const int err = errno;
        std::fprintf(stderr, "framesift-cli: cannot write standard output%s%s\n", err ? ": " : "",
                     err ? std::strerror(err) : "");
        return 1;
    }
    return status;
}

// Everything that would stop a video of the batch at its folder or its index, said
// at once and before anything is written, rather than half-way through a batch.
bool batchFoldersAreFree(const Options& o, const std::vector<ExtractRequest>& requests) {
    bool free = true;
    auto refuse = [&](const std::string& why) {
        std::fprintf(stderr, "framesift-cli: %s\n", why.c_str());
        free = false;
    };
    std::map<std::string, const std::string*> firstInput;  // by video folder
    for (const auto& r : requests) {
        const std::string& v = r.input;
        std::string folder;
        try {
            folder = pictureFolder(o.output, v, o.naming.flat);
        } catch (const WriteError& e) {
            refuse(e.what());
            continue;
        }
        // Neither folder exists yet, so only the names can tell: the pictures of two
        // videos of one base name would be mixed in one folder, or, in one flat
        // folder, be given the same names.
        const std::string key = o.naming.flat ? baseName(v) : folder;
        if (auto [at, fresh] = firstInput.emplace(key, &v); !fresh) {
            refuse(shownInput(*at->second) + " and " + shownInput(v) + " would both write " +
                   (o.naming.flat ? "pictures of the same names into " : "into ") + folder +
                   "; extract them in separate runs or to separate folders");
            continue;
        }
        if (o.naming.flat) continue;  // the output folder's own files are the extractor's to check, by name
        std::error_code ec;
        const auto status = std::filesystem::status(folder, ec);
        if (!std::filesystem::exists(status)) continue;
        if (!std::filesystem::is_directory(status))
            refuse(folder + " is a file, not a folder");
        else if (!o.overwrite && !o.resume && o.choice.parts == 1)  // parts share the folder; a resume goes on in it
            refuse(folder + " exists; pass --overwrite (or --resume) to write into it");
    }
    // Only once each video has a folder of its own: what is in those folders, and
    // where the index goes.
    if (free) {
        for (const auto& r : requests) {
            try {
                checkExtractRequest(r);
            } catch (const std::exception& e) {
                refuse(e.what());
            }
        }
    }
    return free;
}

// Once a video: metadata that tone mapping left aside, so that a picture unlike
// what the metadata promises is explained.
void warnIgnoredPeak(const std::string& input, std::optional<double> peak) {
    if (peak)
        std::fprintf(stderr, "framesift-cli: %s: warning: the HDR metadata's peak of %g cd/m2 cannot be right; "
                             "tone mapping ignores it\n", input.c_str(), *peak);
}

int runExtract(const Options& o) {
    std::vector<ExtractRequest> requests;
    for (const auto& input : o.inputs) {
        ExtractRequest req;
        req.input = input;
        req.outputFolder = o.output;
        req.format = o.format.value_or(NamedFormat{PictureFormat::Png, ".png"});
        req.choice = o.choice;
        req.size = o.size;
        req.encoding.quality = o.quality;
        req.sharedFolder = o.choice.parts > 1;
        req.resume = o.resume;
        req.overwrite = o.overwrite;
        req.otherInputs = o.inputs;
        req.indexFile = o.indexFile;
        req.colour = o.colour;
        req.naming = o.naming;
        requests.push_back(std::move(req));
    }
    if (o.progressFd && ::fcntl(*o.progressFd, F_GETFL) < 0) {
        std::fprintf(stderr, "framesift-cli: --progress-fd %d: no file descriptor of that number is open "
                             "(see framesift-cli --help)\n", *o.progressFd);
        return 2;
    }
    if (!batchFoldersAreFree(o, requests)) return 1;

    const bool showProgress = !o.quiet && !o.progressJson && isatty(STDERR_FILENO);
    const int progressFd = o.progressFd.value_or(STDERR_FILENO);
    // One line a picture, in one write, so that lines of a pipe are never mixed.
    auto tellWritten = [&](const PictureWritten& p) {
        char head[128];
        std::snprintf(head, sizeof head, "{\"frame\":%d,\"time\":%d.%03d,\"file\":", p.frame, p.timeMs / 1000,
                      p.timeMs % 1000);
        const std::string line = head + jsonString(p.file) + ",\"done\":" + std::to_string(p.done) +
                                 ",\"total\":" + (p.total < 0 ? std::string("null") : std::to_string(p.total)) + "}\n";
        for (std::size_t at = 0; at < line.size();) {
            const ssize_t n = ::write(progressFd, line.data() + at, line.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // a reader gone: the pictures matter more than the news of them
            at += std::size_t(n);
        }
    };
    FrameExtractor extractor;
    int status = 0;
    for (const ExtractRequest& req : requests) {
        if (g_cancel) break;
        const std::string& input = req.input;
        const std::string shown = shownInput(input);
        const std::string name = baseName(input);
        try {
            ExtractResult r = extractor.run(
                req, g_cancel,
                [&](const ExtractProgress& p) {
                    if (showProgress) printProgress(name, p);
                },
                o.progressJson ? std::function<void(const PictureWritten&)>(tellWritten) : nullptr);
            if (showProgress) std::fputc('\n', stderr);
            if (r.cancelled && r.selected == 0) break;  // stopped while opening: nothing to tell of it
            warnIgnoredPeak(shown, r.ignoredPeak);
            if (r.selected == 0 && o.choice.parts > 1 && !r.noneInAnyPart) {  // a share of a few frames split many ways
                if (!o.quiet)
                    std::fprintf(stderr, "%s: part %d/%d holds no frame\n", shown.c_str(), o.choice.part,
                                 o.choice.parts);
                continue;
            }
            if (r.selected == 0) {
                std::fprintf(stderr, "framesift-cli: %s: %s\n", shown.c_str(),
                             o.choice.fromMs || o.choice.toMs ? "the range asked for holds no frame" : "holds no frame");
                status = std::max(status, 1);
                continue;
            }
            for (const auto& f : r.failures) std::fprintf(stderr, "framesift-cli: %s\n", f.c_str());
            if (!r.failures.empty()) status = std::max(status, 1);
            if (!o.quiet)
                std::fprintf(stderr, "%s: %d pictures in %s%s\n", shown.c_str(), r.written,
                             pictureFolder(o.output, input, o.naming.flat).c_str(),
                             r.kept ? (", " + std::to_string(r.kept) + " kept").c_str() : "");
            if (r.skippedPictures)  // as ffmpeg goes on past them, and so does the exit status
                std::fprintf(stderr, "%s: %d damaged picture%s skipped\n", shown.c_str(), r.skippedPictures,
                             r.skippedPictures == 1 ? "" : "s");
        } catch (const WriteError& e) {
            if (showProgress) std::fputc('\n', stderr);
            std::fprintf(stderr, "framesift-cli: %s\n", e.what());
            status = std::max(status, 1);
            // A full or read-only disk fails the next video as well.
            if (e.diskFailure()) break;
        } catch (const FrameChoiceError& e) {
            // A frame the video does not have was asked for: the command line's fault.
            if (showProgress) std::fputc('\n', stderr);
            std::fprintf(stderr, "framesift-cli: %s\n", e.what());
            status = 2;
        } catch (const std::exception& e) {
            if (showProgress) std::fputc('\n', stderr);
            std::fprintf(stderr, "framesift-cli: %s\n", e.what());
            status = std::max(status, 1);
        }
    }
    if (g_cancel) {
        std::fprintf(stderr, "framesift-cli: interrupted\n");
        return interruptedStatus();
    }
    return status;
}

// Opens a video, watching for Ctrl-C; false when that stopped the opening (said so).
bool openVideo(VideoFile& v, const std::string& path) {
    try {
        return v.OpenFile(path, &g_cancel);
    } catch (const VideoCancelled&) {
        std::fprintf(stderr, "framesift-cli: interrupted\n");
        return false;
    }
}

int runInfo(const Options& o) {
    VideoFile v;
    if (!openVideo(v, o.inputs.front())) return interruptedStatus();
    if (o.json) {
        std::fputs(infoJson(v.Facts()).c_str(), stdout);
    } else {
        for (const auto& r : factFields(v.Facts())) std::printf("%-18s %s\n", r.key, r.value.c_str());
    }
    return 0;
}

// Whether `name` is (links followed) the file this program's standard output is
// open on, as /dev/stdout is: written into as it is, as "-" is, whatever its kind.
bool isStandardOutput(const std::string& name) {
    if (name == "-") return true;
    struct stat out {}, st {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(name.c_str(), &st) == 0 && out.st_dev == st.st_dev &&
           out.st_ino == st.st_ino;
}

// Where `frame` may put its picture: never over the video, never over a picture
// already there without --overwrite, never in place of a device or a pipe (those
// are written straight through). False when refused, said so.
bool frameOutputIsFree(const Options& o) {
    if (o.output == "-") return true;  // standard output, as it is
    try {
        InputFiles(o.inputs).refuseAsOutput(o.output);
    } catch (const WriteError& e) {
        std::fprintf(stderr, "framesift-cli: %s\n", e.what());
        return false;
    }
    std::error_code ec;
    const auto status = std::filesystem::status(o.output, ec);  // links followed
    if (std::filesystem::is_directory(status)) {
        std::fprintf(stderr, "framesift-cli: %s is a folder, not a file\n", o.output.c_str());
        return false;
    }
    if (std::filesystem::is_regular_file(status) && !o.overwrite && !isStandardOutput(o.output)) {
        std::fprintf(stderr, "framesift-cli: %s exists; pass --overwrite to replace it\n", o.output.c_str());
        return false;
    }
    return true;
}

// The frame `frame` writes, from a video read once: read up to it, as a seek in
// the file would find it. -1 with the frame in `frame` (empty: none there), else
// the exit status, said.
int readFrameOnce(const Options& o, VideoFrame& frame) {
    const std::string& input = o.inputs.front();
    std::optional<StreamReader> video;
    try {
        video.emplace(input, o.colour, &g_cancel);
    } catch (const VideoCancelled&) {
        std::fprintf(stderr, "framesift-cli: interrupted\n");
        return interruptedStatus();
    }
    warnIgnoredPeak(shownInput(input), video->facts().peakIgnoredBy(o.colour.toneMap));
    if (o.number) {
        while (!g_cancel && !(frame = video->next()).empty() && frame.number() < *o.number) {
        }
        if (!g_cancel && (frame.empty() || *o.number < 1)) {
            std::fprintf(stderr, "framesift-cli: --number %d: %s has frames 1 to %d\n", *o.number,
                         shownInput(input).c_str(), video->frameCount());
            return 2;
        }
    } else {
        // The last frame at or before the time; the first for an earlier one.
        const MediaTime at = MediaTime::fromMs(*o.atMs);
        for (VideoFrame f; !g_cancel && !(f = video->next()).empty();) {
            if (!frame.empty() && video->time() > at) break;
            frame = std::move(f);
        }
    }
    if (g_cancel) {
        std::fprintf(stderr, "framesift-cli: interrupted\n");
        return interruptedStatus();
    }
    return -1;
}

int runFrame(const Options& o) {
    std::optional<NamedFormat> format = o.format;
    if (!format) {
        format = pictureFormatByName(std::filesystem::path(o.output).extension().string());
        if (!format) {
            std::fprintf(stderr, "framesift-cli: cannot tell the format of %s; use -f\n", o.output.c_str());
            return 2;
        }
    }
    if (!frameOutputIsFree(o)) return 1;
    VideoFrame frame;
    if (readOnce(inputKind(o.inputs.front()))) {
        if (const int status = readFrameOnce(o, frame); status >= 0) return status;
    } else {
        VideoFile v;
        v.SetColourSettings(o.colour);
        if (!openVideo(v, o.inputs.front())) return interruptedStatus();
        if (o.number) {
            if (*o.number < 1 || *o.number > v.FrameCount()) {
                std::fprintf(stderr, "framesift-cli: --number %d: %s has frames 1 to %d\n", *o.number,
                             o.inputs.front().c_str(), v.FrameCount());
                return 2;
            }
            v.SeekFrame(*o.number);
        } else {
            v.SeekTime(MediaTime::fromMs(*o.atMs));
        }
        warnIgnoredPeak(o.inputs.front(), v.Facts().peakIgnoredBy(o.colour.toneMap));
        frame = v.ReadFrame();
    }
    if (frame.empty()) {
        std::fprintf(stderr, "framesift-cli: %s: no picture there\n", shownInput(o.inputs.front()).c_str());
        return 1;
    }
    const auto encoder = makeEncoder(format->format, EncoderOptions{o.quality});
    const VideoFrame picture = o.size.applyTo(frame);
    const bool toStandardOutput = isStandardOutput(o.output);
    if (toStandardOutput) {
        DescriptorSink out(STDOUT_FILENO, "standard output");
        encodePicture(*encoder, picture, "standard output", out);
    } else {
        // Without --overwrite, a file that appeared meanwhile is kept all the same.
        AtomicWrite how;
        how.replace = o.overwrite;
        AtomicFile file(o.output, how);
        encodePicture(*encoder, picture, o.output, file);
        file.commit();
    }
    if (!o.quiet)
        std::fprintf(stderr, "frame %d at %d ms -> %s\n", frame.number(), frame.timeMs(),
                     toStandardOutput ? "standard output" : o.output.c_str());
    return 0;
}

// An input read once, in order, asked for what needs the whole video first: said
// in one line, before anything is read or written. False when refused.
bool readOnceInputsFit(const Options& o) {
    const std::string need = wholeVideoNeed(o);
    if (need.empty()) return true;
    for (const std::string& input : o.inputs) {
        const InputKind kind = inputKind(input);
        if (!readOnce(kind)) continue;
        std::fprintf(stderr, "framesift-cli: %s: cannot seek: %s\n",
                     kind == InputKind::StandardInput ? "standard input" : shownInput(input).c_str(), need.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    keepPictureBuffersInHeap();
    std::vector<std::string> args(argv + 1, argv + argc);
    Options o;
    try {
        o = parseOptions(args);
    } catch (const UsageError& e) {
        // One line, for a script's log as much as for a person.
        std::fprintf(stderr, "framesift-cli: %s (see framesift-cli --help)\n", e.what());
        return 2;
    }
    if (o.command == Command::Help) {
        std::fputs(helpText().c_str(), stdout);
        return closeStandardOutput(0);
    }
    if (o.command == Command::Version) {
        std::fputs("framesift-cli " FRAMESIFT_VERSION "\n", stdout);
        return closeStandardOutput(0);
    }
    if (!readOnceInputsFit(o)) return 2;
    if (o.noIndexCache) framesift::setIndexCacheEnabled(false);
    // A video that must be read whole before its first frame (no quick table, none
    // kept) can take minutes: say how far that has come, where a person watches.
    if (!o.quiet && !o.progressJson && isatty(STDERR_FILENO))
        framesift::setScanProgress([](int percent) {
            if (percent < 100)
                std::fprintf(stderr, "\rIndexing %d %%", percent);
            else
                std::fputs("\r\033[K", stderr);
        });
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    try {
        switch (o.command) {
        case Command::Extract: return runExtract(o);
        case Command::Info: return closeStandardOutput(runInfo(o));
        case Command::Frame: return closeStandardOutput(runFrame(o));
        case Command::Help:
        case Command::Version: break;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "framesift-cli: %s\n", e.what());
        return 1;
    }
    return 0;
}
