/*
 * Turns a video's facts and the list of extracted pictures into text: the info JSON, and index
 * files as CSV or JSON. It also checks where an index may go and writes it. Rows of the fact table
 * become FactFields, which jsonValue renders, and jsonString keeps every JSON string valid UTF-8.
 * The indexText overload that takes the request adds the made_by and options members.
 * checkIndexTarget is for use before extraction; writeIndexFile picks the format from the
 * extension and replaces the file atomically.
 */
#include "export/index_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <span>
#include <system_error>
#include <utility>

#include "export/atomic_file.h"
#include "export/extractor.h"
#include "export/output_checks.h"
#include "export/picture_writer.h"
#include "video/fact_table.h"
#include "video/stream_reader.h"

namespace framesift {

std::vector<FactField> factFields(const VideoFacts& facts) {
    std::vector<FactField> rows;
    // A row whose read gives no value is left out, so the list holds only the facts this video
    // has, in table order; a field counts as text when its value holds a string.
    for (const FactRow& row : kFactRows)
        if (const std::optional<FactValue> value = row.read(facts))
            rows.push_back({row.key, factText(row, *value), std::holds_alternative<std::string>(*value)});
    return rows;
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `s` (1 to 4), or
// minus the length of its longest start that could still have become one: the
// "maximal subpart" that Unicode counts as one ill-formed unit, and that decoders
// such as Python's replace with one U+FFFD. No overlong forms, no surrogates,
// nothing past U+10FFFF: well-formed UTF-8 as Unicode defines it.
int utf8Sequence(std::string_view s) {
    // The cast to unsigned char makes comparisons with 0x80 and above work where char is signed.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    if (lead < 0x80) return 1;
    int length = 0;
    // Leads E0 and F0 raise the second byte's floor to rule out overlong forms, ED lowers its
    // ceiling to rule out surrogates, and F4 lowers it to stop past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    // C0 and C1 could only start overlong forms and F5 and above start nothing, so they fall to
    // the final -1, as does a lone continuation byte.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead == 0xED) length = 3, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead == 0xF4) length = 4, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else return -1;
    for (int i = 1; i < length; ++i) {
        // Running out of input after i good bytes gives -i: the bytes E2 82 give -2, one
        // replacement for both.
        if (std::size_t(i) >= s.size()) return -i;
        const unsigned char c = b(std::size_t(i));
        // A bad byte at i ends the unit before it and is left to start the next one: for E2 41,
        // i=1 fails, -1 drops only E2, and 41 is then read as 'A'.
        if (i == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return -i;
    }
    return length;
}

}  // namespace

std::string jsonString(std::string_view s) {
    std::string out = "\"";
    while (!s.empty()) {
        const int n = utf8Sequence(s);
        if (n < 0) {  // not UTF-8 (a Latin-1 file name, say): one U+FFFD for the unit
            out += "\xEF\xBF\xBD";
            s.remove_prefix(std::size_t(-n));
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(s[0]);
        // Multi-byte sequences start at 0xC2 or above, so these tests only ever match one-byte
        // units.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.append(s.substr(0, std::size_t(n)));
        }
        s.remove_prefix(std::size_t(n));
    }
    return out + "\"";
}

std::string jsonValue(const FactField& field) {
    if (field.text) return jsonString(field.value);
    // true and false go out unquoted, as JSON literals.
    if (field.value == "true" || field.value == "false") return field.value;
    // A number as JSON writes one; anything else ("inf", "nan", "-nan" from a
    // broken header) is no number JSON knows, and is said as null.
    static const std::regex number(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?)");
    // The pattern is JSON's number grammar and regex_match needs the whole value to match, so
    // "1.", "+5" and "007" also become null.
    return std::regex_match(field.value, number) ? field.value : "null";
}

namespace {

// A JSON number: the shortest text that reads back as `v`.
std::string jsonNumber(double v) {
    // NaN and the infinities have no JSON form.
    if (!std::isfinite(v)) return "null";
    char buf[32];
    // to_chars with no format gives the shortest text that reads back as the same double, such as
    // 0.1 for 0.1 and 1e+20 for 1e20, both valid JSON.
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    return std::string(buf, end);
}

// Unknown is null, never 0 or "".
std::string positiveOrNull(long long v) { return v > 0 ? std::to_string(v) : "null"; }
// An empty string counts as unknown.
std::string textOrNull(const std::string& s) { return s.empty() ? "null" : jsonString(s); }
std::string fractionOrNull(int num, int den) {
    // A zero or negative part, as in 0/1, makes the whole fraction unknown.
    if (num <= 0 || den <= 0) return "null";
    return "{\"num\": " + std::to_string(num) + ", \"den\": " + std::to_string(den) + "}";
}

// `members` as a JSON object whose closing brace is indented by `indent`.
std::string jsonObject(const std::vector<std::pair<const char*, std::string>>& members, const std::string& indent) {
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i)
        out += std::string(i ? "," : "") + "\n" + indent + "  \"" + members[i].first + "\": " + members[i].second;
    return out + "\n" + indent + "}";
}

}  // namespace

std::string infoJson(const VideoFacts& facts) {
    std::vector<std::pair<const char*, std::string>> top;
    // Facts come first, then schema, video and audio, so the top-level key order is fixed.
    for (const FactField& f : factFields(facts)) top.emplace_back(f.key, jsonValue(f));
    top.emplace_back("schema", std::to_string(kInfoSchema));
    // A missing stream is null, not an empty object.
    std::string video = "null", audio = "null";
    if (const auto& v = facts.video) {
        // Rotation and frame count are written even when zero, while duration is null unless
        // frames were counted; 1500 ms gives 1.5.
        video = jsonObject({{"codec", textOrNull(v->codecName)},
                            {"pixel_format", textOrNull(v->pixelFormat)},
                            {"width_px", positiveOrNull(v->width)},
                            {"height_px", positiveOrNull(v->height)},
                            {"rotation_deg", std::to_string(v->rotation)},
                            {"frame_count", std::to_string(v->frameCount)},
                            {"frame_rate", fractionOrNull(v->rateNum, v->rateDen)},
                            {"time_base", fractionOrNull(v->timeBaseNum, v->timeBaseDen)},
                            {"duration_s", v->frameCount > 0 ? jsonNumber(v->durationMs / 1000.0) : "null"},
                            {"bit_rate_bps", positiveOrNull(v->bitRate)}},
                           "  ");
    }
    if (const auto& a = facts.audio) {
        // Unlike video, audio's duration depends on durationMs itself being positive.
        audio = jsonObject({{"codec", textOrNull(a->codecName)},
                            {"sample_rate_hz", positiveOrNull(a->sampleRate)},
                            {"channels", positiveOrNull(a->channels)},
                            {"duration_s", a->durationMs > 0 ? jsonNumber(a->durationMs / 1000.0) : "null"},
                            {"bit_rate_bps", positiveOrNull(a->bitRate)}},
                           "  ");
    }
    top.emplace_back("video", video);
    top.emplace_back("audio", audio);
    return jsonObject(top, "") + "\n";
}

std::optional<IndexFormat> indexFormatOf(std::string_view fileName) {
    const auto dot = fileName.rfind('.');
    // The dot must come after the last slash, so in out.d/index the dot in the folder name does
    // not count; for "a." the extension is empty and matches no format.
    if (dot == std::string_view::npos || fileName.find('/', dot) != std::string_view::npos) return std::nullopt;
    std::string ext(fileName.substr(dot + 1));
    // Only ASCII letters are lowered, with no locale, so INDEX.JSON matches.
    for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == "csv") return IndexFormat::Csv;
    if (ext == "json") return IndexFormat::Json;
    return std::nullopt;
}

