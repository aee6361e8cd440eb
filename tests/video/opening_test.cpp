// Opening a video: the engine reads the one file it opened whatever happens to its
// path afterwards, refuses what is not a file before reading from it, and stops an
// opening when its cancel flag is raised.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "media.h"
#include "tests/common/child_process.h"
#include "tests/common/scratch_dir.h"
#include "video/video_file.h"

using namespace framesift;
using framesift::test::ffmpegFrames;
using framesift::test::media;
using framesift::test::pictureMd5;
namespace fs = std::filesystem;

namespace {

// Replacing the file at the path, or removing it, while the video is open: every
// later reading (seeks that start the file afresh included) is still the first file's.
TEST(OpenedFile, ChangingThePathChangesNoFrame) {
    const std::vector<test::FfFrame> expected = ffmpegFrames("h264_bframes.mkv");
    for (const bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "replaced" : "removed");
        const test::ScratchDir scratch;
        const std::string dir = scratch.path();
        const std::string path = dir + "/clip.mkv";
        fs::copy_file(media("h264_bframes.mkv"), path);
        VideoFile v;
        ASSERT_TRUE(v.OpenFile(path));
        for (int i = 0; i < 5; ++i) ASSERT_FALSE(v.ReadFrame().empty());

        if (replace) {
            fs::copy_file(media("mpeg2.mpg"), dir + "/other.mpg");
            fs::rename(dir + "/other.mpg", path);  // as `mv` does
        } else {
            fs::remove(path);
        }

        // Back to the start: the engine reads the file again from its beginning.
        v.SeekTime(0);
        for (size_t i = 0; i < expected.size(); ++i) {
            VideoFrame f = v.ReadFrame();
            ASSERT_FALSE(f.empty()) << "frame " << i + 1;
            EXPECT_EQ(pictureMd5(f), expected[i].md5) << "frame " << i + 1;
        }
        EXPECT_TRUE(v.ReadFrame().empty());
        for (int number : {40, 13, 2, 31, 1}) {
            v.SeekTime(v.FrameTime(number));
            VideoFrame f = v.ReadFrame();
            ASSERT_FALSE(f.empty()) << "frame " << number;
            EXPECT_EQ(pictureMd5(f), expected[number - 1].md5) << "frame " << number;
        }
    }
}

// Runs `body` in a child process, which an alarm ends if it hangs. Success when the
// child ends by itself with `body` true.
testing::AssertionResult inChildWithoutHanging(const std::function<bool()>& body) {
    // A hang guard only: refusing takes milliseconds.
    const test::ChildEnd end = test::runInChild(60, [&](std::string&) { return body() ? 0 : 1; });
    if (end.signal || end.status < 0) return testing::AssertionFailure() << end.failure();
    if (end.status != 0) return testing::AssertionFailure() << "refused wrongly; see the output above";
    return testing::AssertionSuccess();
}

// A named pipe would make any reader wait for a writer; none of these is read.
TEST(OpenedFile, WhatIsNotAFileIsRefusedBeforeReading) {
    const test::ScratchDir scratch;
    const std::string dir = scratch.path();
    const std::string fifo = dir + "/pipe.mp4";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* kind;
    } cases[] = {
        {fifo, "a named pipe"},
        {dir, "a folder"},
        {"/dev/null", "a character device"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(inChildWithoutHanging([&] {
            if (VideoFile::IsVideoFile(c.path)) {
                std::fprintf(stderr, "%s taken for a video\n", c.path.c_str());
                return false;
            }
            try {
                VideoFile().OpenFile(c.path);
                std::fprintf(stderr, "%s opened\n", c.path.c_str());
                return false;
            } catch (const VideoError& e) {
                const std::string what = e.what();
                const bool told = what.find(c.path) != std::string::npos && what.find(c.kind) != std::string::npos;
                if (!told) std::fprintf(stderr, "unclear: %s\n", e.what());
                return told;
            }
        })) << c.path;
    }
}

TEST(OpenedFile, CancelledBeforeOpening) {
    std::atomic<bool> cancel{true};
    VideoFile v;
    EXPECT_THROW(v.OpenFile(media("h264_bframes.mkv"), &cancel), VideoCancelled);
    EXPECT_FALSE(v.IsOpen());

    cancel = false;
    ASSERT_TRUE(v.OpenFile(media("h264_bframes.mkv"), &cancel));
    // The flag belongs to the opening: reading, restarts included, does not heed it.
    cancel = true;
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(v.ReadFrame().empty());
    v.SeekTime(0);
    EXPECT_FALSE(v.ReadFrame().empty());
    EXPECT_EQ(v.CurrentFrame(), 1);
}

// Open descriptors of this process on `path`.
int descriptorsOn(const std::string& path) {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        if (fs::read_symlink(entry.path(), linkError) == path) ++n;
    }
    return n;
}

// Raising the flag while the indexer reads stops the opening. The file is a short
// video followed by 2 GB of nothing, which the indexer scans for a next packet (for
// seconds, without a pause where a flag could be looked at), so the flag is raised
// well before indexing could end by itself.
TEST(OpenedFile, CancelledWhileIndexing) {
    const test::ScratchDir scratch;
    const std::string dir = scratch.path();
    const std::string path = fs::canonical(dir).string() + "/long.mkv";
    fs::copy_file(media("h264_bframes.mkv"), path);
    fs::resize_file(path, std::uintmax_t(2) << 30);  // sparse: takes no room

    std::atomic<bool> cancel{false}, done{false};
    // The engine holds one descriptor on the file; a second is the indexer's.
    std::jthread watcher([&] {
        while (!done && descriptorsOn(path) < 2) std::this_thread::yield();
        cancel = true;
    });
    VideoFile v;
    EXPECT_THROW(v.OpenFile(path, &cancel), VideoCancelled);
    done = true;
    EXPECT_FALSE(v.IsOpen());
}

}  // namespace
