#pragma once
// Where the folder modes put their pictures:
//   <output folder>/<video's base name>/Frame<n><extension>
// Joined by plain concatenation with one separator, the output folder used as
// typed: a trailing separator doubles, which the file system reads as one.

#include <optional>
#include <string>
#include <string_view>

#include "export/picture_writer.h"

namespace framesift {

// The file name without its folder and without its last extension
// ("/v/clip.part1.avi" gives "clip.part1").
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
