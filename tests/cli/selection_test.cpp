// framesift-cli extract choosing frames: each chooser against an independent
// count (ffprobe's key flags and frame times, the known cuts of a joined clip),
// split runs against one run byte for byte, resuming after a kill, and the index.

#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <thread>

#include "cli/options.h"
#include "export/frame_paths.h"
#include "export/run_record.h"
#include "tests/cli/usage_refusals.h"
#include "tests/common/run_process.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/test_media.h"

using namespace framesift;
namespace fs = std::filesystem;

namespace {

std::string media(const std::string& name) { return test::mediaPath(name); }

using test::exitCode;
using test::readFile;

pid_t spawn(std::vector<std::string> args, const std::string& err = "/dev/null") {
    args.insert(args.begin(), FRAMESIFT_CLI);
    return test::spawnProcess(std::move(args), {"/dev/null", err});
}

// The lines a shell command prints, however it ends.
std::vector<std::string> commandLines(const std::string& cmd) {
    std::vector<std::string> lines;
    std::istringstream in(test::runShell(cmd).out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// ffprobe's decoded frames, in presentation order: key flag and time in seconds.
struct ProbedFrame {
    bool key;
    double time;
};
std::vector<ProbedFrame> probeFrames(const std::string& video) {
    std::vector<ProbedFrame> frames;
    for (const std::string& line :
         commandLines("ffprobe -v error -select_streams v:0 -show_entries frame=key_frame,best_effort_timestamp_time "
                      "-of csv=p=0 '" + video + "'")) {
        const auto comma = line.find(',');
        const std::string time = line.substr(comma + 1);
        frames.push_back({line.substr(0, comma) == "1", time.starts_with("N/A") ? -1.0 : std::stod(time)});
    }
    return frames;
}

// "Frame<n>.<ext>" names in a folder as numbers; other names but the folder's run
// record fail the test.
std::vector<int> frameNumbers(const fs::path& dir) {
    std::vector<int> numbers;
    if (!fs::exists(dir)) return numbers;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name == kRunRecordName) continue;
        EXPECT_EQ(name.rfind("Frame", 0), 0u) << "stray file " << name;
        numbers.push_back(std::stoi(name.substr(5)));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// Every file under `dir` by its path below it, with its bytes.
std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = readFile(e.path());
    return files;
}

class CliSelect : public testing::Test {
protected:
    int run(std::vector<std::string> args) {
        args.insert(args.begin(), "extract");
        args.push_back("-q");
        return exitCode(spawn(args, (out_ / "stderr.txt").string()));
    }
    std::string said() const { return readFile(out_ / "stderr.txt"); }
    const test::ScratchDir scratch_;
    const fs::path out_ = scratch_.path();
};

// --- The command line ---------------------------------------------------------

TEST(CliSelectOptions, BadValuesAndCombinations) {
    const std::vector<std::vector<std::string>> bad = {
        {"--interval", "0"},
        {"--interval", "-2"},
        {"--interval", "abc"},
        {"--interval"},
        {"--scene", "1.5"},
        {"--scene", "0.3.1"},
        {"--scene", "2"},
        {"--frames", "0"},
        {"--frames", "5-3"},
        {"--frames", "1,,3"},
        {"--frames", "-5"},
        {"--frames", "1-2-3"},
        {"--frames", "a"},
        {"--frames", ""},
        {"--part", "0/3"},
        {"--part", "4/3"},
        {"--part", "1"},
        {"--part", "1/0"},
        {"--part", "a/b"},
        {"--part", "1/3/5"},
        {"--index", "rows.txt"},
        {"--index", "rows"},
        // Two choosers at once.
        {"--keyframes", "--scene"},
        {"--interval", "2", "--frames", "1-5"},
        {"--keyframes", "--interval", "1"},
        // Which shot is the n-th is known only at the end.
        {"--scene", "--every", "2"},
        {"--resume", "--overwrite"},
        {"--index", "i.csv", "second.mkv"},
        {"--times", ""},
        {"--times", "1,,2"},
        {"--times", "1,"},
        {"--times", "-1"},
        {"--times", "1;2"},
        {"--times", "0.5", "--frames", "3"},
        {"--count", "0"},
        {"--count", "-3"},
        {"--count", "2", "--keyframes"},
        {"--count", "2", "--times", "1"},
    };
    for (const auto& extra : bad) {
        std::vector<std::string> args = {"extract", "v.mkv", "-o", "out"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string line;
        for (const auto& a : extra) line += a + " ";
        EXPECT_THROW(parseOptions(args), UsageError) << line;
    }
    // The threshold is optional, and no video is taken for one.
    Options o = parseOptions({"extract", "--scene", "v.mkv", "-o", "out"});
    EXPECT_EQ(o.choice.chooser, FrameChooser::Scene);
    EXPECT_DOUBLE_EQ(o.choice.sceneThreshold, 0.3);
    EXPECT_EQ(o.inputs, std::vector<std::string>{"v.mkv"});
    o = parseOptions({"extract", "v.mkv", "--scene", "0.45", "-o", "out"});
    EXPECT_DOUBLE_EQ(o.choice.sceneThreshold, 0.45);
    o = parseOptions({"extract", "v.mkv", "-o", "out", "--frames", "1,25,100-200,500-", "--part", "2/7", "--index",
                      "x.JSON", "--resume", "--every", "3"});
    EXPECT_EQ(o.choice.list, (std::vector<FrameSpan>{{1, 1}, {25, 25}, {100, 200}, {500, std::nullopt}}));
    EXPECT_EQ(o.choice.part, 2);
    EXPECT_EQ(o.choice.parts, 7);
    EXPECT_TRUE(o.resume);
    EXPECT_EQ(o.choice.every, 3);
    EXPECT_EQ(parseOptions({"extract", "v.mkv", "-o", "o", "--interval", "1:30"}).choice.intervalMs, 90000);
    o = parseOptions({"extract", "v.mkv", "-o", "o", "--times", "0.5,3.2,1:01.04,0"});
    EXPECT_EQ(o.choice.chooser, FrameChooser::Times);
    EXPECT_EQ(o.choice.timesMs, (std::vector<int>{500, 3200, 61040, 0}));
    o = parseOptions({"extract", "v.mkv", "-o", "o", "--count=12"});
    EXPECT_EQ(o.choice.chooser, FrameChooser::Count);
    EXPECT_EQ(o.choice.count, 12);
}

// A number past the end is a usage error, said before anything is written, the
// output folder included.
TEST_F(CliSelect, FramesPastTheEndWriteNothing) {
    for (const char* list : {"51", "1,60", "40-51", "51-"}) {
        EXPECT_EQ(run({media("h264_bframes.mp4"), "-o", (out_ / "frames").string(), "--frames", list}), 2) << list;
        EXPECT_NE(said().find("has 50 frames"), std::string::npos) << said();
        EXPECT_FALSE(fs::exists(out_ / "frames")) << list;
    }
    ASSERT_EQ(run({media("h264_bframes.mp4"), "-o", out_.string(), "--frames", "3,48-", "-f", "bmp"}), 0);
    EXPECT_EQ(frameNumbers(out_ / "h264_bframes"), (std::vector<int>{3, 48, 49, 50}));
}

// --- The choosers against independent counts -----------------------------------

// The key frames are ffprobe's, and each picture, decoded with no other picture,
// is the very picture a full decode gives that frame.
TEST_F(CliSelect, KeyFramesAreFfprobesAndExact) {
    for (const char* video : {"h264_bframes.mp4", "h264_opengop.mkv", "hevc.mkv", "vp9.webm", "h264_400frames.mkv",
                              "offset.mkv", "theora.ogv", "wmv2.asf", "flv1.flv",
                              // The index holds decode times only: decoding tells the key frames.
                              "mpeg2.mpg", "mpeg4.avi", "mpeg2_interlaced.ts"}) {
        SCOPED_TRACE(video);
        std::vector<int> expected;
        const auto probed = probeFrames(media(video));
        for (std::size_t i = 0; i < probed.size(); ++i)
            if (probed[i].key) expected.push_back(int(i + 1));
        ASSERT_GE(expected.size(), 2u);
        const fs::path keys = out_ / "keys", full = out_ / "full";
        ASSERT_EQ(run({media(video), "-o", keys.string(), "--keyframes", "-f", "bmp"}), 0) << said();
        const std::string base = fs::path(video).stem().string();
        EXPECT_EQ(frameNumbers(keys / base), expected);
        std::string list;
        for (int n : expected) list += (list.empty() ? "" : ",") + std::to_string(n);
        ASSERT_EQ(run({media(video), "-o", full.string(), "--frames", list, "-f", "bmp"}), 0) << said();
        EXPECT_TRUE(tree(keys) == tree(full)) << "a key frame decoded alone differs";
        fs::remove_all(keys);
        fs::remove_all(full);
    }
}

// On the variable-rate clip, and on one of 2000 frames a second whose frames share
// each millisecond: the first frame at or after each multiple of the interval by
// ffprobe's times, never one frame twice.
TEST_F(CliSelect, IntervalOnVariableFrameRate) {
    const struct {
        const char* video;
        std::vector<const char*> intervals;
    } cases[] = {
        {"vfr.mkv", {"0.1", "0.25", "0.04"}},
        {"rate2000.mp4", {"0.005", "0.001", "0.003"}},
    };
    for (const auto& c : cases) {
        const auto probed = probeFrames(media(c.video));
        ASSERT_GT(probed.size(), 20u);
        for (const char* interval : c.intervals) {
            SCOPED_TRACE(std::string(c.video) + " " + interval);
            const double step = std::stod(interval);
            std::vector<int> expected;
            double due = probed[0].time;
            for (std::size_t i = 0; i < probed.size(); ++i) {
                if (probed[i].time + 1e-6 < due) continue;
                expected.push_back(int(i + 1));
                while (due <= probed[i].time + 1e-6) due += step;
            }
            const fs::path dir = out_ / interval;
            ASSERT_EQ(run({media(c.video), "-o", dir.string(), "--interval", interval, "-f", "bmp"}), 0) << said();
            EXPECT_EQ(frameNumbers(dir / fs::path(c.video).stem()), expected);
        }
    }
}

// `frame --number N` writes frame N's picture, also where frame N shares its
// millisecond with a neighbour (2000 frames a second); the picture is the one the
// frame list writes for N, and the tool names the frame it wrote.
TEST_F(CliSelect, FrameByNumberAboveAThousandFramesASecond) {
    const std::string video = media("rate2000.mp4");
    for (const int n : {2, 4, 10, 11}) {
        SCOPED_TRACE(n);
        const fs::path listed = out_ / "listed", single = out_ / ("single" + std::to_string(n) + ".bmp");
        ASSERT_EQ(run({video, "-o", listed.string(), "--frames", std::to_string(n), "-f", "bmp"}), 0) << said();
        ASSERT_EQ(exitCode(test::spawnProcess({FRAMESIFT_CLI, "frame", video, "--number", std::to_string(n), "-o",
                                               single.string()},
                                              {"/dev/null", (out_ / "stderr.txt").string()})),
                  0)
            << said();
        EXPECT_EQ(said().rfind("frame " + std::to_string(n) + " at ", 0), 0u) << said();
        const std::string picture = readFile(listed / "rate2000" / ("Frame" + std::to_string(n) + ".bmp"));
        EXPECT_FALSE(picture.empty());
        EXPECT_TRUE(readFile(single) == picture) << "frame --number " << n << " wrote another frame";
        fs::remove_all(listed);
    }
}

// `frame --at` takes the last frame whose exact time is at or before the time
// given, not the last whose time in whole milliseconds is: at 29.97 fps frame 5 is
// at 133.47 ms, shown as 133.
TEST_F(CliSelect, FrameAtATimeIsTheLastAtOrBeforeIt) {
    const struct {
        const char* video;
        const char* at;
        int frame;
    } cases[] = {
        {"ntsc.mp4", "0.133", 4}, {"ntsc.mp4", "0.134", 5}, {"ntsc.mp4", "0", 1},
        {"rate2000.mp4", "0.001", 3}, {"rate2000.mp4", "0.005", 11}, {"rate2000.mp4", "0.0104", 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.video) + " at " + c.at);
        const fs::path picture = out_ / "at.bmp";
        ASSERT_EQ(exitCode(test::spawnProcess({FRAMESIFT_CLI, "frame", media(c.video), "--at", c.at, "-o",
                                               picture.string()},
                                              {"/dev/null", (out_ / "stderr.txt").string()})),
                  0)
            << said();
        EXPECT_EQ(said().rfind("frame " + std::to_string(c.frame) + " at ", 0), 0u) << said();
        fs::remove(picture);
    }
}

// `info` gives the rate the frames play at, where the header names another: the
// variable-rate clip's header says 25, its 50 frames span 2.72 s.
TEST(CliInfo, FrameRateIsTheFramesOwn) {
    const struct {
        const char* video;
        const char* rate;
    } cases[] = {{"vfr.mkv", "18.015"}, {"ntsc.mp4", "29.97"}, {"rate2000.mp4", "2000"}};
    for (const auto& c : cases) {
        std::string rate;
        for (const std::string& line : commandLines(std::string(FRAMESIFT_CLI) + " info '" + media(c.video) + "'"))
            if (line.rfind("FrameRate ", 0) == 0) rate = line.substr(line.find_last_of(' ') + 1);
        EXPECT_EQ(rate, c.rate) << c.video;
    }
}

// The joined clip's cuts, every one and nothing else: 1 is the first frame.
TEST_F(CliSelect, SceneFindsTheCuts) {
    ASSERT_EQ(run({media("shots.mkv"), "-o", out_.string(), "--scene", "-f", "bmp"}), 0) << said();
    EXPECT_EQ(frameNumbers(out_ / "shots"), (std::vector<int>{1, 21, 36, 61, 81, 91}));
    // Within a range the range's first frame opens the first shot.
    ASSERT_EQ(run({media("shots.mkv"), "-o", (out_ / "r").string(), "--scene", "0.3", "--from", "1", "--to", "3",
                   "-f", "bmp"}),
              0);
    EXPECT_EQ(frameNumbers(out_ / "r" / "shots"), (std::vector<int>{26, 36, 61}));
}

// --- Split runs ---------------------------------------------------------------

// N runs with K = 1..N write what one run writes, byte for byte, whatever chooses.
TEST_F(CliSelect, PartsTogetherAreOneRun) {
    const std::vector<std::vector<std::string>> choices = {
        {"--every", "3"},
        {"--keyframes"},
        {"--scene"},
        {"--interval", "0.3", "--from", "0.5"},
        {"--frames", "2,5-9,30-"},
        {"--times", "3.1,0,0.45,0.5,1.234,2.5,2.51,3.9"},
        {"--count", "9", "--from", "0.3"},
    };
    const std::string video = media("shots.mkv");
    for (const auto& choice : choices) {
        SCOPED_TRACE(choice.front());
        const fs::path one = out_ / "one", split = out_ / "split";
        std::vector<std::string> args = {video, "-o", one.string(), "-f", "png"};
        args.insert(args.end(), choice.begin(), choice.end());
        ASSERT_EQ(run(args), 0) << said();
        for (int k = 1; k <= 4; ++k) {
            args[2] = split.string();
            std::vector<std::string> part = args;
            part.insert(part.end(), {"--part", std::to_string(k) + "/4"});
            ASSERT_EQ(run(part), 0) << said();
        }
        const auto a = tree(one), b = tree(split);
        EXPECT_GT(a.size(), 3u);
        EXPECT_EQ(a.size(), b.size());
        EXPECT_TRUE(a == b) << "the parts differ from one run";
        fs::remove_all(one);
        fs::remove_all(split);
    }
}

// A damaged video too: its damaged pictures are the same in every run, so the
// shares of a split run, each decoding from its own first frame, are one run; also
// where the frames between those chosen are left partly undecoded.
TEST_F(CliSelect, PartsOfADamagedVideoAreOneRun) {
    const std::vector<std::vector<std::string>> choices = {{}, {"--every", "4"}};
    const std::string video = media("h264_concealed.mkv");
    for (const auto& choice : choices) {
        SCOPED_TRACE(choice.empty() ? "every frame" : choice.front());
        const fs::path one = out_ / "one", split = out_ / "split";
        fs::remove_all(one);
        fs::remove_all(split);
        std::vector<std::string> args = {video, "-o", one.string(), "-f", "bmp"};
        args.insert(args.end(), choice.begin(), choice.end());
        ASSERT_EQ(run(args), 0) << said();
        args[2] = split.string();
        for (int k = 1; k <= 3; ++k) {
            std::vector<std::string> part = args;
            part.insert(part.end(), {"--part", std::to_string(k) + "/3"});
            ASSERT_EQ(run(part), 0) << said();
        }
        const auto a = tree(one), b = tree(split);
        // The pictures and the folder's record of the run.
        EXPECT_EQ(a.size(), choice.empty() ? 51u : 14u);
        EXPECT_TRUE(a == b) << "the parts differ from one run";
    }
}

// --times writes the very pictures `frame --at` writes for the same times, byte for
// byte, under the numbers of the frames they are: times on a frame, between two
// frames, at the start, in the last frame, two times on one frame. At or past the
// end of the video a time is a usage error, and nothing is written.
TEST_F(CliSelect, TimesAreTheFramesFrameAtGives) {
    const struct {
        const char* video;
        std::vector<std::string> times;
    } cases[] = {
        // 29.97 frames a second, 15 frames, 500 ms: frame 5 at 133.47 ms.
        {"ntsc.mp4", {"0", "0.0004", "0.133", "0.134", "0.2", "0.467", "0.499"}},
        // Variable frame rate: gaps of many lengths; ends at 2.776 s.
        {"vfr.mkv", {"0.05", "0.3", "1", "1.001", "2.5", "2.7", "2.775"}},
        // 2000 frames a second: frames share each millisecond.
        {"rate2000.mp4", {"0.001", "0.005", "0.0104", "0.0105"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.video);
        std::map<int, std::string> expected;  // frame number -> picture
        for (const std::string& t : c.times) {
            const fs::path picture = out_ / "at.bmp";
            ASSERT_EQ(exitCode(test::spawnProcess({FRAMESIFT_CLI, "frame", media(c.video), "--at", t, "-o",
                                                   picture.string(), "--overwrite"},
                                                  {"/dev/null", (out_ / "stderr.txt").string()})),
                      0)
                << said();
            const std::string line = said();  // "frame N at T ms -> ..."
            expected[std::stoi(line.substr(6))] = readFile(picture);
        }
        std::string list;
        for (const std::string& t : c.times) list += (list.empty() ? "" : ",") + t;
        const fs::path dir = out_ / "times";
        ASSERT_EQ(run({media(c.video), "-o", dir.string(), "--times", list, "-f", "bmp"}), 0) << said();
        const fs::path folder = dir / fs::path(c.video).stem();
        std::vector<int> numbers;
        for (const auto& [n, picture] : expected) {
            numbers.push_back(n);
            EXPECT_TRUE(readFile(folder / ("Frame" + std::to_string(n) + ".bmp")) == picture) << "frame " << n;
        }
        EXPECT_EQ(frameNumbers(folder), numbers);
        fs::remove_all(dir);
    }
    // The clip of 50 frames at 25 a second ends at 2 s: its last frame is shown up to it.
    for (const char* times : {"0.5,2", "2.0", "1,99:00"}) {
        EXPECT_EQ(run({media("h264_bframes.mp4"), "-o", (out_ / "past").string(), "--times", times}), 2) << times;
        EXPECT_NE(said().find("but the video ends at 2.000 s"), std::string::npos) << said();
        EXPECT_FALSE(fs::exists(out_ / "past")) << times;
    }
    ASSERT_EQ(run({media("h264_bframes.mp4"), "-o", out_.string(), "--times", "1.999,0:00.5", "-f", "bmp"}), 0);
    EXPECT_EQ(frameNumbers(out_ / "h264_bframes"), (std::vector<int>{13, 50}));
}

// --count K: the centre frame of each of K equal parts of the range, counted
// here from the rule as docs/cli.md gives it; more than the range holds is a
// usage error.
TEST_F(CliSelect, CountSpreadsFramesEvenly) {
    const struct {
        std::vector<std::string> options;
        std::vector<int> frames;
    } cases[] = {
        {{"--count", "5"}, {6, 16, 26, 36, 46}},
        {{"--count", "1"}, {26}},
        {{"--count", "3"}, {9, 26, 42}},
        {{"--count", "50"}, [] { std::vector<int> all(50); std::iota(all.begin(), all.end(), 1); return all; }()},
        {{"--count", "2", "--from", "0.5", "--to", "0.6"}, {14, 16}},  // frames 14 to 16
        {{"--count", "4", "--from", "1"}, {29, 35, 41, 47}},            // frames 26 to 50
        {{"--count", "4", "--every", "2"}, {7, 32}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[1] + (c.options.size() > 2 ? " " + c.options[2] : ""));
        std::vector<std::string> args = {media("h264_bframes.mp4"), "-o", (out_ / "count").string(), "-f", "bmp"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(run(args), 0) << said();
        EXPECT_EQ(frameNumbers(out_ / "count" / "h264_bframes"), c.frames);
        fs::remove_all(out_ / "count");
    }
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--count", "51"}, {"--count", "4", "--from", "0.5", "--to", "0.6"}}) {
        std::vector<std::string> args = {media("h264_bframes.mp4"), "-o", (out_ / "count").string()};
        args.insert(args.end(), options.begin(), options.end());
        EXPECT_EQ(run(args), 2) << said();
        EXPECT_NE(said().find("asks for more frames than the"), std::string::npos) << said();
        EXPECT_FALSE(fs::exists(out_ / "count"));
    }
}

// --- Interrupted runs, resume and the index -------------------------------------------

struct Row {
    std::string file;
    int frame;
    int timeMs;
    std::string pts, timeBase;
    bool key;
    std::string type;
};

std::vector<Row> csvRows(const fs::path& file) {
    std::vector<Row> rows;
    std::istringstream in(readFile(file));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "file,frame,time_ms,pts,time_base,key_frame,picture_type\r");
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
        EXPECT_EQ(f.size(), 7u) << line;
        if (f.size() != 7) continue;
        rows.push_back({f[0], std::stoi(f[1]), std::stoi(f[2]), f[3], f[4], f[5] == "1", f[6]});
    }
    return rows;
}

std::vector<Row> jsonRows(const fs::path& file, QJsonObject* info = nullptr) {
    QFile f(QString::fromStdString(file.string()));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    if (info) *info = doc.object()["info"].toObject();
    std::vector<Row> rows;
    for (const auto& v : doc.object()["frames"].toArray()) {
        const QJsonObject o = v.toObject();
        rows.push_back({o["file"].toString().toStdString(), o["frame"].toInt(), o["time_ms"].toInt(),
                        QString::number(o["pts"].toInteger()).toStdString(), o["time_base"].toString().toStdString(),
                        o["key_frame"].toBool(), o["picture_type"].toString().toStdString()});
    }
    return rows;
}

// The rows are the pictures in the folder, once each, in frame order, and say of
// each what ffprobe says of that frame.
void expectRowsMatch(const std::vector<Row>& rows, const fs::path& folder, const std::vector<ProbedFrame>& probed,
                     const std::string& ext) {
    std::vector<int> frames;
    for (const Row& r : rows) {
        frames.push_back(r.frame);
        EXPECT_EQ(r.file, (folder / ("Frame" + std::to_string(r.frame) + ext)).string());
        ASSERT_GE(r.frame, 1);
        ASSERT_LE(r.frame, int(probed.size()));
        const ProbedFrame& p = probed[std::size_t(r.frame - 1)];
        EXPECT_NEAR(r.timeMs, (p.time - probed[0].time) * 1000, 1.0) << r.frame;
        const auto slash = r.timeBase.find('/');
        ASSERT_NE(slash, std::string::npos);
        EXPECT_NEAR(std::stod(r.pts) * std::stod(r.timeBase.substr(0, slash)) / std::stod(r.timeBase.substr(slash + 1)),
                    p.time, 1e-3)
            << r.frame;
        EXPECT_EQ(r.key, p.key) << r.frame;
        EXPECT_TRUE(r.type == "I" || r.type == "P" || r.type == "B") << r.type;
        if (r.key) {
            EXPECT_EQ(r.type, "I");
        }
    }
    EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
    EXPECT_EQ(frames, frameNumbers(folder));
}

// Waits until `folder` holds at least `count` pictures under their names (the
// temporary files of pictures being written do not count).
bool waitForPictures(const fs::path& folder, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        if (fs::exists(folder, ec) &&
            std::size_t(std::count_if(fs::directory_iterator(folder, ec), fs::directory_iterator(), [](const auto& e) {
                return e.path().filename().string().starts_with("Frame");
            })) >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Interrupted with Ctrl-C, the index lists exactly the pictures on disk; killed
// outright, the next run with --resume keeps them, clears the temporary files and
// writes the rest: every picture once and complete, the index listing them all.
TEST_F(CliSelect, InterruptKillAndResume) {
    const fs::path video = out_ / "resume_clip.mkv";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=25:duration=12 "
                           "-c:v libx264 -preset ultrafast -g 25 '" + video.string() + "'").c_str()),
              0);
    const auto probed = probeFrames(video.string());
    ASSERT_EQ(probed.size(), 300u);
    const fs::path frames = out_ / "frames", folder = frames / "resume_clip";

