// The picture pipeline: pictures reach the disk in the order handed over, so a
// failure that stops it leaves exactly the pictures before the failed one.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "export/atomic_file.h"
#include "export/picture_pipeline.h"
#include "tests/common/own_device.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/test_media.h"
#include "video/video_file.h"

namespace framesift {
namespace {

namespace fs = std::filesystem;

std::string media(const std::string& name) { return test::mediaPath(name); }

class PicturePipelineTest : public testing::Test {
protected:
    void SetUp() override {
        VideoFile v;
        v.OpenFile(media("h264_bframes.mp4"));
        for (VideoFrame f = v.ReadFrame(); !f.empty(); f = v.ReadFrame()) frames_.push_back(f);
        ASSERT_EQ(frames_.size(), 50u);
    }
    std::string name(int n) const { return (dir_ / ("Frame" + std::to_string(n) + ext_)).string(); }
    // The files in the folder by frame number, ascending; -1 for anything else.
    std::vector<int> written() const {
        std::vector<int> numbers;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string f = e.path().filename().string();
            numbers.push_back(f.starts_with("Frame") && f.ends_with(ext_) ? std::stoi(f.substr(5)) : -1);
        }
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }
    static std::vector<int> range(int first, int last) {
        std::vector<int> v;
        for (int n = first; n <= last; ++n) v.push_back(n);
        return v;
    }

