// Damaged and hostile videos, made at test time from the good test media with
// fixed seeds, each run through the engine and through the command-line tool.
//
// Every row says what must come of it: refused with words naming the file;
// opened, with the frames that decode delivered in order under numbers and times
// that agree with the index (what is delivered and what was skipped never more
// than the count); or, for bytes damaged at random places, either of those. Never
// a crash and never a hang: each row runs in a child process, which an alarm ends
// if it outlives a generous guard (a guard against hanging, not a measure of speed).
//
// Each class of damage prints how its rows ended.

#include <gtest/gtest.h>


#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "export/run_record.h"
#include "tests/common/child_process.h"
#include "tests/common/run_process.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/test_media.h"
#include "video/video_file.h"

using namespace framesift;
using framesift::test::mediaPath;
namespace fs = std::filesystem;

namespace {

using Bytes = std::string;

using test::readFile;

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- What a row expects, and what came of it --------------------------------

enum class Expect {
    Refused,     // OpenFile throws, naming the file (and `words`, when given)
    AllFrames,   // opens with the source's frame count and delivers every frame
    SomeFrames,  // opens; delivers what decodes, possibly nothing
    Either,      // refused, or opened as SomeFrames: damage at random places
};

struct Row {
    using Change = std::function<void(const fs::path&)>;
    Row(std::string name, fs::path file, Expect expect, std::string words = {}, int frames = -1, Change whileOpen = {})
        : name(std::move(name)), file(std::move(file)), expect(expect), words(std::move(words)), frames(frames),
          whileOpen(std::move(whileOpen)) {}

    std::string name;
    fs::path file;
    Expect expect;
    std::string words;  // Refused: part of the message
    int frames;         // AllFrames: the count
    // Done to the file after the opening and the first frames, before reading on.
    Change whileOpen;
};

struct Outcome {
    bool refused = false;
    std::string message;
    int frameCount = 0, delivered = 0, skipped = 0;
    std::string inconsistency;  // empty when frames, numbers and times agree
    std::string readError;      // what a read threw, after the opening

    std::string serialise() const {
        std::ostringstream s;
        s << refused << ' ' << frameCount << ' ' << delivered << ' ' << skipped << '\n'
          << message << '\n' << inconsistency << '\n' << readError << '\n';
        return s.str();
    }
    static Outcome parse(const std::string& text) {
        Outcome o;
        std::istringstream s(text);
        s >> o.refused >> o.frameCount >> o.delivered >> o.skipped;
        s.ignore();
        std::getline(s, o.message);
        std::getline(s, o.inconsistency);
        std::getline(s, o.readError);
        return o;
    }
};

void readFrames(const Row& row, VideoFile& v, Outcome& o);

// Opens the row's file and reads every frame, checking each against the index.
Outcome readThrough(const Row& row) {
    Outcome o;
    VideoFile v;
    try {
        v.OpenFile(row.file.string());
    } catch (const VideoError& e) {
        o.refused = true;
        o.message = e.what();
        std::replace(o.message.begin(), o.message.end(), '\n', ' ');
        return o;
    }
    o.frameCount = v.FrameCount();
    try {
        readFrames(row, v, o);
    } catch (const VideoError& e) {
        o.readError = e.what();
        std::replace(o.readError.begin(), o.readError.end(), '\n', ' ');
    }
    return o;
}

// Reads every frame of the open video, checking each against the index.
void readFrames(const Row& row, VideoFile& v, Outcome& o) {
    int last = 0;
    // At most the count: a reader that went on past it would be a fault, and the
    // bound keeps a fault from becoming a hang.
    for (int guard = 0; guard <= o.frameCount; ++guard) {
        if (row.whileOpen && o.delivered == 5) row.whileOpen(row.file);
        const VideoFrame f = v.ReadFrame();
        if (f.empty()) break;
        ++o.delivered;
        std::ostringstream bad;
        if (f.number() <= last || f.number() > o.frameCount)
            bad << "frame " << f.number() << " after " << last << " of " << o.frameCount;
        else if (f.timeMs() != v.FrameTime(f.number()))
            bad << "frame " << f.number() << " at " << f.timeMs() << " ms, the index says " << v.FrameTime(f.number());
        else if (f.width() <= 0 || f.height() <= 0 || f.toRgb().pixels.size() != std::size_t(f.width()) * f.height() * 3)
            bad << "frame " << f.number() << " has no whole picture";
        if (o.inconsistency.empty()) o.inconsistency = bad.str();
        last = f.number();
    }
    if (o.delivered > o.frameCount && o.inconsistency.empty()) o.inconsistency = "more frames than the count";
    if (!v.ReadFrame().empty() && o.inconsistency.empty()) o.inconsistency = "a frame after the end";
    o.skipped = v.SkippedPictures();
    if (o.delivered + o.skipped > o.frameCount && o.inconsistency.empty())
        o.inconsistency = std::to_string(o.delivered) + " delivered and " + std::to_string(o.skipped) +
                          " skipped of " + std::to_string(o.frameCount);
}

// Runs readThrough in a child process. Nothing when the child crashed or hung.
std::optional<Outcome> inChild(const Row& row, std::string& died) {
    // A hang guard only: every row takes well under a second.
    const test::ChildEnd end = test::runInChild(120, [&](std::string& text) {
        try {
            text = readThrough(row).serialise();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "not a VideoError: %s\n", e.what());
            return 2;
        }
        return 0;
    });
    died = end.failure();
    if (!died.empty()) return std::nullopt;
    return Outcome::parse(end.output);
}