    // Ctrl-C: the index is written, and lists what is on disk.
    const fs::path csv = out_ / "index.csv";
    pid_t pid = spawn({"extract", video.string(), "-o", frames.string(), "-f", "png", "--index", csv.string()});
    ASSERT_TRUE(waitForPictures(folder, 5));
    kill(pid, SIGINT);
    EXPECT_EQ(exitCode(pid), 130);
    const std::size_t afterInterrupt = frameNumbers(folder).size();
    EXPECT_LT(afterInterrupt, 300u) << "it did not stop";
    expectRowsMatch(csvRows(csv), folder, probed, ".png");

    // Killed outright: no index from it, maybe a temporary file left behind.
    pid = spawn({"extract", video.string(), "-o", frames.string(), "-f", "png", "--resume"});
    ASSERT_TRUE(waitForPictures(folder, afterInterrupt + 5));
    kill(pid, SIGKILL);
    EXPECT_EQ(exitCode(pid), 128 + SIGKILL);
    std::map<int, fs::file_time_type> written;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("Frame", 0) == 0) written[std::stoi(name.substr(5))] = fs::last_write_time(e.path());
    }
    const fs::path stale = folder / ".framesift-0123456789abcdef.part";
    std::ofstream(stale) << "half a picture";
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));

    const fs::path json = out_ / "index.json";
    ASSERT_EQ(exitCode(spawn({"extract", video.string(), "-o", frames.string(), "-f", "png", "--resume", "--index",
                              json.string()})),
              0);
    std::vector<int> all(300);
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(frameNumbers(folder), all);  // also: no temporary file is left
    for (int n : all) {
        const fs::path picture = folder / ("Frame" + std::to_string(n) + ".png");
        EXPECT_EQ(QImage(QString::fromStdString(picture.string())).size(), QSize(640, 360)) << n;
        if (written.count(n)) {
            EXPECT_EQ(fs::last_write_time(picture), written[n]) << n << " was written again";
        }
    }
    QJsonObject info;
    expectRowsMatch(jsonRows(json, &info), folder, probed, ".png");
    EXPECT_EQ(info["FrameCount"].toInt(), 300);
    EXPECT_EQ(info["FrameWidth"].toInt(), 640);
    EXPECT_EQ(info["HasAudio"].toBool(), false);
}

