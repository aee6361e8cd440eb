// HDR and deep colour through framesift-cli, against the ffmpeg command line's
// own HDR chain (zscale + tonemap) and pictures read back by ImageMagick.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "tests/common/run_process.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/test_media.h"

using namespace framesift;
namespace fs = std::filesystem;

namespace {

std::string media(const std::string& name) { return test::mediaPath(name); }
using test::ScratchDir;
using test::shellQuoted;

// Runs a shell command; its exit status.
int run(const std::string& command) {
    const int status = std::system((command + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int cli(const std::string& args) { return run(std::string(FRAMESIFT_CLI) + " " + args + " -q"); }

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

template <typename T>
std::vector<T> readRaw(const std::string& path) {
    const std::vector<std::uint8_t> bytes = readFile(path);
    std::vector<T> v(bytes.size() / sizeof(T));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
    return v;
}

// ffmpeg's picture of the first frame of `video` through `filters`, raw.
std::string ffmpegRaw(const ScratchDir& s, const std::string& video, const std::string& filters,
                      const std::string& pixelFormat) {
    const std::string out = s / ("ffmpeg." + pixelFormat);
    EXPECT_EQ(run("ffmpeg -nostdin -v error -y -i " + shellQuoted(video) + " -frames:v 1 -vf " + shellQuoted(filters) +
                  " -f rawvideo -pix_fmt " + pixelFormat + " " + shellQuoted(out)),
              0)
        << filters;
    return out;
}

// Our picture of frame 1 as packed 8-bit RGB.
std::vector<std::uint8_t> ourRgb(const ScratchDir& s, const std::string& video, const std::string& options) {
    const std::string out = s / "ours.png";
    EXPECT_EQ(cli("frame " + shellQuoted(video) + " --number 1 --overwrite -o " + shellQuoted(out) + " " + options), 0)
        << options;
    QImage img(QString::fromStdString(out));
    img = img.convertToFormat(QImage::Format_RGB888);
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < img.height(); ++y)
        rgb.insert(rgb.end(), img.constScanLine(y), img.constScanLine(y) + img.width() * 3);
    return rgb;
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    const double mse = sum / double(a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// --- Tone mapping against ffmpeg -------------------------------------------

// BT.2390's EETF as the recommendation writes it, in PQ, black at 0, applied to
// the brightest channel as ffmpeg's tonemap filter applies its curves; light in
// units of the reference white.
double pq(double nits) {
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 32, c1 = 3424.0 / 4096, c2 = 2413.0 / 128, c3 = 2392.0 / 128;
    const double y = std::pow(std::clamp(nits / 10000, 0.0, 1.0), m1);
    return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}
double pqToNits(double e) {
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 32, c1 = 3424.0 / 4096, c2 = 2413.0 / 128, c3 = 2392.0 / 128;
    const double p = std::pow(std::clamp(e, 0.0, 1.0), 1 / m2);
    return 10000 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}
double eetf(double light, double peakNits, double white) {
    const double e1 = std::min(pq(light * white) / pq(peakNits), 1.0);
    const double maxLum = pq(white) / pq(peakNits), ks = 1.5 * maxLum - 0.5;
    double e2 = e1;
    if (e1 > ks) {
        const double t = (e1 - ks) / (1 - ks);
        e2 = (2 * t * t * t - 3 * t * t + 1) * ks + (t * t * t - 2 * t * t + t) * (1 - ks) +
             (-2 * t * t * t + 3 * t * t) * maxLum;
    }
    return pqToNits(e2 * pq(peakNits)) / white;
}
// SDR code values of display light: BT.1886's EOTF (gamma 2.4, black at 0)
// inverted, which is what zimg's BT.709 transfer means for display light.
double bt1886Inverse(double l) { return std::pow(std::clamp(l, 0.0, 1.0), 1 / 2.4); }

// ffmpeg's chain up to linear BT.709 light, then BT.2390 and the SDR transfer here.
std::vector<std::uint8_t> ffmpegBt2390(const ScratchDir& s, const std::string& video, double peakNits, double white) {
    const std::vector<float> planes = readRaw<float>(ffmpegRaw(
        s, video, "zscale=t=linear:npl=" + std::to_string(white) + ",format=gbrpf32le,zscale=p=709", "gbrpf32le"));
    const std::size_t n = planes.size() / 3;
    const float* g = planes.data();
    const float* b = g + n;
    const float* r = b + n;
    std::vector<std::uint8_t> rgb(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        const double light = std::max({double(r[i]), double(g[i]), double(b[i]), 1e-6});
        const double scale = eetf(light, peakNits, white) / light;
        const double c[3] = {r[i] * scale, g[i] * scale, b[i] * scale};
        for (int k = 0; k < 3; ++k) rgb[i * 3 + std::size_t(k)] = std::uint8_t(std::lround(bt1886Inverse(c[k]) * 255));
    }
    return rgb;
}

// The chain the ffmpeg command line needs for HDR to SDR, with our operator and
// parameters: the reference white as zscale's nominal peak, the video's peak
// given to tonemap in those units.
std::vector<std::uint8_t> ffmpegTonemap(const ScratchDir& s, const std::string& video, const std::string& op,
                                        double peakNits, double white) {
    const std::string chain = "zscale=t=linear:npl=" + std::to_string(white) +
                              ",format=gbrpf32le,zscale=p=709,tonemap=" + op + ":desat=0:peak=" +
                              std::to_string(peakNits / white) + ",zscale=t=709:m=709:r=full,format=rgb24";
    return readFile(ffmpegRaw(s, video, chain, "rgb24"));
}

TEST(HdrCli, ToneMappingAgreesWithFfmpegsChain) {
    struct Case {
        const char* video;
        double peak;  // cd/m2: the metadata's, else 1000
    };
    const Case videos[] = {
        {"hdr_pq_hevc.mkv", 2000},  // MaxCLL 2000 in its pictures' metadata
        {"hdr_hlg_hevc.mkv", 1000},
        {"hdr_pq_vp9.webm", 1000},
        {"hdr_hlg_vp9.webm", 1000},
    };
    const char* ops[] = {"bt2390", "hable", "clip"};
    for (const Case& c : videos) {
        for (const char* op : ops) {
            for (const double white : {203.0, 100.0}) {
                ScratchDir s;
                std::string options = std::string("--tonemap ") + op;
                if (white != 203) options += " --peak " + std::to_string(int(white));
                const std::vector<std::uint8_t> ours = ourRgb(s, media(c.video), options);
                const std::vector<std::uint8_t> theirs = std::string(op) == "bt2390"
                                                             ? ffmpegBt2390(s, media(c.video), c.peak, white)
                                                             : ffmpegTonemap(s, media(c.video), op, c.peak, white);
                const double db = psnr(ours, theirs);
                EXPECT_GE(db, 35) << c.video << " " << options;
                // Also far from the untouched code values, so that the comparison
                // could fail.
                EXPECT_LT(psnr(ourRgb(s, media(c.video), "--tonemap none"), theirs), 25) << c.video << " " << op;
            }
        }
    }
}

TEST(HdrCli, TheDefaultIsBt2390AtReferenceWhite203) {
    ScratchDir s;
    EXPECT_EQ(ourRgb(s, media("hdr_pq_hevc.mkv"), ""), ourRgb(s, media("hdr_pq_hevc.mkv"), "--tonemap bt2390 --peak 203"));
}

// --- Deep colour ------------------------------------------------------------

// A 16-bit picture as ImageMagick reads it: packed RGB, 16 bits each.
std::vector<std::uint16_t> readBack16(const ScratchDir& s, const std::string& picture) {
    const std::string raw = s / "readback.rgb";
    EXPECT_EQ(run("convert " + shellQuoted(picture) + " -depth 16 -endian LSB rgb:" + shellQuoted(raw)), 0);
    EXPECT_EQ(run("identify -format %z " + shellQuoted(picture) + " | grep -qx 16"), 0) << picture << " is not 16-bit";
    return readRaw<std::uint16_t>(raw);
}

TEST(HdrCli, SixteenBitPicturesHoldTheDecodedValues) {
    struct Case {
        const char* video;
        const char* format;
    };
    const Case cases[] = {{"deep_gbr.mkv", "png"}, {"deep_gbr.mkv", "tiff"}, {"deep_444.mkv", "png"},
                          {"deep_444.mkv", "tiff"}};
    for (const Case& c : cases) {
        ScratchDir s;
        const std::string out = s / (std::string("ours.") + c.format);
        ASSERT_EQ(cli("frame " + shellQuoted(media(c.video)) + " --number 1 -o " + shellQuoted(out) + " --depth 16"), 0);
        const std::vector<std::uint16_t> ours = readBack16(s, out);
        // The decoder's own 10-bit values, as ffmpeg decodes them, scaled to 16 bits.
        const bool rgb = std::string(c.video) == "deep_gbr.mkv";
        const std::vector<std::uint16_t> planes =
            readRaw<std::uint16_t>(ffmpegRaw(s, media(c.video), "null", rgb ? "gbrp10le" : "yuv444p10le"));
        const std::size_t n = planes.size() / 3;
        ASSERT_EQ(ours.size(), n * 3) << c.video;
        int worst = 0;
        for (std::size_t i = 0; i < n; ++i) {
            double want[3];
            if (rgb) {  // planes G, B, R
                want[0] = planes[2 * n + i] / 1023.0;
                want[1] = planes[i] / 1023.0;
                want[2] = planes[n + i] / 1023.0;
            } else {  // BT.709, limited range
                const double y = (planes[i] - 64) / 876.0, cb = (planes[n + i] - 512) / 896.0,
                             cr = (planes[2 * n + i] - 512) / 896.0;
                want[0] = y + 1.5748 * cr;
                want[1] = y - 0.187324 * cb - 0.468124 * cr;
                want[2] = y + 1.8556 * cb;
            }
            for (int k = 0; k < 3; ++k) {
                const int expected = int(std::lround(std::clamp(want[k], 0.0, 1.0) * 65535));
                worst = std::max(worst, std::abs(expected - int(ours[i * 3 + std::size_t(k)])));
            }
        }
        // RGB video: exactly its values; YUV: the matrix in single precision.
        EXPECT_LE(worst, rgb ? 0 : 8) << c.video << " " << c.format;
    }
}

TEST(HdrCli, SixteenBitHdrIsTheEightBitPictureWithMorePrecision) {
    ScratchDir s;
    const std::vector<std::uint8_t> eight = ourRgb(s, media("hdr_hlg_hevc.mkv"), "");
    const std::string out = s / "deep.png";
    ASSERT_EQ(cli("frame " + shellQuoted(media("hdr_hlg_hevc.mkv")) + " --number 1 -o " + shellQuoted(out) + " --depth 16"),
              0);
    const std::vector<std::uint16_t> deep = readBack16(s, out);
    ASSERT_EQ(deep.size(), eight.size());
    int worst = 0;
    for (std::size_t i = 0; i < deep.size(); ++i) worst = std::max(worst, std::abs(int(deep[i] / 257.0 + 0.5) - eight[i]));
    EXPECT_LE(worst, 1);
}

TEST(HdrCli, RefusesColourOptionsThatCannotWork) {
    const std::vector<std::vector<std::string>> bad = {
        {"extract", "a.mkv", "-o", "out", "--depth", "16", "-f", "jpeg"},
        {"extract", "a.mkv", "-o", "out", "--depth", "16", "-f", "bmp"},
        {"frame", "a.mkv", "--number", "1", "-o", "x.jpg", "--depth", "16"},
        {"extract", "a.mkv", "-o", "out", "--depth", "16", "-f", "webp"},
        {"frame", "a.mkv", "--number", "1", "-o", "x.webp", "--depth", "16"},
        {"extract", "a.mkv", "-o", "out", "--depth", "12"},
        {"extract", "a.mkv", "-o", "out", "--tonemap", "reinhard"},
        {"extract", "a.mkv", "-o", "out", "--peak", "0"},
        {"extract", "a.mkv", "-o", "out", "--peak", "abc"},
        {"extract", "a.mkv", "-o", "out", "--matrix", "bt2020"},
        {"extract", "a.mkv", "-o", "out", "--force-matrix"},
        {"info", "a.mkv", "--tonemap", "none"},
    };
    for (const auto& args : bad) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        EXPECT_THROW(parseOptions(args), UsageError) << line;
    }
    const Options o = parseOptions({"extract", "a.mkv", "-o", "out", "-f", "tiff", "--depth", "16", "--tonemap", "hable",
                                    "--peak", "100", "--matrix", "bt601", "--force-matrix"});
    EXPECT_EQ(o.colour.depth, 16);
    EXPECT_EQ(o.colour.toneMap, ToneMap::Hable);
    EXPECT_EQ(o.colour.referenceWhite, 100);
    EXPECT_EQ(o.colour.matrix, MatrixChoice::Bt601);
    EXPECT_TRUE(o.colour.forceMatrix);
    // The program itself says so before writing anything.
    ScratchDir s;
    EXPECT_EQ(cli("extract " + shellQuoted(media("deep_gbr.mkv")) + " -o " + shellQuoted(s / "out") + " -f jpeg --depth 16"),
              2);
    EXPECT_FALSE(fs::exists(s / "out"));
}

// --- Facts ------------------------------------------------------------------

std::string infoJson(const std::string& video) {
    ScratchDir s;
    const std::string out = s / "info.json";
    EXPECT_EQ(run(std::string(FRAMESIFT_CLI) + " info --json " + shellQuoted(video) + " > " + shellQuoted(out)), 0);
    const std::vector<std::uint8_t> bytes = readFile(out);
    return {bytes.begin(), bytes.end()};
}

TEST(HdrCli, InfoTellsTheColourAndHdrMetadata) {
    struct Case {
        const char* video;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"hdr_pq_hevc.mkv",
         {R"("ColourMatrix": "bt2020nc")", R"("ColourTransfer": "smpte2084")", R"("ColourPrimaries": "bt2020")",
          R"("ColourRange": "tv")", R"("BitDepth": 10)", R"("Hdr": true)",
          R"x("MasteringPrimaries": "R(0.68,0.32) G(0.265,0.69) B(0.15,0.06) WP(0.3127,0.329)")x",
          R"("MasteringMinLuminance": 0.005)", R"("MasteringMaxLuminance": 2000)", R"("MaxCLL": 2000)",
          R"("MaxFALL": 400)"},
         {}},
        {"hdr_hlg_vp9.webm",
         {R"("ColourTransfer": "arib-std-b67")", R"("Hdr": true)"},
         {"Mastering", "MaxCLL"}},
        {"bars_709.mkv",
         {R"("ColourMatrix": "bt709")", R"("ColourTransfer": "bt709")", R"("BitDepth": 8)", R"("Hdr": false)"},
         {"Mastering", "MaxCLL"}},
        {"bars_untagged_sd.mkv", {R"("ColourMatrix": "unknown")", R"("Hdr": false)"}, {}},
    };
    for (const Case& c : cases) {
        const std::string json = infoJson(media(c.video));
        for (const auto& p : c.present) EXPECT_NE(json.find(p), std::string::npos) << c.video << ": " << p << "\n" << json;
        for (const auto& a : c.absent) EXPECT_EQ(json.find(a), std::string::npos) << c.video << ": " << a;
    }
}

// The facts as a JSON object; an empty one, and a failure, when it is no JSON.
QJsonObject parsedJson(const std::string& text, const std::string& what) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << what << ": " << error.errorString().toStdString() << "\n" << text;
    return doc.object();
}

TEST(HdrCli, APeakPastBeliefIsIgnoredSaidOnceAndNeverWrittenAsANumber) {
    // The VP9 PQ video with a mastering peak of +inf or 3.4e38 and MaxCLL 0:
    // tone-mapped as the same video without metadata (1000 cd/m2 assumed), not
    // black; one warning for a whole extraction; facts that are JSON.
    for (const char* video : {"hdr_pq_peak_inf.mkv", "hdr_pq_peak_huge.mkv"}) {
        const QJsonObject info = parsedJson(infoJson(media(video)), video);
        EXPECT_TRUE(info.value("MasteringMaxLuminance").isNull()) << video;
        EXPECT_EQ(info.value("MasteringMinLuminance").toDouble(), 0.005) << video;
        for (const char* op : {"bt2390", "hable"}) {
            ScratchDir s;
            const std::string options = std::string("--tonemap ") + op;
            EXPECT_EQ(ourRgb(s, media(video), options), ourRgb(s, media("hdr_pq_vp9.webm"), options)) << video << " " << op;
        }
        ScratchDir s;
        const std::string said = s / "stderr.txt", index = s / "index.json";
        EXPECT_EQ(run("(" + std::string(FRAMESIFT_CLI) + " extract " + shellQuoted(media(video)) + " -o " +
                      shellQuoted(s / "out") + " --index " + shellQuoted(index) + " -q 2> " + shellQuoted(said) + ")"),
                  0);
        const std::vector<std::uint8_t> words = readFile(said);
        EXPECT_EQ(std::count(words.begin(), words.end(), '\n'), 1) << video << ": " << std::string(words.begin(), words.end());
        EXPECT_NE(std::string(words.begin(), words.end()).find("peak"), std::string::npos) << video;
        const std::vector<std::uint8_t> indexText = readFile(index);
        const QJsonObject indexJson = parsedJson({indexText.begin(), indexText.end()}, index);
        EXPECT_TRUE(indexJson.value("info").toObject().value("MasteringMaxLuminance").isNull()) << video;
        // Only tone mapping reads the peak: with the code values kept, nothing to say.
        ScratchDir quiet;
        EXPECT_EQ(run("(" + std::string(FRAMESIFT_CLI) + " extract " + shellQuoted(media(video)) + " -o " +
                      shellQuoted(quiet / "out") + " --tonemap none -q 2> " + shellQuoted(quiet / "stderr.txt") + ")"),
                  0);
        EXPECT_TRUE(readFile(quiet / "stderr.txt").empty()) << video;
    }
}

}  // namespace
