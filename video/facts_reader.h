#pragma once
// Reading what an opened file is (VideoFacts): container, codecs, sizes, rates,
// colour tags, HDR metadata and audio, from the container's headers and the frame
// table, and for HDR video from its first picture. A piece of its own because it
// only describes the file: nothing that delivers frames reads these fields, and
// adding a fact touches nothing else. Core-internal: includes FFmpeg's headers.

#include "video/ffmpeg_util.h"
#include "video/frame_index.h"
#include "video/source_file.h"
#include "video/video_facts.h"

namespace framesift {

// The facts of `file`, opened by `fmt`, with video stream `video` and audio stream
// `audio` (-1: none) and the video track's frames `index`. Trouble decoding the
// first picture only leaves the HDR metadata unread: reading the frames tells of it.
// Clockwise display rotation of stream `st` in degrees (0, 90, 180, 270), from its
// display matrix.
int displayRotation(const AVStream* st);

VideoFacts readFacts(const SourceFile& file, const AVFormatContext* fmt, int video, int audio,
                     const FrameIndex& index);
// The same for a video read once, from a pipe or a URL, which cannot be opened
// again: the HDR metadata that only pictures carry is taken from `firstPicture`
// (may be null), and `index` holds the frames read so far.
VideoFacts readStreamFacts(const AVFormatContext* fmt, int video, int audio, const FrameIndex& index,
                           const AVFrame* firstPicture);

}  // namespace framesift
