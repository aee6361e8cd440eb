// framesift-cli: its command line, and the program run as a user runs it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QImage>
#include <cctype>
#include <cmath>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include "cli/options.h"
#include "export/format_tables.h"
#include "export/run_record.h"
#include "tests/common/own_device.h"
#include "tests/cli/usage_refusals.h"
#include "tests/common/run_process.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/scratch_mount.h"
#include "tests/common/test_media.h"

using namespace framesift;
namespace fs = std::filesystem;

namespace {

std::string media(const std::string& name) { return test::mediaPath(name); }

// --- The command line -------------------------------------------------------

TEST(CliOptions, RefusesWhatItCannotDo) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"explode", "a.mp4"},
        {"extract", "a.mp4"},                              // no -o
        {"extract", "-o", "out"},                          // no video
        {"extract", "a.mp4", "-o"},                        // -o without a value
        {"extract", "a.mp4", "-o", "out", "-f", "xcf"},    // unknown format
        {"extract", "a.mp4", "-o", "out", "--every", "0"},
        {"extract", "a.mp4", "-o", "out", "--every", "2x"},
        {"extract", "a.mp4", "-o", "out", "--from", "abc"},
        {"extract", "a.mp4", "-o", "out", "--from", "5", "--to", "2"},
        {"extract", "a.mp4", "-o", "out", "--number", "3"},  // an option of another command
        {"extract", "a.mp4", "-o", "out", "--bogus"},
        {"extract", "-", "a.mp4", "-", "-o", "out"},          // standard input read twice
        {"info", "a.mp4", "b.mp4"},
        {"info", "a.mp4", "-o", "x"},
        {"frame", "a.mp4", "-o", "x.png"},                    // neither --at nor --number
        {"frame", "a.mp4", "-o", "x.png", "--at", "1", "--number", "2"},
        {"frame", "a.mp4", "--number", "2"},                  // no -o
        {"frame", "a.mp4", "-o", "x.png", "--number", "-1"},
    };
    for (const auto& args : bad) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        EXPECT_THROW(parseOptions(args), UsageError) << line;
    }
}

// Sizes, factors and qualities out of their ranges or not numbers, two ways of
// sizing at once, and a quality for a format that has none: each refused with
// words that name the option.
TEST(CliOptions, RefusesBadSizesAndQualities) {
    struct Case {
        std::vector<std::string> args;  // after "extract a.mp4 -o out"
        const char* said;
    };
    const std::vector<Case> bad = {
        {{"--size", "640"}, "--size"},
        {{"--size", "0:10"}, "--size"},
        {{"--size", "10:0"}, "--size"},
        {{"--size", "-1:-1"}, "--size"},
        {{"--size", "10:-2"}, "--size"},
        {{"--size", ":10"}, "--size"},
        {{"--size", "10:"}, "--size"},
        {{"--size", "10x10"}, "--size"},
        {{"--size", "16385:-1"}, "--size"},
        {{"--size", "99999999999:-1"}, "--size"},
        {{"--size", "+10:10"}, "--size"},
        {{"--size", "10.5:10"}, "--size"},
        {{"--size", "10:10:10"}, "--size"},
        {{"--size"}, "--size"},
        {{"--scale", "0"}, "--scale"},
        {{"--scale", "0.0"}, "--scale"},
        {{"--scale", "-0.5"}, "--scale"},
        {{"--scale", "16.5"}, "--scale"},
        {{"--scale", "1e-1"}, "--scale"},
        {{"--scale", ".5"}, "--scale"},
        {{"--scale", "half"}, "--scale"},
        {{"--size", "64:-1", "--scale", "0.5"}, "--size and --scale"},
        {{"--scale", "0.5", "--size", "64:-1"}, "--size and --scale"},
        {{"--quality", "0", "-f", "jpeg"}, "--quality"},
        {{"--quality", "101", "-f", "jpeg"}, "--quality"},
        {{"--quality", "9x", "-f", "jpeg"}, "--quality"},
        {{"--quality", "-5", "-f", "jpeg"}, "--quality"},
        {{"--quality", "80"}, "not png"},  // the default format
        {{"--quality", "80", "-f", "bmp"}, "not bmp"},
    };
    test::expectUsageErrors({"extract", "a.mp4", "-o", "out"}, bad);
    // frame knows its format by its file's name; info writes no picture.
    EXPECT_THROW(parseOptions({"frame", "a.mp4", "--number", "1", "-o", "f.png", "--quality", "50"}), UsageError);
    EXPECT_THROW(parseOptions({"info", "a.mp4", "--size", "10:10"}), UsageError);
    EXPECT_THROW(parseOptions({"info", "a.mp4", "--quality", "10"}), UsageError);
}

TEST(CliOptions, ReadsSizesAndQualities) {
    Options o = parseOptions({"extract", "a.mp4", "-o", "out", "--size", "640:-1", "-f", "jpg", "--quality", "75"});
    EXPECT_EQ(o.size.width, 640);
    EXPECT_EQ(o.size.height, -1);
    EXPECT_EQ(o.quality, 75);
    o = parseOptions({"extract", "a.mp4", "-o", "out", "--scale", "0.25", "--scale", "2"});  // the last counts
    EXPECT_EQ(o.size.factor, 2.0);
    EXPECT_FALSE(o.quality);
    o = parseOptions({"frame", "a.mp4", "--at", "1", "-o", "f.JPG", "--size", "-1:33", "--quality", "1"});
    EXPECT_EQ(o.size.height, 33);
    EXPECT_EQ(o.quality, 1);
    EXPECT_EQ(parseOptions({"frame", "a.mp4", "--at", "1", "-o", "f.j2k", "--quality", "100"}).quality, 100);
    // WebP takes one too, by -f or by frame's file name.
    EXPECT_EQ(parseOptions({"extract", "a.mp4", "-o", "out", "-f", "WEBP", "--quality", "50"}).quality, 50);
    EXPECT_EQ(parseOptions({"frame", "a.mp4", "--at", "1", "-o", "f.webp", "--quality", "80"}).quality, 80);
}

TEST(CliOptions, ReadsWhatItCan) {
    Options o = parseOptions({"extract", "a.mp4", "b c.mkv", "-o", "out", "-f", "JPG", "--every", "10", "--from",
                              "1:30", "--to", "100.5", "--overwrite", "-q"});
    EXPECT_EQ(o.command, Command::Extract);
    EXPECT_EQ(o.inputs, (std::vector<std::string>{"a.mp4", "b c.mkv"}));
    EXPECT_EQ(o.output, "out");
    ASSERT_TRUE(o.format);
    EXPECT_EQ(o.format->format, PictureFormat::Jpeg);
    EXPECT_EQ(o.format->extension, ".jpeg");
    EXPECT_EQ(o.choice.every, 10);
    EXPECT_EQ(o.choice.fromMs, 90000);
    EXPECT_EQ(o.choice.toMs, 100500);
    EXPECT_TRUE(o.overwrite && o.quiet);

    o = parseOptions({"frame", "v.mp4", "--number", "7", "-o", "f.tif"});
    EXPECT_EQ(o.command, Command::Frame);
    EXPECT_EQ(o.number, 7);
    EXPECT_FALSE(o.format);

    EXPECT_EQ(parseOptions({"info", "v.mp4", "--json"}).json, true);
    EXPECT_EQ(parseOptions({"extract", "--help"}).command, Command::Help);
}

// Decimal seconds, m:ss and h:mm:ss, and nothing else a number parser would take.
TEST(CliOptions, Times) {
    const std::vector<std::pair<std::string, std::optional<int>>> good = {
        {"0", 0},
        {"2.5", 2500},
        {"90", 90000},
        {"0.0004", 0},
        {"007", 7000},
        {"1:30", 90000},
        {"0:05", 5000},
        {"1:30.5", 90500},
        {"99:00", 5940000},
        {"1:02:03.25", 3723250},
        {"0:00:01.5", 1500},
        {"596:31:23.647", 2147483647},
    };
    for (const auto& [text, ms] : good) EXPECT_EQ(parseTime(text), ms) << "'" << text << "'";

    const std::vector<std::string> bad = {
        "",          "-1",        "+5",       " 5",      "5 ",       "abc",     "0x10",  "0X1A",
        "1e3",       "1e12",      "inf",      "nan",     "5.",       ".5",      "1,5",   "1:60",
        "1:",        ":30",       "1:5",      "1:005",   "1:2:3:4",  "1:02:3",  "1:1:00", "1.5:00",
        "1:30:00.5:1", "1::00",   "596:31:23.648", "99999999999999999999",
    };
    for (const auto& text : bad) EXPECT_EQ(parseTime(text), std::nullopt) << "'" << text << "'";
}

// Every number of every option is read whole and exactly, or refused with one
// line naming the option and the value: digits past what a double holds (309 and
// more) once read as 0, so "--to" wrote only frame 1, "--from" every frame and
// "--scene" took a threshold of 0. Blanks, signs and exponents are no numbers
// here either.
TEST(CliOptions, NumbersAreReadExactlyOrRefused) {
    const std::string huge = "1" + std::string(309, '0');          // 1e309: past a double
    const std::string tiny = "0." + std::string(400, '0') + "1";   // below the least double
    const std::string big = "99999999999999999999";                  // past a 64-bit number
    struct Case {
        std::vector<std::string> args;  // after "extract a.mp4 -o out"; "frame" cases say so
        std::string option;             // named in the refusal
    };
    const std::vector<Case> refused = {
        {{"--to", huge}, "--to"},
        {{"--to", huge + ".5"}, "--to"},
        {{"--to", "1:" + huge}, "--to"},
        {{"--to", tiny}, "--to"},
        {{"--from", huge}, "--from"},
        {{"--from", "0:00:" + huge}, "--from"},
        {{"--interval", huge}, "--interval"},
        {{"--scene", huge}, "--scene"},
        {{"--scene", tiny}, "--scene"},
        {{"--scene", "0.5 "}, "--scene"},
        {{"--every", huge}, "--every"},
        {{"--every", big}, "--every"},
        {{"--every", " 5"}, "--every"},
        {{"--every", "+5"}, "--every"},
        {{"--every", "5 "}, "--every"},
        {{"--every", "1e2"}, "--every"},
        {{"--frames", "1," + huge}, "--frames"},
        {{"--frames", big + "-"}, "--frames"},
        {{"--part", "1/" + huge}, "--part"},
        {{"--part", big + "/" + big}, "--part"},
        {{"--quality", huge, "-f", "jpeg"}, "--quality"},
        {{"--quality", " 50", "-f", "jpeg"}, "--quality"},
        {{"--size", huge + ":-1"}, "--size"},
        {{"--size", "-1:" + big}, "--size"},
        {{"--scale", huge}, "--scale"},
        {{"--scale", tiny}, "--scale"},
        {{"--peak", huge}, "--peak"},
        {{"--peak", "1e3"}, "--peak"},
        {{"frame", "--number", huge}, "--number"},
        {{"frame", "--number", " 3"}, "--number"},
        {{"frame", "--at", huge}, "--at"},
    };
    for (const Case& c : refused) {
        std::vector<std::string> args = {"extract", "a.mp4", "-o", "out"};
        std::vector<std::string> extra = c.args;
        if (extra.front() == "frame") {
            args = {"frame", "a.mp4", "-o", "f.png"};
            extra.erase(extra.begin());
        }
        args.insert(args.end(), extra.begin(), extra.end());
        const std::string line = extra.front() + " " + extra[1].substr(0, 40);
        try {
            const Options o = parseOptions(args);
            ADD_FAILURE() << "taken: " << line << " (to " << o.choice.toMs.value_or(-1) << " ms, from "
                          << o.choice.fromMs.value_or(-1) << " ms, scene " << o.choice.sceneThreshold << ")";
        } catch (const UsageError& e) {
            const std::string said = e.what();
            EXPECT_TRUE(said.starts_with(c.option) && said.find(extra[1]) != std::string::npos) << line << ": " << said;
            EXPECT_EQ(said.find('\n'), std::string::npos) << line;
        }
    }

    // What is a number is read as exactly that.
    const std::string longOne = "1." + std::string(400, '0') + "1";  // rounds to 1, never to 0
    Options o = parseOptions({"extract", "a.mp4", "-o", "out", "--from", "0." + std::string(400, '0'), "--to",
                              longOne, "--every", "007", "--part", "0002/0003"});
    EXPECT_EQ(o.choice.fromMs, 0);
    EXPECT_EQ(o.choice.toMs, 1000);
    EXPECT_EQ(o.choice.every, 7);
    EXPECT_EQ(o.choice.part, 2);
    EXPECT_EQ(o.choice.parts, 3);
    EXPECT_DOUBLE_EQ(parseOptions({"extract", "a.mp4", "-o", "out", "--scene", "0.25"}).choice.sceneThreshold, 0.25);
    o = parseOptions({"extract", "a.mp4", "-o", "out", "--size", "00640:-1", "-f", "jpeg", "--quality", "0100", "--peak",
                      "10000.0"});
    EXPECT_EQ(o.size.width, 640);
    EXPECT_EQ(o.quality, 100);
    EXPECT_EQ(o.colour.referenceWhite, 10000);
    EXPECT_EQ(parseOptions({"extract", "a.mp4", "-o", "out", "--scale", "16.000"}).size.factor, 16);
    EXPECT_EQ(parseOptions({"extract", "a.mp4", "-o", "out", "--frames", "2147483647"}).choice.list.front().first,
              2147483647);
    EXPECT_EQ(parseOptions({"frame", "a.mp4", "-o", "f.png", "--number", "2147483647"}).number, 2147483647);
    EXPECT_THROW(parseOptions({"frame", "a.mp4", "-o", "f.png", "--number", "2147483648"}), UsageError);
}

