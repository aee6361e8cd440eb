// The PCX writer: the same frame always gives the same bytes (odd widths pad
// each plane's line with a zero, where libavcodec's encoder read past the row),
// the pixels are those libavcodec's encoder wrote, and other programs read them.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "export/image_file.h"
#include "export/picture_writer.h"
#include "tests/common/run_process.h"
#include "tests/common/scratch_dir.h"
#include "video/ffmpeg_util.h"
#include "video/frame.h"

using namespace framesift;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// An RGB frame with what run-length coding must get right: noise, runs longer than
// one marker holds (63), values that look like run markers (0xC0 and above), and
// a run reaching the last column. Fixed seed: the same frame every time.
VideoFrame testFrame(int w, int h, unsigned seed) {
    ff::Frame f = ff::makeFrame(AV_PIX_FMT_RGB24, w, h);
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = f->data[0] + y * f->linesize[0];
        for (int x = 0; x < w * 3; ++x) {
            switch (y % 4) {
            case 0: row[x] = std::uint8_t(random()); break;
            case 1: row[x] = std::uint8_t(0xC0 + x % 3); break;        // one long run per plane
            case 2: row[x] = x < w * 3 / 2 ? std::uint8_t(x) : 0xFF; break;  // a run to the end
            default: row[x] = std::uint8_t(0xC0 | (random() & 0x3F)); break;
            }
        }
    }
    return VideoFrame(f.get(), 0, 1, 0);
}

// What libavcodec's PCX encoder makes of the frame: the writer's output before.
Bytes libavcodecPcx(const VideoFrame& frame) {
    const RgbImage rgb = frame.toRgb();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCX);
    ff::CodecContext ctx(avcodec_alloc_context3(codec));
    ctx->width = rgb.width;
    ctx->height = rgb.height;
    ctx->pix_fmt = AV_PIX_FMT_RGB24;
    ctx->time_base = {1, 25};
    EXPECT_EQ(avcodec_open2(ctx.get(), codec, nullptr), 0);
    ff::Frame f = ff::makeFrame(AV_PIX_FMT_RGB24, rgb.width, rgb.height);
    for (int y = 0; y < rgb.height; ++y)
        std::copy_n(rgb.pixels.data() + std::size_t(y) * rgb.width * 3, rgb.width * 3, f->data[0] + y * f->linesize[0]);
    ff::Packet pkt = ff::makePacket();
    EXPECT_EQ(avcodec_send_frame(ctx.get(), f.get()), 0);
    EXPECT_EQ(avcodec_receive_packet(ctx.get(), pkt.get()), 0);
    return Bytes(pkt->data, pkt->data + pkt->size);
}

struct Decoded {
    int width = 0, height = 0;
    Bytes rgb;      // rows of red, green, blue
    Bytes padding;  // each plane line's bytes past the width
    bool operator==(const Decoded&) const = default;
};

// A plain reading of the format, written from its description rather than from
// either encoder: the header's size and layout, then each row's planes decoded
// from their runs, which must end exactly at each line's end.
std::optional<Decoded> decodePcx(const Bytes& file) {
    if (file.size() < 128 || file[0] != 0x0A || file[2] != 1 || file[3] != 8 || file[65] != 3) return std::nullopt;
    auto le16 = [&](std::size_t at) { return int(file[at] | file[at + 1] << 8); };
    Decoded d;
    d.width = le16(8) - le16(4) + 1;
    d.height = le16(10) - le16(6) + 1;
    const int lineBytes = le16(66);
    if (lineBytes % 2 || lineBytes < d.width) return std::nullopt;
    d.rgb.resize(std::size_t(d.width) * d.height * 3);
    std::size_t at = 128;
    Bytes line(static_cast<std::size_t>(lineBytes));
    for (int y = 0; y < d.height; ++y) {
        for (int c = 0; c < 3; ++c) {
            for (int x = 0; x < lineBytes;) {
                if (at >= file.size()) return std::nullopt;
                int count = 1;
                std::uint8_t value = file[at++];
                if (value >= 0xC0) {
                    count = value & 0x3F;
                    if (at >= file.size() || x + count > lineBytes) return std::nullopt;
                    value = file[at++];
                }
                for (; count > 0; --count) line[std::size_t(x++)] = value;
            }
            for (int x = 0; x < d.width; ++x) d.rgb[(std::size_t(y) * d.width + x) * 3 + c] = line[std::size_t(x)];
            d.padding.insert(d.padding.end(), line.begin() + d.width, line.end());
        }
    }
    if (at != file.size()) return std::nullopt;
    return d;
}

