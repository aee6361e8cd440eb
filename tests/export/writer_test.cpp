// The picture writer, checked from the outside: every file is decoded again by
// readers that share no code with the writer (ImageMagick, Python's PIL,
// OpenJPEG's own decompressor, libwmf and libemf2svg for the metafiles) and
// compared with the frame's RGB picture. A reader the build did not find is
// named in a skip.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "export/format_tables.h"
#include "export/image_file.h"
#include "video/ffmpeg_util.h"
#include "video/frame.h"
#include "tests/common/run_process.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/scratch_mount.h"

namespace framesift {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- fixtures

// 33 x 17: odd sizes, so rows of three-byte pixels need padding in every format
// that pads (BMP, DIB in metafiles), and 4:2:0 chroma has a half column.
constexpr int kWidth = 33;
constexpr int kHeight = 17;

// Smooth in every channel (so lossy formats have a fair chance) and different in
// every channel (so swapped red and blue, or a mirrored picture, cannot pass).
void fillPattern(std::uint8_t* rgb, int x, int y, int w, int h) {
    rgb[0] = std::uint8_t(30 + x * 200 / (w - 1));
    rgb[1] = std::uint8_t(240 - y * 180 / (h - 1));
    rgb[2] = std::uint8_t(60 + (x + 2 * y) * 150 / (w + 2 * h - 3));
}

// An RGB frame whose pixel at (x, y) `fill(rgb, x, y)` sets.
template <class Fill>
VideoFrame rgbFrameOf(int w, int h, int rotation, Fill fill) {
    ff::Frame f = ff::makeFrame(AV_PIX_FMT_RGB24, w, h);  // rows padded by libavutil
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) fill(f->data[0] + y * f->linesize[0] + x * 3, x, y);
    return VideoFrame(f.get(), rotation, 1, 0);
}

VideoFrame rgbFrame(int w, int h, int rotation) {
    return rgbFrameOf(w, h, rotation, [&](std::uint8_t* rgb, int x, int y) { fillPattern(rgb, x, y, w, h); });
}

// The same pattern as 4:2:0 YCbCr, with the given range and matrix tags.
VideoFrame yuvFrame(AVPixelFormat format, AVColorRange range, AVColorSpace matrix, int rotation) {
    ff::Frame f = ff::makeFrame(format, kWidth, kHeight);
    f->color_range = range;
    f->colorspace = matrix;
    const bool full = range == AVCOL_RANGE_JPEG;
    const double kr = matrix == AVCOL_SPC_BT709 ? 0.2126 : 0.299, kb = matrix == AVCOL_SPC_BT709 ? 0.0722 : 0.114;
    auto toYuv = [&](int x, int y, double& Y, double& U, double& V) {
        std::uint8_t p[3];
        fillPattern(p, std::min(x, kWidth - 1), std::min(y, kHeight - 1), kWidth, kHeight);
        Y = kr * p[0] + (1 - kr - kb) * p[1] + kb * p[2];
        U = (p[2] - Y) / (2 * (1 - kb));
        V = (p[0] - Y) / (2 * (1 - kr));
        if (!full) {
            Y = 16 + Y * 219 / 255;
            U *= 224.0 / 255;
            V *= 224.0 / 255;
        }
    };
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            double Y, U, V;
            toYuv(x, y, Y, U, V);
            f->data[0][y * f->linesize[0] + x] = std::uint8_t(std::lround(Y));
        }
    for (int y = 0; y < (kHeight + 1) / 2; ++y)
        for (int x = 0; x < (kWidth + 1) / 2; ++x) {
            double Y, U, V;
            toYuv(2 * x, 2 * y, Y, U, V);
            f->data[1][y * f->linesize[1] + x] = std::uint8_t(std::lround(128 + U));
            f->data[2][y * f->linesize[2] + x] = std::uint8_t(std::lround(128 + V));
        }
    return VideoFrame(f.get(), rotation, 1, 0);
}

using test::readFile;

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// ---------------------------------------------------------------- independent readers

struct Picture {
    int width = 0;
    int height = 0;
    std::string rgb;
};

using test::ScratchDir;
using test::shellOutput;
using test::shellQuoted;

std::optional<Picture> parseSizedRgb(const std::string& out) {
    Picture p;
    auto eol = out.find('\n');
    if (eol == std::string::npos || std::sscanf(out.c_str(), "%d %d", &p.width, &p.height) != 2) return std::nullopt;
    p.rgb = out.substr(eol + 1);
    return p;
}

// Binary PPM (P6, 8-bit), comments allowed in the header as OpenJPEG writes them.
std::optional<Picture> parsePpm(const std::string& ppm) {
    std::size_t at = 0;
    auto field = [&]() -> std::string {
        for (;;) {
            while (at < ppm.size() && std::isspace(std::uint8_t(ppm[at]))) ++at;
            if (at < ppm.size() && ppm[at] == '#') at = ppm.find('\n', at);
            else break;
        }
        std::size_t start = at;
        while (at < ppm.size() && !std::isspace(std::uint8_t(ppm[at]))) ++at;
        return ppm.substr(start, at - start);
    };
    if (field() != "P6") return std::nullopt;
    Picture p;
    p.width = std::atoi(field().c_str());
    p.height = std::atoi(field().c_str());
    if (field() != "255" || at >= ppm.size()) return std::nullopt;
    p.rgb = ppm.substr(at + 1);
    return p;
}

