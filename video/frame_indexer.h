#pragma once
// Making the frame table (FrameIndex) of an opened file's video track: every
// frame's time and key flag in presentation order, found before the first frame
// is read. A piece of its own because it is the slow part of an opening (a full
// scan of the file by FFMS2) and the one most likely to change: a quicker source
// of the table, a scan that goes on in the background, tables kept from an
// earlier opening, each slots in behind indexVideoTrack without the readers that
// use the table noticing. Core-internal: includes FFmpeg's headers.

#include <atomic>
#include <memory>

#include "video/frame_index.h"
#include "video/scan_progress.h"
#include "video/source_file.h"

namespace framesift {

// Starts the indexing library, once per process; before the first index is made.
void initIndexing();

// The frame table of stream `stream` of `file`, whose container `demuxer` has
// opened (the table is made by the same reading of the bytes): from the MP4 or
// Matroska tables where they vouch for it (video/quick_frame_table.h), else by
// FFMS2's scan of every packet. While `cancel`
// (may be null) is raised, indexing stops and VideoCancelled is thrown; at once,
// even where the scan itself heeds it only later. Throws VideoError naming the
// file where the track cannot be indexed. Neither `demuxer` nor `cancel` is used
// after the return; `file` is held while work on it may go on. A table kept from
// an earlier opening of this very file (video/index_cache.h) is read instead of
// scanning, and a scanned one is kept. A scan tells `progress` how far it has
// come (on the thread that scans, possibly after the return when cancelled);
// without one, the process's listener of scan_progress.h.
FrameIndex indexVideoTrack(std::shared_ptr<const SourceFile> file, const Demuxer& demuxer, int stream,
                           const std::atomic<bool>* cancel, ScanProgress progress = {});

}  // namespace framesift
