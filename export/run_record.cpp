/*
 * Builds, writes, reads back and compares the record of which video and which settings made a
 * folder's pictures. runRecordOf turns a video's identity and an extract request into ordered
 * name/value pairs. runRecordText writes them as JSON, one field a line, and parseRunRecord
 * accepts only that exact layout. runRecordDifference compares a stored record with the current
 * run's and words the first difference it finds: the video's fields first, then the naming, then
 * the settings in the current record's order.
 */
#include "export/run_record.h"

#include <cstdio>

#include "export/extractor.h"
#include "video/video_file.h"

namespace framesift {

namespace {

// A positive factor wins over a given width and height: a factor of 0.5 gives "--scale 0.5", since
// %.9g drops trailing zeros.
std::string sizeText(const PictureSize& size) {
    if (size.factor > 0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "--scale %.9g", size.factor);
        return buf;
    }
    if (size.given()) return "--size " + std::to_string(size.width) + ":" + std::to_string(size.height);
    return "the video's own size";
}

constexpr std::string_view kVideoSize = "video-size", kVideoModified = "video-modified", kVideoHash = "video-sha256";
constexpr std::string_view kNames = "name";

// Linear search that returns the first field of that name, or null when there is none. The pointer
// stays valid only while the record's vector is unchanged.
const std::string* field(const RunRecord& r, std::string_view name) {
    for (const auto& [key, value] : r.fields)
        if (key == name) return &value;
    return nullptr;
}

}  // namespace

RunRecord runRecordOf(const VideoIdentity& video, const ExtractRequest& request) {
    char peak[32];
    std::snprintf(peak, sizeof peak, "--peak %.9g", request.colour.referenceWhite);
    const ColourSettings& c = request.colour;
    // Values are spelled as command-line options, so a difference can be shown to the user as it
    // stands. This order is the text's order and the order in which settings are compared.
    RunRecord record{{
        {std::string(kVideoSize), std::to_string(video.size)},
        {std::string(kVideoModified), std::to_string(video.modifiedNs)},
        {std::string(kVideoHash), video.sha256},
        {"format", "-f " + std::string(request.format.extension.substr(1))},
        {"size", sizeText(request.size)},
        {"quality", request.encoding.quality ? "--quality " + std::to_string(*request.encoding.quality)
                                             : "the format's own quality"},
        {"tonemap", std::string("--tonemap ") + toneMapName(c.toneMap)},
        {"peak", peak},
        {"matrix", std::string("--matrix ") + matrixName(c.matrix)},
        {"force-matrix", c.forceMatrix ? "--force-matrix" : "no --force-matrix"},
        {"depth", "--depth " + std::to_string(c.depth)},
    }};
    // Names other than the default make other files: recorded, so that a resumed
    // run or another part keeps only pictures named alike. A record without this
    // field is of the default names, as records were before names could change.
    if (request.naming.pattern != kDefaultNamePattern)
        record.fields.emplace_back(std::string(kNames), "--name " + request.naming.pattern);
    return record;
}

std::string runRecordText(const RunRecord& record) {
    // Names and values are ours: no quote, backslash or control character to escape.
    std::string text = "{\n";
    // Only the last field has no comma: two fields give "{\n  \"a\": \"1\",\n  \"b\": \"2\"\n}\n".
    for (std::size_t i = 0; i < record.fields.size(); ++i)
        text += "  \"" + record.fields[i].first + "\": \"" + record.fields[i].second + "\"" +
                (i + 1 < record.fields.size() ? ",\n" : "\n");
    return text + "}\n";
}

std::optional<RunRecord> parseRunRecord(std::string_view text) {
    RunRecord record;
    bool opened = false, closed = false;
    // Every line must end in a newline, and any line after "}" rejects the whole text.
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // cut short
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (closed) return std::nullopt;
        if (!opened) {
            if (line != "{") return std::nullopt;
            opened = true;
            continue;
        }
        if (line == "}") {
            closed = true;
            continue;
        }
        // "  \"depth\": \"--depth 8\"," loses its comma, is cut to depth": "--depth 8, and splits
        // at the first "\": \"" into depth and --depth 8.
        if (line.ends_with(',')) line.remove_suffix(1);
        if (!line.starts_with("  \"") || !line.ends_with('"')) return std::nullopt;
        line = line.substr(3, line.size() - 4);  // name": "value
        const auto mid = line.find("\": \"");
        if (mid == std::string_view::npos) return std::nullopt;
        record.fields.emplace_back(std::string(line.substr(0, mid)), std::string(line.substr(mid + 4)));
    }
    // Empty text, or text that never closes, yields nothing.
    if (!closed) return std::nullopt;
    return record;
}

std::string runRecordDifference(const RunRecord& then, const RunRecord& now) {
    if (then == now) return {};
    auto differs = [&](std::string_view name) {
        const std::string *a = field(then, name), *b = field(now, name);
        // A field missing on either side counts as differing.
        return !a || !b || *a != *b;
    };
    // The size is checked first so that the message can quote both sizes, with "?" for a missing
    // one.
    const std::string *thenSize = field(then, kVideoSize), *nowSize = field(now, kVideoSize);
    if (differs(kVideoSize))
        return "its pictures were made from another video (" + (thenSize ? *thenSize : std::string("?")) +
               " bytes then, " + (nowSize ? *nowSize : std::string("?")) + " now)";
    if (differs(kVideoHash)) return "its pictures were made from another video (its first or last MiB differ)";
    if (differs(kVideoModified)) return "its pictures were made from the video before it was last modified";
    // A record without a name field counts as using the default pattern, so older records still
    // match runs that use the default names.
    const auto names = [](const RunRecord& r) {
        const std::string* f = field(r, kNames);
        return f ? *f : "--name " + std::string(kDefaultNamePattern);
    };
    if (names(then) != names(now)) return "its pictures were named by " + names(then) + ", not " + names(now);
    for (const auto& [name, value] : now.fields) {
        if (name == kNames) continue;
        const std::string* was = field(then, name);
        if (!was) return "its record names no " + name;
        if (*was != value) return "its pictures were made with " + *was + ", not " + value;
    }
    // Every field of now matched, yet the records are unequal: then holds fields now lacks, or the
    // same fields in another order.
    return "its record holds more than this run's";
}

}  // namespace framesift
