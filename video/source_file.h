#pragma once
// The one file a video file object reads. It is opened once, checked to be a file
// before anything reads it, and every later reading goes through that same open
// file: the index, the demuxer, and each reopening for a seek. Replacing or
// renaming the path meanwhile changes nothing: the frames stay the first file's.
// Messages name the user's path. Core-internal: includes FFmpeg's headers.

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>

#include "video/ffmpeg_util.h"

namespace framesift {

class SourceFile {
public:
    // Opens `path` for reading without waiting on it: a named pipe would wait for a
    // writer. Throws VideoError unless it is a regular file or a block device.
    explicit SourceFile(const std::string& path);
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    const std::string& path() const { return path_; }
    int descriptor() const { return fd_; }

    // A name under which another library opens this same open file, for those
    // that take names only: /proc/self/fd/N where the system has it, else empty.
    std::string nameOfOpenFile() const;
    // Whether the user's path still names this file (same device and inode).
    bool pathNamesThisFile() const;

private:
    std::string path_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// A demuxer reading a SourceFile through its descriptor, at a position of its own;
// formats are recognised from the bytes and the user's file name, as ffmpeg does.
class Demuxer {
public:
    // Opens the container and reads its streams' information. While `cancel` is
    // set and raised, reading stops and VideoCancelled is thrown.
    explicit Demuxer(const SourceFile& file, const std::atomic<bool>* cancel = nullptr);
    ~Demuxer();
    Demuxer(Demuxer&&) noexcept;
    Demuxer& operator=(Demuxer&&) = delete;  // the old one must close before its reader goes

    AVFormatContext* get() const { return fmt_.get(); }
    AVFormatContext* operator->() const { return fmt_.get(); }
    // Stops (nullptr) or starts watching a cancel flag.
    void watch(const std::atomic<bool>* cancel);

private:
    struct Reader;
    struct IoFree {
        void operator()(AVIOContext* io) const;
    };
    std::unique_ptr<Reader> reader_;
    std::unique_ptr<AVIOContext, IoFree> io_;  // outlives the format context that reads through it
    ff::FormatContext fmt_;
};

}  // namespace framesift
