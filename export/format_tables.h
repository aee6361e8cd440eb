#pragma once
// Every picture format the program writes, one row each, and the lists built on
// those rows: the format list cmbFormat of the folder modes, the file types of the
// Save dialog, and the names the command-line tool accepts (every row's). A
// format is added or changed here and nowhere else. The texts are shown to the
// user exactly as written here.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "export/encoders.h"
#include "export/picture_writer.h"

namespace framesift {

// The largest picture a format's writer takes: each side at most maxSide pixels
// and, where the file or its encoder counts the picture's bytes in 32 bits, at
// most maxHeight(width, bytes a pixel) rows. Checked before anything is decoded,
// so a size no picture can have fails once, saying the limit, rather than once a
// picture.
struct SizeLimit {
    int maxSide;  // kAnySide: as wide or high as an int counts
    std::int64_t (*maxHeight)(int width, int bytesPerPixel) = nullptr;  // null: maxSide alone
};

inline constexpr int kAnySide = 0x7FFFFFFF;

namespace size_limits {

inline constexpr std::int64_t kU32 = 0xFFFFFFFF, kI32 = 0x7FFFFFFF;

// BMP: the file's size is a 32-bit field; rows padded to four bytes.
constexpr std::int64_t bmp(int w, int) { return (kU32 - 54) / ((std::int64_t(w) * 3 + 3) & ~3); }
// Sun raster: the same, rows padded to two bytes.
constexpr std::int64_t ras(int w, int) { return (kU32 - 32) / ((std::int64_t(w) * 3 + 1) & ~1); }
// PNG: the rows, each behind its filter byte, are deflated in one 32-bit count.
constexpr std::int64_t png(int w, int bytes) { return kU32 / (std::int64_t(w) * bytes + 1); }
// The metafiles: the embedded bitmap's size in 16-bit words is a 32-bit field.
constexpr std::int64_t metafile(int w, int) { return (kI32 - 40) / ((std::int64_t(w) * 3 + 3) & ~3); }
// libavcodec refuses to open an encoder where (8 x width + 1024) x (height + 128)
// reaches 2^31 - 1 (av_image_check_size2 with no pixel format), whatever it encodes.
constexpr std::int64_t libavcodec(int w, int) { return (kI32 - 1) / (8 * std::int64_t(w) + 1024) - 128; }
// libavcodec's TIFF encoder also takes an output buffer of twice the rows' bytes
// plus 4 a row and 16 KiB, and its LZW coder doubles the room left after the
// 8-byte header in an int: 2 x (h x (2 x row + 4) + 16384 - 8) must stay below
// 2^31, or the first strip already fails ("Encode strip failed").
constexpr std::int64_t tiff(int w, int bytes) {
    return std::min(libavcodec(w, bytes), (kI32 - 2 * (16384 - 8)) / (4 * std::int64_t(w) * bytes + 8));
}

}  // namespace size_limits

struct PictureFormatRow {
    PictureFormat format;
    // The entry of the "output format:" list; empty where the folder modes do not
    // offer the format (TIFF: a save under a chosen name only).
    std::string_view listText;
    // The type's entry in the Save dialog's filter: description and patterns, each
    // ended by "|"; empty where the Save dialog does not offer the format.
    std::string_view saveFilter;
    // What the folder modes append to the path stem, dot included. Without the dot
    // it is the format's name on the command line.
    std::string_view extension;
    // Further names the command line accepts: one its help shows in brackets beside
    // the name, one taken without being shown. Empty for none.
    std::string_view shownAlias;
    std::string_view quietAlias;
    SizeLimit limit;
    std::unique_ptr<PictureEncoder> (*makeEncoder)();
    // The encoder with EncoderOptions, for a format that takes a quality; null
    // for the others.
    std::unique_ptr<PictureEncoder> (*makeTunedEncoder)(const EncoderOptions&) = nullptr;

    constexpr bool takesQuality() const { return makeTunedEncoder != nullptr; }