// Key frames only, in both index formats: each row a key I frame.
TEST_F(CliSelect, IndexOfKeyFrames) {
    const auto probed = probeFrames(media("h264_400frames.mkv"));
    for (const char* name : {"keys.csv", "keys.json"}) {
        SCOPED_TRACE(name);
        const fs::path index = out_ / name, dir = out_ / (std::string(name) + "_frames");
        ASSERT_EQ(run({media("h264_400frames.mkv"), "-o", dir.string(), "--keyframes", "-f", "bmp", "--index",
                       index.string()}),
                  0)
            << said();
        const auto rows = std::string(name).ends_with(".csv") ? csvRows(index) : jsonRows(index);
        EXPECT_EQ(rows.size(), std::size_t(std::count_if(probed.begin(), probed.end(), [](auto& p) { return p.key; })));
        expectRowsMatch(rows, dir / "h264_400frames", probed, ".bmp");
        for (const Row& r : rows) EXPECT_TRUE(r.key) << r.frame;
    }
}

// --times and --count with an index: one row per picture, each the frame the
// picture is of.
TEST_F(CliSelect, IndexOfTimesAndCount) {
    const auto probed = probeFrames(media("h264_400frames.mkv"));
    for (const std::vector<std::string>& choice :
         {std::vector<std::string>{"--times", "0.5,3.2,10.04,1"}, {"--count", "7", "--from", "2"}}) {
        SCOPED_TRACE(choice.front());
        const fs::path index = out_ / "rows.csv", dir = out_ / "frames";
        std::vector<std::string> args = {media("h264_400frames.mkv"), "-o", dir.string(), "-f", "bmp", "--index",
                                         index.string()};
        args.insert(args.end(), choice.begin(), choice.end());
        ASSERT_EQ(run(args), 0) << said();
        const auto rows = csvRows(index);
        EXPECT_EQ(rows.size(), choice.front() == "--times" ? 4u : 7u);
        expectRowsMatch(rows, dir / "h264_400frames", probed, ".bmp");
        fs::remove_all(dir);
    }
}

