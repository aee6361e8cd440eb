// The extractor and the names it writes under: what it refuses to write, where it
// stops, and what it clears away from earlier runs.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "export/atomic_file.h"
#include "export/extractor.h"
#include "export/frame_paths.h"
#include "export/picture_pipeline.h"
#include "export/run_record.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/scratch_mount.h"
#include "video/stream_reader.h"
#include "tests/common/test_media.h"

namespace framesift {
namespace {

namespace fs = std::filesystem;

std::string media(const std::string& name) { return test::mediaPath(name); }

class ExtractorTest : public testing::Test {
protected:
    ExtractRequest request(const std::string& input, const fs::path& output) const {
        ExtractRequest r;
        r.input = input;
        r.outputFolder = output.string();
        r.format = {PictureFormat::Bmp, ".bmp"};
        return r;
    }
    const test::ScratchDir scratch_;
    const fs::path dir_ = scratch_.path();
    std::atomic<bool> noCancel_{false};
};

// ---------------------------------------------------------------- folder names

// A base name of "..", "." or nothing names the folder above, the output folder
// itself or the output folder again: never a folder of the video's own.
TEST(VideoFolderName, OnlyNamesOfTheirOwn) {
    const std::vector<std::string> refused = {"...mkv", "..mkv", "in/...mkv", "in/..mkv", "...", "..", ".", "in/", ""};
    for (const auto& input : refused) {
        SCOPED_TRACE(input);
        try {
            checkVideoFolderName("frames", input);
            ADD_FAILURE() << "accepted";
        } catch (const WriteError& e) {
            EXPECT_EQ(e.fileName(), "frames/" + baseName(input));
            EXPECT_NE(std::string(e.what()).find('"' + input + '"'), std::string::npos) << e.what();
            EXPECT_EQ(e.systemError(), 0);
        }
        EXPECT_THROW(videoFolder("frames", input), WriteError);
        EXPECT_THROW(frameFileName("frames", input, 1, ".png"), WriteError);
    }
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {".mkv", "frames/.mkv"},     {"....mkv", "frames/..."}, {"clip.", "frames/clip"},
        {"a..b.mkv", "frames/a..b"}, {"in/clip", "frames/clip"}, {".hidden.mkv", "frames/.hidden"},
    };
    for (const auto& [input, folder] : accepted) {
        EXPECT_NO_THROW(checkVideoFolderName("frames", input)) << input;
        EXPECT_EQ(videoFolder("frames", input), folder);
    }
}

// Standard input and URLs name their folders too: "stdin", and a URL's last path
// segment without its query and extension; one that names no folder of its own
// is refused as a file's name would be.
TEST(VideoFolderName, OfStandardInputAndUrls) {
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {"-", "frames/stdin"},
        {"http://example.test/v/clip.mp4", "frames/clip"},
        {"HTTPS://example.test/a.b/clip.part1.mkv?token=x/y.z#t=3", "frames/clip.part1"},
        {"http://example.test:8080/live?name=a.ts", "frames/live"},
        {"file:///videos/take2.ts", "frames/take2"},
        {"file://localhost/videos/take3.mov", "frames/take3"},
        {"file:relative/take4.avi", "frames/take4"},
        {"./-", "frames/-"},  // a file of that name
    };
    for (const auto& [input, folder] : accepted) EXPECT_EQ(videoFolder("frames", input), folder) << input;
    const std::vector<std::string> refused = {"http://example.test/", "http://example.test", "https://h/v/..",
                                              "http://h/..?x=/clip.mp4", "file:///videos/", "http://h/.#frag"};
    for (const auto& input : refused) EXPECT_THROW(videoFolder("frames", input), WriteError) << input;
}

// How an input is named where people read it: a URL without its password and
// query; files, standard input and file: URLs as given.
TEST(ShownInput, UrlSecretsLeftOut) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://u:pw@h.test/v/clip.mp4?sig=abc&x=1", "https://u:***@h.test/v/clip.mp4?***"},
        {"http://u@h.test:8080/clip.mkv", "http://u@h.test:8080/clip.mkv"},
        {"HTTP://u:p:q@h.test/a#t=3", "HTTP://u:***@h.test/a"},
        {"http://h.test?token=x", "http://h.test?***"},
        {"http://a:b@h.test/path@with:colon", "http://a:***@h.test/path@with:colon"},
        {"http://h.test/p?q#f", "http://h.test/p?***"},
        {"file:///videos/take2.ts", "file:///videos/take2.ts"},
        {"/videos/u:pw@x.mp4?y", "/videos/u:pw@x.mp4?y"},
        {"-", "-"},
    };
    for (const auto& [input, shown] : cases) EXPECT_EQ(shownInput(input), shown) << input;
}

TEST_F(ExtractorTest, NameWithoutAFolderWritesNothing) {
    const fs::path in = dir_ / "in", frames = dir_ / "out" / "frames";
    fs::create_directories(in);
    fs::create_directories(frames);
    for (const char* name : {"...mkv", "..mkv"}) {
        fs::copy_file(media("h264_bframes.mkv"), in / name);
        EXPECT_THROW(FrameExtractor(2).run(request((in / name).string(), frames), noCancel_), WriteError) << name;
        EXPECT_EQ(test::entryNames(dir_ / "out"), std::vector<std::string>{"frames"});
        EXPECT_TRUE(test::entryNames(frames).empty());
    }
}

