#include "video/video_file.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <ffms.h>

#include "video/ffmpeg_util.h"

extern "C" {
#include <libavutil/display.h>
}

namespace framesift {

namespace {

// How many key frames further back a seek may start before we give up on seeking
// and decode from the start of the file.
constexpr int kSeekRetries = 3;
// Frames decoded after a seek without one that can be identified by its time.
constexpr int kMaxUnidentified = 256;
// Frames decoded from the start to learn how decoder times relate to the index.
constexpr int kCalibrationFrames = 12;
// A seek costs about this many frames of decoding on top of those from the key
// frame to the target; nearer targets are reached by decoding on.
constexpr int kSeekCostFrames = 8;

void initLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        FFMS_Init(0, 0);
        FFMS_SetLogLevel(FFMS_LOG_QUIET);
    });
}

[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw VideoError(path + ": " + what);
}

void check(int err, const std::string& path, const char* call) {
    if (err < 0) fail(path, std::string(call) + ": " + ff::errorString(err));
}


struct FfmsError {
    char text[1024] = {};
    FFMS_ErrorInfo info{FFMS_ERROR_SUCCESS, FFMS_ERROR_SUCCESS, sizeof text, text};
};

// The first video stream that holds a moving picture, not a cover picture.
int findVideoStream(AVFormatContext* fmt) {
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
    return s >= 0 ? s : -1;
}

// A still picture is not a video, though FFmpeg reads it as one frame.
bool isStillPicture(const AVFormatContext* fmt) {
    const std::string_view demuxer = fmt->iformat->name;
    return demuxer == "image2" || demuxer.ends_with("_pipe");
}

ff::FormatContext openFormat(const std::string& path) {
    AVFormatContext* raw = nullptr;
    check(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), path, "cannot open");
    ff::FormatContext fmt(raw);
    check(avformat_find_stream_info(fmt.get(), nullptr), path, "cannot read stream information");
    return fmt;
}

ff::CodecContext openDecoder(const AVStream* st, const std::string& path) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) fail(path, "no decoder for " + std::string(avcodec_get_name(st->codecpar->codec_id)));
    ff::CodecContext ctx(avcodec_alloc_context3(codec));
    if (!ctx) throw std::bad_alloc();
    check(avcodec_parameters_to_context(ctx.get(), st->codecpar), path, "decoder parameters");
    ctx->pkt_timebase = st->time_base;
    ctx->thread_count = 0;  // one per core
    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    check(avcodec_open2(ctx.get(), codec, nullptr), path, "cannot open decoder");
    return ctx;
}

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

int toInt(int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

std::string codecName(AVCodecID id) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    if (!d) return avcodec_get_name(id);
    return d->long_name ? d->long_name : d->name;
}

struct FrameEntry {
    int64_t pts;  // as the container delivers it, the key decoded frames are matched by
    int timeMs;   // from the first frame
    bool key;
};

}  // namespace

struct VideoFile::Impl {
    std::string path;
    ff::FormatContext fmt;
    ff::CodecContext dec;
    ff::Packet pkt = ff::makePacket();
    ff::Frame out = ff::makeFrame();
    int videoStream = -1;
    int audioStream = -1;
    int rotation = 0;

    std::vector<FrameEntry> frames;              // presentation order
    std::unordered_map<int64_t, int> indexOfPts;  // pts -> frame index
    bool seekable = true;                         // false: times cannot identify frames
    int durationMs = 0;

    // Decoder position: index of the frame the decoder hands out next, when known.
    std::optional<int> decoderNext;
    bool fromStart = true;   // decoding runs from the start of the file: the count is the truth
    bool calibrated = false;
    int ptsShift = 0;        // decoder times are the index's times this many frames on
    bool demuxEnded = false;
    bool afterSeek = false;  // packets before the first key frame are skipped
    // After a seek, pictures before this frame that nothing refers to are not
    // decoded at all: nobody will see them, and skipping them shortens the way to
    // the target. -1 when every picture is decoded.
    int skipBefore = -1;

    int nextIndex = 0;  // the frame ReadFrame delivers next
    int currentFrame = 0;
    int currentTime = 0;

