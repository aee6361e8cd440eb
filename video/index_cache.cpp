#include "video/index_cache.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <tuple>

#include <ffms.h>

#include "export/atomic_file.h"
#include "video/source_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
}

namespace framesift {

namespace {

std::atomic<bool> gEnabled{true};
std::atomic<std::uint64_t> gLimit{kDefaultIndexCacheLimit};

constexpr char kMagic[8] = {'F', 'S', 'F', 'T', 'A', 'B', 'L', '\n'};
constexpr std::string_view kEntrySuffix = ".frames";
// No kept table is near this; anything larger in the folder is not read.
constexpr std::uint64_t kLargestEntry = std::uint64_t(256) << 20;
constexpr std::uint32_t kLongestText = 4096;

// A file changed twice within one tick of its file system's clock shows the same
// modification time after both changes: a table made between them would be taken
// for the second version's. File systems stamp times in ticks of up to 2 s (FAT;
// ext4 and XFS a few ms), so a file changed less than that before the scan
// started gets its table made but not kept.
constexpr long long kSettledNs = 2'000'000'000LL;

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    return av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), UINT32_MAX, bytes.data(), bytes.size()) ^ UINT32_MAX;
}

// ---- The entry's bytes: little-endian integers, texts after their length,
// frames as the changes from the frame before, zigzag LEB128.

class Out {
public:
    void u8(std::uint8_t v) { bytes_.push_back(v); }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(std::uint8_t(v >> (8 * i)));
    }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) u8(std::uint8_t(v >> (8 * i)));
    }
    void text(std::string_view s) {
        u32(std::uint32_t(s.size()));
        bytes_.insert(bytes_.end(), s.begin(), s.end());
    }
    void varint(std::uint64_t v) {
        for (; v >= 0x80; v >>= 7) u8(std::uint8_t(v | 0x80));
        u8(std::uint8_t(v));
    }
    // A signed change, small either way: zigzag, so that -1 takes one byte.
    void change(std::int64_t from, std::int64_t to) {
        const std::int64_t d = std::int64_t(std::uint64_t(to) - std::uint64_t(from));
        varint((std::uint64_t(d) << 1) ^ std::uint64_t(d >> 63));
    }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads what Out wrote; every read says whether the bytes held it.
