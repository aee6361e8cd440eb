/*
 * Reads a command line into an Options value and builds the --help text from the same table of
 * options. parseOptions takes the command word first, then walks the words. It looks up each
 * option in kOptions and hands its value to the row's apply function, which writes into Options
 * and into a ParseState shared for that one command line. After the last word it checks that the
 * options fit together and fit the picture format. Every problem is reported by throwing
 * UsageError. helpText walks kOptions once per HelpSection, so each option's help lives beside the
 * code that reads it.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <string_view>
#include <tuple>

#include "export/index_file.h"

#include "export/format_tables.h"

namespace framesift {

namespace {

// Every number on the command line is read here, and strictly: the whole text,
// decimal digits only (no sign, no blanks, no hexadecimal or exponent as a number
// parser would also take: "0x10" is not 16 seconds), and a value the type holds.
// A number too large for a double is refused rather than read as 0, as
// from_chars leaves its result alone then.
bool allDigits(std::string_view s) {
    // An empty text is never all digits, so an empty field is refused wherever a number is read.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whole digits, then optionally a point and more digits: "5", "2.5".
std::optional<double> decimal(std::string_view s) {
    // Only the first point splits the text: "1.2.3" keeps "2.3" after it, which is not all digits,
    // so it is refused. Without a point, substr(0, npos) is the whole text.
    const auto point = s.find('.');
    // Both sides need a digit, so ".5" and "5." are refused here, while "0.5" and "5" pass.
    if (!allDigits(s.substr(0, point))) return std::nullopt;
    if (point != std::string_view::npos && !allDigits(s.substr(point + 1))) return std::nullopt;
    double v = 0;
    // The C locale's point, whatever the user's.
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The text is already known to be digits with at most one point, so from_chars reads it as a
    // plain decimal. A value past double's range sets an error, and isfinite refuses whatever else
    // is not finite.
    if (error != std::errc{} || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Whole digits whose value is in least..most.
std::optional<int> wholeNumber(std::string_view s, int least, int most) {
    // Checking digits first keeps from_chars from taking a leading '-' as a sign.
    if (!allDigits(s)) return std::nullopt;
    // A long long holds any int bound, so a value just past int's range is read and then refused
    // by the range test instead of overflowing. Text too long even for a long long sets the error
    // and is refused too.
    long long v = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (error != std::errc{} || end != s.data() + s.size() || v < least || v > most) return std::nullopt;
    return int(v);
}

// The upper bound for counts, frame numbers and file descriptors; with least 1 the range is
// 1..kIntMax.
constexpr int kIntMax = std::numeric_limits<int>::max();

}  // namespace

// Works on the fields between colons: total = total * 60 + field, then rounds to milliseconds.
// Example "1:02.5": fields "1" and "02.5", total 60 + 2.5 = 62.5 s, 62500 ms. "0:01:02.250" gives
// 62250. The first field may be any length, so "90" is 90000. An empty text, or a trailing colon,
// leaves an empty field, which decimal refuses.
std::optional<int> parseTime(const std::string& text) {
    // Seconds, m:ss or h:mm:ss; only the seconds may have a fraction, and the
    // fields after the first have two digits and stay below 60.
    std::vector<std::string_view> fields;
    // Each pass takes the text up to the next colon; the last field is what remains after the
    // final colon.
    for (std::string_view rest = text;;) {
        const auto colon = rest.find(':');
        fields.push_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    // Four or more fields would be days, which are not read.
    if (fields.size() > 3) return std::nullopt;
    double total = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string_view f = fields[i];
        const bool last = i + 1 == fields.size();
        // Only the last field may carry a point, so "1.5:30" is refused.
        if (!last && !allDigits(f)) return std::nullopt;
        // After the first field, the digits before any point must be exactly two: "1:5" is
        // refused, "1:05" and "1:05.5" are not.
        if (i > 0 && f.substr(0, f.find('.')).size() != 2) return std::nullopt;
        const auto v = decimal(f);
        // The 60 limit makes "1:60" invalid rather than a second way to write "2:00".
        if (!v || (i > 0 && *v >= 60)) return std::nullopt;
        total = total * 60 + *v;
    }
    // Rounds half away from zero: 0.0004 s becomes 0 ms and 0.0005 s becomes 1 ms.
    const double ms = std::round(total * 1000);
    // 2147483647 is int's largest value, so every time returned fits in int. That is just under
    // 596.5 hours.
    if (!std::isfinite(ms) || ms > 2147483647.0) return std::nullopt;
    return int(ms);
}

namespace {

// Throws, with the option's name, for text that is not a whole number of 1 or more, so "0" and
// "+3" are refused.
int parseCount(const std::string& option, const std::string& text) {
    const auto v = wholeNumber(text, 1, kIntMax);
    if (!v) throw UsageError(option + " wants a whole number of 1 or more, not '" + text + "'");
    return *v;
}

// The option's own name goes into the message, so --from, --to and --at share this one reader.
int parseTimeOption(const std::string& option, const std::string& text) {
    auto t = parseTime(text);
    if (!t) throw UsageError(option + " wants a time in seconds, m:ss or h:mm:ss, not '" + text + "'");
    return *t;
}

// --- Picture size and quality ---

// "W:H", each side 1..kMaxPictureSide or -1 (follow the picture's shape), not both -1.
PictureSize parseSize(const std::string& option, const std::string& text) {
    const auto colon = text.find(':');
    // Text that is neither "-1" nor a valid side maps to 0, and the check below refuses any side
    // of 0. Example "640:-1" gives width 640 and height -1, while "0:480" gives width 0 and is
    // refused.
    auto side = [&](std::string_view s) { return s == "-1" ? -1 : wholeNumber(s, 1, kMaxPictureSide).value_or(0); };
    PictureSize size;
    if (colon != std::string::npos) {
        size.width = side(std::string_view(text).substr(0, colon));
        size.height = side(std::string_view(text).substr(colon + 1));
    }
    // Both sides -1 would leave no side to follow the shape from.
    if (size.width == 0 || size.height == 0 || (size.width < 0 && size.height < 0))
        throw UsageError(option + " wants WIDTH:HEIGHT, each 1 to " + std::to_string(kMaxPictureSide) +
                         " or one of them -1, not '" + text + "'");
    return size;
}

// A factor above 0, up to 16.
PictureSize parseScale(const std::string& option, const std::string& text) {
    const auto v = decimal(text);
    // decimal allows no sign, so "<= 0" only refuses a factor written as zero, such as "0" or
    // "0.0".
    if (!v || *v <= 0 || *v > 16) throw UsageError(option + " wants a factor above 0 and up to 16, not '" + text + "'");
    PictureSize size;
    size.factor = *v;
    return size;
}

// Digits only, 1..100, so "100" passes while "0" and "101" are refused.
int parseQuality(const std::string& option, const std::string& text) {
    const auto v = wholeNumber(text, 1, 100);
    if (!v) throw UsageError(option + " wants a whole number from 1 to 100, not '" + text + "'");
    return *v;
}

// The formats --quality applies to, from their rows: "jpeg, j2k and webp".
std::string formatsTakingQuality() {
    std::vector<std::string_view> names;
    for (const auto& row : kPictureFormats)
        if (row.takesQuality()) names.push_back(row.name());
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i)
        list += std::string(i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + std::string(names[i]);
    return list;
}

// Size and quality: one way of sizing, and a quality only for a format that
// takes one (where the format is known here: by -f, extract's default, or the
// name of frame's file).
void checkPictureOptions(const Options& o, bool sizeAndScale) {
    // Tested before quality, so this conflict is reported even when --quality is also wrong.
    if (sizeAndScale) throw UsageError("--size and --scale are two ways of saying one thing; give one");
    if (!o.quality) return;
    std::optional<NamedFormat> format = o.format;
    if (!format && o.command == Command::Extract) format = NamedFormat{PictureFormat::Png, ".png"};
    // The extension keeps its point, for example ".jpg" from "out/a.jpg". An unknown extension
    // gives no format, and the quality test is skipped.
    if (!format && o.command == Command::Frame) format = pictureFormatByName(std::filesystem::path(o.output).extension().string());
    if (format && !formatRow(format->format).takesQuality())
        throw UsageError("--quality applies to " + formatsTakingQuality() + ", not " +
                         std::string(formatRow(format->format).name()));
}

// ---- Choosing frames ----

// A frame number or a count: 1 or more.
std::optional<int> wholeNumber(std::string_view s) { return wholeNumber(s, 1, kIntMax); }

// "K/N" with 1 <= K <= N.
std::pair<int, int> parsePart(const std::string& text) {
    const auto slash = text.find('/');
    const auto k = wholeNumber(std::string_view(text).substr(0, slash));
    const auto n = slash == std::string::npos ? std::nullopt : wholeNumber(std::string_view(text).substr(slash + 1));
    if (!k || !n || *k > *n)
        throw UsageError("--part wants K/N, the K-th of N parts, 1 <= K <= N, not '" + text + "'");
    return {*k, *n};
}

// A decimal in 0..1, as the scene threshold is written.
std::optional<double> fraction(std::string_view s) {
    const auto v = decimal(s);
    if (!v || *v > 1) return std::nullopt;
    return v;
}

// Setting a chooser is allowed while the current one is All or already this one. Repeating an
// option such as --count is therefore accepted, the later value replacing the earlier, while any
// two different choosers throw.
void setChooser(Options& o, FrameChooser chooser, const std::string& option) {
    if (o.choice.chooser != FrameChooser::All && o.choice.chooser != chooser)
        throw UsageError(option + " cannot go with another of --keyframes, --interval, --scene, --frames, --times and --count");
    o.choice.chooser = chooser;
}

// "0.5,3.2,1:01.04": times as parseTime reads them, one or more.
std::vector<int> parseTimeList(const std::string& text) {
    std::vector<int> times;
    std::string_view rest = text;
    for (;;) {
        const auto comma = rest.find(',');
        const auto t = parseTime(std::string(rest.substr(0, comma)));
        if (!t) throw UsageError("--times wants times in seconds, m:ss or h:mm:ss, separated by commas, not '" + text + "'");
        times.push_back(*t);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return times;
}

// ---- Colour options ----

ToneMap parseToneMap(const std::string& text) {
    if (text == "bt2390") return ToneMap::Bt2390;
    if (text == "hable") return ToneMap::Hable;
    if (text == "clip") return ToneMap::Clip;
    if (text == "none") return ToneMap::None;
    throw UsageError("--tonemap wants bt2390, hable, clip or none, not '" + text + "'");
}

// The same exact-word rule as parseToneMap; "auto" counts as a given matrix for --force-matrix.
MatrixChoice parseMatrix(const std::string& text) {
    if (text == "auto") return MatrixChoice::Auto;
    if (text == "bt601") return MatrixChoice::Bt601;
    if (text == "bt709") return MatrixChoice::Bt709;
    throw UsageError("--matrix wants auto, bt601 or bt709, not '" + text + "'");
}

// Read by decimal, so "203" and "203.5" pass, but "1e3" does not.
double parsePeak(const std::string& text) {
    const auto v = decimal(text);
    // From a dim 10 cd/m2 to PQ's ceiling.
    if (!v || *v < 10 || *v > 10000)
        throw UsageError("--peak wants the reference white in cd/m2, 10 to 10000, not '" + text + "'");
    return *v;
}

// Compared as text, so "08" and "16.0" are refused.
int parseDepth(const std::string& text) {
    if (text == "8") return 8;
    if (text == "16") return 16;
    throw UsageError("--depth wants 8 or 16, not '" + text + "'");
}

// What the colour options ask must fit together and fit the format, said before
// anything is written.
void checkColourOptions(const Options& o, bool matrixGiven) {
    // matrixGiven comes from ParseState rather than from the matrix value, because "--matrix auto"
    // must count as given too.
    if (o.colour.forceMatrix && !matrixGiven)
        throw UsageError("--force-matrix needs --matrix to say which");
    // Only a depth of 16 can clash with a format; 8 needs no look at the format.
    if (o.colour.depth != 16) return;
    std::optional<NamedFormat> format = o.format;
    if (!format && o.command == Command::Extract) format = NamedFormat{PictureFormat::Png, ".png"};
    // Unlike checkPictureOptions, this falls back to the output's extension for any command
    // without a format so far.
    if (!format) format = pictureFormatByName(std::filesystem::path(o.output).extension().string());
    // The message drops the first character of the extension, the point in ".png", to name the
    // format.
    if (format && !writesDeepColour(format->format))
        throw UsageError("--depth 16 is for PNG and TIFF; " + std::string(format->extension.substr(1)) +
                         " holds 8 bits per channel");
}

}  // namespace

// Reads a comma list of items "N", "N-M" or "N-", each number 1 or more. Example
// "1,25,100-200,500-" gives {1,1}, {25,25}, {100,200} and {500, open end}. It returns nullopt
// instead of throwing, so the --frames row writes the message. Overlaps and repeats across items
// are not checked here.
std::optional<std::vector<FrameSpan>> parseFrameList(const std::string& text) {
    std::vector<FrameSpan> spans;
    std::string_view rest = text;
    for (;;) {
        const auto comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        const auto dash = item.find('-');
        // A leading dash, as in "-5", leaves an empty first number, so the item is refused.
        const auto first = wholeNumber(item.substr(0, dash));
        if (!first) return std::nullopt;
        FrameSpan span{*first, *first};
        if (dash != std::string_view::npos) {
            const std::string_view end = item.substr(dash + 1);
            if (end.empty()) {
                // "500-" keeps first and clears last, meaning the span runs to the end of the
                // video.
                span.last.reset();
            } else {
                const auto last = wholeNumber(end);
                // "200-100" is refused, while "5-5" is a span of one frame.
                if (!last || *last < *first) return std::nullopt;
                span.last = *last;
            }
        }
        spans.push_back(span);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return spans;
}

// What the rows' readers share while one command line is read.
struct ParseState {
    std::string sizeOption;     // --size or --scale, the last given
    // Once true it stays true, even if the same option is given again later.
    bool sizeAndScale = false;  // both given
    // Set by the --matrix row whatever value is given, and read by checkColourOptions.
    bool matrixGiven = false;
};

namespace {

// A repeat of the same option only replaces o.size. Switching between --size and --scale sets the
// sticky flag: "--size 640:-1 --scale 0.5" leaves o.size as the scale, but checkPictureOptions
// then refuses the pair.
void readSize(Options& o, ParseState& st, const std::string& option, PictureSize size) {
    st.sizeAndScale = st.sizeAndScale || (!st.sizeOption.empty() && st.sizeOption != option);
    st.sizeOption = option;
    o.size = size;
}

using Row = OptionRow;
// Short names for the three value kinds, used in the table rows below.
constexpr OptionValue kNone = OptionValue::None, kValue = OptionValue::Required, kMaybe = OptionValue::Optional;

// Every option, in the order --help lists each group's.
constexpr Row kOptions[] = {
    {"--output", 'o', kValue, kEveryCommand, "DIR|FILE", HelpGroup::Output,
     "extract: the folder the video folders go in, made with the folders above "
     "it when the first picture is written; frame: the picture's file, - for "
     "standard output (with -f)",
     [](Options& o, ParseState&, const std::string& v) { o.output = v; }},
    {"--format", 'f', kValue, kEveryCommand, "FORMAT", HelpGroup::Output,
     "picture format, by name or extension in any case (extract's default png; "
     "frame's from FILE's extension)",
     [](Options& o, ParseState&, const std::string& v) {
         // The format is assigned before it is tested, but the throw ends parsing either way.
         o.format = pictureFormatByName(v);
         if (!o.format) throw UsageError("unknown format '" + v + "'; known: " + std::string(pictureFormatNames()));
     }},
    {"--overwrite", 0, kNone, kPictureCommands, "", HelpGroup::Output,
     "extract: write into a video folder that exists already, making again "
     "pictures of another video or other settings (without it the run refuses "
     "such folders before writing anything); frame: replace an existing picture",
     [](Options& o, ParseState&, const std::string&) { o.overwrite = true; }},

    {"--name", 0, kValue, kExtractOnly, "PATTERN", HelpGroup::Names,
     "the pictures' names, the extension added: {frame} the frame number, "
     "{frame:06} the same zero-padded to 6 digits (so that ls sorts them), "
     "{time_ms} the frame's time in ms, {base} the video's base name (default "
     "Frame{frame}). No '/'; two frames of the choice may not get one name",
     [](Options& o, ParseState&, const std::string& v) {
         // namePatternProblem returns an empty string for an acceptable pattern and a message
         // otherwise; the message becomes the usage error as it is.
         if (const std::string problem = namePatternProblem(v); !problem.empty()) throw UsageError(problem);
         o.naming.pattern = v;
     }},
    {"--flat", 0, kNone, kExtractOnly, "", HelpGroup::Names,
     "the pictures straight into DIR, with no folder of the video's own; several "
     "videos need {base} in --name, kept from the numbers by a letter or sign",
     [](Options& o, ParseState&, const std::string&) { o.naming.flat = true; }},

    {"--every", 0, kValue, kExtractOnly, "N", HelpGroup::Choice,
     "of the frames chosen, the first, (N+1)-th, (2N+1)-th ...",
     [](Options& o, ParseState&, const std::string& v) { o.choice.every = parseCount("--every", v); }},
    {"--from", 0, kValue, kExtractOnly, "TIME", HelpGroup::Choice, "start at the first frame at or after TIME",
     [](Options& o, ParseState&, const std::string& v) { o.choice.fromMs = parseTimeOption("--from", v); }},
    {"--to", 0, kValue, kExtractOnly, "TIME", HelpGroup::Choice, "end at the last frame at or before TIME",
     [](Options& o, ParseState&, const std::string& v) { o.choice.toMs = parseTimeOption("--to", v); }},
    {"--keyframes", 0, kNone, kExtractOnly, "", HelpGroup::Choice, "only key frames; no other picture is decoded",
     [](Options& o, ParseState&, const std::string&) { setChooser(o, FrameChooser::KeyFrames, "--keyframes"); }},
    {"--interval", 0, kValue, kExtractOnly, "SECONDS", HelpGroup::Choice,
     "the first frame at or after each multiple of SECONDS from the first "
     "frame's time; never one frame twice",
     [](Options& o, ParseState&, const std::string& v) {
         // The chooser is set before the value is read, so a clash with another chooser is
         // reported even for a bad interval.
         setChooser(o, FrameChooser::Interval, "--interval");
         const auto ms = parseTime(v);
         // The lower bound refuses "0" and any time that rounds to 0 ms, such as "0.0004".
         if (!ms || *ms < 1) throw UsageError("--interval wants a time of 0.001 s or more, not '" + v + "'");
         o.choice.intervalMs = *ms;
     }},
    {"--scene", 0, kMaybe, kExtractOnly, "THRESHOLD", HelpGroup::Choice,
     "the first frame and each frame starting a new shot: its change from the "
     "frame before scores above THRESHOLD (0 to 1, default 0.3). The score: in "
     "the reference named below",
     [](Options& o, ParseState&, const std::string& v) {
         setChooser(o, FrameChooser::Scene, "--scene");
         // An empty value means the next word was not taken as a threshold, so the table's default
         // stays. "--scene=" never gets here, because valueOf refuses an empty attached value.
         if (v.empty()) return;
         const auto t = fraction(v);
         if (!t) throw UsageError("--scene wants a threshold from 0 to 1, not '" + v + "'");
         o.choice.sceneThreshold = *t;
     }},
    {"--frames", 0, kValue, kExtractOnly, "LIST", HelpGroup::Choice,
     "frames by number from 1: 1,25,100-200,500- (500 to the end); a number "
     "past the end is a usage error (exit status 2) before anything is written",
     [](Options& o, ParseState&, const std::string& v) {
         setChooser(o, FrameChooser::List, "--frames");
         // parseFrameList reports a failure as nullopt; the message is made here.
         auto list = parseFrameList(v);
         if (!list) throw UsageError("--frames wants numbers from 1 and ranges such as 1,25,100-200,500-, not '" + v + "'");
         o.choice.list = std::move(*list);
     }},
    {"--times", 0, kValue, kExtractOnly, "TIME,...", HelpGroup::Choice,
     "the frame shown at each TIME, as frame --at finds it (0.5,3.2,1:01.04); a "
     "time at or past the end of the video is a usage error (exit status 2) "
     "before anything is written",
     [](Options& o, ParseState&, const std::string& v) {
         // parseTimeList throws its own message, so nothing is checked here.
         setChooser(o, FrameChooser::Times, "--times");
         o.choice.timesMs = parseTimeList(v);
     }},
    {"--count", 0, kValue, kExtractOnly, "K", HelpGroup::Choice,
     "K frames spread evenly over the range (--from/--to, else the whole "
     "video): the range cut into K equal parts, the frame at the centre of each",
     [](Options& o, ParseState&, const std::string& v) {
         setChooser(o, FrameChooser::Count, "--count");
         // Counts are 1 or more, so "--count 0" is refused.
         o.choice.count = parseCount("--count", v);
     }},

    {"--part", 0, kValue, kExtractOnly, "K/N", HelpGroup::Runs,
     "only the K-th of N equal, consecutive shares of the frames chosen (of the "
     "frames looked at, with --scene); N runs with K = 1..N write exactly the "
     "files of one run. An existing video folder is written into, when its "
     "pictures are of this video and these settings. A part is an error when no "
     "part holds a frame.",
     [](Options& o, ParseState&, const std::string& v) { std::tie(o.choice.part, o.choice.parts) = parsePart(v); }},
    {"--resume", 0, kNone, kExtractOnly, "", HelpGroup::Runs,
     "keep the pictures already there under their final names, clear away "
     "temporary files and write what is missing; an existing video folder is "
     "written into. Only where the folder's record (.framesift-run.json) says its "
     "pictures are of this very video made with the same -f, --size, --scale, "
     "--quality and colour options; else the run is refused, naming the "
     "difference. Not with --overwrite.",
     [](Options& o, ParseState&, const std::string&) { o.resume = true; }},
    {"--index", 0, kValue, kExtractOnly, "FILE", HelpGroup::Runs,
     "a .csv or .json list of the pictures on disk: file, frame number, time in "
     "ms, presentation time and time base, key frame, picture type (JSON also: "
     "the video's facts as info --json prints them). Written whole at the end, "
     "also when interrupted; with --resume it lists every picture. One video "
     "only; give each part its own FILE. Its folder is checked before anything "
     "is decoded.",
     [](Options& o, ParseState&, const std::string& v) {
         // Only the name's kind is checked here, through indexFormatOf, and the folder is not
         // checked yet.
         o.indexFile = v;
         if (!indexFormatOf(v)) throw UsageError("--index wants a .csv or a .json file, not '" + v + "'");
     }},

    {"--size", 0, kValue, kPictureCommands, "W:H", HelpGroup::Picture,
     "pictures of W x H pixels, resized after the conversion to RGB (averaging "
     "when shrinking, Lanczos when growing); -1 for one side keeps the picture's "
     "shape (\"640:-1\")",
     [](Options& o, ParseState& st, const std::string& v) { readSize(o, st, "--size", parseSize("--size", v)); }},
    {"--scale", 0, kValue, kPictureCommands, "FACTOR", HelpGroup::Picture,
     "pictures FACTOR times the video's size (\"0.5\"), rounded; at most 16384 a "
     "side and within the format's own limit (the reference): a size past either "
     "is refused before anything is written, never cut to another shape",
     [](Options& o, ParseState& st, const std::string& v) { readSize(o, st, "--scale", parseScale("--scale", v)); }},
    {"--quality", 0, kValue, kPictureCommands, "Q", HelpGroup::Picture,
     "1 to 100: JPEG's quality (default 90); for j2k a lossy compression ratio of "
     "(101 - Q):1 instead of lossless; for webp lossy at WebP's quality Q instead "
     "of lossless",
     [](Options& o, ParseState&, const std::string& v) { o.quality = parseQuality("--quality", v); }},

    {"--tonemap", 0, kValue, kPictureCommands, "OPERATOR", HelpGroup::Colour,
     "how HDR video (PQ or HLG) becomes SDR BT.709: bt2390 (default: BT.2390's "
     "EETF, light up to the knee untouched, highlights rolled off), hable (a "
     "filmic curve), clip (at the reference white) or none (the code values as "
     "SDR, as with no HDR processing at all)",
     [](Options& o, ParseState&, const std::string& v) { o.colour.toneMap = parseToneMap(v); }},
    {"--peak", 0, kValue, kPictureCommands, "NITS", HelpGroup::Colour,
     "the reference white in cd/m2: HDR light at this level becomes 100 % in the "
     "picture (default 203)",
     [](Options& o, ParseState&, const std::string& v) { o.colour.referenceWhite = parsePeak(v); }},
    {"--matrix", 0, kValue, kPictureCommands, "auto|bt601|bt709", HelpGroup::Colour,
     "the colour matrix of video that carries no tag (auto: BT.709 from 1280 wide "
     "or 720 high, BT.601 below); a tagged video keeps its own",
     [](Options& o, ParseState& st, const std::string& v) {
         // Parsed first, so a bad matrix throws before matrixGiven is set.
         o.colour.matrix = parseMatrix(v);
         st.matrixGiven = true;
     }},
    {"--force-matrix", 0, kNone, kPictureCommands, "", HelpGroup::Colour, "use --matrix for tagged video too",
     [](Options& o, ParseState&, const std::string&) { o.colour.forceMatrix = true; }},
    {"--depth", 0, kValue, kPictureCommands, "8|16", HelpGroup::Colour,
     "bits per channel; 16 for PNG and TIFF only: deep video keeps its "
     "precision, with --tonemap none the decoded values scaled to 16 bits",
     [](Options& o, ParseState&, const std::string& v) { o.colour.depth = parseDepth(v); }},

    {"--at", 0, kValue, kFrameOnly, "TIME", HelpGroup::Frame,
     "the frame shown at TIME: the last frame at or before it (the first frame "
     "for a time before it)",
     [](Options& o, ParseState&, const std::string& v) { o.atMs = parseTimeOption("--at", v); }},
    {"--number", 0, kValue, kFrameOnly, "N", HelpGroup::Frame,
     "frame N, counted from 1; past the end a usage error (exit status 2)",
     [](Options& o, ParseState&, const std::string& v) { o.number = parseCount("--number", v); }},

    {"--json", 0, kNone, kInfoOnly, "", HelpGroup::Info, "the properties as one JSON object",
     [](Options& o, ParseState&, const std::string&) { o.json = true; }},

    {"--progress", 0, kValue, kExtractOnly, "json", HelpGroup::Runs,
     "instead of the progress line, one JSON object a picture (frame, time, file, "
     "done, total) as it reaches the disk, a line each, on stderr",
     [](Options& o, ParseState&, const std::string& v) {
         // The only accepted value is the exact word "json".
         if (v != "json") throw UsageError("--progress wants json, not '" + v + "'");
         o.progressJson = true;
     }},
    {"--progress-fd", 0, kValue, kExtractOnly, "N", HelpGroup::Runs,
     "the --progress objects on the open file descriptor N instead of stderr",
     [](Options& o, ParseState&, const std::string& v) {
         // Unlike counts, 0 is allowed, since standard input's descriptor is a valid number.
         const auto fd = wholeNumber(v, 0, kIntMax);
         if (!fd) throw UsageError("--progress-fd wants a file descriptor's number, not '" + v + "'");
         o.progressFd = *fd;
     }},
    {"--no-index-cache", 0, kNone, kEveryCommand, "", HelpGroup::General,
     "find every frame by reading the whole video, as at its first opening, "
     "rather than take the frame table kept from an earlier opening; and keep "
     "none (tables are kept in $XDG_CACHE_HOME/framesift, else ~/.cache/framesift)",
     [](Options& o, ParseState&, const std::string&) { o.noIndexCache = true; }},
    {"--quiet", 'q', kNone, kEveryCommand, "", HelpGroup::General, "no progress line and no summary",
     [](Options& o, ParseState&, const std::string&) { o.quiet = true; }},
    {"--help", 'h', kNone, kEveryCommand, "", HelpGroup::General, "this text",
     [](Options& o, ParseState&, const std::string&) { o.command = Command::Help; }},
    {"--version", 0, kNone, kEveryCommand, "", HelpGroup::General, "\"framesift-cli\" and the version, then nothing else",
     [](Options& o, ParseState&, const std::string&) { o.command = Command::Version; }},
};

// A linear search of the whole table by exact long name, including the leading "--". Rows for
// other commands are found too, and parseOptions refuses them by the command mask.
const Row* rowByName(std::string_view name) {
    for (const Row& r : kOptions)
        if (r.name == name) return &r;
    return nullptr;
}

// Rows with no short name hold 0, and that test keeps 0 from ever matching one of them.
const Row* rowByShortName(char c) {
    for (const Row& r : kOptions)
        if (r.shortName != 0 && r.shortName == c) return &r;
    return nullptr;
}

// Whether the word after an option whose value is optional is that value: one
// written with what numbers are written with only (digits, points, commas, signs,
// an exponent's e; blanks around it aside), a digit among them, as "0.4", ".5",
// "1e-1" and "0.3.1" are, and that names no file. "2019-x.mp4" and a file "5"
// are videos; the value itself is then read as strictly as any ("0.4" only) and
// refused otherwise.
bool takesOptionalValue(const std::string& word) {
    std::string_view s = word;
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    // strchr also finds the terminating NUL, but the word's characters come from a std::string
    // without embedded NULs in normal use.
    const auto numeric = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || std::strchr(".,+-eE", c); };
    if (!std::all_of(s.begin(), s.end(), numeric) ||
        std::none_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
    // With the error_code form, a failed check does not throw: exists returns false, and the word
    // is taken as the value.
    std::error_code ec;
    // The untrimmed word is checked, which is the name the file would have.
    return !std::filesystem::exists(word, ec);
}

// Refuses `typed`, which reads as an option, naming the file of that name where
// there is one: a video whose name starts with a dash.
[[noreturn]] void unknownOption(const std::string& typed, const std::string& cmd) {
    if (std::filesystem::exists(typed))
        throw UsageError("unknown option '" + typed + "' for " + cmd + "; for the file of that name write ./" + typed +
                         " or put it after --");
    throw UsageError("unknown option '" + typed + "' for " + cmd);
}

}  // namespace

// Hands the whole table out, in help order, without copying it.
std::span<const OptionRow> optionTable() { return kOptions; }

namespace {

// What needs the frame table of the whole video before anything is written; all
// else is chosen as the frames come (FrameStream).
struct WholeVideoNeed {
    std::string_view what;
    std::string_view why;
    bool (*asked)(const Options&);
};
// Order matters: wholeVideoNeed reports only the first entry whose test is true, so info outranks
// --count, --part and --resume.
constexpr WholeVideoNeed kWholeVideoNeeds[] = {
    {"info", "its frame count", [](const Options& o) { return o.command == Command::Info; }},
    {"--count", "the frame count to spread over", [](const Options& o) { return o.choice.chooser == FrameChooser::Count; }},
    {"--part", "the frame count to share", [](const Options& o) { return o.choice.parts > 1; }},
    {"--resume", "the video's identity, to know the pictures there are its own", [](const Options& o) { return o.resume; }},
};

}  // namespace

// Returns an empty string when no entry applies. Example: with --count 10, "--count needs the
// whole video first (the frame count to spread over)".
std::string wholeVideoNeed(const Options& o) {
    for (const WholeVideoNeed& need : kWholeVideoNeeds)
        if (need.asked(o)) return std::string(need.what) + " needs the whole video first (" + std::string(need.why) + ")";
    return {};
}

// The first word must be a command or a help or version word. The rest is read left to right, and
// the checks run only after the last word. Every problem is a thrown UsageError.
Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    if (args.empty()) throw UsageError("no command given");
    const std::string& cmd = args[0];
    // Returns the Options as constructed, with no command set here and no further words read.
    if (cmd == "--help" || cmd == "-h" || cmd == "help") return o;
    if (cmd == "--version") {
        o.command = Command::Version;
        return o;
    }
    if (cmd == "extract") o.command = Command::Extract;
    else if (cmd == "info") o.command = Command::Info;
    else if (cmd == "frame") o.command = Command::Frame;
    else throw UsageError("unknown command '" + cmd + "'");
    // A row counts only if its command mask has this bit; an option meant for another command is
    // reported as unknown.
    const unsigned mine = commandBit(o.command);

    ParseState st;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Everything after "--" is an input even if it starts with a dash.
        if (a == "--") {
            o.inputs.insert(o.inputs.end(), args.begin() + long(i) + 1, args.end());
            break;
        }
        // A lone "-" has size 1, so it becomes an input (standard input) rather than an option.
        // Inputs and options may be mixed in any order.
        if (a.size() < 2 || a[0] != '-') {
            o.inputs.push_back(a);
            continue;
        }
        // The value of the option just read, where it takes one: after '=' in
        // "--opt=value", else the next word.
        auto valueOf = [&](const Row& row, const std::string& typed, std::optional<std::string> attached) {
            if (row.value == OptionValue::None) {
                if (attached) throw UsageError(typed + " takes no value, not '" + *attached + "'");
                return std::string();
            }
            if (attached) {
                // "--peak=" is refused rather than read as an empty value.
                if (attached->empty()) throw UsageError(typed + " needs a value after '='");
                return *attached;
            }
            if (row.value == OptionValue::Optional)
                return i + 1 < args.size() && takesOptionalValue(args[i + 1]) ? args[++i] : std::string();
            if (i + 1 >= args.size()) throw UsageError(typed + " needs a value");
            return args[++i];
        };
        if (a[1] == '-') {
            // "--scene=0.4" splits into name "--scene" and attached "0.4". Only the first '='
            // splits, so any later ones stay in the value.
            const auto equals = a.find('=');
            const std::string name = a.substr(0, equals);
            const Row* row = rowByName(name);
            if (!row || !(row->commands & mine)) unknownOption(a, cmd);
            row->apply(o, st, valueOf(*row, name, equals == std::string::npos ? std::nullopt
                                                                             : std::optional(a.substr(equals + 1))));
        } else {
            // "-q", or several short options in one word ("-qf png"), the last of
            // which may take the next word for its value.
            for (std::size_t k = 1; k < a.size(); ++k) {
                const std::string typed = std::string("-") + a[k];
                const Row* row = rowByShortName(a[k]);
                if (!row || !(row->commands & mine)) {
                    // A two-character word, or a word naming an existing file, goes to
                    // unknownOption so the file can be named. Otherwise the message picks out the
                    // one bad letter.
                    if (a.size() == 2 || std::filesystem::exists(a)) unknownOption(a, cmd);
                    throw UsageError("unknown option '" + typed + "' in '" + a + "' for " + cmd);
                }
                if (row->value != OptionValue::None && k + 1 < a.size())
                    throw UsageError(typed + " takes a value, so it comes last in '" + a + "'");
                row->apply(o, st, valueOf(*row, typed, std::nullopt));
                // Help and version end the reading at once, even in the middle of a short-option
                // word.
                if (o.command == Command::Help || o.command == Command::Version) return o;
            }
        }
        if (o.command == Command::Help || o.command == Command::Version) return o;
    }

    // Checked only after every word, so an input may come before or after the options.
    if (o.inputs.empty()) throw UsageError(cmd + " needs a video");
    switch (o.command) {
    case Command::Extract:
        if (o.output.empty()) throw UsageError("extract needs -o DIR");
        // Equal times pass, so --from 5 --to 5 keeps the frames at that one moment.
        if (o.choice.fromMs && o.choice.toMs && *o.choice.fromMs > *o.choice.toMs)
            throw UsageError("--from is after --to");
        if (o.choice.chooser == FrameChooser::Scene && o.choice.every > 1)
            throw UsageError("--every cannot go with --scene: which shot is the n-th is known only at the end");
        if (o.resume && o.overwrite) throw UsageError("--resume keeps the pictures there, --overwrite writes them again: one of them");
        if (!o.indexFile.empty() && o.inputs.size() > 1) throw UsageError("--index takes one video");
        // More than one "-" would read standard input twice.
        if (std::count(o.inputs.begin(), o.inputs.end(), "-") > 1)
            throw UsageError("standard input (-) can be read once only");
        if (o.progressFd && !o.progressJson) throw UsageError("--progress-fd needs --progress json");
        // namePatternKeepsVideosApart decides whether names from different videos could clash in
        // one folder; with one video nothing is checked.
        if (o.naming.flat && o.inputs.size() > 1 && !namePatternKeepsVideosApart(o.naming.pattern))
            throw UsageError("--flat puts the pictures of several videos in one folder: --name needs {base}, with a "
                             "letter or sign between it and {frame}, as in {base}_{frame}, not '" +
                             o.naming.pattern + "'");
        break;
    case Command::Info:
        if (o.inputs.size() > 1) throw UsageError("info takes one video");
        if (!o.output.empty() || o.format) throw UsageError("info writes no file");
        break;
    case Command::Frame:
        if (o.inputs.size() > 1) throw UsageError("frame takes one video");
        if (o.output.empty()) throw UsageError("frame needs -o FILE");
        // Passes only when exactly one of the two is set: neither and both are refused alike.
        if (bool(o.atMs) == bool(o.number)) throw UsageError("frame needs one of --at TIME or --number N");
        break;
    case Command::Help:
    case Command::Version: break;
    }
    // Skipped for info, which writes no picture; colour options are still checked below for every
    // command.
    if (o.command != Command::Info) checkPictureOptions(o, st.sizeAndScale);

    checkColourOptions(o, st.matrixGiven);
    return o;
}

namespace {

// `text` broken at blanks into lines of at most 80 columns, the first starting
// `column` columns in, the others below it.
std::string wrapped(std::string_view text, std::size_t column) {
    constexpr std::size_t kWidth = 80;
    std::string out;
    std::size_t at = column;
    while (!text.empty()) {
        const std::size_t blank = text.find(' ');
        const std::string_view word = text.substr(0, blank);
        // Splits at single blanks, so two blanks in a row give an empty word and an extra space.
        text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
        if (at > column && at + 1 + word.size() > kWidth) {
            out += '\n' + std::string(column, ' ');
            at = column;
        } else if (at > column) {
            out += ' ';
            ++at;
        }
        out += word;
        at += word.size();
    }
    return out;
}

}  // namespace

namespace {

// Each group of --help: its heading, then its rows, then a note on them all.
struct HelpSection {
    HelpGroup group;
    std::string_view heading;
    std::string_view note;
};

constexpr HelpSection kHelpSections[] = {
    {HelpGroup::Output, "Where the pictures go (extract and frame):", ""},
    {HelpGroup::Names, "Names of the pictures (extract):", ""},
    {HelpGroup::Choice, "Choosing frames (extract; names always carry the frame's own number):",
     "--every and --from/--to apply to what --keyframes, --interval, --scene, "
     "--frames, --times and --count choose (the n-th key frame, interval frame "
     "or listed frame); they take one of those at most, and --scene takes no "
     "--every."},
    {HelpGroup::Runs, "Split runs, resuming and the index (extract):", ""},
    {HelpGroup::Picture, "Picture size and quality (extract and frame):", ""},
    {HelpGroup::Colour, "Colour (extract and frame):", ""},
    {HelpGroup::Frame, "Which frame (frame):", ""},
    {HelpGroup::Info, "info:", ""},
    {HelpGroup::General, "Every command:", ""},
};

// Labels start 2 columns in and descriptions at column 24.
constexpr std::size_t kHelpIndent = 2, kHelpColumn = 24;

// "-f, --format FORMAT", "--scene [THRESHOLD]".
std::string optionLabel(const OptionRow& row) {
    // With a short name the label starts "-x, "; a row that takes no value adds nothing after the
    // name.
    std::string label;
    if (row.shortName) label = std::string("-") + row.shortName + ", ";
    label += row.name;
    if (row.value == OptionValue::Required) label += " " + std::string(row.valueName);
    if (row.value == OptionValue::Optional) label += " [" + std::string(row.valueName) + "]";
    return label;
}

std::string optionLines(const OptionRow& row) {
    std::string line = std::string(kHelpIndent, ' ') + optionLabel(row);
    // The label line needs two spaces before column 24. "  -f, --format FORMAT" is 21 long, so 3
    // spaces pad it to 24. "  --matrix auto|bt601|bt709" is 27 long, so its description starts on
    // the next line at column 24.
    if (line.size() + 2 > kHelpColumn)
        line += '\n' + std::string(kHelpColumn, ' ');
    else
        line += std::string(kHelpColumn - line.size(), ' ');
    return line + wrapped(row.help, kHelpColumn) + '\n';
}

}  // namespace

// The fixed usage text comes first, then each section in kHelpSections order with its rows in
// kOptions order and its note. The closing text follows, with the formats list wrapped at column
// 9, the width of "Formats: ".
std::string helpText() {
    std::string text = R"(framesift-cli: turn the frames of videos into picture files.

Usage:
  framesift-cli extract VIDEO... -o DIR [OPTION]...
      Writes the frames of each video as DIR/<video's base name>/Frame<n>.<ext>,
      n the frame number counted from 1, every frame exactly once. The folders
      are made when the first picture is written, and nothing at all when none
      is. No picture or index is ever written over a video of the run.
  framesift-cli frame VIDEO (--at TIME | --number N) -o FILE [OPTION]...
      Writes one frame. The format comes from -f or else from FILE's extension.
      An existing picture is refused unless --overwrite; a link is written
      through (where it points, the link kept), a device or a pipe straight
      into, and the video never.
  framesift-cli info VIDEO [--json]
      Prints the video's and audio's properties.
VIDEO is a file, or one read once, in order: - (standard input), a pipe
(<(cmd), mkfifo) or an http://, https:// or file: URL. Such a video cannot give
info, --count, --part or --resume, which need the whole video first.
)";
    // Walks the whole option table once per section; a row whose group has no section is never
    // printed.
    for (const HelpSection& section : kHelpSections) {
        text += '\n' + std::string(section.heading) + '\n';
        for (const OptionRow& row : kOptions)
            if (row.group == section.group) text += optionLines(row);
        // The note is wrapped from column 2, under the option labels rather than under the
        // descriptions.
        if (!section.note.empty()) text += std::string(kHelpIndent, ' ') + wrapped(section.note, kHelpIndent) + '\n';
    }
    text += R"(
TIME is seconds ("90", "2.5"), m:ss ("1:30") or h:mm:ss ("0:01:02.250").
Formats: )" + wrapped(pictureFormatNames(), 9) +
            R"(.

Progress (frames done of total, frames per second, time left) goes to stderr
when it is a terminal. Ctrl-C stops within a moment; every picture is either
complete or absent, never half-written.

Exit status: 0 success, 1 some file failed (each named on stderr), 2 bad usage,
130 interrupted by Ctrl-C (SIGINT), 143 stopped by SIGTERM.

Every option in detail: /usr/share/doc/framesift-cli/cli.md, installed with the
tool (docs/cli.md in its sources).
)";
    // The text ends with a newline, so it can be printed as it is.
    return text;
}

}  // namespace framesift