Bytes readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class PcxWriter : public testing::Test {
protected:
    // The frame written by the program's writer, as a file's bytes.
    Bytes written(const VideoFrame& frame, const std::string& name) {
        const fs::path file = dir_ / name;
        ImageFile().save(PictureFormat::Pcx, frame, file.string());
        return readBytes(file);
    }
    const test::ScratchDir scratch_;
    const fs::path dir_ = scratch_.path();
};

TEST_F(PcxWriter, SameFrameSameBytesWithZeroPadding) {
    const VideoFrame odd = testFrame(33, 17, 1);
    const Bytes first = written(odd, "a.pcx");
    // Other pictures in between, wider and narrower, leave other bytes where the
    // writer keeps its rows.
    written(testFrame(301, 40, 2), "b.pcx");
    written(testFrame(7, 3, 3), "c.pcx");
    EXPECT_EQ(written(odd, "d.pcx"), first);

    const std::optional<Decoded> d = decodePcx(first);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 33);
    EXPECT_EQ(d->height, 17);
    EXPECT_EQ(d->rgb, odd.toRgb().pixels);
    EXPECT_EQ(d->padding, Bytes(17 * 3, 0)) << "one zero byte at the end of each plane's line";
}

// Today's pixels: every width decodes to what libavcodec's encoder's file decodes
// to; at even widths, where no padding is read, the files are the same bytes.
TEST_F(PcxWriter, PixelsAsLibavcodecWroteThem) {
    for (const auto& [w, h] : {std::pair{96, 64}, {33, 17}, {1, 1}, {130, 5}, {127, 9}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const VideoFrame frame = testFrame(w, h, unsigned(w * h));
        const Bytes ours = written(frame, "f.pcx");
        const Bytes theirs = libavcodecPcx(frame);
        const std::optional<Decoded> a = decodePcx(ours), b = decodePcx(theirs);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->rgb, b->rgb);
        EXPECT_EQ(a->rgb, frame.toRgb().pixels);
        if (w % 2 == 0) {
            EXPECT_EQ(ours, theirs);
        }
        // The header is the same at every width.
        EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + 128, theirs.begin()));
    }
}

// ImageMagick and Python's imaging library read the odd-width picture with its
// runs and marker-like values to its pixels.
TEST_F(PcxWriter, OtherProgramsReadIt) {
    const VideoFrame frame = testFrame(33, 17, 5);
    const fs::path file = dir_ / "read.pcx";
    ImageFile().save(PictureFormat::Pcx, frame, file.string());
    const Bytes want = frame.toRgb().pixels;
    const std::string header = "P6\n33 17\n255\n";
    struct Reader {
        const char* name;
        const char* path;
        std::string command;
    } readers[] = {
        {"ImageMagick", READER_IMAGEMAGICK, std::string("'") + READER_IMAGEMAGICK + "' '" + file.string() + "' -depth 8 ppm:-"},
        {"PIL", READER_PYTHON_PIL,
         std::string("'") + READER_PYTHON_PIL +
             "' -c 'import sys; from PIL import Image; i = Image.open(sys.argv[1]).convert(\"RGB\"); "
             "sys.stdout.buffer.write(b\"P6\\n%d %d\\n255\\n\" % i.size + i.tobytes())' '" +
             file.string() + "'"},
    };
    std::string missing;
    for (const Reader& r : readers) {
        if (!*r.path) {
            missing += std::string(" ") + r.name;
            continue;
        }
        SCOPED_TRACE(r.name);
        const std::optional<std::string> out = test::shellOutput(r.command);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->substr(0, header.size()), header);
        EXPECT_EQ(Bytes(out->begin() + long(header.size()), out->end()), want);
    }
    if (!missing.empty()) GTEST_SKIP() << "not read back with" << missing << ": not installed";
}

}  // namespace
