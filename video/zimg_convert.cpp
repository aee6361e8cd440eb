#include "video/zimg_convert.h"

#include <zimg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "video/ffmpeg_util.h"
#include "video/tone_map.h"
#include "video/video_facts.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace framesift {

namespace {

// zimg reads and writes rows at 32-byte boundaries (64 for its widest code).
constexpr std::size_t kAlign = 64;

std::size_t alignUp(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

struct AlignedFree {
    void operator()(void* p) const { std::free(p); }
};

// A block at kAlign, kept and grown by its owner from picture to picture.
class AlignedBlock {
public:
    std::uint8_t* get(std::size_t size) {
        size = alignUp(std::max<std::size_t>(size, 1));
        if (size > size_) {
            p_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kAlign, size)));
            if (!p_) throw std::bad_alloc();
            size_ = size;
        }
        return p_.get();
    }

private:
    std::unique_ptr<std::uint8_t, AlignedFree> p_;
    std::size_t size_ = 0;
};

[[noreturn]] void zimgFailed(const char* what) {
    char words[1024] = {};
    zimg_get_last_error(words, sizeof words);
    throw std::runtime_error(std::string("zimg: ") + what + ": " + words);
}

struct GraphFree {
    void operator()(zimg_filter_graph* g) const { zimg_filter_graph_free(g); }
};
using Graph = std::unique_ptr<zimg_filter_graph, GraphFree>;

// The planar layout of a pixel format as zimg reads it, or nothing.
struct Planar {
    int depth;
    int shiftW, shiftH;
    bool rgb;
    int plane[3];  // the frame's planes of Y, U, V (or R, G, B)
};

std::optional<Planar> planarOf(int pixelFormat) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(pixelFormat));
    if (!d || d->nb_components < 3) return std::nullopt;
    constexpr auto kRefused = AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                              AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER;
    if (!(d->flags & AV_PIX_FMT_FLAG_PLANAR) || (d->flags & kRefused)) return std::nullopt;
    Planar p{d->comp[0].depth, d->log2_chroma_w, d->log2_chroma_h, (d->flags & AV_PIX_FMT_FLAG_RGB) != 0, {}};
    if (p.depth < 8 || p.depth > 16) return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        const AVComponentDescriptor& c = d->comp[i];
        if (c.depth != p.depth || c.shift != 0 || c.offset != 0 || c.step != (p.depth > 8 ? 2 : 1))
            return std::nullopt;
        p.plane[i] = c.plane;
    }
    if (p.plane[0] == p.plane[1] || p.plane[1] == p.plane[2] || p.plane[0] == p.plane[2]) return std::nullopt;
    return p;
}

bool isGray(const AVPixFmtDescriptor& d) { return !(d.flags & AV_PIX_FMT_FLAG_RGB) && d.nb_components <= 2; }

// What zimg does not read as it comes (gray; RGB with its colours in one
// plane; YUV packed, semi-planar or big-endian): the planar format it reads
// that such a frame is copied into first, of the same depth and chroma
// subsampling (gray: luma with neutral chroma, 4:4:4); nothing for what has
// none (paletted, bit-packed, float, colours of different depths).
std::optional<AVPixelFormat> unpackedFormat(int pixelFormat) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(pixelFormat));
    if (!d || planarOf(pixelFormat)) return std::nullopt;
    constexpr auto kRefused = AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                              AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER;
    if (d->flags & kRefused) return std::nullopt;
    const bool gray = isGray(*d), rgb = (d->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    if (!gray && d->nb_components < 3) return std::nullopt;
    const int depth = d->comp[0].depth;
    for (int c = 1; c < (gray ? 1 : 3); ++c)
        if (d->comp[c].depth != depth) return std::nullopt;
    const int shiftW = gray ? 0 : d->log2_chroma_w, shiftH = gray ? 0 : d->log2_chroma_h;
    for (const AVPixFmtDescriptor* k = av_pix_fmt_desc_next(nullptr); k; k = av_pix_fmt_desc_next(k)) {
        const AVPixelFormat kin = av_pix_fmt_desc_get_id(k);
        if (k->nb_components != 3 || rangelessFormat(kin) != kin) continue;
        const std::optional<Planar> p = planarOf(kin);
        if (p && p->depth == depth && p->rgb == rgb && p->shiftW == shiftW && p->shiftH == shiftH) return kin;
    }
    return std::nullopt;
}