class In {
public:
    explicit In(std::span<const std::uint8_t> bytes) : p_(bytes) {}
    std::size_t left() const { return p_.size(); }
    bool u8(std::uint8_t& v) {
        if (p_.empty()) return false;
        v = p_[0];
        p_ = p_.subspan(1);
        return true;
    }
    bool u32(std::uint32_t& v) {
        if (p_.size() < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t(p_[i]) << (8 * i);
        p_ = p_.subspan(4);
        return true;
    }
    bool u64(std::uint64_t& v) {
        if (p_.size() < 8) return false;
        v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t(p_[i]) << (8 * i);
        p_ = p_.subspan(8);
        return true;
    }
    bool i64(std::int64_t& v) {
        std::uint64_t u = 0;
        if (!u64(u)) return false;
        v = std::int64_t(u);
        return true;
    }
    bool i32(int& v) {
        std::uint32_t u = 0;
        if (!u32(u)) return false;
        v = int(std::int32_t(u));
        return true;
    }
    bool text(std::string& s) {
        std::uint32_t n = 0;
        if (!u32(n) || n > kLongestText || n > p_.size()) return false;
        s.assign(reinterpret_cast<const char*>(p_.data()), n);
        p_ = p_.subspan(n);
        return true;
    }
    bool varint(std::uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            std::uint8_t b = 0;
            if (!u8(b)) return false;
            if (shift == 63 && b > 1) return false;  // more than 64 bits
            v |= std::uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    }
    bool change(std::int64_t from, std::int64_t& to) {
        std::uint64_t z = 0;
        if (!varint(z)) return false;
        const std::uint64_t d = (z >> 1) ^ (~(z & 1) + 1);
        to = std::int64_t(std::uint64_t(from) + d);
        return true;
    }

private:
    std::span<const std::uint8_t> p_;
};

enum FrameFlags : std::uint8_t { kKey = 1, kHasPts = 2 };

void writeKey(Out& out, const FrameTableKey& key) {
    out.u64(key.file.device);
    out.u64(key.file.inode);
    out.u64(std::uint64_t(key.file.size));
    out.u64(std::uint64_t(key.file.modifiedNs));
    out.text(key.file.sha256);
    out.text(key.format);
    out.u32(std::uint32_t(key.stream));
    out.text(key.libraries);
}

bool readKey(In& in, FrameTableKey& key) {
    std::int64_t size = 0, modified = 0;
    return in.u64(key.file.device) && in.u64(key.file.inode) && in.i64(size) && in.i64(modified) &&
           in.text(key.file.sha256) && in.text(key.format) && in.i32(key.stream) && in.text(key.libraries) &&
           (key.file.size = size, key.file.modifiedNs = modified, true);
}

// ---- The folder

long long nowNs() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

// Makes `folder` and the folders above it that are missing, private to the user
// as the base directory rules ask of a cache folder. Whether it is a folder now.
bool makeFolder(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isEntryName(std::string_view name) {
    if (!name.ends_with(kEntrySuffix)) return false;
    name.remove_suffix(kEntrySuffix.size());
    return !name.empty() && name.find_first_not_of("0123456789abcdef-") == std::string_view::npos;
}

// Removes the least recently used entries (the oldest modification times: a use
// touches its entry) until the rest take no more than the limit. Only entries
// and the temporary files of writes that never finished are removed: the folder
// may hold other files, which are not ours to remove.
void evict(const std::string& folder) {
    namespace fs = std::filesystem;
    removeStaleTemporaryFiles(folder, std::chrono::system_clock::now() - std::chrono::hours(1));
    struct Entry {
        long long usedNs;
        std::string name;
        std::uint64_t size;
    };
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        const std::string name = item.path().filename().string();
        if (!isEntryName(name)) continue;
        struct stat st {};
        if (::lstat(item.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const long long used = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        entries.push_back({used, name, std::uint64_t(st.st_size)});
        total += std::uint64_t(st.st_size);
    }
    const std::uint64_t limit = gLimit.load();
    if (total <= limit) return;
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return std::tie(a.usedNs, a.name) < std::tie(b.usedNs, b.name); });
    for (const Entry& e : entries) {
        if (total <= limit) break;
        // Another process may have removed or replaced it meanwhile: either way it
        // no longer counts here.
        ::unlink((folder + "/" + e.name).c_str());
        total -= e.size;
    }
}

// The entry's table when it is there and is one of this file.
std::optional<FrameIndex> readEntry(const std::string& path, const FrameTableKey& key) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > kLargestEntry)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(std::size_t(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += std::size_t(n);
    }
    std::optional<FrameIndex> table = decodeFrameTable(bytes, key);
    // Used now: the last to go when the folder is over its limit.
    if (table) ::futimens(fd, nullptr);
    return table;
}

struct Lookup {
    FrameTableKey key;
    std::string folder, entry;
    bool settled = false;  // whether a table made now may be kept
    std::optional<FrameIndex> table;
};

