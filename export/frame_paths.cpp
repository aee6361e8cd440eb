#include "export/frame_paths.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace framesift {

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

void checkVideoFolderName(const std::string& outputFolder, const std::string& inputPath) {
    const std::string name = baseName(inputPath);
    const char* where = name.empty() ? "has no name to give its folder"
                        : name == "." ? "would put its pictures loose in the output folder"
                        : name == ".." ? "would put its pictures in the folder above the output folder"
                                       : nullptr;
    if (where) throw WriteError(outputFolder + "/" + name, "the video \"" + inputPath + "\" " + where + "; rename it");
}

std::string videoFolder(const std::string& outputFolder, const std::string& inputPath) {
    checkVideoFolderName(outputFolder, inputPath);
    return outputFolder + "/" + baseName(inputPath);
}

std::string frameFileName(const std::string& outputFolder, const std::string& inputPath, int frameNumber,
                          std::string_view extension) {
    return videoFolder(outputFolder, inputPath) + "/Frame" + std::to_string(frameNumber) + std::string(extension);
}

namespace {

struct FormatName {
    std::string_view name;
    NamedFormat format;
};

// The folder modes' extensions; TIFF, which only a save under a chosen name offers
// in the window, gets the usual one.
constexpr std::array<FormatName, 17> kNames{{
    {"bmp", {PictureFormat::Bmp, ".bmp"}},
    {"gif", {PictureFormat::Gif, ".gif"}},
    {"png", {PictureFormat::Png, ".png"}},
    {"jpeg", {PictureFormat::Jpeg, ".jpeg"}},
    {"jpg", {PictureFormat::Jpeg, ".jpeg"}},
    {"emf", {PictureFormat::Emf, ".emf"}},
    {"wmf", {PictureFormat::Wmf, ".wmf"}},
    {"pcx", {PictureFormat::Pcx, ".pcx"}},
    {"tga", {PictureFormat::Tga, ".tga"}},
    {"j2k", {PictureFormat::J2k, ".j2k"}},
    {"jpeg2000", {PictureFormat::J2k, ".j2k"}},
    {"j2c", {PictureFormat::J2k, ".j2k"}},
    {"ras", {PictureFormat::Ras, ".ras"}},
    {"sun", {PictureFormat::Ras, ".ras"}},
    {"tiff", {PictureFormat::Tiff, ".tiff"}},
    {"tif", {PictureFormat::Tiff, ".tiff"}},
    {"targa", {PictureFormat::Tga, ".tga"}},
}};

}  // namespace

std::optional<NamedFormat> pictureFormatByName(std::string_view name) {
    if (!name.empty() && name.front() == '.') name.remove_prefix(1);
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& n : kNames)
        if (n.name == lower) return n.format;
    return std::nullopt;
}

std::string_view pictureFormatNames() {
    return "bmp, gif, png, jpeg (jpg), tiff (tif), emf, wmf, pcx, tga, j2k (jpeg2000), ras";
}

}  // namespace framesift
