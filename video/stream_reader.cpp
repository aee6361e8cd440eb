#include "video/stream_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "video/facts_reader.h"
#include "video/ffmpeg_check.h"
#include "video/frame_index.h"
#include "video/packet_decoder.h"
#include "video/stream_choice.h"

namespace framesift {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char p, char t) { return std::tolower((unsigned char)t) == p; });
}

// The URL schemes read, each with the protocols FFmpeg may use for it and for
// whatever it names: a playlist over http may name other http addresses, never
// a local file or another protocol, and a file: URL names local files only.
struct UrlScheme {
    std::string_view prefix;  // lower case
    const char* protocols;
};
constexpr UrlScheme kUrlSchemes[] = {
    {"http://", "http,https,tcp,tls"},
    {"https://", "http,https,tcp,tls"},
    {"file:", "file"},
};

const UrlScheme* urlScheme(const std::string& input) {
    for (const UrlScheme& s : kUrlSchemes)
        if (startsWithNoCase(input, s.prefix)) return &s;
    return nullptr;
}

// The bytes of standard input and of pipes come in blocks of this size.
constexpr int kIoBufferSize = 64 * 1024;
// How long a read waits for a pipe's writer before it looks at the cancel flag again.
constexpr int kWaitSpellMs = 100;

void initOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        avformat_network_init();
    });
}

// How long a decoded picture lasts, in its stream's time base; 0 when unknown.
int64_t pictureDuration(const AVFrame* p) {
#if LIBAVUTIL_VERSION_MAJOR >= 58
    return std::max<int64_t>(p->duration, 0);
#else
    return std::max<int64_t>(p->pkt_duration, 0);
#endif
}

// What a pipe holds may name other files (a playlist, a list of files to join,
// a reference to media elsewhere): none is opened, whatever the format.
int refuseToOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

}  // namespace

