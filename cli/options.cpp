#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdlib>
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
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whole digits, then optionally a point and more digits: "5", "2.5".
std::optional<double> decimal(std::string_view s) {
    const auto point = s.find('.');
    if (!allDigits(s.substr(0, point))) return std::nullopt;
    if (point != std::string_view::npos && !allDigits(s.substr(point + 1))) return std::nullopt;
    double v = 0;
    // The C locale's point, whatever the user's.
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (error != std::errc{} || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Whole digits whose value is in least..most.
std::optional<int> wholeNumber(std::string_view s, int least, int most) {
    if (!allDigits(s)) return std::nullopt;
    long long v = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (error != std::errc{} || end != s.data() + s.size() || v < least || v > most) return std::nullopt;
    return int(v);
}

constexpr int kIntMax = std::numeric_limits<int>::max();

}  // namespace

std::optional<int> parseTime(const std::string& text) {
    // Seconds, m:ss or h:mm:ss; only the seconds may have a fraction, and the
    // fields after the first have two digits and stay below 60.
    std::vector<std::string_view> fields;
    for (std::string_view rest = text;;) {
        const auto colon = rest.find(':');
        fields.push_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    if (fields.size() > 3) return std::nullopt;
    double total = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string_view f = fields[i];
        const bool last = i + 1 == fields.size();
        if (!last && !allDigits(f)) return std::nullopt;
        if (i > 0 && f.substr(0, f.find('.')).size() != 2) return std::nullopt;
        const auto v = decimal(f);
        if (!v || (i > 0 && *v >= 60)) return std::nullopt;
        total = total * 60 + *v;
    }
    const double ms = std::round(total * 1000);
    if (!std::isfinite(ms) || ms > 2147483647.0) return std::nullopt;
    return int(ms);
}

namespace {

int parseCount(const std::string& option, const std::string& text) {
    const auto v = wholeNumber(text, 1, kIntMax);
    if (!v) throw UsageError(option + " wants a whole number of 1 or more, not '" + text + "'");
    return *v;
}

int parseTimeOption(const std::string& option, const std::string& text) {
    auto t = parseTime(text);
    if (!t) throw UsageError(option + " wants a time in seconds, m:ss or h:mm:ss, not '" + text + "'");
    return *t;
}

// --- Picture size and quality ---

// "W:H", each side 1..kMaxPictureSide or -1 (follow the picture's shape), not both -1.
PictureSize parseSize(const std::string& option, const std::string& text) {
    const auto colon = text.find(':');
    auto side = [&](std::string_view s) { return s == "-1" ? -1 : wholeNumber(s, 1, kMaxPictureSide).value_or(0); };
    PictureSize size;
    if (colon != std::string::npos) {
        size.width = side(std::string_view(text).substr(0, colon));
        size.height = side(std::string_view(text).substr(colon + 1));
    }
    if (size.width == 0 || size.height == 0 || (size.width < 0 && size.height < 0))
        throw UsageError(option + " wants WIDTH:HEIGHT, each 1 to " + std::to_string(kMaxPictureSide) +
                         " or one of them -1, not '" + text + "'");
    return size;
}

// A factor above 0, up to 16.
PictureSize parseScale(const std::string& option, const std::string& text) {
    const auto v = decimal(text);
    if (!v || *v <= 0 || *v > 16) throw UsageError(option + " wants a factor above 0 and up to 16, not '" + text + "'");
    PictureSize size;
    size.factor = *v;
    return size;
}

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
    if (sizeAndScale) throw UsageError("--size and --scale are two ways of saying one thing; give one");
    if (!o.quality) return;
    std::optional<NamedFormat> format = o.format;
    if (!format && o.command == Command::Extract) format = NamedFormat{PictureFormat::Png, ".png"};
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

void setChooser(Options& o, FrameChooser chooser, const std::string& option) {
    if (o.choice.chooser != FrameChooser::All && o.choice.chooser != chooser)
        throw UsageError(option + " cannot go with another of --keyframes, --interval, --scene and --frames");
    o.choice.chooser = chooser;
}

// ---- Colour options ----

ToneMap parseToneMap(const std::string& text) {
    if (text == "bt2390") return ToneMap::Bt2390;
    if (text == "hable") return ToneMap::Hable;
    if (text == "clip") return ToneMap::Clip;
    if (text == "none") return ToneMap::None;
    throw UsageError("--tonemap wants bt2390, hable, clip or none, not '" + text + "'");
}

MatrixChoice parseMatrix(const std::string& text) {
    if (text == "auto") return MatrixChoice::Auto;
    if (text == "bt601") return MatrixChoice::Bt601;
    if (text == "bt709") return MatrixChoice::Bt709;
    throw UsageError("--matrix wants auto, bt601 or bt709, not '" + text + "'");
}

double parsePeak(const std::string& text) {
    const auto v = decimal(text);
    // From a dim 10 cd/m2 to PQ's ceiling.
    if (!v || *v < 10 || *v > 10000)
        throw UsageError("--peak wants the reference white in cd/m2, 10 to 10000, not '" + text + "'");
    return *v;
}

int parseDepth(const std::string& text) {
    if (text == "8") return 8;
    if (text == "16") return 16;
    throw UsageError("--depth wants 8 or 16, not '" + text + "'");
}

// Reads a colour option at args[i] into `o`; false when args[i] is none.
bool colourOption(const std::vector<std::string>& args, size_t& i, Options& o) {
    if (o.command != Command::Extract && o.command != Command::Frame) return false;
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
        if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
        return args[++i];
    };
    if (a == "--tonemap") o.colour.toneMap = parseToneMap(value());
    else if (a == "--peak") o.colour.referenceWhite = parsePeak(value());
    else if (a == "--matrix") o.colour.matrix = parseMatrix(value());
    else if (a == "--force-matrix") o.colour.forceMatrix = true;
    else if (a == "--depth") o.colour.depth = parseDepth(value());
    else return false;
    return true;
}

// What the colour options ask must fit together and fit the format, said before
// anything is written.
void checkColourOptions(const Options& o, const std::vector<std::string>& args) {
    if (o.colour.forceMatrix && std::find(args.begin(), args.end(), "--matrix") == args.end())
        throw UsageError("--force-matrix needs --matrix to say which");
    if (o.colour.depth != 16) return;
    std::optional<NamedFormat> format = o.format;
    if (!format && o.command == Command::Extract) format = NamedFormat{PictureFormat::Png, ".png"};
    if (!format) format = pictureFormatByName(std::filesystem::path(o.output).extension().string());
    if (format && !writesDeepColour(format->format))
        throw UsageError("--depth 16 is for PNG and TIFF; " + std::string(format->extension.substr(1)) +
                         " holds 8 bits per channel");
}

}  // namespace

