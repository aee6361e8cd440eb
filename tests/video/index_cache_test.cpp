// Frame tables kept between openings: a kept table is used for the very file it was
// made of and for nothing else, a damaged or foreign entry is made again, writers
// at the same time leave a whole entry, the folder keeps to its size by dropping
// the least recently used, and no cache trouble ever fails the table's making.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "video/index_cache.h"
#include "video/source_file.h"
#include "video/video_file.h"

using namespace framesift;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFormat = "matroska,webm";

std::string media(const std::string& name) { return std::string(FRAMESIFT_MEDIA_DIR) + "/" + name; }
constexpr int kStream = 0;

// A table with what a real one has: times that do not start at zero, frames
// without a container time, times out of order, and changes from one frame to the
// next that only fit 64 bits by wrapping.
FrameIndex tableOf(int frames, int salt) {
    std::vector<FrameIndex::Entry> entries;
    for (int i = 0; i < frames; ++i) {
        FrameIndex::Entry e;
        e.ticks = std::int64_t(i) * 1001 + salt;
        if (i % 7 != 3) e.pts = 90000 + std::int64_t(i) * 3003 - (i % 2 ? 6006 : 0) + salt;
        e.key = i % 12 == 0;
        entries.push_back(e);
    }
    if (frames > 4) {
        entries[frames - 2].pts = INT64_MAX;
        entries[frames - 1].pts = INT64_MIN;
    }
    return FrameIndex(std::move(entries), MediaTime(1, 90000 + salt), 30000, 1001);
}

testing::AssertionResult sameTable(const FrameIndex& a, const FrameIndex& b) {
    if (a.size() != b.size()) return testing::AssertionFailure() << a.size() << " frames against " << b.size();
    if (!(a.tick() == b.tick()) || a.rateNum() != b.rateNum() || a.rateDen() != b.rateDen() ||
        a.durationMs() != b.durationMs())
        return testing::AssertionFailure() << "tick, rate or duration differ";
    for (int i = 0; i < a.size(); ++i)
        if (a[i].pts != b[i].pts || a[i].ticks != b[i].ticks || a[i].key != b[i].key)
            return testing::AssertionFailure() << "frame " << i << " differs";
    return testing::AssertionSuccess();
}

std::vector<std::uint8_t> readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Sets a file's modification time to `secondsAgo` before now.
void setAge(const fs::path& p, int secondsAgo) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const timespec times[2] = {{0, UTIME_OMIT}, {now.tv_sec - secondsAgo, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

timespec modified(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mtim;
}

void setModified(const fs::path& p, timespec t) {
    const timespec times[2] = {{0, UTIME_OMIT}, t};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

class IndexCache : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) /
               ("index_cache_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        if (const char* old = std::getenv("XDG_CACHE_HOME")) oldCacheHome_ = old;
        setCacheHome((dir_ / "cache").string());
        setIndexCacheEnabled(true);
        setIndexCacheLimit(kDefaultIndexCacheLimit);
    }
    void TearDown() override {
        if (oldCacheHome_) setenv("XDG_CACHE_HOME", oldCacheHome_->c_str(), 1);
        else unsetenv("XDG_CACHE_HOME");
        setIndexCacheEnabled(true);
        setIndexCacheLimit(kDefaultIndexCacheLimit);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static void setCacheHome(const std::string& home) { setenv("XDG_CACHE_HOME", home.c_str(), 1); }
    fs::path folder() const { return dir_ / "cache" / "framesift"; }

    // A "video" of 3 MiB whose first, middle and last MiB differ, last changed an
    // hour ago: a file at rest, whose table may be kept.
    fs::path makeVideo(const std::string& name, unsigned seed = 1) const {
        std::vector<std::uint8_t> bytes(3 << 20);
        std::mt19937 random(seed);
        for (auto& b : bytes) b = std::uint8_t(random());
        const fs::path p = dir_ / name;
        writeBytes(p, bytes);
        setAge(p, 3600);
        return p;
    }

    // The table of `video` through the cache, made by a scan that counts its runs.
    FrameIndex table(const fs::path& video, int salt = 0, std::string_view format = kFormat, int stream = kStream,
                     const std::function<void()>& duringScan = {}) {
        SourceFile file(video.string());
        return cachedFrameTable(file, format, stream, [&] {
            ++scans;
            if (duringScan) duringScan();
            return tableOf(50, salt);
        });
    }

    std::vector<fs::path> entries() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder(), ec))
            if (e.path().extension() == ".frames") out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }

    FrameTableKey keyOf(const fs::path& video, std::string_view format = kFormat, int stream = kStream) const {
        SourceFile file(video.string());
        return {identifyVideo(file.descriptor(), video.string()), std::string(format), stream, frameTableLibraries()};
    }

    fs::path dir_;
    std::optional<std::string> oldCacheHome_;
    int scans = 0;
};

