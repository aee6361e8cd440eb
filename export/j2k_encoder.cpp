// JPEG 2000 as a raw codestream (FF 4F FF 51 ...), not wrapped in JP2 boxes,
// written lossless (reversible 5/3 wavelet and colour transform) by OpenJPEG,
// or lossy at a fixed compression ratio where a quality asks for it.

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include "export/encoders.h"
#include "video/fn_deleter.h"
#include "video/frame.h"

namespace framesift::encoders {

namespace {

using OpjImage = std::unique_ptr<opj_image_t, FnDeleter<opj_image_destroy>>;
using OpjCodec = std::unique_ptr<opj_codec_t, FnDeleter<opj_destroy_codec>>;
using OpjStream = std::unique_ptr<opj_stream_t, FnDeleter<opj_stream_destroy>>;

// OpenJPEG writes through callbacks and may seek back to fill in lengths.
struct MemoryStream {
    Bytes data;
    std::size_t pos = 0;

    static OPJ_SIZE_T write(void* buffer, OPJ_SIZE_T size, void* user) {
        auto* s = static_cast<MemoryStream*>(user);
        if (s->pos + size > s->data.size()) s->data.resize(s->pos + size);
        std::memcpy(s->data.data() + s->pos, buffer, size);
        s->pos += size;
        return size;
    }
    static OPJ_OFF_T skip(OPJ_OFF_T n, void* user) {
        auto* s = static_cast<MemoryStream*>(user);
        if (OPJ_OFF_T(s->pos) + n < 0) return -1;
        s->pos = std::size_t(OPJ_OFF_T(s->pos) + n);
        return n;
    }
    static OPJ_BOOL seek(OPJ_OFF_T n, void* user) {
        if (n < 0) return OPJ_FALSE;
        static_cast<MemoryStream*>(user)->pos = std::size_t(n);
        return OPJ_TRUE;
    }
};

void keepMessage(const char* msg, void* user) {
    auto* last = static_cast<std::string*>(user);
    *last = msg;
    while (!last->empty() && last->back() == '\n') last->pop_back();
}

}  // namespace

class J2kEncoder final : public PictureEncoder {
public:
    // `ratio` 0: lossless; otherwise the codestream is about 1/ratio of the
    // picture's RGB bytes.
    explicit J2kEncoder(int ratio = 0) : ratio_(ratio) {}

    Bytes encode(const VideoFrame& frame) const override {
        RgbImage rgb = frame.toRgb();
        const int w = rgb.width, h = rgb.height;

        opj_cparameters_t params;
        opj_set_default_encoder_parameters(&params);
        params.tcp_numlayers = 1;
        params.tcp_rates[0] = 0;  // 0: no rate limit, i.e. lossless
        params.cp_disto_alloc = 1;
        params.irreversible = 0;
        if (ratio_ > 0) {  // the 9/7 wavelet and colour transform, as lossy coding wants
            params.tcp_rates[0] = float(ratio_);
            params.irreversible = 1;
        }
        params.tcp_mct = 1;
        // Every resolution level halves the picture; OpenJPEG refuses more levels
        // than the smaller side allows (a 17-pixel side takes at most five).
        while (params.numresolution > 1 && (1 << (params.numresolution - 1)) > std::min(w, h))
            --params.numresolution;

        opj_image_cmptparm_t components[3];
        std::memset(components, 0, sizeof components);
        for (auto& c : components) {
            c.dx = c.dy = 1;
            c.w = OPJ_UINT32(w);
            c.h = OPJ_UINT32(h);
            c.prec = 8;
            c.sgnd = 0;
        }
        OpjImage image(opj_image_create(3, components, OPJ_CLRSPC_SRGB));
        if (!image) throw std::bad_alloc();
        image->x0 = image->y0 = 0;
        image->x1 = OPJ_UINT32(w);
        image->y1 = OPJ_UINT32(h);
        OPJ_INT32* r = image->comps[0].data;
        OPJ_INT32* g = image->comps[1].data;
        OPJ_INT32* b = image->comps[2].data;
        const std::uint8_t* s = rgb.pixels.data();
        for (std::size_t i = 0, n = std::size_t(w) * h; i < n; ++i, s += 3) {
            r[i] = s[0];
            g[i] = s[1];
            b[i] = s[2];
        }

        std::string lastError = "failed";
        OpjCodec codec(opj_create_compress(OPJ_CODEC_J2K));
        if (!codec) throw std::bad_alloc();
        opj_set_error_handler(codec.get(), keepMessage, &lastError);
        auto fail = [&] { return std::runtime_error("OpenJPEG: " + lastError); };
        if (!opj_setup_encoder(codec.get(), &params, image.get())) throw fail();
        // Code blocks are coded in parallel; the user waits for this picture.
        opj_codec_set_threads(codec.get(), int(std::max(1u, std::thread::hardware_concurrency())));

        MemoryStream out;
        out.data.reserve(std::size_t(w) * h * 3 / 2);
        OpjStream stream(opj_stream_create(1 << 20, OPJ_FALSE));
        if (!stream) throw std::bad_alloc();
        opj_stream_set_user_data(stream.get(), &out, nullptr);
        opj_stream_set_write_function(stream.get(), &MemoryStream::write);
        opj_stream_set_skip_function(stream.get(), &MemoryStream::skip);
        opj_stream_set_seek_function(stream.get(), &MemoryStream::seek);

        if (!opj_start_compress(codec.get(), image.get(), stream.get())) throw fail();
        if (!opj_encode(codec.get(), stream.get())) throw fail();
        if (!opj_end_compress(codec.get(), stream.get())) throw fail();
        return std::move(out.data);
    }

private:
    int ratio_;
};

std::unique_ptr<PictureEncoder> j2k() { return std::make_unique<J2kEncoder>(); }
std::unique_ptr<PictureEncoder> j2k(const EncoderOptions& options) {
    const int quality = options.quality.value_or(100);
    return std::make_unique<J2kEncoder>(quality >= 100 ? 0 : 101 - quality);
}

}  // namespace framesift::encoders