// ---- The command-line tool ---------------------------------------------------

using CliResult = test::Finished;  // status: 128 + signal when killed

// Runs framesift-cli under a guard that kills it if it hangs (exit 137).
CliResult runCli(const std::vector<std::string>& args, const fs::path& err) {
    std::vector<std::string> command = {"timeout", "-s", "KILL", "120", FRAMESIFT_CLI};
    command.insert(command.end(), args.begin(), args.end());
    return test::runToEnd(command, err);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += "\n  " + l;
    return s;
}

// ---- The damage ------------------------------------------------------------

// Bursts of random bytes at random places in the file, or only within `edge`
// bytes of its start and end, where containers keep their headers and indexes.
Bytes overwriteBursts(Bytes b, unsigned seed, std::size_t edge = 0) {
    std::mt19937 random(seed);
    const int bursts = 1 + int(random() % 8);
    for (int i = 0; i < bursts; ++i) {
        std::size_t at = random() % b.size();
        if (edge && b.size() > 2 * edge) at = at % (2 * edge) < edge ? at % edge : b.size() - 1 - at % edge;
        const std::size_t length = 1 + random() % 64;
        for (std::size_t k = at; k < std::min(b.size(), at + length); ++k) b[k] = char(random());
    }
    return b;
}

// Ranges of zeros, as a disk or a transfer loses blocks, anywhere past the start.
Bytes zeroRanges(Bytes b, unsigned seed) {
    std::mt19937 random(seed);
    const int ranges = 1 + int(random() % 3);
    for (int i = 0; i < ranges; ++i) {
        const std::size_t length = 16 + random() % 4096, at = random() % b.size();
        std::fill(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + length)), '\0');
    }
    return b;
}

// The offset of the top-level box `type` of an MP4 file; npos when there is none.
std::size_t mp4Box(const Bytes& b, const char* type) {
    for (std::size_t at = 0; at + 8 <= b.size();) {
        const std::uint32_t size = std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint8_t(b[at + 1]) << 16 |
                                   std::uint8_t(b[at + 2]) << 8 | std::uint8_t(b[at + 3]);
        if (b.compare(at + 4, 4, type) == 0) return at;
        if (size < 8) break;
        at += size;
    }
    return Bytes::npos;
}

void putLe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = char(v >> (8 * i));
}

