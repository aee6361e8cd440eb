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
};

// Writes `bytes` to a new temporary file in the folder of `fileName` and renames it
// to `fileName`, so the name never refers to a partly written file and an existing
// file is replaced only by a complete one. On failure the temporary file is
// removed and WriteError carries the system's reason and error number.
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
    std::string tempPath_;
    int fd_ = -1;
    bool committed_ = false;
};

// Removes from `folder` the temporary files writeFileAtomically and AtomicFile
// leave when the program is killed half-way: plain files named as they name them
// and last written before `before` (a file written since may be another writer's, at work).
// Anything else stays, as do files that cannot be removed. Returns how many went.
int removeStaleTemporaryFiles(const std::string& folder, std::chrono::system_clock::time_point before);

}  // namespace framesift
