#pragma once
// What is known about an open video file, found once when it is opened: the
// container, and each track's codec, size, rate, count and duration. Everything
// that describes a file to the user (the command-line `info`, the information
// window) reads this one struct, so they cannot disagree. Values the file does not
// tell are 0 (or empty); a missing track is an empty optional.

#include <cmath>
#include <optional>
#include <string>

#include "video/colour_settings.h"

namespace framesift {

// Whether `nits` cd/m2 can be the peak of a real HDR video: from a dim cinema
// screen to the top of the PQ scale. Anything else in the metadata (infinity,
// 3.4e38, a value in the wrong unit) is a fault of the file, and taken for it
// would make the tone-mapped picture black or white.
inline bool believablePeak(double nits) { return std::isfinite(nits) && nits >= 10 && nits <= 10000; }

struct VideoFacts {
    struct Video {
        std::string codec;     // the codec's long name, e.g. "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10"
        int width = 0;         // upright: after the display rotation
        int height = 0;
        int rotation = 0;      // clockwise display rotation in degrees: 0, 90, 180 or 270
        int frameCount = 0;    // frames in the index, not the header's guess
        int durationMs = 0;    // last frame's time plus its duration
        double frameRate = 0;  // frames per second in thousandths: 29.97, 23.976
        int bitRate = 0;       // bits per second

        // The same facts exact, for programs: FFmpeg's short names ("h264",
        // "yuv420p"), the rate FrameRate rounds as a reduced fraction and the
        // stream's time base; 0 (or empty) where the file does not tell.
        std::string codecName;
        std::string pixelFormat;
        int rateNum = 0, rateDen = 0;
        int timeBaseNum = 0, timeBaseDen = 0;

        // Colour as the file tags it, in FFmpeg's names; empty where untagged.
        std::string matrix;     // "bt709", "bt2020nc", "smpte170m" ...
        std::string range;      // "tv" (limited) or "pc" (full)
        std::string transfer;   // "bt709"; HDR: "smpte2084" (PQ), "arib-std-b67" (HLG)
        std::string primaries;  // "bt709", "bt2020" ...
        int bitDepth = 0;       // bits per sample of the coded pictures
        // The display an HDR video was mastered on (SMPTE ST 2086): CIE 1931 xy of
        // its primaries and white point, and its luminance range in cd/m2.
        struct MasteringDisplay {
            double red[2], green[2], blue[2], white[2];
            double minLuminance, maxLuminance;
        };
        std::optional<MasteringDisplay> masteringDisplay;
        // The brightest pixel and the brightest frame average, cd/m2 (CTA-861.3).
        struct ContentLight {
            int maxCll = 0;
            int maxFall = 0;
        };
        std::optional<ContentLight> contentLight;

        bool hdr() const { return transfer == "smpte2084" || transfer == "arib-std-b67"; }
        // The brightest light the metadata tells of, cd/m2, as tone mapping reads
        // it: the content's, else the mastering display's; 0 when neither says,
        // and a value believablePeak refuses is as if not said.
        double peakLuminance() const {
            if (contentLight && believablePeak(contentLight->maxCll)) return contentLight->maxCll;
            if (masteringDisplay && believablePeak(masteringDisplay->maxLuminance)) return masteringDisplay->maxLuminance;
            return 0;
        }
        // A peak in the metadata that tone mapping would have read but ignores
        // as past belief, for a warning; nothing when there is none.
        std::optional<double> ignoredPeak() const {
            if (contentLight && believablePeak(contentLight->maxCll)) return std::nullopt;
            if (contentLight && contentLight->maxCll > 0) return contentLight->maxCll;
            if (masteringDisplay && masteringDisplay->maxLuminance != 0 && !believablePeak(masteringDisplay->maxLuminance))
                return masteringDisplay->maxLuminance;
            return std::nullopt;
        }
    };
    struct Audio {
        std::string codec;
        int durationMs = 0;
        int bitRateKbps = 0;
        int sampleRate = 0;    // Hz
        int samplesCount = 0;  // per channel
        int channels = 0;
        int formatTag = 0;     // WAVE format tag, 0 when the codec has none
        std::string codecName;  // FFmpeg's short name: "aac", "pcm_s16le"
        long long bitRate = 0;  // bits per second, exact; 0 when not told
    };

    std::string container;  // the demuxer's long name, e.g. "Matroska / WebM"
    std::optional<Video> video;
    std::optional<Audio> audio;

    // The metadata's peak that tone mapping with `op` ignores in this video's
    // frames (Video::ignoredPeak), for the one warning a program gives; nothing
    // when the frames are not tone-mapped or their metadata is sound.
    std::optional<double> peakIgnoredBy(ToneMap op) const {
        if (op == ToneMap::None || !video || !video->hdr()) return std::nullopt;
        return video->ignoredPeak();
    }
};

}  // namespace framesift