TEST_F(IndexCache, SecondLookIsReadBackWhole) {
    const fs::path video = makeVideo("a.mkv");
    EXPECT_TRUE(sameTable(table(video, 5), tableOf(50, 5)));
    EXPECT_EQ(scans, 1);
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].filename().string(), frameTableEntryName(keyOf(video)));

    // Read back, not scanned: a scan now would give another table.
    EXPECT_TRUE(sameTable(table(video, 9), tableOf(50, 5)));
    EXPECT_EQ(scans, 1);

    // Another track or another format is another table.
    EXPECT_TRUE(sameTable(table(video, 6, kFormat, kStream + 1), tableOf(50, 6)));
    EXPECT_TRUE(sameTable(table(video, 7, "mpegts"), tableOf(50, 7)));
    EXPECT_EQ(scans, 3);
    EXPECT_EQ(entries().size(), 3u);
}

TEST_F(IndexCache, TurnedOffScansEveryTimeAndKeepsNothing) {
    const fs::path video = makeVideo("a.mkv");
    setIndexCacheEnabled(false);
    table(video);
    table(video);
    EXPECT_EQ(scans, 2);
    EXPECT_FALSE(fs::exists(folder()));
}

// Each change must be seen by one part of the key: the others agree.
TEST_F(IndexCache, AnotherVersionOfTheFileIsScannedAgain) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
    } cases[] = {
        {"first MiB changed, size and time kept",
         [](const fs::path& p) {
             const timespec t = modified(p);
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(1000);
             f.put('x').put('y');
             f.close();
             setModified(p, t);
         }},
        {"last MiB changed, size and time kept",
         [](const fs::path& p) {
             const timespec t = modified(p);
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(std::streamoff(fs::file_size(p) - 10));
             f.put('x').put('y');
             f.close();
             setModified(p, t);
         }},
        {"touched", [](const fs::path& p) { setAge(p, 1800); }},
        {"replaced by a copy of the same bytes and time",
         [](const fs::path& p) {
             const fs::path copy = p.string() + ".new";
             fs::copy_file(p, copy);
             setModified(copy, modified(p));
             fs::rename(copy, p);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        scans = 0;
        const fs::path video = makeVideo("a.mkv");
        table(video, 1);
        c.change(video);
        EXPECT_TRUE(sameTable(table(video, 2), tableOf(50, 2)));
        EXPECT_EQ(scans, 2);
        // The new table took the old one's place (or, for another inode, is kept too).
        EXPECT_TRUE(sameTable(table(video, 3), tableOf(50, 2)));
        EXPECT_EQ(scans, 2);
    }
}

TEST_F(IndexCache, DamagedOrForeignEntryIsMadeAgain) {
    const struct {
        const char* name;
        std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>, const FrameTableKey&)> damage;
    } cases[] = {
        {"a byte changed", [](auto b, auto&) { b[b.size() / 2] ^= 0x10; return b; }},
        {"cut to half", [](auto b, auto&) { b.resize(b.size() / 2); return b; }},
        {"cut before the checksum's last byte", [](auto b, auto&) { b.pop_back(); return b; }},
        {"empty", [](auto, auto&) { return std::vector<std::uint8_t>(); }},
        {"bytes after the end", [](auto b, auto&) { b.push_back(0); return b; }},
        {"not an entry", [](auto, auto&) { return std::vector<std::uint8_t>(200, 'F'); }},
        {"another version's",
         [](auto, auto& key) { return encodeFrameTable(key, tableOf(50, 8), kFrameTableVersion + 1); }},
        {"another file's",
         [](auto, auto& key) {
             FrameTableKey other = key;
             other.file.modifiedNs -= 1;
             return encodeFrameTable(other, tableOf(50, 8));
         }},
        {"other libraries'",
         [](auto, auto& key) {
             FrameTableKey other = key;
             other.libraries += " (older)";
             return encodeFrameTable(other, tableOf(50, 8));
         }},
    };
    const fs::path video = makeVideo("a.mkv");
    const FrameTableKey key = keyOf(video);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scans = 0;
        fs::remove_all(folder());
        table(video, 1);
        ASSERT_EQ(entries().size(), 1u);
        const fs::path entry = entries()[0];
        writeBytes(entry, c.damage(readBytes(entry), key));

        EXPECT_TRUE(sameTable(table(video, 2), tableOf(50, 2)));
        EXPECT_EQ(scans, 2);
        // Written again whole.
        EXPECT_TRUE(decodeFrameTable(readBytes(entry), key).has_value());
        EXPECT_TRUE(sameTable(table(video, 3), tableOf(50, 2)));
        EXPECT_EQ(scans, 2);
    }
}