// ---------------------------------------------------------------- ranges

TEST_F(ExtractorTest, EmptyRangeMakesNoFolder) {
    ExtractRequest r = request(media("h264_bframes.mp4"), dir_);
    r.choice.fromMs = 99 * 60 * 1000;
    const ExtractResult result = FrameExtractor(2).run(r, noCancel_);
    EXPECT_EQ(result.selected, 0);
    EXPECT_EQ(result.written, 0);
    EXPECT_TRUE(result.failures.empty());
    EXPECT_TRUE(test::entryNames(dir_).empty());

    r.choice.fromMs.reset();
    r.choice.every = 25;
    EXPECT_EQ(FrameExtractor(2).run(r, noCancel_).selected, 2);
}

// ---------------------------------------------------------------- the disk

// The disk fills up: the extractor stops at the first picture that does not fit,
// throws that picture's error with the system's code, and leaves only whole pictures.
TEST_F(ExtractorTest, FullDiskStopsTheVideo) {
    TmpfsMount small(dir_, 0, "size=128k");  // about six pictures
    if (!small.ok())
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << small.reason() << "); run as root or with CAP_SYS_ADMIN";
    try {
        FrameExtractor(2).run(request(media("h264_bframes.mp4"), dir_), noCancel_);
        ADD_FAILURE() << "no error";
    } catch (const WriteError& e) {
        EXPECT_EQ(e.systemError(), ENOSPC) << e.what();
        EXPECT_TRUE(e.diskFailure());
        EXPECT_EQ(e.fileName().rfind((dir_ / "h264_bframes" / "Frame").string(), 0), 0u) << e.what();
    }
    const auto written = test::entryNames(dir_ / "h264_bframes");
    EXPECT_FALSE(written.empty());
    for (const auto& name : written) {
        if (name == kRunRecordName) continue;  // written whole before the first picture
        ASSERT_EQ(name.rfind("Frame", 0), 0u) << "left behind: " << name;
        EXPECT_EQ(fs::file_size(dir_ / "h264_bframes" / name), 54u + 96 * 64 * 3) << name;
    }
}

// ---------------------------------------------------------------- the run record

// The record reads back as written; anything else (cut short, edited by hand, an
// unknown layout) reads as no record, which no resumed run trusts.
TEST(RunRecord, ReadsBackOnlyWhatItWrote) {
    ExtractRequest r;
    r.input = "clip.mp4";
    r.size.width = 640;
    r.size.height = -1;
    r.encoding.quality = 85;
    r.format = {PictureFormat::Jpeg, ".jpeg"};
    const RunRecord record = runRecordOf({1234, 5678, std::string(64, 'a')}, r);
    const std::string text = runRecordText(record);
    ASSERT_EQ(parseRunRecord(text), record);
    EXPECT_EQ(runRecordDifference(record, record), "");
    const std::vector<std::string> bad = {text.substr(0, text.size() - 1), text.substr(0, text.size() / 2), "",
                                          "{}\n", text + "x\n", "[\n" + text.substr(2),
                                          text.substr(0, 2) + "  \"a\" 1\n}\n"};
    for (const std::string& damaged : bad)
        EXPECT_FALSE(parseRunRecord(damaged)) << damaged;

    // Each difference named, the video's before the settings'.
    ExtractRequest other = r;
    other.encoding.quality = 50;
    EXPECT_EQ(runRecordDifference(record, runRecordOf({1234, 5678, std::string(64, 'a')}, other)),
              "its pictures were made with --quality 85, not --quality 50");
    EXPECT_NE(runRecordDifference(record, runRecordOf({999, 5678, std::string(64, 'a')}, other)).find("another video"),
              std::string::npos);
}

// ---------------------------------------------------------------- temporary files

