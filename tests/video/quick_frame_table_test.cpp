// The frame table read from MP4 and Matroska tables must be the packet scan's,
// entry for entry, or nothing: a wrong table shows the user wrong frames, a
// missing one only costs the scan. Every test video in those containers is held
// to that, beside odd variants made for it; damaged tables give nothing and do
// not crash.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <ffms.h>

#include "media.h"
#include "tests/common/scratch_dir.h"
#include "video/fn_deleter.h"
#include "video/quick_frame_table.h"
#include "video/stream_choice.h"
#include "video/source_file.h"
#include "video/video_file.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace framesift;
namespace fs = std::filesystem;

namespace {

struct Scan {
    std::vector<FrameIndex::Entry> frames;
    MediaTime tick;
};

// The packet scan's table, as the engine builds it from FFMS2's index.
std::optional<Scan> fullScan(const std::string& path, int stream) {
    static const bool init = [] {
        FFMS_Init(0, 0);
        FFMS_SetLogLevel(FFMS_LOG_QUIET);
        return true;
    }();
    (void)init;
    char text[1024] = {};
    FFMS_ErrorInfo err{FFMS_ERROR_SUCCESS, FFMS_ERROR_SUCCESS, sizeof text, text};
    FFMS_Indexer* indexer = FFMS_CreateIndexer(path.c_str(), &err);
    if (!indexer) return std::nullopt;
    FFMS_TrackTypeIndexSettings(indexer, FFMS_TYPE_VIDEO, 0, 0);
    FFMS_TrackIndexSettings(indexer, stream, 1, 0);
    std::unique_ptr<FFMS_Index, FnDeleter<FFMS_DestroyIndex>> index(FFMS_DoIndexing2(indexer, FFMS_IEH_ABORT, &err));
    if (!index) return std::nullopt;
    FFMS_Track* track = FFMS_GetTrackFromIndex(index.get(), stream);
    if (!track) return std::nullopt;
    const FFMS_TrackTimeBase* tb = FFMS_GetTimeBase(track);
    Scan scan{{}, MediaTime(tb->Num, tb->Den * 1000)};
    int64_t first = 0;
    for (int i = 0; i < FFMS_GetNumFrames(track); ++i) {
        const FFMS_FrameInfo* fi = FFMS_GetFrameInfo(track, i);
        if (i == 0) first = fi->PTS;
        std::optional<int64_t> pts;
        if (fi->OriginalPTS != AV_NOPTS_VALUE) pts = fi->OriginalPTS;
        scan.frames.push_back({pts, fi->PTS - first, fi->KeyFrame != 0});
    }
    if (!scan.frames.empty()) scan.frames.front().key = true;  // as FrameIndex has it
    return scan;
}

enum class Outcome { Table, Fallback, NotAVideo };

// The quick table of `path` checked against the scan; what came of it.
Outcome checkAgainstScan(const std::string& path) {
    SCOPED_TRACE(path);
    std::unique_ptr<SourceFile> file;
    std::unique_ptr<Demuxer> demuxer;
    try {
        file = std::make_unique<SourceFile>(path);
        demuxer = std::make_unique<Demuxer>(*file);
    } catch (const std::exception&) {
        return Outcome::NotAVideo;
    }
    const int stream = findVideoStream(demuxer->get());
    if (stream < 0) return Outcome::NotAVideo;
    const std::optional<FrameIndex> quick = quickFrameTable(*file, demuxer->get(), stream);
    if (!quick) return Outcome::Fallback;
    const std::optional<Scan> scan = fullScan(path, stream);
    EXPECT_TRUE(scan) << "a table for a file the scan cannot index";
    if (!scan) return Outcome::Table;
    EXPECT_EQ(quick->size(), int(scan->frames.size()));
    for (int i = 0; i < std::min(quick->size(), int(scan->frames.size())); ++i) {
        const FrameIndex::Entry& q = (*quick)[i];
        const FrameIndex::Entry& s = scan->frames[std::size_t(i)];
        EXPECT_EQ(q.pts, s.pts) << "frame " << i;
        EXPECT_EQ(q.ticks, s.ticks) << "frame " << i;
        EXPECT_EQ(q.key, s.key) << "frame " << i;
        EXPECT_EQ(quick->time(i), MediaTime::ofTicks(s.ticks, scan->tick.num(), scan->tick.den())) << "frame " << i;
        if (testing::Test::HasFailure()) break;
    }
    return Outcome::Table;
}

bool quickContainer(const fs::path& p) {
    static const char* const kinds[] = {".mp4", ".mov", ".m4v", ".3gp", ".mkv", ".webm"};
    return std::find(std::begin(kinds), std::end(kinds), p.extension().string()) != std::end(kinds);
}

TEST(QuickFrameTable, EveryTestVideoGivesTheScansTableOrNothing) {
    const fs::path dir = fs::path(test::media("h264_bframes.mp4")).parent_path();
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && quickContainer(e.path())) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    int tables = 0, fallbacks = 0;
    for (const fs::path& f : files) {
        const Outcome o = checkAgainstScan(f.string());
        if (o == Outcome::Table) ++tables;
        if (o == Outcome::Fallback) ++fallbacks;
        std::cout << (o == Outcome::Table ? "table    " : o == Outcome::Fallback ? "fallback " : "no video ")
                  << f.filename().string() << "\n";
    }
    std::cout << tables << " tables, " << fallbacks << " fallbacks\n";
}