// Every JPEG start-of-frame in the file claims `w`x`h`.
Bytes claimJpegSize(Bytes b, int w, int h) {
    for (std::size_t at = 0; (at = b.find("\xFF\xC0", at)) != Bytes::npos && at + 9 <= b.size(); at += 2) {
        b[at + 5] = char(h >> 8);
        b[at + 6] = char(h);
        b[at + 7] = char(w >> 8);
        b[at + 8] = char(w);
    }
    return b;
}

// The good media that the damaged files are made of, all 50 frames long.
const char* const kSources[] = {
    "h264_bframes.mp4", "h264_bframes.mkv", "mpeg2.mpg", "mpeg2_interlaced.ts", "mpeg4.avi",
    "vp9.webm",         "hevc.mkv",         "flv1.flv",  "mjpeg.mov",           "wmv2.asf",
};

class DamagedMedia : public testing::Test {
protected:
    fs::path put(const std::string& name, const Bytes& bytes) {
        const fs::path file = dir_ / name;
        writeFile(file, bytes);
        return file;
    }

    // Runs each row through the engine and the command-line tool and checks what
    // came of it; prints how many rows of the class `cls` ended which way.
    void check(const std::string& cls, const std::vector<Row>& rows) {
        std::map<std::string, int> tally;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            std::string died;
            const std::optional<Outcome> o = inChild(row, died);
            if (!o) {
                ADD_FAILURE() << "the engine " << died;
                ++tally["CRASHED"];
                continue;
            }
            const std::string how = o->refused                      ? "refused"
                                    : !o->readError.empty()         ? "opened, then a read error"
                                    : o->delivered == 0             ? "opened, no frame"
                                    : o->delivered == o->frameCount ? "opened, all frames"
                                                                    : "opened, some frames";
            ++tally[how];
            checkEngine(row, *o);
            if (!row.whileOpen) checkCli(row, *o);
        }
        std::printf("%s: %zu rows:", cls.c_str(), rows.size());
        for (const auto& [how, n] : tally) std::printf("  %s %d;", how.c_str(), n);
        std::printf("\n");
    }

    static void checkEngine(const Row& row, const Outcome& o) {
        if (o.refused) {
            EXPECT_TRUE(row.expect == Expect::Refused || row.expect == Expect::Either) << "refused: " << o.message;
            EXPECT_TRUE(contains(o.message, row.file.string())) << "the message names no file: " << o.message;
            if (!row.words.empty()) {
                EXPECT_TRUE(contains(o.message, row.words)) << o.message;
            }
            return;
        }
        EXPECT_NE(row.expect, Expect::Refused) << "opened, " << o.delivered << " of " << o.frameCount << " frames";
        EXPECT_EQ(o.inconsistency, "");
        if (!o.readError.empty()) {
            EXPECT_NE(row.expect, Expect::AllFrames) << o.readError;
            EXPECT_TRUE(contains(o.readError, row.file.string())) << "the message names no file: " << o.readError;
        }
        if (row.expect == Expect::AllFrames) {
            EXPECT_EQ(o.frameCount, row.frames);
            EXPECT_EQ(o.delivered, row.frames);
            EXPECT_EQ(o.skipped, 0);
        }
    }

    // extract, and info for a refused file: a clean exit, a failure said in one
    // line naming the file, and an extraction writing exactly the frames the
    // engine delivered, each whole.
    void checkCli(const Row& row, const Outcome& o) {
        const fs::path err = dir_ / "stderr", out = dir_ / "frames";
        const std::string file = row.file.string();
        if (o.refused) {
            const CliResult info = runCli({"info", file}, err);
            EXPECT_EQ(info.status, 1) << "info:" << joined(info.lines);
            ASSERT_EQ(info.lines.size(), 1u) << joined(info.lines);
            EXPECT_EQ(info.lines[0], "framesift-cli: " + o.message);
        }

        fs::remove_all(out);
        const CliResult extract = runCli({"extract", file, "-o", out.string(), "-f", "bmp", "-q"}, err);
        ASSERT_TRUE(extract.status == 0 || extract.status == 1) << "extract: exit " << extract.status << joined(extract.lines);
        const fs::path folder = out / row.file.stem();
        std::vector<fs::path> pictures;
        if (fs::exists(folder))
            for (const auto& e : fs::directory_iterator(folder))
                if (e.path().filename() != kRunRecordName) pictures.push_back(e.path());
        if (o.refused) {
            EXPECT_EQ(extract.status, 1) << joined(extract.lines);
            ASSERT_EQ(extract.lines.size(), 1u) << joined(extract.lines);
            EXPECT_EQ(extract.lines[0], "framesift-cli: " + o.message);
            EXPECT_TRUE(pictures.empty());
            return;
        }
        if (!o.readError.empty()) {
            // The frames before the error are written; the error is told.
            EXPECT_EQ(extract.status, 1) << joined(extract.lines);
            EXPECT_TRUE(contains(joined(extract.lines), "framesift-cli: " + o.readError)) << joined(extract.lines);
            EXPECT_LE(int(pictures.size()), o.delivered) << joined(extract.lines);
        } else {
            EXPECT_EQ(int(pictures.size()), o.delivered) << joined(extract.lines);
            // A video that ends before its index's count, with no damaged picture
            // to account for the rest, fails at the first frame missing; damaged
            // pictures passed over are told, and do not fail the run.
            const bool endsShort = o.delivered + o.skipped < o.frameCount;
            const std::string said = joined(extract.lines);
            EXPECT_EQ(extract.status, o.frameCount == 0 || endsShort ? 1 : 0) << said;
            if (o.frameCount == 0) {
                EXPECT_TRUE(contains(said, "framesift-cli: " + file + ": holds no frame")) << said;
            } else if (endsShort) {
                EXPECT_TRUE(contains(said, "framesift-cli: " + file + ": frame ")) << said;
                EXPECT_TRUE(contains(said, " could not be decoded")) << said;
            } else if (o.skipped > 0) {
                EXPECT_TRUE(contains(said, file + ": " + std::to_string(o.skipped) + " damaged picture")) << said;
            }
        }
        for (const fs::path& p : pictures) {
            ASSERT_TRUE(p.filename().string().starts_with("Frame") && p.extension() == ".bmp") << "stray " << p;
            // A BMP's own header gives its size; the file must hold all of it.
            const Bytes b = readFile(p);
            ASSERT_GE(b.size(), 54u) << p;
            const std::uint32_t declared = std::uint8_t(b[2]) | std::uint8_t(b[3]) << 8 | std::uint8_t(b[4]) << 16 |
                                           std::uint32_t(std::uint8_t(b[5])) << 24;
            EXPECT_EQ(b.size(), declared) << p;
        }
    }

    const test::ScratchDir scratch_;
    const fs::path dir_ = scratch_.path();
};

