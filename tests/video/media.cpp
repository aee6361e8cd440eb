/*
 * Gives the tests paths to test media, ffmpeg's framemd5 listing of a clip parsed into frames, and
 * an MD5 of a decoded picture packed like framemd5's, so decoder output can be compared frame by
 * frame.
 */
#include "media.h"
#include "tests/common/test_media.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

namespace framesift::test {

std::string media(const std::string& name) { return mediaPath(name); }

std::vector<FfFrame> ffmpegFrames(const std::string& name) {
    std::ifstream in(media(name) + ".framemd5");
    if (!in) throw std::runtime_error("no framemd5 for " + name);
    std::vector<FfFrame> frames;
    std::string line;
    double tb = 0;
    while (std::getline(in, line)) {
        if (line.rfind("#tb 0:", 0) == 0) {
            const auto slash = line.find('/');
            // The text after the six characters of "#tb 0:" holds num/den; "#tb 0: 1/1000" gives
            // tb = 0.001 seconds per tick.
            tb = std::stod(line.substr(6, slash - 6)) / std::stod(line.substr(slash + 1));
        }
        if (line.empty() || line[0] == '#') continue;
        // stream, dts, pts, duration, size, hash
        std::stringstream ss(line);
        std::string field[6];
        for (auto& f : field) {
            std::getline(ss, f, ',');
            f.erase(0, f.find_first_not_of(' '));
        }
        const long long pts = std::stoll(field[2]);
        // Times count from the first listed frame: with tb 0.001 and first pts 0, pts 40 gives 40
        // ms.
        const double first = frames.empty() ? double(pts) : frames.front().pts;
        frames.push_back({pts, (double(pts) - first) * tb * 1000.0, field[5]});
    }
    return frames;
}

std::string pictureMd5(const VideoFrame& frame) {
    const AVFrame* f = frame.avFrame();
    const auto fmt = AVPixelFormat(f->format);
    // Alignment 1 packs rows without padding, so the hash covers only picture bytes.
    const int size = av_image_get_buffer_size(fmt, f->width, f->height, 1);
    std::vector<uint8_t> buf(size);
    av_image_copy_to_buffer(buf.data(), size, f->data, f->linesize, fmt, f->width, f->height, 1);
    uint8_t sum[16];
    av_md5_sum(sum, buf.data(), size);
    static const char* hex = "0123456789abcdef";
    std::string s;
    // Lowercase hex, high nibble first, 32 characters.
    for (uint8_t b : sum) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

}  // namespace framesift::test