// --- Names a pipeline can use ---------------------------------------------------

// What --name makes of a frame: each field as documented, the default exactly as
// the pictures have always been named.
TEST(CliNames, FieldsFilledIn) {
    const struct {
        const char* pattern;
        int frame, timeMs;
        const char* name;
    } cases[] = {
        {"Frame{frame}", 17, 680, "Frame17.png"},
        {"{frame}", 17, 680, "17.png"},
        {"{frame:06}", 17, 680, "000017.png"},
        {"{frame:03}", 12345, 0, "12345.png"},  // wider than the padding: whole
        {"{time_ms}", 3, 80, "80.png"},
        {"{time_ms:07}", 3, 80, "0000080.png"},
        {"{base}_{frame:06}", 1, 0, "my clip.v2_000001.png"},
        {"f {base} {frame}-{time_ms}ms", 2, 40, "f my clip.v2 2-40ms.png"},
        {"still", 9, 360, "still.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(namePatternProblem(c.pattern), "") << c.pattern;
        EXPECT_EQ(pictureFileName(c.pattern, "/videos/my clip.v2.mkv", c.frame, c.timeMs, ".png"), c.name) << c.pattern;
    }
}

// Patterns that cannot name a file, or cannot tell the videos of one flat folder
// apart, are usage errors naming the pattern's fault.
TEST(CliNames, BadPatternsAreRefused) {
    const struct {
        std::vector<std::string> args;  // after "extract v.mkv -o out"
        const char* said;
    } cases[] = {
        {{"--name", ""}, "not an empty one"},
        {{"--name=a/{frame}"}, "no '/'"},
        {{"--name", "../{frame}"}, "no '/'"},
        {{"--name", "{frames}"}, "not {frames}"},
        {{"--name", "{frame:6}"}, "not {frame:6}"},
        {{"--name", "{frame:00}"}, "not {frame:00}"},
        {{"--name", "{frame:021}"}, "not {frame:021}"},
        {{"--name", "{base:03}"}, "not {base:03}"},
        {{"--name", "{}"}, "not {}"},
        {{"--name", "a{frame"}, "opens no field"},
        {{"--name", "a}{frame}"}, "closes no field"},
        {{"--name", "a\"{frame}"}, "quotes"},
        {{"--name", "a\\{frame}"}, "backslashes"},
        {{"--name", "a\t{frame}"}, "control characters"},
        {{"--name"}, "--name needs a value"},
        {{"w.mkv", "--flat"}, "--name needs {base}"},
        {{"w.mkv", "--flat", "--name", "{base}{frame}"}, "--name needs {base}"},
        {{"w.mkv", "--flat", "--name", "{frame:06}{base}"}, "--name needs {base}"},
        {{"w.mkv", "--flat", "--name", "{base}12{time_ms}"}, "--name needs {base}"},
        {{"w.mkv", "--flat", "--name", "{frame}"}, "--name needs {base}"},
        {{"--flat=yes"}, "takes no value"},
    };
    test::expectUsageErrors({"extract", "v.mkv", "-o", "out"}, cases);
    for (const char* pattern : {"{base}_{frame}", "{frame}-{base}", "{base}x{time_ms:06}", "{base}1a2{frame}"}) {
        const Options o = parseOptions({"extract", "v.mkv", "w.mkv", "-o", "out", "--flat", "--name", pattern});
        EXPECT_TRUE(o.naming.flat) << pattern;
        EXPECT_EQ(o.naming.pattern, pattern);
    }
}

// Named for a pipeline: the names asked for, in frame order as ls sorts them, in
// the index too; two frames of the choice under one name (in any part of it) are
// a usage error before anything is written; one frame needs no number.
TEST_F(CliSelect, NamesForAPipeline) {
    const std::string video = media("h264_bframes.mp4");
    const fs::path dir = out_ / "named", index = out_ / "rows.csv";
    ASSERT_EQ(run({video, "-o", dir.string(), "--name", "{base}_{frame:06}", "--every", "7", "-f", "bmp", "--index",
                   index.string()}),
              0)
        << said();
    std::vector<std::string> names, expected;
    for (const auto& e : fs::directory_iterator(dir / "h264_bframes"))
        if (e.path().filename() != kRunRecordName) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());  // as ls sorts them
    char name[64];
    for (int n = 1; n <= 50; n += 7) {
        std::snprintf(name, sizeof name, "h264_bframes_%06d.bmp", n);
        expected.push_back(name);
    }
    EXPECT_EQ(names, expected);
    const auto rows = csvRows(index);
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].file, (dir / "h264_bframes" / expected[i]).string());
    // The same frames under the default names are the same pictures.
    ASSERT_EQ(run({video, "-o", (out_ / "plain").string(), "--every", "7", "-f", "bmp"}), 0) << said();
    for (int n = 1, i = 0; n <= 50; n += 7, ++i)
        EXPECT_TRUE(readFile(out_ / "plain" / "h264_bframes" / ("Frame" + std::to_string(n) + ".bmp")) ==
                    readFile(dir / "h264_bframes" / expected[std::size_t(i)]));

    const struct {
        std::string video;
        std::vector<std::string> options;
    } clashes[] = {
        {video, {"--name", "still"}},
        {video, {"--name", "still", "--times", "0.5,1.5"}},
        {video, {"--name", "still", "--frames", "3,40", "--part", "1/2"}},  // each part one frame, the run two
        {media("rate2000.mp4"), {"--name", "{time_ms}"}},                  // two frames a millisecond
    };
    for (const auto& c : clashes) {
        SCOPED_TRACE(c.options[1] + " " + (c.options.size() > 2 ? c.options[2] : ""));
        std::vector<std::string> args = {c.video, "-o", (out_ / "clash").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(run(args), 2) << said();
        EXPECT_NE(said().find("one name"), std::string::npos) << said();
        EXPECT_FALSE(fs::exists(out_ / "clash"));
    }
    ASSERT_EQ(run({video, "-o", (out_ / "one").string(), "--name", "still", "--frames", "8", "-f", "bmp"}), 0) << said();
    EXPECT_TRUE(readFile(out_ / "one" / "h264_bframes" / "still.bmp") ==
                readFile(out_ / "plain" / "h264_bframes" / "Frame8.bmp"));
}

