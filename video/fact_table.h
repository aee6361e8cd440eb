#pragma once
// Every fact about a video file that the program shows, one row each: the key
// `framesift-cli info` prints it under (and the JSON of `info --json` and of the
// sidecar index names it by), the information window's label and unit where the
// window has a box for it, and how it is read from VideoFacts. The command-line
// tool, the index and the window all list facts from here, so a fact added,
// renamed or relabelled is one row. Each of them writes a value in its own way:
// the command line and JSON with C's number formats (factText), the window in the
// user's locale. Free of Qt and FFmpeg.

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "video/video_facts.h"

namespace framesift {

// A fact's value: a flag, a whole number, a number with a fraction or a text.
using FactValue = std::variant<bool, long long, double, std::string>;

// Which part of the file a fact tells of: the window's group for it.
enum class FactTrack { File, Video, Audio };

struct FactRow {
    const char* key;
    FactTrack track;
    // The window's label and the unit after its box; empty where it shows none.
    std::string_view label;
    std::string_view unit;
    // Nothing where the file has no such fact: its track is missing, or the
    // metadata it comes from is.
    std::optional<FactValue> (*read)(const VideoFacts&);
    // The significant digits a number with a fraction is written with.
    int digits = 0;
};

// A number with `digits` significant digits as C's "%g" writes it; "null" for
// infinity or NaN, which a damaged file's metadata can hold and which JSON has
// no number for.
std::string factNumber(double v, int digits);
// `value` of `row` as the command line prints it, and JSON writes it (a text
// between quotes): true or false, a number, or the text as it is.
std::string factText(const FactRow& row, const FactValue& value);

namespace fact_readers {

template <auto Member>
std::optional<FactValue> video(const VideoFacts& f) {
    if (!f.video) return std::nullopt;
    const auto& v = (*f.video).*Member;
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, std::string>)
        return FactValue(v);
    else if constexpr (std::is_floating_point_v<std::remove_cvref_t<decltype(v)>>)
        return FactValue(double(v));
    else
        return FactValue(static_cast<long long>(v));
}

template <auto Member>
std::optional<FactValue> audio(const VideoFacts& f) {
    if (!f.audio) return std::nullopt;
    const auto& a = (*f.audio).*Member;
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(a)>, std::string>)
        return FactValue(a);
    else
        return FactValue(static_cast<long long>(a));
}

// A colour tag of the video: its FFmpeg name, "unknown" where the file has none.
template <std::string VideoFacts::Video::*Member>
std::optional<FactValue> colourTag(const VideoFacts& f) {
    if (!f.video) return std::nullopt;
    const std::string& tag = (*f.video).*Member;
    return FactValue(tag.empty() ? std::string("unknown") : tag);
}

std::optional<FactValue> masteringPrimaries(const VideoFacts& f);

}  // namespace fact_readers

