#include "video/video_file.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <numeric>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <ffms.h>

#include "video/frame_cache.h"
#include "video/frame_index.h"
#include "video/packet_decoder.h"
#include "video/source_file.h"
#include "video/video_errors.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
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
// Packets read for the first picture before a file is taken for no video.
constexpr int kProbePackets = 2000;
// How long the user looks at a frame from the cache before the window's reader is
// brought to it in the background: steps following each other faster would only
// stop that work again, and it takes the cores from the steps meanwhile.
constexpr std::chrono::milliseconds kParkAfter{150};
// Frames kept after each of the positions the user jumps to, once he has shown
// that he steps on frame by frame from where a jump lands: the frame steps from a
// kept frame are then lookups too, where each would otherwise cost a decode from
// the key frame (a reader cannot be brought there in the time between presses).
constexpr int kFollowers = 3;

void initLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        FFMS_Init(0, 0);
        FFMS_SetLogLevel(FFMS_LOG_QUIET);
    });
}

// The first video stream that holds a moving picture, not a cover picture.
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
    return s >= 0 ? s : -1;
}

// A still picture is not a video, though FFmpeg reads it as one frame.
bool isStillPicture(const AVFormatContext* fmt) {
    const std::string_view demuxer = fmt->iformat->name;
    return demuxer == "image2" || demuxer.ends_with("_pipe");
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

// ---- The index ------------------------------------------------------------

struct FfmsError {
    char text[1024] = {};
    FFMS_ErrorInfo info{FFMS_ERROR_SUCCESS, FFMS_ERROR_SUCCESS, sizeof text, text};
};

int FFMS_CC indexingCancelled(int64_t, int64_t, void* cancel) {
    return static_cast<const std::atomic<bool>*>(cancel)->load(std::memory_order_relaxed) ? 1 : 0;
}

// What the indexer needs, copied so that it may outlive the opening.
struct IndexRequest {
    std::shared_ptr<const SourceFile> file;
    std::string format;  // the demuxer we took the file for
    int stream = -1;
    AVRational rate{0, 1};
};

// FFMS2 lists the video track's frames, opening the file `name`: times in
// presentation order and key flags. Nothing when FFMS2 takes the file for another
// format than `req.format`; throws when it cannot index it.
std::optional<FrameIndex> indexFile(const std::string& name, const IndexRequest& req, const std::atomic<bool>* stop) {
    const std::string& path = req.file->path();
    FfmsError err;
    std::unique_ptr<FFMS_Indexer, FnDeleter<FFMS_CancelIndexing>> indexer(FFMS_CreateIndexer(name.c_str(), &err.info));
    if (!indexer) fail(path, std::string("cannot index: ") + err.text);
    if (FFMS_GetFormatNameI(indexer.get()) != req.format) return std::nullopt;
    FFMS_TrackTypeIndexSettings(indexer.get(), FFMS_TYPE_VIDEO, 0, 0);
    FFMS_TrackIndexSettings(indexer.get(), req.stream, 1, 0);
    if (stop) FFMS_SetProgressCallback(indexer.get(), &indexingCancelled, const_cast<std::atomic<bool>*>(stop));
    // Indexing consumes the indexer whatever the outcome.
    std::unique_ptr<FFMS_Index, FnDeleter<FFMS_DestroyIndex>> index(
        FFMS_DoIndexing2(indexer.release(), FFMS_IEH_ABORT, &err.info));
    if (!index) {
        if (err.info.ErrorType == FFMS_ERROR_CANCELLED) throw VideoCancelled(path + ": cancelled");
        fail(path, std::string("cannot index: ") + err.text);
    }
    FFMS_Track* track = FFMS_GetTrackFromIndex(index.get(), req.stream);
    if (!track) fail(path, "cannot index the video track");

    // FFMS2's times count Num/Den milliseconds each: the stream's time base.
    const FFMS_TrackTimeBase* tb = FFMS_GetTimeBase(track);
    const int64_t g = std::gcd(tb->Num, tb->Den * 1000);
    const MediaTime tick(g ? tb->Num / g : 1, g ? tb->Den * 1000 / g : 1000);
    const int n = FFMS_GetNumFrames(track);
    std::vector<FrameIndex::Entry> frames;
    frames.reserve(n);
    int64_t first = 0;
    for (int i = 0; i < n; ++i) {
        const FFMS_FrameInfo* fi = FFMS_GetFrameInfo(track, i);
        if (i == 0) first = fi->PTS;
        std::optional<int64_t> pts;
        if (fi->OriginalPTS != AV_NOPTS_VALUE) pts = fi->OriginalPTS;
        frames.push_back({pts, fi->PTS - first, fi->KeyFrame != 0});
    }
    return FrameIndex(std::move(frames), tick, req.rate.num, req.rate.den);
}

// FFMS2 opens files only by name. It is given the name of the file we hold open
// (/proc/self/fd/N), so it indexes that very file whatever happens to the path.
// Where that fails (no such names on this system; FFMS2 judging the bytes alone,
// without the file's extension, to be another format; a playlist whose entries are
// named relative to the file) it indexes the user's path, which must name our file
// before and after.
FrameIndex indexNow(const IndexRequest& req, const std::atomic<bool>* stop) {
    const SourceFile& file = *req.file;
    if (const std::string name = file.nameOfOpenFile(); !name.empty()) {
        try {
            if (std::optional<FrameIndex> index = indexFile(name, req, stop)) return std::move(*index);
        } catch (const VideoCancelled&) {
            throw;
        } catch (const VideoError&) {
            // tried again below, by the path
        }
    }
    auto checkPath = [&] {
        if (!file.pathNamesThisFile()) fail(file.path(), "the file was replaced while it was being opened");
    };
    checkPath();
    std::optional<FrameIndex> index = indexFile(file.path(), req, stop);
    if (!index) fail(file.path(), "cannot index: the indexer takes it for another format");
    checkPath();
    return std::move(*index);
}

// FFMS2 heeds a cancel flag only between packets, and the demuxer can scan a long
// time for one packet of a damaged file (2 GB of zeros after a Matroska video: 10 s).
// So a cancellable opening indexes on a thread of its own and, cancelled, leaves it
// behind to stop at its next packet; the thread holds the file until then.
FrameIndex indexVideoTrack(IndexRequest req, const std::atomic<bool>* cancel) {
    if (!cancel) return indexNow(req, nullptr);
    struct Job {
        IndexRequest req;
        std::atomic<bool> stop{false};
        std::promise<FrameIndex> result;
    };
    auto job = std::make_shared<Job>();
    job->req = std::move(req);
    std::future<FrameIndex> result = job->result.get_future();
    std::thread([job] {
        try {
            job->result.set_value(indexNow(job->req, &job->stop));
        } catch (...) {
            job->result.set_exception(std::current_exception());
        }
    }).detach();
    // A signal handler raises the flag and cannot wake us: look at it often.
    while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (cancel->load()) {
            job->stop = true;
            throw VideoCancelled(job->req.file->path() + ": cancelled");
        }
    }
    return result.get();
}