// The front-loaded copy of the MP4, made as users make it with ffmpeg.
fs::path faststartMp4(const fs::path& dir) {
    const fs::path out = dir / "faststart.mp4";
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i '" + mediaPath("h264_bframes.mp4") +
                            "' -c copy -movflags +faststart '" + out.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return out;
}

// Random damage, source by source: bursts of random bytes anywhere, bursts near
// the start and end only (headers and indexes), and zeroed ranges.
class DamagedSource : public DamagedMedia, public testing::WithParamInterface<const char*> {};

TEST_P(DamagedSource, AtRandomPlaces) {
    const std::string source = GetParam();
    const Bytes good = readFile(mediaPath(source));
    std::vector<Row> bursts, edges, zeroed;
    for (unsigned seed = 1; seed <= 6; ++seed)
        bursts.push_back({source + " burst seed " + std::to_string(seed),
                          put("burst" + std::to_string(seed) + "_" + source, overwriteBursts(good, seed)),
                          Expect::Either});
    for (unsigned seed = 201; seed <= 206; ++seed)
        edges.push_back({source + " header burst seed " + std::to_string(seed),
                         put("edge" + std::to_string(seed) + "_" + source, overwriteBursts(good, seed, 2048)),
                         Expect::Either});
    for (unsigned seed = 101; seed <= 103; ++seed)
        zeroed.push_back({source + " zeroed seed " + std::to_string(seed),
                          put("zeroed" + std::to_string(seed) + "_" + source, zeroRanges(good, seed)), Expect::Either});
    check("random bursts, " + source, bursts);
    check("bursts in headers and indexes, " + source, edges);
    check("zeroed ranges, " + source, zeroed);
}