// Every name of every format, in any case and with or without a dot, gives that
// format and its folder extension; the help names them as it always has.
TEST(CliOptions, FormatsByNameOrExtension) {
    for (const auto& row : kPictureFormats) {
        for (std::string_view name : {row.name(), row.shownAlias, row.quietAlias}) {
            if (name.empty()) continue;
            std::string upper(name);
            for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
            for (const std::string& spelled : {std::string(name), upper, "." + std::string(name)}) {
                const auto found = pictureFormatByName(spelled);
                ASSERT_TRUE(found) << spelled;
                EXPECT_EQ(found->format, row.format) << spelled;
                EXPECT_EQ(found->extension, row.extension) << spelled;
            }
        }
    }
    EXPECT_EQ(pictureFormatNames(), "bmp, gif, png, jpeg (jpg), tiff (tif), emf, wmf, pcx, tga, j2k (jpeg2000), ras, webp");
    for (const char* unknown : {"webm", "web", "", ".", "jp", "jpeg2"}) EXPECT_FALSE(pictureFormatByName(unknown)) << unknown;
}

// The help fits a terminal of 80 columns, and so the manual page made from it.
TEST(CliOptions, HelpFitsEightyColumns) {
    std::istringstream help(helpText());
    int number = 0;
    for (std::string line; std::getline(help, line);) {
        ++number;
        EXPECT_LE(line.size(), 80u) << "line " << number << ": " << line;
    }
    EXPECT_GT(number, 20);
}

// docs/cli.md lists every option of the table once, as --help names it and with the
// commands that take it, and names no option the tool does not have.
TEST(CliOptions, DocumentedAsTheTableSays) {
    const std::string doc = test::readFile(fs::path(FRAMESIFT_SOURCE_DIR) / "docs" / "cli.md");
    ASSERT_FALSE(doc.empty());
    const auto start = doc.find("\n## Every option\n");
    ASSERT_NE(start, std::string::npos);
    const std::string section = doc.substr(start, doc.find("\n## ", start + 1) - start);

    // The section's rows by their first cell: option and value, '|' written "\|".
    std::map<std::string, std::string> documented;  // first cell -> commands cell
    std::istringstream lines(section);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("| `")) continue;
        std::vector<std::string> cells;
        std::string cell;
        for (std::size_t i = 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
                cell += "\\|";
                ++i;
            } else if (line[i] == '|') {
                cells.push_back(cell.substr(1, cell.size() - 2));
                cell.clear();
            } else {
                cell += line[i];
            }
        }
        ASSERT_GE(cells.size(), 3u) << line;
        EXPECT_TRUE(documented.emplace(cells[0], cells[1]).second) << "twice: " << cells[0];
    }

    std::set<std::string> names;
    for (const OptionRow& row : optionTable()) {
        names.insert(std::string(row.name));
        std::string value(row.valueName);
        for (std::size_t at = 0; (at = value.find('|', at)) != std::string::npos; at += 2) value.insert(at, "\\");
        std::string label = row.shortName ? std::string("`-") + row.shortName + "`, " : "";
        label += "`" + std::string(row.name) +
                 (row.value == OptionValue::Required   ? " " + value
                  : row.value == OptionValue::Optional ? " [" + value + "]"
                                                       : "") +
                 "`";
        std::string commands;
        for (const auto& [bit, word] : {std::pair{kExtractOnly, "extract"}, {kFrameOnly, "frame"}, {kInfoOnly, "info"}})
            if (row.commands & bit) commands += (commands.empty() ? "" : ", ") + std::string(word);
        const auto it = documented.find(label);
        if (it == documented.end()) {
            ADD_FAILURE() << "not in docs/cli.md's list of every option: " << label;
            continue;
        }
        EXPECT_EQ(it->second, commands) << label;
        documented.erase(it);
    }
    for (const auto& [label, commands] : documented) ADD_FAILURE() << "documented, but no option of the tool: " << label;

    // Anywhere in the page, an option written as code is one of the tool's (`--`
    // alone ends the options).
    for (std::size_t at = 0; (at = doc.find("`--", at)) != std::string::npos; ++at) {
        std::size_t end = at + 3;
        while (end < doc.size() && (std::isalnum(static_cast<unsigned char>(doc[end])) || doc[end] == '-')) ++end;
        const std::string name = doc.substr(at + 1, end - at - 1);
        EXPECT_TRUE(name == "--" || names.count(name)) << "docs/cli.md names " << name << ", which the tool does not take";
    }
}

// What the options set, in one line, to compare command lines by.
std::string summary(const Options& o) {
    std::ostringstream s;
    s << int(o.command) << '|' << o.output << '|' << (o.format ? std::string(o.format->extension) : "") << '|'
      << o.atMs.value_or(-1) << '|' << o.number.value_or(-1) << '|' << o.overwrite << o.quiet << o.json << '|'
      << o.size.width << ':' << o.size.height << ':' << o.size.factor << '|' << o.quality.value_or(-1) << '|'
      << int(o.choice.chooser) << ':' << o.choice.intervalMs << ':' << o.choice.sceneThreshold << ':'
      << o.choice.list.size() << ':' << o.choice.every << ':' << o.choice.fromMs.value_or(-1) << ':'
      << o.choice.toMs.value_or(-1) << ':' << o.choice.part << '/' << o.choice.parts << '|' << o.resume << '|'
      << o.indexFile << '|' << int(o.colour.toneMap) << ':' << o.colour.referenceWhite << ':' << int(o.colour.matrix)
      << ':' << o.colour.forceMatrix << ':' << o.colour.depth << '|';
    for (const auto& i : o.inputs) s << i << ',';
    return s.str();
}

// Each option in every spelling the usual conventions allow: "--opt value" and
// "--opt=value", short options bundled with the last taking the next word. Each
// spelling of a row means the same, and something else than leaving it out.
TEST(CliOptions, WrittenTheUsualWays) {
    struct Case {
        std::vector<std::string> command;                // before the option
        std::vector<std::vector<std::string>> spelled;   // the same option, written each way
    };
    const std::vector<std::string> extract = {"extract", "v.mkv", "-o", "out"}, frame = {"frame", "v.mkv", "-o", "f.png", "--at", "1"};
    const std::vector<Case> cases = {
        {{"extract", "v.mkv"}, {{"-o", "x", "-q"}, {"--output", "x", "--quiet"}, {"--output=x", "-q"}, {"-qo", "x"}}},
        {extract, {{"-f", "jpg", "-q"}, {"--format", "jpg", "-q"}, {"--format=JPG", "--quiet"}, {"-qf", "jpg"}, {"-qf", ".jpeg"}}},
        {extract, {{"--every", "3"}, {"--every=3"}, {"--every=003"}}},
        {extract, {{"--from", "1:30"}, {"--from=90"}}},
        {extract, {{"--to", "2.5"}, {"--to=2.5"}}},
        {extract, {{"--interval", "2"}, {"--interval=2"}, {"--interval=0:02"}}},
        {extract, {{"--scene", "0.4"}, {"--scene=0.4"}, {"--scene=0.40"}}},
        {extract, {{"--scene"}, {"--scene=0.3"}, {"--scene", "0.3"}}},
        {extract, {{"--frames", "1,5-9"}, {"--frames=1,5-9"}}},
        {extract, {{"--part", "2/3"}, {"--part=2/3"}}},
        {extract, {{"--index", "i.csv"}, {"--index=i.csv"}}},
        {extract, {{"--size", "64:-1"}, {"--size=64:-1"}}},
        {extract, {{"--scale", "0.5"}, {"--scale=0.5"}}},
        {extract, {{"-f", "jpeg", "--quality", "50"}, {"-f", "jpeg", "--quality=50"}}},
        {extract, {{"--tonemap", "hable"}, {"--tonemap=hable"}}},
        {extract, {{"--peak", "300"}, {"--peak=300"}}},
        {extract, {{"--matrix", "bt709", "--force-matrix"}, {"--matrix=bt709", "--force-matrix"}}},
        {extract, {{"--depth", "16"}, {"--depth=16"}}},
        {{"frame", "v.mkv", "-o", "f.png"}, {{"--at", "1.5"}, {"--at=1.5"}, {"--at=0:01.5"}}},
        {{"frame", "v.mkv", "-o", "f.png"}, {{"--number", "3"}, {"--number=3"}}},
        {frame, {{"--overwrite", "-q"}, {"--overwrite", "--quiet"}}},
        {{"info", "v.mkv"}, {{"--json"}, {"--json", "--"}}},
    };
    for (const Case& c : cases) {
        std::string first;
        std::optional<std::string> without;
        try {
            without = summary(parseOptions(c.command));
        } catch (const UsageError&) {
        }
        for (const auto& spelling : c.spelled) {
            std::vector<std::string> args = c.command;
            args.insert(args.end(), spelling.begin(), spelling.end());
            std::string line;
            for (const auto& a : spelling) line += a + " ";
            try {
                const std::string said = summary(parseOptions(args));
                if (first.empty()) first = said;
                EXPECT_EQ(said, first) << line;
                EXPECT_NE(std::optional(said), without) << line << "changes nothing";
            } catch (const UsageError& e) {
                ADD_FAILURE() << line << ": " << e.what();
            }
        }
    }
    // Help and version anywhere, also inside a bundle.
    EXPECT_EQ(parseOptions({"extract", "v.mkv", "-qh"}).command, Command::Help);
    EXPECT_EQ(parseOptions({"--version"}).command, Command::Version);
    EXPECT_EQ(parseOptions({"info", "--version"}).command, Command::Version);
}

