/*
 * Builds the folder and file names of extracted pictures and reads the user's name patterns.
 * baseName strips the folder and last extension, and videoFolder refuses base names that cannot be
 * a folder of their own before joining one to the output folder. namePieces parses a pattern once
 * for three callers: namePatternProblem reports its error, namePatternKeepsVideosApart checks its
 * {base} fields, and pictureFileName fills it in. pictureFormatByName and pictureFormatNames read
 * the format rows of format_tables.h, so a format added there is named here without further
 * change.
 */
#include "export/frame_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "export/format_tables.h"
#include "video/stream_reader.h"

namespace framesift {

// Only '/' separates folders, so a backslash stays in the name. "dir/" gives "", and the dot > 0
// test keeps a leading dot: ".hidden" stays whole, "..mkv" gives "." and "...mkv" gives "..", the
// names checkVideoFolderName refuses.
std::string baseName(const std::string& path) {
    if (path == "-") return "stdin";
    if (auto name = urlBaseName(path)) return *name;
    const auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

void checkVideoFolderName(const std::string& outputFolder, const std::string& inputPath) {
    const std::string name = baseName(inputPath);
    // These three base names are the only ones refused here; any other name, even one with odd
    // characters, is left for mkdir to judge.
    const char* where = name.empty() ? "has no name to give its folder"
                        : name == "." ? "would put its pictures loose in the output folder"
                        : name == ".." ? "would put its pictures in the folder above the output folder"
                                       : nullptr;
    if (where)
        throw WriteError(outputFolder + "/" + name,
                         "the video \"" + shownInput(inputPath) + "\" " + where + "; rename it");
}

bool folderExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

void createFolder(const std::string& folder) {
    // The mode is masked by the process umask. Only the last level is made: a missing parent fails
    // with ENOENT.
    if (::mkdir(folder.c_str(), 0777) == 0) return;
    // errno is saved first because folderExists may change it before the throw reads it.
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

namespace {

// A name pattern in pieces: text, and the fields between.
struct NamePiece {
    // Text holds literal characters; the other kinds are filled in per picture.
    enum Kind { Text, Frame, Time, Base } kind = Text;
    std::string text;  // Text
    int width = 0;     // Frame, Time: zero-padded to this many digits
};

// The pieces of `pattern`, or the reason it has none.
std::vector<NamePiece> namePieces(std::string_view pattern, std::string* problem) {
    std::vector<NamePiece> pieces;
    // The message goes to `problem` only where a caller asked for it; the empty result alone means
    // failure, as a valid pattern always has at least one piece.
    auto fail = [&](std::string why) {
        if (problem) *problem = std::move(why);
        return std::vector<NamePiece>{};
    };
    if (pattern.empty()) return fail("--name wants a pattern such as {base}_{frame:06}, not an empty one");
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '/') return fail("--name gives a file name, with no '/' in it: '" + std::string(pattern) + "'");
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return fail("--name cannot hold quotes, backslashes or control characters: '" + std::string(pattern) + "'");
        if (c == '}') return fail("--name has a '}' that closes no field: '" + std::string(pattern) + "'");
        if (c != '{') {
            // Consecutive literal characters join the Text piece before them, so text between two
            // fields is always one piece, which namePatternKeepsVideosApart counts on.
            if (pieces.empty() || pieces.back().kind != NamePiece::Text) pieces.push_back({});
            pieces.back().text += c;
            ++i;
            continue;
        }
        // The first '}' after the '{' closes the field, so a '{' inside a field becomes part of
        // its name and is refused as unknown.
        const auto close = pattern.find('}', i);
        if (close == std::string_view::npos)
            return fail("--name has a '{' that opens no field: '" + std::string(pattern) + "'");
        const std::string_view field = pattern.substr(i + 1, close - i - 1);
        const std::string_view name = field.substr(0, field.find(':'));
        NamePiece piece;
        piece.kind = name == "frame" ? NamePiece::Frame : name == "time_ms" ? NamePiece::Time
                     : name == "base"                   ? NamePiece::Base
                                                        : NamePiece::Text;
        bool known = piece.kind != NamePiece::Text;
        // The width must be '0' and one or two digits: "frame:06" gives 6, "frame:020" gives 20;
        // "frame:6", "frame:00", "frame:" and "base:03" are refused.
        if (known && name.size() < field.size()) {  // ":0N"
            const std::string_view width = field.substr(name.size() + 1);
            known = piece.kind != NamePiece::Base && width.size() >= 2 && width.size() <= 3 && width[0] == '0' &&
                    width.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
            if (known) piece.width = std::stoi(std::string(width.substr(1)));
            known = known && piece.width >= 1 && piece.width <= 20;
        }
        if (!known)
            return fail("--name knows the fields {frame}, {frame:0N}, {time_ms}, {time_ms:0N} and {base}, not {" +
                        std::string(field) + "}");
        pieces.push_back(piece);
        i = close + 1;
    }
    return pieces;
}

// Negative numbers are written as they are, without padding; a number with more digits than the
// width is not cut.
std::string padded(long long value, int width) {
    std::string digits = std::to_string(value);
    if (value >= 0 && int(digits.size()) < width) digits.insert(0, std::size_t(width) - digits.size(), '0');
    return digits;
}

}  // namespace

std::string namePatternProblem(std::string_view pattern) {
    std::string problem;
    namePieces(pattern, &problem);
    return problem;
}

bool namePatternKeepsVideosApart(std::string_view pattern) {
    const std::vector<NamePiece> pieces = namePieces(pattern, nullptr);
    // An index outside the pieces counts as neither a number nor digits, so {base} at either end
    // of the pattern passes on that side.
    auto isNumber = [&](long i) {
        return i >= 0 && i < long(pieces.size()) &&
               (pieces[std::size_t(i)].kind == NamePiece::Frame || pieces[std::size_t(i)].kind == NamePiece::Time);
    };
    auto isDigits = [&](long i) {
        return i >= 0 && i < long(pieces.size()) && pieces[std::size_t(i)].kind == NamePiece::Text &&
               pieces[std::size_t(i)].text.find_first_not_of("0123456789") == std::string::npos;
    };
    bool hasBase = false;
    for (long i = 0; i < long(pieces.size()); ++i) {
        if (pieces[std::size_t(i)].kind != NamePiece::Base) continue;
        hasBase = true;
        // On either side: a number field, or digits (text pieces are merged, so
        // one piece) and then a number field, lets the numbers take up the end of
        // one base name or the start of another.
        for (const long step : {-1L, 1L})
            if (isNumber(i + step) || (isDigits(i + step) && isNumber(i + 2 * step))) return false;
    }
    // A pattern without {base}, and a pattern namePieces refuses (no pieces), both give false.
    return hasBase;
}

std::string pictureFileName(std::string_view pattern, const std::string& inputPath, int frameNumber, int timeMs,
                            std::string_view extension) {
    // The default pattern skips parsing; it gives the same name the pieces would.
    if (pattern == kDefaultNamePattern) return "Frame" + std::to_string(frameNumber) + std::string(extension);
    std::string name;
    // On an unchecked, faulty pattern namePieces returns no pieces, and the name is the extension
    // alone.
    for (const NamePiece& piece : namePieces(pattern, nullptr)) {
        switch (piece.kind) {
        case NamePiece::Text: name += piece.text; break;
        case NamePiece::Frame: name += padded(frameNumber, piece.width); break;
        case NamePiece::Time: name += padded(timeMs, piece.width); break;
        case NamePiece::Base: name += baseName(inputPath); break;
        }
    }
    return name + std::string(extension);
}

std::string pictureFolder(const std::string& outputFolder, const std::string& inputPath, bool flat) {
    return flat ? outputFolder : videoFolder(outputFolder, inputPath);
}

std::optional<NamedFormat> pictureFormatByName(std::string_view name) {
    // One leading dot is dropped and the rest lowered byte by byte, so ".JPG" and "jpg" both match
    // the alias "jpg".
    if (!name.empty() && name.front() == '.') name.remove_prefix(1);
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // Refused before comparing, since the rows' empty aliases would otherwise match an empty name
    // or a lone ".".
    if (lower.empty()) return std::nullopt;
    for (const auto& row : kPictureFormats)
        if (lower == row.name() || lower == row.shownAlias || lower == row.quietAlias)
            return NamedFormat{row.format, row.extension};
    return std::nullopt;
}

std::string_view pictureFormatNames() {
    // Built on first use and kept as a static, so the returned view stays valid for the program's
    // life.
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
