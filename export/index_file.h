#pragma once
// The sidecar index of an extraction: one row per picture on disk saying which
// frame it shows and when, as CSV or JSON (by the file's extension). JSON also
// carries the video's facts as `framesift-cli info --json` prints them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "video/video_facts.h"

namespace framesift {

struct ExtractRequest;

struct IndexRow {
    std::string file;   // as written: output folder, video folder, picture name
    int frame = 0;      // from 1
    int timeMs = 0;     // from the first frame
    std::optional<std::int64_t> pts;  // presentation time in the time base, as the container has it
    int timeBaseNum = 0, timeBaseDen = 1;
    bool key = false;       // decoding can start at this frame
    char pictureType = '?';  // I, P, B ... as the decoder says; '?' when it does not
};

// The facts a video has, in the order of the fact table (video/fact_table.h),
// as name, value as `info` prints it and whether the value is text: what `info`
// and the JSON index list. A value that is not text is JSON as it stands: a
// number, true or false, or null for a number the file gives as infinite or not
// a number.
struct FactField {
    const char* key;
    std::string value;
    bool text;
};
std::vector<FactField> factFields(const VideoFacts& facts);

// `s` as a JSON string, quotes included. The text is valid UTF-8 whatever `s`
// holds: a byte sequence that is not UTF-8 (a file name in Latin-1, say) becomes
// U+FFFD, one for each ill-formed unit as Python's errors="replace" counts them.
// Nothing can be lost where `s` is UTF-8; the CSV index keeps the bytes as they are.
std::string jsonString(std::string_view s);

// A fact's value as JSON: text as a string, true/false and numbers as they are,
// and null for anything that is no JSON number (a non-finite value), so the JSON
// always parses.
std::string jsonValue(const FactField& field);

// What `framesift-cli info --json` prints, whole: the facts as factFields has
// them, then "schema" (the version of what follows) and the "video" and "audio"
// objects with exact values and units in their keys, null where the file does
// not tell. docs/info-schema.json describes it; a change to what a key means is
// a new schema number.
inline constexpr int kInfoSchema = 1;
std::string infoJson(const VideoFacts& facts);

enum class IndexFormat { Csv, Json };
// By extension, in any case; nothing for another.
std::optional<IndexFormat> indexFormatOf(std::string_view fileName);

// The whole file's text, rows in the order given.
std::string indexText(IndexFormat format, const std::string& video, const VideoFacts& facts,
                      const std::vector<IndexRow>& rows);
// The same for the pictures `request` made: the JSON index also says which
// program made them ("made_by": name and version) and with which of the
// request's settings that shape a picture ("options": format, size or scale,
// quality, tone mapping, peak, matrix, its forcing, depth, name pattern), so a
// data set can tell how its pictures came about. The CSV index is the rows alone.
std::string indexText(IndexFormat format, const ExtractRequest& request, const VideoFacts& facts,
                      const std::vector<IndexRow>& rows);

// Throws WriteError naming `fileName` where an index could not be written there:
// a folder, a socket, a file in a folder that does not exist or takes no new
// file, or one of `inputs` (checked as InputFiles does). Said before anything is
// decoded, not after every picture is written.
void checkIndexTarget(const std::string& fileName, const std::vector<std::string>& inputs);

// Writes the index of `request`'s pictures to its indexFile atomically: the name
// holds the old index or the new one, whole.
void writeIndexFile(const ExtractRequest& request, const VideoFacts& facts, const std::vector<IndexRow>& rows);

}  // namespace framesift