// The frame's pixels copied into its unpackedFormat `to`, with its colour tags
// (not its side data), in a frame the calling thread keeps (and reuses at the
// same format and size) until its next call.
const AVFrame& unpacked(const AVFrame& f, AVPixelFormat to) {
    thread_local ff::Frame out;
    if (!out || out->format != to || out->width != f.width || out->height != f.height)
        out = ff::makeFrame(to, f.width, f.height);
    out->color_range = f.color_range;
    out->color_primaries = f.color_primaries;
    out->color_trc = f.color_trc;
    out->colorspace = f.colorspace;
    out->chroma_location = f.chroma_location;
    const AVPixFmtDescriptor* from = av_pix_fmt_desc_get(AVPixelFormat(f.format));
    const AVPixFmtDescriptor* into = av_pix_fmt_desc_get(to);
    const bool gray = isGray(*from);
    const int depth = into->comp[0].depth;
    thread_local std::vector<std::uint16_t> line;
    line.resize(std::size_t(f.width));
    const std::uint8_t* planes[4] = {f.data[0], f.data[1], f.data[2], f.data[3]};
    for (int c = 0; c < 3; ++c) {
        const bool chroma = c > 0 && !(into->flags & AV_PIX_FMT_FLAG_RGB);
        const int w = chroma ? AV_CEIL_RSHIFT(f.width, into->log2_chroma_w) : f.width;
        const int h = chroma ? AV_CEIL_RSHIFT(f.height, into->log2_chroma_h) : f.height;
        const int plane = into->comp[c].plane;
        for (int y = 0; y < h; ++y) {
            if (gray && c > 0)
                std::fill_n(line.begin(), w, std::uint16_t(1 << (depth - 1)));
            else
                av_read_image_line2(line.data(), planes, f.linesize, from, 0, y, c, w, 0, 2);
            std::uint8_t* row = out->data[plane] + std::ptrdiff_t(y) * out->linesize[plane];
            if (depth == 8)
                std::copy_n(line.begin(), w, row);
            else
                std::memcpy(row, line.data(), std::size_t(w) * sizeof(std::uint16_t));
        }
    }
    return *out;
}

zimg_chroma_location_e chromaLocation(AVChromaLocation loc) {
    switch (loc) {
    case AVCHROMA_LOC_CENTER: return ZIMG_CHROMA_CENTER;
    case AVCHROMA_LOC_TOPLEFT: return ZIMG_CHROMA_TOP_LEFT;
    case AVCHROMA_LOC_TOP: return ZIMG_CHROMA_TOP;
    case AVCHROMA_LOC_BOTTOMLEFT: return ZIMG_CHROMA_BOTTOM_LEFT;
    case AVCHROMA_LOC_BOTTOM: return ZIMG_CHROMA_BOTTOM;
    default: return ZIMG_CHROMA_LEFT;  // MPEG-2's and H.264's, where nothing is said
    }
}

// The primaries of an HDR frame; HDR video without a tag is BT.2020 in practice.
zimg_color_primaries_e hdrPrimaries(AVColorPrimaries p) {
    switch (p) {
    case AVCOL_PRI_BT709:
    case AVCOL_PRI_BT470M:
    case AVCOL_PRI_BT470BG:
    case AVCOL_PRI_SMPTE170M:
    case AVCOL_PRI_SMPTE240M:
    case AVCOL_PRI_FILM:
    case AVCOL_PRI_SMPTE431:
    case AVCOL_PRI_SMPTE432:
    case AVCOL_PRI_EBU3213: return zimg_color_primaries_e(p);  // zimg numbers them as FFmpeg does
    default: return ZIMG_PRIMARIES_BT2020;
    }
}

// How a conversion is set up; a graph is built again only when it changes.
struct Key {
    int width, height, format;
    int matrix, fullRange, transfer, primaries, chroma;
    int toneMap, bits;
    double white, peak;
    bool operator==(const Key&) const = default;
};

// One thread's conversion: the graphs of the last key, and its buffers.
struct Converter {
    std::optional<Key> key;
    Graph toLinear, toSdr;  // HDR: two passes with the tone curve between
    Graph direct;           // otherwise one
    std::optional<ToneCurve> curve;
    AlignedBlock tmp, in[3], mid, out, packed;
    std::size_t tmpSize = 0;

    void build(const Key& k, const Planar& p, bool hdr);
    const std::uint8_t* run(const AVFrame& f, const Planar& p, bool hdr, int bits);
};