// ---- The facts ------------------------------------------------------------

// The rate the video plays at. The header's where the frames keep to it, exact as
// the header names it (30000/1001); otherwise the frames' own average, the frames
// after the first over the time they span: the header of a video of variable rate
// names one rate of many (ffmpeg writes its nominal one), or none. Keeping to it
// means the header's rate puts the last frame within half a frame of its time,
// which times rounded by the container (Matroska's milliseconds) always do.
double playingRate(AVRational header, const FrameIndex& index) {
    const double nominal = header.num > 0 && header.den > 0 ? av_q2d(header) : 0;
    const std::optional<double> average = index.averageRate();
    if (!average) return nominal;
    if (nominal > 0) {
        const double span = double(index.size() - 1) / *average;  // seconds
        if (std::abs(span * nominal - (index.size() - 1)) <= 0.5) return nominal;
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
    v.frameRate = std::round(playingRate(st->avg_frame_rate, index) * 1000.0) / 1000.0;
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

// The colour tags of the video stream, and the HDR metadata: from the container,
// or else (HEVC carries it in the pictures) from the first picture.
void colourFacts(const SourceFile& file, const AVFormatContext* fmt, int stream, VideoFacts::Video& v) {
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
    if (!v.hdr() || (v.masteringDisplay && v.contentLight)) return;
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
        if (const AVFrameSideData* sd = av_frame_get_side_data(picture.get(), AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
            sd && !v.masteringDisplay)
            readMasteringDisplay(*reinterpret_cast<const AVMasteringDisplayMetadata*>(sd->data), v);
        if (const AVFrameSideData* sd = av_frame_get_side_data(picture.get(), AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
            sd && !v.contentLight)
            readContentLight(*reinterpret_cast<const AVContentLightMetadata*>(sd->data), v);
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
    a.sampleRate = p->sample_rate;
    a.samplesCount = streamDuration ? toInt(av_rescale_q(st->duration, st->time_base, AVRational{1, p->sample_rate}))
                                    : toInt(int64_t(a.durationMs) * p->sample_rate / 1000);
    a.channels = p->ch_layout.nb_channels;
    const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
    a.formatTag = int(av_codec_get_tag(tables, p->codec_id));
    return a;
}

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

// ---- Reaching a frame -----------------------------------------------------

// Decodes the video track and brings any frame of the index out of the decoder
// exactly. Reading on needs no seek; a seek goes to a key frame at or before the
// target, and decoded pictures are told by their time, falling back to an earlier
// key frame and at last to decoding from the start, where counting is exact.
class TrackReader {
public:
    TrackReader(const SourceFile& file, Demuxer demuxer, int stream, const FrameIndex& index)
        : file_(file), index_(index), stream_(stream), timesIdentify_(index.timesIdentifyFrames()) {
        start(std::move(demuxer));
    }

    // Leaves frame `target` in picture() and returns `target`; where its picture could
    // not be decoded, the next frame that could be and its index. -1 when the video
    // ends first.
    int decodeTo(int target);
    AVFrame* picture() const { return out_.get(); }
    // Whether the decoder has skipped pictures since it started or last moved.
    bool lostPictures() const { return decoder_->skippedPictures() > 0; }
    // As decodeTo for key frame `target`, handing the decoder key frames only.
    int decodeKey(int target);
    // Whether the index's key flags stand at the frames they belong to: not where
    // it holds decode times, whose order is not the pictures'.
    bool keyFlagsInPlace() {
        if (timesIdentify_ && !ptsShift_) calibrate();
        return timesIdentify_ && *ptsShift_ == 0;
    }

    // Frames worth keeping (by index, `keep`) that decoding passes on its way to a
    // target are handed to `passed` before they are let go. Only frames whose
    // number is certain are: none once pictures have been lost.
    using Passed = std::function<void(int index, const AVFrame* picture)>;
    void setKeeper(std::shared_ptr<const std::vector<bool>> keep, Passed passed) {
        keep_ = std::move(keep);
        passed_ = std::move(passed);
    }
    bool wanted(int i) const { return keep_ && i >= 0 && i < int(keep_->size()) && (*keep_)[i]; }
    // Where the reader stands at a frame found by its time, the next decodeTo(target)
    // leaves the pictures before `target` that nothing refers to undecoded, but
    // those worth keeping, as the decoding after a seek does.
    void skipUnseenTo(int target) {
        if (next_ && !fromStart_ && timesTrusted() && *ptsShift_ == 0) seekFilter_.skipBefore = target;
    }
    // Seeks to the first key frame too, where decodeTo starts afresh otherwise:
    // only after a seek are frames told by their time, so that the pictures on the
    // way that nobody will see can be left undecoded.
    void seekToFirstKeyToo() { seekFirstKey_ = true; }
    // What the first frames taught about the decoder's times, for another reader
    // of the same track to start from instead of learning it again.
    struct Calibration {
        bool timesIdentify;
        std::optional<int> ptsShift;
    };
    Calibration calibration() const { return {timesIdentify_, ptsShift_}; }
    void setCalibration(const Calibration& c) {
        timesIdentify_ = c.timesIdentify;
        ptsShift_ = c.ptsShift;
    }
    // While `stop` is raised, decoding ends at the next picture with DecodingStopped
    // and the reader's position is forgotten.
    void setStop(const std::atomic<bool>* stop) { stop_ = stop; }
    // Called before each picture: may keep decoding waiting for a while.
    void setPause(std::function<void()> pause) { pause_ = std::move(pause); }
    // Whether the next frame out of the decoder is frame `i`.
    bool standsBefore(int i) const { return next_ && *next_ == i; }
    // Whether decodeTo(target) reads on from where the reader stands, without a seek.
    bool readsOnTo(int target) const {
        return next_ && *next_ <= target &&
               !(timesIdentify_ && index_.keyAtOrBefore(target) > *next_ + kSeekCostFrames);
    }

private:
    enum class Landing { Target, Before, Failed };

    void start(Demuxer demuxer);
    void restart() { start(Demuxer(file_)); }
    void calibrate();
    void seekToKey(int key, int target);
    Landing identify(int target);
    int decodeForward(int target);
    std::optional<int> entryOfPicture() const;
    int byTime() const;
    bool timesTrusted() const { return timesIdentify_ && ptsShift_.has_value(); }
    void stopSkipping() { seekFilter_.skipBefore = -1; }
    PacketDecoder::PacketUse usePacket(const AVPacket& pkt);
    void startForKeys(int key, int target);
    int nextKeyPicture(int target, std::optional<int>& landed);

    void passing(int here) {
        if (passed_ && wanted(here) && !lostPictures()) passed_(here, out_.get());
    }
    void checkStop();

    const SourceFile& file_;
    const FrameIndex& index_;
    const int stream_;
    std::optional<Demuxer> demuxer_;
    std::optional<PacketDecoder> decoder_;
    ff::Frame out_ = ff::makeFrame();

    // Whether decoded pictures can be told by their time: every frame in the index
    // has its own time, and the decoder's times are the index's this many frames on
    // (unknown until learned from the first frames).
    bool timesIdentify_;
    std::optional<int> ptsShift_;

    // Where the decoder stands: the frame it hands out next, when known, and whether
    // it has decoded from the start of the file, where the count is the truth.
    std::optional<int> next_;
    bool fromStart_ = true;

    // Packets dropped or left undecoded after a seek.
    struct {
        bool waitForKey = false;  // packets before the first key frame cannot be decoded
        // Pictures before this frame that nothing refers to are not decoded at all:
        // nobody will see them, and skipping them shortens the way to the target.
        int skipBefore = -1;
    } seekFilter_;

    // Only key packets reach the decoder, which then delivers, in order, the key
    // frames from this one on.
    bool keyPackets_ = false;
    std::optional<int> keyNext_;
    bool keyPacketsFail_ = false;

    std::shared_ptr<const std::vector<bool>> keep_;
    Passed passed_;
    const std::atomic<bool>* stop_ = nullptr;
    std::function<void()> pause_;
    bool seekFirstKey_ = false;
};

struct DecodingStopped {};

void TrackReader::checkStop() {
    if (pause_) pause_();
    if (stop_ && stop_->load(std::memory_order_relaxed)) {
        av_frame_unref(out_.get());
        next_.reset();
        throw DecodingStopped{};
    }
}

void TrackReader::start(Demuxer demuxer) {
    decoder_.reset();
    demuxer_.reset();
    demuxer_.emplace(std::move(demuxer));
    AVFormatContext* fmt = demuxer_->get();
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (int(i) != stream_) fmt->streams[i]->discard = AVDISCARD_ALL;
    decoder_.emplace(fmt, stream_, file_.path());
    decoder_->setPacketFilter([this](const AVPacket& pkt) { return usePacket(pkt); });
    next_ = 0;
    fromStart_ = true;
    seekFilter_ = {};
    keyPackets_ = false;
    keyNext_.reset();
}

PacketDecoder::PacketUse TrackReader::usePacket(const AVPacket& pkt) {
    using Use = PacketDecoder::PacketUse;
    if (keyPackets_) return pkt.flags & AV_PKT_FLAG_KEY ? Use::Decode : Use::Drop;
    if (seekFilter_.waitForKey) {
        if (!(pkt.flags & AV_PKT_FLAG_KEY)) return Use::Drop;
        seekFilter_.waitForKey = false;
    }
    if (seekFilter_.skipBefore >= 0) {
        const std::optional<int> frame = index_.frameWithPts(pkt.pts);
        if (frame && *frame < seekFilter_.skipBefore && !wanted(*frame)) return Use::DecodeIfReferenced;
    }
    return Use::Decode;
}

// The index entry whose time the picture now decoded carries.
std::optional<int> TrackReader::entryOfPicture() const {
    const AVFrame* f = out_.get();
    return index_.frameWithPts(f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp);
}

// The index of the frame now in the picture, by its time; -1 when the time is unknown.
int TrackReader::byTime() const {
    const std::optional<int> i = entryOfPicture();
    if (!i) return -1;
    const int k = *i - ptsShift_.value_or(0);
    return k >= 0 && k < index_.size() ? k : -1;
}

// Where the index keeps decode times (some containers carry no others), the
// decoder's times run a fixed number of frames ahead of it. Learn that shift from
// the first frames; where no fixed shift explains them, frames cannot be told by
// their time and every backward seek decodes from the start. After a picture that
// could not be decoded the count says nothing, so the frames before it decide.
void TrackReader::calibrate() {
    restart();
    std::optional<int> shift;
    int seen = 0;
    for (int i = 0; i < kCalibrationFrames && decoder_->next(out_.get()) && !lostPictures(); ++i) {
        const std::optional<int> frame = entryOfPicture();
        av_frame_unref(out_.get());
        if (!frame) continue;
        const int s = *frame - i;
        if (shift && *shift != s) {
            timesIdentify_ = false;
            break;
        }
        shift = s;
        ++seen;
    }
    av_frame_unref(out_.get());
    if (!seen) timesIdentify_ = false;
    ptsShift_ = shift.value_or(0);
    restart();
}

// Moves the demuxer to the key frame `key` (or before it) and the decoder to a
// clean start. The decoder position is unknown until a frame is identified.
void TrackReader::seekToKey(int key, int target) {
    const int64_t ts = *index_[std::min(key + *ptsShift_, index_.size() - 1)].pts;
    check(av_seek_frame(demuxer_->get(), stream_, ts, AVSEEK_FLAG_BACKWARD), file_.path(), "cannot seek");
    decoder_->flush();
    next_.reset();
    fromStart_ = false;
    seekFilter_.waitForKey = true;
    // Packet times name frames only where the index holds the decoder's times.
    seekFilter_.skipBefore = *ptsShift_ == 0 ? target : -1;
}

int TrackReader::decodeTo(int target) {
    if (keyPackets_) {  // the decoder has seen key frames only: start it afresh
        keyPackets_ = false;
        keyNext_.reset();
        next_.reset();
    }
    if (seekFilter_.skipBefore != target) stopSkipping();  // left over from a seek that ended early
    // Forward without seeking unless a key frame ahead of us is much nearer the target.
    if (readsOnTo(target)) {
        const int got = decodeForward(target);
        if (got >= 0) return got;
        if (fromStart_) return -1;
    }
    if (timesIdentify_ && !ptsShift_) calibrate();
    if (timesIdentify_) {
        int key = index_.keyAtOrBefore(target);
        // At the first key frame, starting afresh is as cheap as seeking and exact.
        for (int attempt = 0; attempt <= kSeekRetries && (key > 0 || (key == 0 && seekFirstKey_ && !attempt));
             ++attempt) {
            seekToKey(key, target);
            switch (identify(target)) {
            case Landing::Target: return target;
            case Landing::Before:
                if (const int got = decodeForward(target); got >= 0) return got;
                break;
            case Landing::Failed: break;
            }
            // Landed past the target, or on frames we cannot tell: one key frame earlier.
            key = index_.keyAtOrBefore(key - 1);
        }
    }
    // From the very start, counting frames: exactly what sequential reading does.
    restart();
    return decodeForward(target);
}

// Decodes on from a known position, counting frames, up to `target`. After a seek
// each frame's time must agree with the count (or, while unseen pictures are
// skipped, lie between the count and the target), or the seek is not trusted.
// Once pictures could not be decoded, the count falls behind: where times tell
// frames, a frame's time moves the count on to it.
int TrackReader::decodeForward(int target) {
    while (*next_ <= target) {
        checkStop();
        if (!decoder_->next(out_.get())) return -1;
        if (lostPictures() && fromStart_ && timesIdentify_ && !ptsShift_) {
            // Times must be understood before they can number the frames.
            av_frame_unref(out_.get());
            calibrate();
            return decodeForward(target);
        }
        int here = *next_;
        const int t = (!fromStart_ || (lostPictures() && timesTrusted())) ? byTime() : -1;
        if (lostPictures() && timesTrusted() && t > here) {
            here = t;
        } else if (!fromStart_ && t >= 0 && t != here) {
            if (seekFilter_.skipBefore >= 0 && t > here && t <= target) {
                here = t;  // the pictures between were not decoded
            } else {
                av_frame_unref(out_.get());
                next_.reset();
                return -1;
            }
        }
        next_ = here + 1;
        if (here >= target) {
            stopSkipping();
            return here;
        }
        passing(here);
        av_frame_unref(out_.get());
    }
    return -1;
}

// Moves the demuxer to key frame `key` (or before it; 0: the start of the file) for
// decoding key frames only, from `target` on.
void TrackReader::startForKeys(int key, int target) {
    if (key <= 0) {
        restart();
    } else {
        const int64_t ts = *index_[std::min(key + *ptsShift_, index_.size() - 1)].pts;
        check(av_seek_frame(demuxer_->get(), stream_, ts, AVSEEK_FLAG_BACKWARD), file_.path(), "cannot seek");
        decoder_->flush();
    }
    seekFilter_ = {};
    next_.reset();  // the decoder's count means nothing now to decodeTo
    fromStart_ = false;
    keyPackets_ = true;
    keyNext_ = target;
}

// Decodes key pictures up to the first at or after `target`; `landed` gets the first
// picture told by its time.
int TrackReader::nextKeyPicture(int target, std::optional<int>& landed) {
    for (;;) {
        if (!decoder_->next(out_.get())) {
            keyNext_ = index_.size();
            return -1;
        }
        const int k = byTime();
        if (k >= 0 && !landed) landed = k;
        if (k < target || !index_[k].key) {  // before the target, or not known
            av_frame_unref(out_.get());
            continue;
        }
        keyNext_ = k + 1;
        return k;
    }
}

// Every key frame stands alone, so after a seek only key packets go to the decoder
// and each picture is told by its time. A seek that lands past the target (some
// containers' seeks are rough) is tried again a key frame earlier, and at last from
// the start. Where times cannot tell frames, the way to the key frame is decoded as
// ordinary reading does.
int TrackReader::decodeKey(int target) {
    if (timesIdentify_ && !ptsShift_) calibrate();
    // Key packets alone are trusted only where the index holds the pictures' own
    // times, and while they give pictures at all.
    if (!timesIdentify_ || *ptsShift_ != 0 || keyPacketsFail_) return decodeTo(target);
    std::optional<int> landed;
    // Read on unless a key frame nobody asked for lies on the way: a seek costs less
    // than decoding it.
    if (keyPackets_ && keyNext_ && *keyNext_ <= target &&
        (target == 0 || index_.keyAtOrBefore(target - 1) < *keyNext_))
        return nextKeyPicture(target, landed);
    int key = target;
    for (int attempt = 0;; ++attempt) {
        const bool fromStart = key <= 0 || attempt > kSeekRetries;
        startForKeys(fromStart ? 0 : key, target);
        landed.reset();
        const int got = nextKeyPicture(target, landed);
        if (fromStart && !landed) {  // not one picture from the key packets: decode them all
            keyPacketsFail_ = true;
            return decodeTo(target);
        }
        if (fromStart || (landed && *landed <= target)) return got;
        av_frame_unref(out_.get());
        key = index_.keyAtOrBefore(key - 1);
    }
}

// Decodes after a seek until a frame is recognised by its time.
TrackReader::Landing TrackReader::identify(int target) {
    for (int n = 0; n < kMaxUnidentified; ++n) {
        checkStop();
        if (!decoder_->next(out_.get())) break;
        const int here = byTime();
        if (here < 0) {
            av_frame_unref(out_.get());
            continue;
        }
        if (here > target) break;
        next_ = here + 1;
        if (here == target) {
            stopSkipping();
            return Landing::Target;
        }
        passing(here);
        av_frame_unref(out_.get());
        return Landing::Before;
    }
    av_frame_unref(out_.get());
    next_.reset();
    return Landing::Failed;
}

// ---- Going back without waiting ------------------------------------------

// Decodes, on a thread and decoder of its own, frames the user is likely to jump
// back to next, into the cache: stepping back through a video, each step into the
// group of pictures before costs a decode from its key frame (a second and more
// for a 10 s group of HD), which this does while the user looks at the frames of
// the group after. It runs at the window's priority: on a busy machine a lower
// one starves it, and the window's own work between steps is little.
//
// A frame shown from the cache leaves the window's own reader where it was, so
// that the frame after it (the frame step) would cost a decode from the key frame.
// Once the frames above are done, the window's reader is lent to this thread and
// brought to the frame shown: the frame step then decodes one picture. The window
// takes its reader back before any use (reclaim), stopping that work unless it
// leads where the window is going.
class Prefetcher {
public:
    Prefetcher(const SourceFile& file, int stream, const FrameIndex& index, int rotation, FrameCache& cache)
        : file_(file), stream_(stream), index_(index), rotation_(rotation), cache_(cache),
          thread_([this] { run(); }) {}
    ~Prefetcher() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Prefetcher(const Prefetcher&) = delete;
    Prefetcher& operator=(const Prefetcher&) = delete;

    // Where the window's reader is to be brought once the frames are done: to frame
    // `frame` (-1: nowhere), lent by the window until it reclaims it.
    struct Park {
        int frame = -1;
        TrackReader* reader = nullptr;
    };

    // Decodes the frames `frames` (indexes, in the order wanted) in place of any
    // job under way, then brings `park.reader` to `park.frame`; `keep` says which
    // frames passed on the way are kept too. Where the job under way leads to some
    // of them, it goes on and then takes the others instead of its own: half a
    // group of pictures decoded is not thrown away because the user took another
    // step. Unless `worthStarting`, the frames only join a job under way: alone
    // they are not worth a decode from a key frame yet.
    void start(std::vector<int> frames, bool worthStarting, std::shared_ptr<const std::vector<bool>> keep,
               TrackReader::Calibration calibration, Park park) {
        {
            std::lock_guard lock(mutex_);
            if (failed_) return;
            if (busy_ && !stop_ && !pending_ && !parking_ && running_.keep == keep) {
                auto& f = running_.frames;
                const std::size_t at = std::min(done_, f.size());
                if (at < f.size() && !frames.empty()) {
                    // The frame under way is decoded on where it is still wanted, or
                    // where reading on from it reaches wanted frames of its group:
                    // those come next, then the others in the order given. Frames
                    // no longer wanted are dropped.
                    const int now = f[at];
                    const int group = index_.keyAtOrBefore(now);
                    const auto onTheWay = [&](int i) { return i > now && index_.keyAtOrBefore(i) == group; };
                    if (std::find(frames.begin(), frames.end(), now) != frames.end() ||
                        std::any_of(frames.begin(), frames.end(), onTheWay)) {
                        std::vector<int> order{now};
                        std::copy_if(frames.begin(), frames.end(), std::back_inserter(order), onTheWay);
                        std::copy_if(frames.begin(), frames.end(), std::back_inserter(order),
                                     [&](int i) { return i != now && !onTheWay(i); });
                        f.resize(at);
                        f.insert(f.end(), order.begin(), order.end());
                        running_.park = park;
                        wake_.notify_all();
                        return;
                    }
                } else if (frames.empty() || !worthStarting) {
                    running_.park = park;
                    wake_.notify_all();
                    return;
                }
            }
            if (!worthStarting) frames.clear();
            if (frames.empty() && park.frame < 0) return;
            // Already there, or on the way.
            if (frames.empty() && parking_ && !stop_ && !pending_ && parkingAt_ == park.frame) return;
            next_ = {std::move(frames), std::move(keep), calibration, park};
            pending_ = true;
            stop_ = true;
        }
        wake_.notify_all();
    }
    void cancel() {
        {
            std::lock_guard lock(mutex_);
            pending_ = false;
            stop_ = true;
        }
        wake_.notify_all();
    }
    // Takes the window's reader back: it is not brought anywhere after this, and
    // this returns once this thread no longer uses it. Bringing it to a frame
    // before `target` from which decoding reads on to `target` goes on to the end
    // first, as the window's reading would decode the same pictures again.
    void reclaim(int target = -1) {
        std::unique_lock lock(mutex_);
        next_.park = {};
        running_.park = {};
        if (!parking_) return;
        // (The reader is busy: its own view of the way is not to be read now.)
        const bool onTheWay = parkingAt_ < target && index_.keyAtOrBefore(target) <= parkingAt_ + 1 + kSeekCostFrames;
        if (!onTheWay) stop_ = true;
        wake_.wait(lock, [&] { return !parking_; });
    }
    // While one lives, the job under way waits at its next picture: the window's
    // reader decodes the frame the user waits for, and the two would share the cores.
    class Hold {
    public:
        explicit Hold(Prefetcher* p) : p_(p) {
            if (!p_) return;
            std::lock_guard lock(p_->mutex_);
            ++p_->held_;
        }
        ~Hold() {
            if (!p_) return;
            {
                std::lock_guard lock(p_->mutex_);
                --p_->held_;
            }
            p_->wake_.notify_all();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        Prefetcher* p_;
    };
    // Waits until no job is under way or due.
    void finish() {
        std::unique_lock lock(mutex_);
        ++waiters_;  // no pause to wait for, in this job or one still to start
        wake_.notify_all();
        wake_.wait(lock, [&] { return !busy_ && !pending_; });
        --waiters_;
    }
    // Waits while the job under way has frame `index` still to come. True when it
    // has been decoded meanwhile (it may have been let go again since).
    bool waitFor(int index) {
        std::unique_lock lock(mutex_);
        auto ahead = [&] {
            if (!busy_ || stop_ || parking_) return false;
            const auto& f = running_.frames;
            return std::find(f.begin() + std::ptrdiff_t(std::min(done_, f.size())), f.end(), index) != f.end();
        };
        if (!ahead()) return false;
        wake_.wait(lock, [&] { return !ahead(); });
        return true;
    }

private:
    struct Job {
        std::vector<int> frames;
        std::shared_ptr<const std::vector<bool>> keep;
        TrackReader::Calibration calibration{};
        Park park;
    };

    void keep(int index, const AVFrame* picture) {
        cache_.insert(VideoFrame(picture, rotation_, index + 1, index_.timeMs(index)));
    }

    void run() {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return pending_ || quit_; });
                if (quit_) return;
                running_ = std::move(next_);
                next_ = {};
                pending_ = false;
                stop_ = false;
                busy_ = true;
                done_ = 0;
            }
            if (decodeFrames()) parkReader();
            {
                std::lock_guard lock(mutex_);
                busy_ = false;
            }
            wake_.notify_all();
        }
    }

    // The job's frames into the cache; false when it was stopped or failed.
    bool decodeFrames() {
        {
            std::lock_guard lock(mutex_);
            if (running_.frames.empty()) return true;
        }
        // A reader for each job: the next one starts elsewhere, with a seek,
        // and meanwhile the decoder's memory is better let go.
        try {
            TrackReader reader(file_, Demuxer(file_), stream_, index_);
            reader.setCalibration(running_.calibration);
            reader.seekToFirstKeyToo();
            reader.setKeeper(running_.keep, [this](int i, const AVFrame* p) { keep(i, p); });
            reader.setStop(&stop_);
            reader.setPause([this] {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return held_ == 0 || stop_; });
            });
            for (std::size_t n = 0;; ++n) {
                int frame;
                {
                    std::lock_guard lock(mutex_);
                    if (n >= running_.frames.size()) break;
                    frame = running_.frames[n];
                }
                if (!cache_.contains(frame + 1)) {
                    reader.skipUnseenTo(frame);
                    const int got = reader.decodeTo(frame);
                    if (got < 0) break;
                    if (got == frame && !reader.lostPictures()) keep(frame, reader.picture());
                    av_frame_unref(reader.picture());
                }
                std::lock_guard lock(mutex_);
                done_ = n + 1;
                wake_.notify_all();
            }
            return true;
        } catch (const DecodingStopped&) {
            // A newer job, or none.
        } catch (...) {
            // The window's own reading meets the trouble and tells of it.
            std::lock_guard lock(mutex_);
            failed_ = true;
        }
        return false;
    }

    // The window's reader to the frame shown, where the window has not taken it back.
    void parkReader() {
        TrackReader* reader;
        int frame;
        {
            std::unique_lock lock(mutex_);
            // Until the user pauses on a frame.
            for (int at = -1; !stop_ && waiters_ == 0 && running_.park.frame != at;) {
                at = running_.park.frame;
                wake_.wait_for(lock, kParkAfter, [&] { return stop_ || waiters_ > 0 || running_.park.frame != at; });
            }
            if (stop_ || running_.park.frame < 0 || !running_.park.reader) return;
            frame = running_.park.frame;
            reader = running_.park.reader;
            // Standing right after it already (the frame was read, not looked up).
            if (reader->standsBefore(frame + 1)) return;
            parking_ = true;
            parkingAt_ = frame;
        }
        wake_.notify_all();  // no longer decoding the job's frames
        reader->setStop(&stop_);
        try {
            reader->skipUnseenTo(frame);
            if (reader->decodeTo(frame) >= 0) av_frame_unref(reader->picture());
        } catch (...) {
            // Stopped; or trouble the window's own reading meets and tells of.
        }
        reader->setStop(nullptr);
        {
            std::lock_guard lock(mutex_);
            parking_ = false;
        }
        wake_.notify_all();
    }

    const SourceFile& file_;
    const int stream_;
    const FrameIndex& index_;
    const int rotation_;
    FrameCache& cache_;

    std::mutex mutex_;
    std::condition_variable wake_;
    Job next_, running_;
    bool pending_ = false;
    bool busy_ = false;
    bool quit_ = false;
    bool failed_ = false;
    int waiters_ = 0;       // callers of finish() waiting for the jobs' end
    int held_ = 0;          // Holds alive
    std::size_t done_ = 0;  // frames of the running job dealt with
    // Bringing the window's reader to frame parkingAt_.
    bool parking_ = false;
    int parkingAt_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace

