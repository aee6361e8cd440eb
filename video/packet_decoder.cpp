#include "video/packet_decoder.h"

#include <cstring>

#include "video/video_errors.h"

namespace framesift {

namespace {

// Errors that say nothing about the picture: decoding cannot go on after them.
bool endsDecoding(int err) {
    return err == AVERROR(ENOMEM) || err == AVERROR_BUG || err == AVERROR_BUG2 || err == AVERROR_EXIT;
}

// A decoder that keeps refusing without taking any input is broken, not damaged:
// give up rather than ask it forever.
constexpr int kMaxErrorsInRow = 1000;

// Whether a damaged stream of this codec decodes to the same pictures whatever
// the number of threads. Not H.264's: its error concealment, run on a damaged
// picture, reads the pictures it refers to while other threads may still be
// decoding them (it waits for macroblock rows where the decoder counts pixel
// rows), so the concealed picture and every picture after it that refers to it
// change from run to run: the shares of a split run would not add up to one run,
// and a resumed run would mix two decodings. With one thread nothing races.
// (Slice threads alone are no way out: the decoder then turns concealment off, and
// a damaged area keeps whatever an earlier picture left in its buffer.)
bool decodesAlike(AVCodecID codec) { return codec != AV_CODEC_ID_H264; }

// Whether an H.264 packet holds an IDR picture, after which no picture refers to
// one before it. `extradata` tells how its units are framed: behind their lengths
// where it is an avcC record, behind start codes otherwise.
bool isH264Idr(const AVPacket& pkt, const uint8_t* extradata, int extradataSize) {
    constexpr int kIdr = 5;
    const uint8_t* p = pkt.data;
    const uint8_t* const end = pkt.data + pkt.size;
    if (extradata && extradataSize >= 7 && extradata[0] == 1) {
        const int lengthSize = (extradata[4] & 3) + 1;
        while (end - p > lengthSize) {
            uint64_t length = 0;
            for (int i = 0; i < lengthSize; ++i) length = length << 8 | p[i];
            p += lengthSize;
            if (length == 0 || length > uint64_t(end - p)) return false;
            if ((p[0] & 0x1F) == kIdr) return true;
            p += length;
        }
        return false;
    }
    for (; end - p > 3; ++p)  // 00 00 01, then the unit's header
        if (p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] & 0x1F) == kIdr) return true;
    return false;
}

}  // namespace

void checkPictureSize(const AVStream* st, const std::string& path) {
    const AVCodecParameters* p = st->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && int64_t(p->width) * p->height > kMaxPicturePixels)
        fail(path, "pictures of " + std::to_string(p->width) + "x" + std::to_string(p->height) +
                       " are larger than Framesift decodes (" + std::to_string(kMaxPicturePixels) +
                       " pixels, 16384x8192)");
}

// Picture buffers come from a pool, holding what an earlier picture left in them;
// a damaged picture's blocks that neither decoding nor concealment writes would
// show that, which depends on when the pictures before were let go.
int clearedBuffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
    const int r = avcodec_default_get_buffer2(ctx, frame, flags);
    if (r < 0) return r;
    for (AVBufferRef* b : frame->buf)
        if (b) std::memset(b->data, 0, b->size);
    return 0;
}

ff::CodecContext openDecoder(const AVStream* st, const std::string& path) {
    checkPictureSize(st, path);
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) fail(path, "no decoder for " + std::string(avcodec_get_name(st->codecpar->codec_id)));
    ff::CodecContext ctx(avcodec_alloc_context3(codec));
    if (!ctx) throw std::bad_alloc();
    check(avcodec_parameters_to_context(ctx.get(), st->codecpar), path, "decoder parameters");
    ctx->pkt_timebase = st->time_base;
    if (decodesAlike(st->codecpar->codec_id)) {
        ctx->thread_count = 0;  // one per core
        ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    } else {
        ctx->thread_count = 1;
        ctx->get_buffer2 = clearedBuffer;
    }
    ctx->max_pixels = kMaxPicturePixels;
    check(avcodec_open2(ctx.get(), codec, nullptr), path, "cannot open decoder");
    return ctx;
}

