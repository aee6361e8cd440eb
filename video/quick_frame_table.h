#pragma once
// The frame table of an MP4/MOV or Matroska/WebM video track read from the
// container's own tables (the sample tables of `moov`; the block headers of the
// clusters) without reading the pictures' bytes, so that opening a long file
// costs what its headers cost. The table is the one the full packet scan gives:
// the same container times, in presentation order, with the same key flags.
//
// Everything here answers "nothing" rather than guess: a table it cannot vouch
// for (an edit list it does not model, fragments, laced blocks, damaged or
// truncated boxes, counts the file cannot hold) leaves the caller to scan the
// packets as before. Core-internal.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "video/frame_index.h"
#include "video/scan_progress.h"

struct AVFormatContext;

namespace framesift {

class SourceFile;

namespace quick {

// Bytes read at any place, bounded by the size the reader reports.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Whether all `n` bytes at `at` were read into `out`.
    virtual bool read(uint64_t at, void* out, std::size_t n) const = 0;
};

// An open file, read with pread in pieces of a few MiB that later small reads
// are served from. A table's headers lie a few bytes here and there, mostly in
// order: read one by one, each costs the disk's latency (an hour of 1080p
// Matroska, 100,000 block headers: 5 s), and how much the system reads ahead of
// them varies from run to run; read in large pieces, the whole film comes at the
// disk's speed (1.4 s).
class FileBytes final : public ByteSource {
public:
    explicit FileBytes(int fd);
    uint64_t size() const override { return size_; }
    bool read(uint64_t at, void* out, std::size_t n) const override;

    static constexpr std::size_t kPiece = std::size_t(4) << 20;

private:
    bool readDirect(uint64_t at, void* out, std::size_t n) const;

    int fd_;
    uint64_t size_ = 0;
    mutable std::vector<uint8_t> piece_;  // the bytes at pieceAt_
    mutable uint64_t pieceAt_ = 0;
};

// Bytes in memory (tests, fuzzing).
class MemoryBytes final : public ByteSource {
public:
    MemoryBytes(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    uint64_t size() const override { return size_; }
    bool read(uint64_t at, void* out, std::size_t n) const override;

private:
    const uint8_t* data_;
    std::size_t size_;
};

// A frame as the demuxer delivers it: in decoding order, its container time
// and whether the container calls it a key frame.
struct Sample {
    int64_t pts = 0;
    bool key = false;
};

struct TrackTable {
    std::vector<Sample> samples;  // decoding order
    int64_t timeBaseNum = 1;      // a tick of `pts`, in seconds, as the demuxer's time base
    int64_t timeBaseDen = 1;
    // Matroska: the type of every track entry in the file's order (1 video, 2
    // audio, 0x11 subtitles), by which the demuxer numbers its streams.
    std::vector<uint64_t> trackTypes;
};

// The samples of the track whose ID (tkhd) is `trackId`, with the times libavformat's
// MP4 demuxer gives their packets.
std::optional<TrackTable> mp4Track(const ByteSource& bytes, int64_t trackId);
// The blocks of the track whose entry is the `entry`th (from 0) in Tracks, with
// their times as libavformat's Matroska demuxer gives them. Reading every block's
// header of a long film takes a while: nothing once `stop` (may be null) is raised.
// `progress` (may be empty) hears each whole percent of the bytes walked, and
// 100 at the end once it heard anything.
std::optional<TrackTable> matroskaTrack(const ByteSource& bytes, int entry,
                                        const std::atomic<bool>* stop = nullptr,
                                        const ScanProgress& progress = {});

// The frames in presentation order as the full scan lists them, from samples in
// decoding order. Nothing where the scan would do more than sort by time (times
// shared by two frames, times in decoding order from a codec that reorders, a
// last frame before the first).
std::optional<std::vector<FrameIndex::Entry>> presentationOrder(const std::vector<Sample>& decodeOrder,
                                                                bool codecReorders);

// Which reader a demuxer's files go to; nothing for other demuxers.
enum class Container { Mp4, Matroska };
std::optional<Container> containerOf(std::string_view demuxerName);

}  // namespace quick

// The frame table of video stream `stream` of the open `fmt`, read from the
// container's tables of `file`; nothing where the packets must be scanned. The
// table's time base must be the stream's, the codec one whose container key
// flags and one-picture-per-packet layout the scan takes as they are, and the
// first packets a demuxer delivers must agree with it. While `cancel` (may be
// null) is raised, throws VideoCancelled. A walk through the whole file (Matroska's
// block headers) tells `progress` how far it has come.
std::optional<FrameIndex> quickFrameTable(const SourceFile& file, const AVFormatContext* fmt, int stream,
                                          const std::atomic<bool>* cancel = nullptr,
                                          const ScanProgress& progress = {});

}  // namespace framesift