// A program that decodes pictures, as the build found it; the path is empty when
// it was not installed there.
struct Tool {
    const char* name;
    const char* package;  // Debian's, for the skip message
    const char* path;
    bool installed() const { return *path != 0; }
};

const Tool kConvert{"ImageMagick's convert", "imagemagick", READER_IMAGEMAGICK};
const Tool kPython{"python3 with PIL", "python3-pil", READER_PYTHON_PIL};
const Tool kOpjDecompress{"opj_decompress", "libopenjp2-tools", READER_OPJ_DECOMPRESS};
const Tool kWmf2svg{"wmf2svg", "libwmf-bin", READER_WMF2SVG};
const Tool kEmf2svgConv{"emf2svg-conv", "emf2svg", READER_EMF2SVG};

struct Reader {
    std::vector<const Tool*> tools;  // all of them needed
    std::function<std::optional<Picture>(const std::string& file, const ScratchDir& scratch)> read;

    bool installed() const {
        return std::all_of(tools.begin(), tools.end(), [](const Tool* t) { return t->installed(); });
    }
};

// The tools of `readers` that are not installed, for a skip message; empty when
// every reader can run.
std::string missingTools(const std::vector<Reader>& readers) {
    std::string missing;
    for (const Reader& reader : readers)
        for (const Tool* tool : reader.tools)
            if (!tool->installed() && missing.find(tool->name) == std::string::npos)
                missing += std::string(missing.empty() ? "" : ", ") + tool->name + " (Debian package " +
                           tool->package + ")";
    return missing;
}

std::string readPictureScript(const std::string& mode, const std::string& file) {
    return shellQuoted(kPython.path) + " " READ_PICTURE_SCRIPT " " + mode + " " + shellQuoted(file) + " 2>/dev/null";
}

const Reader kImageMagick{{&kConvert}, [](const std::string& file, const ScratchDir&) -> std::optional<Picture> {
    auto out = shellOutput(shellQuoted(kConvert.path) + " " + shellQuoted(file) + " -depth 8 ppm:- 2>/dev/null");
    return out ? parsePpm(*out) : std::nullopt;
}};

const Reader kPil{{&kPython}, [](const std::string& file, const ScratchDir&) -> std::optional<Picture> {
    auto out = shellOutput(readPictureScript("picture", file));
    return out ? parseSizedRgb(*out) : std::nullopt;
}};

const Reader kOpenJpeg{{&kOpjDecompress}, [](const std::string& file, const ScratchDir& scratch) -> std::optional<Picture> {
    const std::string ppm = scratch / "decoded.ppm";
    if (!shellOutput(shellQuoted(kOpjDecompress.path) + " -quiet -i " + shellQuoted(file) + " -o " + shellQuoted(ppm) +
                     " >/dev/null 2>&1"))
        return std::nullopt;
    return parsePpm(readFile(ppm));
}};

std::optional<Picture> fromSvg(const std::string& svg) {
    auto out = shellOutput(readPictureScript("svg", svg));
    return out ? parseSizedRgb(*out) : std::nullopt;
}

const Reader kLibwmf{{&kWmf2svg, &kPython}, [](const std::string& file, const ScratchDir& scratch) -> std::optional<Picture> {
    const std::string svg = scratch / "wmf.svg";
    if (!shellOutput(shellQuoted(kWmf2svg.path) + " --inline -o " + shellQuoted(svg) + " " + shellQuoted(file) +
                     " >/dev/null 2>&1"))
        return std::nullopt;
    return fromSvg(svg);
}};

const Reader kEmf2svg{{&kEmf2svgConv, &kPython}, [](const std::string& file, const ScratchDir& scratch) -> std::optional<Picture> {
    const std::string svg = scratch / "emf.svg";
    if (!shellOutput(shellQuoted(kEmf2svgConv.path) + " -i " + shellQuoted(file) + " -o " + shellQuoted(svg) +
                     " >/dev/null 2>&1"))
        return std::nullopt;
    return fromSvg(svg);
}};

// ---------------------------------------------------------------- metafile structure

// Readers forgive a lot in metafile headers; other programs do not. Walks the
// records and checks every size and count the header states.
std::uint32_t le32(const std::string& b, std::size_t at) {
    return std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8 | std::uint8_t(b[at + 2]) << 16 |
           std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

void expectWmfStructure(const std::string& b, int w, int h) {
    ASSERT_GE(b.size(), 22u + 18u);
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < 20; i += 2) sum ^= le16(b, i);
    EXPECT_EQ(le16(b, 20), sum) << "placeable header checksum";
    EXPECT_EQ(le16(b, 10), w) << "bounding box right";
    EXPECT_EQ(le16(b, 12), h) << "bounding box bottom";
    const std::size_t header = 22;
    EXPECT_EQ(le16(b, header + 2), 9) << "header size in words";
    EXPECT_EQ(le32(b, header + 6) * 2u, b.size() - header) << "file size in words";
    std::uint32_t largest = 0;
    std::size_t at = header + 18;
    bool eof = false;
    while (at + 6 <= b.size() && !eof) {
        std::uint32_t words = le32(b, at);
        ASSERT_GE(words, 3u);
        largest = std::max(largest, words);
        eof = le16(b, at + 4) == 0;
        at += words * 2;
    }
    EXPECT_TRUE(eof) << "no end record";
    EXPECT_EQ(at, b.size()) << "records do not end with the file";
    EXPECT_EQ(le32(b, header + 12), largest) << "largest record in words";
}

