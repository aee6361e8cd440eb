#include "video/facts_reader.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "video/video_errors.h"
#include "video/packet_decoder.h"
#include "video/stream_choice.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
#include <libavutil/rational.h>
}

namespace framesift {

// Clockwise display rotation in whole quarter turns, from the stream's display matrix.
int displayRotation(const AVStream* st) {
    const auto* matrix = reinterpret_cast<const int32_t*>(
        av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) return 0;
    double ccw = av_display_rotation_get(matrix);
    if (std::isnan(ccw)) return 0;
    int cw = int(std::lround(-ccw / 90.0)) * 90;
    return ((cw % 360) + 360) % 360;
}

namespace {

int toInt(int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

std::string codecName(AVCodecID id) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    if (!d) return avcodec_get_name(id);
    return d->long_name ? d->long_name : d->name;
}

// The rate the video plays at, exact. The header's where the frames keep to it,
// as the header names it (30000/1001); otherwise the frames' own average, the
// frames after the first over the time they span, reduced: the header of a video
// of variable rate names one rate of many (ffmpeg writes its nominal one), or
// none. Keeping to it means the header's rate puts the last frame within half a
// frame of its time, which times rounded by the container (Matroska's
// milliseconds) always do. 0/0 when neither is known.
AVRational playingRate(AVRational header, const FrameIndex& index) {
    const bool nominal = header.num > 0 && header.den > 0;
    std::optional<AVRational> average;
    if (index.averageRate()) {
        const MediaTime span = index.time(index.size() - 1) - index.time(0);
        AVRational r{0, 0};
        // Exact where it fits an int, else the nearest fraction that does.
        av_reduce(&r.num, &r.den, int64_t(index.size() - 1) * span.den(), span.num(), INT32_MAX);
        if (r.num > 0 && r.den > 0) average = r;
    }
    if (!average) return nominal ? header : AVRational{0, 0};
    if (nominal) {
        const double span = double(index.size() - 1) / av_q2d(*average);  // seconds
        if (std::abs(span * av_q2d(header) - (index.size() - 1)) <= 0.5) {
            AVRational r{0, 0};
            av_reduce(&r.num, &r.den, header.num, header.den, INT32_MAX);
            return r;
        }
    }
    return *average;
}

VideoFacts::Video videoFacts(const AVFormatContext* fmt, int stream, int audioStream, const FrameIndex& index) {
    const AVStream* st = fmt->streams[stream];
    const AVCodecParameters* p = st->codecpar;
    VideoFacts::Video v;
    v.codec = codecName(p->codec_id);
    v.rotation = displayRotation(st);
    v.width = v.rotation % 180 ? p->height : p->width;
    v.height = v.rotation % 180 ? p->width : p->height;
    v.frameCount = index.size();
    v.durationMs = index.durationMs();
    // In thousandths, as rates are spoken of: 30000/1001 is 29.97, 24000/1001 23.976.
    const AVRational rate = playingRate(st->avg_frame_rate, index);
    v.rateNum = rate.num;
    v.rateDen = rate.den;
    v.frameRate = rate.den > 0 ? std::round(av_q2d(rate) * 1000.0) / 1000.0 : 0;
    v.codecName = avcodec_get_name(p->codec_id);
    if (const char* name = av_get_pix_fmt_name(AVPixelFormat(p->format))) v.pixelFormat = name;
    v.timeBaseNum = st->time_base.num;
    v.timeBaseDen = st->time_base.den;
    int64_t bitRate = p->bit_rate;
    if (bitRate <= 0 && fmt->bit_rate > 0) {
        // Only the container's total is known: take the audio's share off it.
        bitRate = fmt->bit_rate;
        if (audioStream >= 0) bitRate -= fmt->streams[audioStream]->codecpar->bit_rate;
    }
    v.bitRate = toInt(std::max<int64_t>(bitRate, 0));
    return v;
}

// ---- Colour facts ---------------------------------------------------------

std::string colourName(const char* name, bool tagged) { return tagged && name ? name : ""; }

void readMasteringDisplay(const AVMasteringDisplayMetadata& m, VideoFacts::Video& v) {
    if (!m.has_primaries && !m.has_luminance) return;
    VideoFacts::Video::MasteringDisplay d{};
    if (m.has_primaries) {
        for (int c = 0; c < 2; ++c) {
            d.red[c] = av_q2d(m.display_primaries[0][c]);
            d.green[c] = av_q2d(m.display_primaries[1][c]);
            d.blue[c] = av_q2d(m.display_primaries[2][c]);
            d.white[c] = av_q2d(m.white_point[c]);
        }
    }
    if (m.has_luminance) {
        d.minLuminance = av_q2d(m.min_luminance);
        d.maxLuminance = av_q2d(m.max_luminance);
    }
    v.masteringDisplay = d;
}

void readContentLight(const AVContentLightMetadata& c, VideoFacts::Video& v) {
    v.contentLight = VideoFacts::Video::ContentLight{int(c.MaxCLL), int(c.MaxFALL)};
}

// The colour tags of the video stream, and the HDR metadata the container holds.
void containerColour(const AVFormatContext* fmt, int stream, VideoFacts::Video& v) {
    const AVStream* st = fmt->streams[stream];
    const AVCodecParameters* p = st->codecpar;
    v.matrix = colourName(av_color_space_name(p->color_space), p->color_space != AVCOL_SPC_UNSPECIFIED);
    v.range = colourName(av_color_range_name(p->color_range), p->color_range != AVCOL_RANGE_UNSPECIFIED);
    v.transfer = colourName(av_color_transfer_name(p->color_trc), p->color_trc != AVCOL_TRC_UNSPECIFIED);
    v.primaries = colourName(av_color_primaries_name(p->color_primaries), p->color_primaries != AVCOL_PRI_UNSPECIFIED);
    if (const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(p->format))) v.bitDepth = d->comp[0].depth;
    if (const auto* m = reinterpret_cast<const AVMasteringDisplayMetadata*>(
            av_stream_get_side_data(st, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, nullptr)))
        readMasteringDisplay(*m, v);
    if (const auto* c = reinterpret_cast<const AVContentLightMetadata*>(
            av_stream_get_side_data(st, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, nullptr)))
        readContentLight(*c, v);
}

// Whether the HDR metadata must come from a picture: HEVC carries it there.
bool wantsPictureMetadata(const VideoFacts::Video& v) { return v.hdr() && !(v.masteringDisplay && v.contentLight); }

// The HDR metadata a decoded picture carries, where the container had none.
void pictureMetadata(const AVFrame* picture, VideoFacts::Video& v) {
    if (const AVFrameSideData* sd = av_frame_get_side_data(picture, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
        sd && !v.masteringDisplay)
        readMasteringDisplay(*reinterpret_cast<const AVMasteringDisplayMetadata*>(sd->data), v);
    if (const AVFrameSideData* sd = av_frame_get_side_data(picture, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
        sd && !v.contentLight)
        readContentLight(*reinterpret_cast<const AVContentLightMetadata*>(sd->data), v);
}

// The colour tags of the video stream, and the HDR metadata: from the container,
// or else from the first picture.
void colourFacts(const SourceFile& file, const AVFormatContext* fmt, int stream, VideoFacts::Video& v) {
    containerColour(fmt, stream, v);
    if (!wantsPictureMetadata(v)) return;
    // Only HDR video pays for decoding a picture here.
    try {
        Demuxer demuxer(file);
        AVFormatContext* probe = demuxer.get();
        for (unsigned i = 0; i < probe->nb_streams; ++i)
            if (int(i) != stream) probe->streams[i]->discard = AVDISCARD_ALL;
        PacketDecoder decoder(probe, stream, file.path());
        decoder.setPacketLimit(kProbePackets);
        const ff::Frame picture = ff::makeFrame();
        if (!decoder.next(picture.get())) return;
        pictureMetadata(picture.get(), v);
    } catch (const VideoError&) {
        // The metadata is a nicety; reading will report what is wrong with the file.
    }
}

VideoFacts::Audio audioFacts(const AVFormatContext* fmt, int stream) {
    const AVStream* st = fmt->streams[stream];
    const AVCodecParameters* p = st->codecpar;
    VideoFacts::Audio a;
    a.codec = codecName(p->codec_id);
    const bool streamDuration = st->duration != AV_NOPTS_VALUE && st->duration > 0;
    if (streamDuration)
        a.durationMs = toInt(av_rescale_q(st->duration, st->time_base, AVRational{1, 1000}));
    else if (fmt->duration > 0)
        a.durationMs = toInt(fmt->duration / 1000);
    a.bitRateKbps = toInt(p->bit_rate / 1000);
    a.bitRate = std::max<int64_t>(p->bit_rate, 0);
    a.codecName = avcodec_get_name(p->codec_id);
    a.sampleRate = p->sample_rate;
    a.samplesCount = streamDuration ? toInt(av_rescale_q(st->duration, st->time_base, AVRational{1, p->sample_rate}))
                                    : toInt(int64_t(a.durationMs) * p->sample_rate / 1000);
    a.channels = p->ch_layout.nb_channels;
    const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
    a.formatTag = int(av_codec_get_tag(tables, p->codec_id));
    return a;
}

}  // namespace

VideoFacts readFacts(const SourceFile& file, const AVFormatContext* fmt, int video, int audio,
                     const FrameIndex& index) {
    VideoFacts facts;
    facts.container = fmt->iformat->long_name ? fmt->iformat->long_name : fmt->iformat->name;
    if (video >= 0) {
        facts.video = videoFacts(fmt, video, audio, index);
        colourFacts(file, fmt, video, *facts.video);
    }
    if (audio >= 0) facts.audio = audioFacts(fmt, audio);
    return facts;
}

VideoFacts readStreamFacts(const AVFormatContext* fmt, int video, int audio, const FrameIndex& index,
                            const AVFrame* firstPicture) {
    VideoFacts facts;
    facts.container = fmt->iformat->long_name ? fmt->iformat->long_name : fmt->iformat->name;
    if (video >= 0) {
        facts.video = videoFacts(fmt, video, audio, index);
        containerColour(fmt, video, *facts.video);
        if (firstPicture && wantsPictureMetadata(*facts.video)) pictureMetadata(firstPicture, *facts.video);
    }
    if (audio >= 0) facts.audio = audioFacts(fmt, audio);
    return facts;
}

}  // namespace framesift