// Every way of damaging an entry is refused by the decoder alone, whatever byte
// or length: no damaged entry is taken for a table, none crashes the reading.
TEST_F(IndexCache, EveryCutAndEveryFlippedByteIsRefused) {
    const fs::path video = makeVideo("a.mkv");
    const FrameTableKey key = keyOf(video);
    const std::vector<std::uint8_t> good = encodeFrameTable(key, tableOf(50, 1));
    ASSERT_TRUE(decodeFrameTable(good, key).has_value());
    ASSERT_TRUE(sameTable(*decodeFrameTable(good, key), tableOf(50, 1)));
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(decodeFrameTable(std::span(good).first(n), key).has_value()) << "cut to " << n;
    for (std::size_t i = 0; i < good.size(); ++i) {
        std::vector<std::uint8_t> bad = good;
        bad[i] ^= 0x01;
        EXPECT_FALSE(decodeFrameTable(bad, key).has_value()) << "byte " << i;
    }
}

// A file that changes while it is scanned may give a table of neither version.
TEST_F(IndexCache, FileChangedDuringTheScanLeavesNoTable) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
    } cases[] = {
        {"written to",
         [](const fs::path& p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(10);
             f.put('x');
         }},
        {"grown", [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "more"; }},
        // Changed twice within one tick of the file system's clock: the time alone
        // would not tell. Here the change falls within the hashed first MiB.
        {"written to, time put back",
         [](const fs::path& p) {
             const timespec t = modified(p);
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(10);
             f.put('x');
             f.close();
             setModified(p, t);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        const fs::path video = makeVideo("a.mkv");
        scans = 0;
        table(video, 1, kFormat, kStream, [&] { c.change(video); });
        EXPECT_TRUE(entries().empty());
        table(video, 2);
        EXPECT_EQ(scans, 2);
    }
}

// A file changed a moment ago may change again within the same tick of its file
// system's clock, unseen: its table is made but not kept until it has settled.
TEST_F(IndexCache, FileJustWrittenIsNotKeptYet) {
    const fs::path video = makeVideo("a.mkv");
    setAge(video, 0);
    table(video, 1);
    table(video, 1);
    EXPECT_EQ(scans, 2);
    EXPECT_TRUE(entries().empty());
    setAge(video, 60);
    table(video, 1);
    table(video, 1);
    EXPECT_EQ(scans, 3);
    EXPECT_EQ(entries().size(), 1u);
}

TEST_F(IndexCache, WritersAtOnceLeaveOneWholeEntry) {
    const fs::path video = makeVideo("a.mkv");
    const FrameTableKey key = keyOf(video);
    const FrameIndex expected = tableOf(50, 4);
    auto lookAndCheck = [&] {
        SourceFile file(video.string());
        return sameTable(cachedFrameTable(file, kFormat, kStream, [&] { return tableOf(50, 4); }), expected);
    };
    // Threads of one process, all missing at once.
    for (int round = 0; round < 10; ++round) {
        fs::remove_all(folder());
        constexpr int kThreads = 6;
        std::latch start(kThreads);
        std::atomic<int> good{0};
        {
            std::vector<std::jthread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&] {
                    start.arrive_and_wait();
                    if (lookAndCheck()) ++good;
                });
        }
        EXPECT_EQ(good, kThreads);
        ASSERT_EQ(entries().size(), 1u);
        EXPECT_TRUE(decodeFrameTable(readBytes(entries()[0]), key).has_value());
    }
    // Processes, each removing the entry and making it again while the others read it.
    std::vector<pid_t> children;
    for (int c = 0; c < 4; ++c) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int round = 0; round < 20; ++round) {
                if (round % 2) fs::remove(folder() / frameTableEntryName(key));
                ok = lookAndCheck() && ok;
            }
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_TRUE(decodeFrameTable(readBytes(entries()[0]), key).has_value());
    // No temporary file left behind.
    for (const auto& e : fs::directory_iterator(folder()))
        EXPECT_EQ(e.path().extension(), ".frames") << e.path();
}

