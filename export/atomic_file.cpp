#include "export/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "export/picture_writer.h"

namespace framesift {

namespace {

std::string systemReason(int err) { return std::generic_category().message(err); }

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    // Closes now and reports the error: some file systems (NFS, FUSE) only tell
    // about a failed write when the file is closed.
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Removes the temporary file unless it was renamed into place.
class TemporaryName {
public:
    explicit TemporaryName(std::string path) : path_(std::move(path)) {}
    ~TemporaryName() {
        if (!committed_) ::unlink(path_.c_str());
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;

    const std::string& path() const { return path_; }
    void committed() { committed_ = true; }

private:
    std::string path_;
    bool committed_ = false;
};

std::string folderOf(const std::string& fileName) {
    auto slash = fileName.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return fileName.substr(0, slash);
}

// A hidden name that no other writer picks: extraction may run while another
// program (or a second Framesift) writes into the same folder.
std::string randomTemporaryName(const std::string& folder) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char hex[] = "0123456789abcdef";
    std::string name = folder + "/.framesift-";
    std::uint64_t r = generator();
    for (int i = 0; i < 16; ++i, r >>= 4) name += hex[r & 15];
    return name + ".part";
}

}  // namespace

void writeFileAtomically(const std::string& fileName, std::span<const std::uint8_t> bytes) {
    const std::string folder = folderOf(fileName);
    std::string tempPath;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        tempPath = randomTemporaryName(folder);
        // 0666 so the finished file gets the permissions the user's umask asks for,
        // like any file the user makes (mkstemp would leave it 0600).
        fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 100)) throw WriteError(fileName, systemReason(errno));
    }
    FileDescriptor file(fd);
    TemporaryName temp(tempPath);

    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(file.get(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw WriteError(fileName, systemReason(errno));
        }
        p += n;
        left -= std::size_t(n);
    }
    // No fsync: the promise is that the name never shows a partial picture to a
    // reader, not durability across a power cut, and a sync per frame would make
    // extraction of a long video many times slower.
    if (int err = file.close()) throw WriteError(fileName, systemReason(err));
    if (::rename(temp.path().c_str(), fileName.c_str()) != 0) throw WriteError(fileName, systemReason(errno));
    temp.committed();
}

}  // namespace framesift
