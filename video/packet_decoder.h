#pragma once
// The decode loop of one stream: reads the demuxer's packets, sends the stream's
// to its decoder and hands out its pictures in presentation order, draining the
// decoder at the end so the last pictures come out too.
//
// A picture that cannot be decoded is skipped and counted, whatever the decoder's
// words for it, as ffmpeg does: one damaged packet must not end a video. Only the
// file's end, or damage the demuxer cannot read past, ends it; running out of
// memory, or a read error of the file itself, throws. Core-internal: includes FFmpeg's headers.
//
// A damaged picture decodes to the same picture every time, whatever the threads'
// timing, whatever was decoded before and wherever decoding started, as long as it
// starts at a key frame that refers to nothing before it.

#include <functional>
#include <string>

#include "video/ffmpeg_util.h"

namespace framesift {

class PacketDecoder {
public:
    // What to do with a packet of the stream before it is sent.
    enum class PacketUse {
        Decode,
        DecodeIfReferenced,  // a picture nothing will show: decode it only if others refer to it
        Drop,
    };
    using PacketFilter = std::function<PacketUse(const AVPacket&)>;

    // Decodes stream `stream` of `fmt`, which must outlive the decoder. Throws
    // VideoError naming `path` when no decoder opens.
    PacketDecoder(AVFormatContext* fmt, int stream, const std::string& path);

    // Decodes the next picture into `out`. False when the stream has ended.
    bool next(AVFrame* out);
    // After the demuxer has been moved: forgets pictures under way and the end.
    void flush();

    void setPacketFilter(PacketFilter filter) { filter_ = std::move(filter); }
    // After `packets` packets of the stream the stream counts as ended.
    void setPacketLimit(int packets) { packetLimit_ = packets; }
    // Pictures skipped because they could not be decoded, since the decoder began
    // or was last flushed.
    int skippedPictures() const { return skipped_; }
    // Why the stream ended, in FFmpeg's words' code: AVERROR_EOF at the end of
    // the input, else the demuxer's error that it could not read past; 0 before the end.
    int endReason() const { return endReason_; }

private:
    void skip(int err);
    void feed();

    AVFormatContext* fmt_;
    int stream_;
    std::string path_;
    ff::CodecContext ctx_;
    ff::Packet pkt_ = ff::makePacket();
    PacketFilter filter_;
    int packetLimit_ = -1;
    int packetsSent_ = 0;
    int skipped_ = 0;
    int errorsInRow_ = 0;
    int readsWithoutPacket_ = 0;
    int endReason_ = 0;
    enum class Input { Open, Ended, Drained } input_ = Input::Open;
};

// The decoder for stream `st` of a file, opened, one thread per core.
ff::CodecContext openDecoder(const AVStream* st, const std::string& path);

// The largest picture decoded, in pixels: 16384x8192. The largest videos made
// (16K panoramas, 15360x7680) fit; a picture at the limit is 400 MB as RGB, and
// every decoder thread holds its own. A header of a few bytes can claim far more: such a
// stream is refused, and a picture inside a stream that claims more is skipped as
// a damaged one.
inline constexpr int64_t kMaxPicturePixels = int64_t(1) << 27;
// Throws VideoError naming `path` when stream `st` claims pictures above the limit.
void checkPictureSize(const AVStream* st, const std::string& path);

}  // namespace framesift