struct VideoFile::Impl {
    std::shared_ptr<const SourceFile> file;
    VideoFacts facts;
    FrameIndex index;
    std::unique_ptr<TrackReader> reader;  // without video, none

    int nextIndex = 0;  // the frame ReadFrame delivers next
    int currentFrame = 0;
    int currentTime = 0;
    int skippedPictures = 0;

    AVRational timeBase{0, 1};
    bool keyFramesOnly = false;
    int keysIn(int from, int to) const {  // key frames in [from, to)
        int n = 0;
        for (int i = from; i < to; ++i) n += index[i].key;
        return n;
    }
    VideoFrame readKeyFrame(int rotation);

    std::shared_ptr<const ColourSettings> colour;  // every frame's, the video's peak filled in

    // Going back: frames kept as decoding passes them, and their decoding ahead.
    // Last, so that the background decoding stops before what it reads goes.
    struct Scrub {
        explicit Scrub(std::size_t budget) : cache(budget) {}
        FrameCache cache;
        std::shared_ptr<const std::vector<bool>> keep;  // frames worth keeping, by index
        std::vector<bool> positions;                    // of those, the ones jumped to
        bool followers = false;  // the frames after the positions are worth keeping too
        bool lastKept = false;   // the frame delivered last was a kept one
        int stream = -1;
        std::unique_ptr<Prefetcher> prefetch;  // made at the first jump back
        // What the reader's first frames taught, as it last stood in our hands.
        std::optional<TrackReader::Calibration> calibration;
    } scrub;

