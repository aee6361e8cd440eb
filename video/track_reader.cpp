#include "video/track_reader.h"

#include <algorithm>
#include <utility>

#include "video/ffmpeg_check.h"

namespace framesift {

namespace {

// How many key frames further back a seek may start before we give up on seeking
// and decode from the start of the file.
constexpr int kSeekRetries = 3;
// Frames decoded after a seek without one that can be identified by its time.
constexpr int kMaxUnidentified = 256;
// Frames decoded from the start to learn how decoder times relate to the index.
constexpr int kCalibrationFrames = 12;

}  // namespace

VideoFrame trackFrame(const AVFrame* picture, const FrameIndex& index, int i, int rotation) {
    return VideoFrame(picture, rotation, i + 1, index.timeMs(i));
}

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

}  // namespace framesift
