#include "export/frame_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "export/format_tables.h"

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

bool folderExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

void createFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0777) == 0) return;
    const int err = errno;
    if (err == EEXIST && folderExists(folder)) return;  // made meanwhile by someone else
    throw WriteError(folder, std::generic_category().message(err), err);
}

std::string videoFolder(const std::string& outputFolder, const std::string& inputPath) {
    checkVideoFolderName(outputFolder, inputPath);
    return outputFolder + "/" + baseName(inputPath);
}

std::string frameFileName(const std::string& outputFolder, const std::string& inputPath, int frameNumber,
                          std::string_view extension) {
    return videoFolder(outputFolder, inputPath) + "/Frame" + std::to_string(frameNumber) + std::string(extension);
}

std::optional<NamedFormat> pictureFormatByName(std::string_view name) {
    if (!name.empty() && name.front() == '.') name.remove_prefix(1);
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.empty()) return std::nullopt;
    for (const auto& row : kPictureFormats)
        if (lower == row.name() || lower == row.shownAlias || lower == row.quietAlias)
            return NamedFormat{row.format, row.extension};
    return std::nullopt;
}

std::string_view pictureFormatNames() {
    static const std::string names = [] {
        std::string list;
        for (const auto& row : kPictureFormats) {
            if (!list.empty()) list += ", ";
            list += row.name();
            if (!row.shownAlias.empty()) list += " (" + std::string(row.shownAlias) + ")";
        }
        return list;
    }();
    return names;
}

}  // namespace framesift