std::optional<std::vector<FrameSpan>> parseFrameList(const std::string& text) {
    std::vector<FrameSpan> spans;
    std::string_view rest = text;
    for (;;) {
        const auto comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        const auto dash = item.find('-');
        const auto first = wholeNumber(item.substr(0, dash));
        if (!first) return std::nullopt;
        FrameSpan span{*first, *first};
        if (dash != std::string_view::npos) {
            const std::string_view end = item.substr(dash + 1);
            if (end.empty()) {
                span.last.reset();
            } else {
                const auto last = wholeNumber(end);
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

Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    if (args.empty()) throw UsageError("no command given");
    const std::string& cmd = args[0];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") return o;
    if (cmd == "extract") o.command = Command::Extract;
    else if (cmd == "info") o.command = Command::Info;
    else if (cmd == "frame") o.command = Command::Frame;
    else throw UsageError("unknown command '" + cmd + "'");

    std::string sizeOption;     // --size or --scale, the last given
    bool sizeAndScale = false;  // both given
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            o.command = Command::Help;
            return o;
        } else if (a == "-o" || a == "--output") {
            o.output = value();
        } else if (a == "-f" || a == "--format") {
            const std::string& f = value();
            o.format = pictureFormatByName(f);
            if (!o.format) throw UsageError("unknown format '" + f + "'; known: " + std::string(pictureFormatNames()));
        } else if (a == "--every" && o.command == Command::Extract) {
            o.choice.every = parseCount(a, value());
        } else if (a == "--from" && o.command == Command::Extract) {
            o.choice.fromMs = parseTimeOption(a, value());
        } else if (a == "--to" && o.command == Command::Extract) {
            o.choice.toMs = parseTimeOption(a, value());
        } else if (a == "--overwrite" && o.command != Command::Info) {
            o.overwrite = true;
        } else if (a == "--at" && o.command == Command::Frame) {
            o.atMs = parseTimeOption(a, value());
        } else if (a == "--number" && o.command == Command::Frame) {
            o.number = parseCount(a, value());
        } else if ((a == "--size" || a == "--scale") && o.command != Command::Info) {
            sizeAndScale = sizeAndScale || (!sizeOption.empty() && sizeOption != a);
            sizeOption = a;
            o.size = a == "--size" ? parseSize(a, value()) : parseScale(a, value());
        } else if (a == "--quality" && o.command != Command::Info) {
            o.quality = parseQuality(a, value());
        } else if (a == "--json" && o.command == Command::Info) {
            o.json = true;
        } else if (a == "--keyframes" && o.command == Command::Extract) {
            setChooser(o, FrameChooser::KeyFrames, a);
        } else if (a == "--interval" && o.command == Command::Extract) {
            setChooser(o, FrameChooser::Interval, a);
            const std::string& v = value();
            const auto ms = parseTime(v);
            if (!ms || *ms < 1) throw UsageError("--interval wants a time of 0.001 s or more, not '" + v + "'");
            o.choice.intervalMs = *ms;
        } else if (a == "--scene" && o.command == Command::Extract) {
            setChooser(o, FrameChooser::Scene, a);
            // The threshold is optional: a number next is it, anything else is not.
            if (i + 1 < args.size() && !args[i + 1].empty() &&
                std::isdigit(static_cast<unsigned char>(args[i + 1][0]))) {
                const std::string& v = args[++i];
                const auto t = fraction(v);
                if (!t) throw UsageError("--scene wants a threshold from 0 to 1, not '" + v + "'");
                o.choice.sceneThreshold = *t;
            }
        } else if (a == "--frames" && o.command == Command::Extract) {
            setChooser(o, FrameChooser::List, a);
            const std::string& v = value();
            auto list = parseFrameList(v);
            if (!list) throw UsageError("--frames wants numbers from 1 and ranges such as 1,25,100-200,500-, not '" + v + "'");
            o.choice.list = std::move(*list);
        } else if (a == "--part" && o.command == Command::Extract) {
            std::tie(o.choice.part, o.choice.parts) = parsePart(value());
        } else if (a == "--resume" && o.command == Command::Extract) {
            o.resume = true;
        } else if (a == "--index" && o.command == Command::Extract) {
            o.indexFile = value();
            if (!indexFormatOf(o.indexFile)) throw UsageError("--index wants a .csv or a .json file, not '" + o.indexFile + "'");

        } else if (colourOption(args, i, o)) {
            // read
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (a == "--") {
            o.inputs.insert(o.inputs.end(), args.begin() + long(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-' && std::filesystem::exists(a)) {
            // A file whose name starts with a dash still reads as an option.
            throw UsageError("unknown option '" + a + "' for " + cmd + "; for the file of that name write ./" + a +
                             " or put it after --");
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            throw UsageError("unknown option '" + a + "' for " + cmd);
        } else {
            o.inputs.push_back(a);
        }
    }

    if (o.inputs.empty()) throw UsageError(cmd + " needs a video");
    switch (o.command) {
    case Command::Extract:
        if (o.output.empty()) throw UsageError("extract needs -o DIR");
        if (o.choice.fromMs && o.choice.toMs && *o.choice.fromMs > *o.choice.toMs)
            throw UsageError("--from is after --to");
        if (o.choice.chooser == FrameChooser::Scene && o.choice.every > 1)
            throw UsageError("--every cannot go with --scene: which shot is the n-th is known only at the end");
        if (o.resume && o.overwrite) throw UsageError("--resume keeps the pictures there, --overwrite writes them again: one of them");
        if (!o.indexFile.empty() && o.inputs.size() > 1) throw UsageError("--index takes one video");
        break;
    case Command::Info:
        if (o.inputs.size() > 1) throw UsageError("info takes one video");
        if (!o.output.empty() || o.format) throw UsageError("info writes no file");
        break;
    case Command::Frame:
        if (o.inputs.size() > 1) throw UsageError("frame takes one video");
        if (o.output.empty()) throw UsageError("frame needs -o FILE");
        if (bool(o.atMs) == bool(o.number)) throw UsageError("frame needs one of --at TIME or --number N");
        break;
    case Command::Help: break;
    }
    if (o.command != Command::Info) checkPictureOptions(o, sizeAndScale);

    checkColourOptions(o, args);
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

std::string helpText() {
    return std::string(R"(framesift-cli: turn the frames of videos into picture files.

Usage:
  framesift-cli extract VIDEO... -o DIR [-f FORMAT] [--every N]
                [--from TIME] [--to TIME]
                [--keyframes | --interval SECONDS | --scene [THRESHOLD]
                 | --frames LIST]
                [--part K/N] [--resume] [--index FILE] [--overwrite] [--quiet]
      Writes the frames of each video as DIR/<video's base name>/Frame<n>.<ext>,
      n the frame number counted from 1, every frame exactly once. The folders
      are made when the first picture is written, and nothing at all when none
      is. No picture or index is ever written over a video of the run.
        -f, --format FORMAT  picture format, by name or extension in any case
                             (default png)
        --every N            frames first, first+N, first+2N ... (first is frame
                             1 unless --from says otherwise)
        --from TIME          start at the first frame at or after TIME
        --to TIME            end at the last frame at or before TIME
        --overwrite          write into a video folder that exists already,
                             making again pictures of another video or other
                             settings; without it the run refuses such folders
                             before writing anything
      Choosing frames (names always carry the frame's own number):
        --keyframes          only key frames; no other picture is decoded
        --interval SECONDS   the first frame at or after each multiple of
                             SECONDS from the first frame's time; never one
                             frame twice
        --scene [THRESHOLD]  the first frame and each frame starting a new shot:
                             its change from the frame before scores above
                             THRESHOLD (0 to 1, default 0.3; a number right
                             after --scene is taken for it). The score: in
                             the reference named below
        --frames LIST        frames by number from 1: 1,25,100-200,500- (500 to
                             the end); a number past the end is a usage error
                             (exit status 2) before anything is written
        --every and --from/--to apply to what these choose (the n-th key frame,
        interval frame or listed frame); they take one of the four at most, and
        --scene takes no --every.
        --part K/N           only the K-th of N equal, consecutive shares of the
                             frames chosen (of the frames looked at, with
                             --scene); N runs with K = 1..N write exactly the
                             files of one run. An existing video folder is
                             written into, when its pictures are of this video
                             and these settings. A part is an error when no part
                             holds a frame.
        --resume             keep the pictures already there under their final
                             names, clear away temporary files and write what is
                             missing; an existing video folder is written into.
                             Only where the folder's record
                             (.framesift-run.json) says its pictures are of this
                             very video made with the same -f, --size, --scale,
                             --quality and colour options; else the run is
                             refused, naming the difference. Not with
                             --overwrite.
        --index FILE         a .csv or .json list of the pictures on disk: file,
                             frame number, time in ms, presentation time and
                             time base, key frame, picture type (JSON also: the
                             video's facts as info --json prints them). Written
                             whole at the end, also when interrupted; with
                             --resume it lists every picture. One video only;
                             give each part its own FILE. Its folder is checked
                             before anything is decoded.

  framesift-cli info VIDEO [--json]
      Prints the video's and audio's properties.

  framesift-cli frame VIDEO (--at TIME | --number N) -o FILE [-f FORMAT]
                [--overwrite]
      Writes one frame: the last frame at or before TIME, or frame N (from 1;
      past the end a usage error). The format comes from -f or else from FILE's
      extension. -o - writes to standard output (with -f). An existing picture
      is refused unless --overwrite; a link is written through (where it points,
      the link kept), a device or a pipe straight into, and the video never.

  Picture size and quality, for extract and frame:
        --size W:H           pictures of W x H pixels, resized after the
                             conversion to RGB (averaging when shrinking,
                             Lanczos when growing); -1 for one side keeps the
                             picture's shape ("640:-1")
        --scale FACTOR       pictures FACTOR times the video's size ("0.5"),
                             rounded; at most 16384 a side and within the
                             format's own limit (the reference): a size past
                             either is refused before anything is written, never
                             cut to another shape
        --quality Q          1 to 100: JPEG's quality (default 90); for j2k a
                             lossy compression ratio of (101 - Q):1 instead of
                             lossless; for webp lossy at WebP's quality Q
                             instead of lossless

  Colour, for extract and frame:
        --tonemap OPERATOR   how HDR video (PQ or HLG) becomes SDR BT.709:
                             bt2390 (default: BT.2390's EETF, light up to the
                             knee untouched, highlights rolled off), hable (a
                             filmic curve), clip (at the reference white) or
                             none (the code values as SDR, as with no HDR
                             processing at all)
        --peak NITS          the reference white in cd/m2: HDR light at this
                             level becomes 100 % in the picture (default 203)
        --matrix auto|bt601|bt709
                             the colour matrix of video that carries no tag
                             (auto: BT.709 from 1280 wide or 720 high, BT.601
                             below); a tagged video keeps its own
        --force-matrix       use --matrix for tagged video too
        --depth 8|16         bits per channel; 16 for PNG and TIFF only: deep
                             video keeps its precision, with --tonemap none the
                             decoded values scaled to 16 bits

  -q, --quiet    no progress line and no summary
  -h, --help     this text

TIME is seconds ("90", "2.5"), m:ss ("1:30") or h:mm:ss ("0:01:02.250").
Formats: )") + wrapped(pictureFormatNames(), 9) +
           R"(.

Progress (frames done of total, frames per second, time left) goes to stderr
when it is a terminal. Ctrl-C stops within a moment; every picture is either
complete or absent, never half-written.

Exit status: 0 success, 1 some file failed (each named on stderr), 2 bad usage,
130 interrupted.

Every option in detail: /usr/share/doc/framesift-cli/cli.md, installed with the
tool (docs/cli.md in its sources).
)";
}

}  // namespace framesift