    void openStreams() {
        fmt = openFormat(path);
        videoStream = findVideoStream(fmt.get());
        audioStream = findAudioStream(fmt.get());
        if (videoStream >= 0) {
            dec = openDecoder(fmt->streams[videoStream], path);
            for (unsigned i = 0; i < fmt->nb_streams; ++i)
                if (int(i) != videoStream) fmt->streams[i]->discard = AVDISCARD_ALL;
        }
        decoderNext = 0;
        fromStart = true;
        skipBefore = -1;
        demuxEnded = afterSeek = false;
    }

    void buildIndex() {
        FfmsError err;
        std::unique_ptr<FFMS_Indexer, FnDeleter<FFMS_CancelIndexing>> indexer(FFMS_CreateIndexer(path.c_str(), &err.info));
        if (!indexer) fail(path, std::string("cannot index: ") + err.text);
        FFMS_TrackTypeIndexSettings(indexer.get(), FFMS_TYPE_VIDEO, 0, 0);
        FFMS_TrackIndexSettings(indexer.get(), videoStream, 1, 0);
        // Indexing consumes the indexer whatever the outcome.
        std::unique_ptr<FFMS_Index, FnDeleter<FFMS_DestroyIndex>> index(
            FFMS_DoIndexing2(indexer.release(), FFMS_IEH_ABORT, &err.info));
        if (!index) fail(path, std::string("cannot index: ") + err.text);
        FFMS_Track* track = FFMS_GetTrackFromIndex(index.get(), videoStream);
        if (!track) fail(path, "cannot index the video track");
        const FFMS_TrackTimeBase* tb = FFMS_GetTimeBase(track);
        const int n = FFMS_GetNumFrames(track);
        frames.clear();
        frames.reserve(n);
        indexOfPts.clear();
        int64_t first = 0;
        for (int i = 0; i < n; ++i) {
            const FFMS_FrameInfo* fi = FFMS_GetFrameInfo(track, i);
            if (i == 0) first = fi->PTS;
            double ms = double(fi->PTS - first) * double(tb->Num) / double(tb->Den);
            frames.push_back({fi->OriginalPTS, toInt(std::llround(ms)), fi->KeyFrame != 0});
            if (fi->OriginalPTS == AV_NOPTS_VALUE || !indexOfPts.emplace(fi->OriginalPTS, i).second)
                seekable = false;
        }
        if (!frames.empty()) frames.front().key = true;

        // The last frame lasts as long as the frames before it, on average.
        if (n > 1) {
            int span = frames.back().timeMs - frames.front().timeMs;
            durationMs = frames.back().timeMs + std::max(1, int(std::lround(double(span) / (n - 1))));
        } else if (n == 1) {
            AVRational r = fmt->streams[videoStream]->avg_frame_rate;
            durationMs = (r.num > 0 && r.den > 0) ? std::max(1, int(std::lround(1000.0 * r.den / r.num))) : 1;
        }
    }

    // Decodes the next frame in presentation order into `out`. False at the end.
    bool decodeNext() {
        for (;;) {
            int r = avcodec_receive_frame(dec.get(), out.get());
            if (r == 0) return true;
            if (r == AVERROR_EOF) return false;
            // A damaged picture is skipped, as players do; the frames around it still come.
            if (r == AVERROR_INVALIDDATA) continue;
            if (r != AVERROR(EAGAIN)) check(r, path, "cannot decode");
            if (demuxEnded) {  // nothing more to feed: drain the decoder
                check(avcodec_send_packet(dec.get(), nullptr), path, "cannot decode");
                continue;
            }
            r = av_read_frame(fmt.get(), pkt.get());
            if (r == AVERROR_EOF) { demuxEnded = true; continue; }
            check(r, path, "cannot read");
            ff::PacketUnref guard{pkt.get()};
            if (pkt->stream_index != videoStream) continue;
            if (afterSeek) {
                if (!(pkt->flags & AV_PKT_FLAG_KEY)) continue;
                afterSeek = false;
            }
            if (skipBefore >= 0) {
                auto it = indexOfPts.find(pkt->pts);
                const bool early = it != indexOfPts.end() && it->second < skipBefore;
                dec->skip_frame = early ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
            }
            r = avcodec_send_packet(dec.get(), pkt.get());
            if (r < 0 && r != AVERROR_INVALIDDATA && r != AVERROR(EAGAIN)) check(r, path, "cannot decode");
        }
    }