// An option whose value may be left out takes the next word only where it reads
// as a number and names no file: never a video's name, and a number-like word is
// the value, refused if it is not one (a ".5" was taken for a video, and
// "2019-x.mp4" for a threshold).
TEST(CliOptions, OptionalValueNeverTakesAFile) {
    const fs::path dir = fs::path(testing::TempDir()) / "cli_optional_value";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "0.5") << "a video named as a number";
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    struct Case {
        std::vector<std::string> args;   // after "extract"
        std::vector<std::string> inputs;  // empty: refused
        double threshold;
    };
    const std::vector<Case> cases = {
        {{"--scene", "2019-x.mp4", "-o", "out"}, {"2019-x.mp4"}, 0.3},
        {{"--scene", "0.25", "v.mp4", "-o", "out"}, {"v.mp4"}, 0.25},
        {{"--scene", "0.5", "-o", "out"}, {"0.5"}, 0.3},  // the file of that name
        {{"--scene=0.5", "0.5", "-o", "out"}, {"0.5"}, 0.5},
        {{"v.mp4", "--scene", "-o", "out"}, {"v.mp4"}, 0.3},
        {{"--scene", ".5", "v.mp4", "-o", "out"}, {}, 0},
        {{"--scene", "1e-1", "v.mp4", "-o", "out"}, {}, 0},
        {{"--scene", "0.7 ", "v.mp4", "-o", "out"}, {}, 0},
        {{"--scene", "7", "v.mp4", "-o", "out"}, {}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"extract"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        try {
            const Options o = parseOptions(args);
            EXPECT_EQ(o.inputs, c.inputs) << line;
            EXPECT_DOUBLE_EQ(o.choice.sceneThreshold, c.threshold) << line;
        } catch (const UsageError& e) {
            EXPECT_TRUE(c.inputs.empty()) << line << ": " << e.what();
            EXPECT_TRUE(std::string(e.what()).starts_with("--scene wants a threshold")) << line << ": " << e.what();
        }
    }
    fs::current_path(before);
}

// --- The program ------------------------------------------------------------

using test::exitCode;
using test::readFile;
using test::Streams;
using Said = test::Finished;  // a run with what it said on standard error

pid_t spawn(std::vector<std::string> args, const Streams& streams = {}) {
    args.insert(args.begin(), FRAMESIFT_CLI);
    return test::spawnProcess(std::move(args), streams);
}

int cli(const std::vector<std::string>& args) { return exitCode(spawn(args)); }

Said cliSays(std::vector<std::string> args, const std::string& out = "/dev/null") {
    // One file per test: ctest runs tests side by side.
    const fs::path err = fs::path(testing::TempDir()) / ("cli_stderr_" + test::testName());
    args.insert(args.begin(), FRAMESIFT_CLI);
    return test::runToEnd(args, err, out);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CliRun : public testing::Test {
protected:
    // The files of `dir` but a video folder's run record, which its own tests look at.
    std::vector<std::string> files(const fs::path& dir) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != kRunRecordName) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    const test::ScratchDir scratch_;
    // Not made: the tests make it where they need it.
    const fs::path out_ = scratch_ / "out";
};

// ffmpeg's own RGB of every frame, in order, converted as the engine converts.
std::vector<QImage> ffmpegFrames(const std::string& video, const fs::path& dir) {
    fs::create_directories(dir);
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i '" + video +
                            "' -fps_mode passthrough -vf scale=in_color_matrix=bt601:in_range=tv:flags=bicubic+accurate_rnd+full_chroma_int"
                            " -start_number 1 '" + (dir / "ref%d.png").string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::vector<QImage> frames;
    for (int n = 1; fs::exists(dir / ("ref" + std::to_string(n) + ".png")); ++n)
        frames.push_back(QImage(QString::fromStdString((dir / ("ref" + std::to_string(n) + ".png")).string()))
                             .convertToFormat(QImage::Format_RGB888));
    return frames;
}

double meanDiff(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 1e9;
    long long sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int x = 0; x < a.width() * 3; ++x) sum += std::abs(int(p[x]) - int(q[x]));
    }
    return double(sum) / (a.width() * a.height() * 3);
}

TEST_F(CliRun, ExtractsEveryFrameOnceUnderItsNumber) {
    for (const char* video : {"h264_bframes.mkv", "mpeg2_interlaced.ts"}) {
        ASSERT_EQ(cli({"extract", media(video), "-o", out_.string(), "-f", "png", "-q"}), 0) << video;
        const std::string base = fs::path(video).stem().string();
        const auto ref = ffmpegFrames(media(video), out_ / ("ref_" + base));
        ASSERT_EQ(ref.size(), 50u);
        const auto names = files(out_ / base);
        ASSERT_EQ(names.size(), ref.size()) << video;
        for (size_t n = 1; n <= ref.size(); ++n) {
            QImage ours(QString::fromStdString((out_ / base / ("Frame" + std::to_string(n) + ".png")).string()));
            ASSERT_FALSE(ours.isNull()) << video << " frame " << n;
            EXPECT_LT(meanDiff(ours.convertToFormat(QImage::Format_RGB888), ref[n - 1]), 1.0)
                << video << " frame " << n;
        }
    }
}

TEST_F(CliRun, EveryAndRangeSelectFrames) {
    ASSERT_EQ(cli({"extract", media("h264_bframes.mp4"), "-o", out_.string(), "-f", "bmp", "--every", "20", "-q"}), 0);
    EXPECT_EQ(files(out_ / "h264_bframes"), (std::vector<std::string>{"Frame1.bmp", "Frame21.bmp", "Frame41.bmp"}));
    // 25 frames a second: 0.5 s is between frames 13 and 14, 0.6 s is frame 16.
    ASSERT_EQ(cli({"extract", media("h264_bframes.mp4"), "-o", (out_ / "r").string(), "--from", "0.5", "--to", "0.6",
                   "-q"}),
              0);
    EXPECT_EQ(files(out_ / "r" / "h264_bframes"), (std::vector<std::string>{"Frame14.png", "Frame15.png", "Frame16.png"}));
}

TEST_F(CliRun, ExistingFolderNeedsOverwrite) {
    fs::create_directories(out_ / "h264_bframes");
    std::ofstream(out_ / "h264_bframes" / "Frame1.png") << "old";
    // Refused up front: the other video's folder is not written either.
    EXPECT_EQ(cli({"extract", media("mpeg4.avi"), media("h264_bframes.mp4"), "-o", out_.string(), "-q"}), 1);
    EXPECT_FALSE(fs::exists(out_ / "mpeg4"));
    EXPECT_EQ(fs::file_size(out_ / "h264_bframes" / "Frame1.png"), 3u);
    EXPECT_EQ(cli({"extract", media("h264_bframes.mp4"), "-o", out_.string(), "--overwrite", "-q", "--every", "25"}), 0);
    EXPECT_GT(fs::file_size(out_ / "h264_bframes" / "Frame1.png"), 3u);
    EXPECT_TRUE(fs::exists(out_ / "h264_bframes" / "Frame26.png"));
}

// `info` and `info --json` whole, byte for byte: the keys in their order, the
// column the plain values start in, the colour and HDR facts only where the file
// has a video, the mastering display's only where it has one, null for a peak
// past any number, and in JSON the versioned keys after the window's. The bit
// rates, which come from the encoders that made the media, are left out of the
// comparison.
TEST_F(CliRun, InfoSaysEveryFactAsItAlwaysHas) {
    const struct {
        const char* video;
        bool json;
        const char* said;
    } cases[] = {
        {"with_audio.mp4", false, R"said(HasVideo           true
HasAudio           true
VideoFormatString  H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10
VideoDuration      2000
VideoBitRate       *
FrameRate          25
FrameCount         50
FrameWidth         96
FrameHeight        64
ColourMatrix       unknown
ColourRange        unknown
ColourTransfer     unknown
ColourPrimaries    unknown
BitDepth           8
Hdr                false
AudioFormatString  AAC (Advanced Audio Coding)
AudioDuration      2000
AudioBitRate       *
AudioFrequency     44100
AudioSamplesCount  88200
AudioChannels      1
AudioFormatTag     255
)said"},
        {"hdr_pq_hevc.mkv", false, R"said(HasVideo           true
HasAudio           false
VideoFormatString  H.265 / HEVC (High Efficiency Video Coding)
VideoDuration      200
VideoBitRate       *
FrameRate          25
FrameCount         5
FrameWidth         320
FrameHeight        180
ColourMatrix       bt2020nc
ColourRange        tv
ColourTransfer     smpte2084
ColourPrimaries    bt2020
BitDepth           10
Hdr                true
MasteringPrimaries R(0.68,0.32) G(0.265,0.69) B(0.15,0.06) WP(0.3127,0.329)
MasteringMinLuminance 0.005
MasteringMaxLuminance 2000
MaxCLL             2000
MaxFALL            400
)said"},
        {"hdr_pq_peak_inf.mkv", false, R"said(HasVideo           true
HasAudio           false
VideoFormatString  Google VP9
VideoDuration      200
VideoBitRate       *
FrameRate          25
FrameCount         5
FrameWidth         320
FrameHeight        180
ColourMatrix       bt2020nc
ColourRange        tv
ColourTransfer     smpte2084
ColourPrimaries    bt2020
BitDepth           10
Hdr                true
MasteringPrimaries R(0,0) G(0,0) B(0,0) WP(0,0)
MasteringMinLuminance 0.005
MasteringMaxLuminance null
)said"},
        {"audio.wav", false, R"said(HasVideo           false
HasAudio           true
AudioFormatString  PCM signed 16-bit little-endian
AudioDuration      1000
AudioBitRate       *
AudioFrequency     22050
AudioSamplesCount  22050
AudioChannels      2
AudioFormatTag     1
)said"},
        {"with_audio.mp4", true, R"said({
  "HasVideo": true,
  "HasAudio": true,
  "VideoFormatString": "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10",
  "VideoDuration": 2000,
  "VideoBitRate": *,
  "FrameRate": 25,
  "FrameCount": 50,
  "FrameWidth": 96,
  "FrameHeight": 64,
  "ColourMatrix": "unknown",
  "ColourRange": "unknown",
  "ColourTransfer": "unknown",
  "ColourPrimaries": "unknown",
  "BitDepth": 8,
  "Hdr": false,
  "AudioFormatString": "AAC (Advanced Audio Coding)",
  "AudioDuration": 2000,
  "AudioBitRate": *,
  "AudioFrequency": 44100,
  "AudioSamplesCount": 88200,
  "AudioChannels": 1,
  "AudioFormatTag": 255,
  "schema": 1,
  "video": {
    "codec": "h264",
    "pixel_format": "yuv420p",
    "width_px": 96,
    "height_px": 64,
    "rotation_deg": 0,
    "frame_count": 50,
    "frame_rate": {"num": 25, "den": 1},
    "time_base": {"num": 1, "den": 12800},
    "duration_s": 2,
    "bit_rate_bps": *
  },
  "audio": {
    "codec": "aac",
    "sample_rate_hz": 44100,
    "channels": 1,
    "duration_s": 2,
    "bit_rate_bps": *
  }
}
)said"},
        {"hdr_pq_peak_inf.mkv", true, R"said({
  "HasVideo": true,
  "HasAudio": false,
  "VideoFormatString": "Google VP9",
  "VideoDuration": 200,
  "VideoBitRate": *,
  "FrameRate": 25,
  "FrameCount": 5,
  "FrameWidth": 320,
  "FrameHeight": 180,
  "ColourMatrix": "bt2020nc",
  "ColourRange": "tv",
  "ColourTransfer": "smpte2084",
  "ColourPrimaries": "bt2020",
  "BitDepth": 10,
  "Hdr": true,
  "MasteringPrimaries": "R(0,0) G(0,0) B(0,0) WP(0,0)",
  "MasteringMinLuminance": 0.005,
  "MasteringMaxLuminance": null,
  "schema": 1,
  "video": {
    "codec": "vp9",
    "pixel_format": "yuv420p10le",
    "width_px": 320,
    "height_px": 180,
    "rotation_deg": 0,
    "frame_count": 5,
    "frame_rate": {"num": 25, "den": 1},
    "time_base": {"num": 1, "den": 1000},
    "duration_s": 0.2,
    "bit_rate_bps": *
  },
  "audio": null
}
)said"},
    };
    fs::create_directories(out_);
    const std::regex bitRate(R"(((Video|Audio)BitRate"?:? +|"bit_rate_bps": )[0-9]+)");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.video) + (c.json ? " --json" : ""));
        std::vector<std::string> args = {"info", media(c.video)};
        if (c.json) args.push_back("--json");
        const Said said = cliSays(args, (out_ / "info").string());
        ASSERT_EQ(said.status, 0) << said.all();
        EXPECT_EQ(std::regex_replace(readFile(out_ / "info"), bitRate, "$1*"), c.said);
    }
}

