// The facade: VideoFile's members, each a few lines over the pieces that do the
// work. Opening chooses the streams (stream_choice.h), makes the frame table
// (frame_indexer.h) and reads the facts (facts_reader.h); reading asks the scrub
// policy (scrub_policy.h) for a kept frame and otherwise decodes with the track
// reader (track_reader.h). Every frame handed out goes through Impl::deliver, the
// one place that moves the read position.

#include "video/video_file.h"

#include <algorithm>
#include <mutex>

#include "video/facts_reader.h"
#include "video/ffmpeg_check.h"
#include "video/frame_indexer.h"
#include "video/packet_decoder.h"
#include "video/scrub_policy.h"
#include "video/source_file.h"
#include "video/stream_choice.h"
#include "video/track_reader.h"

namespace framesift {

namespace {

void initLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        initIndexing();
    });
}

// A missing track reads as zeros and empty names.
const VideoFacts::Video& videoOf(const VideoFacts& f) {
    static const VideoFacts::Video none;
    return f.video ? *f.video : none;
}
const VideoFacts::Audio& audioOf(const VideoFacts& f) {
    static const VideoFacts::Audio none;
    return f.audio ? *f.audio : none;
}

std::shared_ptr<const ColourSettings> colourForVideo(const ColourSettings& user, const VideoFacts& facts) {
    auto s = std::make_shared<ColourSettings>(user);
    if (facts.video) s->contentPeak = facts.video->peakLuminance();
    return s;
}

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
    std::shared_ptr<const ColourSettings> colour;  // every frame's, the video's peak filled in

    // Going back: frames kept as decoding passes them, and their decoding ahead.
    // Last, so that the background decoding stops before what it reads goes.
    ScrubPolicy scrub;

    explicit Impl(std::size_t cacheBudget) : scrub(cacheBudget) {}

    int rotation() const { return videoOf(facts).rotation; }
    int keysIn(int from, int to) const {  // key frames in [from, to)
        int n = 0;
        for (int i = from; i < to; ++i) n += index[i].key;
        return n;
    }
    VideoFrame readKeyFrame();
    VideoFrame decoded(int i);
    VideoFrame deliver(VideoFrame frame);
};

// The reader's picture as frame `i`, the reader's own reference let go.
VideoFrame VideoFile::Impl::decoded(int i) {
    AVFrame* picture = reader->picture();
    VideoFrame frame = trackFrame(picture, index, i, rotation());
    av_frame_unref(picture);
    return frame;
}

// Every frame ReadFrame hands out comes through here: it takes the colour settings
// in force now (a kept frame may have been decoded under others), and the read
// position moves on past it. An empty frame: the video has ended, and the position
// stands past the last frame.
VideoFrame VideoFile::Impl::deliver(VideoFrame frame) {
    if (frame.empty()) {
        nextIndex = index.size();
        currentFrame = index.size() + 1;
        currentTime = index.durationMs();
        return {};
    }
    const int i = frame.number() - 1;
    frame.setColourSettings(colour);
    nextIndex = i + 1;
    currentFrame = i + 1;
    currentTime = index.timeMs(i);
    return frame;
}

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

bool VideoFile::IsVideoFile(const std::string& path) noexcept { return IsVideoFile(path, nullptr); }

bool VideoFile::IsVideoFile(const std::string& path, VideoFrame* firstPicture) noexcept {
    if (firstPicture) *firstPicture = {};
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
        if (!decoder.next(picture.get())) return false;
        if (firstPicture) *firstPicture = VideoFrame(picture.get(), displayRotation(demuxer->streams[video]), 1, 0);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool VideoFile::OpenFile(const std::string& path, const std::atomic<bool>* cancel, ScanProgress progress) {
    CloseFile();
    auto d = std::make_unique<Impl>(cacheBudget_);
    d->file = std::make_shared<const SourceFile>(path);
    Demuxer demuxer(*d->file, cancel);
    if (isStillPicture(demuxer.get())) fail(path, "a still picture, not a video");
    const int video = findVideoStream(demuxer.get());
    const int audio = findAudioStream(demuxer.get());
    if (video < 0 && audio < 0) fail(path, "no video or audio track");
    if (video >= 0) checkPictureSize(demuxer->streams[video], path);  // before the index reads it
    if (video >= 0) d->index = indexVideoTrack(d->file, demuxer, video, cancel, std::move(progress));
    d->facts = readFacts(*d->file, demuxer.get(), video, audio, d->index);
    d->colour = colourForVideo(colour_, d->facts);
    if (video >= 0) {
        d->timeBase = demuxer->streams[video]->time_base;
        demuxer.watch(nullptr);  // the flag is the opening's; reading does not watch it
        d->reader = std::make_unique<TrackReader>(*d->file, std::move(demuxer), video, d->index);
        d->scrub.attach(*d->file, video, d->index, d->rotation(), *d->reader);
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
    if (d.keyFramesOnly) return d.readKeyFrame();
    const int target = d.nextIndex;
    const int count = d.index.size();
    // The frame after the one delivered last, as the frame step reads it.
    const bool frameStep = d.currentFrame > 0 && target == d.currentFrame;
    if (VideoFrame kept = d.scrub.keptFrame(target, frameStep); !kept.empty()) return d.deliver(std::move(kept));
    TrackReader* reader = d.scrub.ownReader(target);
    int got;
    {
        const Prefetcher::Hold hold = d.scrub.holdForStep(frameStep);
        got = reader && target < count ? reader->decodeTo(target) : -1;
    }
    if (reader) d.scrub.readerDecoded(*reader);
    if (got < 0) {
        // The frames left could not be decoded, if pictures were skipped on the way.
        if (reader && target < count && reader->lostPictures()) d.skippedPictures += count - target;
        return d.deliver({});
    }
    d.skippedPictures += got - target;
    VideoFrame frame = d.decoded(got);
    d.scrub.delivered(target, frame, d.currentFrame);
    return d.deliver(std::move(frame));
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
    TrackReader* reader = d_->scrub.ownReader();
    return reader && reader->keyFlagsInPlace();
}

VideoFrame VideoFile::Impl::readKeyFrame() {
    const int count = index.size();
    int target = nextIndex;
    while (target < count && !index[target].key) ++target;
    scrub.ownReader();
    const int got = reader && target < count ? reader->decodeKey(target) : -1;
    if (got < 0) {
        if (reader && target < count && reader->lostPictures()) skippedPictures += keysIn(target, count);
        return deliver({});
    }
    skippedPictures += keysIn(target, got);
    return deliver(decoded(got));
}

// ---- Going back without waiting ----

void VideoFile::SetJumpTimes(const std::vector<int>& ms) { d_->scrub.setJumpTimes(ms); }
void VideoFile::WaitForBackgroundDecoding() { d_->scrub.waitForBackground(); }
std::size_t VideoFile::FrameCacheBytes() const { return d_->scrub.bytes(); }
int VideoFile::FramesKept() const { return d_->scrub.framesKept(); }

}  // namespace framesift