zimg_image_format frameFormat(const Key& k, const Planar& p, int width, int height) {
    zimg_image_format f;
    zimg_image_format_default(&f, ZIMG_API_VERSION);
    f.width = unsigned(width);
    f.height = unsigned(height);
    f.pixel_type = p.depth > 8 ? ZIMG_PIXEL_WORD : ZIMG_PIXEL_BYTE;
    f.depth = unsigned(p.depth);
    f.subsample_w = unsigned(p.shiftW);
    f.subsample_h = unsigned(p.shiftH);
    f.color_family = p.rgb ? ZIMG_COLOR_RGB : ZIMG_COLOR_YUV;
    f.matrix_coefficients = p.rgb ? ZIMG_MATRIX_RGB : zimg_matrix_coefficients_e(k.matrix);
    f.pixel_range = (p.rgb || k.fullRange) ? ZIMG_RANGE_FULL : ZIMG_RANGE_LIMITED;
    f.chroma_location = zimg_chroma_location_e(k.chroma);
    return f;
}

zimg_image_format rgbFormat(int width, int height, zimg_pixel_type_e type, int depth) {
    zimg_image_format f;
    zimg_image_format_default(&f, ZIMG_API_VERSION);
    f.width = unsigned(width);
    f.height = unsigned(height);
    f.pixel_type = type;
    f.depth = unsigned(depth);
    f.color_family = ZIMG_COLOR_RGB;
    f.matrix_coefficients = ZIMG_MATRIX_RGB;
    f.pixel_range = ZIMG_RANGE_FULL;
    return f;
}

Graph buildGraph(const zimg_image_format& from, const zimg_image_format& to, double white, bool hdr) {
    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    if (!hdr) {
        // Code values kept: chroma upsampled with libswscale's bicubic (B = 0,
        // C = 0.6), as the 8-bit picture is (yuv_to_rgb.h), not zimg's bilinear.
        params.resample_filter_uv = ZIMG_RESIZE_BICUBIC;
        params.filter_param_a_uv = 0;
        params.filter_param_b_uv = 0.6;
    }
    params.nominal_peak_luminance = white;
    // Transfer functions from tables, as zscale uses them: several times faster,
    // and within a level of an 8-bit picture (16-bit pictures differ by a few
    // levels at most).
    params.allow_approximate_gamma = 1;
    Graph g(zimg_filter_graph_build(&from, &to, &params));
    if (!g) zimgFailed("cannot set up the conversion");
    return g;
}

// zimg takes whole chroma samples: 4:2:0 pictures of odd sizes are read one
// column or row further, into the padding decoders leave around every plane.
int evenUp(int n, int shift) { return (n + (1 << shift) - 1) >> shift << shift; }

void Converter::build(const Key& k, const Planar& p, bool hdr) {
    key.reset();
    toLinear.reset();
    toSdr.reset();
    direct.reset();
    curve.reset();
    const int w = evenUp(k.width, p.shiftW), h = evenUp(k.height, p.shiftH);
    zimg_image_format src = frameFormat(k, p, w, h);
    const zimg_pixel_type_e outType = k.bits > 8 ? ZIMG_PIXEL_WORD : ZIMG_PIXEL_BYTE;
    std::size_t need = 0, size = 0;
    if (hdr) {
        src.transfer_characteristics = zimg_transfer_characteristics_e(k.transfer);
        src.color_primaries = zimg_color_primaries_e(k.primaries);
        zimg_image_format linear = rgbFormat(w, h, ZIMG_PIXEL_FLOAT, 32);
        linear.transfer_characteristics = ZIMG_TRANSFER_LINEAR;
        linear.color_primaries = ZIMG_PRIMARIES_BT709;
        zimg_image_format sdr = rgbFormat(w, h, outType, k.bits);
        sdr.transfer_characteristics = ZIMG_TRANSFER_BT709;
        sdr.color_primaries = ZIMG_PRIMARIES_BT709;
        toLinear = buildGraph(src, linear, k.white, true);
        toSdr = buildGraph(linear, sdr, k.white, true);
        curve.emplace(ToneMap(k.toneMap), k.peak, k.white);
        if (zimg_filter_graph_get_tmp_size(toLinear.get(), &size)) zimgFailed("cannot set up the conversion");
        need = size;
        if (zimg_filter_graph_get_tmp_size(toSdr.get(), &size)) zimgFailed("cannot set up the conversion");
        need = std::max(need, size);
    } else {
        // Code values kept: no transfer function, no primaries, only the matrix.
        direct = buildGraph(src, rgbFormat(w, h, outType, k.bits), k.white, false);
        if (zimg_filter_graph_get_tmp_size(direct.get(), &size)) zimgFailed("cannot set up the conversion");
        need = size;
    }
    tmpSize = need;
    key = k;
}