// The frame rate of `info --json` as an exact fraction, and the same rate that
// FrameRate rounds to thousandths: the header's where the frames keep to it
// (NTSC's 30000/1001, not 29.97), else the frames' average as counted over the
// time they span, reduced (vfr.mkv: 49 intervals in 2.72 s of millisecond ticks).
TEST_F(CliRun, InfoJsonSaysTheRateExactly) {
    const struct {
        const char* video;
        int num, den;
    } cases[] = {
        {"ntsc.mp4", 30000, 1001},
        {"with_audio.mp4", 25, 1},
        {"vfr.mkv", 1225, 68},
    };
    fs::create_directories(out_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.video);
        const Said said = cliSays({"info", media(c.video), "--json"}, (out_ / "info").string());
        ASSERT_EQ(said.status, 0) << said.all();
        const std::string text = readFile(out_ / "info");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, std::regex(R"("FrameRate": ([0-9.]+),)")));
        const double frameRate = std::stod(m[1]);
        ASSERT_TRUE(std::regex_search(text, m, std::regex(R"("frame_rate": \{"num": ([0-9]+), "den": ([0-9]+)\})")));
        EXPECT_EQ(std::stoi(m[1]), c.num);
        EXPECT_EQ(std::stoi(m[2]), c.den);
        EXPECT_DOUBLE_EQ(frameRate, std::round(double(c.num) / c.den * 1000) / 1000);
    }
}

TEST_F(CliRun, ExitCodes) {
    EXPECT_EQ(cli({"--help"}), 0);
    EXPECT_EQ(cli({"extract"}), 2);
    EXPECT_EQ(cli({"info", media("text.txt")}), 1);
    EXPECT_EQ(cli({"info", media("with_audio.mp4")}), 0);
    // One good video and one that is not: the good one is written, the run fails.
    EXPECT_EQ(cli({"extract", media("text.txt"), media("h264_bframes.mp4"), "-o", out_.string(), "-q", "--every", "25"}), 1);
    EXPECT_EQ(files(out_ / "h264_bframes").size(), 2u);
    // One frame, by number and by time, format from the extension.
    EXPECT_EQ(cli({"frame", media("rotate90.mp4"), "--number", "5", "-o", (out_ / "f.BMP").string()}), 0);
    QImage f(QString::fromStdString((out_ / "f.BMP").string()));
    EXPECT_EQ(f.size(), QSize(64, 96));
    EXPECT_EQ(cli({"frame", media("h264_bframes.mp4"), "--at", "1", "-o", (out_ / "f.xyz").string()}), 2);
    // A frame the video does not have is the command line's mistake, as --frames 51 is.
    EXPECT_EQ(cli({"frame", media("h264_bframes.mp4"), "--number", "51", "-o", (out_ / "g.png").string()}), 2);
    EXPECT_FALSE(fs::exists(out_ / "g.png"));
}

// Each way of writing an option wrongly: one line on stderr, exit status 2, and
// nothing made.
TEST_F(CliRun, MiswrittenOptionsAreRefused) {
    const std::string video = media("h264_bframes.mp4"), out = (out_ / "frames").string();
    struct Case {
        std::vector<std::string> args;
        const char* said;  // in the line
    };
    const std::vector<Case> cases = {
        {{"extract", video, "-o", out, "--overwrite=yes"}, "--overwrite takes no value, not 'yes'"},
        {{"extract", video, "-o", out, "--keyframes="}, "--keyframes takes no value"},
        {{"extract", video, "-o", out, "--every="}, "--every needs a value after '='"},
        {{"extract", video, "-o", out, "--every"}, "--every needs a value"},
        {{"extract", video, "-o", out, "--every=0"}, "--every wants a whole number"},
        {{"extract", video, "-o", out, "-fq", "png"}, "-f takes a value, so it comes last in '-fq'"},
        {{"extract", video, "-o", out, "-qz"}, "unknown option '-z' in '-qz'"},
        {{"extract", video, "-qo"}, "-o needs a value"},
        {{"extract", video, "-o", out, "--format=xcf"}, "unknown format 'xcf'"},
        {{"extract", video, "-o", out, "--bogus=1"}, "unknown option '--bogus=1'"},
        {{"extract", video, "-o", out, "--json"}, "unknown option '--json' for extract"},
        {{"extract", video, "-o", out, "--scene", ".5"}, "--scene wants a threshold from 0 to 1, not '.5'"},
        {{"extract", video, "-o", out, "--scene=abc"}, "--scene wants a threshold from 0 to 1, not 'abc'"},
        {{"extract", video, "-o", out, "--scene="}, "--scene needs a value after '='"},
        {{"frame", video, "-o", out + ".png", "--at=x"}, "--at wants a time"},
        {{"frame", video, "-o", out + ".png", "--number=0"}, "--number wants a whole number"},
        {{"info", video, "--json=yes"}, "--json takes no value"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (std::size_t i = 2; i < c.args.size(); ++i) line += c.args[i] + " ";
        const Said said = cliSays(c.args);
        EXPECT_EQ(said.status, 2) << line << said.all();
        ASSERT_EQ(said.lines.size(), 1u) << line << said.all();
        EXPECT_TRUE(said.lines[0].starts_with("framesift-cli: ") && contains(said.lines[0], c.said)) << line << said.all();
        EXPECT_FALSE(fs::exists(out_)) << line << ": written";
    }
}

// A video's frame table is kept for its next opening, unless the run says not
// to: then none is read and none is written.
TEST_F(CliRun, NoIndexCacheNeitherReadsNorKeeps) {
    const fs::path cache = scratch_ / "cache";
    const fs::path video = scratch_ / "v.mp4";
    fs::copy_file(media("h264_bframes.mp4"), video);
    // A file written a moment ago is not kept (its time may not yet tell a change).
    fs::last_write_time(video, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const char* before = std::getenv("XDG_CACHE_HOME");
    const std::string saved = before ? before : "";
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    auto kept = [&] {
        int n = 0;
        if (fs::exists(cache / "framesift"))
            for (const auto& e : fs::directory_iterator(cache / "framesift")) n += e.path().extension() == ".frames";
        return n;
    };
    const Said bare = cliSays({"info", "--no-index-cache", video.string()}, (scratch_ / "1.txt").string());
    EXPECT_EQ(bare.status, 0) << bare.all();
    EXPECT_EQ(kept(), 0);
    const Said first = cliSays({"info", video.string()}, (scratch_ / "2.txt").string());
    EXPECT_EQ(first.status, 0) << first.all();
    EXPECT_EQ(kept(), 1);
    const Said again = cliSays({"info", "--no-index-cache", video.string()}, (scratch_ / "3.txt").string());
    EXPECT_EQ(again.status, 0) << again.all();
    EXPECT_EQ(readFile(scratch_ / "1.txt"), readFile(scratch_ / "3.txt"));
    EXPECT_EQ(readFile(scratch_ / "1.txt"), readFile(scratch_ / "2.txt"));
    if (before)
        setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
}

// A video read whole before its first frame says how far that has come, on a
// terminal only, and takes the line away when done; quiet runs and pipes see none.
TEST_F(CliRun, ScanProgressOnATerminal) {
    struct Case {
        std::string how;
        bool terminal;
        bool shown;
    };
    const Case cases[] = {
        {"", true, true},
        {"-q", true, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        // An AVI has no table of its own to read instead; nothing kept from before.
        std::string run = test::shellQuoted(FRAMESIFT_CLI) + " info --no-index-cache " + c.how + " " +
                          test::shellQuoted(media("mpeg4.avi")) + " 2>&1";
        // script(1) gives the tool a terminal and copies what it shows.
        if (c.terminal) run = "script -qec " + test::shellQuoted(run) + " /dev/null";
        const test::ShellRun r = test::runShell(run);
        const std::string label = c.how + (c.terminal ? " on a terminal" : " into a pipe");
        ASSERT_EQ(r.status, 0) << label << ": " << r.out;
        EXPECT_EQ(contains(r.out, "\rIndexing "), c.shown) << label << ": " << r.out;
        if (c.shown) {
            // The last word of the line is its removal, before the facts come.
            const std::size_t last = r.out.rfind("\rIndexing ");
            EXPECT_NE(r.out.find("\r\033[K", last), std::string::npos) << r.out;
            EXPECT_LT(r.out.find("\r\033[K", last), r.out.find("FrameCount")) << r.out;
        }
        EXPECT_TRUE(contains(r.out, "FrameCount")) << label << ": " << r.out;
    }
}

// The version, from the project's own, on standard output.
TEST_F(CliRun, Version) {
    fs::create_directories(out_);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"extract", "--version"}}) {
        const Said said = cliSays(args, (out_ / "out.txt").string());
        EXPECT_EQ(said.status, 0) << said.all();
        EXPECT_EQ(readFile(out_ / "out.txt"), std::string("framesift-cli ") + FRAMESIFT_PROJECT_VERSION + "\n");
    }
}