    explicit Impl(std::size_t cacheBudget) : scrub(cacheBudget) {}
    // The reader, taken back from the background decoding that may have it on loan;
    // `target`: the frame it is to decode next, when known.
    TrackReader* ownReader(int target = -1) {
        if (scrub.prefetch) scrub.prefetch->reclaim(target);
        return reader.get();
    }
    VideoFrame keptFrame(int target, bool frameStep);
    void keepDelivered(int got);
    void prefetchBehind(int target, bool fromCache);
    void setKeep();
};

namespace {

std::shared_ptr<const ColourSettings> colourForVideo(const ColourSettings& user, const VideoFacts& facts) {
    auto s = std::make_shared<ColourSettings>(user);
    if (facts.video) s->contentPeak = facts.video->peakLuminance();
    return s;
}

}  // namespace

void VideoFile::SetColourSettings(const ColourSettings& settings) {
    colour_ = settings;
    colour_.contentPeak = 0;
    d_->colour = colourForVideo(colour_, d_->facts);
}

VideoFile::VideoFile(std::size_t frameCacheBytes)
    : d_(std::make_unique<Impl>(frameCacheBytes)), cacheBudget_(frameCacheBytes) {
    initLibraries();
}
VideoFile::~VideoFile() = default;

bool VideoFile::IsVideoFile(const std::string& path) noexcept {
    try {
        initLibraries();
        const SourceFile file(path);
        const Demuxer demuxer(file);
        if (isStillPicture(demuxer.get())) return false;
        const int video = findVideoStream(demuxer.get());
        const int audio = findAudioStream(demuxer.get());
        if (video < 0) {
            if (audio < 0) return false;
            openDecoder(demuxer->streams[audio], path);
            return true;
        }
        // The decoder reading uses, so that what reading skips does not refuse the file.
        PacketDecoder decoder(demuxer.get(), video, path);
        decoder.setPacketLimit(kProbePackets);
        const ff::Frame picture = ff::makeFrame();
        return decoder.next(picture.get());
    } catch (const std::exception&) {
        return false;
    }
}