PacketDecoder::PacketDecoder(AVFormatContext* fmt, int stream, const std::string& path)
    : fmt_(fmt), stream_(stream), path_(path), ctx_(openDecoder(fmt->streams[stream], path)),
      keepsState_(fmt->streams[stream]->codecpar->codec_id == AV_CODEC_ID_H264) {}

bool PacketDecoder::next(AVFrame* out) {
    for (;;) {
        const int r = avcodec_receive_frame(ctx_.get(), out);
        if (r == 0) {
            errorsInRow_ = 0;
            if (out->decode_error_flags) concealed_ = true;
            return true;
        }
        if (input_ == Input::Renewing && (r == AVERROR_EOF || r == AVERROR(EAGAIN))) {
            renew();  // the pictures before the key frame are out
            continue;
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

// A fresh decoder in place of the drained one, starting with the key packet held:
// as fresh as one opened to decode from that key frame.
void PacketDecoder::renew() {
    ctx_ = openDecoder(fmt_->streams[stream_], path_);
    concealed_ = false;
    input_ = Input::Open;
    if (held_->data || held_->side_data_elems) {
        ff::PacketUnref guard{held_.get()};
        send(held_.get(), heldUse_);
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
        return;
    }
    int r = av_read_frame(fmt_, pkt_.get());
    // Nothing yet: ask again, but not forever; a file has no writer to wait for.
    if (r == AVERROR(EAGAIN) && ++readsWithoutPacket_ <= kMaxErrorsInRow) return;
    readsWithoutPacket_ = 0;
    if (r < 0) {
        if (endsDecoding(r)) check(r, path_, "cannot read");
        // The end of the file, or a read error, which ends the stream as it does for
        // ffmpeg: the pictures read so far still come out.
        input_ = Input::Ended;
        return;
    }
    ff::PacketUnref guard{pkt_.get()};
    if (pkt_->stream_index != stream_) return;
    PacketUse use = filter_ ? filter_(*pkt_) : PacketUse::Decode;
    if (use == PacketUse::Drop) return;
    if (keepsState_ && use == PacketUse::DecodeIfReferenced) use = PacketUse::Decode;
    const AVCodecParameters* par = fmt_->streams[stream_]->codecpar;
    if (keepsState_ && concealed_ && (pkt_->flags & AV_PKT_FLAG_KEY) &&
        isH264Idr(*pkt_, par->extradata, par->extradata_size)) {
        // Drain the decoder, then start afresh with this packet (next() renews).
        check(av_packet_ref(held_.get(), pkt_.get()), path_, "cannot keep a packet");
        heldUse_ = use;
        input_ = Input::Renewing;
        r = avcodec_send_packet(ctx_.get(), nullptr);
        if (r < 0 && r != AVERROR_EOF) skip(r);
        return;
    }
    send(pkt_.get(), use);
}

void PacketDecoder::send(AVPacket* pkt, PacketUse use) {
    ctx_->skip_frame = use == PacketUse::DecodeIfReferenced ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    ++packetsSent_;
    errorsInRow_ = 0;
    const int r = avcodec_send_packet(ctx_.get(), pkt);
    if (r < 0 && r != AVERROR(EAGAIN)) skip(r);
}

void PacketDecoder::skip(int err) {
    if (endsDecoding(err) || ++errorsInRow_ > kMaxErrorsInRow) check(err, path_, "cannot decode");
    ++skipped_;
    concealed_ = true;
}

void PacketDecoder::flush() {
    av_packet_unref(held_.get());
    if (keepsState_ && concealed_)
        renew();  // a flush keeps the concealment's state
    else
        avcodec_flush_buffers(ctx_.get());
    input_ = Input::Open;
    errorsInRow_ = 0;
    skipped_ = 0;
}

}  // namespace framesift