// A video long enough (500 frames of 640x480) for a run to be caught half-way,
// made once beside the tests' folders.
fs::path longVideo() {
    const fs::path video = fs::path(testing::TempDir()) / "cli_long.mkv";
    if (!fs::exists(video)) {
        // Tests side by side may both make it: each its own copy, renamed over the other.
        const fs::path part = video.string() + "." + std::to_string(getpid()) + ".making.mkv";
        EXPECT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=640x480:rate=25:duration=20 "
                               "-c:v libx264 -preset ultrafast '" + part.string() + "'").c_str()),
                  0);
        fs::rename(part, video);
    }
    return video;
}

// The files under a picture's name in `folder`.
std::ptrdiff_t pictureCount(const fs::path& folder) {
    return std::count_if(fs::directory_iterator(folder), fs::directory_iterator(),
                         [](const auto& e) { return e.path().filename().string().starts_with("Frame"); });
}

// Ctrl-C and SIGTERM (a batch system's time limit) stop the run within a moment,
// with the status a shell gives a program the signal ended.
TEST_F(CliRun, InterruptLeavesOnlyCompletePictures) {
    const fs::path video = longVideo();
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(signal);
        const fs::path out = out_ / std::to_string(signal);
        fs::create_directories(out);
        pid_t pid = spawn({"extract", video.string(), "-o", out.string(), "-f", "png"});
        // Wait for the first pictures (not the temporary files of those being
        // written), then interrupt as Ctrl-C does.
        const fs::path folder = out / "cli_long";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline && (!fs::exists(folder) || pictureCount(folder) < 5))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kill(pid, signal);
        EXPECT_EQ(exitCode(pid), status);
        const auto names = files(folder);
        EXPECT_GE(names.size(), 5u);
        EXPECT_LT(names.size(), 500u) << "it did not stop";
        for (const auto& name : names) {
            ASSERT_EQ(name.rfind("Frame", 0), 0u) << "stray file " << name;
            ASSERT_EQ(fs::path(name).extension(), ".png") << "stray file " << name;
            QImage img(QString::fromStdString((folder / name).string()));
            EXPECT_EQ(img.size(), QSize(640, 480)) << name << " is not a complete picture";
        }
    }
}

// --- Picture size and quality --------------------------------------------------

// Pictures at the size asked for, odd or even, the upright picture's shape kept
// where a side is -1, and the same picture as the full-size one shrunk by an
// independent scaler (Qt's), colours included. JPEG goes through the same scaler,
// never straight from the decoder's planes.
TEST_F(CliRun, PicturesAtTheSizeAskedFor) {
    struct Case {
        const char* video;  // h264_bframes.mp4: 96x64; rotate90.mp4: 64x96 upright
        std::vector<std::string> options;
        const char* format;
        QSize size;
    };
    const std::vector<Case> cases = {
        {"h264_bframes.mp4", {"--size", "33:17"}, "png", {33, 17}},
        {"h264_bframes.mp4", {"--size", "48:-1"}, "png", {48, 32}},
        {"h264_bframes.mp4", {"--size", "-1:17"}, "bmp", {26, 17}},
        {"h264_bframes.mp4", {"--scale", "0.5"}, "jpeg", {48, 32}},
        {"h264_bframes.mp4", {"--scale", "1.5"}, "png", {144, 96}},
        {"rotate90.mp4", {"--size", "32:-1"}, "jpeg", {32, 48}},
        {"h264_bframes.mp4", {"--size", "96:64"}, "png", {96, 64}},  // its own size
    };
    int i = 0;
    for (const Case& c : cases) {
        const fs::path dir = out_ / std::to_string(i++);
        std::string line = c.video;
        for (const auto& o : c.options) line += " " + o;
        SCOPED_TRACE(line + " " + c.format);
        std::vector<std::string> args = {"extract", media(c.video), "-o", dir.string(), "-f", c.format, "--every", "24", "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(cli(args), 0);
        ASSERT_EQ(cli({"extract", media(c.video), "-o", (dir / "full").string(), "-f", "png", "--every", "24", "-q"}), 0);
        const std::string base = fs::path(c.video).stem().string();
        for (const char* n : {"1", "25"}) {
            const QImage got(QString::fromStdString((dir / base / ("Frame" + std::string(n) + "." + c.format)).string()));
            ASSERT_EQ(got.size(), c.size) << "frame " << n;
            const QImage full(QString::fromStdString((dir / "full" / base / ("Frame" + std::string(n) + ".png")).string()));
            const QImage want = full.scaled(c.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // Two scalers' filters differ at sharp edges, and JPEG loses about 13 on
            // pictures this small and colourful (PIL's encoder at the same quality
            // as much); a picture mirrored, shifted or coloured otherwise differs
            // by far more.
            EXPECT_LT(meanDiff(got.convertToFormat(QImage::Format_RGB888), want.convertToFormat(QImage::Format_RGB888)),
                      std::string(c.format) == "jpeg" ? 16.0 : 6.0)
                << "frame " << n;
        }
    }
    // One frame, sized the same way.
    ASSERT_EQ(cli({"frame", media("rotate90.mp4"), "--number", "5", "--size", "17:-1", "-o", (out_ / "f.jpg").string()}), 0);
    EXPECT_EQ(QImage(QString::fromStdString((out_ / "f.jpg").string())).size(), QSize(17, 26));
}

// A one-frame video of 2048x32, made once beside the tests' folders: wide enough
// that a factor or a derived side passes the largest side.
fs::path wideVideo() {
    const fs::path video = fs::path(testing::TempDir()) / "cli_wide.mkv";
    if (!fs::exists(video)) {
        const fs::path part = video.string() + "." + std::to_string(getpid()) + ".making.mkv";
        EXPECT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=2048x32:rate=25 "
                               "-frames:v 1 -c:v libx264 -preset ultrafast '" + part.string() + "'").c_str()),
                  0);
        fs::rename(part, video);
    }
    return video;
}

// A size no picture of the run can have is refused once, naming the limit,
// before anything is decoded or made: no folder, no picture, status 1. Past the
// largest side the shape was lost (each side cut to 16384 on its own); past
// TIFF's and TGA's limits every picture failed in libavcodec's words after being
// decoded and resized, and the run went on to the end writing nothing.
TEST_F(CliRun, SizeBeyondTheLimitIsRefusedBeforeDecoding) {
    struct Case {
        std::string video;
        std::vector<std::string> options;
        const char* said;
    };
    const std::string wide = wideVideo().string(), small = media("one_frame.mkv");
    const std::vector<Case> cases = {
        {wide, {"--scale", "16"}, "2048x32 pictures would be 32768x512, past the largest side of 16384 pixels"},
        {wide, {"--size", "-1:16384"}, "would be 1048576x16384, past the largest side of 16384 pixels"},
        {small, {"-f", "tiff", "--size", "16384:10923"}, "TIFF pictures 16384 pixels wide are at most 10922 high"},
        {small, {"-f", "tiff", "--depth", "16", "--size", "16384:5462"},
         "TIFF pictures 16384 pixels wide at 16 bits a channel are at most 5461 high"},
        {small, {"-f", "tga", "--size", "16384:16129"}, "TGA pictures 16384 pixels wide are at most 16128 high"},
    };
    int i = 0;
    for (const Case& c : cases) {
        const fs::path dir = out_ / std::to_string(i++);
        std::string line;
        for (const auto& o : c.options) line += o + " ";
        SCOPED_TRACE(line);
        std::vector<std::string> args = {"extract", c.video, "-o", dir.string(), "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Said said = cliSays(args);
        EXPECT_EQ(said.status, 1) << said.all();
        EXPECT_EQ(said.lines.size(), 1u) << said.all();
        EXPECT_TRUE(contains(said.all(), c.said)) << said.all();
        EXPECT_TRUE(!fs::exists(dir) || files(dir).empty()) << said.all();
    }
    // One frame: refused the same way, nothing written.
    const fs::path one = out_ / "one.tga";
    const Said said = cliSays({"frame", small, "--number", "1", "--size", "16384:16129", "-o", one.string()});
    EXPECT_EQ(said.status, 1) << said.all();
    EXPECT_TRUE(contains(said.all(), "at most 16128 high")) << said.all();
    EXPECT_FALSE(fs::exists(one));
}

// The default quality is what the program always wrote: the same bytes as an
// explicit 90 for JPEG and 100 (lossless) for JPEG 2000; a lower quality makes
// smaller files that still decode.
TEST_F(CliRun, Quality) {
    auto picture = [&](const std::string& name, const std::string& format, std::vector<std::string> options) {
        std::vector<std::string> args = {"frame", media("h264_bframes.mkv"), "--number", "30", "-f", format, "-q", "-o",
                                         (out_ / name).string()};
        args.insert(args.end(), options.begin(), options.end());
        EXPECT_EQ(cli(args), 0) << name;
        return readFile(out_ / name);
    };
    fs::create_directories(out_);
    const std::string jpeg = picture("default.jpg", "jpeg", {});
    EXPECT_EQ(picture("q90.jpg", "jpeg", {"--quality", "90"}), jpeg);
    const std::string low = picture("q20.jpg", "jpeg", {"--quality", "20"});
    EXPECT_LT(low.size(), jpeg.size() * 3 / 4);
    const QImage lowImage(QString::fromStdString((out_ / "q20.jpg").string()));
    EXPECT_EQ(lowImage.size(), QSize(96, 64));
    EXPECT_LT(meanDiff(lowImage.convertToFormat(QImage::Format_RGB888),
                       QImage(QString::fromStdString((out_ / "default.jpg").string())).convertToFormat(QImage::Format_RGB888)),
              25.0);

    const std::string j2k = picture("default.j2k", "j2k", {});
    EXPECT_EQ(picture("q100.j2k", "j2k", {"--quality", "100"}), j2k);
    const std::string lossy = picture("q50.j2k", "j2k", {"--quality", "50"});
    EXPECT_EQ(lossy.substr(0, 4), std::string("\xff\x4f\xff\x51", 4));
    // (101 - 50):1 of the 96x64 RGB picture's bytes, give or take the headers.
    EXPECT_LT(lossy.size(), 96u * 64 * 3 / 51 + 400);
    EXPECT_LT(lossy.size(), j2k.size() / 4);
}

// WebP, by -f or by frame's file name: lossless by default, where an
// independent reader (ImageMagick) gives the very pixels of the PNG of the same
// frame; lossy and smaller with --quality; --depth 16 refused as bad usage
// before anything is made, WebP holding 8 bits a channel.
TEST_F(CliRun, Webp) {
    fs::create_directories(out_);
    const std::string video = media("h264_bframes.mp4");
    auto decoded = [](const fs::path& picture) {
        const fs::path ppm = picture.string() + ".ppm";
        EXPECT_EQ(std::system(("convert '" + picture.string() + "' -depth 8 '" + ppm.string() + "'").c_str()), 0)
            << picture;
        return QImage(QString::fromStdString(ppm.string())).convertToFormat(QImage::Format_RGB888);
    };
    auto png = [](const fs::path& picture) {
        return QImage(QString::fromStdString(picture.string())).convertToFormat(QImage::Format_RGB888);
    };

    ASSERT_EQ(cli({"extract", video, "-o", (out_ / "webp").string(), "-f", "webp", "--every", "24", "-q"}), 0);
    ASSERT_EQ(cli({"extract", video, "-o", (out_ / "png").string(), "--every", "24", "-q"}), 0);
    const std::vector<std::string> names = {"Frame1.webp", "Frame25.webp", "Frame49.webp"};
    ASSERT_EQ(files(out_ / "webp" / "h264_bframes"), names);
    for (const char* n : {"1", "25", "49"}) {
        const std::string name = "Frame" + std::string(n);
        const fs::path webp = out_ / "webp" / "h264_bframes" / (name + ".webp");
        EXPECT_EQ(readFile(webp).substr(8, 8), "WEBPVP8L") << name;
        const QImage want = png(out_ / "png" / "h264_bframes" / (name + ".png"));
        ASSERT_EQ(want.size(), QSize(96, 64));
        EXPECT_EQ(meanDiff(decoded(webp), want), 0.0) << name << " is not the PNG's pixels";
    }

    // frame picks WebP by the file's extension.
    const fs::path lossless = out_ / "f.webp", lossy = out_ / "q30.webp";
    ASSERT_EQ(cli({"frame", video, "--number", "30", "-o", lossless.string(), "-q"}), 0);
    ASSERT_EQ(cli({"frame", video, "--number", "30", "-o", (out_ / "f.png").string(), "-q"}), 0);
    const QImage want = png(out_ / "f.png");
    EXPECT_EQ(meanDiff(decoded(lossless), want), 0.0);
    ASSERT_EQ(cli({"frame", video, "--number", "30", "-o", lossy.string(), "--quality", "30", "-q"}), 0);
    EXPECT_EQ(readFile(lossy).substr(8, 8), "WEBPVP8 ");
    EXPECT_LT(readFile(lossy).size(), readFile(lossless).size() / 2);
    const QImage lossyImage = decoded(lossy);
    EXPECT_GT(meanDiff(lossyImage, want), 0.0);
    EXPECT_LT(meanDiff(lossyImage, want), 12.0);
    // extract takes the quality the same way.
    ASSERT_EQ(cli({"extract", video, "-o", (out_ / "lossy").string(), "-f", "webp", "--quality", "40", "--every", "24",
                   "-q"}),
              0);
    for (const std::string& name : names)
        EXPECT_EQ(readFile(out_ / "lossy" / "h264_bframes" / name).substr(8, 8), "WEBPVP8 ") << name;

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"extract", video, "-o", (out_ / "deep").string(), "-f", "webp", "--depth", "16"},
          std::vector<std::string>{"frame", video, "--number", "1", "-o", (out_ / "deep.webp").string(), "--depth",
                                   "16"}}) {
        const Said said = cliSays(args);
        EXPECT_EQ(said.status, 2) << said.all();
        EXPECT_TRUE(contains(said.all(), "webp holds 8 bits per channel")) << said.all();
    }
    EXPECT_FALSE(fs::exists(out_ / "deep"));
    EXPECT_FALSE(fs::exists(out_ / "deep.webp"));
}

