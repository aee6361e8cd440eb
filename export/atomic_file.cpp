#include "export/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "export/picture_writer.h"

namespace framesift {

namespace {

[[noreturn]] void fail(const std::string& fileName, int err) {
    throw WriteError(fileName, std::generic_category().message(err), err);
}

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

// The most one write(2) is handed. Copying a large block into the page cache at
// once costs the kernel several times what the same bytes cost in blocks of a
// few hundred kilobytes (measured with 6 MB pictures on ext4: about four times
// the system time), whether or not the block is still in the processor's cache.
constexpr std::size_t kWriteBlock = 128 << 10;

void writeAll(int fd, std::span<const std::uint8_t> bytes, const std::string& fileName) {
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, std::min(left, kWriteBlock));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(fileName, errno);
        }
        p += n;
        left -= std::size_t(n);
    }
}

// As the system counts links followed in one name before it gives up (ELOOP).
constexpr int kMaxLinks = 40;

// Gives the temporary file its name unless a file has that name already (EEXIST).
bool renameWithoutReplacing(const std::string& from, const std::string& to) {
    // RENAME_NOREPLACE where the file system has it; else a hard link, which fails
    // on an existing name too, and the temporary name removed.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

}  // namespace

std::string linkTarget(const std::string& fileName) {
    std::string path = fileName;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        if (n < 0) fail(fileName, errno);
        if (std::size_t(n) >= sizeof buf) fail(fileName, ENAMETOOLONG);
        std::string to(buf, std::size_t(n));
        path = to.starts_with('/') ? to : folderOf(path) + "/" + to;
    }
    fail(fileName, ELOOP);
}

void DescriptorSink::write(std::span<const std::uint8_t> bytes) { writeAll(fd_, bytes, name_); }

AtomicFile::AtomicFile(std::string fileName, AtomicWrite how) : fileName_(std::move(fileName)), how_(how) {}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!tempPath_.empty() && !committed_) ::unlink(tempPath_.c_str());
}

void AtomicFile::open() {
    struct stat st {};
    if (::stat(fileName_.c_str(), &st) == 0) {
        if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
            // Nothing to replace: the bytes go where the device or pipe takes them.
            // (Opening a pipe waits for its reader, as any writer of it does.)
            fd_ = ::open(fileName_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (fd_ < 0) fail(fileName_, errno);
            straight_ = true;
            return;
        }
        if (S_ISDIR(st.st_mode)) fail(fileName_, EISDIR);
        if (S_ISSOCK(st.st_mode)) throw WriteError(fileName_, "a socket, not a file");
        if (S_ISBLK(st.st_mode)) throw WriteError(fileName_, "a block device, not a file");
    }
    target_ = linkTarget(fileName_);
    const std::string folder = folderOf(target_);
    for (int attempt = 0; fd_ < 0; ++attempt) {
        std::string path = randomTemporaryName(folder);
        // 0666 so the finished file gets the permissions the user's umask asks for,
        // like any file the user makes (mkstemp would leave it 0600).
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) tempPath_ = std::move(path);
        else if (errno != EEXIST || attempt == 100) fail(fileName_, errno);
    }
    if (how_.mode && ::fchmod(fd_, mode_t(*how_.mode)) != 0) fail(fileName_, errno);
}

void AtomicFile::write(std::span<const std::uint8_t> bytes) {
    if (committed_) throw std::logic_error("a write to a file already in place");
    if (fd_ < 0) open();
    writeAll(fd_, bytes, fileName_);
}

void AtomicFile::commit() {
    if (committed_) return;
    if (fd_ < 0) open();
    // By default no fsync: the promise is that the name never shows a partial
    // picture to a reader, not durability across a power cut, and a sync per frame
    // would make extraction of a long video many times slower.
    if (how_.durable && !straight_ && ::fsync(fd_) != 0) fail(fileName_, errno);
    // Closed before the rename, and its error reported: some file systems (NFS,
    // FUSE) only tell about a failed write when the file is closed.
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) fail(fileName_, errno);
    if (!straight_ && (how_.replace ? ::rename(tempPath_.c_str(), target_.c_str()) != 0
                                    : !renameWithoutReplacing(tempPath_, target_)))
        fail(fileName_, errno);
    committed_ = true;
    if (how_.durable && !straight_) syncFolder(folderOf(target_));
}

void writeFileAtomically(const std::string& fileName, std::span<const std::uint8_t> bytes, const AtomicWrite& how) {
    AtomicFile file(fileName, how);
    file.write(bytes);
    file.commit();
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