// In the order `info` prints them.
inline constexpr FactRow kFactRows[] = {
    {"HasVideo", FactTrack::File, "Has Video:", "", [](const VideoFacts& f) -> std::optional<FactValue> {
         return f.video.has_value();
     }},
    {"HasAudio", FactTrack::File, "Has Audio:", "", [](const VideoFacts& f) -> std::optional<FactValue> {
         return f.audio.has_value();
     }},

    {"VideoFormatString", FactTrack::Video, "Codec name:", "", fact_readers::video<&VideoFacts::Video::codec>},
    {"VideoDuration", FactTrack::Video, "Duration", "ms", fact_readers::video<&VideoFacts::Video::durationMs>},
    {"VideoBitRate", FactTrack::Video, "Bit Rate:", "", fact_readers::video<&VideoFacts::Video::bitRate>},
    {"FrameRate", FactTrack::Video, "Frame Rate:", "", fact_readers::video<&VideoFacts::Video::frameRate>, 15},
    {"FrameCount", FactTrack::Video, "Frame Count:", "", fact_readers::video<&VideoFacts::Video::frameCount>},
    {"FrameWidth", FactTrack::Video, "Width:", "", fact_readers::video<&VideoFacts::Video::width>},
    {"FrameHeight", FactTrack::Video, "Height:", "", fact_readers::video<&VideoFacts::Video::height>},
    {"ColourMatrix", FactTrack::Video, "", "", fact_readers::colourTag<&VideoFacts::Video::matrix>},
    {"ColourRange", FactTrack::Video, "", "", fact_readers::colourTag<&VideoFacts::Video::range>},
    {"ColourTransfer", FactTrack::Video, "", "", fact_readers::colourTag<&VideoFacts::Video::transfer>},
    {"ColourPrimaries", FactTrack::Video, "", "", fact_readers::colourTag<&VideoFacts::Video::primaries>},
    {"BitDepth", FactTrack::Video, "", "", fact_readers::video<&VideoFacts::Video::bitDepth>},
    {"Hdr", FactTrack::Video, "", "", [](const VideoFacts& f) -> std::optional<FactValue> {
         if (!f.video) return std::nullopt;
         return f.video->hdr();
     }},
    // The display an HDR video was mastered on, where its metadata tells.
    {"MasteringPrimaries", FactTrack::Video, "", "", fact_readers::masteringPrimaries},
    {"MasteringMinLuminance", FactTrack::Video, "", "",
     [](const VideoFacts& f) -> std::optional<FactValue> {
         if (!f.video || !f.video->masteringDisplay) return std::nullopt;
         return f.video->masteringDisplay->minLuminance;
     },
     6},
    {"MasteringMaxLuminance", FactTrack::Video, "", "",
     [](const VideoFacts& f) -> std::optional<FactValue> {
         if (!f.video || !f.video->masteringDisplay) return std::nullopt;
         return f.video->masteringDisplay->maxLuminance;
     },
     6},
    {"MaxCLL", FactTrack::Video, "", "", [](const VideoFacts& f) -> std::optional<FactValue> {
         if (!f.video || !f.video->contentLight) return std::nullopt;
         return static_cast<long long>(f.video->contentLight->maxCll);
     }},
    {"MaxFALL", FactTrack::Video, "", "", [](const VideoFacts& f) -> std::optional<FactValue> {
         if (!f.video || !f.video->contentLight) return std::nullopt;
         return static_cast<long long>(f.video->contentLight->maxFall);
     }},

    {"AudioFormatString", FactTrack::Audio, "Codec name:", "", fact_readers::audio<&VideoFacts::Audio::codec>},
    {"AudioDuration", FactTrack::Audio, "Duration", "ms", fact_readers::audio<&VideoFacts::Audio::durationMs>},
    {"AudioBitRate", FactTrack::Audio, "BitRate:", "kbps", fact_readers::audio<&VideoFacts::Audio::bitRateKbps>},
    {"AudioFrequency", FactTrack::Audio, "Frequency:", "Hz", fact_readers::audio<&VideoFacts::Audio::sampleRate>},
    {"AudioSamplesCount", FactTrack::Audio, "Samples Count:", "",
     fact_readers::audio<&VideoFacts::Audio::samplesCount>},
    {"AudioChannels", FactTrack::Audio, "Channels:", "", fact_readers::audio<&VideoFacts::Audio::channels>},
    {"AudioFormatTag", FactTrack::Audio, "FormatTag:", "", fact_readers::audio<&VideoFacts::Audio::formatTag>},
};

// The row of `key`. Not there: no constant, so a list that names a fact which
// does not exist does not compile.
constexpr const FactRow& factRow(std::string_view key) {
    for (const FactRow& row : kFactRows)
        if (key == row.key) return row;
    throw "no such fact";
}

namespace fact_checks {
constexpr bool keysUnique() {
    for (const FactRow& a : kFactRows)
        if (std::count_if(std::begin(kFactRows), std::end(kFactRows),
                          [&](const FactRow& b) { return std::string_view(a.key) == b.key; }) != 1)
            return false;
    return true;
}
static_assert(keysUnique(), "two facts under one key");
}  // namespace fact_checks

}  // namespace framesift