const std::uint8_t* Converter::run(const AVFrame& f, const Planar& p, bool hdr, int bits) {
    const int w = evenUp(f.width, p.shiftW), h = evenUp(f.height, p.shiftH);
    const int bytes = p.depth > 8 ? 2 : 1;

    zimg_image_buffer_const src;
    std::memset(&src, 0, sizeof src);
    src.version = ZIMG_API_VERSION;
    for (int i = 0; i < 3; ++i) {
        const int plane = p.plane[i];
        const bool chroma = !p.rgb && i > 0;
        const int pw = chroma ? w >> p.shiftW : w, ph = chroma ? h >> p.shiftH : h;
        const std::uint8_t* data = f.data[plane];
        std::ptrdiff_t stride = f.linesize[plane];
        if (reinterpret_cast<std::uintptr_t>(data) % kAlign || stride % std::ptrdiff_t(kAlign)) {
            // Decoders align their planes; a frame from elsewhere is copied first.
            const std::size_t rowBytes = std::size_t(pw) * std::size_t(bytes), s = alignUp(rowBytes);
            std::uint8_t* copy = in[i].get(s * std::size_t(ph));
            for (int y = 0; y < ph; ++y) std::memcpy(copy + std::size_t(y) * s, data + std::ptrdiff_t(y) * stride, rowBytes);
            data = copy;
            stride = std::ptrdiff_t(s);
        }
        src.plane[i].data = data;
        src.plane[i].stride = stride;
        src.plane[i].mask = ZIMG_BUFFER_MAX;
    }

    auto planes = [&](AlignedBlock& block, std::size_t sampleBytes, auto& buffer) {
        const std::size_t stride = alignUp(std::size_t(w) * sampleBytes);
        std::uint8_t* base = block.get(stride * std::size_t(h) * 3);
        std::memset(&buffer, 0, sizeof buffer);
        buffer.version = ZIMG_API_VERSION;
        for (int i = 0; i < 3; ++i) {
            buffer.plane[i].data = base + std::size_t(i) * stride * std::size_t(h);
            buffer.plane[i].stride = std::ptrdiff_t(stride);
            buffer.plane[i].mask = ZIMG_BUFFER_MAX;
        }
        return stride;
    };
    void* scratch = tmp.get(tmpSize);
    const std::size_t outBytes = bits > 8 ? 2 : 1;
    zimg_image_buffer dst;
    const std::size_t outStride = planes(out, outBytes, dst);
    if (hdr) {
        zimg_image_buffer linear;
        const std::size_t linearStride = planes(mid, sizeof(float), linear);
        if (zimg_filter_graph_process(toLinear.get(), &src, &linear, scratch, nullptr, nullptr, nullptr, nullptr))
            zimgFailed("cannot convert the picture");
        for (int y = 0; y < h; ++y) {
            auto row = [&](int i) {
                return reinterpret_cast<float*>(static_cast<std::uint8_t*>(linear.plane[i].data) +
                                                std::size_t(y) * linearStride);
            };
            curve->apply(row(0), row(1), row(2), w);
        }
        zimg_image_buffer_const mapped;
        std::memset(&mapped, 0, sizeof mapped);
        mapped.version = ZIMG_API_VERSION;
        for (int i = 0; i < 3; ++i) {
            mapped.plane[i].data = linear.plane[i].data;
            mapped.plane[i].stride = linear.plane[i].stride;
            mapped.plane[i].mask = ZIMG_BUFFER_MAX;
        }
        if (zimg_filter_graph_process(toSdr.get(), &mapped, &dst, scratch, nullptr, nullptr, nullptr, nullptr))
            zimgFailed("cannot convert the picture");
    } else if (zimg_filter_graph_process(direct.get(), &src, &dst, scratch, nullptr, nullptr, nullptr, nullptr)) {
        zimgFailed("cannot convert the picture");
    }

    // Planar to packed, the frame's own size.
    const std::size_t pixel = 3 * outBytes, rowBytes = std::size_t(f.width) * pixel;
    std::uint8_t* result = packed.get(rowBytes * std::size_t(f.height));
    for (int y = 0; y < f.height; ++y) {
        const std::size_t at = std::size_t(y) * outStride;
        if (outBytes == 1) {
            const auto* r = static_cast<const std::uint8_t*>(dst.plane[0].data) + at;
            const auto* g = static_cast<const std::uint8_t*>(dst.plane[1].data) + at;
            const auto* b = static_cast<const std::uint8_t*>(dst.plane[2].data) + at;
            std::uint8_t* o = result + std::size_t(y) * rowBytes;
            for (int x = 0; x < f.width; ++x, o += 3) {
                o[0] = r[x];
                o[1] = g[x];
                o[2] = b[x];
            }
        } else {
            const auto* r = reinterpret_cast<const std::uint16_t*>(static_cast<const std::uint8_t*>(dst.plane[0].data) + at);
            const auto* g = reinterpret_cast<const std::uint16_t*>(static_cast<const std::uint8_t*>(dst.plane[1].data) + at);
            const auto* b = reinterpret_cast<const std::uint16_t*>(static_cast<const std::uint8_t*>(dst.plane[2].data) + at);
            auto* o = reinterpret_cast<std::uint16_t*>(result + std::size_t(y) * rowBytes);
            for (int x = 0; x < f.width; ++x, o += 3) {
                o[0] = r[x];
                o[1] = g[x];
                o[2] = b[x];
            }
        }
    }
    return result;
}

}  // namespace