void expectEmfStructure(const std::string& b, int w, int h) {
    ASSERT_GE(b.size(), 108u);
    EXPECT_EQ(le32(b, 0), 1u);
    EXPECT_EQ(b.substr(40, 4), " EMF");
    EXPECT_EQ(le32(b, 8 + 8), std::uint32_t(w - 1)) << "bounds are inclusive";
    EXPECT_EQ(le32(b, 8 + 12), std::uint32_t(h - 1));
    EXPECT_EQ(le32(b, 48), b.size()) << "header's byte count";
    EXPECT_GE(le16(b, 56), 1) << "handle count includes the reserved entry";
    std::uint32_t records = 0, lastType = 0;
    std::size_t at = 0;
    while (at + 8 <= b.size()) {
        std::uint32_t size = le32(b, at + 4);
        ASSERT_TRUE(size >= 8 && size % 4 == 0) << "record size " << size;
        lastType = le32(b, at);
        at += size;
        ++records;
    }
    EXPECT_EQ(at, b.size()) << "records do not end with the file";
    EXPECT_EQ(lastType, 0x0Eu) << "last record is not EMR_EOF";
    EXPECT_EQ(le32(b, 52), records) << "header's record count";
    EXPECT_EQ(le32(b, b.size() - 4), 20u) << "EMR_EOF repeats its size last";
}

// ---------------------------------------------------------------- comparison

// Peak signal-to-noise ratio in dB over all channels; infinity when identical.
double psnr(const Picture& got, const RgbImage& want) {
    double sum = 0;
    for (std::size_t i = 0; i < want.pixels.size(); ++i) {
        double d = double(std::uint8_t(got.rgb[i])) - want.pixels[i];
        sum += d * d;
    }
    if (sum == 0) return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 * double(want.pixels.size()) / sum);
}

void expectPicture(const std::optional<Picture>& got, const RgbImage& want, double minPsnr) {
    ASSERT_TRUE(got) << "the reader could not decode the file";
    ASSERT_EQ(got->width, want.width);
    ASSERT_EQ(got->height, want.height);
    ASSERT_EQ(got->rgb.size(), want.pixels.size());
    if (std::isinf(minPsnr)) {
        EXPECT_TRUE(std::equal(want.pixels.begin(), want.pixels.end(), got->rgb.begin(),
                               [](std::uint8_t a, char b) { return a == std::uint8_t(b); }))
            << "lossless format, pixels differ (PSNR " << psnr(*got, want) << " dB)";
    } else {
        EXPECT_GE(psnr(*got, want), minPsnr);
    }
}

// ---------------------------------------------------------------- the formats

constexpr double kExact = std::numeric_limits<double>::infinity();

struct Magic {
    long offset;  // from the end when negative
    std::string bytes;
};

struct FormatCase {
    PictureFormat format;
    SaveOperation operation;  // null: ImageFile::save with the format
    std::vector<Magic> magic;
    std::vector<Reader> readers;
    double minPsnr;
    void (*structure)(const std::string&, int, int) = nullptr;
};

const std::vector<FormatCase>& formatCases() {
    using namespace std::string_literals;
    static const std::vector<FormatCase> cases = {
        {PictureFormat::Bmp, &ImageFile::SaveAsBmp, {{0, "BM"}}, {kImageMagick, kPil}, kExact},
        // Floors well above what a swapped channel or a shifted row would score.
        {PictureFormat::Gif, &ImageFile::SaveAsGif, {{0, "GIF8"}}, {kImageMagick, kPil}, 35},
        {PictureFormat::Jpeg, &ImageFile::SaveAsJpeg, {{0, "\xFF\xD8\xFF"}}, {kImageMagick, kPil}, 36},
        {PictureFormat::Png, &ImageFile::SaveAsPng, {{0, "\x89PNG\r\n\x1A\n"}}, {kImageMagick, kPil}, kExact},
        {PictureFormat::Tiff, &ImageFile::SaveAsTiff, {{0, "II*\0"s}}, {kImageMagick, kPil}, kExact},
        {PictureFormat::Wmf, &ImageFile::SaveAsWmf, {{0, "\xD7\xCD\xC6\x9A"}}, {kLibwmf}, kExact, expectWmfStructure},
        {PictureFormat::Emf, &ImageFile::SaveAsEmf, {{0, "\x01\0\0\0"s}, {40, " EMF"}}, {kEmf2svg}, kExact,
         expectEmfStructure},
        {PictureFormat::Pcx, &ImageFile::SaveAsPcx, {{0, "\x0A\x05\x01\x08"}}, {kImageMagick, kPil}, kExact},
        // TGA has no signature up front; version 2 files end with one.
        {PictureFormat::Tga, &ImageFile::SaveAsTga, {{-18, "TRUEVISION-XFILE.\0"s}}, {kImageMagick, kPil}, kExact},
        {PictureFormat::Ras, &ImageFile::SaveAsRas, {{0, "\x59\xA6\x6A\x95"}}, {kImageMagick, kPil}, kExact},
        // A raw codestream: SOC then SIZ, not the boxes of a JP2 file.
        {PictureFormat::J2k, &ImageFile::SaveAsJ2k, {{0, "\xFF\x4F\xFF\x51"}}, {kOpenJpeg, kPil}, kExact},
        // The command line's alone, so no operation of the window's: lossless by default.
        {PictureFormat::Webp, nullptr, {{0, "RIFF"}, {8, "WEBPVP8L"}}, {kImageMagick, kPil}, kExact},
    };
    return cases;
}

