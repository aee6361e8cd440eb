#include "video/packet_decoder.h"

#include <cstring>

#include "video/ffmpeg_check.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace framesift {

namespace {

// Errors that say nothing about the picture: decoding cannot go on after them.
bool endsDecoding(int err) {
    return err == AVERROR(ENOMEM) || err == AVERROR_BUG || err == AVERROR_BUG2 || err == AVERROR_EXIT;
}

// A decoder that keeps refusing without taking any input is broken, not damaged:
// give up rather than ask it forever.
constexpr int kMaxErrorsInRow = 1000;

// Whether damaged pictures of this codec would decode differently from run to
// run with frame threads, because of its error concealment. H.264's, run at the end
// of a damaged picture, reads the pictures it refers to while other threads may
// still be decoding them (it waits for macroblock rows where the decoder counts
// pixel rows), and it writes into its picture after other threads were told its
// rows were done; it also conceals a damaged key picture from whichever picture
// was decoded before it, which a decoding that starts at that key picture lacks.
// So H.264 decodes without it, with all its threads: the blocks of a damaged
// picture that cannot be decoded stay as its buffer held them, cleared to black.
bool concealmentRaces(AVCodecID codec) { return codec == AV_CODEC_ID_H264; }

}  // namespace

void checkPictureSize(const AVStream* st, const std::string& path) {
    const AVCodecParameters* p = st->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && int64_t(p->width) * p->height > kMaxPicturePixels)
        fail(path, "pictures of " + std::to_string(p->width) + "x" + std::to_string(p->height) +
                       " are larger than Framesift decodes (" + std::to_string(kMaxPicturePixels) +
                       " pixels, 16384x8192)");
}

namespace {

// Picture buffers come from a pool, holding what an earlier picture left in them,
// which depends on when the pictures before were let go: a picture whose damaged
// blocks nothing writes shows black there instead, the same every time. Black, not
// zeros, which are green in YUV. Clearing a 1080p picture takes 0.03 ms at 8 bits and
// 0.5 ms at 10, against some 30 ms of CPU that decoding and writing it take.
int blackBuffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
    const int r = avcodec_default_get_buffer2(ctx, frame, flags);
    if (r < 0) return r;
    ptrdiff_t linesize[4];
    for (int i = 0; i < 4; ++i) linesize[i] = frame->linesize[i];
    if (av_image_fill_black(frame->data, linesize, AVPixelFormat(frame->format), frame->color_range, frame->width,
                            frame->height) < 0)
        for (AVBufferRef* b : frame->buf)  // a layout without a black of its own
            if (b) std::memset(b->data, 0, b->size);
    return 0;
}

}  // namespace

ff::CodecContext openDecoder(const AVStream* st, const std::string& path) {
    checkPictureSize(st, path);
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) fail(path, "no decoder for " + std::string(avcodec_get_name(st->codecpar->codec_id)));
    ff::CodecContext ctx(avcodec_alloc_context3(codec));
    if (!ctx) throw std::bad_alloc();
    check(avcodec_parameters_to_context(ctx.get(), st->codecpar), path, "decoder parameters");
    ctx->pkt_timebase = st->time_base;
    ctx->thread_count = 0;  // one per core
    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (concealmentRaces(st->codecpar->codec_id)) {
        ctx->error_concealment = 0;
        ctx->get_buffer2 = blackBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
        // The callback may run on any decoding thread, which it allows; saying so
        // keeps the library from warning on every opening (it calls it so anyway).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        ctx->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
    }
    ctx->max_pixels = kMaxPicturePixels;
    check(avcodec_open2(ctx.get(), codec, nullptr), path, "cannot open decoder");
    return ctx;
}

PacketDecoder::PacketDecoder(AVFormatContext* fmt, int stream, const std::string& path)
    : fmt_(fmt), stream_(stream), path_(path), ctx_(openDecoder(fmt->streams[stream], path)) {}

bool PacketDecoder::next(AVFrame* out) {
    for (;;) {
        const int r = avcodec_receive_frame(ctx_.get(), out);
        if (r == 0) {
            errorsInRow_ = 0;
            return true;
        }
        if (r == AVERROR_EOF) return false;
        if (r != AVERROR(EAGAIN)) {
            skip(r);
            continue;
        }
        if (input_ == Input::Drained) return false;  // drained, and still it wants more: nothing will come
        feed();
    }
}

// Gives the decoder the stream's next packet, or the end of the stream.
void PacketDecoder::feed() {
    if (input_ == Input::Ended) {
        input_ = Input::Drained;
        // The answer can be a picture under way that failed.
        const int r = avcodec_send_packet(ctx_.get(), nullptr);
        if (r < 0 && r != AVERROR_EOF) skip(r);
        return;
    }
    if (packetLimit_ >= 0 && packetsSent_ >= packetLimit_) {
        input_ = Input::Ended;
        endReason_ = AVERROR_EOF;
        return;
    }
    int r = av_read_frame(fmt_, pkt_.get());
    // Nothing yet: ask again, but not forever; a file has no writer to wait for.
    if (r == AVERROR(EAGAIN) && ++readsWithoutPacket_ <= kMaxErrorsInRow) return;
    readsWithoutPacket_ = 0;
    // The file itself could not be read (a failing disk or network share): that is
    // no end of the video, and no damage in it. Carrying on would end the video
    // early, or count the frames after it as damaged pictures; it is a failure,
    // said with the system's words.
    if (fmt_->pb && fmt_->pb->error < 0 && fmt_->pb->error != AVERROR_EOF) {
        if (r >= 0) av_packet_unref(pkt_.get());
        check(fmt_->pb->error, path_, "cannot read");
    }
    if (r < 0) {
        if (endsDecoding(r)) check(r, path_, "cannot read");
        // The end of the file, or damage the demuxer cannot read past, which ends
        // the stream as it does for ffmpeg: the pictures read so far still come out.
        input_ = Input::Ended;
        endReason_ = r;
        return;
    }
    ff::PacketUnref guard{pkt_.get()};
    if (pkt_->stream_index != stream_) return;
    const PacketUse use = filter_ ? filter_(*pkt_) : PacketUse::Decode;
    if (use == PacketUse::Drop) return;
    ctx_->skip_frame = use == PacketUse::DecodeIfReferenced ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    ++packetsSent_;
    errorsInRow_ = 0;
    r = avcodec_send_packet(ctx_.get(), pkt_.get());
    if (r < 0 && r != AVERROR(EAGAIN)) skip(r);
}

void PacketDecoder::skip(int err) {
    if (endsDecoding(err) || ++errorsInRow_ > kMaxErrorsInRow) check(err, path_, "cannot decode");
    ++skipped_;
}

void PacketDecoder::flush() {
    avcodec_flush_buffers(ctx_.get());
    input_ = Input::Open;
    endReason_ = 0;
    errorsInRow_ = 0;
    skipped_ = 0;
}

}  // namespace framesift