TEST_F(IndexCache, OverItsLimitTheLeastRecentlyUsedGo) {
    const fs::path a = makeVideo("a.mkv", 1), b = makeVideo("b.mkv", 2), c = makeVideo("c.mkv", 3),
                   d = makeVideo("d.mkv", 4);
    const std::string nameA = frameTableEntryName(keyOf(a)), nameB = frameTableEntryName(keyOf(b)),
                      nameC = frameTableEntryName(keyOf(c)), nameD = frameTableEntryName(keyOf(d));
    table(a);
    table(b);
    table(c);
    ASSERT_EQ(entries().size(), 3u);
    const auto entrySize = fs::file_size(folder() / nameA);
    setIndexCacheLimit(3 * entrySize + entrySize / 2);
    // Kept in this order, as far apart as the file system's clock cannot blur.
    setAge(folder() / nameA, 300);
    setAge(folder() / nameB, 200);
    setAge(folder() / nameC, 100);
    // Not ours: stays whatever the limit.
    writeBytes(folder() / "notes.txt", std::vector<std::uint8_t>(entrySize * 4, 'n'));

    table(a);  // used: now the most recent
    EXPECT_EQ(scans, 3);
    table(d);  // one too many: b was used longest ago
    std::vector<fs::path> expected = {folder() / nameA, folder() / nameC, folder() / nameD};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(), expected);
    EXPECT_TRUE(fs::exists(folder() / "notes.txt"));

    // An entry larger than the whole limit is not kept.
    setIndexCacheLimit(entrySize / 2);
    table(b);
    EXPECT_TRUE(entries().empty());
}