void PrintTo(const FormatCase& c, std::ostream* os) { *os << formatRow(c.format).name(); }

class EachFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(EachFormat, WritesAPictureOtherReadersDecodeToTheFrame) {
    const FormatCase& c = GetParam();
    struct FrameCase {
        const char* what;
        VideoFrame frame;
        // Lossy formats fed 4:2:0 video lose a few dB more at this size, where
        // JPEG's own chroma filter and the RGB conversion's differ at the edges
        // (see FromYuvFramesMatchesTheirRgbPicture); lossless ones stay exact.
        bool video = false;
    };
    const FrameCase frames[] = {
        {"33x17 upright", rgbFrame(kWidth, kHeight, 0)},
        {"33x17 rotated 90 degrees, written 17x33", rgbFrame(kWidth, kHeight, 90)},
        // What decoders deliver: converted straight into the file's rows by the
        // formats that store plain rows, so bottom-up order, blue-first pixels and
        // row padding are checked on this route too.
        {"33x17 4:2:0 video upright", yuvFrame(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, 0), true},
        {"33x17 4:2:0 video rotated 90 degrees", yuvFrame(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, 90),
         true},
    };
    ImageFile writer;
    ScratchDir dir, scratch;
    for (const auto& [what, frame, video] : frames) {
        SCOPED_TRACE(what);
        const std::string file = dir / ("Frame1" + std::string(formatRow(c.format).extension));
        if (c.operation)
            (writer.*c.operation)(frame, file);
        else
            writer.save(c.format, frame, file);
        ASSERT_TRUE(fs::is_regular_file(file));
        EXPECT_EQ(dir.names(), std::vector<std::string>{fs::path(file).filename().string()})
            << "the temporary file is left behind";

        const std::string bytes = readFile(file);
        for (const Magic& m : c.magic) {
            const std::size_t at = m.offset >= 0 ? std::size_t(m.offset) : bytes.size() - std::size_t(-m.offset);
            ASSERT_GE(bytes.size(), at + m.bytes.size());
            EXPECT_EQ(bytes.substr(at, m.bytes.size()), m.bytes) << "magic bytes at " << m.offset;
        }
        const RgbImage want = frame.toRgb();
        if (c.structure) c.structure(bytes, want.width, want.height);
        for (std::size_t r = 0; r < c.readers.size(); ++r) {
            if (!c.readers[r].installed()) continue;
            SCOPED_TRACE("reader " + std::to_string(r + 1));
            expectPicture(c.readers[r].read(file, scratch), want, video ? std::min(c.minPsnr, 31.0) : c.minPsnr);
        }
    }
    if (const std::string missing = missingTools(c.readers); !missing.empty())
        GTEST_SKIP() << "written, but not read back with " << missing << ": not installed";
}

INSTANTIATE_TEST_SUITE_P(Writer, EachFormat, testing::ValuesIn(formatCases()),
                         [](const auto& info) { return std::string(formatRow(info.param.format).name()); });

// GIF's LZW codes widen as the table fills and start again from a clear code once
// 4096 are taken: pictures with few colours placed at random run through both many
// times, and the smallest ones through the narrowest codes. The palette keeps few
// colours within a level or two; one code out of step would scramble the rest.
// Tables that fill within a few pixels a code (grain) and those that take long
// (smooth areas) are found two ways: bands of each make the writer change ways
// between tables, in both directions, several times in one picture.
TEST(GifWriter, OtherReadersDecodeEveryCodeWidthAndTableRestart) {
    const struct {
        const char* what;
        int width, height, colours;
        double minPsnr;
        int band = 0;  // rows of colours at random, then as many of one colour, in turn
    } cases[] = {
        {"1x1, one colour", 1, 1, 1, 45},
        {"5x3, two colours", 5, 3, 2, 45},
        {"301x211, 16 colours at random", 301, 211, 16, 45},
        {"640x360, 200 colours at random", 640, 360, 200, 30},
        {"512x400, 40 colours at random in bands of 50 rows between plain ones", 512, 400, 40, 45, 50},
        // The writer keeps one encoder, and the encoder its buffers: nothing of the
        // larger picture before may leak into a smaller one with other colours.
        {"7x5, three colours, after a larger picture", 7, 5, 3, 45},
    };
    std::uint32_t seed = 12345;
    auto random = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    ImageFile writer;
    ScratchDir dir, scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::array<std::uint8_t, 3>> palette;
        for (int i = 0; i < c.colours; ++i)
            palette.push_back({std::uint8_t(i * 37 % 256), std::uint8_t(i * 91 % 256), std::uint8_t(i * 151 % 256)});
        const VideoFrame frame = rgbFrameOf(c.width, c.height, 0, [&](std::uint8_t* rgb, int, int y) {
            const bool plain = c.band > 0 && y / c.band % 2 == 1;
            std::memcpy(rgb, palette[plain ? 0 : random() % palette.size()].data(), 3);
        });
        const std::string file = dir / "Frame1.gif";
        writer.SaveAsGif(frame, file);
        for (const Reader& reader : {kImageMagick, kPil}) {
            if (!reader.installed()) continue;
            expectPicture(reader.read(file, scratch), frame.toRgb(), c.minPsnr);
        }
    }
}

