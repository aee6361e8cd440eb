// framesift-cli: its command line, and the program run as a user runs it.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli/options.h"
#include "tests/common/test_media.h"

extern char** environ;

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

TEST(CliOptions, ReadsWhatItCan) {
    Options o = parseOptions({"extract", "a.mp4", "b c.mkv", "-o", "out", "-f", "JPG", "--every", "10", "--from",
                              "1:30", "--to", "100.5", "--overwrite", "-q"});
    EXPECT_EQ(o.command, Command::Extract);
    EXPECT_EQ(o.inputs, (std::vector<std::string>{"a.mp4", "b c.mkv"}));
    EXPECT_EQ(o.output, "out");
    ASSERT_TRUE(o.format);
    EXPECT_EQ(o.format->format, PictureFormat::Jpeg);
    EXPECT_EQ(o.format->extension, ".jpeg");
    EXPECT_EQ(o.every, 10);
    EXPECT_EQ(o.fromMs, 90000);
    EXPECT_EQ(o.toMs, 100500);
    EXPECT_TRUE(o.overwrite && o.quiet);

    o = parseOptions({"frame", "v.mp4", "--number", "7", "-o", "f.tif"});
    EXPECT_EQ(o.command, Command::Frame);
    EXPECT_EQ(o.number, 7);
    EXPECT_FALSE(o.format);

    EXPECT_EQ(parseOptions({"info", "v.mp4", "--json"}).json, true);
    EXPECT_EQ(parseOptions({"extract", "--help"}).command, Command::Help);
}

TEST(CliOptions, Times) {
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"0", 0},          {"2.5", 2500},      {"90", 90000},     {"1:30", 90000}, {"1:02:03.25", 3723250},
        {"0.0004", 0},     {"", std::nullopt}, {"-1", std::nullopt}, {"1:60", std::nullopt},
        {"1:", std::nullopt}, {"1:2:3:4", std::nullopt}, {"abc", std::nullopt}, {"1e12", std::nullopt},
    };
    for (const auto& [text, ms] : cases) EXPECT_EQ(parseTime(text), ms) << "'" << text << "'";
}

TEST(CliOptions, FormatsByNameOrExtension) {
    EXPECT_EQ(pictureFormatByName("PNG")->format, PictureFormat::Png);
    EXPECT_EQ(pictureFormatByName(".Tif")->format, PictureFormat::Tiff);
    EXPECT_EQ(pictureFormatByName("jpeg2000")->extension, ".j2k");
    EXPECT_EQ(pictureFormatByName("ras")->extension, ".ras");
    EXPECT_FALSE(pictureFormatByName("webp"));
    EXPECT_FALSE(pictureFormatByName(""));
}

// --- The program ------------------------------------------------------------

struct Run {
    int status = -1;
};

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<std::string> all = {FRAMESIFT_CLI};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawn(&pid, FRAMESIFT_CLI, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int exitCode(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int cli(const std::vector<std::string>& args) { return exitCode(spawn(args)); }

class CliRun : public testing::Test {
protected:
    void SetUp() override {
        out_ = fs::path(testing::TempDir()) / ("cli_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(out_);
    }
    std::vector<std::string> files(const fs::path& dir) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path out_;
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
    EXPECT_EQ(cli({"frame", media("h264_bframes.mp4"), "--number", "51", "-o", (out_ / "g.png").string()}), 1);
    EXPECT_FALSE(fs::exists(out_ / "g.png"));
}

TEST_F(CliRun, InterruptLeavesOnlyCompletePictures) {
    // Long enough to be caught half-way.
    const fs::path video = out_.parent_path() / "cli_long.mkv";
    if (!fs::exists(video))
        ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=640x480:rate=25:duration=20 "
                               "-c:v libx264 -preset ultrafast '" + video.string() + "'").c_str()),
                  0);
    fs::create_directories(out_);
    pid_t pid = spawn({"extract", video.string(), "-o", out_.string(), "-f", "png"});
    // Wait for the first pictures, then interrupt as Ctrl-C does.
    const fs::path folder = out_ / "cli_long";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline &&
           (!fs::exists(folder) || std::distance(fs::directory_iterator(folder), fs::directory_iterator()) < 5))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(pid, SIGINT);
    EXPECT_EQ(exitCode(pid), 130);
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

}  // namespace