// --- Refusals and stops -------------------------------------------------------

// Two videos of one base name would share a folder and mix their frames: the
// batch is refused before anything is written, naming both.
TEST_F(CliRun, TwoVideosForOneFolderAreRefused) {
    fs::create_directories(out_ / "a");
    fs::create_directories(out_ / "b");
    const std::string a = (out_ / "a" / "clip.mkv").string(), b = (out_ / "b" / "clip.avi").string();
    fs::copy_file(media("h264_bframes.mkv"), a);
    fs::copy_file(media("mpeg4.avi"), b);
    const fs::path frames = out_ / "frames";
    struct Batch {
        std::vector<std::string> args;
        std::string second;  // the input that meets the first one's folder
    };
    const std::vector<Batch> batches = {
        {{"extract", a, media("mpeg2.mpg"), b, "-o", frames.string()}, b},
        {{"extract", a, b, "-o", frames.string(), "--overwrite"}, b},
        {{"extract", a, "-o", frames.string(), (out_ / "a" / ".." / "a" / "clip.mkv").string()}, "a/../a/clip.mkv"},
    };
    for (const auto& [args, second] : batches) {
        const Said said = cliSays(args);
        EXPECT_EQ(said.status, 1);
        ASSERT_EQ(said.lines.size(), 1u) << said.all();
        EXPECT_TRUE(contains(said.lines[0], a) && contains(said.lines[0], second)) << said.all();
        EXPECT_TRUE(contains(said.lines[0], (frames / "clip").string())) << said.all();
        EXPECT_FALSE(fs::exists(frames)) << "written before refusing";
    }
}

// "...mkv" and "..mkv" have the base names ".." and ".": used as folder names they
// would put the pictures above the output folder or loose in it.
TEST_F(CliRun, NamesThatAreNoFolderAreRefused) {
    const fs::path in = out_ / "in", frames = out_ / "above" / "frames";
    fs::create_directories(in);
    fs::create_directories(frames);
    for (const char* name : {"...mkv", "..mkv"}) {
        SCOPED_TRACE(name);
        fs::copy_file(media("h264_bframes.mkv"), in / name);
        for (bool overwrite : {false, true}) {
            std::vector<std::string> args = {"extract", (in / name).string(), "-o", frames.string(), "--every", "25"};
            if (overwrite) args.push_back("--overwrite");
            const Said said = cliSays(args);
            EXPECT_EQ(said.status, 1);
            ASSERT_EQ(said.lines.size(), 1u) << said.all();
            EXPECT_TRUE(contains(said.lines[0], (in / name).string())) << said.all();
            EXPECT_EQ(files(out_ / "above"), std::vector<std::string>{"frames"});
            EXPECT_TRUE(files(frames).empty());
        }
    }
}

TEST_F(CliRun, FileWhereTheFolderBelongs) {
    fs::create_directories(out_);
    std::ofstream(out_ / "h264_bframes") << "a file";
    for (bool overwrite : {false, true}) {
        std::vector<std::string> args = {"extract", media("h264_bframes.mp4"), "-o", out_.string()};
        if (overwrite) args.push_back("--overwrite");
        const Said said = cliSays(args);
        EXPECT_EQ(said.status, 1);
        ASSERT_EQ(said.lines.size(), 1u) << said.all();
        EXPECT_TRUE(contains(said.lines[0], (out_ / "h264_bframes").string() + " is a file, not a folder"))
            << said.all();
        EXPECT_EQ(readFile(out_ / "h264_bframes"), "a file");
    }
}

TEST_F(CliRun, RangeWithoutFramesFails) {
    const Said said = cliSays({"extract", media("h264_bframes.mp4"), "-o", out_.string(), "--from", "99:00"});
    EXPECT_EQ(said.status, 1);
    ASSERT_EQ(said.lines.size(), 1u) << said.all();
    EXPECT_TRUE(contains(said.lines[0], media("h264_bframes.mp4")) && contains(said.lines[0], "no frame"))
        << said.all();
    EXPECT_FALSE(fs::exists(out_ / "h264_bframes"));
}

// A full or read-only disk ends the run at the first picture it refuses: one line
// naming the file and the reason, and the rest of the batch is not tried.
TEST_F(CliRun, DiskFailureEndsTheRun) {
    struct Case {
        const char* name;
        bool readOnly;
        const char* reason;
    };
    for (const Case& c : {Case{"full", false, "No space left on device"}, Case{"readonly", true, "Read-only file system"}}) {
        SCOPED_TRACE(c.name);
        const fs::path disk = out_ / c.name;
        fs::create_directories(disk);
        TmpfsMount mount(disk, 0, "size=256k");  // room for about a dozen of the 50 pictures
        if (!mount.ok()) {
            GTEST_SKIP() << "cannot mount a small tmpfs here (" << mount.reason() << "); run as root or with CAP_SYS_ADMIN";
        }
        std::vector<std::string> args = {"extract", media("h264_bframes.mp4"), media("mpeg4.avi"), "-o", disk.string(),
                                         "-f", "bmp"};
        if (c.readOnly) {
            fs::create_directories(disk / "h264_bframes");
            ASSERT_TRUE(mount.makeReadOnly());
            args.push_back("--overwrite");
        }
        const Said said = cliSays(args);
        EXPECT_EQ(said.status, 1);
        ASSERT_EQ(said.lines.size(), 1u) << said.all();
        // The first file refused: a picture, or on a read-only disk the folder's run
        // record, written just before the first picture.
        EXPECT_TRUE(contains(said.lines[0], (disk / "h264_bframes" / "Frame").string()) ||
                    (c.readOnly && contains(said.lines[0], (disk / "h264_bframes" / kRunRecordName).string())))
            << said.all();
        EXPECT_TRUE(contains(said.lines[0], c.reason)) << said.all();
        EXPECT_FALSE(fs::exists(disk / "mpeg4")) << "the batch went on";
        for (const auto& name : files(disk / "h264_bframes")) {
            ASSERT_EQ(name.rfind("Frame", 0), 0u) << "left behind: " << name;
            EXPECT_EQ(QImage(QString::fromStdString((disk / "h264_bframes" / name).string())).size(), QSize(96, 64))
                << name;
        }
    }
}

// One frame onto a disk that runs out part-way through the picture, or takes
// nothing: one line naming the file and the reason, and nothing left behind, an
// older file of that name kept as it was.
TEST_F(CliRun, FrameOnAFailingDisk) {
    struct Case {
        const char* name;
        bool readOnly, existing;
        const char* reason;
    };
    const Case cases[] = {
        {"full", false, false, "No space left on device"},
        {"full, replacing", false, true, "No space left on device"},
        {"readonly", true, false, "Read-only file system"},
        {"readonly, replacing", true, true, "Read-only file system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path disk = out_ / c.name;
        fs::create_directories(disk);
        TmpfsMount mount(disk, 0, "size=16k");  // a BMP of the clip is 18 KB
        if (!mount.ok()) {
            GTEST_SKIP() << "cannot mount a small tmpfs here (" << mount.reason() << "); run as root or with CAP_SYS_ADMIN";
        }
        const fs::path picture = disk / "one frame.bmp";
        if (c.existing) std::ofstream(picture) << "old";
        if (c.readOnly) {
            ASSERT_TRUE(mount.makeReadOnly());
        }
        std::vector<std::string> args = {"frame", media("h264_bframes.mp4"), "--number", "7", "-o", picture.string()};
        if (c.existing) args.push_back("--overwrite");
        const Said said = cliSays(args);
        EXPECT_EQ(said.status, 1);
        ASSERT_EQ(said.lines.size(), 1u) << said.all();
        EXPECT_TRUE(contains(said.lines[0], picture.string()) && contains(said.lines[0], c.reason)) << said.all();
        EXPECT_EQ(files(disk), c.existing ? std::vector<std::string>{"one frame.bmp"} : std::vector<std::string>{});
        if (c.existing) {
            EXPECT_EQ(readFile(picture), "old");
        }
    }
}

// A run killed outright leaves its temporary files behind; the next run into the
// folder clears them away.
TEST_F(CliRun, RerunClearsWhatAKilledRunLeft) {
    fs::create_directories(out_ / "h264_bframes");
    const fs::path left = out_ / "h264_bframes" / ".framesift-0123456789abcdef.part";
    std::ofstream(left) << "half a picture";
    fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(1));
    ASSERT_EQ(cli({"extract", media("h264_bframes.mp4"), "-o", out_.string(), "--overwrite", "-q", "--every", "25"}), 0);
    EXPECT_EQ(files(out_ / "h264_bframes"), (std::vector<std::string>{"Frame1.png", "Frame26.png"}));
}