    // Anything in the folder but a picture, a temporary file left behind included,
    // shows in written() as -1.
    void clear() {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    const test::ScratchDir scratch_;
    const fs::path dir_ = scratch_.path();
    std::string ext_ = ".png";
    std::vector<VideoFrame> frames_;
};

// PNG is encoded whole in memory, then written; BMP is written as it is made.
struct FormatCase {
    PictureFormat format;
    const char* ext;
};
constexpr FormatCase kFormats[] = {{PictureFormat::Png, ".png"}, {PictureFormat::Bmp, ".bmp"}};

// Frame 20 has no picture and fails at once, while the workers are still busy
// encoding the frames around it. Stopping at it leaves frames 1 to 19, and no
// later frame nor any temporary file, however far the others had got; recording
// it lets the rest go on.
TEST_F(PicturePipelineTest, AFailedPictureStopsInOrderOrIsRecorded) {
    for (const FormatCase& format : kFormats) {
        for (bool stops : {true, false}) {
            SCOPED_TRACE(std::string(format.ext) + (stops ? " stops" : " recorded"));
            ext_ = format.ext;
            clear();
            PicturePipeline pictures(stops ? PicturePipeline::anyFailure : PicturePipeline::diskFailure, 4);
            try {
                for (int n = 1; n <= 50; ++n)
                    pictures.write(format.format, n == 20 ? VideoFrame() : frames_[n - 1], name(n));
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
}

// A cancel drops what is not on disk yet, temporary files included; what is on
// disk is whole and counted.
TEST_F(PicturePipelineTest, CancelDropsTheRest) {
    for (const FormatCase& format : kFormats) {
        SCOPED_TRACE(format.ext);
        ext_ = format.ext;
        clear();
        std::atomic<bool> cancel{false};
        PicturePipeline pictures(PicturePipeline::diskFailure, 2, &cancel);
        for (int n = 1; n <= 10; ++n) pictures.write(format.format, frames_[n - 1], name(n));
        cancel = true;
        for (int n = 11; n <= 50; ++n) pictures.write(format.format, frames_[n - 1], name(n));
        pictures.finish();
        const std::vector<int> files = written();
        EXPECT_EQ(int(files.size()), pictures.written());
        EXPECT_LE(files.size(), 10u);
        EXPECT_EQ(files, range(1, int(files.size())));
        EXPECT_EQ(pictures.failure(), nullptr);
    }
}

// A picture written as it is made: until it is complete and committed, its name
// shows nothing, or the old file whole; a writer that fails or is dropped
// half-way leaves neither a new file nor a temporary one.
class HalfWayEncoder final : public PictureEncoder {
public:
    explicit HalfWayEncoder(bool fails) : fails_(fails) {}
    Bytes encode(const VideoFrame&) const override { return Bytes(10, 'n'); }
    void encodeTo(const VideoFrame&, ByteSink& sink) const override {
        const Bytes half(300 << 10, 'n');  // more than one write's worth
        sink.write(half);
        if (fails_) throw std::runtime_error("out of ideas");
        sink.write(half);
    }

private:
    bool fails_;
};

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(PicturePipelineTest, APictureWrittenAsItIsMadeAppearsWholeOrNotAtAll) {
    ext_ = ".bmp";
    const std::string target = name(1);
    std::ofstream(target) << "old";

    {  // dropped before its commit: a stop or a cancel
        AtomicFile file(target);
        file.write(Bytes(1000, 'x'));
        EXPECT_EQ(contents(target), "old");
        EXPECT_EQ(written(), (std::vector<int>{-1, 1})) << "the temporary file, beside the old one";
    }
    EXPECT_EQ(written(), std::vector<int>{1});
    EXPECT_EQ(contents(target), "old");

    try {
        writePicture(HalfWayEncoder(true), frames_[0], target);
        ADD_FAILURE() << "no error";
    } catch (const WriteError& e) {
        EXPECT_EQ(e.fileName(), target);
        EXPECT_EQ(e.reason(), "out of ideas");
        EXPECT_EQ(e.systemError(), 0);
    }
    EXPECT_EQ(written(), std::vector<int>{1});
    EXPECT_EQ(contents(target), "old");

    writePicture(HalfWayEncoder(false), frames_[0], target);
    EXPECT_EQ(written(), std::vector<int>{1});
    EXPECT_EQ(contents(target), std::string(600 << 10, 'n'));

    // Nothing written: the file is still made, empty, at the commit.
    AtomicFile empty(name(2));
    empty.commit();
    EXPECT_EQ(written(), (std::vector<int>{1, 2}));
    EXPECT_EQ(fs::file_size(name(2)), 0u);
}

// The formats written as they are made hand over the same bytes as they build in
// memory, whatever the picture's shape (odd widths pad their rows).
TEST_F(PicturePipelineTest, WrittenAsMadeIsWhatIsBuiltInMemory) {
    struct Sink final : ByteSink {
        void write(std::span<const std::uint8_t> b) override {
            bytes.insert(bytes.end(), b.begin(), b.end());
            ++pieces;
        }
        Bytes bytes;
        int pieces = 0;
    };
    VideoFile v;
    v.OpenFile(media("odd_size.mkv"));
    const VideoFrame odd = v.ReadFrame();
    ASSERT_FALSE(odd.empty());
    for (PictureFormat format : {PictureFormat::Bmp, PictureFormat::Ras, PictureFormat::Pcx, PictureFormat::Wmf,
                                 PictureFormat::Emf, PictureFormat::Tga, PictureFormat::Tiff}) {
        for (const VideoFrame& frame : {frames_[0], odd}) {
            SCOPED_TRACE(testing::Message() << int(format) << " " << frame.width() << "x" << frame.height());
            const auto encoder = makeEncoder(format);
            Sink sink;
            encoder->encodeTo(frame, sink);
            const Bytes whole = encoder->encode(frame);
            EXPECT_EQ(sink.bytes, whole);
            // Twice on the same thread: the blocks kept from the last picture
            // leave nothing of it behind.
            EXPECT_EQ(encoder->encode(frame), whole);
        }
    }
}

// What the atomic writer does with what it finds under the name: a link is written
// through (the file where it points replaced, the link kept, no file left beside
// either), a device or a pipe written straight into and never replaced, a socket
// or a folder refused; without `replace` a file there is kept.
TEST_F(PicturePipelineTest, AtomicWritesThroughLinksAndIntoDevices) {
    const Bytes bytes(3000, 'p');
    const std::string asText(bytes.begin(), bytes.end());
    auto put = [&](const fs::path& name, bool replace = true) {
        AtomicWrite how;
        how.replace = replace;
        writeFileAtomically(name.string(), bytes, how);
    };
    fs::create_directories(dir_ / "real");
    fs::create_directories(dir_ / "links");
    std::ofstream(dir_ / "real" / "old") << "old";
    struct Link {
        const char* name;    // in links/
        fs::path to;         // what the link holds
        const char* target;  // the file in real/ that gets the bytes
    };
    const std::vector<Link> links = {
        {"to-old", "../real/old", "old"},                // relative, to a file there
        {"to-new", dir_ / "real" / "new", "new"},        // absolute, to none yet
        {"to-link", "to-new", "new"},                    // to a link
        {"through-folder", dir_ / "links" / ".." / "real" / "third", "third"},
    };
    for (const Link& l : links) {
        SCOPED_TRACE(l.name);
        fs::create_symlink(l.to, dir_ / "links" / l.name);
        put(dir_ / "links" / l.name);
        EXPECT_TRUE(fs::is_symlink(dir_ / "links" / l.name));
        EXPECT_EQ(fs::read_symlink(dir_ / "links" / l.name), l.to);
        EXPECT_EQ(contents(dir_ / "real" / l.target), asText);
    }
    std::vector<std::string> real;
    for (const auto& e : fs::directory_iterator(dir_ / "real")) real.push_back(e.path().filename().string());
    std::sort(real.begin(), real.end());
    EXPECT_EQ(real, (std::vector<std::string>{"new", "old", "third"})) << "a temporary file was left";

    // A loop of links is refused, and nothing is made.
    fs::create_symlink("loop-b", dir_ / "links" / "loop-a");
    fs::create_symlink("loop-a", dir_ / "links" / "loop-b");
    EXPECT_THROW(put(dir_ / "links" / "loop-a"), WriteError);

    // Without replace: a file there (or behind a link) stays as it was.
    std::ofstream(dir_ / "real" / "kept") << "kept";
    fs::create_symlink(dir_ / "real" / "kept", dir_ / "links" / "to-kept");
    for (const fs::path& name : {dir_ / "real" / "kept", dir_ / "links" / "to-kept"}) {
        try {
            put(name, false);
            ADD_FAILURE() << name << " replaced";
        } catch (const WriteError& e) {
            EXPECT_EQ(e.systemError(), EEXIST) << e.what();
        }
        EXPECT_EQ(contents(dir_ / "real" / "kept"), "kept");
    }
    put(dir_ / "real" / "fresh", false);
    EXPECT_EQ(contents(dir_ / "real" / "fresh"), asText);

    // A device of the test's own (the null device under another name, so that a
    // writer that replaced devices would not take the system's with it): the same
    // node after, a device still.
    const fs::path device = dir_ / "null";
    if (test::makeOwnNullDevice(device)) {
        struct stat before {}, after {};
        ASSERT_EQ(::stat(device.c_str(), &before), 0);
        put(device);
        ASSERT_EQ(::stat(device.c_str(), &after), 0);
        EXPECT_TRUE(S_ISCHR(after.st_mode));
        EXPECT_EQ(after.st_ino, before.st_ino);
    } else {
        std::cerr << "no device node could be made here: the device is not tried\n";
    }

    // A pipe, open for reading first so that the write does not wait: the bytes
    // fit in its buffer.
    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    put(fifo);
    std::string fromPipe;
    char buf[4096];
    for (ssize_t n; (n = ::read(readEnd, buf, sizeof buf)) > 0;) fromPipe.append(buf, std::size_t(n));
    ::close(readEnd);
    EXPECT_EQ(fromPipe, asText);
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);

    // A socket and a folder: refused, left as they are.
    const fs::path socketName = dir_ / "socket";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    {
        // A socket's address holds at most 107 bytes, fewer than a scratch folder in
        // a deep build tree may need: bound by its name relative to the folder.
        const fs::path before = fs::current_path();
        fs::current_path(dir_);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketName.filename().c_str());
        const int bound = ::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        fs::current_path(before);
        ASSERT_EQ(bound, 0);
    }
    ASSERT_EQ(fs::status(socketName).type(), fs::file_type::socket);
    EXPECT_THROW(put(socketName), WriteError);
    EXPECT_EQ(fs::status(socketName).type(), fs::file_type::socket);
    ::close(sock);
    EXPECT_THROW(put(dir_ / "real"), WriteError);
    EXPECT_TRUE(fs::is_directory(dir_ / "real"));
}

}  // namespace
}  // namespace framesift
