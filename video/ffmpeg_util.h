#pragma once
// Ownership of FFmpeg objects and FFmpeg's error words. Core-internal: this header
// includes FFmpeg's and must stay out of every widget header.

#include <memory>
#include <new>
#include <string>

#include "video/fn_deleter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace framesift::ff {

template <typename T, void (*Fn)(T**)>
struct FreeDeleter {
    void operator()(T* p) const { if (p) Fn(&p); }
};

using FormatContext = std::unique_ptr<AVFormatContext, FreeDeleter<AVFormatContext, avformat_close_input>>;
using CodecContext = std::unique_ptr<AVCodecContext, FreeDeleter<AVCodecContext, avcodec_free_context>>;
using Packet = std::unique_ptr<AVPacket, FreeDeleter<AVPacket, av_packet_free>>;
using Frame = std::unique_ptr<AVFrame, FreeDeleter<AVFrame, av_frame_free>>;
using SwsContextPtr = std::unique_ptr<SwsContext, FnDeleter<sws_freeContext>>;

inline Packet makePacket() { return Packet(av_packet_alloc()); }
inline Frame makeFrame() { return Frame(av_frame_alloc()); }
// A frame with buffers of its own for `format` at that size, rows padded as
// libavutil pads them, for pictures made rather than decoded. Throws
// std::bad_alloc when it cannot be had.
inline Frame makeFrame(AVPixelFormat format, int width, int height) {
    Frame f = makeFrame();
    if (!f) throw std::bad_alloc();
    f->format = format;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f.get(), 0) < 0) throw std::bad_alloc();
    return f;
}

inline std::string errorString(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

// Unreferences a packet at the end of a loop pass, whatever way the pass ends.
struct PacketUnref {
    AVPacket* pkt;
    ~PacketUnref() { av_packet_unref(pkt); }
};

}  // namespace framesift::ff