// PNG deflates grainy pictures at a faster level than smooth ones, chosen by how
// much the row filters leave: both routes must decode exactly, and grain must take
// the fast one (the zlib header names the level's class: 0 fastest, 1 fast).
// Odd widths, so rows do not fall on whole vectors of the filters.
TEST(PngWriter, SmoothAndGrainyPicturesDecodeExactlyAtTheirLevels) {
    const struct {
        const char* what;
        int width, height;
        int grain;  // added to each sample: uniform in -grain..grain
        int flevel;
    } cases[] = {
        {"smooth pattern", 97, 61, 0, 1},
        {"pattern with a level of grain", 97, 61, 1, 1},
        {"pattern with heavy grain", 97, 61, 24, 0},
        {"random samples", 131, 45, 255, 0},
        // Rows shorter than one vector of the filters are filtered by their plain
        // loops alone.
        {"random samples two pixels wide", 2, 37, 255, 0},
        {"random samples eleven pixels wide", 11, 23, 255, 0},
    };
    std::uint32_t seed = 2024;
    auto random = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    ImageFile writer;
    ScratchDir dir, scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const VideoFrame frame = rgbFrameOf(c.width, c.height, 0, [&](std::uint8_t* px, int x, int y) {
            fillPattern(px, x, y, c.width, c.height);
            for (int i = 0; i < 3; ++i) {
                const int noise = c.grain ? int(random() % std::uint32_t(2 * c.grain + 1)) - c.grain : 0;
                px[i] = std::uint8_t(std::clamp(int(px[i]) + noise, 0, 255));
            }
        });
        const std::string file = dir / "Frame1.png";
        writer.SaveAsPng(frame, file);

        const std::string bytes = readFile(file);
        const std::size_t idat = bytes.find("IDAT");
        ASSERT_NE(idat, std::string::npos);
        ASSERT_GE(bytes.size(), idat + 6);
        EXPECT_EQ(std::uint8_t(bytes[idat + 5]) >> 6, c.flevel) << "zlib header's level class";
        for (const Reader& reader : {kImageMagick, kPil}) {
            if (!reader.installed()) continue;
            expectPicture(reader.read(file, scratch), frame.toRgb(), kExact);
        }
    }
    if (const std::string missing = missingTools({kImageMagick, kPil}); !missing.empty())
        GTEST_SKIP() << "written, but not read back with " << missing << ": not installed";
}

// JPEG may take the decoder's planes as they are; only full-range BT.601 4:2:0
// stored upright qualifies, and every other frame must come out as its RGB picture.
// At this size the different chroma upsampling of a JPEG decoder and of the RGB
// conversion costs a few dB at the picture's edges (none at 320x240); swapped or
// misplaced planes cost far more.
TEST(Jpeg, FromYuvFramesMatchesTheirRgbPicture) {
    struct Case {
        const char* what;
        VideoFrame frame;
        int width, height;
    };
    const Case cases[] = {
        {"full range BT.601 (planes used as they are)",
         yuvFrame(AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, AVCOL_SPC_BT470BG, 0), kWidth, kHeight},
        {"full range yuv420p, untagged matrix at SD size",
         yuvFrame(AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, AVCOL_SPC_UNSPECIFIED, 0), kWidth, kHeight},
        {"full range BT.601 rotated 90 degrees",
         yuvFrame(AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, AVCOL_SPC_BT470BG, 90), kHeight, kWidth},
        {"limited range BT.709", yuvFrame(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, 0), kWidth,
         kHeight},
        {"full range BT.709", yuvFrame(AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, 0), kWidth, kHeight},
    };
    if (!kPil.installed()) GTEST_SKIP() << missingTools({kPil}) << " is not installed";
    ImageFile writer;
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir / "frame.jpeg";
        writer.SaveAsJpeg(c.frame, file);
        const RgbImage want = c.frame.toRgb();
        ASSERT_EQ(want.width, c.width);
        ASSERT_EQ(want.height, c.height);
        expectPicture(kPil.read(file, dir), want, 31);
    }
}

// An encoder keeps its buffers from picture to picture: a picture larger than
// the one before, through either route (planes or RGB), or smaller again, must
// come out exactly as from an encoder that never wrote anything, whether it is
// handed over as one block or to a sink.
TEST(Jpeg, EncoderReusedForPicturesOfOtherSizesWritesWhatAFreshOneWrites) {
    const VideoFrame planes = yuvFrame(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, 0);
    struct Case {
        const char* what;
        VideoFrame frame;
    };
    const Case cases[] = {
        {"33x17 from planes", planes},
        {"larger, 160x120 through RGB", planes.scaledTo(160, 120)},
        {"turned, 17x33 through RGB", yuvFrame(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, 90)},
        {"33x17 from planes again", planes},
        {"full range BT.601, planes as they are", yuvFrame(AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, AVCOL_SPC_BT470BG, 0)},
    };
    struct Gathered final : ByteSink {
        Bytes bytes;
        void write(std::span<const std::uint8_t> b) override { bytes.insert(bytes.end(), b.begin(), b.end()); }
    };
    const auto kept = makeEncoder(PictureFormat::Jpeg);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes fresh = makeEncoder(PictureFormat::Jpeg)->encode(c.frame);
        ASSERT_GT(fresh.size(), 2u);
        EXPECT_EQ(kept->encode(c.frame), fresh);
        Gathered sink;
        kept->encodeTo(c.frame, sink);
        EXPECT_EQ(sink.bytes, fresh) << "handed to a sink";
    }
}