    int64_t framePts(const AVFrame* f) const {
        return f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp;
    }

    // The index of the frame now in `out`, by its time; -1 when the time is unknown.
    int indexOfFrame() const {
        auto it = indexOfPts.find(framePts(out.get()));
        if (it == indexOfPts.end()) return -1;
        const int i = it->second - ptsShift;
        return i >= 0 && i < int(frames.size()) ? i : -1;
    }

    void restart() {
        dec.reset();
        fmt.reset();
        openStreams();
    }

    // Where the index keeps decode times (some containers carry no others), the
    // decoder's times run a fixed number of frames ahead of it. Learn that shift
    // from the first frames; where no fixed shift explains them, frames cannot be
    // told by their time and every backward seek decodes from the start.
    void calibrate() {
        calibrated = true;
        restart();
        std::optional<int> shift;
        int seen = 0;
        for (int i = 0; i < kCalibrationFrames && decodeNext(); ++i) {
            auto it = indexOfPts.find(framePts(out.get()));
            av_frame_unref(out.get());
            if (it == indexOfPts.end()) continue;
            const int s = it->second - i;
            if (shift && *shift != s) { seekable = false; break; }
            shift = s;
            ++seen;
        }
        if (!seen) seekable = false;
        ptsShift = shift.value_or(0);
        restart();
    }

    // Moves the demuxer to the key frame `key` (or before it) and the decoder to a
    // clean start. The decoder position is unknown until a frame is identified.
    void seekToKey(int key, int target) {
        const int64_t ts = frames[std::min(key + ptsShift, int(frames.size()) - 1)].pts;
        check(av_seek_frame(fmt.get(), videoStream, ts, AVSEEK_FLAG_BACKWARD), path, "cannot seek");
        avcodec_flush_buffers(dec.get());
        decoderNext.reset();
        fromStart = false;
        demuxEnded = false;
        afterSeek = true;
        // Packet times name frames only where the index holds the decoder's times.
        skipBefore = ptsShift == 0 ? target : -1;
    }

    int keyAtOrBefore(int i) const {
        while (i > 0 && !frames[i].key) --i;
        return i;
    }

    // Leaves the decoded frame `target` in `out`. False when the video ends first.
    bool decodeTo(int target) {
        if (skipBefore != target) stopSkipping();  // left over from a seek that ended early
        // Forward without seeking unless a key frame ahead of us is much nearer the target.
        if (decoderNext && *decoderNext <= target &&
            !(seekable && keyAtOrBefore(target) > *decoderNext + kSeekCostFrames)) {
            if (decodeForward(target)) return true;
            if (fromStart) return false;
        }
        if (seekable && !calibrated) calibrate();
        if (seekable) {
            int key = keyAtOrBefore(target);
            // At the first key frame, starting afresh is as cheap as seeking and exact.
            for (int attempt = 0; attempt <= kSeekRetries && key > 0; ++attempt) {
                seekToKey(key, target);
                switch (identify(target)) {
                case Position::TargetDecoded: return true;
                case Position::Before:
                    if (decodeForward(target)) return true;
                    break;
                case Position::Failed: break;
                }
                // Landed past the target, or on frames we cannot tell: one key frame earlier.
                key = keyAtOrBefore(key - 1);
            }
        }
        // From the very start, counting frames: exactly what sequential reading does.
        restart();
        return decodeForward(target);
    }

    // Decodes on from a known position, counting frames, up to `target`. After a
    // seek each frame's time must agree with the count (or, while unseen pictures
    // are skipped, lie between the count and the target), or the seek is not trusted.
    bool decodeForward(int target) {
        while (*decoderNext <= target) {
            if (!decodeNext()) return false;
            int here = *decoderNext;
            if (!fromStart) {
                const int byTime = indexOfFrame();
                const bool skipped = skipBefore >= 0 && byTime > here && byTime <= target;
                if (byTime >= 0 && byTime != here && !skipped) {
                    av_frame_unref(out.get());
                    decoderNext.reset();
                    return false;
                }
                if (skipped) here = byTime;
            }
            decoderNext = here + 1;
            if (here == target) {
                stopSkipping();
                return true;
            }
            av_frame_unref(out.get());
        }
        return false;
    }