bool isHdrFrame(const AVFrame& frame) {
    return frame.color_trc == AVCOL_TRC_SMPTE2084 || frame.color_trc == AVCOL_TRC_ARIB_STD_B67;
}

bool zimgTakes(int pixelFormat) { return planarOf(pixelFormat) || unpackedFormat(pixelFormat); }

double hdrSourcePeak(const AVFrame& frame, const ColourSettings& settings) {
    if (believablePeak(settings.contentPeak)) return settings.contentPeak;
    // As ffmpeg's tonemap filter looks: the content's brightest pixel first, the
    // mastering display's peak next; a value no display has is as good as none.
    if (const AVFrameSideData* sd = av_frame_get_side_data(&frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL)) {
        const auto* cll = reinterpret_cast<const AVContentLightMetadata*>(sd->data);
        if (believablePeak(cll->MaxCLL)) return cll->MaxCLL;
    }
    if (const AVFrameSideData* sd = av_frame_get_side_data(&frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
        const auto* md = reinterpret_cast<const AVMasteringDisplayMetadata*>(sd->data);
        if (md->has_luminance && believablePeak(av_q2d(md->max_luminance))) return av_q2d(md->max_luminance);
    }
    return 1000;
}

const std::uint8_t* zimgRgb(const AVFrame& frame, const YuvColour& colour, const ColourSettings& settings, int bits) {
    std::optional<Planar> p = planarOf(frame.format);
    const AVFrame* from = &frame;
    int matrix = colour.swsMatrix;  // zimg numbers matrices as FFmpeg and libswscale do
    if (!p) {
        const std::optional<AVPixelFormat> kin = unpackedFormat(frame.format);
        if (!kin) throw std::logic_error("zimgRgb: a pixel format it does not take");
        from = &unpacked(frame, *kin);
        p = planarOf(from->format);
        // Gray has neutral chroma: any matrix gives gray, one without constant
        // luminance the luma's own value.
        if (isGray(*av_pix_fmt_desc_get(AVPixelFormat(frame.format)))) matrix = SWS_CS_ITU709;
    }
    const AVFrame& f = *from;
    const bool hdr = isHdrFrame(frame) && settings.toneMap != ToneMap::None;
    if (matrix == SWS_CS_BT2020 && f.colorspace == AVCOL_SPC_BT2020_CL) matrix = ZIMG_MATRIX_BT2020_CL;
    const Key key{f.width,
                  f.height,
                  f.format,
                  matrix,
                  colour.fullRange ? 1 : 0,
                  hdr ? int(f.color_trc) : 0,
                  hdr ? int(hdrPrimaries(f.color_primaries)) : 0,
                  // The code values kept: chroma centred as libswscale centres it
                  // for the 8-bit picture, whatever the video says.
                  hdr ? int(chromaLocation(f.chroma_location)) : int(ZIMG_CHROMA_CENTER),
                  hdr ? int(settings.toneMap) : -1,
                  bits,
                  hdr ? settings.referenceWhite : 0,
                  hdr ? hdrSourcePeak(frame, settings) : 0};
    thread_local Converter converter;
    if (!converter.key || !(*converter.key == key)) converter.build(key, *p, hdr);
    return converter.run(f, *p, hdr, bits);
}

}  // namespace framesift
