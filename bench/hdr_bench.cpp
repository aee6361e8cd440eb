// The conversion of HDR frames into SDR pictures: milliseconds per frame on one
// core, decoding not counted, for each tone-mapping operator, for the code values
// as they are (ToneMap::None, the conversion SDR video gets) and for 16-bit output.
// bench/hdr-vs-ffmpeg.sh runs it beside the ffmpeg command line's HDR chain.
//
// usage: hdr_bench CLIP [FRAMES]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "video/video_file.h"

using namespace framesift;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: hdr_bench CLIP [FRAMES]\n");
        return 2;
    }
    const int wanted = argc > 2 ? std::atoi(argv[2]) : 20;
    VideoFile video;
    video.OpenFile(argv[1]);
    std::vector<VideoFrame> frames;
    for (int i = 0; i < wanted; ++i) {
        VideoFrame f = video.ReadFrame();
        if (f.empty()) break;
        frames.push_back(std::move(f));
    }
    if (frames.empty()) return 1;
    const int w = frames[0].width(), h = frames[0].height();
    std::printf("%s: %dx%d, %zu frames, best of 3 runs\n", argv[1], w, h, frames.size());
    std::vector<std::uint8_t> rgb(std::size_t(w) * std::size_t(h) * 3);
    std::vector<std::uint16_t> deep(std::size_t(w) * std::size_t(h) * 3);

    struct Row {
        const char* name;
        ToneMap op;
        int depth;
    };
    const Row rows[] = {{"bt2390 (default)", ToneMap::Bt2390, 8}, {"hable", ToneMap::Hable, 8},
                        {"clip", ToneMap::Clip, 8},              {"none (code values)", ToneMap::None, 8},
                        {"bt2390, 16-bit", ToneMap::Bt2390, 16}, {"none, 16-bit", ToneMap::None, 16}};
    for (const Row& r : rows) {
        ColourSettings s;
        s.toneMap = r.op;
        s.depth = r.depth;
        s.contentPeak = frames[0].colourSettings().contentPeak;
        auto settings = std::make_shared<const ColourSettings>(s);
        for (VideoFrame& f : frames) f.setColourSettings(settings);
        double best = std::numeric_limits<double>::infinity();
        for (int run = 0; run < 3; ++run) {
            const auto t0 = Clock::now();
            for (const VideoFrame& f : frames) {
                if (r.depth == 16)
                    f.toPixels16(deep.data(), std::ptrdiff_t(w) * 3);
                else
                    f.toPixels(rgb.data(), std::ptrdiff_t(w) * 3, PixelLayout::Rgb24);
            }
            best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        std::printf("  framesift %-20s %7.1f ms/frame\n", r.name, best / double(frames.size()));
    }
    return 0;
}