    void stopSkipping() {
        skipBefore = -1;
        if (dec) dec->skip_frame = AVDISCARD_DEFAULT;
    }

    enum class Position { TargetDecoded, Before, Failed };

    // Decodes after a seek until a frame is recognised by its time.
    Position identify(int target) {
        for (int n = 0; n < kMaxUnidentified; ++n) {
            if (!decodeNext()) break;
            const int here = indexOfFrame();
            if (here < 0) {
                av_frame_unref(out.get());
                continue;
            }
            if (here > target) break;
            decoderNext = here + 1;
            if (here == target) {
                stopSkipping();
                return Position::TargetDecoded;
            }
            av_frame_unref(out.get());
            return Position::Before;
        }
        av_frame_unref(out.get());
        decoderNext.reset();
        return Position::Failed;
    }
};

VideoFile::VideoFile() : d_(std::make_unique<Impl>()) { initLibraries(); }
VideoFile::~VideoFile() = default;

bool VideoFile::IsVideoFile(const std::string& path) noexcept {
    try {
        initLibraries();
        ff::FormatContext fmt = openFormat(path);
        if (isStillPicture(fmt.get())) return false;
        int video = findVideoStream(fmt.get());
        int audio = findAudioStream(fmt.get());
        if (video < 0) {
            if (audio < 0) return false;
            openDecoder(fmt->streams[audio], path);
            return true;
        }
        ff::CodecContext dec = openDecoder(fmt->streams[video], path);
        ff::Packet pkt = ff::makePacket();
        ff::Frame frame = ff::makeFrame();
        bool ended = false;
        for (int packets = 0; packets < 2000;) {
            int r = avcodec_receive_frame(dec.get(), frame.get());
            if (r == 0) return true;
            if (r != AVERROR(EAGAIN)) return false;
            if (ended) { avcodec_send_packet(dec.get(), nullptr); continue; }
            r = av_read_frame(fmt.get(), pkt.get());
            if (r < 0) { ended = true; continue; }
            ff::PacketUnref guard{pkt.get()};
            if (pkt->stream_index != video) continue;
            ++packets;
            r = avcodec_send_packet(dec.get(), pkt.get());
            if (r < 0 && r != AVERROR_INVALIDDATA && r != AVERROR(EAGAIN)) return false;
        }
        return false;
    } catch (...) {
        return false;
    }
}

bool VideoFile::OpenFile(const std::string& path) {
    CloseFile();
    auto d = std::make_unique<Impl>();
    d->path = path;
    d->openStreams();
    if (isStillPicture(d->fmt.get())) fail(path, "a still picture, not a video");
    if (d->videoStream < 0 && d->audioStream < 0) fail(path, "no video or audio track");
    if (d->videoStream >= 0) {
        d->rotation = displayRotation(d->fmt->streams[d->videoStream]);
        d->buildIndex();
    }
    d_ = std::move(d);
    return true;
}

void VideoFile::CloseFile() noexcept { d_ = std::make_unique<Impl>(); }
bool VideoFile::IsOpen() const { return bool(d_->fmt); }
const std::string& VideoFile::FileName() const { return d_->path; }

bool VideoFile::HasVideo() const { return d_->videoStream >= 0; }
bool VideoFile::HasAudio() const { return d_->audioStream >= 0; }

int VideoFile::FrameWidth() const {
    if (!HasVideo()) return 0;
    const AVCodecParameters* p = d_->fmt->streams[d_->videoStream]->codecpar;
    return d_->rotation % 180 ? p->height : p->width;
}
int VideoFile::FrameHeight() const {
    if (!HasVideo()) return 0;
    const AVCodecParameters* p = d_->fmt->streams[d_->videoStream]->codecpar;
    return d_->rotation % 180 ? p->width : p->height;
}
int VideoFile::FrameCount() const { return int(d_->frames.size()); }
int VideoFile::VideoDuration() const { return d_->durationMs; }