    constexpr std::string_view name() const { return extension.substr(1); }
};

// In the order of cmbFormat, which leaves out TIFF and WebP; the command-line
// help names them in this order too.
inline constexpr std::array<PictureFormatRow, kPictureFormatCount> kPictureFormats{{
    {PictureFormat::Bmp, "BMP", "BMP Files (*.bmp)|*.bmp|", ".bmp", "", "", {kAnySide, size_limits::bmp}, encoders::bmp},
    {PictureFormat::Gif, "GIF", "GIF Files (*.gif)|*.gif|", ".gif", "", "", {65535}, encoders::gif},
    {PictureFormat::Png, "PNG", "PNG Files (*.png)|*.png|", ".png", "", "", {kAnySide, size_limits::png}, encoders::png},
    {PictureFormat::Jpeg, "JPEG", "JPEG Files (*.jpg)|*.jpg|", ".jpeg", "jpg", "", {65500}, encoders::jpeg, encoders::jpeg},
    {PictureFormat::Tiff, "", "TIFF Files (*.tif)|*.TIF;*.TIF;*.cpt|", ".tiff", "tif", "", {kAnySide, size_limits::tiff}, encoders::tiff},
    {PictureFormat::Emf, "EMF", "EMF Files (*.emf)|*.emf|", ".emf", "", "", {kAnySide, size_limits::metafile}, encoders::emf},
    {PictureFormat::Wmf, "WMF", "WMF Files (*.wmf)|*.wmf|", ".wmf", "", "", {32767, size_limits::metafile}, encoders::wmf},
    {PictureFormat::Pcx, "PCX", "PCX Files (*.pcx)|*.pcx|", ".pcx", "", "", {65534}, encoders::pcx},
    {PictureFormat::Tga, "TGA", "TGA Files (*.tga)|*.tga|", ".tga", "", "targa", {65535, size_limits::libavcodec}, encoders::tga},
    {PictureFormat::J2k, "j2k", "JPEG2000 Files (*.j2k)|*.j2k|", ".j2k", "jpeg2000", "j2c", {kAnySide}, encoders::j2k, encoders::j2k},
    // "ras" writes the raster picture only, without a bitmap beside it.
    {PictureFormat::Ras, "ras", "RAS Files (*.ras)|*.ras|", ".ras", "", "sun", {kAnySide, size_limits::ras}, encoders::ras},
    // The command line's alone: the window's lists stay as they always were.
    // The bitstream counts each side in 14 bits.
    {PictureFormat::Webp, "", "", ".webp", "", "", {16383}, encoders::webp, encoders::webp},
}};

constexpr const PictureFormatRow& formatRow(PictureFormat format) {
    for (const auto& row : kPictureFormats)
        if (row.format == format) return row;
    throw std::invalid_argument("unknown picture format");
}

// Why `format` cannot hold a picture of `width` x `height` at `depth` bits a
// channel (16 counts only for the formats that write it), naming the limit; empty
// where it can.
inline std::string sizeRefusal(PictureFormat format, int width, int height, int depth = 8) {
    const PictureFormatRow& row = formatRow(format);
    const bool sideTooLong = width > row.limit.maxSide || height > row.limit.maxSide;
    const int bytes = depth == 16 && writesDeepColour(format) ? 6 : 3;
    const std::int64_t most = sideTooLong || !row.limit.maxHeight ? height : row.limit.maxHeight(width, bytes);
    if (!sideTooLong && height <= most) return {};  // the usual case, said without a word

    std::string name(row.name());
    for (char& c : name) c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    const std::string asked = ", not " + std::to_string(width) + "x" + std::to_string(height);
    if (sideTooLong)
        return name + " pictures are at most " + std::to_string(row.limit.maxSide) + " pixels a side" + asked;
    const std::string wide = std::to_string(width) + " pixels wide" + (bytes == 6 ? " at 16 bits a channel" : "");
    return most < 1 ? name + " pictures cannot be " + wide + asked
                    : name + " pictures " + wide + " are at most " + std::to_string(most) + " high" + asked;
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
// the Save dialog those with a filter entry, each once.
constexpr bool listsCoverEachFormatOnce() {
    for (std::size_t i = 0; i < kPictureFormatCount; ++i) {
        const auto format = PictureFormat(i);
        int rows = 0;
        for (const auto& row : kPictureFormats) rows += row.format == format;
        if (rows != 1) return false;
        if (timesListed(kFolderFormats, format) != (formatRow(format).listText.empty() ? 0 : 1)) return false;
        if (timesListed(kSaveDialogFormats, format) != (formatRow(format).saveFilter.empty() ? 0 : 1)) return false;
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
