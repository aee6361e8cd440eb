/*
 * Chooses which streams of an opened container get read: the first decodable moving-picture video
 * stream, FFmpeg's best audio stream, and whether the demuxer only reads still pictures.
 */
#include "video/stream_choice.h"

#include <string_view>

namespace framesift {

int findVideoStream(const AVFormatContext* fmt) {
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
            avcodec_find_decoder(st->codecpar->codec_id))
            return int(i);
    }
    return -1;
}

int findAudioStream(AVFormatContext* fmt) {
    int s = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // av_find_best_stream gives a negative error code when there is no such stream; each of those
    // codes becomes -1.
    return s >= 0 ? s : -1;
}

bool isStillPicture(const AVFormatContext* fmt) {
    const std::string_view demuxer = fmt->iformat->name;
    return demuxer == "image2" || demuxer.ends_with("_pipe");
}

}  // namespace framesift
