// The picture writer against the ffmpeg command line, on the same 1080p frames in
// the same run. For each format: milliseconds per frame and bytes per frame of
// ours, and of ffmpeg writing that format (its time less the time it needs just to
// decode the frames, both single-threaded, as our writer is for one call), with the
// PSNR of each against the frame's RGB picture where a decoder exists.
//
// usage: writer_bench [VIDEO [FRAMES]]
// Without VIDEO a 1080p test clip with film-like grain is made in /tmp first.
// Run by hand on a quiet machine; each figure is the best of three runs.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "export/image_file.h"
#include "video/ffmpeg_util.h"
#include "video/frame.h"

namespace fs = std::filesystem;
using namespace framesift;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path kWork = fs::temp_directory_path() / "framesift-writer-bench";
// The pictures of this run, apart from those of any other run at the same time.
const fs::path kRun = kWork / ("run-" + std::to_string(::getpid()));

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The machine is shared: every figure is the fastest of a few runs.
constexpr int kRuns = 3;
double bestSeconds(const std::function<void()>& work) {
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < kRuns; ++i) {
        auto start = Clock::now();
        work();
        best = std::min(best, secondsSince(start));
    }
    return best;
}

void check(int err, const std::string& what) {
    if (err < 0) throw std::runtime_error(what + ": " + ff::errorString(err));
}

int shell(const std::string& command) { return std::system(command.c_str()); }

// Decodes the first `count` frames of `path` (just one for a picture file).
std::vector<VideoFrame> decode(const std::string& path, int count) {
    AVFormatContext* raw = nullptr;
    check(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), path);
    ff::FormatContext input(raw);
    check(avformat_find_stream_info(input.get(), nullptr), "stream info");
    const AVCodec* codec = nullptr;
    int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    check(stream, "no video stream");
    ff::CodecContext dec(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(dec.get(), input->streams[stream]->codecpar);
    check(avcodec_open2(dec.get(), codec, nullptr), "decoder");
    std::vector<VideoFrame> frames;
    ff::Packet pkt = ff::makePacket();
    ff::Frame frame = ff::makeFrame();
    auto drain = [&] {
        while (int(frames.size()) < count && avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
            frames.emplace_back(frame.get(), 0, int(frames.size()) + 1, 0);
            av_frame_unref(frame.get());
        }
    };
    while (int(frames.size()) < count && av_read_frame(input.get(), pkt.get()) >= 0) {
        ff::PacketUnref unref{pkt.get()};
        if (pkt->stream_index == stream && avcodec_send_packet(dec.get(), pkt.get()) >= 0) drain();
    }
    avcodec_send_packet(dec.get(), nullptr);
    drain();
    return frames;
}

double psnr(const RgbImage& a, const RgbImage& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        double d = double(a.pixels[i]) - b.pixels[i];
        sum += d * d;
    }
    if (sum == 0) return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 * double(a.pixels.size()) / sum);
}

// Mean PSNR of the pictures `name(i)` (i from 1) against the frames, over the
// first few frames; nullopt when libavcodec cannot read the format.
std::optional<double> meanPsnr(const std::vector<VideoFrame>& frames, const std::function<std::string(int)>& name) {
    const int n = std::min<int>(3, int(frames.size()));
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        std::vector<VideoFrame> pic;
        try {
            pic = decode(name(i + 1), 1);
        } catch (...) {
        }
        if (pic.empty()) return std::nullopt;
        double p = psnr(pic[0].toRgb(), frames[std::size_t(i)].toRgb());
        if (std::isinf(p)) return p;
        sum += p;
    }
    return sum / n;
}

double meanBytes(const std::function<std::string(int)>& name, int count) {
    double total = 0;
    for (int i = 1; i <= count; ++i) {
        std::error_code ec;
        auto size = fs::file_size(name(i), ec);
        if (ec) return -1;
        total += double(size);
    }
    return total / count;
}

struct Format {
    const char* name;
    PictureFormat format;
    const char* extension;
    const char* ffmpegOptions;  // nullptr: ffmpeg cannot write it
};

std::string numbered(const fs::path& dir, const char* ext, int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%03d", i);
    return (dir / (std::string(buf) + ext)).string();
}

// ffmpeg's own PNG settings (no filter, default deflate level) on exactly our
// pixels: the fair size reference for our PNG choice, since ffmpeg's command
// line converts to RGB differently and so compresses different pixels.
std::pair<double, double> pngAtFfmpegDefaults(const std::vector<VideoFrame>& frames) {
    double bytes = 0;
    const double seconds = bestSeconds([&] {
        bytes = 0;
        for (const VideoFrame& frame : frames) {
            RgbImage rgb = frame.toRgb();
            const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
            ff::CodecContext ctx(avcodec_alloc_context3(codec));
            ctx->width = rgb.width;
            ctx->height = rgb.height;
            ctx->pix_fmt = AV_PIX_FMT_RGB24;
            ctx->time_base = {1, 25};
            check(avcodec_open2(ctx.get(), codec, nullptr), "png encoder");
            ff::Frame f = ff::makeFrame();
            f->format = AV_PIX_FMT_RGB24;
            f->width = rgb.width;
            f->height = rgb.height;
            f->data[0] = rgb.pixels.data();
            f->linesize[0] = rgb.stride();
            check(avcodec_send_frame(ctx.get(), f.get()), "png encoder");
            ff::Packet pkt = ff::makePacket();
            check(avcodec_receive_packet(ctx.get(), pkt.get()), "png encoder");
            bytes += pkt->size;
        }
    });
    return {seconds * 1000 / double(frames.size()), bytes / double(frames.size())};
}

