#pragma once
// The command line of framesift-cli, parsed into plain values.

#include <optional>
#include <stdexcept>
#include <string>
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

enum class Command { Help, Extract, Info, Frame };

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


    // Colour: HDR tone mapping, reference white, the matrix of untagged video,
    // bits per channel (extract and frame).
    ColourSettings colour;
};

// Throws UsageError with words for the user.
Options parseOptions(const std::vector<std::string>& args);

// "90", "1.5", "01:30", "1:02:03.250" (seconds, m:ss or h:mm:ss) in milliseconds.
std::optional<int> parseTime(const std::string& text);

// "1,25,100-200,500-": numbers from 1, ranges with both ends or an open end.
std::optional<std::vector<FrameSpan>> parseFrameList(const std::string& text);

std::string helpText();

}  // namespace framesift