// --flat: the pictures of several videos straight in the output folder, each
// video's run record its own; parts of a flat run are one run, a resume keeps what
// is there, and a resume under other names is refused. Files already there are
// never written over without --overwrite or --resume; two videos of one base name
// are refused, as they are for video folders.
TEST_F(CliSelect, FlatFolderOfSeveralVideos) {
    const std::vector<std::string> videos = {media("h264_bframes.mp4"), media("mpeg4.avi")};
    const fs::path one = out_ / "one", split = out_ / "split";
    std::vector<std::string> args = videos;
    args.insert(args.end(), {"-o", one.string(), "--flat", "--name", "{base}_{frame:04}", "--every", "9", "-f", "bmp"});
    ASSERT_EQ(run(args), 0) << said();
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(one)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{".framesift-run.h264_bframes.json", ".framesift-run.mpeg4.json",
                                            "h264_bframes_0001.bmp", "h264_bframes_0010.bmp", "h264_bframes_0019.bmp",
                                            "h264_bframes_0028.bmp", "h264_bframes_0037.bmp", "h264_bframes_0046.bmp",
                                            "mpeg4_0001.bmp", "mpeg4_0010.bmp", "mpeg4_0019.bmp", "mpeg4_0028.bmp",
                                            "mpeg4_0037.bmp", "mpeg4_0046.bmp"}));
    for (int k = 1; k <= 3; ++k) {
        std::vector<std::string> part = args;
        part[3] = split.string();
        part.insert(part.end(), {"--part", std::to_string(k) + "/3"});
        ASSERT_EQ(run(part), 0) << said();
    }
    EXPECT_TRUE(tree(one) == tree(split)) << "the parts differ from one run";

    // Again: every picture is there already.
    EXPECT_EQ(run(args), 1);
    EXPECT_NE(said().find("h264_bframes_0001.bmp\": exists; pass --overwrite (or --resume)"), std::string::npos)
        << said();
    fs::remove(one / "mpeg4_0019.bmp");
    const auto before = fs::last_write_time(one / "mpeg4_0010.bmp");
    std::vector<std::string> resume = args;
    resume.push_back("--resume");
    ASSERT_EQ(run(resume), 0) << said();
    EXPECT_TRUE(tree(one) == tree(split));
    EXPECT_EQ(fs::last_write_time(one / "mpeg4_0010.bmp"), before) << "a picture there was made again";
    resume[6] = "{base}_{frame:05}";
    EXPECT_EQ(run(resume), 1);
    EXPECT_NE(said().find("named by --name {base}_{frame:04}, not --name {base}_{frame:05}"), std::string::npos)
        << said();
    resume.back() = "--overwrite";
    EXPECT_EQ(run(resume), 0) << said();
    EXPECT_TRUE(fs::exists(one / "mpeg4_00019.bmp"));

    fs::create_directories(out_ / "other");
    fs::copy_file(media("mpeg4.avi"), out_ / "other" / "h264_bframes.avi");
    EXPECT_EQ(run({videos[0], (out_ / "other" / "h264_bframes.avi").string(), "-o", (out_ / "same").string(), "--flat",
                   "--name", "{base}_{frame}"}),
              1);
    EXPECT_NE(said().find("would both write pictures of the same names into"), std::string::npos) << said();
    EXPECT_FALSE(fs::exists(out_ / "same"));
}

