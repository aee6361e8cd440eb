#pragma once
// Bringing any frame of the index out of the decoder exactly: reading on, seeking
// to a key frame and telling decoded pictures by their time, or decoding from the
// start where times cannot be trusted. A piece of its own because it is the one
// place that knows how a decoder's pictures map to the index's frames; the facade
// and the background decoder each drive a TrackReader and never decode otherwise.
// Core-internal: includes FFmpeg's headers.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "video/frame.h"
#include "video/frame_index.h"
#include "video/packet_decoder.h"
#include "video/source_file.h"

namespace framesift {

// A seek costs about this many frames of decoding on top of those from the key
// frame to the target; nearer targets are reached by decoding on.
inline constexpr int kSeekCostFrames = 8;

// Thrown out of decoding by a reader's stop flag (TrackReader::setStop).
struct DecodingStopped {};

// Frame `i` of `index` as the engine hands it out, the decoded `picture` shared by
// reference: numbered from 1, timed by the index, `rotation` degrees clockwise.
VideoFrame trackFrame(const AVFrame* picture, const FrameIndex& index, int i, int rotation);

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

}  // namespace framesift