// WebP, lossless without a quality: the very pixels the BMP of the same frame
// holds, as both readers decode the two files. With a quality: lossy (VP8, not
// VP8L), close to the frame, and smaller the lower the quality. A grainy
// gradient larger than the shared fixture, so the qualities differ in size.
TEST(Webp, LosslessIsTheBmpsPixelsAndQualityMakesItLossy) {
    const std::vector<Reader> readers = {kImageMagick, kPil};
    if (const std::string missing = missingTools(readers); !missing.empty())
        GTEST_SKIP() << missing << " not installed";
    std::uint32_t seed = 777;
    const VideoFrame frame = rgbFrameOf(160, 90, 0, [&](std::uint8_t* rgb, int x, int y) {
        fillPattern(rgb, x, y, 160, 90);
        for (int c = 0; c < 3; ++c) {
            seed = seed * 1664525u + 1013904223u;
            rgb[c] = std::uint8_t(std::clamp(int(rgb[c]) + int(seed >> 28) - 8, 0, 255));
        }
    });
    ScratchDir dir;
    ImageFile writer;
    const std::string bmp = dir / "Frame1.bmp", lossless = dir / "Frame1.webp";
    writer.SaveAsBmp(frame, bmp);
    writePicture(*makeEncoder(PictureFormat::Webp), frame, lossless);
    EXPECT_EQ(readFile(lossless).substr(8, 8), "WEBPVP8L");
    for (std::size_t r = 0; r < readers.size(); ++r) {
        SCOPED_TRACE("reader " + std::to_string(r + 1));
        const auto fromBmp = readers[r].read(bmp, dir), fromWebp = readers[r].read(lossless, dir);
        ASSERT_TRUE(fromBmp && fromWebp);
        EXPECT_EQ(fromWebp->width, fromBmp->width);
        EXPECT_EQ(fromWebp->height, fromBmp->height);
        EXPECT_TRUE(fromWebp->rgb == fromBmp->rgb) << "lossless WebP differs from the BMP";
    }

    const struct {
        int quality;
        double minPsnr;
    } lossy[] = {{95, 34}, {60, 28}, {10, 22}};
    std::size_t larger = readFile(lossless).size();
    for (const auto& q : lossy) {
        SCOPED_TRACE("quality " + std::to_string(q.quality));
        const std::string file = dir / ("q" + std::to_string(q.quality) + ".webp");
        writePicture(*makeEncoder(PictureFormat::Webp, EncoderOptions{q.quality}), frame, file);
        const std::string bytes = readFile(file);
        EXPECT_EQ(bytes.substr(8, 8), "WEBPVP8 ");
        EXPECT_LT(bytes.size(), larger);
        larger = bytes.size();
        for (const Reader& reader : readers) {
            const auto got = reader.read(file, dir);
            expectPicture(got, frame.toRgb(), q.minPsnr);
            if (got) EXPECT_LT(psnr(*got, frame.toRgb()), 60) << "not lossy";
        }
    }
}

// libwebp hands the file over in pieces; a piece the disk refuses ends the write
// with the disk's own words (not libwebp's "bad write"), so a run can tell a full
// disk from a failed picture, and nothing is left behind.
TEST(Webp, FullDiskIsTheDisksError) {
    ScratchDir dir;
    TmpfsMount small(dir.path(), 0, "size=64k");
    if (!small.ok())
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << small.reason() << "); run as root or with CAP_SYS_ADMIN";
    std::uint32_t seed = 99;
    const VideoFrame noise = rgbFrameOf(200, 200, 0, [&](std::uint8_t* rgb, int, int) {
        for (int c = 0; c < 3; ++c) rgb[c] = std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    });
    const std::string file = dir / "Frame1.webp";
    try {
        writePicture(*makeEncoder(PictureFormat::Webp), noise, file);  // about 120 kB
        ADD_FAILURE() << "no error";
    } catch (const WriteError& e) {
        EXPECT_EQ(e.reason(), "No space left on device");
        EXPECT_TRUE(e.diskFailure());
    }
    EXPECT_TRUE(dir.names().empty());
}

// ---------------------------------------------------------------- failures

TEST(WriterFailure, EmptyFrameIsNoPictureAndWritesNothing) {
    ImageFile writer;
    ScratchDir dir;
    for (const auto& row : kPictureFormats) {
        SCOPED_TRACE(std::string(row.name()));
        const std::string file = dir / "Frame1.pic";
        try {
            writer.save(row.format, VideoFrame(), file);
            ADD_FAILURE() << "no error";
        } catch (const WriteError& e) {
            EXPECT_EQ(e.reason(), "no picture");
            EXPECT_EQ(e.fileName(), file);
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        }
        EXPECT_TRUE(dir.names().empty());
    }
}

// Runs one write that must fail; returns the error's reason.
std::string failingWrite(const std::function<void()>& write, const std::string& file) {
    try {
        write();
    } catch (const WriteError& e) {
        EXPECT_EQ(e.fileName(), file);
        EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        return e.reason();
    }
    ADD_FAILURE() << "no error writing " << file;
    return {};
}

TEST(WriterFailure, MissingFolderNamesFileAndReason) {
    ImageFile writer;
    ScratchDir dir;
    const std::string file = dir / "clip/Frame1.png";
    EXPECT_EQ(failingWrite([&] { writer.SaveAsPng(rgbFrame(kWidth, kHeight, 0), file); }, file),
              "No such file or directory");
    EXPECT_TRUE(dir.names().empty());
}