double VideoFile::FrameRate() const {
    if (!HasVideo()) return 0;
    AVRational r = d_->fmt->streams[d_->videoStream]->avg_frame_rate;
    const double rate = (r.num > 0 && r.den > 0) ? av_q2d(r)
                        : d_->durationMs > 0   ? FrameCount() * 1000.0 / d_->durationMs
                                               : 0;
    // In thousandths, as rates are spoken of: 30000/1001 is 29.97, 24000/1001 23.976.
    return std::round(rate * 1000.0) / 1000.0;
}

int VideoFile::VideoBitRate() const {
    if (!HasVideo()) return 0;
    int64_t rate = d_->fmt->streams[d_->videoStream]->codecpar->bit_rate;
    if (rate <= 0 && d_->fmt->bit_rate > 0) {
        // Only the container's total is known: take the audio's share off it.
        rate = d_->fmt->bit_rate;
        if (HasAudio()) rate -= d_->fmt->streams[d_->audioStream]->codecpar->bit_rate;
    }
    return toInt(std::max<int64_t>(rate, 0));
}

std::string VideoFile::VideoFormatString() const {
    return HasVideo() ? codecName(d_->fmt->streams[d_->videoStream]->codecpar->codec_id) : std::string();
}

std::string VideoFile::AudioFormatString() const {
    return HasAudio() ? codecName(d_->fmt->streams[d_->audioStream]->codecpar->codec_id) : std::string();
}

int VideoFile::AudioDuration() const {
    if (!HasAudio()) return 0;
    const AVStream* st = d_->fmt->streams[d_->audioStream];
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        return toInt(av_rescale_q(st->duration, st->time_base, AVRational{1, 1000}));
    if (d_->fmt->duration > 0) return toInt(d_->fmt->duration / 1000);
    return 0;
}

int VideoFile::AudioBitRate() const {
    return HasAudio() ? toInt(d_->fmt->streams[d_->audioStream]->codecpar->bit_rate / 1000) : 0;
}

int VideoFile::AudioFrequency() const {
    return HasAudio() ? d_->fmt->streams[d_->audioStream]->codecpar->sample_rate : 0;
}

int VideoFile::AudioSamplesCount() const {
    if (!HasAudio()) return 0;
    const AVStream* st = d_->fmt->streams[d_->audioStream];
    const int rate = st->codecpar->sample_rate;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        return toInt(av_rescale_q(st->duration, st->time_base, AVRational{1, rate}));
    return toInt(int64_t(AudioDuration()) * rate / 1000);
}

int VideoFile::AudioChannels() const {
    return HasAudio() ? d_->fmt->streams[d_->audioStream]->codecpar->ch_layout.nb_channels : 0;
}

int VideoFile::AudioFormatTag() const {
    if (!HasAudio()) return 0;
    const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
    return int(av_codec_get_tag(tables, d_->fmt->streams[d_->audioStream]->codecpar->codec_id));
}

int VideoFile::AudioExtraValue() const { return 0; }

VideoFrame VideoFile::ReadFrame() {
    Impl& d = *d_;
    const int target = d.nextIndex;
    if (!HasVideo() || target >= FrameCount() || !d.decodeTo(target)) {
        d.nextIndex = FrameCount();
        d.currentFrame = FrameCount() + 1;
        d.currentTime = d.durationMs;
        return {};
    }
    VideoFrame frame(d.out.get(), d.rotation, target + 1, d.frames[target].timeMs);
    av_frame_unref(d.out.get());
    d.nextIndex = target + 1;
    d.currentFrame = target + 1;
    d.currentTime = d.frames[target].timeMs;
    return frame;
}

void VideoFile::SeekTime(int ms) {
    const auto& f = d_->frames;
    auto it = std::upper_bound(f.begin(), f.end(), ms, [](int t, const FrameEntry& e) { return t < e.timeMs; });
    d_->nextIndex = it == f.begin() ? 0 : int(it - f.begin()) - 1;
}

int VideoFile::CurrentTime() const { return d_->currentTime; }
int VideoFile::CurrentFrame() const { return d_->currentFrame; }

int VideoFile::FrameTime(int number) const {
    if (number < 1 || number > FrameCount()) throw VideoError(d_->path + ": no frame " + std::to_string(number));
    return d_->frames[number - 1].timeMs;
}

}  // namespace framesift