// --progress json: one object a picture, in frame order, each naming a picture on
// disk, done counting up to total; on stderr or the descriptor asked for.
TEST_F(CliSelect, ProgressAsJson) {
    const std::string video = media("h264_bframes.mp4");
    const fs::path err = out_ / "err.txt", out = out_ / "out.txt";
    for (const bool onStdout : {false, true}) {
        SCOPED_TRACE(onStdout ? "--progress-fd 1" : "stderr");
        const fs::path dir = out_ / "frames";
        std::vector<std::string> args = {FRAMESIFT_CLI, "extract", video, "-o", dir.string(), "--every", "6",
                                         "--progress", "json", "-f", "bmp"};
        if (onStdout) args.insert(args.end(), {"--progress-fd=1", "--resume"});
        if (onStdout) fs::remove(dir / "h264_bframes" / "Frame13.bmp");  // the others are kept
        ASSERT_EQ(exitCode(test::spawnProcess(args, {out.string(), err.string()})), 0) << readFile(err);
        std::vector<QJsonObject> objects;
        for (const std::string& line : test::fileLines(onStdout ? out : err)) {
            if (!line.starts_with("{")) continue;
            const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
            ASSERT_TRUE(doc.isObject()) << line;
            objects.push_back(doc.object());
        }
        const std::vector<int> frames = onStdout ? std::vector<int>{13} : std::vector<int>{1, 7, 13, 19, 25, 31, 37, 43, 49};
        ASSERT_EQ(objects.size(), frames.size());
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const QJsonObject& p = objects[i];
            EXPECT_EQ(p["frame"].toInt(), frames[i]);
            EXPECT_DOUBLE_EQ(p["time"].toDouble(), (frames[i] - 1) * 0.04);  // 25 frames a second
            const std::string file = p["file"].toString().toStdString();
            EXPECT_EQ(file, (dir / "h264_bframes" / ("Frame" + std::to_string(frames[i]) + ".bmp")).string());
            EXPECT_TRUE(fs::exists(file));
            EXPECT_EQ(p["done"].toInt(), onStdout ? 9 : int(i) + 1);
            EXPECT_EQ(p["total"].toInt(), 9);
        }
        if (onStdout) {
            for (const std::string& line : test::fileLines(err)) EXPECT_FALSE(line.starts_with("{")) << line;
        }
    }
    // A descriptor not open, a form not known, or a descriptor without the form:
    // usage errors, nothing written.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--progress", "json", "--progress-fd", "9"}, {"--progress", "xml"},
          {"--progress-fd", "2"}}) {
        std::vector<std::string> args = {FRAMESIFT_CLI, "extract", video, "-o", (out_ / "none").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_EQ(exitCode(test::spawnProcess(args, {out.string(), err.string()})), 2) << extra.back();
        EXPECT_EQ(test::fileLines(err).size(), 1u) << readFile(err);
        EXPECT_FALSE(fs::exists(out_ / "none"));
    }
}

