#pragma once
// The command line of framesift-cli, parsed into plain values.

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "export/frame_paths.h"
#include "video/frame_scale.h"
#include "export/frame_selection.h"

#include "video/colour_settings.h"

namespace framesift {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Command { Help, Extract, Info, Frame, Version };

struct Options {
    Command command = Command::Help;
    std::vector<std::string> inputs;
    std::string output;
    std::optional<NamedFormat> format;
    std::optional<int> atMs, number;  // which frame `frame` writes
    bool overwrite = false;
    bool quiet = false;
    bool json = false;
    // The pictures' size and quality (extract and frame).
    PictureSize size;
    std::optional<int> quality;

    // Which frames extract writes: the chooser, --every, --from, --to and --part.
    FrameChoice choice;
    bool resume = false;
    std::string indexFile;
    PictureNaming naming;  // --name and --flat
    // --progress json: a JSON object a picture, on this descriptor.
    bool progressJson = false;
    std::optional<int> progressFd;
    // Neither read nor keep the videos' frame tables in the user's cache folder.
    bool noIndexCache = false;

    // Colour: HDR tone mapping, reference white, the matrix of untagged video,
    // bits per channel (extract and frame).
    ColourSettings colour;
};

// ---- The options, one row each ----
// The parser reads the words of the command line by these rows and --help lists
// them, so an option cannot be taken and left unexplained, or the other way round.

enum class OptionValue { None, Required, Optional };

// Which commands take an option: bits of Command.
constexpr unsigned commandBit(Command c) { return 1u << unsigned(c); }
inline constexpr unsigned kExtractOnly = commandBit(Command::Extract);
inline constexpr unsigned kFrameOnly = commandBit(Command::Frame);
inline constexpr unsigned kInfoOnly = commandBit(Command::Info);
inline constexpr unsigned kPictureCommands = kExtractOnly | kFrameOnly;
inline constexpr unsigned kEveryCommand = kExtractOnly | kFrameOnly | kInfoOnly;

// Where --help lists an option.
enum class HelpGroup { Output, Names, Choice, Runs, Picture, Colour, Frame, Info, General };

struct ParseState;

struct OptionRow {
    std::string_view name;       // "--format"
    char shortName;              // 'f'; 0 for none
    OptionValue value;
    unsigned commands;           // commandBit()s
    std::string_view valueName;  // "FORMAT", as --help shows the value
    HelpGroup group;
    std::string_view help;       // one paragraph, wrapped by --help
    // Reads the value (empty for none) into the options; throws UsageError.
    void (*apply)(Options&, ParseState&, const std::string& value);
};

std::span<const OptionRow> optionTable();

// Throws UsageError with words for the user.
Options parseOptions(const std::vector<std::string>& args);

// "90", "1.5", "01:30", "1:02:03.250" (seconds, m:ss or h:mm:ss) in milliseconds.
std::optional<int> parseTime(const std::string& text);

// "1,25,100-200,500-": numbers from 1, ranges with both ends or an open end.
std::optional<std::vector<FrameSpan>> parseFrameList(const std::string& text);

std::string helpText();

// What a video read once (standard input, a pipe, a URL) cannot be asked for:
// the first thing in `o` that needs the whole video before its first frame is
// written, as "--part needs the whole video first"; empty when nothing does.
std::string wholeVideoNeed(const Options& o);

}  // namespace framesift