InputKind inputKind(const std::string& input) {
    if (input == "-") return InputKind::StandardInput;
    if (urlScheme(input)) return InputKind::Url;
    struct stat st {};
    if (::stat(input.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) return InputKind::Pipe;
    return InputKind::File;
}

std::optional<std::string> urlBaseName(const std::string& input) {
    const UrlScheme* scheme = urlScheme(input);
    if (!scheme) return std::nullopt;
    std::string_view rest = std::string_view(input).substr(scheme->prefix.size());
    if (scheme->prefix == "file:") {
        if (rest.starts_with("//")) {  // file://host/path
            rest.remove_prefix(2);
            const auto slash = rest.find('/');
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        }
    } else {
        const auto end = rest.find_first_of("?#");
        rest = rest.substr(0, end);
        const auto slash = rest.find('/');
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    const auto slash = rest.find_last_of('/');
    std::string name(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

std::optional<std::string> fileUrlPath(const std::string& input) {
    const UrlScheme* scheme = urlScheme(input);
    if (!scheme || scheme->prefix != "file:") return std::nullopt;
    return input.substr(scheme->prefix.size());
}

std::string shownInput(const std::string& input) {
    const UrlScheme* scheme = urlScheme(input);
    if (!scheme || scheme->prefix == "file:") return input;
    const std::size_t start = scheme->prefix.size();
    std::size_t authorityEnd = input.find_first_of("/?#", start);
    if (authorityEnd == std::string::npos) authorityEnd = input.size();
    std::string shown = input.substr(0, start);
    const std::string_view authority = std::string_view(input).substr(start, authorityEnd - start);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user = authority.substr(0, at);
        const std::size_t colon = user.find(':');
        shown += colon == std::string_view::npos ? std::string(user) : std::string(user.substr(0, colon)) + ":***";
        shown += authority.substr(at);
    } else {
        shown += authority;
    }
    const std::size_t query = input.find_first_of("?#", authorityEnd);
    shown += input.substr(authorityEnd, query == std::string::npos ? std::string::npos : query - authorityEnd);
    if (query != std::string::npos && input[query] == '?') shown += "?***";
    return shown;
}

struct StreamReader::Impl {
    std::string name;   // what is opened
    std::string shown;  // what messages say: shownInput(name)
    const std::atomic<bool>* cancel = nullptr;

    // Standard input or a pipe: read through our own reader, which cannot seek.
    int fd = -1;
    bool ownsFd = false;
    struct IoFree {
        void operator()(AVIOContext* io) const {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    };
    std::unique_ptr<AVIOContext, IoFree> io;  // outlives the format context that reads through it
    ff::FormatContext fmt;

    int video = -1, audio = -1;
    AVRational timeBase{0, 1};
    std::optional<PacketDecoder> decoder;
    ff::Frame picture = ff::makeFrame();
    bool pictureHeld = false;  // the first picture, decoded by the opening
    bool ended = false;

    VideoFacts openingFacts;
    std::shared_ptr<const ColourSettings> colour;
    std::vector<FrameIndex::Entry> frames;
    std::optional<int64_t> firstPts;
    int64_t lastDuration = 0;  // of the picture before, in the time base
    bool lastKey = false;
    mutable std::optional<FrameIndex> table;  // of all the frames, once they are read

    ~Impl() {
        decoder.reset();
        fmt.reset();
        io.reset();
        if (ownsFd && fd >= 0) ::close(fd);
    }

    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }

    static int read(void* opaque, uint8_t* buf, int size) {
        auto* d = static_cast<Impl*>(opaque);
        // A pipe may keep us waiting for its writer as long as it likes: waiting in
        // short spells, so that Ctrl-C stops the tool without a byte more coming.
        for (;;) {
            if (d->cancelled()) return AVERROR_EXIT;
            pollfd ready{d->fd, POLLIN, 0};
            const int r = ::poll(&ready, 1, kWaitSpellMs);
            if (r > 0 || (r < 0 && errno != EINTR)) break;  // something to read, the end, or an error to read
        }
        ssize_t n;
        do {
            n = ::read(d->fd, buf, size_t(size));
        } while (n < 0 && errno == EINTR && !d->cancelled());
        if (n < 0) return d->cancelled() ? AVERROR_EXIT : AVERROR(errno);
        if (n == 0) return AVERROR_EOF;
        return int(n);
    }
    static int interrupted(void* opaque) { return static_cast<Impl*>(opaque)->cancelled(); }

    void openDescriptor(InputKind kind);
    void openContainer(const UrlScheme* scheme);
    FrameIndex frameTable() const {
        const AVStream* st = fmt->streams[video];
        return FrameIndex(frames, MediaTime(timeBase.num, timeBase.den), st->avg_frame_rate.num,
                          st->avg_frame_rate.den);
    }
};

void StreamReader::Impl::openDescriptor(InputKind kind) {
    if (kind == InputKind::StandardInput) {
        fd = STDIN_FILENO;
        return;
    }
    // A named pipe waits here for its writer, as reading it would.
    do {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR && !cancelled());
    if (fd < 0 && !cancelled()) fail(shown, "cannot open: " + ff::errorString(AVERROR(errno)));
    ownsFd = true;
    if (cancelled()) throw VideoCancelled(shown + ": cancelled");
}

void StreamReader::Impl::openContainer(const UrlScheme* scheme) {
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) throw std::bad_alloc();
    raw->interrupt_callback = {&Impl::interrupted, this};
    AVDictionary* options = nullptr;
    if (scheme) {
        av_dict_set(&options, "protocol_whitelist", scheme->protocols, 0);
    } else {
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
        if (!buffer) {
            avformat_free_context(raw);
            throw std::bad_alloc();
        }
        io.reset(avio_alloc_context(buffer, kIoBufferSize, 0, this, &Impl::read, nullptr, nullptr));
        if (!io) {
            av_free(buffer);
            avformat_free_context(raw);
            throw std::bad_alloc();
        }
        raw->pb = io.get();
        // Both ways formats open what they name: through the context's opener
        // (playlists, references), and as inputs of their own that inherit only
        // its list of protocols (lists of files to join), which names none here.
        raw->io_open = refuseToOpen;
        av_dict_set(&options, "protocol_whitelist", "none", 0);
    }
    // The name goes with the bytes: some formats are told by the extension.
    const int r = avformat_open_input(&raw, name.c_str(), nullptr, &options);
    av_dict_free(&options);
    check(r, shown, "cannot open");  // on failure the context is freed, not our reader
    fmt.reset(raw);
    check(avformat_find_stream_info(fmt.get(), nullptr), shown, "cannot read stream information");
}

StreamReader::StreamReader(const std::string& input, const ColourSettings& colour,
                           const std::atomic<bool>* cancel)
    : d_(std::make_unique<Impl>()) {
    initOnce();
    d_->name = input;
    d_->shown = shownInput(input);
    d_->cancel = cancel;
    const InputKind kind = inputKind(input);
    const UrlScheme* scheme = kind == InputKind::Url ? urlScheme(input) : nullptr;
    if (!scheme) d_->openDescriptor(kind);
    d_->openContainer(scheme);
    AVFormatContext* fmt = d_->fmt.get();
    // Some containers list their tracks where only a seek reaches (a Matroska file
    // whose track list an editor moved to its end): read from the start, none is found.
    if (fmt->nb_streams == 0)
        fail(d_->shown, kind == InputKind::Url ? "cannot read: no track found" : "cannot read: no track found reading from "
                                                                              "the start; give the file's name");
    d_->video = isStillPicture(fmt) ? -1 : findVideoStream(fmt);
    d_->audio = findAudioStream(fmt);
    // What is not read is not kept waiting in memory either.
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (int(i) != d_->video) fmt->streams[i]->discard = AVDISCARD_ALL;
    if (d_->video >= 0) {
        d_->timeBase = fmt->streams[d_->video]->time_base;
        d_->decoder.emplace(fmt, d_->video, d_->shown);
        d_->pictureHeld = d_->decoder->next(d_->picture.get());
        d_->ended = !d_->pictureHeld;
        // Not one picture, and not for want of them: say what stopped the reading.
        // MP4 and MOV files keep the table their samples are found by at their
        // end unless made for streaming; such a file cannot be read in one pass.
        if (const int why = d_->decoder->endReason(); d_->ended && why < 0 && why != AVERROR_EOF) {
            const bool mp4 = std::string_view(fmt->iformat->name).starts_with("mov,");
            const char* hint = !mp4                  ? ""
                               : kind == InputKind::Url ? " (an MP4 or MOV with its index at its end needs a server "
                                                          "that answers range requests)"
                                                        : " (an MP4 or MOV read from a pipe needs its index at its "
                                                          "start, as ffmpeg's -movflags +faststart puts it; or give "
                                                          "the file's name)";
            fail(d_->shown, "cannot read: " + ff::errorString(why) + hint);
        }
    } else {
        d_->ended = true;
    }
    d_->openingFacts = readStreamFacts(fmt, d_->video, d_->audio, FrameIndex(),
                                       d_->pictureHeld ? d_->picture.get() : nullptr);
    auto settings = std::make_shared<ColourSettings>(colour);
    settings->contentPeak = d_->openingFacts.video ? d_->openingFacts.video->peakLuminance() : 0;
    d_->colour = std::move(settings);
}

StreamReader::~StreamReader() = default;

const std::string& StreamReader::name() const { return d_->shown; }
int StreamReader::width() const { return d_->openingFacts.video ? d_->openingFacts.video->width : 0; }
int StreamReader::height() const { return d_->openingFacts.video ? d_->openingFacts.video->height : 0; }
std::pair<int, int> StreamReader::timeBase() const { return {d_->timeBase.num, d_->timeBase.den}; }

VideoFrame StreamReader::next() {
    AVFrame* p = d_->picture.get();
    if (!d_->pictureHeld) {
        if (d_->ended || !d_->decoder->next(p)) {
            d_->ended = true;
            return {};
        }
    }
    d_->pictureHeld = false;
    const int64_t pts = p->pts != AV_NOPTS_VALUE ? p->pts : p->best_effort_timestamp;
    if (!d_->firstPts && pts != AV_NOPTS_VALUE) d_->firstPts = pts;
    // A picture without a time (the last out of some decoders) follows the one
    // before it by that one's duration, as the frame table of a file has it.
    int64_t ticks = 0;
    if (pts != AV_NOPTS_VALUE) {
        ticks = pts - *d_->firstPts;
    } else if (!d_->frames.empty()) {
        const std::size_t n = d_->frames.size();
        int64_t step = d_->lastDuration > 0 ? d_->lastDuration : pictureDuration(p);
        if (step <= 0 && n >= 2) step = d_->frames[n - 1].ticks - d_->frames[n - 2].ticks;
        ticks = d_->frames.back().ticks + std::max<int64_t>(step, 0);
    }
    d_->lastDuration = pictureDuration(p);
    // The first frame is where decoding starts, as a frame table has it.
    d_->lastKey = d_->frames.empty() || p->key_frame != 0;
    FrameIndex::Entry entry;
    if (pts != AV_NOPTS_VALUE) entry.pts = pts;
    entry.ticks = ticks;
    entry.key = d_->lastKey;
    d_->frames.push_back(entry);
    const int ms = int(std::clamp<int64_t>(time().roundedMs(), INT_MIN, INT_MAX));
    VideoFrame frame(p, d_->openingFacts.video->rotation, int(d_->frames.size()), ms);
    frame.setColourSettings(d_->colour);
    av_frame_unref(p);
    return frame;
}

MediaTime StreamReader::time() const {
    if (d_->frames.empty()) return {};
    return MediaTime::ofTicks(d_->frames.back().ticks, d_->timeBase.num, d_->timeBase.den);
}

bool StreamReader::key() const { return d_->lastKey; }

int StreamReader::skippedPictures() const { return d_->decoder ? d_->decoder->skippedPictures() : 0; }

int StreamReader::frameCount() const { return int(d_->frames.size()); }

int StreamReader::durationMs() const {
    if (d_->video < 0) return 0;
    if (!d_->table || d_->table->size() != int(d_->frames.size())) d_->table = d_->frameTable();
    return d_->table->durationMs();
}

VideoFacts StreamReader::facts() const {
    if (d_->video < 0) return d_->openingFacts;
    if (!d_->table || d_->table->size() != int(d_->frames.size())) d_->table = d_->frameTable();
    VideoFacts facts = readStreamFacts(d_->fmt.get(), d_->video, d_->audio, *d_->table, nullptr);
    facts.video->masteringDisplay = d_->openingFacts.video->masteringDisplay;
    facts.video->contentLight = d_->openingFacts.video->contentLight;
    return facts;
}

}  // namespace framesift
