#pragma once
// What made the pictures of a video folder: which video (its size, its
// modification time and a SHA-256 of its first and last MiB) and every setting
// that changes a picture's bytes. Kept beside the pictures under a hidden name, so
// that a resumed run or another part of a split run adds to the folder only
// pictures of the same video made the same way.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "video/file_identity.h"

namespace framesift {

struct ExtractRequest;

// The record's name in the video folder: hidden, and no temporary file's name.
inline constexpr std::string_view kRunRecordName = ".framesift-run.json";

struct RunRecord {
    // Name and value, in a fixed order: the video's fields, then the settings'.
    std::vector<std::pair<std::string, std::string>> fields;
    bool operator==(const RunRecord&) const = default;
};

RunRecord runRecordOf(const VideoIdentity& video, const ExtractRequest& request);

// The file's text: a JSON object of strings, one field a line.
std::string runRecordText(const RunRecord& record);
// Reads back what runRecordText wrote; nothing for any other text.
std::optional<RunRecord> parseRunRecord(std::string_view text);

// How `now` differs from `then`, in words for the user ("made from another
// video: ...", "made with --size 64:-1, now as decoded"); empty when they agree.
std::string runRecordDifference(const RunRecord& then, const RunRecord& now);

// A video folder whose pictures are of another video or other settings than a run
// asks for, or of a run that kept no record: refused unless the run may write
// them all again.
class RunMismatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace framesift
