#include "video/source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "video/ffmpeg_check.h"

namespace framesift {

namespace {

// What a path that is not a video's kind of file is, in words.
const char* kindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    return "an unknown kind of file";
}

// libavformat reads in blocks of this size from its own files too.
constexpr int kIoBufferSize = 32 * 1024;

}  // namespace

SourceFile::SourceFile(const std::string& path) : path_(path) {
    auto refuse = [&](mode_t mode) {
        if (!S_ISREG(mode) && !S_ISBLK(mode))
            fail(path, std::string("cannot open: ") + kindOfFile(mode) + ", not a video file");
    };
    // Look before opening: opening a named pipe disturbs its writer, and a device may
    // act on being opened.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) refuse(st.st_mode);
    // O_NONBLOCK: should a pipe take the file's place meanwhile, opening it must not
    // wait for a writer; the open file is checked again.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) fail(path, "cannot open: " + ff::errorString(AVERROR(errno)));
    if (::fstat(fd_, &st) != 0) st.st_mode = 0;
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        ::close(fd_);
        refuse(st.st_mode);
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    device_ = st.st_dev;
    inode_ = st.st_ino;
}

SourceFile::~SourceFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::string SourceFile::nameOfOpenFile() const {
    const std::string name = "/proc/self/fd/" + std::to_string(fd_);
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) return {};
    return name;
}

bool SourceFile::pathNamesThisFile() const {
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

struct Demuxer::Reader {
    int fd;
    int64_t pos = 0;
    const std::atomic<bool>* cancel = nullptr;

    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }

    static int read(void* opaque, uint8_t* buf, int size) {
        auto* r = static_cast<Reader*>(opaque);
        if (r->cancelled()) return AVERROR_EXIT;
        ssize_t n;
        do {
            n = ::pread(r->fd, buf, size_t(size), r->pos);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR_EOF;
        r->pos += n;
        return int(n);
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* r = static_cast<Reader*>(opaque);
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE || whence == SEEK_END) {
            // The size now: a file still being written has grown.
            const off_t size = ::lseek(r->fd, 0, SEEK_END);
            if (size < 0) return AVERROR(errno);
            if (whence == AVSEEK_SIZE) return size;
            offset += size;
        } else if (whence == SEEK_CUR) {
            offset += r->pos;
        } else if (whence != SEEK_SET) {
            return AVERROR(EINVAL);
        }
        if (offset < 0) return AVERROR(EINVAL);
        r->pos = offset;
        return offset;
    }

    static int interrupted(void* opaque) { return static_cast<Reader*>(opaque)->cancelled(); }
};

void Demuxer::IoFree::operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
}

Demuxer::Demuxer(const SourceFile& file, const std::atomic<bool>* cancel)
    : reader_(std::make_unique<Reader>(Reader{file.descriptor(), 0, cancel})) {
    const std::string& path = file.path();
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) throw std::bad_alloc();
    io_.reset(avio_alloc_context(buffer, kIoBufferSize, 0, reader_.get(), &Reader::read, nullptr, &Reader::seek));
    if (!io_) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) throw std::bad_alloc();
    raw->pb = io_.get();
    raw->interrupt_callback = {&Reader::interrupted, reader_.get()};
    // The user's name goes with the bytes: some formats are told by the extension,
    // as ffmpeg tells them. (On failure the context is freed, not the reader.)
    check(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), path, "cannot open");
    fmt_.reset(raw);
    check(avformat_find_stream_info(fmt_.get(), nullptr), path, "cannot read stream information");
}

Demuxer::~Demuxer() = default;
Demuxer::Demuxer(Demuxer&&) noexcept = default;

void Demuxer::watch(const std::atomic<bool>* cancel) { reader_->cancel = cancel; }

}  // namespace framesift
