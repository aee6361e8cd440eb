#include "export/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string_view>
#include <system_error>

#include "export/picture_writer.h"

namespace framesift {

namespace {

[[noreturn]] void fail(const std::string& fileName, int err) {
    throw WriteError(fileName, std::generic_category().message(err), err);
}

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

// Temporary names: the prefix, 16 lower-case hexadecimal digits, the suffix.
constexpr std::string_view kTemporaryPrefix = ".framesift-";
constexpr std::string_view kTemporarySuffix = ".part";
constexpr std::size_t kTemporaryDigits = 16;
constexpr char kHex[] = "0123456789abcdef";

// A hidden name that no other writer picks: extraction may run while another
// program (or a second Framesift) writes into the same folder.
std::string randomTemporaryName(const std::string& folder) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::string name = folder + "/" + std::string(kTemporaryPrefix);
    std::uint64_t r = generator();
    for (std::size_t i = 0; i < kTemporaryDigits; ++i, r >>= 4) name += kHex[r & 15];
    return name + std::string(kTemporarySuffix);
}

bool isTemporaryName(std::string_view name) {
    if (name.size() != kTemporaryPrefix.size() + kTemporaryDigits + kTemporarySuffix.size()) return false;
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return false;
    const std::string_view digits = name.substr(kTemporaryPrefix.size(), kTemporaryDigits);
    return digits.find_first_not_of(kHex) == std::string_view::npos;
}

// Makes the rename itself last through a power cut. Best effort: the new file is
// in place already, and a folder that cannot be synced takes nothing back.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

void writeFileAtomically(const std::string& fileName, std::span<const std::uint8_t> bytes, const AtomicWrite& how) {
    const std::string folder = folderOf(fileName);
    std::string tempPath;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        tempPath = randomTemporaryName(folder);
        // 0666 so the finished file gets the permissions the user's umask asks for,
        // like any file the user makes (mkstemp would leave it 0600).
        fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 100)) fail(fileName, errno);
    }
    FileDescriptor file(fd);
    TemporaryName temp(tempPath);
    if (how.mode && ::fchmod(file.get(), mode_t(*how.mode)) != 0) fail(fileName, errno);

    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(file.get(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(fileName, errno);
        }
        p += n;
        left -= std::size_t(n);
    }
    // By default no fsync: the promise is that the name never shows a partial
    // picture to a reader, not durability across a power cut, and a sync per frame
    // would make extraction of a long video many times slower.
    if (how.durable && ::fsync(file.get()) != 0) fail(fileName, errno);
    if (int err = file.close()) fail(fileName, err);
    if (::rename(temp.path().c_str(), fileName.c_str()) != 0) fail(fileName, errno);
    temp.committed();
    if (how.durable) syncFolder(folder);
}

int removeStaleTemporaryFiles(const std::string& folder, std::chrono::system_clock::time_point before) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    using std::chrono::nanoseconds;
    const nanoseconds limit = std::chrono::duration_cast<nanoseconds>(before.time_since_epoch());
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!isTemporaryName(entry->d_name)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        const nanoseconds written = std::chrono::seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec);
        if (written < limit && ::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace framesift