// The odd cases: which must give a table (so that the quick path is taken where it
// is plainly right) and which must fall back. Each is also held to the scan above.
TEST(QuickFrameTable, OddVariants) {
    const struct {
        const char* name;
        bool table;
    } cases[] = {
        {"h264_bframes.mp4", true},            // composition offsets, one edit from the first frame
        {"h264_bframes.mkv", true},            // block times in presentation order
        {"h264_opengop.mkv", true},            // key frames whose leading B-frames precede them
        {"vfr.mkv", true},
        {"offset.mkv", true},                  // the first frame at 1.5 s
        {"vp9.webm", true},
        {"rotate90.mp4", true},
        {"mjpeg.mov", true},
        {"with_audio.mp4", true},
        {"rate2000.mp4", true},
        {"quick_faststart.mp4", true},         // the movie box before the media
        {"quick_live.mkv", true},              // clusters of unknown size
        {"quick_negcts.mp4", false},           // negative composition offsets shift the decoding times
        {"editlist.mp4", false},               // an edit starting past the first key frame
        {"quick_fragmented.mp4", false},
        {"quick_offset.mp4", true},            // an empty edit before the video
        {"quick_joined.mp4", true},            // an empty edit of a fraction of a tick
        {"quick_joined.mkv", true},
        {"quick_nocues.mkv", true},            // another muxer's: no cues, block groups, laced audio
        {"quick_hevc.mp4", true},
        {"quick_mpeg4.mp4", true},
        {"quick_opengop.mp4", true},
        {"quick_vfr.mp4", true},
        {"quick_noedit.mp4", true},
        {"quick_vp9.mkv", true},
        {"quick_vp8.webm", false},             // hidden pictures in packets of their own
        {"truncated.mp4", false},
        {"empty.mp4", false},
    };
    for (const auto& c : cases) {
        const std::string path = test::media(c.name);
        ASSERT_TRUE(fs::exists(path)) << c.name;
        const Outcome o = checkAgainstScan(path);
        if (c.table)
            EXPECT_EQ(o, Outcome::Table) << c.name;
        else
            EXPECT_NE(o, Outcome::Table) << c.name;
    }
}

// ---- Damaged tables -----------------------------------------------------

