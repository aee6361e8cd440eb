#include "video/quick_frame_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <numeric>
#include <span>

#include "video/source_file.h"
#include "video/video_errors.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace framesift {
namespace quick {

namespace {

// No container table is trusted to size an allocation: counts are checked against
// the bytes that hold them, and these bound what a sane file has.
constexpr uint64_t kMaxSamples = 50'000'000;         // 23 days at 25 frames a second
constexpr uint64_t kMaxMovieBox = 512ull << 20;      // the moov of a day-long film is a few dozen MB
constexpr uint64_t kMaxMatroskaHeader = 64ull << 20;  // Info and Tracks
constexpr int kMaxDepth = 8;

// ---- Reading big-endian fields from bytes in memory ------------------------

class Cursor {
public:
    explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
    std::size_t left() const { return bytes_.size() - at_; }
    bool skip(std::size_t n) {
        if (!ok_ || n > left()) return ok_ = false;
        at_ += n;
        return true;
    }
    uint64_t be(int n) {
        if (!ok_ || std::size_t(n) > left()) {
            ok_ = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | bytes_[at_ + i];
        at_ += std::size_t(n);
        return v;
    }
    uint32_t u32() { return uint32_t(be(4)); }
    uint64_t u64() { return be(8); }
    std::span<const uint8_t> rest() const { return bytes_.subspan(at_); }

private:
    std::span<const uint8_t> bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// ---- MP4 boxes ------------------------------------------------------------

struct Box {
    uint32_t type = 0;
    std::span<const uint8_t> body;
};

// The boxes directly inside `bytes`; nothing when one does not fit.
std::optional<std::vector<Box>> boxesIn(std::span<const uint8_t> bytes) {
    std::vector<Box> boxes;
    Cursor c(bytes);
    while (c.left() > 0) {
        const std::size_t start = bytes.size() - c.left();
        uint64_t size = c.u32();
        const uint32_t type = c.u32();
        if (!c.ok()) return std::nullopt;
        std::size_t header = 8;
        if (size == 1) {
            size = c.u64();
            header = 16;
            if (!c.ok()) return std::nullopt;
        } else if (size == 0) {
            size = bytes.size() - start;  // to the end of the parent
        }
        if (size < header || size > bytes.size() - start) return std::nullopt;
        boxes.push_back({type, bytes.subspan(start + header, std::size_t(size) - header)});
        c = Cursor(bytes);
        c.skip(start + std::size_t(size));
    }
    return boxes;
}

// The one box of `type` among `boxes`; nothing when absent or there twice.
std::optional<Box> only(const std::vector<Box>& boxes, uint32_t type) {
    std::optional<Box> found;
    for (const Box& b : boxes) {
        if (b.type != type) continue;
        if (found) return std::nullopt;
        found = b;
    }
    return found;
}
bool has(const std::vector<Box>& boxes, uint32_t type) {
    return std::any_of(boxes.begin(), boxes.end(), [&](const Box& b) { return b.type == type; });
}
// Whether none of `types` is there twice: a second table the demuxer may read
// after the first, or instead of it.
bool noneTwice(const std::vector<Box>& boxes, std::initializer_list<uint32_t> types) {
    for (uint32_t t : types)
        if (std::count_if(boxes.begin(), boxes.end(), [&](const Box& b) { return b.type == t; }) > 1) return false;
    return true;
}

// A full box's version, its flags skipped.
int version(Cursor& c) {
    const int v = int(c.be(1));
    c.skip(3);
    return v;
}

// A time scale at the place mvhd and mdhd keep it.
std::optional<uint32_t> timeScale(const Box& header) {
    Cursor c(header.body);
    const int v = version(c);
    c.skip(v == 1 ? 16 : 8);  // creation and modification times
    const uint32_t scale = c.u32();
    if (!c.ok() || v > 1 || scale == 0) return std::nullopt;
    return scale;
}

struct Run {
    uint32_t count;
    uint32_t value;
};

// A table of (count, value) pairs: stts and ctts. Its entries must fit the box.
std::optional<std::vector<Run>> runs(const Box& box) {
    Cursor c(box.body);
    version(c);
    const uint32_t entries = c.u32();
    if (!c.ok() || uint64_t(entries) * 8 > c.left()) return std::nullopt;
    std::vector<Run> out(entries);
    for (Run& r : out) {
        r.count = c.u32();
        r.value = c.u32();
    }
    return out;
}

struct Edit {
    uint64_t duration;  // in the movie's time scale
    int64_t mediaTime;  // -1: an empty edit
    int32_t rate;       // 16.16
};

std::optional<std::vector<Edit>> edits(const Box& elst) {
    Cursor c(elst.body);
    const int v = version(c);
    const uint32_t entries = c.u32();
    const uint64_t entrySize = v == 1 ? 20 : 12;
    if (!c.ok() || v > 1 || uint64_t(entries) * entrySize > c.left()) return std::nullopt;
    std::vector<Edit> out(entries);
    for (Edit& e : out) {
        e.duration = v == 1 ? c.u64() : c.u32();
        e.mediaTime = v == 1 ? int64_t(c.u64()) : int64_t(int32_t(c.u32()));
        e.rate = int32_t(c.u32());
    }
    return out;
}

// av_rescale's rounding (to nearest, halves away from zero) of a * b / c, for
// non-negative values; nothing on overflow.
std::optional<int64_t> rescale(uint64_t a, uint64_t b, uint64_t c) {
    if (c == 0) return std::nullopt;
    const unsigned __int128 r = (static_cast<unsigned __int128>(a) * b + c / 2) / c;
    if (r > static_cast<unsigned __int128>(INT64_MAX)) return std::nullopt;
    return int64_t(r);
}

// Whether every sample lies inside the file, each with bytes of its own, where the
// chunk tables put it; the demuxer stops at the first that does not.
bool samplesInFile(const std::vector<Box>& stbl, const std::vector<uint32_t>& sizes, uint32_t constantSize,
                   uint64_t sampleCount, uint64_t fileSize) {
    const std::optional<Box> stsc = only(stbl, fourcc("stsc"));
    const std::optional<Box> stco = only(stbl, fourcc("stco"));
    const std::optional<Box> co64 = only(stbl, fourcc("co64"));
    if (!stsc || bool(stco) == bool(co64)) return false;
    Cursor offsets((stco ? stco : co64)->body);
    version(offsets);
    const uint32_t chunks = offsets.u32();
    const int offsetSize = stco ? 4 : 8;
    if (!offsets.ok() || uint64_t(chunks) * offsetSize > offsets.left()) return false;

    Cursor sc(stsc->body);
    version(sc);
    const uint32_t entries = sc.u32();
    if (!sc.ok() || entries == 0 || uint64_t(entries) * 12 > sc.left()) return false;
    struct Entry {
        uint32_t first, perChunk, description;
    };
    std::vector<Entry> table(entries);
    for (Entry& e : table) e = {sc.u32(), sc.u32(), sc.u32()};
    for (std::size_t i = 0; i < table.size(); ++i) {
        // One sample description only: a change of it mid-track is the demuxer's
        // business, not a table's.
        if (table[i].perChunk == 0 || table[i].description != 1) return false;
        if (i == 0 ? table[i].first != 1 : table[i].first <= table[i - 1].first) return false;
    }
    if (table.back().first > chunks) return false;

    uint64_t sample = 0;
    std::size_t e = 0;
    for (uint32_t chunk = 1; chunk <= chunks; ++chunk) {
        while (e + 1 < table.size() && table[e + 1].first <= chunk) ++e;
        uint64_t at = offsets.be(offsetSize);
        for (uint32_t k = 0; k < table[e].perChunk; ++k, ++sample) {
            if (sample >= sampleCount) return false;  // chunks promise samples the sizes do not have
            const uint64_t size = constantSize ? constantSize : sizes[sample];
            if (size == 0 || at > fileSize || size > fileSize - at) return false;
            at += size;
        }
    }
    return sample == sampleCount;
}

std::optional<TrackTable> mp4FromTrak(const Box& trak, uint32_t movieScale, uint64_t fileSize) {
    const auto trakBoxes = boxesIn(trak.body);
    if (!trakBoxes) return std::nullopt;
    const auto mdia = only(*trakBoxes, fourcc("mdia"));
    if (!mdia) return std::nullopt;
    const auto mdiaBoxes = boxesIn(mdia->body);
    if (!mdiaBoxes) return std::nullopt;
    const auto mdhd = only(*mdiaBoxes, fourcc("mdhd"));
    const auto hdlr = only(*mdiaBoxes, fourcc("hdlr"));
    const auto minf = only(*mdiaBoxes, fourcc("minf"));
    if (!mdhd || !hdlr || !minf) return std::nullopt;
    const std::optional<uint32_t> scale = timeScale(*mdhd);
    if (!scale) return std::nullopt;
    {
        Cursor c(hdlr->body);
        c.skip(8);
        if (c.u32() != fourcc("vide") || !c.ok()) return std::nullopt;
    }
    const auto minfBoxes = boxesIn(minf->body);
    if (!minfBoxes || !noneTwice(*minfBoxes, {fourcc("dinf"), fourcc("stbl")})) return std::nullopt;
    // Samples in another file are not this file's to vouch for.
    if (const auto dinf = only(*minfBoxes, fourcc("dinf"))) {
        const auto dinfBoxes = boxesIn(dinf->body);
        if (!dinfBoxes || !noneTwice(*dinfBoxes, {fourcc("dref")})) return std::nullopt;
        if (const auto dref = only(*dinfBoxes, fourcc("dref"))) {
            Cursor c(dref->body);
            version(c);
            c.skip(4);
            if (!c.ok()) return std::nullopt;
            const auto refs = boxesIn(c.rest());
            if (!refs) return std::nullopt;
            for (const Box& r : *refs) {
                Cursor rc(r.body);
                rc.skip(3);
                if (!rc.ok() || !(rc.be(1) & 1)) return std::nullopt;
            }
        }
    }
    const auto stbl = only(*minfBoxes, fourcc("stbl"));
    if (!stbl) return std::nullopt;
    const auto st = boxesIn(stbl->body);
    if (!st || !noneTwice(*st, {fourcc("stsd"), fourcc("stts"), fourcc("ctts"), fourcc("stss"), fourcc("stsz"),
                                fourcc("stz2"), fourcc("stsc"), fourcc("stco"), fourcc("co64")}))
        return std::nullopt;

    // What the demuxer reads besides the tables below and that changes its packets'
    // flags or times: partial sync samples, random access groups, a composition
    // shift of its own. Tracks with them are scanned.
    if (has(*st, fourcc("stps")) || has(*st, fourcc("cslg"))) return std::nullopt;
    for (const Box& b : *st) {
        if (b.type != fourcc("sbgp")) continue;
        Cursor c(b.body);
        version(c);
        const uint32_t grouping = c.u32();
        if (!c.ok() || grouping == fourcc("rap ") || grouping == fourcc("sync")) return std::nullopt;
    }
    {
        const auto stsd = only(*st, fourcc("stsd"));
        if (!stsd) return std::nullopt;
        Cursor c(stsd->body);
        version(c);
        if (c.u32() != 1 || !c.ok()) return std::nullopt;
    }

    // Sizes: how many samples there are, and that none is empty.
    uint64_t count = 0;
    uint32_t constantSize = 0;
    std::vector<uint32_t> sizes;
    if (const auto stsz = only(*st, fourcc("stsz"))) {
        if (has(*st, fourcc("stz2"))) return std::nullopt;
        Cursor c(stsz->body);
        version(c);
        constantSize = c.u32();
        count = c.u32();
        if (!c.ok()) return std::nullopt;
        if (constantSize == 0) {
            if (count * 4 > c.left()) return std::nullopt;
            sizes.resize(count);
            for (uint32_t& s : sizes) s = c.u32();
        } else if (count > fileSize / constantSize) {
            return std::nullopt;
        }
    } else if (const auto stz2 = only(*st, fourcc("stz2"))) {
        Cursor c(stz2->body);
        version(c);
        c.skip(3);
        const int bits = int(c.be(1));
        count = c.u32();
        if (!c.ok() || (bits != 4 && bits != 8 && bits != 16)) return std::nullopt;
        if ((count * uint64_t(bits) + 7) / 8 > c.left()) return std::nullopt;
        sizes.resize(count);
        const std::span<const uint8_t> raw = c.rest();
        for (uint64_t i = 0; i < count; ++i) {
            if (bits == 16)
                sizes[i] = uint32_t(raw[2 * i]) << 8 | raw[2 * i + 1];
            else if (bits == 8)
                sizes[i] = raw[i];
            else
                sizes[i] = (raw[i / 2] >> (i % 2 ? 0 : 4)) & 0xF;
        }
    } else {
        return std::nullopt;
    }
    if (count == 0 || count > kMaxSamples) return std::nullopt;
    if (!samplesInFile(*st, sizes, constantSize, count, fileSize)) return std::nullopt;

    // Decoding times.
    const auto stts = only(*st, fourcc("stts"));
    if (!stts) return std::nullopt;
    const auto deltas = runs(*stts);
    if (!deltas) return std::nullopt;
    std::vector<int64_t> dts;
    dts.reserve(count);
    int64_t next = 0;
    for (std::size_t i = 0; i < deltas->size(); ++i) {
        const Run& r = (*deltas)[i];
        // A zero or negative step is a damaged table that the demuxer mends in
        // ways of its own; a zero step is fine only for the very last sample.
        const bool last = i + 1 == deltas->size();
        if (r.count == 0 || r.value > uint32_t(INT32_MAX) || (r.value == 0 && !(last && r.count == 1)))
            return std::nullopt;
        if (r.count > count - dts.size()) return std::nullopt;
        for (uint32_t k = 0; k < r.count; ++k) {
            dts.push_back(next);
            next += r.value;
        }
    }
    if (dts.size() != count) return std::nullopt;

    // Composition offsets, signed in both versions as the demuxer reads them.
    std::vector<int32_t> offsets;
    int64_t dtsShift = 0;
    if (const auto ctts = only(*st, fourcc("ctts"))) {
        const auto table = runs(*ctts);
        if (!table) return std::nullopt;
        offsets.reserve(count);
        int64_t shiftAll = 0;
        for (std::size_t i = 0; i < table->size(); ++i) {
            const Run& r = (*table)[i];
            const int32_t offset = int32_t(r.value);
            // The demuxer drops a table with a wild offset, and leaves the last two
            // entries out of its shift: cases we do not follow it into.
            if (r.count == 0 || offset <= -(1 << 28) || offset >= (1 << 28)) return std::nullopt;
            if (r.count > count - offsets.size()) return std::nullopt;
            offsets.insert(offsets.end(), r.count, offset);
            if (offset < 0) {
                shiftAll = std::max<int64_t>(shiftAll, -int64_t(offset));
                if (i + 2 < table->size()) dtsShift = std::max<int64_t>(dtsShift, -int64_t(offset));
            }
        }
        // Negative offsets shift the decoding times in ways that interact with the
        // edit list; no test file shows the demuxer's arithmetic for them here.
        if (offsets.size() != count || shiftAll != 0) return std::nullopt;
    }

    // Key frames: all samples without a sync table; an empty one leaves the
    // decision to a parser.
    std::vector<bool> key(count, true);
    if (const auto stss = only(*st, fourcc("stss"))) {
        Cursor c(stss->body);
        version(c);
        const uint32_t entries = c.u32();
        if (!c.ok() || entries == 0 || uint64_t(entries) * 4 > c.left()) return std::nullopt;
        std::fill(key.begin(), key.end(), false);
        uint32_t previous = 0;
        for (uint32_t i = 0; i < entries; ++i) {
            const uint32_t n = c.u32();
            if (n <= previous || n > count) return std::nullopt;
            key[n - 1] = true;
            previous = n;
        }
    }

    std::vector<int64_t> cts(count);
    for (uint64_t i = 0; i < count; ++i) cts[i] = dts[i] + dtsShift + (offsets.empty() ? 0 : offsets[i]);

    // The edit list. Modelled: none, or one edit at normal speed that starts at
    // the first sample's presentation time and holds every sample, after an empty
    // edit or not, so that the demuxer keeps all samples and only moves their
    // times to start at zero or at the empty edit's end.
    int64_t start = 0;
    const auto edts = only(*trakBoxes, fourcc("edts"));
    if (has(*trakBoxes, fourcc("edts")) && !edts) return std::nullopt;
    if (edts) {
        const auto edtsBoxes = boxesIn(edts->body);
        if (!edtsBoxes) return std::nullopt;
        const auto elst = only(*edtsBoxes, fourcc("elst"));
        if (!elst) return std::nullopt;
        const auto list = edits(*elst);
        if (!list || list->empty() || list->size() > 2) return std::nullopt;
        // An empty edit first delays the video by its length (ffmpeg writes one
        // wherever the video starts after the audio or after time zero).
        int64_t delay = 0;
        if (list->size() == 2) {
            const Edit& empty = list->front();
            if (empty.mediaTime != -1) return std::nullopt;
            const std::optional<int64_t> d = rescale(empty.duration, *scale, movieScale);
            if (!d) return std::nullopt;
            delay = *d;
        }
        const Edit& e = list->back();
        if (e.mediaTime < 0 || e.rate != 0x10000 || e.duration == 0) return std::nullopt;
        const std::optional<int64_t> length = rescale(e.duration, *scale, movieScale);
        if (!length) return std::nullopt;
        const int64_t end = e.mediaTime + *length;
        if (cts[0] != e.mediaTime || !key[0]) return std::nullopt;
        for (uint64_t i = 0; i < count; ++i) {
            if (cts[i] < e.mediaTime || cts[i] >= end) return std::nullopt;
            // A later key frame at the edit's start would be where the demuxer starts.
            if (i > 0 && key[i] && cts[i] <= e.mediaTime) return std::nullopt;
        }
        // The demuxer stops at the first key frame past the edit's end (the second
        // with composition offsets, for B-frames after it): it must be the last sample.
        bool keyPastEnd = false;
        for (uint64_t i = 0; i < count; ++i) {
            const int64_t duration = i + 1 < count ? dts[i + 1] - dts[i] : *length;
            if (cts[i] + duration >= end && key[i]) {
                if (!offsets.empty() && !keyPastEnd) {
                    keyPastEnd = true;
                    continue;
                }
                if (i + 1 != count) return std::nullopt;
                break;
            }
        }
        start = e.mediaTime - delay;
    }

    TrackTable out;
    out.samples.resize(count);
    for (uint64_t i = 0; i < count; ++i) out.samples[i] = {cts[i] - start, key[i]};
    out.timeBaseNum = 1;
    out.timeBaseDen = *scale;
    return out;
}

// ---- EBML -----------------------------------------------------------------

constexpr uint64_t kUnknownSize = ~uint64_t(0);

namespace id {
constexpr uint32_t ebml = 0x1A45DFA3, docType = 0x4282, segment = 0x18538067;
constexpr uint32_t seekHead = 0x114D9B74, info = 0x1549A966, tracks = 0x1654AE6B, cluster = 0x1F43B675;
constexpr uint32_t cues = 0x1C53BB6B, attachments = 0x1941A469, chapters = 0x1043A770, tags = 0x1254C367;
constexpr uint32_t timestampScale = 0x2AD7B1, trackEntry = 0xAE, trackNumber = 0xD7, trackType = 0x83, codecId = 0x86;
constexpr uint32_t trackTimestampScale = 0x23314F, contentEncodings = 0x6D80, codecDelay = 0x56AA;
constexpr uint32_t clusterTimestamp = 0xE7, simpleBlock = 0xA3, blockGroup = 0xA0, block = 0xA1;
constexpr uint32_t referenceBlock = 0xFB, encryptedBlock = 0xAF, voidElement = 0xEC, crc32 = 0xBF;
}  // namespace id

bool topLevel(uint32_t i) {
    return i == id::seekHead || i == id::info || i == id::tracks || i == id::cluster || i == id::cues ||
           i == id::attachments || i == id::chapters || i == id::tags;
}

struct Element {
    uint32_t id = 0;
    uint64_t size = 0;   // kUnknownSize when unknown
    uint64_t data = 0;   // where its body starts
};

// Reads an EBML number of up to `maxLength` bytes from `c`; `keepMarker` for IDs.
std::optional<uint64_t> vint(Cursor& c, int maxLength, bool keepMarker, bool* allOnes = nullptr) {
    const uint64_t first = c.be(1);
    if (!c.ok() || first == 0) return std::nullopt;
    int length = 1;
    while (!(first & (0x80u >> (length - 1)))) ++length;
    if (length > maxLength) return std::nullopt;
    uint64_t v = keepMarker ? first : (first & (0xFFu >> length));
    bool ones = v == (0xFFu >> length);
    for (int i = 1; i < length; ++i) {
        const uint64_t b = c.be(1);
        ones = ones && b == 0xFF;
        v = (v << 8) | b;
    }
    if (!c.ok()) return std::nullopt;
    if (allOnes) *allOnes = ones;
    return v;
}

// The element header at `at`, its body inside [at, end).
std::optional<Element> elementAt(const ByteSource& bytes, uint64_t at, uint64_t end) {
    uint8_t head[12] = {};
    const std::size_t n = std::size_t(std::min<uint64_t>(sizeof head, end - std::min(at, end)));
    if (n < 2 || !bytes.read(at, head, n)) return std::nullopt;
    Cursor c(std::span<const uint8_t>(head, n));
    const auto elementId = vint(c, 4, true);
    bool unknown = false;
    const auto size = vint(c, 8, false, &unknown);
    if (!elementId || !size) return std::nullopt;
    Element e{uint32_t(*elementId), unknown ? kUnknownSize : *size, at + (n - c.left())};
    if (e.data > end) return std::nullopt;
    if (!unknown && e.size > end - e.data) return std::nullopt;
    return e;
}

std::optional<std::vector<uint8_t>> readBody(const ByteSource& bytes, const Element& e, uint64_t limit) {
    if (e.size == kUnknownSize || e.size > limit) return std::nullopt;
    std::vector<uint8_t> body(std::size_t(e.size));
    if (!body.empty() && !bytes.read(e.data, body.data(), body.size())) return std::nullopt;
    return body;
}

struct MemElement {
    uint32_t id;
    std::span<const uint8_t> body;
};

// The children of an element held in memory; nothing on any that does not fit.
std::optional<std::vector<MemElement>> children(std::span<const uint8_t> body) {
    std::vector<MemElement> out;
    Cursor c(body);
    while (c.left() > 0) {
        const auto elementId = vint(c, 4, true);
        bool unknown = false;
        const auto size = vint(c, 8, false, &unknown);
        if (!elementId || !size || unknown || *size > c.left()) return std::nullopt;
        out.push_back({uint32_t(*elementId), c.rest().subspan(0, std::size_t(*size))});
        c.skip(std::size_t(*size));
    }
    return out;
}

std::optional<uint64_t> unsignedValue(std::span<const uint8_t> body) {
    if (body.size() > 8) return std::nullopt;
    uint64_t v = 0;
    for (uint8_t b : body) v = (v << 8) | b;
    return v;
}

// The start of a block: its track, its time against the cluster's and its flags.
struct BlockHead {
    uint64_t track;
    int16_t time;
    uint8_t flags;
};

std::optional<BlockHead> blockHead(const ByteSource& bytes, const Element& e) {
    uint8_t head[11] = {};
    const std::size_t n = std::size_t(std::min<uint64_t>(sizeof head, e.size));
    if (n < 4 || !bytes.read(e.data, head, n)) return std::nullopt;
    Cursor c(std::span<const uint8_t>(head, n));
    const auto track = vint(c, 8, false);
    const uint64_t time = c.be(2);
    const uint64_t flags = c.be(1);
    if (!track || !c.ok()) return std::nullopt;
    return BlockHead{*track, int16_t(uint16_t(time)), uint8_t(flags)};
}

class MatroskaWalk {
public:
    MatroskaWalk(const ByteSource& bytes, int entry, const std::atomic<bool>* stop, const ScanProgress& progress)
        : bytes_(bytes), entry_(entry), stop_(stop), progress_(progress) {}

    std::optional<TrackTable> run() {
        const uint64_t fileSize = bytes_.size();
        const auto header = elementAt(bytes_, 0, fileSize);
        if (!header || header->id != id::ebml) return std::nullopt;
        const auto headerBody = readBody(bytes_, *header, 4096);
        if (!headerBody) return std::nullopt;
        const auto headerKids = children(*headerBody);
        if (!headerKids) return std::nullopt;
        bool known = false;
        for (const MemElement& k : *headerKids) {
            if (k.id != id::docType) continue;
            const std::string_view type(reinterpret_cast<const char*>(k.body.data()), k.body.size());
            known = type == "matroska" || type == "webm";
        }
        if (!known) return std::nullopt;

        const auto segment = elementAt(bytes_, header->data + header->size, fileSize);
        if (!segment || segment->id != id::segment) return std::nullopt;
        const uint64_t end = segment->size == kUnknownSize ? fileSize : segment->data + segment->size;
        // Anything after the segment (another segment, a tail of junk) is for the
        // demuxer to make sense of.
        if (end != fileSize) return std::nullopt;

        uint64_t at = segment->data;
        // Ended, whichever way: a progress shown goes.
        struct Told {
            const ScanProgress& progress;
            int percent = -1;
            ~Told() {
                if (percent >= 0) progress(100);
            }
        } told{progress_};
        while (at < end) {
            const auto e = elementAt(bytes_, at, end);
            if (!e) return std::nullopt;
            if (e->id == id::cluster) {
                if (stop_ && stop_->load(std::memory_order_relaxed)) return std::nullopt;
                if (progress_) {
                    const int percent = int(std::min<uint64_t>(at * 100 / std::max<uint64_t>(end, 1), 99));
                    if (percent != told.percent) progress_(told.percent = percent);
                }
                const auto next = cluster(*e, end);
                if (!next) return std::nullopt;
                at = *next;
                continue;
            }
            if (e->size == kUnknownSize) return std::nullopt;
            if (e->id == id::info && !info(*e)) return std::nullopt;
            if (e->id == id::tracks && !tracks(*e)) return std::nullopt;
            at = e->data + e->size;
        }
        if (!haveTrack_ || !haveInfo_ || samples_.empty()) return std::nullopt;
        TrackTable out;
        out.samples = std::move(samples_);
        out.trackTypes = std::move(trackTypes_);
        const uint64_t g = std::gcd(scale_, uint64_t(1'000'000'000));
        out.timeBaseNum = int64_t(scale_ / g);
        out.timeBaseDen = int64_t(1'000'000'000 / g);
        return out;
    }

private:
    bool info(const Element& e) {
        if (haveInfo_ || !clusters_.empty()) return false;
        const auto body = readBody(bytes_, e, kMaxMatroskaHeader);
        if (!body) return false;
        const auto kids = children(*body);
        if (!kids) return false;
        for (const MemElement& k : *kids) {
            if (k.id != id::timestampScale) continue;
            const auto v = unsignedValue(k.body);
            if (!v || *v == 0 || *v > 1'000'000'000) return false;
            scale_ = *v;
        }
        haveInfo_ = true;
        return true;
    }

    bool tracks(const Element& e) {
        if (sawTracks_) return false;
        sawTracks_ = true;
        const auto body = readBody(bytes_, e, kMaxMatroskaHeader);
        if (!body) return false;
        const auto entries = children(*body);
        if (!entries) return false;
        std::vector<uint64_t> numbers;
        for (const MemElement& entry : *entries) {
            if (entry.id != id::trackEntry) continue;
            const auto kids = children(entry.body);
            if (!kids) return false;
            std::optional<uint64_t> number, type;
            bool plain = true, codec = false;
            for (const MemElement& k : *kids) {
                if (k.id == id::trackNumber) number = unsignedValue(k.body);
                if (k.id == id::trackType) type = unsignedValue(k.body);
                if (k.id == id::codecId) codec = true;
                // Compressed or encrypted frames (in any track: one the demuxer cannot
                // read is one stream fewer), a time scale of the track's own, a codec
                // delay taken off the times: left to the demuxer.
                if (k.id == id::contentEncodings || k.id == id::trackTimestampScale) plain = false;
                if (k.id == id::codecDelay && unsignedValue(k.body).value_or(1) != 0) plain = false;
            }
            // Tracks the demuxer leaves without a stream would shift the numbering.
            if (!number || *number == 0 || !type || !codec || !plain) return false;
            if (*type != 1 && *type != 2 && *type != 0x11) return false;
            if (int(trackTypes_.size()) == entry_) {
                if (*type != 1) return false;
                track_ = *number;
                haveTrack_ = true;
            }
            trackTypes_.push_back(*type);
            numbers.push_back(*number);
        }
        // Two entries of one number: whose blocks are whose is the demuxer's guess.
        if (std::count(numbers.begin(), numbers.end(), track_) != 1) return false;
        return haveTrack_;
    }

    // Reads one cluster's blocks; where the next element after it starts.
    std::optional<uint64_t> cluster(const Element& c, uint64_t segmentEnd) {
        if (!haveTrack_ || !haveInfo_) return std::nullopt;  // the demuxer reads these before clusters
        clusters_.push_back(c.data);
        const bool unknown = c.size == kUnknownSize;
        const uint64_t end = unknown ? segmentEnd : c.data + c.size;
        std::optional<uint64_t> time;
        uint64_t at = c.data;
        while (at < end) {
            const auto e = elementAt(bytes_, at, end);
            if (!e) return std::nullopt;
            if (unknown && topLevel(e->id)) return at;
            if (e->size == kUnknownSize) return std::nullopt;
            switch (e->id) {
            case id::clusterTimestamp: {
                const auto body = readBody(bytes_, *e, 8);
                if (!body || time) return std::nullopt;
                time = unsignedValue(*body);
                if (!time || *time > uint64_t(INT64_MAX / 2)) return std::nullopt;
                break;
            }
            case id::simpleBlock: {
                const auto head = blockHead(bytes_, *e);
                if (!head) return std::nullopt;
                if (head->track == track_ && !add(*head, time, (head->flags & 0x80) != 0)) return std::nullopt;
                break;
            }
            case id::blockGroup:
                if (!group(*e, time)) return std::nullopt;
                break;
            case id::encryptedBlock:
                return std::nullopt;
            default:
                break;
            }
            at = e->data + e->size;
        }
        return end;
    }

    bool group(const Element& g, std::optional<uint64_t> time) {
        std::optional<BlockHead> head;
        int references = 0;
        uint64_t at = g.data;
        const uint64_t end = g.data + g.size;
        while (at < end) {
            const auto e = elementAt(bytes_, at, end);
            if (!e || e->size == kUnknownSize) return false;
            if (e->id == id::block) {
                if (head) return false;
                head = blockHead(bytes_, *e);
                if (!head) return false;
            }
            if (e->id == id::referenceBlock) ++references;
            at = e->data + e->size;
        }
        if (!head) return false;
        return head->track != track_ || add(*head, time, references == 0);
    }

    bool add(const BlockHead& head, std::optional<uint64_t> clusterTime, bool key) {
        // Laced frames have no times of their own; an invisible frame is one the
        // demuxer may hand on or not.
        if (!clusterTime || (head.flags & 0x06) || (head.flags & 0x08)) return false;
        const int64_t t = int64_t(*clusterTime) + head.time;
        if (t < 0 || samples_.size() >= kMaxSamples) return false;
        samples_.push_back({t, key});
        return true;
    }

    const ByteSource& bytes_;
    int entry_;
    const std::atomic<bool>* stop_;
    const ScanProgress& progress_;
    uint64_t track_ = 0;
    std::vector<uint64_t> trackTypes_;
    uint64_t scale_ = 1'000'000;
    bool haveInfo_ = false, haveTrack_ = false, sawTracks_ = false;
    std::vector<uint64_t> clusters_;
    std::vector<Sample> samples_;
};

}  // namespace

FileBytes::FileBytes(int fd) : fd_(fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size_ = uint64_t(st.st_size);
}

bool FileBytes::read(uint64_t at, void* out, std::size_t n) const {
    if (at > size_ || n > size_ - at) return false;
    if (n == 0) return true;  // `out` may be null then
    if (n > kPiece / 2) return readDirect(at, out, n);
    if (at < pieceAt_ || at + n > pieceAt_ + piece_.size()) {
        // A piece from a little before `at`: a reader that steps back a few bytes
        // (to an element's header) stays inside it.
        const uint64_t from = at - std::min<uint64_t>(at, 4096);
        piece_.resize(std::size_t(std::min<uint64_t>(kPiece, size_ - from)));
        if (!readDirect(from, piece_.data(), piece_.size())) {
            piece_.clear();
            return false;
        }
        pieceAt_ = from;
    }
    std::memcpy(out, piece_.data() + (at - pieceAt_), n);
    return true;
}

bool FileBytes::readDirect(uint64_t at, void* out, std::size_t n) const {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
        const ssize_t got = ::pread(fd_, p, n, off_t(at));
        if (got <= 0) return false;
        p += got;
        at += uint64_t(got);
        n -= std::size_t(got);
    }
    return true;
}

bool MemoryBytes::read(uint64_t at, void* out, std::size_t n) const {
    if (at > size_ || n > size_ - at) return false;
    if (n) std::memcpy(out, data_ + at, n);
    return true;
}

std::optional<TrackTable> mp4Track(const ByteSource& bytes, int64_t trackId) {
    const uint64_t fileSize = bytes.size();
    // The top level: headers only, up to the one movie box; fragments are left
    // to the demuxer.
    std::optional<std::pair<uint64_t, uint64_t>> moov;  // body's place and size
    uint64_t at = 0;
    while (at < fileSize) {
        uint8_t head[16];
        if (fileSize - at < 8 || !bytes.read(at, head, 8)) return std::nullopt;
        Cursor c(std::span<const uint8_t>(head, 8));
        uint64_t size = c.u32();
        const uint32_t type = c.u32();
        uint64_t header = 8;
        if (size == 1) {
            if (fileSize - at < 16 || !bytes.read(at + 8, head + 8, 8)) return std::nullopt;
            Cursor big(std::span<const uint8_t>(head + 8, 8));
            size = big.u64();
            header = 16;
        } else if (size == 0) {
            size = fileSize - at;
        }
        // A box past the end is a file cut short: its samples are not all there.
        if (size < header || size > fileSize - at) return std::nullopt;
        if (type == fourcc("moof") || type == fourcc("mfra")) return std::nullopt;
        if (type == fourcc("moov")) {
            if (moov) return std::nullopt;
            moov = {at + header, size - header};
        }
        at += size;
    }
    if (!moov || moov->second > kMaxMovieBox) return std::nullopt;
    std::vector<uint8_t> body(std::size_t(moov->second));
    if (!bytes.read(moov->first, body.data(), body.size())) return std::nullopt;

    const auto top = boxesIn(body);
    if (!top || has(*top, fourcc("mvex")) || has(*top, fourcc("cmov"))) return std::nullopt;
    const auto mvhd = only(*top, fourcc("mvhd"));
    if (!mvhd) return std::nullopt;
    const std::optional<uint32_t> movieScale = timeScale(*mvhd);
    if (!movieScale) return std::nullopt;

    std::optional<Box> chosen;
    for (const Box& trak : *top) {
        if (trak.type != fourcc("trak")) continue;
        const auto kids = boxesIn(trak.body);
        if (!kids) return std::nullopt;
        const auto tkhd = only(*kids, fourcc("tkhd"));
        if (!tkhd) continue;
        Cursor c(tkhd->body);
        const int v = version(c);
        c.skip(v == 1 ? 16 : 8);
        const uint32_t idOfTrack = c.u32();
        if (!c.ok()) return std::nullopt;
        if (int64_t(idOfTrack) != trackId) continue;
        if (chosen) return std::nullopt;
        chosen = trak;
    }
    if (!chosen) return std::nullopt;
    return mp4FromTrak(*chosen, *movieScale, fileSize);
}

std::optional<TrackTable> matroskaTrack(const ByteSource& bytes, int entry, const std::atomic<bool>* stop,
                                        const ScanProgress& progress) {
    if (entry < 0) return std::nullopt;
    return MatroskaWalk(bytes, entry, stop, progress).run();
}

std::optional<std::vector<FrameIndex::Entry>> presentationOrder(const std::vector<Sample>& decodeOrder,
                                                                bool codecReorders) {
    const std::size_t n = decodeOrder.size();
    if (n == 0) return std::nullopt;
    // The scan takes a last frame at or before the first for a bad final packet
    // and leaves it out; such tables are not ours to shorten.
    if (n > 2 && decodeOrder.front().pts >= decodeOrder.back().pts) return std::nullopt;
    bool increasing = true;
    for (std::size_t i = 1; i < n; ++i) increasing = increasing && decodeOrder[i].pts > decodeOrder[i - 1].pts;
    // Times in decoding order from a codec with B-frames: the scan would take them
    // for decoding times and swap them about.
    if (increasing && codecReorders && n > 1) return std::nullopt;
    std::vector<Sample> sorted = decodeOrder;
    std::sort(sorted.begin(), sorted.end(), [](const Sample& a, const Sample& b) { return a.pts < b.pts; });
    for (std::size_t i = 1; i < n; ++i)
        if (sorted[i].pts == sorted[i - 1].pts) return std::nullopt;  // which of two comes first is the scan's guess
    std::vector<FrameIndex::Entry> out;
    out.reserve(n);
    for (const Sample& s : sorted) out.push_back({s.pts, s.pts - sorted.front().pts, s.key});
    return out;
}

std::optional<Container> containerOf(std::string_view demuxerName) {
    if (demuxerName == "mov,mp4,m4a,3gp,3g2,mj2") return Container::Mp4;
    if (demuxerName == "matroska,webm") return Container::Matroska;
    return std::nullopt;
}

}  // namespace quick

namespace {

// Codecs whose every packet is one picture and whose container key flags the scan
// keeps. Left out: VP8 and others with hidden pictures in packets of their own,
// MPEG-1/2 and VC-1 whose parsers set the flags, interlaced streams whose fields
// may come in packets of their own.
// Packets of the video compared with the table before it is trusted, and how many
// packets of all streams may be read to find them.
constexpr std::size_t kCheckedPackets = 24;
constexpr int kCheckedReads = 2000;

bool codecFits(const AVCodecParameters* p) {
    switch (p->codec_id) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC:
        return p->field_order == AV_FIELD_PROGRESSIVE || p->field_order == AV_FIELD_UNKNOWN;
    case AV_CODEC_ID_VP9:
    case AV_CODEC_ID_AV1:
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_PRORES:
    case AV_CODEC_ID_FFV1:
    case AV_CODEC_ID_H263:
        return true;
    default:
        return false;
    }
}

// Whether the demuxer made one stream of each track entry, in their order: the
// streams of attachments come after them.
bool sameStreams(const quick::TrackTable& table, const AVFormatContext* fmt) {
    if (table.trackTypes.size() > fmt->nb_streams) return false;
    for (std::size_t i = 0; i < table.trackTypes.size(); ++i) {
        const AVStream* st = fmt->streams[i];
        const AVMediaType type = table.trackTypes[i] == 1   ? AVMEDIA_TYPE_VIDEO
                                 : table.trackTypes[i] == 2 ? AVMEDIA_TYPE_AUDIO
                                                            : AVMEDIA_TYPE_SUBTITLE;
        if (st->codecpar->codec_type != type || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) return false;
    }
    return true;
}

// Whether the first packets a demuxer of its own delivers for `stream` are the
// table's first samples, time for time and key flag for key flag: what reading the
// tables got wrong shows there first, and so do the key frames a parser adds.
bool agreesWithPackets(const SourceFile& file, int stream, const std::vector<quick::Sample>& samples,
                       const std::atomic<bool>* cancel) {
    try {
        Demuxer demuxer(file, cancel);
        AVFormatContext* fmt = demuxer.get();
        if (unsigned(stream) >= fmt->nb_streams) return false;
        for (unsigned i = 0; i < fmt->nb_streams; ++i)
            if (int(i) != stream) fmt->streams[i]->discard = AVDISCARD_ALL;
        const std::size_t wanted = std::min<std::size_t>(samples.size(), kCheckedPackets);
        const ff::Packet packet = ff::makePacket();
        std::size_t seen = 0;
        for (int reads = 0; seen < wanted && reads < kCheckedReads; ++reads) {
            if (av_read_frame(fmt, packet.get()) < 0) return false;
            const ff::PacketUnref unref{packet.get()};
            if (packet->stream_index != stream) continue;
            const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            if (packet->pts != samples[seen].pts || key != samples[seen].key || (packet->flags & AV_PKT_FLAG_DISCARD))
                return false;
            ++seen;
        }
        return seen == wanted;
    } catch (const VideoCancelled&) {
        throw;
    } catch (const VideoError&) {
        return false;
    }
}

}  // namespace

std::optional<FrameIndex> quickFrameTable(const SourceFile& file, const AVFormatContext* fmt, int stream,
                                          const std::atomic<bool>* cancel, const ScanProgress& progress) {
    if (!fmt || !fmt->iformat || stream < 0 || unsigned(stream) >= fmt->nb_streams) return std::nullopt;
    const std::optional<quick::Container> container = quick::containerOf(fmt->iformat->name);
    if (!container) return std::nullopt;
    const AVStream* st = fmt->streams[stream];
    if (!codecFits(st->codecpar)) return std::nullopt;
    const quick::FileBytes bytes(file.descriptor());
    const std::optional<quick::TrackTable> table = *container == quick::Container::Mp4
                                                       ? quick::mp4Track(bytes, st->id)
                                                       : quick::matroskaTrack(bytes, stream, cancel, progress);
    if (cancel && cancel->load()) throw VideoCancelled(file.path() + ": cancelled");
    if (!table) return std::nullopt;
    if (*container == quick::Container::Matroska && !sameStreams(*table, fmt)) return std::nullopt;
    // The table's ticks must be the demuxer's, whose times the decoded pictures carry.
    if (int64_t(st->time_base.num) * table->timeBaseDen != int64_t(st->time_base.den) * table->timeBaseNum)
        return std::nullopt;
    auto frames = quick::presentationOrder(table->samples, st->codecpar->video_delay > 0);
    if (!frames || !agreesWithPackets(file, stream, table->samples, cancel)) return std::nullopt;
    return FrameIndex(std::move(*frames), MediaTime(st->time_base.num, st->time_base.den),
                      st->avg_frame_rate.num, st->avg_frame_rate.den);
}

}  // namespace framesift
