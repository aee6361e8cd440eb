#pragma once
// A video file as it is at one moment: where it lives (device and inode), its
// size, its modification time and a SHA-256 of its first and last MiB. Two looks
// that agree say, cheaply, that the file is very likely unchanged: what was
// computed from it (a frame table, the pictures of a run) still holds.

#include <cstdint>
#include <string>

namespace framesift {

struct VideoIdentity {
    long long size = 0;
    long long modifiedNs = 0;  // since the epoch
    std::string sha256;        // of the first MiB, then the last MiB (the whole file up to 2 MiB), in hex
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const VideoIdentity&) const = default;
};

// From an open descriptor of the file. Throws VideoError naming `path` when the
// file cannot be read.
VideoIdentity identifyVideo(int fd, const std::string& path);

}  // namespace framesift
