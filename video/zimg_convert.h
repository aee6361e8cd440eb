#pragma once
// Conversions through zimg (the library behind ffmpeg's zscale): HDR frames tone-
// mapped into SDR BT.709, and pictures at 16 bits per channel. zimg does the
// colour-space work (matrix, chroma, transfer functions, gamut); the tone curve
// between its two passes is ours (tone_map.h).

#include <cstdint>

#include "video/colour_settings.h"
#include "video/yuv_to_rgb.h"

struct AVFrame;

namespace framesift {

// Whether the frame is HDR video: the PQ (SMPTE ST 2084) or HLG (ARIB STD-B67)
// transfer.
bool isHdrFrame(const AVFrame& frame);

// Whether zimgRgb takes frames of this AVPixelFormat: planar YUV or RGB of 8 to
// 16 bits in native byte order; and, copied into such planes first, gray and
// the other layouts of YUV and RGB at those depths (packed, semi-planar,
// big-endian), not paletted, bit-packed or float ones. Alpha is ignored.
bool zimgTakes(int pixelFormat);

// The brightest light of an HDR video in cd/m2: the settings' (the video's own
// metadata), else the frame's content light level or mastering display, else
// 1000, the usual mastering peak, which is also HLG's nominal peak. A value
// believablePeak (video_facts.h) refuses counts as none.
double hdrSourcePeak(const AVFrame& frame, const ColourSettings& settings);

// The coded picture (no rotation) as packed RGB, `bits` 8 or 16 per channel (16:
// native byte order), rows packed, in a buffer the calling thread keeps until its
// next call. An HDR frame whose settings ask for tone mapping is linearised,
// brought from its primaries to BT.709, tone-mapped and encoded with the BT.709
// transfer; any other frame keeps its code values, only matrixed as `colour` says
// (full range out), its chroma upsampled as the 8-bit conversion of yuv_to_rgb.h
// and libswscale upsample it (centred, their bicubic filter). The frame's format must be one zimgTakes. Throws
// std::runtime_error in zimg's words.
const std::uint8_t* zimgRgb(const AVFrame& frame, const YuvColour& colour, const ColourSettings& settings, int bits);

}  // namespace framesift
