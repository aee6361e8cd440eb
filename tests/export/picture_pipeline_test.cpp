// The picture pipeline: pictures reach the disk in the order handed over, so a
// failure that stops it leaves exactly the pictures before the failed one.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "export/picture_pipeline.h"
#include "video/video_file.h"

namespace framesift {
namespace {

namespace fs = std::filesystem;

std::string media(const std::string& name) { return std::string(FRAMESIFT_MEDIA_DIR) + "/" + name; }

class PicturePipelineTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) /
               ("pipeline_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        VideoFile v;
        v.OpenFile(media("h264_bframes.mp4"));
        for (VideoFrame f = v.ReadFrame(); !f.empty(); f = v.ReadFrame()) frames_.push_back(f);
        ASSERT_EQ(frames_.size(), 50u);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string name(int n) const { return (dir_ / ("Frame" + std::to_string(n) + ".png")).string(); }
    // The files in the folder by frame number, ascending; -1 for anything else.
    std::vector<int> written() const {
        std::vector<int> numbers;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string f = e.path().filename().string();
            numbers.push_back(f.starts_with("Frame") && f.ends_with(".png") ? std::stoi(f.substr(5)) : -1);
        }
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }
    static std::vector<int> range(int first, int last) {
        std::vector<int> v;
        for (int n = first; n <= last; ++n) v.push_back(n);
        return v;
    }

    fs::path dir_;
    std::vector<VideoFrame> frames_;
};

// Frame 20 has no picture and fails at once, while the workers are still busy
// encoding the frames around it. Stopping at it leaves frames 1 to 19, and no
// later frame, however far the others had got; recording it lets the rest go on.
TEST_F(PicturePipelineTest, AFailedPictureStopsInOrderOrIsRecorded) {
    for (bool stops : {true, false}) {
        SCOPED_TRACE(stops ? "stops" : "recorded");
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        PicturePipeline pictures(stops ? PicturePipeline::anyFailure : PicturePipeline::diskFailure, 4);
        try {
            for (int n = 1; n <= 50; ++n) pictures.write(PictureFormat::Png, n == 20 ? VideoFrame() : frames_[n - 1], name(n));
        } catch (const WriteError& e) {
            EXPECT_TRUE(stops) << e.what();  // the failure, met by a later hand-over
            EXPECT_EQ(e.fileName(), name(20));
        }
        pictures.finish();
        if (stops) {
            ASSERT_NE(pictures.failure(), nullptr);
            EXPECT_EQ(pictures.failure()->fileName(), name(20));
            EXPECT_EQ(pictures.failure()->reason(), "no picture");
            EXPECT_TRUE(pictures.failures().empty());
            EXPECT_EQ(written(), range(1, 19));
            EXPECT_EQ(pictures.written(), 19);
        } else {
            EXPECT_EQ(pictures.failure(), nullptr);
            EXPECT_EQ(pictures.failures(), std::vector<std::string>{WriteError(name(20), "no picture").what()});
            std::vector<int> all = range(1, 50);
            all.erase(all.begin() + 19);
            EXPECT_EQ(written(), all);
            EXPECT_EQ(pictures.written(), 49);
        }
    }
}

// A cancel drops what is not on disk yet; what is on disk is whole and counted.
TEST_F(PicturePipelineTest, CancelDropsTheRest) {
    std::atomic<bool> cancel{false};
    PicturePipeline pictures(PicturePipeline::diskFailure, 2, &cancel);
    for (int n = 1; n <= 10; ++n) pictures.write(PictureFormat::Png, frames_[n - 1], name(n));
    cancel = true;
    for (int n = 11; n <= 50; ++n) pictures.write(PictureFormat::Png, frames_[n - 1], name(n));
    pictures.finish();
    const std::vector<int> files = written();
    EXPECT_EQ(int(files.size()), pictures.written());
    EXPECT_LE(files.size(), 10u);
    EXPECT_EQ(files, range(1, int(files.size())));
    EXPECT_EQ(pictures.failure(), nullptr);
}

}  // namespace
}  // namespace framesift