// A choice that holds no frame at all fails in every part, as it fails in one run;
// a part with no share of a choice that holds frames is no failure.
TEST_F(CliSelect, EmptyChoiceFailsInEveryPart) {
    struct Case {
        std::vector<std::string> choice;
        int status;
    };
    const std::vector<Case> cases = {
        {{"--from", "99"}, 1},
        {{"--from", "1.01", "--to", "1.02"}, 1},  // between two frames
        {{"--scene", "--from", "99"}, 1},
        {{"--frames", "7"}, 0},  // one frame: two of the three parts hold none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice.front() + " " + c.choice.back());
        for (int k = 1; k <= 3; ++k) {
            std::vector<std::string> args = {media("h264_bframes.mp4"), "-o", (out_ / "frames").string(), "-f", "bmp",
                                             "--part", std::to_string(k) + "/3"};
            args.insert(args.end(), c.choice.begin(), c.choice.end());
            EXPECT_EQ(run(args), c.status) << "part " << k << ": " << said();
            if (c.status) {
                EXPECT_NE(said().find("holds no frame"), std::string::npos) << said();
            }
        }
        EXPECT_EQ(frameNumbers(out_ / "frames" / "h264_bframes"), c.status ? std::vector<int>{} : std::vector<int>{7});
        fs::remove_all(out_ / "frames");
    }
}

