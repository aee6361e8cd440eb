// The formats libavcodec writes well as they are: TIFF, TGA.

#include <memory>
#include <utility>
#include <vector>

#include "export/encoders.h"
#include "video/ffmpeg_util.h"
#include "video/frame.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace framesift::encoders {

namespace {

struct Dictionary {
    AVDictionary* d = nullptr;
    ~Dictionary() { av_dict_free(&d); }
};

void check(int err, const std::string& what) {
    if (err < 0) throw std::runtime_error(what + ": " + ff::errorString(err));
}

class LavcEncoder final : public PictureEncoder {
public:
    using Options = std::vector<std::pair<const char*, const char*>>;
    struct Settings {
        AVCodecID codec;
        AVPixelFormat pixelFormat;  // RGB24 or BGR24: what the codec takes without a scaler
        int compressionLevel;
        Options options;
        AVPixelFormat deepFormat = AV_PIX_FMT_NONE;  // 16 bits a channel, native order, when it takes them
    };
    explicit LavcEncoder(AVCodecID codec, AVPixelFormat pixelFormat, int compressionLevel = FF_COMPRESSION_DEFAULT,
                         Options options = {})
        : s_{codec, pixelFormat, compressionLevel, std::move(options)} {}

    Bytes encode(const VideoFrame& frame) const override {
        const ff::Packet packet = encodePacket(frame);
        return Bytes(packet->data, packet->data + packet->size);
    }
    // The packet as it is, without a copy into a block of our own.
    void encodeTo(const VideoFrame& frame, ByteSink& sink) const override {
        const ff::Packet packet = encodePacket(frame);
        sink.write({packet->data, std::size_t(packet->size)});
    }

    void takeDeepColour(AVPixelFormat format) { s_.deepFormat = format; }

private:
    ff::Packet encodePacket(const VideoFrame& frame) const {
        // Converted straight into the order the codec takes: no swap afterwards.
        const int width = frame.width(), height = frame.height();
        // 16 bits a channel where asked and the codec takes them (TIFF).
        const bool deep = frame.colourSettings().depth == 16 && s_.deepFormat != AV_PIX_FMT_NONE;
        const AVPixelFormat pixelFormat = deep ? s_.deepFormat : s_.pixelFormat;
        const std::size_t stride = std::size_t(width) * (deep ? 6 : 3), size = stride * std::size_t(height);
        // Kept by each thread from picture to picture: a fresh picture-sized block
        // every time costs the page faults of mapping it again (a third of the
        // time of these encoders, measured on 1080p).
        thread_local std::vector<std::uint8_t> buffer;
        if (buffer.size() < size) buffer.resize(size);
        std::uint8_t* pixels = buffer.data();
        if (deep)
            frame.toPixels16(reinterpret_cast<std::uint16_t*>(pixels), std::ptrdiff_t(width) * 3);
        else
            frame.toPixels(pixels, std::ptrdiff_t(stride),
                           s_.pixelFormat == AV_PIX_FMT_BGR24 ? PixelLayout::Bgr24 : PixelLayout::Rgb24);

        const AVCodec* codec = avcodec_find_encoder(s_.codec);
        if (!codec) throw std::runtime_error(std::string("no ") + avcodec_get_name(s_.codec) + " encoder in libavcodec");
        const std::string name = codec->name;
        ff::CodecContext ctx(avcodec_alloc_context3(codec));
        if (!ctx) throw std::bad_alloc();
        ctx->width = width;
        ctx->height = height;
        ctx->pix_fmt = pixelFormat;
        ctx->time_base = {1, 25};
        ctx->compression_level = s_.compressionLevel;
        Dictionary options;
        for (const auto& [key, value] : s_.options) av_dict_set(&options.d, key, value, 0);
        check(avcodec_open2(ctx.get(), codec, &options.d), "cannot open the " + name + " encoder");
        // An option the encoder did not take would silently change the format.
        if (const AVDictionaryEntry* left = av_dict_get(options.d, "", nullptr, AV_DICT_IGNORE_SUFFIX))
            throw std::runtime_error("the " + name + " encoder has no option " + left->key);

        // Hand the converted picture over without a copy: a frame that owns no
        // buffer would be copied whole by avcodec_send_frame.
        ff::Frame picture = ff::makeFrame();
        if (!picture) throw std::bad_alloc();
        picture->format = pixelFormat;
        picture->width = width;
        picture->height = height;
        picture->buf[0] = av_buffer_create(pixels, size, [](void*, std::uint8_t*) {}, nullptr,
                                           AV_BUFFER_FLAG_READONLY);
        if (!picture->buf[0]) throw std::bad_alloc();
        picture->data[0] = pixels;
        picture->linesize[0] = int(stride);

        check(avcodec_send_frame(ctx.get(), picture.get()), name + " encoder");
        check(avcodec_send_frame(ctx.get(), nullptr), name + " encoder");
        ff::Packet packet = ff::makePacket();
        if (!packet) throw std::bad_alloc();
        check(avcodec_receive_packet(ctx.get(), packet.get()), name + " encoder");
        return packet;
    }

    Settings s_;
};

}  // namespace

std::unique_ptr<PictureEncoder> tiff() {
    auto tiff = std::make_unique<LavcEncoder>(AV_CODEC_ID_TIFF, AV_PIX_FMT_RGB24, FF_COMPRESSION_DEFAULT,
                                              LavcEncoder::Options{{"compression_algo", "lzw"}});
    tiff->takeDeepColour(AV_PIX_FMT_RGB48);
    return tiff;
}

std::unique_ptr<PictureEncoder> tga() { return std::make_unique<LavcEncoder>(AV_CODEC_ID_TARGA, AV_PIX_FMT_BGR24); }

}  // namespace framesift::encoders