bool VideoFile::OpenFile(const std::string& path, const std::atomic<bool>* cancel) {
    CloseFile();
    auto d = std::make_unique<Impl>(cacheBudget_);
    d->file = std::make_shared<const SourceFile>(path);
    Demuxer demuxer(*d->file, cancel);
    if (isStillPicture(demuxer.get())) fail(path, "a still picture, not a video");
    const int video = findVideoStream(demuxer.get());
    const int audio = findAudioStream(demuxer.get());
    if (video < 0 && audio < 0) fail(path, "no video or audio track");
    if (video >= 0) checkPictureSize(demuxer->streams[video], path);  // before the index reads it
    if (video >= 0)
        d->index = indexVideoTrack({d->file, demuxer->iformat->name, video, demuxer->streams[video]->avg_frame_rate},
                                   cancel);
    d->facts = readFacts(*d->file, demuxer.get(), video, audio, d->index);
    d->colour = colourForVideo(colour_, d->facts);
    if (video >= 0) d->timeBase = demuxer->streams[video]->time_base;
    if (video >= 0) {
        demuxer.watch(nullptr);  // the flag is the opening's; reading does not watch it
        d->reader = std::make_unique<TrackReader>(*d->file, std::move(demuxer), video, d->index);
        d->scrub.stream = video;
    }
    d_ = std::move(d);
    return true;
}