namespace {

// RFC 4180: quoted when it holds a comma, a quote or a line break; quotes doubled.
std::string csvField(std::string_view s) {
    // A field with none of these characters goes out bare; a"b becomes "a""b".
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Written as num/den, such as 1/90000.
std::string timeBase(const IndexRow& r) { return std::to_string(r.timeBaseNum) + "/" + std::to_string(r.timeBaseDen); }

// A missing pts becomes `none`: empty in the CSV, null in the JSON.
std::string ptsText(const IndexRow& r, const char* none) { return r.pts ? std::to_string(*r.pts) : none; }

}  // namespace

namespace {

// The "made_by" and "options" members, each ending in a comma and a line break.
std::string provenance(const ExtractRequest& request) {
    const PictureSize& size = request.size;
    const ColourSettings& c = request.colour;
    // A side of -1 keeps the shape: computed from the other, so not given.
    const auto side = [](int px) { return px > 0 ? std::to_string(px) : std::string("null"); };
    std::string out = "  \"made_by\": {\"program\": \"framesift\", \"version\": " +
                      jsonString(FRAMESIFT_VERSION) + "},\n";
    // The extension must not be empty, since substr(1) on an empty string throws
    // std::out_of_range; ".png" gives "png". With a positive scale factor the sides are null and
    // the scale is given, otherwise the reverse.
    out += "  \"options\": {\"format\": " + jsonString(request.format.extension.substr(1)) +
           ", \"width_px\": " + (size.factor > 0 ? "null" : side(size.width)) +
           ", \"height_px\": " + (size.factor > 0 ? "null" : side(size.height)) +
           ", \"scale\": " + (size.factor > 0 ? jsonNumber(size.factor) : "null") +
           ", \"quality\": " + (request.encoding.quality ? std::to_string(*request.encoding.quality) : "null") +
           ", \"tonemap\": \"" + toneMapName(c.toneMap) + "\", \"peak_nits\": " + jsonNumber(c.referenceWhite) +
           ", \"matrix\": \"" + matrixName(c.matrix) + "\", \"force_matrix\": " + (c.forceMatrix ? "true" : "false") +
           ", \"depth_bits\": " + std::to_string(c.depth) + ", \"name_pattern\": " + jsonString(request.naming.pattern) +
           "},\n";
    return out;
}

std::string indexText(IndexFormat format, const std::string& video, const std::string& madeBy,
                      const VideoFacts& facts, const std::vector<IndexRow>& rows) {
    std::string out;
    if (format == IndexFormat::Csv) {
        // Lines end in CRLF as RFC 4180 has them; only the file name goes through csvField, since
        // every other field is a number, a time base, a flag or one character.
        out = "file,frame,time_ms,pts,time_base,key_frame,picture_type\r\n";
        for (const IndexRow& r : rows)
            out += csvField(r.file) + "," + std::to_string(r.frame) + "," + std::to_string(r.timeMs) + "," +
                   ptsText(r, "") + "," + timeBase(r) + "," + (r.key ? "1" : "0") + "," + r.pictureType + "\r\n";
        return out;
    }
    // madeBy is either empty or two members that each end in a comma and a line break, so it fits
    // between video and info unchanged.
    out = "{\n  \"video\": " + jsonString(video) + ",\n" + madeBy + "  \"info\": {";
    const std::vector<FactField> fields = factFields(facts);
    for (std::size_t i = 0; i < fields.size(); ++i)
        out += std::string(i ? "," : "") + "\n    \"" + fields[i].key +
               "\": " + jsonValue(fields[i]);
    out += "\n  },\n  \"frames\": [";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const IndexRow& r = rows[i];
        out += std::string(i ? "," : "") + "\n    {\"file\": " + jsonString(r.file) +
               ", \"frame\": " + std::to_string(r.frame) + ", \"time_ms\": " + std::to_string(r.timeMs) +
               ", \"pts\": " + ptsText(r, "null") + ", \"time_base\": \"" + timeBase(r) +
               "\", \"key_frame\": " + (r.key ? "true" : "false") + ", \"picture_type\": \"" + r.pictureType + "\"}";
    }
    // An empty frame list closes as [] on its own line; otherwise the closing bracket gets a line
    // of its own.
    out += rows.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

}  // namespace

std::string indexText(IndexFormat format, const std::string& video, const VideoFacts& facts,
                      const std::vector<IndexRow>& rows) {
    // With no request there are no made_by or options members.
    return indexText(format, video, "", facts, rows);
}

std::string indexText(IndexFormat format, const ExtractRequest& request, const VideoFacts& facts,
                      const std::vector<IndexRow>& rows) {
    return indexText(format, shownInput(request.input), provenance(request), facts, rows);
}

void checkIndexTarget(const std::string& fileName, const std::vector<std::string>& inputs) {
    // Naming one of the inputs is refused before anything else.
    InputFiles(inputs).refuseAsOutput(fileName);
    struct stat st {};
    // A name that does not exist yet passes here; only an existing one is checked by kind.
    if (::stat(fileName.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw WriteError(fileName, "a folder, not a file", EISDIR);
        if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return;  // written straight through
        // Any other kind, such as a socket or a block device, is refused with no errno.
        if (!S_ISREG(st.st_mode)) throw WriteError(fileName, "not a plain file");
    }
    // The folder comes from linkTarget(fileName), not from the name as given; a bare name such as
    // index.csv has an empty parent, read as the current folder.
    std::string folder = std::filesystem::path(linkTarget(fileName)).parent_path().string();
    if (folder.empty()) folder = ".";
    auto refuse = [&](int err) {
        throw WriteError(fileName, "its folder " + folder + ": " + std::generic_category().message(err), err);
    };
    if (::stat(folder.c_str(), &st) != 0) refuse(errno);
    if (!S_ISDIR(st.st_mode)) refuse(ENOTDIR);
    // Making a new file in the folder needs both write and search permission on it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) refuse(errno);
}

void writeIndexFile(const ExtractRequest& request, const VideoFacts& facts, const std::vector<IndexRow>& rows) {
    const std::string& fileName = request.indexFile;
    const auto format = indexFormatOf(fileName);
    // Any other extension is refused before any text is built.
    if (!format) throw WriteError(fileName, "an index is a .csv or a .json file");
    const std::string text = indexText(*format, request, facts, rows);
    // The string's bytes go to the writer as a byte span over the string itself.
    writeFileAtomically(fileName, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace framesift
