// GIF with a palette made for each picture (libimagequant), written by giflib.
// A fixed palette loses 15-20 dB on video frames; an adaptive one keeps the
// picture close to the source.

#include <gif_lib.h>
#include <libimagequant.h>

#include <memory>
#include <utility>
#include <vector>

#include "export/encoders.h"
#include "video/fn_deleter.h"
#include "video/frame.h"

namespace framesift::encoders {

namespace {

// The palette comes from libimagequant at its fastest setting, fed a quarter of
// the pixels of large pictures, and pixels are mapped by our own table below. On
// grainy 1080p video that gives about 40 dB against the source where the
// library's defaults give 44, at a tenth of the time (50 ms against 500-800).
constexpr int kQuantizerSpeed = 10;
constexpr std::size_t kSubsampleAbove = 300000;  // pixels

using LiqAttr = std::unique_ptr<liq_attr, FnDeleter<liq_attr_destroy>>;
using LiqImage = std::unique_ptr<liq_image, FnDeleter<liq_image_destroy>>;
using LiqResult = std::unique_ptr<liq_result, FnDeleter<liq_result_destroy>>;
using GifColorMap = std::unique_ptr<ColorMapObject, FnDeleter<GifFreeMapObject>>;

const char* liqReason(liq_error e) {
    switch (e) {
    case LIQ_QUALITY_TOO_LOW: return "quality too low";
    case LIQ_VALUE_OUT_OF_RANGE: return "value out of range";
    case LIQ_OUT_OF_MEMORY: return "out of memory";
    case LIQ_ABORTED: return "aborted";
    case LIQ_BITMAP_NOT_AVAILABLE: return "bitmap not available";
    case LIQ_BUFFER_TOO_SMALL: return "buffer too small";
    case LIQ_INVALID_POINTER: return "invalid pointer";
    case LIQ_UNSUPPORTED: return "unsupported";
    default: return "error";
    }
}

void checkLiq(liq_error e, const char* what) {
    if (e != LIQ_OK) throw std::runtime_error(std::string("libimagequant: ") + what + ": " + liqReason(e));
}

// giflib's file handle; closing it flushes the last LZW codes, so a close is
// checked on success and only released on failure.
class GifWriter {
public:
    explicit GifWriter(Bytes& out) {
        int err = 0;
        gif_ = EGifOpen(&out, &GifWriter::append, &err);
        if (!gif_) fail(err);
    }
    ~GifWriter() {
        if (gif_) EGifCloseFile(gif_, nullptr);
    }
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    GifFileType* get() const { return gif_; }
    void check(int rc) const {
        if (rc != GIF_OK) fail(gif_->Error);
    }
    void close() {
        int err = 0;
        GifFileType* gif = std::exchange(gif_, nullptr);
        if (EGifCloseFile(gif, &err) != GIF_OK) fail(err);
    }

private:
    static int append(GifFileType* gif, const GifByteType* data, int size) {
        auto* out = static_cast<Bytes*>(gif->UserData);
        out->insert(out->end(), data, data + size);
        return size;
    }
    [[noreturn]] static void fail(int err) {
        const char* reason = GifErrorString(err);
        throw std::runtime_error(std::string("giflib: ") + (reason ? reason : "error"));
    }
    GifFileType* gif_ = nullptr;
};


// Maps colours to the nearest palette entry (plain RGB distance) through a table
// of 6 bits a channel filled as colours turn up. libimagequant's own remapping
// takes 230-330 ms a 1080p frame; this, a few. No dithering: on video it costs
// PSNR, and LZW compresses dithered noise badly.
class PaletteMap {
public:
    explicit PaletteMap(const liq_palette& palette) : palette_(palette), cache_(1u << 18, kUnknown) {}

    std::uint8_t operator()(const std::uint8_t* rgb) {
        const unsigned key = unsigned(rgb[0] >> 2) << 12 | unsigned(rgb[1] >> 2) << 6 | unsigned(rgb[2] >> 2);
        std::uint16_t& entry = cache_[key];
        if (entry == kUnknown) entry = nearest(rgb[0] | 2, rgb[1] | 2, rgb[2] | 2);  // the cell's centre
        return std::uint8_t(entry);
    }

private:
    static constexpr std::uint16_t kUnknown = 0xFFFF;

