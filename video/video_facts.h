#pragma once
// What is known about an open video file, found once when it is opened: the
// container, and each track's codec, size, rate, count and duration. Everything
// that describes a file to the user (the command-line `info`, the information
// window) reads this one struct, so they cannot disagree. Values the file does not
// tell are 0 (or empty); a missing track is an empty optional.

#include <optional>
#include <string>

namespace framesift {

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
    };
    struct Audio {
        std::string codec;
        int durationMs = 0;
        int bitRateKbps = 0;
        int sampleRate = 0;    // Hz
        int samplesCount = 0;  // per channel
        int channels = 0;
        int formatTag = 0;     // WAVE format tag, 0 when the codec has none
    };

    std::string container;  // the demuxer's long name, e.g. "Matroska / WebM"
    std::optional<Video> video;
    std::optional<Audio> audio;
};

}  // namespace framesift
