// Pictures written at another size: the size asked for, the resized picture
// against a hand-made reference, and colours that stay as they were.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "video/ffmpeg_util.h"
#include "video/frame.h"
#include "video/frame_scale.h"

using namespace framesift;

namespace {

// A packed RGB frame whose pixels `pixel(x, y, channel)` gives.
template <typename Fn>
ff::Frame rgbFrame(int w, int h, Fn pixel) {
    ff::Frame f = ff::makeFrame(AV_PIX_FMT_RGB24, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) f->data[0][y * f->linesize[0] + 3 * x + c] = std::uint8_t(pixel(x, y, c));
    return f;
}

TEST(PictureSize, SizeAskedFor) {
    struct Case {
        PictureSize size;
        int sourceWidth, sourceHeight;
        int width, height;
    };
    const Case cases[] = {
        {{}, 96, 64, 96, 64},                       // none given
        {{640, -1}, 1920, 1080, 640, 360},          // shape kept
        {{-1, 17}, 96, 64, 26, 17},                 // 25.5 rounds up
        {{33, 17}, 96, 64, 33, 17},                 // odd sizes as asked, shape or not
        {{1, 1}, 96, 64, 1, 1},
        {{0, 0, 0.5}, 33, 17, 17, 9},               // 16.5 and 8.5 round up
        {{0, 0, 1.5}, 96, 64, 144, 96},
        {{0, 0, 0.001}, 96, 64, 1, 1},              // never below one pixel
        {{16384, -1}, 4, 4, 16384, kMaxPictureSide},  // up to the largest side
        {{0, 0, 16}, 1024, 32, 16384, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width) + ":" + std::to_string(c.size.height) + " x" +
                     std::to_string(c.size.factor) + " of " + std::to_string(c.sourceWidth) + "x" +
                     std::to_string(c.sourceHeight));
        EXPECT_EQ(c.size.of(c.sourceWidth, c.sourceHeight), std::make_pair(c.width, c.height));
    }
}

// Past the largest side the size is refused, saying so, rather than each side cut
// to fit on its own, which gave another shape without a word (a factor of 16 on
// 2048x32 made 16384x512).
TEST(PictureSize, PastTheLargestSideIsRefused) {
    struct Case {
        PictureSize size;
        int sourceWidth, sourceHeight;
        const char* said;  // the size it would have been
    };
    const Case cases[] = {
        {{0, 0, 16}, 2048, 32, "32768x512"},
        {{-1, 16384}, 2048, 32, "1048576x16384"},
        {{16384, -1}, 2, 4, "16384x32768"},
        {{-1, 2}, 40000, 1, "80000x2"},
        {{0, 0, 2}, 8193, 1, "16386x2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        try {
            const auto [w, h] = c.size.of(c.sourceWidth, c.sourceHeight);
            ADD_FAILURE() << "taken as " << w << "x" << h;
        } catch (const PictureSizeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("16384"), std::string::npos) << e.what();
        }
    }
}

// The size is the upright picture's: a frame turned a quarter measures its coded
// height across. Its own size is no resizing at all.
TEST(ScaledFrame, ReportsItsSize) {
    const ff::Frame f = rgbFrame(8, 4, [](int, int, int) { return 0; });
    const VideoFrame turned(f.get(), 90, 1, 0);
    const VideoFrame half = PictureSize{2, -1}.applyTo(turned);
    EXPECT_TRUE(half.scaled());
    EXPECT_EQ(half.width(), 2);
    EXPECT_EQ(half.height(), 4);
    EXPECT_EQ(half.codedWidth(), 8);
    EXPECT_FALSE(turned.scaledTo(4, 8).scaled());
    EXPECT_FALSE(half.scaledTo(4, 8).scaled());  // back to its own size
    EXPECT_FALSE(PictureSize{}.applyTo(turned).scaled());
    EXPECT_THROW(turned.scaledTo(0, 3), std::invalid_argument);
}

// Each channel on its own, with no colour matrix in between: a flat colour,
// however saturated, is that exact colour at every size, shrunk or grown, in
// every layout.
TEST(ScaledFrame, FlatColourStaysExact) {
    const std::uint8_t colours[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {16, 128, 250}, {0, 0, 0}, {255, 255, 255}};
    for (const auto& rgb : colours) {
        const ff::Frame f = rgbFrame(40, 30, [&](int, int, int c) { return rgb[c]; });
        for (auto [w, h] : {std::pair{17, 9}, std::pair{1, 1}, std::pair{101, 77}, std::pair{40, 7}}) {
            SCOPED_TRACE(std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]) + " at " +
                         std::to_string(w) + "x" + std::to_string(h));
            const VideoFrame frame = VideoFrame(f.get(), 0, 1, 0).scaledTo(w, h);
            const RgbImage img = frame.toRgb();
            ASSERT_EQ(img.width, w);
            ASSERT_EQ(img.height, h);
            for (std::size_t i = 0; i < img.pixels.size(); ++i) ASSERT_EQ(img.pixels[i], rgb[i % 3]) << "byte " << i;
            std::vector<std::uint8_t> bgrx(std::size_t(w) * h * 4);
            frame.toPixels(bgrx.data(), w * 4, PixelLayout::Bgrx32);
            for (std::size_t i = 0; i < bgrx.size(); i += 4)
                ASSERT_TRUE(bgrx[i] == rgb[2] && bgrx[i + 1] == rgb[1] && bgrx[i + 2] == rgb[0] && bgrx[i + 3] == 255)
                    << "pixel " << i / 4;
        }
    }
}

