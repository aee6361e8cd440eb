#pragma once
// Checks on the files a run is about to write, made before anything is decoded:
// none of them may be a file the run reads.

#include <sys/types.h>

#include <string>
#include <vector>

namespace framesift {

// The files a run reads, known by device and inode so that another name for one
// of them (a link, a hard link, "./a/../a.mp4") is still that file.
class InputFiles {
public:
    // Names that cannot be looked at are left out: no output can be them.
    explicit InputFiles(const std::vector<std::string>& paths);
    // Throws WriteError naming `output` when it names (links followed) one of the
    // inputs. A name that does not exist yet is no input.
    void refuseAsOutput(const std::string& output) const;

private:
    struct File {
        dev_t device;
        ino_t inode;
        std::string path;
    };
    std::vector<File> files_;
};

}  // namespace framesift
