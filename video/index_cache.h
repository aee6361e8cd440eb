#pragma once
// Frame tables kept between openings. Scanning a whole file for its frame table
// takes 13 to 33 s for a film of an hour; the table read back from the cache
// folder takes milliseconds. A kept table is used only for the very file it was
// made from: the same device and inode, size, modification time and first and
// last MiB, taken for the same format, the same track, by the same libraries.
//
// The cache is a convenience and never a reason to fail: a folder that cannot be
// made or written, a full disk, a damaged or foreign entry all end in the table
// being made as if there were no cache. Core-internal.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "video/file_identity.h"
#include "video/frame_index.h"

namespace framesift {

class SourceFile;

// Whether tables are looked up and kept, for the whole process: on unless turned
// off (the tool's --no-index-cache, tests that must index from scratch).
void setIndexCacheEnabled(bool enabled);
bool indexCacheEnabled();

// The most the kept tables may take together, in bytes; after a table is kept, the
// least recently used go until the rest fit. 64 MiB unless set.
inline constexpr std::uint64_t kDefaultIndexCacheLimit = std::uint64_t(64) << 20;
void setIndexCacheLimit(std::uint64_t bytes);

// $XDG_CACHE_HOME/framesift, or ~/.cache/framesift where XDG_CACHE_HOME is unset,
// empty or not an absolute path. Empty when no home folder is known.
std::string indexCacheFolder();

// The frame table of track `stream` of `file`, taken for the container format
// `format`: read from the cache when it holds a table of this very file, else made
// by `compute` and kept. Only `compute` throws (its exceptions pass through as they
// are); a table is kept only when the file looked the same after `compute` as before.
FrameIndex cachedFrameTable(const SourceFile& file, std::string_view format, int stream,
                            const std::function<FrameIndex()>& compute);

// What a kept table belongs to; every field must match for it to be used.
struct FrameTableKey {
    VideoIdentity file;
    std::string format;
    int stream = -1;
    std::string libraries;  // the versions of the libraries that make tables
    bool operator==(const FrameTableKey&) const = default;
};

// The libraries' versions as the running program has them, for FrameTableKey.
std::string frameTableLibraries();

// The entry's file name in the cache folder: one per file, track and format, so
// that a table made again after the file changed takes the old one's place.
std::string frameTableEntryName(const FrameTableKey& key);

// An entry's bytes: a header (magic, the cache format's version, the key), the
// table, and a CRC-32 of everything before it. `version` other than the current
// one only to make entries of another version in tests.
inline constexpr std::uint32_t kFrameTableVersion = 1;
std::vector<std::uint8_t> encodeFrameTable(const FrameTableKey& key, const FrameIndex& table,
                                           std::uint32_t version = kFrameTableVersion);
// The table of an entry made by encodeFrameTable for `key` in this version; nothing
// for anything else, damaged or cut short bytes included.
std::optional<FrameIndex> decodeFrameTable(std::span<const std::uint8_t> bytes, const FrameTableKey& key);

}  // namespace framesift