TEST_F(IndexCache, FolderThatCannotBeWrittenStillGivesTheTable) {
    const fs::path video = makeVideo("a.mkv");
    const fs::path aFile = dir_ / "a-file";
    writeBytes(aFile, {1, 2, 3});
    const struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"cache home is a file", [&] { setCacheHome(aFile.string()); }},
        {"cache folder is a file",
         [&] {
             fs::create_directories(dir_ / "cache");
             writeBytes(folder(), {1});
         }},
        {"cache folder under a file", [&] { setCacheHome((aFile / "cache").string()); }},
        {"cache home where no folder can be made", [&] { setCacheHome("/proc/framesift-test-cache"); }},
        {"the entry's name taken by a folder",
         [&] { fs::create_directories(folder() / frameTableEntryName(keyOf(video)) / "inside"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "cache");
        setCacheHome((dir_ / "cache").string());
        c.arrange();
        scans = 0;
        EXPECT_TRUE(sameTable(table(video, 1), tableOf(50, 1)));
        EXPECT_TRUE(sameTable(table(video, 1), tableOf(50, 1)));
        EXPECT_EQ(scans, 2);
    }
    EXPECT_EQ(readBytes(aFile), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(IndexCache, ScanFailureIsTheScansOwn) {
    const fs::path video = makeVideo("a.mkv");
    SourceFile file(video.string());
    EXPECT_THROW(cachedFrameTable(file, kFormat, kStream, []() -> FrameIndex { throw std::runtime_error("scan"); }),
                 std::runtime_error);
    EXPECT_TRUE(entries().empty());
}

// An opening reads the kept table instead of scanning: one made shorter by hand
// shows in the frame count, with or without a cancel flag (which indexes on a
// thread of its own).
TEST_F(IndexCache, OpeningUsesTheKeptTable) {
    const fs::path video = dir_ / "clip.mkv";
    fs::copy_file(media("h264_bframes.mkv"), video);
    setAge(video, 3600);
    VideoFile v;
    ASSERT_TRUE(v.OpenFile(video.string()));
    const int frames = v.FrameCount();
    ASSERT_GT(frames, 3);
    ASSERT_EQ(entries().size(), 1u);
    const FrameTableKey key = keyOf(video, "matroska,webm", 0);
    const std::optional<FrameIndex> kept = decodeFrameTable(readBytes(entries()[0]), key);
    ASSERT_TRUE(kept.has_value());
    ASSERT_EQ(kept->size(), frames);
    const std::vector<FrameIndex::Entry> firstThree = {(*kept)[0], (*kept)[1], (*kept)[2]};
    writeBytes(entries()[0],
               encodeFrameTable(key, FrameIndex(firstThree, kept->tick(), kept->rateNum(), kept->rateDen())));

    std::atomic<bool> cancel{false};
    for (const std::atomic<bool>* flag : std::initializer_list<const std::atomic<bool>*>{nullptr, &cancel}) {
        SCOPED_TRACE(flag ? "with a cancel flag" : "without");
        ASSERT_TRUE(v.OpenFile(video.string(), flag));
        EXPECT_EQ(v.FrameCount(), 3);
    }
    setIndexCacheEnabled(false);
    ASSERT_TRUE(v.OpenFile(video.string()));
    EXPECT_EQ(v.FrameCount(), frames);
}

TEST_F(IndexCache, OpeningWithACacheFolderThatCannotBeWritten) {
    const fs::path video = dir_ / "clip.mkv";
    fs::copy_file(media("h264_bframes.mkv"), video);
    setAge(video, 3600);
    setIndexCacheEnabled(false);
    VideoFile v;
    ASSERT_TRUE(v.OpenFile(video.string()));
    const int frames = v.FrameCount();

    setIndexCacheEnabled(true);
    const fs::path aFile = dir_ / "a-file";
    writeBytes(aFile, {1});
    setCacheHome(aFile.string());
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(v.OpenFile(video.string()));
        EXPECT_EQ(v.FrameCount(), frames);
        EXPECT_FALSE(v.ReadFrame().empty());
    }
}

// Run by ctest, no test of the suite keeps tables in the user's own cache folder.
TEST(IndexCacheFolder, TestsKeepTablesInTheBuildTree) {
    const std::string build = fs::path(FRAMESIFT_MEDIA_DIR).parent_path().string() + "/";
    const char* cache = std::getenv("XDG_CACHE_HOME");
    ASSERT_NE(cache, nullptr);
    EXPECT_TRUE(std::string(cache).starts_with(build)) << cache;
}

TEST(IndexCacheFolder, AsTheBaseDirectoryRulesSay) {
    const std::optional<std::string> oldXdg =
        std::getenv("XDG_CACHE_HOME") ? std::optional<std::string>(std::getenv("XDG_CACHE_HOME")) : std::nullopt;
    const std::optional<std::string> oldHome =
        std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    setenv("HOME", "/home/someone", 1);
    const struct {
        const char* xdg;  // nullptr: unset
        const char* folder;
    } cases[] = {
        {"/scratch/cache", "/scratch/cache/framesift"},
        {nullptr, "/home/someone/.cache/framesift"},
        {"", "/home/someone/.cache/framesift"},
        {"relative/cache", "/home/someone/.cache/framesift"},
    };
    for (const auto& c : cases) {
        if (c.xdg) setenv("XDG_CACHE_HOME", c.xdg, 1);
        else unsetenv("XDG_CACHE_HOME");
        EXPECT_EQ(indexCacheFolder(), c.folder) << (c.xdg ? c.xdg : "(unset)");
    }
    if (oldXdg) setenv("XDG_CACHE_HOME", oldXdg->c_str(), 1);
    else unsetenv("XDG_CACHE_HOME");
    if (oldHome) setenv("HOME", oldHome->c_str(), 1);
    else unsetenv("HOME");
}

}  // namespace