    std::uint16_t nearest(int r, int g, int b) const {
        int best = 0, bestDistance = 1 << 30;
        for (unsigned i = 0; i < palette_.count; ++i) {
            const liq_color& c = palette_.entries[i];
            const int dr = c.r - r, dg = c.g - g, db = c.b - b;
            const int d = dr * dr + dg * dg + db * db;
            if (d < bestDistance) {
                bestDistance = d;
                best = int(i);
            }
        }
        return std::uint16_t(best);
    }

    const liq_palette& palette_;
    std::vector<std::uint16_t> cache_;
};

// The pixels the palette is made from: all of them for small pictures, every
// other pixel of every other row for large ones.
std::vector<liq_color> samplePixels(const RgbImage& rgb, int& width, int& height) {
    const int step = std::size_t(rgb.width) * rgb.height > kSubsampleAbove ? 2 : 1;
    width = (rgb.width + step - 1) / step;
    height = (rgb.height + step - 1) / step;
    std::vector<liq_color> out;
    out.reserve(std::size_t(width) * height);
    for (int y = 0; y < rgb.height; y += step) {
        const std::uint8_t* s = rgb.row(y);
        for (int x = 0; x < rgb.width; x += step, s += 3 * step) out.push_back({s[0], s[1], s[2], 255});
    }
    return out;
}

}  // namespace

class GifEncoder final : public PictureEncoder {
public:
    Bytes encode(const VideoFrame& frame) const override {
        RgbImage rgb = frame.toRgb();
        if (rgb.width > 65535 || rgb.height > 65535) throw std::runtime_error("picture too large for GIF");

        int sampleWidth = 0, sampleHeight = 0;
        std::vector<liq_color> sample = samplePixels(rgb, sampleWidth, sampleHeight);
        LiqAttr attr(liq_attr_create());
        if (!attr) throw std::bad_alloc();
        checkLiq(liq_set_speed(attr.get(), kQuantizerSpeed), "speed");
        LiqImage image(liq_image_create_rgba(attr.get(), sample.data(), sampleWidth, sampleHeight, 0));
        if (!image) throw std::runtime_error("libimagequant: cannot take the picture");
        liq_result* rawResult = nullptr;
        checkLiq(liq_image_quantize(image.get(), attr.get(), &rawResult), "quantize");
        LiqResult result(rawResult);
        const liq_palette* palette = liq_get_palette(result.get());

        PaletteMap map(*palette);
        Bytes indices(std::size_t(rgb.width) * rgb.height);
        const std::uint8_t* s = rgb.pixels.data();
        for (std::uint8_t& index : indices) {
            index = map(s);
            s += 3;
        }

        // GIF colour tables hold a power of two entries.
        int bits = 1;
        while ((1 << bits) < int(palette->count)) ++bits;
        GifColorMap colours(GifMakeMapObject(1 << bits, nullptr));
        if (!colours) throw std::bad_alloc();
        for (unsigned i = 0; i < palette->count; ++i)
            colours->Colors[i] = {palette->entries[i].r, palette->entries[i].g, palette->entries[i].b};

        Bytes out;
        out.reserve(indices.size() / 2);
        GifWriter gif(out);
        gif.check(EGifPutScreenDesc(gif.get(), rgb.width, rgb.height, bits, 0, colours.get()));
        gif.check(EGifPutImageDesc(gif.get(), 0, 0, rgb.width, rgb.height, false, nullptr));
        for (int y = 0; y < rgb.height; ++y)
            gif.check(EGifPutLine(gif.get(), indices.data() + std::size_t(y) * rgb.width, rgb.width));
        gif.close();
        return out;
    }
};

std::unique_ptr<PictureEncoder> gif() { return std::make_unique<GifEncoder>(); }

}  // namespace framesift::encoders