TEST(WriterFailure, ReadOnlyFolderNamesFileAndReason) {
    ScratchDir dir;
    TmpfsMount readOnly(dir.path(), MS_RDONLY, "size=64k");
    if (!readOnly.ok())
        GTEST_SKIP() << "cannot mount a read-only tmpfs here (" << readOnly.reason()
                     << "); run as root or with CAP_SYS_ADMIN";
    ImageFile writer;
    const std::string file = dir / "Frame1.bmp";
    EXPECT_EQ(failingWrite([&] { writer.SaveAsBmp(rgbFrame(kWidth, kHeight, 0), file); }, file),
              "Read-only file system");
    EXPECT_TRUE(dir.names().empty());
}

// The disk fills up halfway through the picture: the old file of that name stays
// as it was and no partial file is left anywhere.
TEST(WriterFailure, FullDiskKeepsTheOldFileWhole) {
    ScratchDir dir;
    TmpfsMount small(dir.path(), 0, "size=64k");
    if (!small.ok())
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << small.reason() << "); run as root or with CAP_SYS_ADMIN";
    const std::string file = dir / "Frame1.bmp";
    writeFile(file, "old picture");
    ImageFile writer;
    EXPECT_EQ(failingWrite([&] { writer.SaveAsBmp(rgbFrame(200, 200, 0), file); }, file),  // 120 kB
              "No space left on device");
    EXPECT_EQ(readFile(file), "old picture");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"Frame1.bmp"});
}

TEST(Writer, ReplacesAnExistingFileWithUsualPermissions) {
    if (!kPil.installed()) GTEST_SKIP() << missingTools({kPil}) << " is not installed";
    ScratchDir dir;
    const std::string file = dir / "Frame1.png";
    writeFile(file, std::string(100000, 'x'));  // longer than the new picture: no old tail may survive
    ImageFile writer;
    const VideoFrame frame = rgbFrame(kWidth, kHeight, 0);
    writer.SaveAsPng(frame, file);
    expectPicture(kPil.read(file, dir), frame.toRgb(), kExact);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"Frame1.png"});

    // Like any file the user makes: what the umask allows, not a private 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    fs::remove(file);
    writer.SaveAsPng(frame, file);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// A picture its format cannot hold is refused, in words naming the format's
// limit, before the encoder sees it; nothing is written. libavcodec's TGA said
// only "Invalid argument", the others "too large" without the limit.
TEST(WriterFailure, PictureBeyondTheFormatsLimitNamesTheLimit) {
    struct Case {
        PictureFormat format;
        int width, height;
        const char* said;
    };
    const Case cases[] = {
        {PictureFormat::Tga, 65536, 2, "TGA pictures are at most 65535 pixels a side, not 65536x2"},
        {PictureFormat::Gif, 2, 65536, "GIF pictures are at most 65535 pixels a side, not 2x65536"},
        {PictureFormat::Pcx, 65535, 2, "PCX pictures are at most 65534 pixels a side, not 65535x2"},
        {PictureFormat::Wmf, 32768, 2, "WMF pictures are at most 32767 pixels a side, not 32768x2"},
        {PictureFormat::Jpeg, 65501, 2, "JPEG pictures are at most 65500 pixels a side, not 65501x2"},
        {PictureFormat::Webp, 16384, 2, "WEBP pictures are at most 16383 pixels a side, not 16384x2"},
    };
    ImageFile writer;
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const std::string file = dir / "Frame1.pic";
        const VideoFrame frame = rgbFrameOf(c.width, c.height, 0, [](std::uint8_t* rgb, int, int) { rgb[0] = rgb[1] = rgb[2] = 0; });
        EXPECT_EQ(failingWrite([&] { writer.save(c.format, frame, file); }, file), c.said);
        EXPECT_TRUE(dir.names().empty());
    }
}

// ---------------------------------------------------------------- the tables

// The lists as the user reads them, in their order: cmbFormat's entries and the
// Save dialog's filter.
TEST(FormatTables, TextsTheUserSees) {
    std::string list;
    for (PictureFormat format : kFolderFormats) list += std::string(formatRow(format).listText) + " ";
    EXPECT_EQ(list, "BMP GIF PNG JPEG EMF WMF PCX TGA j2k ras ");
    EXPECT_EQ(saveDialogFilter(),
              "BMP Files (*.bmp)|*.bmp|JPEG Files (*.jpg)|*.jpg|GIF Files (*.gif)|*.gif|"
              "TIFF Files (*.tif)|*.TIF;*.TIF;*.cpt|PCX Files (*.pcx)|*.pcx|"
              "WMF Files (*.wmf)|*.wmf|EMF Files (*.emf)|*.emf|TGA Files (*.tga)|*.tga|"
              "PNG Files (*.png)|*.png|RAS Files (*.ras)|*.ras|JPEG2000 Files (*.j2k)|*.j2k|");
    EXPECT_EQ(formatRow(PictureFormat::Jpeg).extension, ".jpeg") << "the folder modes write four letters";
}

