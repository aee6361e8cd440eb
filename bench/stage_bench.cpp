// CPU milliseconds per frame in each stage of writing a video's frames as
// pictures: decode, convert (the frame to the pixels the encoder takes), encode
// (the rest of the encoder's work) and write (the file on disk). Decoding is timed
// on its own first pass, all its threads counted; the other stages on a second
// pass, one frame at a time on this thread, as one of the writer's workers runs.
//
// usage: stage_bench VIDEO FORMAT [FRAMES]
// prints one line: decode convert encode write (ms a frame)

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "export/atomic_file.h"
#include "export/format_tables.h"
#include "export/picture_pipeline.h"
#include "export/picture_writer.h"
#include "video/ffmpeg_util.h"
#include "video/frame.h"
#include "video/video_file.h"
#include "video/yuv_to_rgb.h"

namespace fs = std::filesystem;
using namespace framesift;

namespace {

double cpuMs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// What the format's encoder converts the frame to before encoding it.
void convert(PictureFormat format, const VideoFrame& frame) {
    const AVFrame* f = frame.avFrame();
    if (format == PictureFormat::Jpeg && frame.plainSdrConversion() && frame.rotation() == 0 &&
        yuvToJpeg420Takes(f->format, f->width, f->height)) {
        const YuvColour colour = colourOf(*f);
        const int w = f->width, h = f->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
        static std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[std::size_t(w) * h + 2 * std::size_t(cw) * ch]);
        std::uint8_t* planes[3] = {buffer.get(), buffer.get() + std::size_t(w) * h,
                                   buffer.get() + std::size_t(w) * h + std::size_t(cw) * ch};
        const int strides[3] = {w, cw, cw};
        yuvToJpeg420(*f, colour.matrix, colour.fullRange, planes, strides);
        return;
    }
    // The others take RGB rows into a buffer of their own, kept from frame to frame.
    static std::vector<std::uint8_t> rgb;
    rgb.resize(std::size_t(frame.width()) * std::size_t(frame.height()) * 3);
    frame.toPixels(rgb.data(), std::ptrdiff_t(frame.width()) * 3, PixelLayout::Rgb24);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: stage_bench VIDEO FORMAT [FRAMES]\n");
        return 2;
    }
    const std::string path = argv[1];
    const PictureFormatRow* row = nullptr;
    for (const auto& r : kPictureFormats)
        if (r.name() == argv[2]) row = &r;
    if (!row) {
        std::fprintf(stderr, "unknown format %s\n", argv[2]);
        return 2;
    }
    const int limit = argc > 3 ? std::atoi(argv[3]) : 1 << 30;
    const PictureFormat format = row->format;
    keepPictureBuffersInHeap();  // as the program does
    try {
        int frames = 0;
        double decode = 0;
        {
            VideoFile video;
            video.OpenFile(path);
            const double t0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
            while (frames < limit && !video.ReadFrame().empty()) ++frames;
            decode = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - t0;
        }
        const fs::path dir = fs::temp_directory_path() / ("framesift-stage-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const auto encoder = makeEncoder(format);
        double conv = 0, enc = 0, write = 0;
        // The picture as the writer's workers get it, handed to a sink, here one
        // that keeps it in a buffer used again for every picture.
        struct Kept final : ByteSink {
            Bytes bytes;
            void write(std::span<const std::uint8_t> b) override { bytes.insert(bytes.end(), b.begin(), b.end()); }
        } kept;
        VideoFile video;
        video.OpenFile(path);
        for (int i = 0; i < frames; ++i) {
            const VideoFrame frame = video.ReadFrame();
            if (frame.empty()) break;
            const std::string name = (dir / ("f." + std::string(argv[2]))).string();
            const double t0 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
            convert(format, frame);
            const double t1 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
            kept.bytes.clear();
            encodePicture(*encoder, frame, name, kept);
            const double t2 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
            writeFileAtomically(name, kept.bytes);
            const double t3 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
            conv += t1 - t0;
            enc += (t2 - t1) - (t1 - t0);
            write += t3 - t2;
        }
        fs::remove_all(dir);
        if (frames == 0) throw std::runtime_error("no frames");
        std::printf("%.1f %.1f %.1f %.1f\n", decode / frames, conv / frames, enc / frames, write / frames);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
