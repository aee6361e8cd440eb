#pragma once
// A character device of the test's own: the null device under another name in the
// test's folder. A writer that wrongly replaced devices would then replace this
// node, never the system's /dev/null.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

namespace framesift::test {

// Makes the node at `path` and opens it for writing once. False where it cannot
// be made or written (no right to make nodes; a file system mounted nodev takes
// the node but not the writing): the test then leaves the device out.
inline bool makeOwnNullDevice(const std::filesystem::path& path) {
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 || ::access(path.c_str(), W_OK) != 0) return false;
    const int fd = ::open(path.c_str(), O_WRONLY);
    return fd >= 0 && ::close(fd) == 0;
}

}  // namespace framesift::test