// Each format's largest picture, as its writer takes it: the largest size
// accepted and the least refused, the refusal naming the limit. TIFF and TGA go
// through libavcodec, whose limits were found by opening and running its encoders
// at these sizes; TIFF's depend on the bytes a pixel.
TEST(FormatTables, SizeLimits) {
    struct Case {
        PictureFormat format;
        int width, height, depth;
        const char* said;  // empty: taken
    };
    const Case cases[] = {
        {PictureFormat::Tiff, 16384, 10922, 8, ""},
        {PictureFormat::Tiff, 16384, 10923, 8, "TIFF pictures 16384 pixels wide are at most 10922 high, not 16384x10923"},
        {PictureFormat::Tiff, 16384, 16384, 8, "at most 10922 high"},
        {PictureFormat::Tiff, 16384, 5461, 16, ""},
        {PictureFormat::Tiff, 16384, 5462, 16, "TIFF pictures 16384 pixels wide at 16 bits a channel are at most 5461 high"},
        {PictureFormat::Tiff, 4096, 21843, 16, ""},
        {PictureFormat::Tiff, 4096, 21844, 16, "at most 21843 high"},
        {PictureFormat::Tga, 16384, 16128, 8, ""},
        {PictureFormat::Tga, 16384, 16129, 8, "TGA pictures 16384 pixels wide are at most 16128 high, not 16384x16129"},
        {PictureFormat::Tga, 16256, 16256, 8, "at most 16255 high"},
        {PictureFormat::Tga, 65535, 100, 8, ""},
        {PictureFormat::Tga, 65536, 1, 8, "at most 65535 pixels a side"},
        {PictureFormat::Tga, 100, 65536, 8, "at most 65535 pixels a side"},
        {PictureFormat::Jpeg, 65500, 65500, 8, ""},
        {PictureFormat::Jpeg, 65500, 65501, 8, "at most 65500 pixels a side"},
        {PictureFormat::Gif, 65535, 65535, 8, ""},
        {PictureFormat::Pcx, 65534, 65534, 8, ""},
        {PictureFormat::Wmf, 32767, 21845, 8, ""},
        {PictureFormat::Wmf, 32767, 21846, 8, "WMF pictures 32767 pixels wide are at most 21845 high"},
        {PictureFormat::Wmf, 32767, 32768, 8, "at most 32767 pixels a side"},
        {PictureFormat::Bmp, 16384, 87381, 8, ""},
        {PictureFormat::Bmp, 16384, 87382, 8, "BMP pictures 16384 pixels wide are at most 87381 high"},
        {PictureFormat::Png, 16384, 87379, 8, ""},
        {PictureFormat::Png, 16384, 87380, 8, "at most 87379 high"},
        {PictureFormat::Png, 16384, 43690, 16, ""},
        {PictureFormat::Png, 16384, 43691, 16, "at most 43690 high"},
        {PictureFormat::Emf, 16384, 43690, 8, ""},
        {PictureFormat::Emf, 16384, 43691, 8, "EMF pictures 16384 pixels wide are at most 43690 high"},
        {PictureFormat::Ras, 16384, 87381, 8, ""},
        {PictureFormat::Ras, 16384, 87382, 8, "at most 87381 high"},
        {PictureFormat::J2k, 16384, 16384, 8, ""},
        {PictureFormat::Webp, 16383, 16383, 8, ""},
        {PictureFormat::Webp, 16384, 1, 8, "WEBP pictures are at most 16383 pixels a side, not 16384x1"},
        {PictureFormat::Webp, 1, 16384, 8, "at most 16383 pixels a side"},
        {PictureFormat::Bmp, 16384, 16384, 16, ""},  // 16 bits count only where the format writes them
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(formatRow(c.format).name()) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height) + " at " + std::to_string(c.depth));
        const std::string why = sizeRefusal(c.format, c.width, c.height, c.depth);
        if (*c.said == 0)
            EXPECT_EQ(why, "");
        else
            EXPECT_NE(why.find(c.said), std::string::npos) << why;
    }
}

// The folder modes pick a row by the list's selected index// The folder modes pick a row by the list's selected index, the Save dialog by its
// 1-based filter index; anything outside writes nothing.
TEST(FormatTables, EntriesPickTheirRows) {
    for (int i = -1; i <= int(kFolderFormats.size()); ++i) {
        SCOPED_TRACE(i);
        if (i < 0 || i == int(kFolderFormats.size())) {
            EXPECT_EQ(folderFormatAt(i), nullptr);
            continue;
        }
        ASSERT_NE(folderFormatAt(i), nullptr);
        EXPECT_EQ(folderFormatAt(i)->format, kFolderFormats[std::size_t(i)]);
        EXPECT_NE(folderFormatAt(i)->format, PictureFormat::Tiff) << "TIFF is for the Save dialog only";
        EXPECT_NE(folderFormatAt(i)->format, PictureFormat::Webp) << "WebP is for the command line only";
    }
    for (int index = 0; index <= int(kSaveDialogFormats.size()) + 1; ++index) {
        SCOPED_TRACE(index);
        if (index < 1 || index > int(kSaveDialogFormats.size())) {
            EXPECT_EQ(saveDialogFormatAt(index), nullptr);
            continue;
        }
        ASSERT_NE(saveDialogFormatAt(index), nullptr);
        EXPECT_EQ(saveDialogFormatAt(index)->format, kSaveDialogFormats[std::size_t(index - 1)]);
        EXPECT_NE(saveDialogFormatAt(index)->format, PictureFormat::Webp) << "WebP is for the command line only";
    }
}

}  // namespace
}  // namespace framesift
