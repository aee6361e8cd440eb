#pragma once
// Where the folder modes put their pictures:
//   <output folder>/<video's base name>/Frame<n><extension>
// Joined by plain concatenation with one separator, the output folder used as
// typed: a trailing separator doubles, which the file system reads as one.
// The command-line tool may name the pictures by a pattern of its user's, and
// put them straight into the output folder.

#include <optional>
#include <string>
#include <string_view>

#include "export/picture_writer.h"

namespace framesift {

// The file name without its folder and without its last extension
// ("/v/clip.part1.avi" gives "clip.part1"); "stdin" for standard input ("-"),
// and for a URL its last path segment so cut (urlBaseName).
std::string baseName(const std::string& path);

// Throws WriteError when the base name of `inputPath` cannot name a folder of its
// own inside `outputFolder`: "", "." and ".." ("dir/", "..mkv", "...mkv") would
// put the pictures loose in the output folder or in the folder above it. Check
// every video this way before anything of a batch is written.
void checkVideoFolderName(const std::string& outputFolder, const std::string& inputPath);

// The folder of `inputPath`'s pictures; throws as checkVideoFolderName does.
// Whether `path` names a folder (a link to one counts); false on any error.
bool folderExists(const std::string& path);

// Creates the last level of `folder`; the folder above it must exist. A folder
// already there is fine. Throws WriteError with the system's reason otherwise.
void createFolder(const std::string& folder);

std::string videoFolder(const std::string& outputFolder, const std::string& inputPath);

// "Frame" and the number in plain decimal (Frame0, Frame17, Frame-1), then the extension.
std::string frameFileName(const std::string& outputFolder, const std::string& inputPath, int frameNumber,
                          std::string_view extension);

// How the pictures of a video are named: the text of `pattern` with its fields
//   {frame}      the frame number from 1, in plain decimal
//   {frame:0N}   the same, zero-padded to N digits (1 to 20)
//   {time_ms}    the frame's time in whole ms from the first frame (also {time_ms:0N})
//   {base}       the video's base name (baseName)
// filled in, then the format's extension; and whether they go into a folder of
// the video's own (the default) or straight into the output folder.
inline constexpr std::string_view kDefaultNamePattern = "Frame{frame}";
struct PictureNaming {
    std::string pattern{kDefaultNamePattern};
    bool flat = false;
    bool operator==(const PictureNaming&) const = default;
};

// Why `pattern` cannot name pictures, in words for the user; empty when it can.
// Refused: an empty pattern, a path separator, a quote, a backslash or a control
// character, an unknown field and a brace that opens or closes none.
std::string namePatternProblem(std::string_view pattern);

// Whether the names of two videos of different base names can never be one:
// the pattern holds {base}, and between {base} and a number field there is
// always text with something other than digits ("{base}_{frame}", not
// "{base}{frame}", which names frame 15 of "a" and frame 5 of "a1" alike).
bool namePatternKeepsVideosApart(std::string_view pattern);

// The picture's file name, no folder: `pattern` (checked by namePatternProblem)
// filled in for frame `frameNumber` at `timeMs` of `inputPath`, then `extension`.
std::string pictureFileName(std::string_view pattern, const std::string& inputPath, int frameNumber, int timeMs,
                            std::string_view extension);

// The folder the pictures of `inputPath` go in: its video folder (videoFolder,
// which throws as it does), or the output folder itself when `flat`.
std::string pictureFolder(const std::string& outputFolder, const std::string& inputPath, bool flat);

struct NamedFormat {
    PictureFormat format;
    std::string_view extension;  // dot included, as the folder modes write it
};

// A picture format by its name or extension, in any case: "png", "JPG", ".jpeg",
// "jpeg2000", "tif" ... Nothing for a name we do not write.
std::optional<NamedFormat> pictureFormatByName(std::string_view name);

// The formats' names for help texts, one or two a format: "bmp, gif, png, jpeg (jpg), ...".
std::string_view pictureFormatNames();

}  // namespace framesift