void VideoFile::CloseFile() noexcept { d_ = std::make_unique<Impl>(cacheBudget_); }
bool VideoFile::IsOpen() const { return bool(d_->file); }
const std::string& VideoFile::FileName() const {
    static const std::string none;
    return d_->file ? d_->file->path() : none;
}

const VideoFacts& VideoFile::Facts() const { return d_->facts; }
bool VideoFile::HasVideo() const { return d_->facts.video.has_value(); }
bool VideoFile::HasAudio() const { return d_->facts.audio.has_value(); }

namespace {

// A missing track reads as zeros and empty names.
const VideoFacts::Video& videoOf(const VideoFacts& f) {
    static const VideoFacts::Video none;
    return f.video ? *f.video : none;
}
const VideoFacts::Audio& audioOf(const VideoFacts& f) {
    static const VideoFacts::Audio none;
    return f.audio ? *f.audio : none;
}

}  // namespace

int VideoFile::FrameWidth() const { return videoOf(d_->facts).width; }
int VideoFile::FrameHeight() const { return videoOf(d_->facts).height; }
int VideoFile::FrameCount() const { return videoOf(d_->facts).frameCount; }
int VideoFile::VideoDuration() const { return videoOf(d_->facts).durationMs; }
double VideoFile::FrameRate() const { return videoOf(d_->facts).frameRate; }
int VideoFile::VideoBitRate() const { return videoOf(d_->facts).bitRate; }
std::string VideoFile::VideoFormatString() const { return videoOf(d_->facts).codec; }