std::optional<Lookup> lookUp(const SourceFile& file, std::string_view format, int stream) {
    struct stat st {};
    // A block device has no size or time that would tell of a change.
    if (::fstat(file.descriptor(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    Lookup look;
    look.folder = indexCacheFolder();
    if (look.folder.empty()) return std::nullopt;
    const long long started = nowNs();
    look.key = {identifyVideo(file.descriptor(), file.path()), std::string(format), stream, frameTableLibraries()};
    look.settled = look.key.file.modifiedNs <= started - kSettledNs;
    look.entry = look.folder + "/" + frameTableEntryName(look.key);
    look.table = readEntry(look.entry, look.key);
    return look;
}

void keep(const Lookup& look, const SourceFile& file, const FrameIndex& table) {
    if (!look.settled) return;
    // Changed while it was scanned: the table may hold some of either version.
    if (identifyVideo(file.descriptor(), file.path()) != look.key.file) return;
    if (!makeFolder(look.folder)) return;
    writeFileAtomically(look.entry, encodeFrameTable(look.key, table));
    evict(look.folder);
}

}  // namespace

void setIndexCacheEnabled(bool enabled) { gEnabled = enabled; }
bool indexCacheEnabled() { return gEnabled; }
void setIndexCacheLimit(std::uint64_t bytes) { gLimit = bytes; }

std::string indexCacheFolder() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') return std::string(xdg) + "/framesift";
    const std::string home = homeFolder();
    return home.empty() ? std::string() : home + "/.cache/framesift";
}

std::string frameTableLibraries() {
    char text[96];
    std::snprintf(text, sizeof text, "ffms2 %d, libavformat %u, libavcodec %u", FFMS_GetVersion(), avformat_version(),
                  avcodec_version());
    return text;
}

std::string frameTableEntryName(const FrameTableKey& key) {
    const auto format = std::span(reinterpret_cast<const std::uint8_t*>(key.format.data()), key.format.size());
    char name[80];
    std::snprintf(name, sizeof name, "%llx-%llx-%x-%08x", (unsigned long long)key.file.device, (unsigned long long)key.file.inode, unsigned(key.stream),
                  unsigned(crc32(format)));
    return name + std::string(kEntrySuffix);
}

std::vector<std::uint8_t> encodeFrameTable(const FrameTableKey& key, const FrameIndex& table, std::uint32_t version) {
    Out out;
    for (char c : kMagic) out.u8(std::uint8_t(c));
    out.u32(version);
    writeKey(out, key);
    out.u64(std::uint64_t(table.tick().num()));
    out.u64(std::uint64_t(table.tick().den()));
    out.u32(std::uint32_t(table.rateNum()));
    out.u32(std::uint32_t(table.rateDen()));
    out.u32(std::uint32_t(table.size()));
    std::int64_t ticks = 0, pts = 0;
    for (int i = 0; i < table.size(); ++i) {
        const FrameIndex::Entry& e = table[i];
        out.u8(std::uint8_t((e.key ? kKey : 0) | (e.pts ? kHasPts : 0)));
        out.change(ticks, e.ticks);
        ticks = e.ticks;
        if (e.pts) {
            out.change(pts, *e.pts);
            pts = *e.pts;
        }
    }
    out.u32(crc32(out.bytes()));
    return std::move(out.bytes());
}

std::optional<FrameIndex> decodeFrameTable(std::span<const std::uint8_t> bytes, const FrameTableKey& key) {
    if (bytes.size() < sizeof kMagic + 8) return std::nullopt;
    const auto body = bytes.first(bytes.size() - 4);
    In trailer(bytes.last(4));
    std::uint32_t sum = 0;
    if (!trailer.u32(sum) || sum != crc32(body)) return std::nullopt;
    if (!std::equal(std::begin(kMagic), std::end(kMagic), body.begin(),
                    [](char m, std::uint8_t b) { return std::uint8_t(m) == b; }))
        return std::nullopt;
    In in(body.subspan(sizeof kMagic));
    std::uint32_t version = 0;
    if (!in.u32(version) || version != kFrameTableVersion) return std::nullopt;
    FrameTableKey theirs;
    if (!readKey(in, theirs) || theirs != key) return std::nullopt;

    std::int64_t tickNum = 0, tickDen = 0;
    int rateNum = 0, rateDen = 0;
    std::uint32_t count = 0;
    if (!in.i64(tickNum) || !in.i64(tickDen) || !in.i32(rateNum) || !in.i32(rateDen) || !in.u32(count))
        return std::nullopt;
    if (tickNum <= 0 || tickDen <= 0 || rateNum < 0 || rateDen <= 0) return std::nullopt;
    // Each frame takes two bytes at the least.
    if (count > INT_MAX || count > in.left() / 2) return std::nullopt;
    std::vector<FrameIndex::Entry> frames(count);
    std::int64_t ticks = 0, pts = 0;
    for (FrameIndex::Entry& e : frames) {
        std::uint8_t flags = 0;
        if (!in.u8(flags) || (flags & ~(kKey | kHasPts)) || !in.change(ticks, ticks)) return std::nullopt;
        e.ticks = ticks;
        e.key = flags & kKey;
        if (flags & kHasPts) {
            if (!in.change(pts, pts)) return std::nullopt;
            e.pts = pts;
        }
    }
    if (in.left() != 0) return std::nullopt;
    return FrameIndex(std::move(frames), MediaTime(tickNum, tickDen), rateNum, rateDen);
}

FrameIndex cachedFrameTable(const SourceFile& file, std::string_view format, int stream,
                            const std::function<FrameIndex()>& compute) {
    if (!indexCacheEnabled()) return compute();
    std::optional<Lookup> look;
    try {
        look = lookUp(file, format, stream);
    } catch (...) {
        // The file cannot be read for its identity, memory ran short: the scan
        // will say what is wrong, if anything is.
    }
    if (look && look->table) return std::move(*look->table);
    FrameIndex table = compute();
    if (look) {
        try {
            keep(*look, file, table);
        } catch (...) {
            // A folder that cannot be written (read-only, full, not ours): the
            // table stays this opening's.
        }
    }
    return table;
}

}  // namespace framesift
