#include "export/index_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <span>
#include <system_error>

#include "export/atomic_file.h"
#include "export/output_checks.h"
#include "export/picture_writer.h"

namespace framesift {

namespace {

std::string shortNumber(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

void appendColourRows(const VideoFacts::Video& v, std::vector<FactField>& rows) {
    auto tag = [](const std::string& s) { return s.empty() ? std::string("unknown") : s; };
    rows.insert(rows.end(), {{"ColourMatrix", tag(v.matrix), true},
                             {"ColourRange", tag(v.range), true},
                             {"ColourTransfer", tag(v.transfer), true},
                             {"ColourPrimaries", tag(v.primaries), true},
                             {"BitDepth", std::to_string(v.bitDepth), false},
                             {"Hdr", v.hdr() ? "true" : "false", false}});
    if (const auto& m = v.masteringDisplay) {
        auto xy = [](const double c[2]) { return shortNumber(c[0]) + "," + shortNumber(c[1]); };
        rows.insert(rows.end(),
                    {{"MasteringPrimaries",
                      "R(" + xy(m->red) + ") G(" + xy(m->green) + ") B(" + xy(m->blue) + ") WP(" + xy(m->white) + ")",
                      true},
                     {"MasteringMinLuminance", shortNumber(m->minLuminance), false},
                     {"MasteringMaxLuminance", shortNumber(m->maxLuminance), false}});
    }
    if (const auto& c = v.contentLight)
        rows.insert(rows.end(),
                    {{"MaxCLL", std::to_string(c->maxCll), false}, {"MaxFALL", std::to_string(c->maxFall), false}});
}

}  // namespace

std::vector<FactField> factFields(const VideoFacts& facts) {
    std::vector<FactField> rows = {
        {"HasVideo", facts.video ? "true" : "false", false},
        {"HasAudio", facts.audio ? "true" : "false", false},
    };
    if (const auto& video = facts.video) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.15g", video->frameRate);
        rows.insert(rows.end(), {{"VideoFormatString", video->codec, true},
                                 {"VideoDuration", std::to_string(video->durationMs), false},
                                 {"VideoBitRate", std::to_string(video->bitRate), false},
                                 {"FrameRate", rate, false},
                                 {"FrameCount", std::to_string(video->frameCount), false},
                                 {"FrameWidth", std::to_string(video->width), false},
                                 {"FrameHeight", std::to_string(video->height), false}});
        appendColourRows(*video, rows);
    }
    if (const auto& audio = facts.audio) {
        rows.insert(rows.end(), {{"AudioFormatString", audio->codec, true},
                                 {"AudioDuration", std::to_string(audio->durationMs), false},
                                 {"AudioBitRate", std::to_string(audio->bitRateKbps), false},
                                 {"AudioFrequency", std::to_string(audio->sampleRate), false},
                                 {"AudioSamplesCount", std::to_string(audio->samplesCount), false},
                                 {"AudioChannels", std::to_string(audio->channels), false},
                                 {"AudioFormatTag", std::to_string(audio->formatTag), false}});
    }
    return rows;
}

std::string jsonString(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::optional<IndexFormat> indexFormatOf(std::string_view fileName) {
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos || fileName.find('/', dot) != std::string_view::npos) return std::nullopt;
    std::string ext(fileName.substr(dot + 1));
    for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == "csv") return IndexFormat::Csv;
    if (ext == "json") return IndexFormat::Json;
    return std::nullopt;
}

namespace {

// RFC 4180: quoted when it holds a comma, a quote or a line break; quotes doubled.
std::string csvField(std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string timeBase(const IndexRow& r) { return std::to_string(r.timeBaseNum) + "/" + std::to_string(r.timeBaseDen); }

std::string ptsText(const IndexRow& r, const char* none) { return r.pts ? std::to_string(*r.pts) : none; }

}  // namespace

std::string indexText(IndexFormat format, const std::string& video, const VideoFacts& facts,
                      const std::vector<IndexRow>& rows) {
    std::string out;
    if (format == IndexFormat::Csv) {
        out = "file,frame,time_ms,pts,time_base,key_frame,picture_type\r\n";
        for (const IndexRow& r : rows)
            out += csvField(r.file) + "," + std::to_string(r.frame) + "," + std::to_string(r.timeMs) + "," +
                   ptsText(r, "") + "," + timeBase(r) + "," + (r.key ? "1" : "0") + "," + r.pictureType + "\r\n";
        return out;
    }
    out = "{\n  \"video\": " + jsonString(video) + ",\n  \"info\": {";
    const std::vector<FactField> fields = factFields(facts);
    for (std::size_t i = 0; i < fields.size(); ++i)
        out += std::string(i ? "," : "") + "\n    \"" + fields[i].key +
               "\": " + (fields[i].text ? jsonString(fields[i].value) : fields[i].value);
    out += "\n  },\n  \"frames\": [";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const IndexRow& r = rows[i];
        out += std::string(i ? "," : "") + "\n    {\"file\": " + jsonString(r.file) +
               ", \"frame\": " + std::to_string(r.frame) + ", \"time_ms\": " + std::to_string(r.timeMs) +
               ", \"pts\": " + ptsText(r, "null") + ", \"time_base\": \"" + timeBase(r) +
               "\", \"key_frame\": " + (r.key ? "true" : "false") + ", \"picture_type\": \"" + r.pictureType + "\"}";
    }
    out += rows.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

void checkIndexTarget(const std::string& fileName, const std::vector<std::string>& inputs) {
    InputFiles(inputs).refuseAsOutput(fileName);
    struct stat st {};
    if (::stat(fileName.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw WriteError(fileName, "a folder, not a file", EISDIR);
        if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return;  // written straight through
        if (!S_ISREG(st.st_mode)) throw WriteError(fileName, "not a plain file");
    }
    std::string folder = std::filesystem::path(linkTarget(fileName)).parent_path().string();
    if (folder.empty()) folder = ".";
    auto refuse = [&](int err) {
        throw WriteError(fileName, "its folder " + folder + ": " + std::generic_category().message(err), err);
    };
    if (::stat(folder.c_str(), &st) != 0) refuse(errno);
    if (!S_ISDIR(st.st_mode)) refuse(ENOTDIR);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) refuse(errno);
}

void writeIndexFile(const std::string& fileName, const std::string& video, const VideoFacts& facts,
                    const std::vector<IndexRow>& rows) {
    const auto format = indexFormatOf(fileName);
    if (!format) throw WriteError(fileName, "an index is a .csv or a .json file");
    const std::string text = indexText(*format, video, facts, rows);
    writeFileAtomically(fileName, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace framesift