std::string VideoFile::AudioFormatString() const { return audioOf(d_->facts).codec; }
int VideoFile::AudioDuration() const { return audioOf(d_->facts).durationMs; }
int VideoFile::AudioBitRate() const { return audioOf(d_->facts).bitRateKbps; }
int VideoFile::AudioFrequency() const { return audioOf(d_->facts).sampleRate; }
int VideoFile::AudioSamplesCount() const { return audioOf(d_->facts).samplesCount; }
int VideoFile::AudioChannels() const { return audioOf(d_->facts).channels; }
int VideoFile::AudioFormatTag() const { return audioOf(d_->facts).formatTag; }
int VideoFile::AudioExtraValue() const { return 0; }

VideoFrame VideoFile::ReadFrame() {
    Impl& d = *d_;
    if (d.keyFramesOnly) return d.readKeyFrame(videoOf(d.facts).rotation);
    const int target = d.nextIndex;
    const int count = FrameCount();
    // The frame after the one delivered last, as the frame step reads it.
    const bool frameStep = d.currentFrame > 0 && target == d.currentFrame;
    if (frameStep && d.scrub.lastKept && !d.scrub.followers && d.scrub.keep) {
        d.scrub.followers = true;
        d.setKeep();
    }
    d.scrub.lastKept = false;
    if (VideoFrame kept = d.keptFrame(target, frameStep); !kept.empty()) {
        d.prefetchBehind(target, true);
        d.scrub.lastKept = !frameStep;  // a jump landed on it
        d.nextIndex = target + 1;
        d.currentFrame = target + 1;
        d.currentTime = d.index.timeMs(target);
        return kept;
    }
    TrackReader* reader = d.ownReader(target);
    int got;
    {
        // A frame step that found nothing kept leaves the background decoding the
        // frames further back (the user goes there next), but it waits meanwhile.
        const Prefetcher::Hold hold(frameStep ? d.scrub.prefetch.get() : nullptr);
        got = reader && target < count ? reader->decodeTo(target) : -1;
    }
    if (reader) d.scrub.calibration = reader->calibration();
    if (got < 0) {
        // The frames left could not be decoded, if pictures were skipped on the way.
        if (d.reader && target < count && d.reader->lostPictures()) d.skippedPictures += count - target;
        d.nextIndex = count;
        d.currentFrame = count + 1;
        d.currentTime = d.index.durationMs();
        return {};
    }
    d.skippedPictures += got - target;
    AVFrame* picture = d.reader->picture();
    VideoFrame frame(picture, videoOf(d.facts).rotation, got + 1, d.index.timeMs(got));
    frame.setColourSettings(d.colour);
    d.keepDelivered(got);
    av_frame_unref(picture);
    d.prefetchBehind(target, false);
    d.nextIndex = got + 1;
    d.currentFrame = got + 1;
    d.currentTime = d.index.timeMs(got);
    return frame;
}

void VideoFile::SeekTime(MediaTime t) { d_->nextIndex = std::max(0, d_->index.frameAtTime(t)); }
void VideoFile::SeekTime(int ms) { d_->nextIndex = std::max(0, d_->index.frameAtTime(ms)); }

int VideoFile::CurrentTime() const { return d_->currentTime; }
int VideoFile::CurrentFrame() const { return d_->currentFrame; }

int VideoFile::FrameTime(int number) const {
    if (number < 1 || number > FrameCount()) throw VideoError(FileName() + ": no frame " + std::to_string(number));
    return d_->index.timeMs(number - 1);
}

MediaTime VideoFile::ExactFrameTime(int number) const {
    if (number < 1 || number > FrameCount()) throw VideoError(FileName() + ": no frame " + std::to_string(number));
    return d_->index.time(number - 1);
}

int VideoFile::SkippedPictures() const { return d_->skippedPictures; }

// ---- Choosing frames from the index ----

bool VideoFile::IsKeyFrame(int number) const {
    if (number < 1 || number > FrameCount()) throw VideoError(FileName() + ": no frame " + std::to_string(number));
    return d_->index[number - 1].key;
}

std::pair<int, int> VideoFile::TimeBase() const { return {d_->timeBase.num, d_->timeBase.den}; }

void VideoFile::SeekFrame(int number) { d_->nextIndex = std::clamp(number - 1, 0, FrameCount()); }

void VideoFile::SetKeyFramesOnly(bool on) { d_->keyFramesOnly = on; }

bool VideoFile::IndexKnowsKeyFrames() {
    TrackReader* reader = d_->ownReader();
    return reader && reader->keyFlagsInPlace();
}

VideoFrame VideoFile::Impl::readKeyFrame(int rotation) {
    const int count = index.size();
    int target = nextIndex;
    while (target < count && !index[target].key) ++target;
    ownReader();
    const int got = reader && target < count ? reader->decodeKey(target) : -1;
    if (got < 0) {
        if (reader && target < count && reader->lostPictures()) skippedPictures += keysIn(target, count);
        nextIndex = count;
        currentFrame = count + 1;
        currentTime = index.durationMs();
        return {};
    }
    skippedPictures += keysIn(target, got);
    AVFrame* picture = reader->picture();
    VideoFrame frame(picture, rotation, got + 1, index.timeMs(got));
    frame.setColourSettings(colour);
    av_frame_unref(picture);
    nextIndex = got + 1;
    currentFrame = got + 1;
    currentTime = index.timeMs(got);
    return frame;
}

}  // namespace framesift