std::string formatPsnr(std::optional<double> p) {
    if (!p) return "-";
    if (std::isinf(*p)) return "exact";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f dB", *p);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    fs::create_directories(kWork);
    const int count = argc > 2 ? std::atoi(argv[2]) : 12;
    std::string source = argc > 1 ? argv[1] : (kWork / "source-1080p.mkv").string();
    if (argc <= 1 && !fs::exists(source)) {
        std::fprintf(stderr, "making %s\n", source.c_str());
        if (shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -vf noise=alls=6:allf=t "
                  "-frames:v 48 -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p "
                  "-colorspace bt709 -color_primaries bt709 -color_trc bt709 '" + source + "'") != 0)
            return 1;
    }
    std::vector<VideoFrame> frames = decode(source, count);
    if (frames.empty()) return 1;
    std::printf("%d frames of %dx%d from %s\n", int(frames.size()), frames[0].width(), frames[0].height(),
                source.c_str());
    // Every format but JPEG (from full-range BT.601 sources) starts with this.
    const double conversionMs = bestSeconds([&] {
        for (const VideoFrame& f : frames) (void)f.toRgb();
    }) * 1000 / double(frames.size());
    std::printf("RGB conversion alone (the engine's, part of every figure of ours): %.1f ms per frame\n\n",
                conversionMs);

    // ffmpeg's own decoding cost, taken off its figures below.
    const std::string ffmpegIn = "ffmpeg -v error -nostdin -y -threads 1 -i '" + source + "' -frames:v " +
                                 std::to_string(frames.size()) + " -threads 1 ";
    const double ffmpegDecode = bestSeconds([&] { shell(ffmpegIn + "-f null -"); });

    const Format formats[] = {
        {"BMP", PictureFormat::Bmp, ".bmp", ""},
        {"GIF", PictureFormat::Gif, ".gif", ""},
        {"JPEG", PictureFormat::Jpeg, ".jpeg", "-q:v 2"},
        {"PNG", PictureFormat::Png, ".png", ""},
        {"TIFF", PictureFormat::Tiff, ".tiff", "-pix_fmt rgb24 -compression_algo lzw"},
        {"WMF", PictureFormat::Wmf, ".wmf", nullptr},
        {"EMF", PictureFormat::Emf, ".emf", nullptr},
        {"PCX", PictureFormat::Pcx, ".pcx", ""},
        {"TGA", PictureFormat::Tga, ".tga", ""},
        {"RAS", PictureFormat::Ras, ".ras", "-rle 0"},
        {"J2K", PictureFormat::J2k, ".j2k", "-pix_fmt rgb24 -pred dwt53"},
        // Lossless, the default of ours; ffmpeg's at its own default effort.
        {"WEBP", PictureFormat::Webp, ".webp", "-c:v libwebp -lossless 1"},
    };
    std::printf("%-5s | %9s %9s %11s %9s | %9s %11s %9s | %s\n", "", "ours ms", "w/o conv", "bytes", "PSNR",
                "ffmpeg ms", "bytes", "PSNR", "ffmpeg options");
    ImageFile writer;
    for (const Format& f : formats) {
        const fs::path ours = kRun / "ours", theirs = kRun / "ffmpeg";
        fs::remove_all(ours);
        fs::remove_all(theirs);
        fs::create_directories(ours);
        fs::create_directories(theirs);
        auto ourName = [&](int i) { return numbered(ours, f.extension, i); };
        auto theirName = [&](int i) { return numbered(theirs, f.extension, i); };

        writer.save(f.format, frames[0], ourName(1));  // warm caches and libraries
        const double oursMs = bestSeconds([&] {
            for (std::size_t i = 0; i < frames.size(); ++i) writer.save(f.format, frames[i], ourName(int(i) + 1));
        }) * 1000 / double(frames.size());
        std::printf("%-5s | %9.1f %9.1f %11.0f %9s |", f.name, oursMs, oursMs - conversionMs,
                    meanBytes(ourName, int(frames.size())), formatPsnr(meanPsnr(frames, ourName)).c_str());

        if (!f.ffmpegOptions) {
            std::printf(" %9s %11s %9s | cannot write this format\n", "-", "-", "-");
            continue;
        }
        const std::string command = ffmpegIn + f.ffmpegOptions + " -f image2 -start_number 1 '" +
                                    (theirs / (std::string("%03d") + f.extension)).string() + "'";
        const double theirsMs = (bestSeconds([&] { shell(command); }) - ffmpegDecode) * 1000 / double(frames.size());
        std::printf(" %9.1f %11.0f %9s | %s\n", theirsMs, meanBytes(theirName, int(frames.size())),
                    formatPsnr(meanPsnr(frames, theirName)).c_str(), f.ffmpegOptions);
        std::fflush(stdout);
    }
    std::printf("\nffmpeg decoding alone: %.1f ms per frame (taken off its figures)\n",
                ffmpegDecode * 1000 / double(frames.size()));
    const auto [pngMs, pngBytes] = pngAtFfmpegDefaults(frames);
    std::printf("PNG at ffmpeg's default settings on our RGB: %.1f ms (conversion included), %.0f bytes per frame\n",
                pngMs, pngBytes);
    fs::remove_all(kRun);
    return 0;
}
