/*
 * Identifies a video file by its device, inode, size and modification time in nanoseconds, with a
 * SHA-256 of its bytes written as 64 lowercase hex digits. A file of up to 2 MiB is hashed whole.
 * A larger file is hashed only over its first and last MiB, so no file needs more than 2 MiB read.
 */
#include "video/file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "video/video_file.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

namespace framesift {

namespace {

constexpr long long kMiB = 1 << 20;

struct ShaFree {
    void operator()(AVSHA* sha) const { av_free(sha); }
};

[[noreturn]] void cannotRead(const std::string& path, int err) {
    throw VideoError(path + ": cannot read: " + std::strerror(err));
}

// Hashes `length` bytes of `fd` from `offset`; fewer where the file ends sooner.
void hashRange(AVSHA* sha, int fd, long long offset, long long length, const std::string& path) {
    std::array<std::uint8_t, 64 * 1024> buf;
    while (length > 0) {
        // pread reads at an explicit offset and leaves the descriptor's own position alone; each
        // pass reads at most the buffer's 64 KiB.
        const ssize_t n = ::pread(fd, buf.data(), std::size_t(std::min<long long>(length, buf.size())), off_t(offset));
        // A read interrupted by a signal is retried at the same offset.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) cannotRead(path, errno);
        // End of file before `length` ran out: only the bytes that exist are hashed.
        if (n == 0) return;
        av_sha_update(sha, buf.data(), unsigned(n));
        offset += n;
        length -= n;
    }
}

}  // namespace

VideoIdentity identifyVideo(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) cannotRead(path, errno);
    VideoIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    // Seconds and nanoseconds of the modification time are joined into one count of nanoseconds.
    id.modifiedNs = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    std::unique_ptr<AVSHA, ShaFree> sha(av_sha_alloc());
    if (!sha) throw std::bad_alloc();
    av_sha_init(sha.get(), 256);
    // A file of exactly 2 MiB is hashed whole. A 5 MiB file has bytes 0 to 1 MiB and 4 to 5 MiB
    // hashed.
    if (id.size <= 2 * kMiB) {
        hashRange(sha.get(), fd, 0, id.size, path);
    } else {
        hashRange(sha.get(), fd, 0, kMiB, path);
        hashRange(sha.get(), fd, id.size - kMiB, kMiB, path);
    }
    std::uint8_t digest[32];
    av_sha_final(sha.get(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::uint8_t b : digest) {
        // The high nibble is written first, so byte 0x3f becomes "3f".
        id.sha256 += kHex[b >> 4];
        id.sha256 += kHex[b & 15];
    }
    return id;
}

}  // namespace framesift