// What the program prints must reach its file: a full disk there is a failure too.
TEST_F(CliRun, UnwritableStandardOutputFails) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"info", media("with_audio.mp4"), "--json"}, {"info", media("with_audio.mp4")}, {"--help"}}) {
        const Said said = cliSays(args, "/dev/full");
        EXPECT_EQ(said.status, 1) << args[0];
        ASSERT_EQ(said.lines.size(), 1u) << said.all();
        EXPECT_TRUE(contains(said.lines[0], "standard output")) << said.all();
    }
    fs::create_directories(out_);
    EXPECT_EQ(cliSays({"info", media("with_audio.mp4"), "--json"}, (out_ / "info.json").string()).status, 0);
    EXPECT_TRUE(contains(readFile(out_ / "info.json"), "\"FrameCount\": 50"));
}

// A number that cannot be read stops the program before it looks at the video:
// usage status 2, one line naming the option and the value, and nothing written.
TEST_F(CliRun, UnreadableNumberWritesNothing) {
    const std::string huge = "1" + std::string(309, '0');
    for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
             {"--to", huge}, {"--from", huge}, {"--scene", huge}, {"--every", " 5"}}) {
        SCOPED_TRACE(extra[0]);
        std::vector<std::string> args = {"extract", media("h264_bframes.mp4"), "-o", out_.string(), "-q"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Said said = cliSays(args);
        EXPECT_EQ(said.status, 2) << said.all();
        ASSERT_FALSE(said.lines.empty());
        EXPECT_TRUE(contains(said.lines[0], extra[0]) && contains(said.lines[0], "'" + extra[1] + "'")) << said.all();
        EXPECT_FALSE(fs::exists(out_));
    }
}

// A video whose name is not UTF-8 (Latin-1 "café"): the JSON index and info --json
// are valid UTF-8 that a standard parser reads, the name's odd byte as U+FFFD as
// documented; the CSV index keeps the name's bytes as they are.
TEST_F(CliRun, JsonIsUtf8WhateverTheFileName) {
    fs::create_directories(out_);
    const fs::path video = out_ / "caf\xE9.mp4";
    fs::copy_file(media("h264_bframes.mp4"), video);
    const fs::path json = out_ / "index.json", csv = out_ / "index.csv", info = out_ / "info.json";
    for (const fs::path& index : {json, csv}) {
        const Said said = cliSays({"extract", video.string(), "-o", (out_ / index.extension().string().substr(1)).string(), "--every", "25",
                                   "--index", index.string(), "-q"});
        ASSERT_EQ(said.status, 0) << said.all();
    }
    ASSERT_EQ(cliSays({"info", "--json", video.string()}, info.string()).status, 0);

    // Python's json module reads the bytes as strict UTF-8, as a standard parser must.
    const fs::path script = out_ / "check.py";
    std::ofstream(script) << R"(import json, sys
index = json.loads(open(sys.argv[1], "rb").read())
json.loads(open(sys.argv[2], "rb").read())
video = index["video"]
files = [f["file"] for f in index["frames"]]
assert video.endswith("/caf\ufffd.mp4"), video
assert files == [sys.argv[3] + "/caf\ufffd/Frame1.png", sys.argv[3] + "/caf\ufffd/Frame26.png"], files
print("ok")
)";
    const Said checked = test::runToEnd({"python3", script.string(), json.string(), info.string(), (out_ / "json").string()},
                                        out_ / "check.err", (out_ / "check.out").string());
    EXPECT_EQ(checked.status, 0) << checked.all() << readFile(out_ / "check.out");
    EXPECT_EQ(readFile(out_ / "check.out"), "ok\n") << checked.all();

    // The CSV holds the bytes of the name on disk.
    EXPECT_TRUE(contains(readFile(csv), (out_ / "csv" / "caf\xE9" / "Frame26.png").string())) << readFile(csv);
    EXPECT_TRUE(fs::exists(out_ / "csv" / "caf\xE9" / "Frame26.png"));
}

// The JSON index names the program's version and the options given on the
// command line that shaped the pictures, as they reached the run; the format by
// the extension its pictures have (-f jpg writes .jpeg files).
TEST_F(CliRun, JsonIndexSaysWhatMadeThePictures) {
    fs::create_directories(out_);
    const fs::path index = out_ / "index.json";
    const Said said = cliSays({"extract", media("h264_bframes.mp4"), "-o", (out_ / "frames").string(), "--every", "25",
                               "-f", "jpg", "--quality", "70", "--scale", "0.5", "--tonemap", "clip", "--peak", "150",
                               "--matrix", "bt709", "--force-matrix", "--name", "pic{frame}", "--index", index.string(),
                               "-q"});
    ASSERT_EQ(said.status, 0) << said.all();
    const std::string text = readFile(index);
    EXPECT_TRUE(contains(text, "\"made_by\": {\"program\": \"framesift\", \"version\": \"" FRAMESIFT_PROJECT_VERSION "\"}"))
        << text;
    EXPECT_TRUE(contains(text, R"("options": {"format": "jpeg", "width_px": null, "height_px": null, "scale": 0.5, )"
                               R"("quality": 70, "tonemap": "clip", "peak_nits": 150, "matrix": "bt709", )"
                               R"("force_matrix": true, "depth_bits": 8, "name_pattern": "pic{frame}"})"))
        << text;
}

// --- Awkward paths and a killed run -------------------------------------------

// Spaces, letters beyond ASCII and a leading dash, in the video's name and in the
// output folder's. A name that starts with a dash is taken as a file when written
// as ./-name or after "--"; alone it is an unknown option, said so with the way out.
TEST_F(CliRun, AwkwardPaths) {
    struct Case {
        const char* file;    // the video's name
        const char* folder;  // the output folder's name, given to -o as it is
        bool afterDashes;    // the video given after "--", as it is; else as ./name
    };
    const Case cases[] = {
        {"with space.mp4", "out put", false},
        {"Ünïcödé клип 視頻.mp4", "Résumé 出力", false},
        {"-dash.mp4", "-frames", false},
        {"-dash.mp4", "- frames ü", true},
        {"--every.mp4", "--o", true},
    };
    fs::create_directories(out_);
    // Run from the folder of the videos, with names relative to it as a user types them.
    struct InFolder {
        fs::path before = fs::current_path();
        explicit InFolder(const fs::path& dir) { fs::current_path(dir); }
        ~InFolder() { fs::current_path(before); }
    } here(out_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (!fs::exists(c.file)) fs::copy_file(media("h264_bframes.mp4"), c.file);
        const std::string name = c.afterDashes ? c.file : "./" + std::string(c.file);
        std::vector<std::string> args = {"extract", "--every", "25", "-o", c.folder, "-q"};
        if (c.afterDashes) args.push_back("--");
        args.push_back(name);
        const Said said = cliSays(args);
        EXPECT_EQ(said.status, 0) << said.all();
        const Said info = cliSays({"info", "--", name});
        EXPECT_EQ(info.status, 0) << info.all();
        const std::string one = std::string(c.folder) + "/-one.png";
        const Said frame = cliSays({"frame", "--number", "2", "-o", one, "-q", "--", name});
        EXPECT_EQ(frame.status, 0) << frame.all();

        const fs::path frames = out_ / c.folder / fs::path(c.file).stem();
        ASSERT_TRUE(fs::is_directory(frames)) << said.all();
        EXPECT_EQ(files(frames), (std::vector<std::string>{"Frame1.png", "Frame26.png"}));
        EXPECT_EQ(QImage(QString::fromStdString((frames / "Frame26.png").string())).size(), QSize(96, 64));
        EXPECT_EQ(QImage(QString::fromStdString((out_ / one).string())).size(), QSize(96, 64));
        fs::remove_all(out_ / c.folder);
    }
    // A bare name with a leading dash: refused as an option, pointing to the way out.
    const Said said = cliSays({"extract", "-dash.mp4", "-o", "bare"});
    EXPECT_EQ(said.status, 2);
    ASSERT_FALSE(said.lines.empty());
    EXPECT_TRUE(contains(said.lines[0], "unknown option '-dash.mp4'")) << said.all();
    EXPECT_TRUE(contains(said.lines[0], "./-dash.mp4")) << said.all();
    EXPECT_FALSE(fs::exists(out_ / "bare"));
}

// Killed outright (SIGKILL: no handler runs) in the middle of an extraction: every
// picture under its final name is complete, only temporary files of the
// recognisable name are left, and the next run into the folder removes them.
TEST_F(CliRun, KilledRunLeavesOnlyCompletePictures) {
    const fs::path video = longVideo();
    const fs::path folder = out_ / "cli_long";
    auto isTemporary = [](const std::string& name) {
        return name.starts_with(".framesift-") && name.ends_with(".part") && name.size() == 11 + 16 + 5;
    };
    auto temporaries = [&] {
        return std::count_if(fs::directory_iterator(folder), fs::directory_iterator(),
                             [&](const auto& e) { return isTemporary(e.path().filename().string()); });
    };
    // A kill catches a picture half-written most times; a few tries make it near certain.
    int left = 0;
    for (int attempt = 0; attempt < 5 && left == 0; ++attempt) {
        fs::remove_all(out_);
        fs::create_directories(out_);
        const pid_t pid = spawn({"extract", video.string(), "-o", out_.string(), "-f", "png"});
        // Wait until some pictures are done and one is being written.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline &&
               !(fs::exists(folder) && pictureCount(folder) >= 5 && temporaries() > 0))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        kill(pid, SIGKILL);
        ASSERT_EQ(exitCode(pid), 128 + SIGKILL);
        left = int(temporaries());

        int pictures = 0;
        for (const auto& name : files(folder)) {
            if (isTemporary(name)) continue;
            ASSERT_TRUE(name.starts_with("Frame") && name.ends_with(".png")) << "stray file " << name;
            EXPECT_EQ(QImage(QString::fromStdString((folder / name).string())).size(), QSize(640, 480))
                << name << " is not a complete picture";
            ++pictures;
        }
        EXPECT_GE(pictures, 4);
        EXPECT_LT(pictures, 500) << "it was not killed half-way";
    }
    if (left == 0) GTEST_SKIP() << "no kill caught a picture half-written; the cleanup was not tried";

    // The next run removes what the killed one left, and writes whole pictures.
    const Said rerun = cliSays({"extract", video.string(), "-o", out_.string(), "--overwrite", "-q", "--every", "100"});
    EXPECT_EQ(rerun.status, 0) << rerun.all();
    EXPECT_EQ(temporaries(), 0);
    for (const char* name : {"Frame1.png", "Frame101.png", "Frame401.png"})
        EXPECT_EQ(QImage(QString::fromStdString((folder / name).string())).size(), QSize(640, 480)) << name;
}

// --- What an output may be -------------------------------------------------------

