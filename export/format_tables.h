#pragma once
// The program's two format tables: the ten formats of the folder modes (the list
// cmbFormat, in this order) and the eleven file types of the Save dialog. The
// texts are shown to the user exactly as written here.

#include <array>
#include <string_view>

#include "export/image_file.h"

namespace framesift {

struct FolderFormat {
    std::string_view listText;
    std::string_view extension;  // appended to the path stem, dot included
    SaveOperation operation;
};

// Indexed by the entry selected in cmbFormat. "ras" writes the raster picture
// only, without a bitmap beside it.
inline constexpr std::array<FolderFormat, 10> kFolderFormats{{
    {"BMP", ".bmp", &ImageFile::SaveAsBmp},
    {"GIF", ".gif", &ImageFile::SaveAsGif},
    {"PNG", ".png", &ImageFile::SaveAsPng},
    {"JPEG", ".jpeg", &ImageFile::SaveAsJpeg},
    {"EMF", ".emf", &ImageFile::SaveAsEmf},
    {"WMF", ".wmf", &ImageFile::SaveAsWmf},
    {"PCX", ".pcx", &ImageFile::SaveAsPcx},
    {"TGA", ".tga", &ImageFile::SaveAsTga},
    {"j2k", ".j2k", &ImageFile::SaveAsJ2k},
    {"ras", ".ras", &ImageFile::SaveAsRas},
}};

struct SaveDialogType {
    std::string_view typeText;
    SaveOperation operation;
};

// Filter index 1 is the first entry. TIFF is offered here only.
inline constexpr std::array<SaveDialogType, 11> kSaveDialogTypes{{
    {"BMP", &ImageFile::SaveAsBmp},
    {"JPEG", &ImageFile::SaveAsJpeg},
    {"GIF", &ImageFile::SaveAsGif},
    {"TIFF", &ImageFile::SaveAsTiff},
    {"PCX", &ImageFile::SaveAsPcx},
    {"WMF", &ImageFile::SaveAsWmf},
    {"EMF", &ImageFile::SaveAsEmf},
    {"TGA", &ImageFile::SaveAsTga},
    {"PNG", &ImageFile::SaveAsPng},
    {"RAS", &ImageFile::SaveAsRas},
    {"JPEG2000", &ImageFile::SaveAsJ2k},
}};

// The row of the selected cmbFormat entry; null for no selection (-1) or any
// index outside the table, where the folder modes write nothing.
constexpr const FolderFormat* folderFormatAt(int listIndex) {
    return listIndex >= 0 && listIndex < int(kFolderFormats.size()) ? &kFolderFormats[std::size_t(listIndex)]
                                                                      : nullptr;
}

// The type of a 1-based filter index; null outside 1..11, where nothing is written.
constexpr const SaveDialogType* saveDialogTypeAt(int filterIndex) {
    return filterIndex >= 1 && filterIndex <= int(kSaveDialogTypes.size())
               ? &kSaveDialogTypes[std::size_t(filterIndex - 1)]
               : nullptr;
}

}  // namespace framesift
