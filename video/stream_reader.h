#pragma once
// Videos that are read once, in order: standard input, a pipe, a URL. Nothing
// there can be read twice, so there is no frame table: the pictures are decoded
// one after another and numbered as they come, in presentation order from 1, each
// timed from the first, as the frame table of the same video read from a file
// numbers and times them. What needs the whole video before its first frame (a
// frame count, a seek) is the caller's to refuse.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "video/colour_settings.h"
#include "video/frame.h"
#include "video/media_time.h"
#include "video/video_errors.h"
#include "video/video_facts.h"

namespace framesift {

// How an input is read. Files are opened as they always were; the others are
// read once, from the start, and come through StreamReader.
enum class InputKind {
    File,           // anything not below: a file, a folder, a missing name ...
    StandardInput,  // "-"
    Pipe,           // a named pipe or a character device: <(cmd), mkfifo, /dev/stdin
    Url,            // http://, https:// and file:, read by FFmpeg's own protocols
};

// The kind of `input`: by its words for "-" and URLs, else by what the path names
// (links followed; nothing is opened).
InputKind inputKind(const std::string& input);
inline bool readOnce(InputKind kind) { return kind != InputKind::File; }

// The name a URL's pictures go by: its last path segment, without query,
// fragment and extension ("http://h/v/clip.mp4?x=1" gives "clip"); "" for a URL
// whose path ends in a slash or has none. Nothing for what is no URL.
std::optional<std::string> urlBaseName(const std::string& input);

// The local file a `file:` URL reads (what follows the scheme, as FFmpeg's file
// protocol takes it); nothing for any other input.
std::optional<std::string> fileUrlPath(const std::string& input);

// An input as people read it and as files keep it (messages, the index file): an
// http(s) URL without the password of its user part nor its query, which often
// carries an access token ("https://u:pw@h/clip.mp4?sig=x" gives
// "https://u:***@h/clip.mp4?***"). Anything else as given.
std::string shownInput(const std::string& input);

class StreamReader {
public:
    // Opens `input` (one of the kinds above but File) and decodes its first
    // picture, which tells the HDR metadata of some videos. While `cancel` is
    // raised, opening and reading stop with VideoCancelled. Throws VideoError with
    // the input's name and the library's words. Without a video track, next()
    // gives no frame.
    // What a URL or a pipe holds cannot make it read anything else: a playlist
    // or a list of files to join behind an http(s) URL may name other http(s)
    // addresses only, behind a file: URL local files only, and in a pipe nothing.
    explicit StreamReader(const std::string& input, const ColourSettings& colour = {},
                          const std::atomic<bool>* cancel = nullptr);
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    const std::string& name() const;
    // Upright size of the pictures.
    int width() const;
    int height() const;
    std::pair<int, int> timeBase() const;

    // The next frame: numbered from 1, timed from the first frame, its colours
    // converted as the settings say. Empty at the end of the video. A picture that
    // cannot be decoded is skipped and counted, as a file's are.
    VideoFrame next();
    // The exact time of the frame next() gave last, from the first frame.
    MediaTime time() const;
    // Whether decoding can start at that frame, as its picture says.
    bool key() const;
    int skippedPictures() const;
    // Once next() has given an empty frame: where the last frame ends, in ms from
    // the first (as a file's frame table gives it: its time plus the average
    // frame's), and the frames read.
    int durationMs() const;
    int frameCount() const;
    // What is known of the video: as a file's facts, counting the frames read so
    // far (all of them, once next() has given an empty frame).
    VideoFacts facts() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace framesift