// A picture or an index that would be written over a video the run reads, by its
// own name, through a link or a hard link: refused before anything is written,
// one line naming the video, which keeps every byte.
TEST_F(CliRun, NoOutputOverAVideo) {
    struct Case {
        const char* name;
        std::string video;              // the video, copied in under this name
        std::vector<std::string> args;  // after the command; VIDEO and OUT stand for the paths
    };
    const std::vector<Case> cases = {
        {"frame -o the video", "w.mp4", {"frame", "VIDEO", "--at", "1", "-f", "png", "-o", "VIDEO"}},
        {"frame -o the video, --overwrite", "w.mp4",
         {"frame", "VIDEO", "--at", "1", "-f", "png", "--overwrite", "-o", "VIDEO"}},
        {"frame -o a link to it", "w.mp4", {"frame", "VIDEO", "--at", "1", "--overwrite", "-o", "OUT/link.png"}},
        {"frame -o a hard link to it", "w.mp4", {"frame", "VIDEO", "--at", "1", "--overwrite", "-o", "OUT/hard.png"}},
        {"extract --index the video", "v.csv", {"extract", "VIDEO", "-o", "OUT/frames", "--index", "VIDEO"}},
        // Named as a file: URL, read once: the same file all the same.
        {"frame of a file: URL -o the video", "w.mp4",
         {"frame", "FILEURL", "--at", "1", "-f", "png", "--overwrite", "-o", "VIDEO"}},
        {"extract a file: URL --index the video", "v.csv",
         {"extract", "FILEURL", "-o", "OUT/frames", "--index", "VIDEO"}},
        // The video folder of Frame1/Frame1.png is Frame1, its first picture itself.
        {"extract over its own first picture", "Frame1/Frame1.png",
         {"extract", "VIDEO", "-o", "OUT", "-f", "png", "--overwrite"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out_);
        fs::create_directories((out_ / c.video).parent_path());
        const fs::path video = out_ / c.video, mpeg4 = out_ / "mpeg4.avi";
        fs::copy_file(media("h264_bframes.mp4"), video);
        fs::copy_file(media("mpeg4.avi"), mpeg4);
        fs::create_symlink(video, out_ / "link.png");
        fs::create_hard_link(video, out_ / "hard.png");
        const std::string before = readFile(video), mpeg4Before = readFile(mpeg4);
        std::vector<std::string> args;
        for (std::string a : c.args) {
            if (a == "VIDEO") a = video.string();
            if (a == "FILEURL") a = "file:" + video.string();
            if (a == "MPEG4") a = mpeg4.string();
            if (a.starts_with("OUT")) a = out_.string() + a.substr(3);
            args.push_back(a);
        }
        const Said said = cliSays(args);
        EXPECT_EQ(said.status, 1);
        ASSERT_EQ(said.lines.size(), 1u) << said.all();
        EXPECT_TRUE(contains(said.lines[0], "the video")) << said.all();
        EXPECT_EQ(readFile(video), before);
        EXPECT_EQ(readFile(mpeg4), mpeg4Before);
        EXPECT_TRUE(fs::is_symlink(out_ / "link.png"));
        EXPECT_FALSE(fs::exists(out_ / "frames")) << "written before refusing";
    }
}

// One frame through a link, into a device, a named pipe and standard output: the
// same bytes as into a plain file. A link stays a link with the picture where it
// points; a device or a pipe is written into, never replaced.
TEST_F(CliRun, FrameThroughLinksDevicesAndPipes) {
    fs::create_directories(out_ / "real");
    const std::vector<std::string> one = {"frame", media("h264_bframes.mp4"), "--number", "7", "-f", "png", "-q"};
    auto frameTo = [&](const std::string& output, std::vector<std::string> more = {},
                       const std::string& stdoutFile = "/dev/null") {
        std::vector<std::string> args = one;
        args.insert(args.end(), {"-o", output});
        args.insert(args.end(), more.begin(), more.end());
        return cliSays(args, stdoutFile);
    };
    ASSERT_EQ(frameTo((out_ / "plain.png").string()).status, 0);
    const std::string picture = readFile(out_ / "plain.png");
    ASSERT_EQ(picture.substr(1, 3), "PNG");

    // A link to a picture there (replaced with --overwrite), a relative link to
    // none yet, and a link to a link.
    std::ofstream(out_ / "real" / "old.png") << "old";
    fs::create_symlink("real/old.png", out_ / "to-old.png");
    fs::create_symlink("real/new.png", out_ / "to-new.png");
    fs::create_symlink(out_ / "to-new.png", out_ / "to-link.png");
    for (const auto& [link, target, more] :
         std::vector<std::tuple<const char*, const char*, std::vector<std::string>>>{
             {"to-old.png", "old.png", {"--overwrite"}}, {"to-link.png", "new.png", {}}}) {
        SCOPED_TRACE(link);
        const Said said = frameTo((out_ / link).string(), more);
        EXPECT_EQ(said.status, 0) << said.all();
        EXPECT_TRUE(fs::is_symlink(out_ / link)) << "the link was replaced";
        EXPECT_EQ(readFile(out_ / "real" / target), picture);
    }
    EXPECT_TRUE(fs::is_symlink(out_ / "to-new.png"));
    EXPECT_EQ(files(out_ / "real"), (std::vector<std::string>{"new.png", "old.png"})) << "a temporary file was left";

    // A character device of the test's own (the null device under another name:
    // a program that replaced devices must not take the system's with it), looked
    // at before and after: the same node, still a device.
    const fs::path device = out_ / "null";
    if (test::makeOwnNullDevice(device)) {
        struct stat before {}, after {};
        ASSERT_EQ(::stat(device.c_str(), &before), 0);
        EXPECT_EQ(frameTo(device.string()).status, 0);
        ASSERT_EQ(::stat(device.c_str(), &after), 0);
        EXPECT_TRUE(S_ISCHR(after.st_mode));
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
    } else {
        std::cerr << "no device node could be made here (" << std::strerror(errno) << "): the device is not tried\n";
    }

    // A named pipe, open for reading before the run, so that neither side waits:
    // the picture fits in the pipe's buffer.
    const fs::path fifo = out_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    const Said intoPipe = frameTo(fifo.string());
    std::string fromPipe;
    char buf[4096];
    for (ssize_t n; (n = ::read(readEnd, buf, sizeof buf)) > 0;) fromPipe.append(buf, std::size_t(n));
    ::close(readEnd);
    EXPECT_EQ(intoPipe.status, 0) << intoPipe.all();
    EXPECT_EQ(fromPipe, picture);
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);

    // Standard output, as "-" and by the name of its open file, which /dev/stdout
    // links to (that one link left alone: a faulty run must not replace it).
    for (const char* name : {"-", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        const fs::path captured = out_ / "stdout.png";
        const Said said = frameTo(name, {}, captured.string());
        EXPECT_EQ(said.status, 0) << said.all();
        EXPECT_EQ(readFile(captured), picture);
    }
    EXPECT_EQ(frameTo("-", {}, "/dev/full").status, 1);
}

// An existing picture is kept unless --overwrite, as extract keeps an existing
// folder: exit status 1 and one line saying so, before anything is decoded.
TEST_F(CliRun, FrameKeepsAnExistingPicture) {
    fs::create_directories(out_);
    const fs::path picture = out_ / "still.png";
    std::ofstream(picture) << "mine";
    const std::vector<std::string> args = {"frame", media("h264_bframes.mp4"), "--number", "7", "-q", "-o",
                                           picture.string()};
    const Said said = cliSays(args);
    EXPECT_EQ(said.status, 1);
    ASSERT_EQ(said.lines.size(), 1u) << said.all();
    EXPECT_TRUE(contains(said.lines[0], picture.string()) && contains(said.lines[0], "--overwrite")) << said.all();
    EXPECT_EQ(readFile(picture), "mine");
    EXPECT_EQ(files(out_), std::vector<std::string>{"still.png"});

    std::vector<std::string> overwrite = args;
    overwrite.push_back("--overwrite");
    EXPECT_EQ(cliSays(overwrite).status, 0);
    EXPECT_EQ(QImage(QString::fromStdString(picture.string())).size(), QSize(96, 64));
}

// The place of the index is looked at before anything is decoded: a folder that is
// not there, or a folder where the file belongs, fails at once, and no picture or
// folder is made.
TEST_F(CliRun, IndexPlaceIsCheckedFirst) {
    fs::create_directories(out_ / "a folder.csv");
    for (const fs::path& index : {out_ / "missing" / "index.csv", out_ / "a folder.csv"}) {
        SCOPED_TRACE(index.string());
        const Said said = cliSays({"extract", media("h264_bframes.mp4"), "-o", (out_ / "frames").string(), "--index",
                                   index.string(), "-q"});
        EXPECT_EQ(said.status, 1);
        ASSERT_EQ(said.lines.size(), 1u) << said.all();
        EXPECT_TRUE(contains(said.lines[0], index.string())) << said.all();
        EXPECT_FALSE(fs::exists(out_ / "frames")) << "pictures were written first";
    }
}

// Nothing is made before the first picture: a video that cannot be opened, a
// frame it does not have or a range without frames leaves no folder behind. A
// frame past the end is a usage error.
TEST_F(CliRun, NothingIsMadeBeforeThePicture) {
    struct Case {
        const char* name;
        std::vector<std::string> args;  // after "extract"; OUT for the output folder
        int status;
    };
    const std::vector<Case> cases = {
        {"not a video", {media("text.txt"), "-o", "OUT"}, 1},
        {"--frames past the end", {media("h264_bframes.mp4"), "-o", "OUT", "--frames", "3,51"}, 2},
        {"--from past the end", {media("h264_bframes.mp4"), "-o", "OUT", "--from", "99"}, 1},
        {"a part of nothing", {media("h264_bframes.mp4"), "-o", "OUT", "--from", "99", "--part", "2/3"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"extract"};
        for (const auto& a : c.args) args.push_back(a == "OUT" ? (out_ / "deep" / "frames").string() : a);
        const Said said = cliSays(args);
        EXPECT_EQ(said.status, c.status) << said.all();
        EXPECT_FALSE(fs::exists(out_ / "deep")) << said.all();
    }
}

// A video cut short in place while its frames are written: the frames after the
// cut were never read, which is a failure naming the video, not damaged pictures
// skipped.
TEST_F(CliRun, VideoCutShortDuringTheRunFails) {
    fs::create_directories(out_);
    const fs::path video = out_ / "cut.mkv";
    fs::copy_file(longVideo(), video);
    const fs::path err = out_ / "stderr.txt";
    const pid_t pid = spawn({"extract", video.string(), "-o", out_.string(), "-f", "png", "-q"}, {"/dev/null", err.string()});
    const fs::path folder = out_ / "cut";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && (!fs::exists(folder) || pictureCount(folder) < 5))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fs::resize_file(video, fs::file_size(video) / 2);
    EXPECT_EQ(exitCode(pid), 1);
    const auto lines = test::fileLines(err);
    ASSERT_EQ(lines.size(), 1u) << readFile(err);
    EXPECT_TRUE(contains(lines[0], video.string()) && contains(lines[0], "shrank")) << lines[0];
    EXPECT_LT(pictureCount(folder), 500) << "the cut came after the run";
}

}  // namespace
