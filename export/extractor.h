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
#include "export/picture_writer.h"
#include "video/frame_scale.h"
#include "export/frame_selection.h"

#include "video/colour_settings.h"

namespace framesift {

struct ExtractRequest {
    std::string input;
    std::string outputFolder;
    NamedFormat format{PictureFormat::Png, ".png"};
    FrameChoice choice;          // which frames: the chooser, every n-th, time range, share
    PictureSize size;            // the pictures' size; default: as decoded
    EncoderOptions encoding;     // quality, for the formats that take one
    // The pictures' names, and whether they go into the output folder itself
    // rather than a folder of the video's own. Other names than the default go
    // into the run record; with `flat` the record is the video's own
    // (.framesift-run.<base name>.json), as videos share the folder.
    PictureNaming naming;

    // Other runs may write into the video folder at the same time (the other parts
    // of a split run): a temporary file is taken for stale only once it is old.
    bool sharedFolder = false;
    // Pictures already there under their final names are kept, not written again.
    bool resume = false;
    // The pictures already in the video folder may be of another video or other
    // settings (its run record says so): they are written again. Without it such a
    // folder is refused (RunMismatchError).
    bool overwrite = false;
    // The other videos of the batch: no picture or index may be one of them (the
    // input itself is never written either).
    std::vector<std::string> otherInputs;
    // Where to write the sidecar index (.csv or .json); empty for none.
    std::string indexFile;

    ColourSettings colour;       // HDR tone mapping, matrix, bits per channel
};

struct ExtractProgress {
    int done = 0;
    int total = 0;
    double seconds = 0;
};

// One picture on disk, as it got there.
struct PictureWritten {
    int frame = 0;
    int timeMs = 0;
    std::string file;
    int done = 0;    // pictures written or kept so far
    int total = -1;  // pictures to write or keep; -1 where only the end tells (shots)
};

struct ExtractResult {
    int written = 0;
    std::vector<std::string> failures;  // one line each: file and reason
    bool cancelled = false;
    int selected = 0;  // frames the request chose; none writes nothing, not even the folder
    int skippedPictures = 0;  // selected frames left out: their pictures could not be decoded
    int kept = 0;  // pictures a resumed run found in place
    // The HDR metadata's peak, cd/m2, that tone mapping ignored as past belief
    // (VideoFacts::peakIgnoredBy): the pictures are mapped as if it were missing.
    std::optional<double> ignoredPeak;
    bool noneInAnyPart = false;  // the choice holds no frame in any part of a split run
};

// What can be refused about a request without decoding anything: where its index
// goes (checkIndexTarget), and whether the pictures already in its video folder
// were made from this video with these settings (run_record.h; RunMismatchError
// unless `overwrite`). An input that cannot be opened is left to run(), which
// says why.
void checkExtractRequest(const ExtractRequest& request);

class FrameExtractor {
public:
    // 0 workers: one per core.
    explicit FrameExtractor(int workers = 0);

    // Checks the request (checkExtractRequest), removes the temporary files a killed
    // run left in the video folder, and writes every selected frame. Nothing is
    // made before the first picture is written: then the output folder (with the
    // folders above it), the video folder and its run record (run_record.h). A failed picture is
    // recorded and the rest go on, except when the disk itself failed (full,
    // read-only ...: WriteError::diskFailure): then decoding stops and that
    // picture's WriteError is thrown once the pictures before it are written (none
    // after it is). A video
    // that cannot be opened or read throws VideoError; a video folder that cannot
    // be made, or whose name is no folder's (checkVideoFolderName), WriteError, as
    // does a picture name that is one of the inputs. A video that shrank during
    // the run (cut short in place) throws VideoError once the pictures are written:
    // what came after the cut was never read.
    // `written`, where given, hears of each picture as it reaches the disk, on a
    // worker thread, one call at a time, in frame order.
    // `cancel` stops it within a frame or two, the opening too; pictures are whole
    // or absent. A frame whose picture cannot be decoded is left out and counted.
    // A frame list that names frames past the end, and a naming that gives two frames
    // of the choice (of every part of it) one name, throw FrameChoiceError before
    // anything is written. With `naming.flat`, a picture already there under a name
    // of the run is refused before anything is written (WriteError) unless the
    // request may overwrite or resume, or shares the folder with other parts. The index, where asked for, is written at the end also
    // when the run was cancelled or the disk failed, with rows for the pictures
    // then on disk only.
    ExtractResult run(const ExtractRequest& request, const std::atomic<bool>& cancel,
                      const std::function<void(const ExtractProgress&)>& progress = {},
                      const std::function<void(const PictureWritten&)>& written = {}) const;

private:
    ExtractResult runOnce(const ExtractRequest& request, const std::atomic<bool>& cancel,
                          const std::function<void(const ExtractProgress&)>& progress,
                          const std::function<void(const PictureWritten&)>& written) const;

    int workers_;
};

}  // namespace framesift
