#pragma once
// Every picture format the program writes, one row each, and the lists built on
// those rows: the format list cmbFormat of the folder modes, the file types of the
// Save dialog, and the names the command-line tool accepts. A format is added or
// changed here and nowhere else. The texts are shown to the user exactly as
// written here.

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "export/encoders.h"
#include "export/picture_writer.h"

namespace framesift {

struct PictureFormatRow {
    PictureFormat format;
    // The entry of the "output format:" list; empty where the folder modes do not
    // offer the format (TIFF: a save under a chosen name only).
    std::string_view listText;
    // The type's entry in the Save dialog's filter: description and patterns, each
    // ended by "|".
    std::string_view saveFilter;
    // What the folder modes append to the path stem, dot included. Without the dot
    // it is the format's name on the command line.
    std::string_view extension;
    // Further names the command line accepts: one its help shows in brackets beside
    // the name, one taken without being shown. Empty for none.
    std::string_view shownAlias;
    std::string_view quietAlias;
    std::unique_ptr<PictureEncoder> (*makeEncoder)();
    // The encoder with EncoderOptions, for a format that takes a quality; null
    // for the others.
    std::unique_ptr<PictureEncoder> (*makeTunedEncoder)(const EncoderOptions&) = nullptr;

    constexpr bool takesQuality() const { return makeTunedEncoder != nullptr; }

    constexpr std::string_view name() const { return extension.substr(1); }
};

// In the order of cmbFormat, which leaves out TIFF; the command-line help names
// them in this order too.
inline constexpr std::array<PictureFormatRow, kPictureFormatCount> kPictureFormats{{
    {PictureFormat::Bmp, "BMP", "BMP Files (*.bmp)|*.bmp|", ".bmp", "", "", encoders::bmp},
    {PictureFormat::Gif, "GIF", "GIF Files (*.gif)|*.gif|", ".gif", "", "", encoders::gif},
    {PictureFormat::Png, "PNG", "PNG Files (*.png)|*.png|", ".png", "", "", encoders::png},
    {PictureFormat::Jpeg, "JPEG", "JPEG Files (*.jpg)|*.jpg|", ".jpeg", "jpg", "", encoders::jpeg, encoders::jpeg},
    {PictureFormat::Tiff, "", "TIFF Files (*.tif)|*.TIF;*.TIF;*.cpt|", ".tiff", "tif", "", encoders::tiff},
    {PictureFormat::Emf, "EMF", "EMF Files (*.emf)|*.emf|", ".emf", "", "", encoders::emf},
    {PictureFormat::Wmf, "WMF", "WMF Files (*.wmf)|*.wmf|", ".wmf", "", "", encoders::wmf},
    {PictureFormat::Pcx, "PCX", "PCX Files (*.pcx)|*.pcx|", ".pcx", "", "", encoders::pcx},
    {PictureFormat::Tga, "TGA", "TGA Files (*.tga)|*.tga|", ".tga", "", "targa", encoders::tga},
    {PictureFormat::J2k, "j2k", "JPEG2000 Files (*.j2k)|*.j2k|", ".j2k", "jpeg2000", "j2c", encoders::j2k, encoders::j2k},
    // "ras" writes the raster picture only, without a bitmap beside it.
    {PictureFormat::Ras, "ras", "RAS Files (*.ras)|*.ras|", ".ras", "", "sun", encoders::ras},
}};

constexpr const PictureFormatRow& formatRow(PictureFormat format) {
    for (const auto& row : kPictureFormats)
        if (row.format == format) return row;
    throw std::invalid_argument("unknown picture format");
}

// cmbFormat's entries, indexed by the entry selected: the rows with a list text,
// in their order.
inline constexpr auto kFolderFormats = [] {
    constexpr auto listed = [](const PictureFormatRow& row) { return !row.listText.empty(); };
    std::array<PictureFormat, std::count_if(kPictureFormats.begin(), kPictureFormats.end(), listed)> list{};
    std::size_t n = 0;
    for (const auto& row : kPictureFormats)
        if (listed(row)) list[n++] = row.format;
    return list;
}();

// The Save dialog's file types; filter index 1 is the first.
inline constexpr std::array<PictureFormat, 11> kSaveDialogFormats{
    PictureFormat::Bmp, PictureFormat::Jpeg, PictureFormat::Gif, PictureFormat::Tiff,
    PictureFormat::Pcx, PictureFormat::Wmf,  PictureFormat::Emf, PictureFormat::Tga,
    PictureFormat::Png, PictureFormat::Ras,  PictureFormat::J2k,
};

// The row of the selected cmbFormat entry; null for no selection (-1) or any
// index outside the list, where the folder modes write nothing.
constexpr const PictureFormatRow* folderFormatAt(int listIndex) {
    return listIndex >= 0 && listIndex < int(kFolderFormats.size()) ? &formatRow(kFolderFormats[std::size_t(listIndex)])
                                                                      : nullptr;
}

// The row of a 1-based filter index; null outside 1..11, where nothing is written.
constexpr const PictureFormatRow* saveDialogFormatAt(int filterIndex) {
    return filterIndex >= 1 && filterIndex <= int(kSaveDialogFormats.size())
               ? &formatRow(kSaveDialogFormats[std::size_t(filterIndex - 1)])
               : nullptr;
}

// The Save dialog's whole filter: its types' entries in their order.
inline std::string saveDialogFilter() {
    std::string filter;
    for (PictureFormat format : kSaveDialogFormats) filter += formatRow(format).saveFilter;
    return filter;
}

namespace format_checks {

template <std::size_t N>
constexpr int timesListed(const std::array<PictureFormat, N>& list, PictureFormat format) {
    int n = 0;
    for (PictureFormat f : list) n += f == format;
    return n;
}

constexpr bool isLowerName(std::string_view name) {
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// One row per format; cmbFormat lists exactly the formats with a list text, and
// the Save dialog every format, each once.
constexpr bool listsCoverEachFormatOnce() {
    for (std::size_t i = 0; i < kPictureFormatCount; ++i) {
        const auto format = PictureFormat(i);
        int rows = 0;
        for (const auto& row : kPictureFormats) rows += row.format == format;
        if (rows != 1) return false;
        if (timesListed(kFolderFormats, format) != (formatRow(format).listText.empty() ? 0 : 1)) return false;
        if (timesListed(kSaveDialogFormats, format) != 1) return false;
    }
    return true;
}

// Each name the command line accepts names one format, and is stored as it is
// compared: lower case, no dot.
constexpr bool namesAreDistinct() {
    std::array<std::string_view, 3 * kPictureFormatCount> names{};
    std::size_t n = 0;
    for (const auto& row : kPictureFormats) {
        if (row.extension.size() < 2 || row.extension[0] != '.') return false;
        for (std::string_view name : {row.name(), row.shownAlias, row.quietAlias}) {
            if (name.empty()) continue;
            if (!isLowerName(name)) return false;
            for (std::size_t i = 0; i < n; ++i)
                if (names[i] == name) return false;
            names[n++] = name;
        }
    }
    return true;
}

static_assert(listsCoverEachFormatOnce(), "a format without its row, or missing from a list, or twice in one");
static_assert(namesAreDistinct(), "a command-line name given twice, or not in lower case");

}  // namespace format_checks

}  // namespace framesift