INSTANTIATE_TEST_SUITE_P(Media, DamagedSource, testing::ValuesIn(kSources), [](const auto& info) {
    std::string name = info.param;
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

// Cut short: the frames before the cut that decode come out, or the file is
// refused when what is left holds no index.
TEST_F(DamagedMedia, Truncated) {
    std::vector<Row> rows;
    for (const char* source : kSources) {
        const Bytes good = readFile(mediaPath(source));
        for (const int percent : {5, 50, 90}) {
            // Where an MP4's index is at its end, every cut before it leaves none.
            const bool mp4WithoutIndex = std::string(source).ends_with(".mp4");
            rows.push_back({std::string(source) + " cut at " + std::to_string(percent) + "%",
                            put("cut" + std::to_string(percent) + "_" + source, good.substr(0, good.size() * percent / 100)),
                            mp4WithoutIndex ? Expect::Refused : Expect::Either});
        }
    }
    // MP4, index at the end: cut inside the index, and just after it (nothing lost).
    const Bytes mp4 = readFile(mediaPath("h264_bframes.mp4"));
    const std::size_t moov = mp4Box(mp4, "moov");
    ASSERT_NE(moov, Bytes::npos);
    ASSERT_GT(moov, mp4Box(mp4, "mdat")) << "the test MP4 is expected to carry its index at the end";
    rows.push_back({"mp4 cut inside its index", put("cut_in_moov.mp4", mp4.substr(0, moov + 40)), Expect::Refused});
    rows.push_back({"mp4 cut right before its index", put("cut_before_moov.mp4", mp4.substr(0, moov)), Expect::Refused});
    // MP4, index up front: any cut in the pictures opens with all 50 frames indexed
    // and delivers those before the cut.
    const Bytes front = readFile(faststartMp4(dir_));
    const std::size_t mdat = mp4Box(front, "mdat");
    ASSERT_LT(mp4Box(front, "moov"), mdat);
    rows.push_back({"faststart mp4 cut right after its index", put("fs_cut_mdat0.mp4", front.substr(0, mdat + 8)),
                    Expect::SomeFrames});
    for (const int percent : {30, 70, 99})
        rows.push_back({"faststart mp4 cut at " + std::to_string(percent) + "% of its pictures",
                        put("fs_cut" + std::to_string(percent) + ".mp4",
                            front.substr(0, mdat + (front.size() - mdat) * percent / 100)),
                        Expect::SomeFrames});
    rows.push_back({"faststart mp4 whole", put("fs_whole.mp4", front), Expect::AllFrames, "", 50});
    check("truncated", rows);
}

// Headers that lie: sizes no picture should have, and frame counts that are wrong.
TEST_F(DamagedMedia, LyingHeaders) {
    std::vector<Row> rows;
    // A raw video header of a few bytes claiming pictures of a quarter of a
    // gigapixel (within what libavutil allows) and of 4 gigapixels (beyond it).
    const Bytes frame = "FRAME\n" + Bytes(96 * 64 * 3 / 2, '\x80');
    rows.push_back({"y4m claiming 16000x16000",
                    put("huge.y4m", "YUV4MPEG2 W16000 H16000 F25:1 Ip A1:1 C420jpeg\n" + frame), Expect::Refused,
                    "16000x16000 are larger than"});
    rows.push_back({"y4m claiming 65535x65535",
                    put("huger.y4m", "YUV4MPEG2 W65535 H65535 F25:1 Ip A1:1 C420jpeg\n" + frame), Expect::Refused});
    // Motion JPEG whose every picture claims 16000x16000 while the container says
    // 96x64: each picture is refused by the decoder and skipped, none is built.
    rows.push_back({"mjpeg pictures claiming 16000x16000",
                    put("huge_mjpeg.mov", claimJpegSize(readFile(mediaPath("mjpeg.mov")), 16000, 16000)),
                    Expect::SomeFrames});
    // AVI headers giving the frame count: the index counts the frames there are.
    const Bytes avi = readFile(mediaPath("mpeg4.avi"));
    for (const std::uint32_t claimed : {0u, 3u, 5000u, 0xFFFFFFFFu}) {
        Bytes b = avi;
        putLe32(b, b.find("avih") + 8 + 16, claimed);  // total frames
        putLe32(b, b.find("strh") + 8 + 32, claimed);  // the video stream's length
        rows.push_back({"avi header claiming " + std::to_string(claimed) + " frames",
                        put("count" + std::to_string(claimed) + ".avi", b), Expect::AllFrames, "", 50});
    }
    // An MP4 whose track and movie headers claim ten times its length.
    Bytes mp4 = readFile(mediaPath("h264_bframes.mp4"));
    for (const char* box : {"mvhd", "tkhd", "mdhd"}) {
        const std::size_t at = mp4.find(box);
        ASSERT_NE(at, Bytes::npos);
        // version 0: flags, creation, modification, [track id, reserved for tkhd,] timescale/duration
        const std::size_t duration = at + 4 + 4 + 8 + (std::string(box) == "tkhd" ? 8 : 4);
        std::uint32_t d = std::uint32_t(std::uint8_t(mp4[duration])) << 24 | std::uint8_t(mp4[duration + 1]) << 16 |
                          std::uint8_t(mp4[duration + 2]) << 8 | std::uint8_t(mp4[duration + 3]);
        d *= 10;
        for (int i = 0; i < 4; ++i) mp4[duration + std::size_t(i)] = char(d >> (24 - 8 * i));
    }
    rows.push_back({"mp4 headers claiming ten times the duration", put("long_claim.mp4", mp4), Expect::AllFrames, "", 50});
    check("lying headers", rows);
}

// What is not a video at all, and a file changing under the open video.
TEST_F(DamagedMedia, NotAVideoAndChangedWhileOpen) {
    std::vector<Row> rows;
    rows.push_back({"empty file", put("empty.mp4", ""), Expect::Refused});
    rows.push_back({"only a container's signature", put("sig.mkv", Bytes("\x1A\x45\xDF\xA3", 4)), Expect::Refused});
    fs::create_directories(dir_ / "folder.mp4");
    rows.push_back({"a folder given as the video", dir_ / "folder.mp4", Expect::Refused, "a folder"});
    rows.push_back({"no such file", dir_ / "missing.mp4", Expect::Refused});
    // The test media are smaller than what the engine reads ahead; these are not.
    const fs::path large = dir_ / "large_src";
    fs::create_directories(large);
    for (const char* name : {"large.mkv", "large.mp4"}) {
        const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 "
                                "-c:v libx264 -preset ultrafast -g 25 -movflags +faststart '" +
                                (large / name).string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    for (const std::string& source : {mediaPath("h264_bframes.mkv"), mediaPath("mpeg2.mpg"), mediaPath("h264_bframes.mp4"),
                                     (large / "large.mkv").string(), (large / "large.mp4").string()}) {
        const Bytes good = readFile(source);
        const std::string name = fs::path(source).filename().string();
        const int frames = name.starts_with("large") ? 100 : 50;
        rows.push_back({name + " truncated to half while open", put("half_" + name, good), Expect::SomeFrames, "", -1,
                        [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }});
        rows.push_back({name + " emptied while open", put("emptied_" + name, good), Expect::SomeFrames, "", -1,
                        [](const fs::path& f) { fs::resize_file(f, 0); }});
        rows.push_back({name + " deleted while open", put("deleted_" + name, good), Expect::AllFrames, "", frames,
                        [](const fs::path& f) { fs::remove(f); }});
    }
    check("not a video / changed while open", rows);
}

}  // namespace
