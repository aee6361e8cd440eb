/*
 * Records each input that stat can reach by device and inode, then throws when an output name
 * resolves to one of them, so a run never writes over a video it reads.
 */
#include "export/output_checks.h"

#include <sys/stat.h>

#include "export/picture_writer.h"
#include "video/stream_reader.h"

namespace framesift {

InputFiles::InputFiles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        // A file: URL reads a local file like any path.
        const std::string local = fileUrlPath(path).value_or(path);
        struct stat st {};
        if (::stat(local.c_str(), &st) == 0) files_.push_back({st.st_dev, st.st_ino, path});
    }
}

void InputFiles::refuseAsOutput(const std::string& output) const {
    struct stat st {};
    // stat follows links, so a symlink to an input still matches; a missing output returns here as
    // no input.
    if (files_.empty() || ::stat(output.c_str(), &st) != 0) return;
    for (const File& f : files_)
        if (f.device == st.st_dev && f.inode == st.st_ino)
            throw WriteError(output, "that is the video \"" + f.path + "\", which this run reads; choose another name");
}

}  // namespace framesift
