#include "export/frame_selection.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "video/ffmpeg_util.h"
#include "video/frame.h"

namespace framesift {

namespace {

// The frames of the time range: [first, last], empty when first > last.
std::pair<int, int> timeRange(const FrameChoice& choice, const FrameTable& table) {
    int first = 1, last = table.count;
    if (choice.fromMs)
        while (first <= last && table.time(first) < MediaTime::fromMs(*choice.fromMs)) ++first;
    if (choice.toMs)
        while (last >= first && table.time(last) > MediaTime::fromMs(*choice.toMs)) --last;
    return {first, last};
}

// The first frame at or after each multiple of the interval from the first frame's
// time. A gap longer than the interval holds no frame for some multiples: the frame
// after it is taken once, never again for the multiples it also answers.
std::vector<int> byInterval(int first, int last, int intervalMs, const FrameTable& table) {
    std::vector<int> frames;
    if (first > last) return frames;
    const MediaTime start = table.time(first), interval = MediaTime::fromMs(intervalMs);
    int64_t due = 0;  // the multiple a frame must reach to be taken
    for (int n = first; n <= last; ++n) {
        const int64_t reached = (table.time(n) - start).wholeSteps(interval);
        if (reached < due) continue;
        frames.push_back(n);
        due = reached + 1;
    }
    return frames;
}

std::vector<int> byList(int first, int last, const std::vector<FrameSpan>& list, int count) {
    for (const FrameSpan& span : list) {
        const int highest = std::max(span.first, span.last.value_or(span.first));
        if (highest > count)
            throw FrameChoiceError("--frames names frame " + std::to_string(highest) + ", but the video has " +
                                   std::to_string(count) + " frame" + (count == 1 ? "" : "s"));
    }
    std::vector<char> listed(std::size_t(count) + 1, 0);
    for (const FrameSpan& span : list)
        for (int n = span.first, end = span.last.value_or(count); n <= end; ++n) listed[std::size_t(n)] = 1;
    std::vector<int> frames;
    for (int n = first; n <= last; ++n)
        if (listed[std::size_t(n)]) frames.push_back(n);
    return frames;
}

std::string seconds(int ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%03d s", ms / 1000, ms % 1000);
    return text;
}

// The frame shown at each time, as `frame --at` finds it: the last frame whose
// exact time is at or before it (the first frame for an earlier time). Each frame
// once, in order.
std::vector<int> byTimes(int first, int last, const std::vector<int>& timesMs, const FrameTable& table) {
    if (table.count == 0) return {};
    const int endMs = table.endMs > 0 ? table.endMs : int(table.time(table.count).wholeSteps(MediaTime::fromMs(1))) + 1;
    std::vector<int> frames;
    for (const int ms : timesMs) {
        if (ms >= endMs)
            throw FrameChoiceError("--times asks for the frame at " + seconds(ms) + ", but the video ends at " +
                                   seconds(endMs));
        const MediaTime t = MediaTime::fromMs(ms);
        int lo = 1, hi = table.count;  // the last frame at or before t is in [lo, hi]
        while (lo < hi) {
            const int mid = lo + (hi - lo + 1) / 2;
            if (table.time(mid) <= t)
                lo = mid;
            else
                hi = mid - 1;
        }
        if (lo >= first && lo <= last) frames.push_back(lo);
    }
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
}

// `count` frames of first..last: the range cut into `count` equal parts, the
// frame at the centre of each, first + floor((2i + 1) n / 2count) for part i from
// 0, n the frames of the range.
std::vector<int> byCount(int first, int last, int count) {
    const long long n = last - first + 1;
    if (n <= 0) return {};
    if (count > n)
        throw FrameChoiceError("--count " + std::to_string(count) + " asks for more frames than the " +
                               std::to_string(n) + " there are to choose from");
    std::vector<int> frames;
    for (long long i = 0; i < count; ++i) frames.push_back(first + int((2 * i + 1) * n / (2LL * count)));
    return frames;
}

// The part-th of `parts` consecutive shares, sized to differ by one frame at most.
template <typename T>
std::vector<T> share(const std::vector<T>& all, int part, int parts) {
    const auto size = static_cast<long long>(all.size());
    const auto from = std::size_t(size * (part - 1) / parts), to = std::size_t(size * part / parts);
    return std::vector<T>(all.begin() + long(from), all.begin() + long(to));
}

}  // namespace

FramePlan planFrames(const FrameChoice& choice, const FrameTable& table) {
    const auto [first, last] = timeRange(choice, table);
    // A list past the end is wrong whatever the range: said even when the range is empty.
    std::vector<int> chosen;
    switch (choice.chooser) {
    case FrameChooser::List: chosen = byList(first, last, choice.list, table.count); break;
    case FrameChooser::Times: chosen = byTimes(first, last, choice.timesMs, table); break;
    case FrameChooser::Count: chosen = byCount(first, last, choice.count); break;
    case FrameChooser::Interval: chosen = byInterval(first, last, std::max(1, choice.intervalMs), table); break;
    case FrameChooser::KeyFrames:
        for (int n = first; n <= last; ++n)
            if (table.isKey(n)) chosen.push_back(n);
        break;
    case FrameChooser::All:
    case FrameChooser::Scene:
        for (int n = first; n <= last; ++n) chosen.push_back(n);
        break;
    }
    if (choice.every > 1) {
        std::vector<int> thinned;
        for (std::size_t i = 0; i < chosen.size(); i += std::size_t(choice.every)) thinned.push_back(chosen[i]);
        chosen.swap(thinned);
    }

    FramePlan plan;
    plan.noneInAnyPart = chosen.empty();
    plan.frames = share(chosen, choice.part, choice.parts);
    if (choice.chooser == FrameChooser::Scene && !plan.frames.empty() && plan.frames.front() > first) {
        // A score looks two frames back (the change, and the change before it).
        plan.historyFrom = std::max(first, plan.frames.front() - 2);
        plan.firstStartsShot = false;
    }
    return plan;
}

FrameStream::FrameStream(const FrameChoice& choice) : choice_(choice) {
    if (choice.chooser == FrameChooser::Times) {
        times_ = choice.timesMs;
        std::sort(times_.begin(), times_.end());
        times_.erase(std::unique(times_.begin(), times_.end()), times_.end());
    }
    if (choice.chooser == FrameChooser::List)
        for (const FrameSpan& span : choice.list) {
            if (!span.last) {
                highestListed_ = 0;
                break;
            }
            highestListed_ = std::max({highestListed_, span.first, *span.last});
        }
}

bool FrameStream::take(int number, MediaTime time, bool key, std::optional<MediaTime> next, int endMs) {
    lastNumber_ = number;
    const bool inRange = (!choice_.fromMs || time >= MediaTime::fromMs(*choice_.fromMs)) &&
                         (!choice_.toMs || time <= MediaTime::fromMs(*choice_.toMs));
    if (choice_.toMs && time > MediaTime::fromMs(*choice_.toMs)) pastRange_ = true;
    bool chosen = false;
    switch (choice_.chooser) {
    case FrameChooser::Times:
        // This frame is the one shown at every time before the next frame's (the
        // first frame at earlier times too), as long as the video has not ended.
        while (nextTime_ < times_.size() &&
               (next ? MediaTime::fromMs(times_[nextTime_]) < *next : times_[nextTime_] < endMs)) {
            ++nextTime_;
            chosen = true;
        }
        break;
    case FrameChooser::List:
        for (const FrameSpan& span : choice_.list)
            chosen = chosen || (number >= span.first && number <= span.last.value_or(number));
        break;
    case FrameChooser::KeyFrames: chosen = key; break;
    case FrameChooser::Interval:
        if (inRange) {
            if (!intervalStart_) intervalStart_ = time;
            const int64_t reached = (time - *intervalStart_).wholeSteps(MediaTime::fromMs(std::max(1, choice_.intervalMs)));
            chosen = reached >= due_;
            if (chosen) due_ = reached + 1;
        }
        break;
    case FrameChooser::Count:  // needs the count: refused before reading
    case FrameChooser::All:
    case FrameChooser::Scene: chosen = true; break;
    }
    if (!chosen || !inRange) return false;
    return chosen_++ % std::max(1, choice_.every) == 0;
}

bool FrameStream::finished() const {
    if (pastRange_) return true;
    if (choice_.chooser == FrameChooser::Times) return nextTime_ >= times_.size();
    if (choice_.chooser == FrameChooser::List) return highestListed_ > 0 && lastNumber_ >= highestListed_;
    return false;
}

void FrameStream::finish(int count, int endMs) const {
    if (choice_.chooser == FrameChooser::List) byList(1, 0, choice_.list, count);  // names a frame past the end
    // Times not met are past the end only where the frames were read to the end.
    if (choice_.chooser == FrameChooser::Times && count > 0 && lastNumber_ == count && nextTime_ < times_.size())
        throw FrameChoiceError("--times asks for the frame at " + seconds(times_[nextTime_]) +
                               ", but the video ends at " + seconds(endMs));
}

std::vector<std::uint8_t> smallGrey(const VideoFrame& frame, int side, int& width, int& height) {
    const AVFrame* f = frame.avFrame();
    const int w = f->width, h = f->height;
    width = w >= h ? std::min(side, w) : std::max(1, int((long long)w * std::min(side, h) / h));
    height = w >= h ? std::max(1, int((long long)h * width / w)) : std::min(side, h);
    // A scaler kept while frames keep their size and format, as they do in a video.
    thread_local SwsContext* cached = nullptr;
    thread_local struct Release {
        ~Release() { sws_freeContext(cached); }
    } release;
    cached = sws_getCachedContext(cached, w, h, AVPixelFormat(f->format), width, height, AV_PIX_FMT_GRAY8, SWS_AREA,
                                  nullptr, nullptr, nullptr);
    if (!cached) throw std::runtime_error("cannot make a grey copy of frame " + std::to_string(frame.number()));
    std::vector<std::uint8_t> grey(std::size_t(width) * std::size_t(height));
    uint8_t* dst[4] = {grey.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {width, 0, 0, 0};
    sws_scale(cached, f->data, f->linesize, 0, h, dst, dstStride);
    return grey;
}

double SceneScore::next(const VideoFrame& frame) {
    // 64 pixels a side: noise and fine motion average out, and a 1080p frame costs
    // a fraction of its decoding.
    int w = 0, h = 0;
    std::vector<std::uint8_t> grey = smallGrey(frame, 64, w, h);
    double change = 0;
    if (w == width_ && h == height_ && !previous_.empty()) {
        std::size_t moved = 0;
        for (std::size_t i = 0; i < grey.size(); ++i) moved += std::abs(int(grey[i]) - int(previous_[i])) > 25;
        change = double(moved) / double(grey.size());
    } else if (!previous_.empty()) {
        change = 1;  // a new size is a new picture
    }
    const double score = std::min(change, std::abs(change - previousChange_));
    previous_ = std::move(grey);
    width_ = w;
    height_ = h;
    previousChange_ = change;
    return score;
}

}  // namespace framesift