// ---- Going back without waiting ------------------------------------------

namespace framesift {

void VideoFile::SetJumpTimes(const std::vector<int>& ms) {
    Impl& d = *d_;
    if (!d.reader) return;
    std::vector<bool> positions(d.index.size());
    for (const int t : ms)
        if (const int i = d.index.frameAtTime(t); i >= 0) positions[i] = true;
    if (d.scrub.keep && d.scrub.positions == positions) return;
    d.scrub.positions = std::move(positions);
    d.setKeep();
}

// The positions, and while the user steps on from them, the frames after each.
void VideoFile::Impl::setKeep() {
    auto keep = std::make_shared<std::vector<bool>>(scrub.positions);
    const int count = int(keep->size());
    if (scrub.followers)
        for (int i = 0; i < count; ++i)
            if (scrub.positions[i])
                for (int k = i + 1; k <= std::min(i + kFollowers, count - 1); ++k) (*keep)[k] = true;
    scrub.keep = keep;
    ownReader()->setKeeper(keep, [this](int i, const AVFrame* picture) {
        scrub.cache.insert(VideoFrame(picture, videoOf(facts).rotation, i + 1, index.timeMs(i)));
    });
}

void VideoFile::WaitForBackgroundDecoding() {
    if (d_->scrub.prefetch) d_->scrub.prefetch->finish();
}

std::size_t VideoFile::FrameCacheBytes() const { return d_->scrub.cache.bytes(); }
int VideoFile::FramesKept() const { return d_->scrub.cache.size(); }

// A frame kept, or being decoded in the background, comes from there; any other
// frame is the window's own reader's, and what the background does meanwhile is
// of no more use, unless the frame is the next one: the frames further back are
// still where the user goes after stepping on a frame or two.
VideoFrame VideoFile::Impl::keptFrame(int target, bool frameStep) {
    if (!scrub.keep || target < 0 || target >= index.size()) return {};
    VideoFrame kept = scrub.cache.find(target + 1);
    if (kept.empty() && scrub.prefetch && scrub.prefetch->waitFor(target)) kept = scrub.cache.find(target + 1);
    if (kept.empty() && scrub.prefetch) {
        scrub.prefetch->reclaim(target);
        if (!frameStep) scrub.prefetch->cancel();
    }
    if (!kept.empty()) kept.setColourSettings(colour);  // the settings in force now, not when it was kept
    return kept;
}

void VideoFile::Impl::keepDelivered(int got) {
    if (reader->wanted(got) && !reader->lostPictures())
        scrub.cache.insert(VideoFrame(reader->picture(), videoOf(facts).rotation, got + 1, index.timeMs(got)));
}

// After a jump back to `target`, the frames worth keeping that the user comes to
// next: the kept frames right after it (the frame steps), each position further
// back and the kept frames after it, through its group of pictures and the two
// before, as far as three quarters of the cache holds. Those kept already are
// marked as soon wanted; the others are decoded in the background, group by
// group, the nearer group first. While those in the nearer half of the reach are
// kept, the rest waits, unless a job under way takes them on: each step back
// would otherwise start a decode from a key frame for the few frames it brings
// into reach. A frame that came `fromCache` is where the reader is brought to
// afterwards, for the frame after, unless that one is kept too.
void VideoFile::Impl::prefetchBehind(int target, bool fromCache) {
    if (!scrub.keep || !scrub.calibration || (target >= currentFrame - 1 && !fromCache)) return;
    const std::vector<bool>& keep = *scrub.keep;
    const std::vector<bool>& positions = scrub.positions;
    const int count = index.size();
    const int key = index.keyAtOrBefore(target);
    const int key1 = key > 0 ? index.keyAtOrBefore(key - 1) : key;
    const int key2 = key1 > 0 ? index.keyAtOrBefore(key1 - 1) : key1;

    // Each frame with the number of steps back that bring the user to it; the frame
    // steps from the target first.
    struct Soon {
        int frame, steps;
    };
    std::vector<Soon> next, ahead, after;  // the frame steps, the positions, the frames kept after them
    for (int i = target + 1; i < count && i <= target + kFollowers && keep[i] && !positions[i]; ++i)
        next.push_back({i, 0});
    for (int q = target - 1, steps = 1; q >= key2; --q) {
        if (!positions[q]) continue;
        ahead.push_back({q, steps});
        for (int i = q + 1; i < target && i <= q + kFollowers && keep[i] && !positions[i]; ++i)
            after.push_back({i, steps});
        ++steps;
    }
    // Missing a position costs a decode through its group of pictures, missing a
    // frame after one only the way to it: the frames after the positions take at
    // most half the room, the positions the rest.
    if (const int kept = scrub.cache.size(); kept > 0) {
        const std::size_t room = scrub.cache.budget() / 4 * 3 / (scrub.cache.bytes() / std::size_t(kept));
        next.resize(std::min(next.size(), room));
        after.resize(std::min(after.size(), (room - next.size()) / 2));
        ahead.resize(std::min(ahead.size(), room - next.size() - after.size()));
    }
    std::vector<int> frames;
    bool worthStarting = false;
    for (const std::vector<Soon>* list : {&after, &ahead, &next}) {  // the nearest touched last: most recently used
        const int reach = list->empty() ? 0 : list->back().steps;
        for (auto it = list->rbegin(); it != list->rend(); ++it) {
            if (scrub.cache.touch(it->frame + 1)) continue;
            frames.push_back(it->frame);
            worthStarting = worthStarting || it->steps * 2 <= reach;
        }
    }
    // Group by group, the nearest first; in each, in decoding order.
    const auto group = [&](int i) { return i >= key ? 0 : i >= key1 ? 1 : 2; };
    std::sort(frames.begin(), frames.end(), [&](int a, int b) { return std::pair(group(a), a) < std::pair(group(b), b); });

    Prefetcher::Park park;
    if (fromCache && !(target + 1 < count && keep[target + 1])) park = {target, reader.get()};
    if ((frames.empty() || !worthStarting) && park.frame < 0 && !scrub.prefetch) return;
    if (!scrub.prefetch)
        scrub.prefetch =
            std::make_unique<Prefetcher>(*file, scrub.stream, index, videoOf(facts).rotation, scrub.cache);
    scrub.prefetch->start(std::move(frames), worthStarting, scrub.keep, *scrub.calibration, park);
}

}  // namespace framesift