void setAge(const fs::path& path, std::chrono::seconds age) {
    const auto t = std::chrono::system_clock::now() - age;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    const timespec times[2] = {{time_t(ns / 1000000000), long(ns % 1000000000)},
                               {time_t(ns / 1000000000), long(ns % 1000000000)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// What a killed run left behind goes; anything else stays: names that only look
// like ours, things that are not plain files, and files newer than the run.
TEST_F(ExtractorTest, StaleTemporaryFilesAreRemoved) {
    using namespace std::chrono_literals;
    const fs::path folder = dir_ / "h264_bframes";
    fs::create_directories(folder);
    const std::vector<std::string> stale = {".framesift-0123456789abcdef.part", ".framesift-ffffffffffffffff.part"};
    const std::vector<std::string> lookAlikes = {
        ".framesift-0123456789ABCDEF.part",  ".framesift-0123456789abcdeg.part", ".framesift-0123456789abcde.part",
        ".framesift-0123456789abcdef0.part", "framesift-0123456789abcdef.part",  ".framesift-0123456789abcdef.part~",
        ".framesift-0123456789abcdef.parts", ".framesift-0123456789abcdef",      ".Framesift-0123456789abcdef.part",
        "Frame1.bmp.part",                   ".framesift--123456789abcdef.part",
    };
    for (const auto& name : stale) std::ofstream(folder / name) << "half a picture";
    for (const auto& name : lookAlikes) std::ofstream(folder / name) << "someone else's";
    // Ours by name but not a plain file: left alone.
    fs::create_directory(folder / ".framesift-00000000000000aa.part");
    fs::create_symlink(dir_ / "elsewhere", folder / ".framesift-00000000000000bb.part");
    std::ofstream(dir_ / "elsewhere") << "not ours";
    // Ours, but newer than the run: another writer may be at work on it.
    const std::string fresh = ".framesift-00000000000000cc.part";
    std::ofstream(folder / fresh) << "being written";
    for (const auto& e : fs::directory_iterator(folder)) setAge(e.path(), 3600s);
    setAge(folder / fresh, -3600s);

    ExtractRequest r = request(media("h264_bframes.mp4"), dir_);
    r.choice.every = 25;
    const ExtractResult result = FrameExtractor(2).run(r, noCancel_);
    EXPECT_EQ(result.written, 2);

    std::vector<std::string> expected = lookAlikes;
    expected.insert(expected.end(), {".framesift-00000000000000aa.part", ".framesift-00000000000000bb.part", fresh,
                                     "Frame1.bmp", "Frame26.bmp", std::string(kRunRecordName)});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::entryNames(folder), expected);
    EXPECT_TRUE(fs::exists(dir_ / "elsewhere"));
}

// The clean-up alone, against the run's start: a file of ours as old as the start
// stays, one a moment older goes.
TEST_F(ExtractorTest, StaleMeansOlderThanTheStart) {
    using namespace std::chrono_literals;
    const std::string older = ".framesift-1111111111111111.part", same = ".framesift-2222222222222222.part";
    std::ofstream(dir_ / older) << "x";
    std::ofstream(dir_ / same) << "x";
    setAge(dir_ / older, 10s);
    setAge(dir_ / same, 5s);
    const auto start = fs::last_write_time(dir_ / same);
    EXPECT_EQ(removeStaleTemporaryFiles(dir_.string(), std::chrono::file_clock::to_sys(start)), 1);
    EXPECT_EQ(test::entryNames(dir_), std::vector<std::string>{same});
    EXPECT_EQ(removeStaleTemporaryFiles((dir_ / "missing").string(), std::chrono::system_clock::now()), 0);
}


// ------------------------------------------------------------- split runs

std::map<std::string, std::string> picturesIn(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (!e.is_regular_file() || e.path().filename().string().front() == '.') continue;
        std::ifstream in(e.path(), std::ios::binary);
        out[e.path().filename().string()].assign(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

// The parts of a split run, run side by side into one folder, write one run's
// pictures byte for byte, round after round: which frames a part owns, what it keeps
// as resumed, and the bytes of every picture must not depend on the parts beside it.
// PNG, as the split-run examples write it, of pictures whose rows filter to large
// residues (testsrc2 at 48x32), so that grainy pictures' deflating is in play.
TEST_F(ExtractorTest, PartsSideBySideWriteOneRunsPicturesEveryTime) {
    keepPictureBuffersInHeap();  // as the programs do
    const std::string video = media("h264_400frames.mkv");
    ExtractRequest one = request(video, dir_ / "one");
    one.format = {PictureFormat::Png, ".png"};
    ASSERT_EQ(FrameExtractor(2).run(one, noCancel_).written, 400);
    const auto expected = picturesIn(dir_ / "one/h264_400frames");
    ASSERT_EQ(expected.size(), 400u);

    constexpr int kRounds = 10, kParts = 3;
    for (int round = 0; round < kRounds; ++round) {
        const fs::path out = dir_ / ("split" + std::to_string(round));
        std::vector<ExtractResult> results(kParts);
        {
            std::vector<std::jthread> parts;
            for (int k = 1; k <= kParts; ++k)
                parts.emplace_back([&, k] {
                    ExtractRequest r = one;
                    r.outputFolder = out.string();
                    r.choice.part = k;
                    r.choice.parts = kParts;
                    r.sharedFolder = true;
                    r.resume = true;
                    results[std::size_t(k - 1)] = FrameExtractor(2).run(r, noCancel_);
                });
        }
        int written = 0;
        for (const ExtractResult& r : results) {
            EXPECT_TRUE(r.failures.empty());
            written += r.written;
        }
        ASSERT_EQ(written, 400) << "round " << round;
        const auto got = picturesIn(out / "h264_400frames");
        std::string differ;
        for (const auto& [name, bytes] : expected) {
            const auto it = got.find(name);
            if (it == got.end()) differ += " " + name + " (missing)";
            else if (it->second != bytes) differ += " " + name;
        }
        ASSERT_TRUE(differ.empty()) << "round " << round << ": the parts wrote other bytes than one run:" << differ;
        fs::remove_all(out);
    }
}

}  // namespace
}  // namespace framesift