// --resume keeps pictures only of the same video made the same way: after the video
// was replaced or touched, or with any setting that changes a picture's bytes, it
// refuses, naming the difference, and writes nothing; --overwrite makes them all
// again. A folder without a record (an earlier version's) is refused alike.
TEST_F(CliSelect, ResumeKeepsOnlyPicturesOfTheSameRun) {
    struct Case {
        const char* name;
        std::vector<std::string> first, second;  // the options of the first run and of the resumed one
        const char* said;                        // in the refusal; none for a run that resumes
        std::function<void(const fs::path& video, const fs::path& folder)> change = {};
    };
    const std::vector<Case> cases = {
        {"the same run", {"-f", "jpeg", "--quality", "50"}, {"-f", "jpeg", "--quality", "50"}, nullptr},
        {"another video of the name", {}, {}, "another video",
         [](const fs::path& video, const fs::path&) {
             fs::remove(video);
             fs::copy_file(media("mpeg4.avi"), video);
         }},
        {"the video modified", {}, {}, "modified",
         [](const fs::path& video, const fs::path&) {
             fs::last_write_time(video, fs::last_write_time(video) + std::chrono::seconds(5));
         }},
        {"the same size and time, other bytes", {}, {}, "another video",
         [](const fs::path& video, const fs::path&) {
             const auto time = fs::last_write_time(video);
             std::fstream f(video, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(12);  // the minor version of the file type box: no decoder reads it
             f.write("9999", 4);
             f.close();
             fs::last_write_time(video, time);
         }},
        {"--size", {}, {"--size", "48:-1"}, "--size 48:-1"},
        {"--scale", {"--size", "48:-1"}, {"--scale", "0.5"}, "--scale 0.5"},
        {"-f", {}, {"-f", "bmp"}, "-f bmp"},
        {"--quality", {"-f", "jpeg"}, {"-f", "jpeg", "--quality", "50"}, "--quality 50"},
        {"--tonemap", {}, {"--tonemap", "clip"}, "--tonemap clip"},
        {"--peak", {}, {"--peak", "100"}, "--peak 100"},
        {"--matrix", {}, {"--matrix", "bt709"}, "--matrix bt709"},
        {"--force-matrix", {"--matrix", "bt709"}, {"--matrix", "bt709", "--force-matrix"}, "--force-matrix"},
        {"--depth", {}, {"--depth", "16"}, "--depth 16"},
        {"no record", {}, {}, "no record",
         [](const fs::path&, const fs::path& folder) { fs::remove(folder / kRunRecordName); }},
    };
    const fs::path video = out_ / "clip.mp4", frames = out_ / "frames", folder = frames / "clip";
    auto extension = [](const std::vector<std::string>& options) {
        const auto f = std::find(options.begin(), options.end(), "-f");
        return f == options.end() ? std::string(".png") : "." + *std::next(f);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(frames);
        fs::remove(video);
        fs::copy_file(media("h264_bframes.mp4"), video);
        std::vector<std::string> first = {video.string(), "-o", frames.string(), "--frames", "1-10"};
        first.insert(first.end(), c.first.begin(), c.first.end());
        ASSERT_EQ(run(first), 0) << said();
        ASSERT_TRUE(fs::exists(folder / kRunRecordName));
        if (c.change) c.change(video, folder);
        const std::map<std::string, std::string> before = tree(folder);
        std::map<int, fs::file_time_type> written;
        for (int n = 1; n <= 10; ++n)
            written[n] = fs::last_write_time(folder / ("Frame" + std::to_string(n) + extension(c.first)));

        std::vector<std::string> resumed = {video.string(), "-o", frames.string(), "--frames", "1-20", "--resume"};
        resumed.insert(resumed.end(), c.second.begin(), c.second.end());
        const int status = run(resumed);
        if (!c.said) {
            EXPECT_EQ(status, 0) << said();
            EXPECT_EQ(frameNumbers(folder).size(), 20u);
            for (int n = 1; n <= 10; ++n)
                EXPECT_EQ(fs::last_write_time(folder / ("Frame" + std::to_string(n) + extension(c.first))), written[n])
                    << n << " was made again";
            continue;
        }
        EXPECT_EQ(status, 1);
        EXPECT_NE(said().find(folder.string()), std::string::npos) << said();
        EXPECT_NE(said().find(c.said), std::string::npos) << said();
        EXPECT_NE(said().find("--overwrite"), std::string::npos) << said();
        EXPECT_TRUE(tree(folder) == before) << "the folder was written into";

        // With --overwrite instead, every picture is made again.
        resumed[5] = "--overwrite";
        ASSERT_EQ(run(resumed), 0) << said();
        for (int n = 1; n <= 20; ++n) {
            const fs::path picture = folder / ("Frame" + std::to_string(n) + extension(c.second));
            ASSERT_TRUE(fs::exists(picture)) << picture;
            if (extension(c.first) == extension(c.second) && n <= 10) {
                EXPECT_NE(fs::last_write_time(picture), written[n]) << n << " was kept";
            }
        }
        // ... and its record is the new one: the same options now resume.
        resumed[5] = "--resume";
        EXPECT_EQ(run(resumed), 0) << said();
    }
}

// A run with --overwrite and new settings that chooses fewer frames leaves the
// others as they were; a later --resume with the new settings must not keep those.
TEST_F(CliSelect, ResumeMakesAgainWhatOlderSettingsLeft) {
    const fs::path frames = out_ / "frames", folder = frames / "h264_bframes";
    const std::string video = media("h264_bframes.mp4");
    ASSERT_EQ(run({video, "-o", frames.string(), "--frames", "1-10"}), 0) << said();
    ASSERT_EQ(run({video, "-o", frames.string(), "--frames", "1-5", "--size", "48:-1", "--overwrite"}), 0) << said();
    ASSERT_EQ(run({video, "-o", frames.string(), "--frames", "1-10", "--size", "48:-1", "--resume"}), 0) << said();
    for (int n = 1; n <= 10; ++n)
        EXPECT_EQ(QImage(QString::fromStdString((folder / ("Frame" + std::to_string(n) + ".png")).string())).size(),
                  QSize(48, 32))
            << n;
}

}  // namespace
