#pragma once
// Putting a file in place whole or not at all.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "export/picture_writer.h"

namespace framesift {

struct AtomicWrite {
    // Flushes the bytes to the disk before the new file takes the name, so that even
    // a power cut leaves the old file or the new one, never an empty one. Costly:
    // for documents such as settings, not for every picture of a video.
    bool durable = false;
    // The new file's permission bits; by default what the user's umask allows.
    std::optional<unsigned> mode;
    // Whether a file already under the name is replaced. Without it the file
    // there is kept and the write fails with EEXIST, even when the file came
    // after any look the caller took.
    bool replace = true;
};

// Where a write to `fileName` lands: the name with its symbolic links followed,
// to a name that is no link (it need not exist). A link's target is read
// relative to the link's folder, as the system reads it. Throws WriteError
// naming `fileName` for a loop of links.
std::string linkTarget(const std::string& fileName);

// Writes `bytes` to a new temporary file in the folder of `fileName` and renames it
// to `fileName`, so the name never refers to a partly written file and an existing
// file is replaced only by a complete one. On failure the temporary file is
// removed and WriteError carries the system's reason and error number.
//
// A symbolic link is followed: the file is written beside the link's final target
// and renamed onto it, so the link stays a link. A character device or a named
// pipe (a terminal, /dev/null, /dev/stdout on a pipe) is written straight
// through: it cannot be replaced, and must never be. A socket or a block device
// is refused, as is a folder.
void writeFileAtomically(const std::string& fileName, std::span<const std::uint8_t> bytes,
                         const AtomicWrite& how = {});

// A file written piece by piece under a hidden temporary name in the folder of
// `fileName`, that takes that name on commit(): the same promise as
// writeFileAtomically, for a writer that makes its bytes as it goes. The
// temporary file is made at the first write (or at commit, for an empty file), so
// an encoder that fails before writing anything fails as it would in memory.
// Destroyed uncommitted (a failure, a stop, a cancel), it removes the temporary
// file. Write failures throw WriteError naming `fileName`.
class AtomicFile final : public ByteSink {
public:
    explicit AtomicFile(std::string fileName, AtomicWrite how = {});
    ~AtomicFile() override;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::string& fileName() const { return fileName_; }
    void write(std::span<const std::uint8_t> bytes) override;
    // Closes the file and renames it to its name, replacing any file there.
    void commit();

private:
    void open();

    std::string fileName_;
    AtomicWrite how_;
    std::string target_;    // fileName_ with its links followed
    std::string tempPath_;  // empty while writing straight through
    int fd_ = -1;
    bool straight_ = false;  // a device or a pipe: no temporary file, no rename
    bool committed_ = false;
};

// The bytes written to an open descriptor the caller owns, as they come: standard
// output, say. Write failures throw WriteError naming `name`.
class DescriptorSink final : public ByteSink {
public:
    DescriptorSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    void write(std::span<const std::uint8_t> bytes) override;

private:
    int fd_;
    std::string name_;
};

// Removes from `folder` the temporary files writeFileAtomically and AtomicFile
// leave when the program is killed half-way: plain files named as they name them
// and last written before `before` (a file written since may be another writer's, at work).
// Anything else stays, as do files that cannot be removed. Returns how many went.
int removeStaleTemporaryFiles(const std::string& folder, std::chrono::system_clock::time_point before);

}  // namespace framesift
