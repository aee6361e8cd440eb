#pragma once
// Writes the frames of one video into the folder layout of frame_paths.h, fast:
// decoding on the calling thread, conversion and encoding on a bounded pool of
// workers, so both cores stay busy and memory stays flat whatever the length.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "export/frame_paths.h"
#include "video/colour_settings.h"

namespace framesift {

struct ExtractRequest {
    std::string input;
    std::string outputFolder;
    NamedFormat format{PictureFormat::Png, ".png"};
    int every = 1;               // frames first, first + every, ...
    std::optional<int> fromMs;   // first frame at or after this time
    std::optional<int> toMs;     // last frame at or before this time
    ColourSettings colour;       // HDR tone mapping, matrix, bits per channel
};

struct ExtractProgress {
    int done = 0;
    int total = 0;
    double seconds = 0;
};

struct ExtractResult {
    int written = 0;
    std::vector<std::string> failures;  // one line each: file and reason
    bool cancelled = false;
    int selected = 0;  // frames the request chose; none writes nothing, not even the folder
    int skippedPictures = 0;  // selected frames left out: their pictures could not be decoded
};

class FrameExtractor {
public:
    // 0 workers: one per core.
    explicit FrameExtractor(int workers = 0);

    // The frame numbers `request` selects, in a video of `frameCount` frames whose
    // times `timeOf(n)` gives; empty when the range holds none.
    static std::vector<int> selectFrames(const ExtractRequest& request, int frameCount,
                                         const std::function<int(int)>& timeOf);

    // Creates the video folder (one level), removes the temporary files a killed
    // run left there, and writes every selected frame. A failed picture is
    // recorded and the rest go on, except when the disk itself failed (full,
    // read-only ...: WriteError::diskFailure): then decoding stops and that
    // picture's WriteError is thrown once the pictures before it are written (none
    // after it is). A video
    // that cannot be opened or read throws VideoError; a video folder that cannot
    // be made, or whose name is no folder's (checkVideoFolderName), WriteError.
    // `cancel` stops it within a frame or two, the opening too; pictures are whole
    // or absent. A frame whose picture cannot be decoded is left out and counted.
    ExtractResult run(const ExtractRequest& request, const std::atomic<bool>& cancel,
                      const std::function<void(const ExtractProgress&)>& progress = {}) const;

private:
    int workers_;
};

}  // namespace framesift