std::vector<uint8_t> bytesOf(const std::string& name) {
    std::ifstream in(test::media(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t find(const std::vector<uint8_t>& bytes, std::string_view what, std::size_t from = 0) {
    const auto it = std::search(bytes.begin() + std::ptrdiff_t(from), bytes.end(), what.begin(), what.end(),
                                [](uint8_t a, char b) { return a == uint8_t(b); });
    return it == bytes.end() ? std::string::npos : std::size_t(it - bytes.begin());
}

void putBe32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + std::size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

std::optional<quick::TrackTable> mp4(const std::vector<uint8_t>& bytes) {
    return quick::mp4Track(quick::MemoryBytes(bytes.data(), bytes.size()), 1);
}
std::optional<quick::TrackTable> mkv(const std::vector<uint8_t>& bytes) {
    return quick::matroskaTrack(quick::MemoryBytes(bytes.data(), bytes.size()), 0);
}

// Each damage in both layouts: the movie box first with an edit list, and last
// without one (where fewer other checks stand behind the one a case is about).
class DamagedMp4 : public testing::TestWithParam<const char*> {};

TEST_P(DamagedMp4, GivesNothing) {
    const std::vector<uint8_t> good = bytesOf(GetParam());
    ASSERT_TRUE(mp4(good)) << "the undamaged file must give a table for the cases below to mean anything";
    // Cut short anywhere: inside the movie box, or in the media its tables point into.
    for (std::size_t len = 0; len < good.size(); len += std::max<std::size_t>(1, good.size() / 97))
        EXPECT_FALSE(mp4({good.begin(), good.begin() + std::ptrdiff_t(len)})) << "cut at " << len;

    const struct {
        const char* what;
        const char* box;
        std::ptrdiff_t fieldOffset;  // from the box's type
        uint32_t value;
    } cases[] = {
        {"box size past the movie box", "stbl", -4, 0x7FFFFFF0},
        {"box size smaller than its header", "stts", -4, 4},
        {"stts entry count beyond the box", "stts", 8, 0x10000000},
        {"stts sample count overflowing", "stts", 12, 0xFFFFFFFF},
        {"stsz sample count beyond the box", "stsz", 12, 0x40000000},
        {"stsz count past the limits", "stsz", 12, 0xFFFFFFFF},
        {"stss entry count beyond the box", "stss", 8, 0x20000000},
        {"stss sample number past the samples", "stss", 12, 0x7FFFFFFF},
        {"chunk offset past the file", "stco", 12, 0xFFFFFF00},
        {"chunk table count beyond the box", "stco", 8, 0x40000000},
        {"sample-to-chunk count beyond the box", "stsc", 8, 0x15555556},
        {"zero samples per chunk", "stsc", 16, 0},
        {"media time scale zero", "mdhd", 16, 0},
        {"a second composition table (the sync table renamed)", "stss", 0, 0x63747473},
        {"a second chunk table (the sync table renamed)", "stss", 0, 0x7374636F},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bad = good;
        const std::size_t at = find(bad, c.box);
        ASSERT_NE(at, std::string::npos) << c.box;
        putBe32(bad, std::size_t(std::ptrdiff_t(at) + c.fieldOffset), c.value);
        EXPECT_FALSE(mp4(bad)) << c.what;
    }
}
INSTANTIATE_TEST_SUITE_P(QuickFrameTable, DamagedMp4, testing::Values("quick_faststart.mp4", "quick_noedit.mp4"),
                         [](const auto& info) { return std::string(info.param).substr(6, 6); });

TEST(QuickFrameTable, DamagedMatroskaGivesNothing) {
    for (const char* name : {"h264_bframes.mkv", "quick_live.mkv"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> good = bytesOf(name);
        ASSERT_TRUE(mkv(good));
        for (std::size_t len = 0; len < good.size(); len += std::max<std::size_t>(1, good.size() / 97))
            EXPECT_FALSE(mkv({good.begin(), good.begin() + std::ptrdiff_t(len)})) << "cut at " << len;
        // A cluster whose size runs past the segment's end: the largest its size's
        // length holds that does not mean "unknown".
        std::vector<uint8_t> bad = good;
        const std::size_t cluster = find(bad, "\x1F\x43\xB6\x75");
        ASSERT_NE(cluster, std::string::npos);
        const std::size_t size = cluster + 4;
        int length = 1;
        while (!(bad[size] & (0x80 >> (length - 1)))) ++length;
        bad[size] |= uint8_t(0xFF >> length);
        for (int i = 1; i < length; ++i) bad[size + std::size_t(i)] = 0xFF;
        bad[size + std::size_t(length) - 1] &= 0xFE;
        EXPECT_FALSE(mkv(bad)) << "cluster size past the end";
        // Garbage where the first cluster starts.
        bad = good;
        std::fill_n(bad.begin() + std::ptrdiff_t(cluster), 4, uint8_t(0));
        EXPECT_FALSE(mkv(bad)) << "no element at the cluster's place";
    }
}

// Reading a long film's blocks stops when the opening is cancelled; the caller
// must not go on to scan it instead.
TEST(QuickFrameTable, CancelledReadingThrows) {
    for (const char* name : {"h264_bframes.mkv", "h264_bframes.mp4"}) {
        SourceFile file(test::media(name));
        Demuxer demuxer(file);
        const std::atomic<bool> cancel{true};
        EXPECT_THROW(quickFrameTable(file, demuxer.get(), findVideoStream(demuxer.get()), &cancel), VideoCancelled)
            << name;
    }
}

// A key frame the container does not mark as one, which the demuxer's parser
// marks: the table's flags then disagree with the packets', and the table is not
// used.
TEST(QuickFrameTable, KeyFlagsTheParserAddsFallBack) {
    const std::vector<uint8_t> good = bytesOf("h264_bframes.mkv");
    const auto before = mkv(good);
    ASSERT_TRUE(before);
    auto keys = [](const quick::TrackTable& t) {
        return std::count_if(t.samples.begin(), t.samples.end(), [](const quick::Sample& s) { return s.key; });
    };
    // The second key frame's SimpleBlock: ID, a 1-byte size... or longer, track 1,
    // two bytes of time, flags 0x80.
    std::vector<uint8_t> bad = good;
    int found = 0;
    for (std::size_t i = 0; i + 12 < bad.size() && found < 2; ++i) {
        if (bad[i] != 0xA3) continue;
        int length = 1;
        while (length <= 8 && !(bad[i + 1] & (0x80 >> (length - 1)))) ++length;
        const std::size_t track = i + 1 + std::size_t(length);
        if (length > 8 || track + 3 >= bad.size() || bad[track] != 0x81 || bad[track + 3] != 0x80) continue;
        if (++found == 2) bad[track + 3] = 0x00;
    }
    const auto after = mkv(bad);
    ASSERT_TRUE(after);
    ASSERT_EQ(keys(*after), keys(*before) - 1) << "the flag cleared was a key frame's";

    const std::string path = testing::TempDir() + "/unmarked_key.mkv";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bad.data()), std::streamsize(bad.size()));
    EXPECT_EQ(checkAgainstScan(path), Outcome::Fallback);
}

}  // namespace

// A file read in pieces gives the bytes asked for wherever a read falls: inside a
// piece, across the end of one, back before it, at the file's end, larger than a
// piece; and nothing past the end.
TEST(QuickFrameTable, FileReadInPiecesGivesTheBytesAskedFor) {
    const test::ScratchDir scratch;
    const fs::path path = scratch / "bytes";
    constexpr std::size_t piece = quick::FileBytes::kPiece;
    std::vector<uint8_t> bytes(piece * 2 + 12345);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 2654435761u >> 13);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const quick::FileBytes file(fd);
    ASSERT_EQ(file.size(), bytes.size());
    struct Read {
        uint64_t at;
        std::size_t n;
    };
    const uint64_t size = bytes.size();
    for (const Read r : {Read{0, 16}, Read{piece - 8, 16}, Read{100, 8}, Read{piece + 5000, 4096},
                         Read{piece - 4097, 3}, Read{size - 7, 7}, Read{size, 0}, Read{10, piece},
                         Read{piece * 2 - 1, 2}, Read{3, 1}}) {
        std::vector<uint8_t> got(r.n);
        ASSERT_TRUE(file.read(r.at, got.data(), r.n)) << r.at << "+" << r.n;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + std::ptrdiff_t(r.at))) << r.at << "+" << r.n;
    }
    uint8_t none[8];
    EXPECT_FALSE(file.read(size - 4, none, 8));
    EXPECT_FALSE(file.read(size + 1, none, 0));
    ::close(fd);
}