// Halving by area is the mean of each 2x2 block of the upright picture: noise,
// where a pixel from the wrong place, a channel mixed into another or a turn
// forgotten would show. Written bottom-up with bytes between rows, as BMP does.
TEST(ScaledFrame, HalvedIsTheMeanOfEachBlock) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> noise(36 * 20 * 3);
    for (auto& b : noise) b = std::uint8_t(rng());
    const ff::Frame f = rgbFrame(36, 20, [&](int x, int y, int c) { return noise[(y * 36 + x) * 3 + c]; });
    for (int rotation : {0, 90, 180, 270}) {
        SCOPED_TRACE("turned " + std::to_string(rotation));
        const VideoFrame frame(f.get(), rotation, 1, 0);
        const RgbImage full = frame.toRgb();
        const VideoFrame half = frame.scaledTo(full.width / 2, full.height / 2);
        const int w = half.width(), h = half.height(), stride = w * 3 + 2;
        std::vector<std::uint8_t> rows(std::size_t(stride) * h);
        half.toPixels(rows.data() + (h - 1) * stride, -stride, PixelLayout::Bgr24);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int sum = full.row(2 * y)[6 * x + c] + full.row(2 * y)[6 * x + 3 + c] +
                                    full.row(2 * y + 1)[6 * x + c] + full.row(2 * y + 1)[6 * x + 3 + c];
                    const int got = rows[std::size_t(h - 1 - y) * stride + 3 * x + (2 - c)];
                    ASSERT_LE(std::abs(got - sum / 4.0), 1.0) << "pixel " << x << "," << y << " channel " << c;
                }
    }
}

// Grown with Lanczos and shrunk back by area, a smooth picture comes back as it
// was, and the grown one is smooth too: no blocks of repeated pixels.
TEST(ScaledFrame, GrownAndShrunkBack) {
    const ff::Frame f = rgbFrame(24, 16, [](int x, int y, int c) {
        return int(127.5 + 100 * std::sin(x * 0.3 + c) * std::cos(y * 0.25 - c));
    });
    const VideoFrame frame(f.get(), 0, 1, 0);
    const RgbImage original = frame.toRgb();
    const RgbImage grown = frame.scaledTo(72, 48).toRgb();
    std::vector<std::uint8_t> back(original.pixels.size());
    scaleRgb24(grown.pixels.data(), 72, 48, back.data(), 24, 16);
    double sum = 0;
    for (std::size_t i = 0; i < back.size(); ++i) sum += std::abs(int(back[i]) - int(original.pixels[i]));
    EXPECT_LT(sum / double(back.size()), 1.5);
    int repeats = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x + 1 < 72; ++x) repeats += std::equal(grown.row(y) + 3 * x, grown.row(y) + 3 * x + 3, grown.row(y) + 3 * x + 3);
    EXPECT_LT(repeats, 72 * 48 / 10);
}

// Deep pictures: 16 bits a channel, flat colours exact, halving the mean of
// each block, as for 8 bits.
TEST(ScaleRgb48, FlatAndHalved) {
    const std::uint16_t flat[3] = {65535, 257, 40000};
    std::vector<std::uint16_t> source(20 * 10 * 3), target(7 * 3 * 3);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = flat[i % 3];
    scaleRgb48(source.data(), 20, 10, target.data(), 7, 3);
    for (std::size_t i = 0; i < target.size(); ++i) ASSERT_EQ(target[i], flat[i % 3]) << i;

    std::mt19937 rng(3);
    for (auto& s : source) s = std::uint16_t(rng());
    std::vector<std::uint16_t> half(10 * 5 * 3);
    scaleRgb48(source.data(), 20, 10, half.data(), 10, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x)
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int sx, int sy) { return double(source[(sy * 20 + sx) * 3 + c]); };
                const double mean = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1)) / 4;
                ASSERT_LE(std::abs(half[(y * 10 + x) * 3 + c] - mean), 4.0) << x << "," << y << " channel " << c;
            }
}

}  // namespace
