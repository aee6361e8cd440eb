// Choosing frames from the index: intervals over uneven times, lists, shares of a
// split run, and how they combine with ranges and --every.

#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "export/extractor.h"
#include "export/frame_selection.h"
#include "export/index_file.h"

namespace framesift {
namespace {

// Frames at the given times, in ticks of `tick` (ms unless said); key frames where
// `keys` says so.
FrameTable table(const std::vector<int>& times, std::vector<bool> keys = {}, MediaTime tick = MediaTime(1, 1000)) {
    keys.resize(times.size(), false);
    return {int(times.size()),
            [times, tick](int n) { return MediaTime::ofTicks(times.at(std::size_t(n - 1)), tick.num(), tick.den()); },
            [keys](int n) { return bool(keys.at(std::size_t(n - 1))); }};
}

std::vector<int> numbers(int first, int last) {
    std::vector<int> v(std::size_t(last - first + 1));
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(FrameSelection, IntervalTakesRealFramesOnce) {
    // 40 ms frames with gaps of 80 and 120 ms.
    const std::vector<int> uneven = {0, 40, 120, 160, 280, 320, 360, 480, 520};
    struct Case {
        const char* what;
        std::vector<int> times;
        int intervalMs;
        std::optional<int> fromMs;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {"even, on the frames", {0, 40, 80, 120, 160, 200}, 80, {}, {1, 3, 5}},
        {"even, between the frames", {0, 40, 80, 120, 160, 200}, 50, {}, {1, 3, 4, 5, 6}},
        // 0, 100 -> 120, 200 -> 280, 300 -> 320 (280 also answered 200), 400 -> 480, 500 -> 520
        {"gaps", uneven, 100, {}, {1, 3, 5, 6, 8, 9}},
        // A gap longer than the interval: 280 answers 200 and 240; it is taken once.
        {"gap longer than the interval", uneven, 40, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"longer than the video", uneven, 10000, {}, {1}},
        // Multiples count from the first frame of the range: 160, 360 (-> 360), 560.
        {"from a time", uneven, 200, 150, {4, 7}},
        {"first frame not at zero", {1500, 1540, 1580, 1620}, 80, {}, {1, 3}},
    };
    for (const Case& c : cases) {
        FrameChoice choice;
        choice.chooser = FrameChooser::Interval;
        choice.intervalMs = c.intervalMs;
        choice.fromMs = c.fromMs;
        EXPECT_EQ(planFrames(choice, table(c.times)).frames, c.expected) << c.what;
    }
}

// At 2000 frames a second, frames 0.5 ms apart: in whole milliseconds two frames
// would share each time, and intervals and ranges would take the wrong one.
TEST(FrameSelection, ExactTimesAboveAThousandFramesASecond) {
    std::vector<int> ticks(50);
    std::iota(ticks.begin(), ticks.end(), 0);
    const FrameTable fast = table(ticks, {}, MediaTime(1, 2000));
    auto choice = [](FrameChooser chooser, int intervalMs, std::optional<int> fromMs, std::optional<int> toMs) {
        FrameChoice c;
        c.chooser = chooser;
        c.intervalMs = intervalMs;
        c.fromMs = fromMs;
        c.toMs = toMs;
        return c;
    };
    std::vector<int> odd;
    for (int n = 1; n <= 50; n += 2) odd.push_back(n);
    const struct {
        const char* what;
        FrameChoice choice;
        std::vector<int> expected;
    } cases[] = {
        {"every 5 ms", choice(FrameChooser::Interval, 5, {}, {}), {1, 11, 21, 31, 41}},
        {"every millisecond", choice(FrameChooser::Interval, 1, {}, {}), odd},
        {"every 5 ms from 2 ms", choice(FrameChooser::Interval, 5, 2, {}), {5, 15, 25, 35, 45}},
        // 1 ms is frame 3's time; frame 2, at 0.5 ms, is before it.
        {"from 1 ms to 2 ms", choice(FrameChooser::All, 0, 1, 2), {3, 4, 5}},
        {"to 0 ms", choice(FrameChooser::All, 0, {}, 0), {1}},
    };
    for (const auto& c : cases) EXPECT_EQ(planFrames(c.choice, fast).frames, c.expected) << c.what;
}

TEST(FrameSelection, ListsRangesAndEvery) {
    const FrameTable ten = table({0, 40, 80, 120, 160, 200, 240, 280, 320, 360},
                                 {true, false, false, true, false, false, true, false, false, true});
    struct Case {
        const char* what;
        FrameChoice choice;
        std::vector<int> expected;
    };
    auto list = [](std::vector<FrameSpan> spans) {
        FrameChoice c;
        c.chooser = FrameChooser::List;
        c.list = std::move(spans);
        return c;
    };
    FrameChoice keys;
    keys.chooser = FrameChooser::KeyFrames;
    FrameChoice everySecondKey = keys;
    everySecondKey.every = 2;
    FrameChoice listInRange = list({{1, 10}});
    listInRange.fromMs = 100;
    listInRange.toMs = 250;
    FrameChoice listEvery = list({{2, std::nullopt}});
    listEvery.every = 3;
    const std::vector<Case> cases = {
        {"single numbers, out of order, twice", list({{7, 7}, {2, 2}, {7, 7}}), {2, 7}},
        {"closed and open ranges", list({{1, 1}, {3, 4}, {9, std::nullopt}}), {1, 3, 4, 9, 10}},
        {"the last frame", list({{10, 10}}), {10}},
        {"list within a time range", listInRange, {4, 5, 6, 7}},
        {"every third listed", listEvery, {2, 5, 8}},
        {"key frames", keys, {1, 4, 7, 10}},
        {"every second key frame", everySecondKey, {1, 7}},
    };
    for (const Case& c : cases) EXPECT_EQ(planFrames(c.choice, ten).frames, c.expected) << c.what;

    for (const std::vector<FrameSpan>& past : std::vector<std::vector<FrameSpan>>{
             {{11, 11}}, {{5, 11}}, {{11, std::nullopt}}, {{1, 1}, {100, 200}}}) {
        FrameChoice c = list(past);
        c.fromMs = 0;
        c.toMs = 50;  // past the end is an error even where the range leaves it out
        EXPECT_THROW(planFrames(c, ten), FrameChoiceError) << past.back().first;
    }
}

// --times: the last frame at or before each time, exactly (uneven times, and
// frames closer than a millisecond), each frame once and in order; a time at or
// past the end of the last frame refused. --count: the centre of each of K equal
// parts, from the rule first + floor((2i + 1) n / 2K).
TEST(FrameSelection, TimesAndCount) {
    FrameTable uneven = table({0, 40, 120, 160, 280, 320});
    uneven.endMs = 360;
    FrameTable fast = table({0, 1, 2, 3, 4, 5}, {}, MediaTime(1, 2000));  // 0.5 ms apart
    fast.endMs = 3;
    auto times = [](std::vector<int> ms) {
        FrameChoice c;
        c.chooser = FrameChooser::Times;
        c.timesMs = std::move(ms);
        return c;
    };
    auto count = [](int k) {
        FrameChoice c;
        c.chooser = FrameChooser::Count;
        c.count = k;
        return c;
    };
    struct Case {
        const char* what;
        FrameChoice choice;
        const FrameTable* table;
        std::vector<int> expected;
    };
    FrameChoice ranged = count(2);
    ranged.fromMs = 100;  // frames 3 to 6
    FrameChoice timesRanged = times({0, 130, 330});
    timesRanged.toMs = 200;
    const std::vector<Case> cases = {
        {"on frames and between", times({160, 0, 121, 119, 359}), &uneven, {1, 2, 3, 4, 6}},
        {"two times on one frame", times({40, 100, 41}), &uneven, {2}},
        {"half-millisecond frames", times({0, 1, 2}), &fast, {1, 3, 5}},
        {"a time outside the range", timesRanged, &uneven, {1, 3}},
        {"one of six", count(1), &uneven, {4}},
        {"three of six", count(3), &uneven, {2, 4, 6}},
        {"four of six", count(4), &uneven, {1, 3, 4, 6}},
        {"all six", count(6), &uneven, {1, 2, 3, 4, 5, 6}},
        {"two of the range's four", ranged, &uneven, {4, 6}},
    };
    for (const Case& c : cases) EXPECT_EQ(planFrames(c.choice, *c.table).frames, c.expected) << c.what;

    EXPECT_THROW(planFrames(times({0, 360}), uneven), FrameChoiceError);
    EXPECT_THROW(planFrames(times({3}), fast), FrameChoiceError);
    EXPECT_THROW(planFrames(count(7), uneven), FrameChoiceError);
    // Without the end, the last frame's own time is the last one shown.
    EXPECT_EQ(planFrames(times({320}), table({0, 40, 120, 160, 280, 320})).frames, std::vector<int>{6});
    EXPECT_THROW(planFrames(times({321}), table({0, 40, 120, 160, 280, 320})), FrameChoiceError);
}

// What a video read once chooses as its frames come must be what the table of the
// same video chooses: every chooser but the count, over uneven and sub-millisecond
// times, with ranges and --every; and the same refusals, once the end is known.
TEST(FrameSelection, AsTheFramesComeAsFromTheTable) {
    FrameTable uneven = table({0, 40, 120, 160, 280, 320, 360, 480, 520}, {true, false, false, true, false, false,
                                                                         false, true, false});
    uneven.endMs = 560;
    FrameTable fast = table({0, 1, 2, 3, 4, 5}, {true, false, true}, MediaTime(1, 2000));
    fast.endMs = 3;
    auto choice = [](FrameChooser chooser, auto&& set) {
        FrameChoice c;
        c.chooser = chooser;
        set(c);
        return c;
    };
    auto none = [](FrameChoice&) {};
    struct Case {
        const char* what;
        FrameChoice choice;
        const FrameTable* table;
    };
    const std::vector<Case> cases = {
        {"all", choice(FrameChooser::All, none), &uneven},
        {"every third", choice(FrameChooser::All, [](FrameChoice& c) { c.every = 3; }), &uneven},
        {"a range", choice(FrameChooser::All, [](FrameChoice& c) { c.fromMs = 100; c.toMs = 360; }), &uneven},
        {"key frames", choice(FrameChooser::KeyFrames, none), &uneven},
        {"every second key frame from 100 ms",
         choice(FrameChooser::KeyFrames, [](FrameChoice& c) { c.every = 2; c.fromMs = 1; }), &uneven},
        {"interval over gaps", choice(FrameChooser::Interval, [](FrameChoice& c) { c.intervalMs = 100; }), &uneven},
        {"interval from a time",
         choice(FrameChooser::Interval, [](FrameChoice& c) { c.intervalMs = 200; c.fromMs = 150; }), &uneven},
        {"times in any order",
         choice(FrameChooser::Times, [](FrameChoice& c) { c.timesMs = {521, 0, 119, 559, 121, 41, 40}; }), &uneven},
        {"times outside the range",
         choice(FrameChooser::Times, [](FrameChoice& c) { c.timesMs = {0, 130, 330}; c.toMs = 200; }), &uneven},
        {"times, every second", choice(FrameChooser::Times, [](FrameChoice& c) { c.timesMs = {0, 130, 330, 500}; c.every = 2; }),
         &uneven},
        {"half-millisecond times", choice(FrameChooser::Times, [](FrameChoice& c) { c.timesMs = {0, 1, 2}; }), &fast},
        {"half-millisecond range", choice(FrameChooser::All, [](FrameChoice& c) { c.fromMs = 1; c.toMs = 2; }), &fast},
        {"a list", choice(FrameChooser::List, [](FrameChoice& c) { c.list = {{2, 4}, {7, {}}}; }), &uneven},
        {"a list in a range",
         choice(FrameChooser::List, [](FrameChoice& c) { c.list = {{1, 1}, {3, 8}}; c.toMs = 300; c.every = 2; }), &uneven},
        {"scene", choice(FrameChooser::Scene, [](FrameChoice& c) { c.fromMs = 40; }), &uneven},
    };
    for (const Case& c : cases) {
        const FrameTable& t = *c.table;
        FrameStream stream(c.choice);
        std::vector<int> taken;
        for (int n = 1; n <= t.count && !stream.finished(); ++n) {
            const std::optional<MediaTime> next = n < t.count ? std::optional(t.time(n + 1)) : std::nullopt;
            if (stream.take(n, t.time(n), t.isKey(n), next, t.endMs)) taken.push_back(n);
        }
        EXPECT_NO_THROW(stream.finish(t.count, t.endMs)) << c.what;
        EXPECT_EQ(taken, planFrames(c.choice, t).frames) << c.what;
    }

    // Past the end: known only there, and said as the table says it.
    const std::vector<Case> pastTheEnd = {
        {"a time at the end", choice(FrameChooser::Times, [](FrameChoice& c) { c.timesMs = {0, 560}; }), &uneven},
        {"a listed frame past the last", choice(FrameChooser::List, [](FrameChoice& c) { c.list = {{2, 10}}; }), &uneven},
    };
    for (const Case& c : pastTheEnd) {
        const FrameTable& t = *c.table;
        FrameStream stream(c.choice);
        for (int n = 1; n <= t.count; ++n)
            stream.take(n, t.time(n), t.isKey(n), n < t.count ? std::optional(t.time(n + 1)) : std::nullopt, t.endMs);
        std::string streamed, tabled;
        try {
            stream.finish(t.count, t.endMs);
        } catch (const FrameChoiceError& e) {
            streamed = e.what();
        }
        try {
            planFrames(c.choice, t);
        } catch (const FrameChoiceError& e) {
            tabled = e.what();
        }
        EXPECT_FALSE(streamed.empty()) << c.what;
        EXPECT_EQ(streamed, tabled) << c.what;
    }
}

// N parts are consecutive, cover the frames once, and differ by one frame at most;
// each part of a scene search also looks at the two frames before it.
TEST(FrameSelection, PartsShareTheFrames) {
    std::vector<int> times(23);
    for (int i = 0; i < 23; ++i) times[std::size_t(i)] = i * 40;
    for (const FrameChooser chooser : {FrameChooser::All, FrameChooser::Scene}) {
        for (int parts : {1, 2, 3, 7, 23, 30}) {
            std::vector<int> all;
            for (int k = 1; k <= parts; ++k) {
                FrameChoice c;
                c.chooser = chooser;
                c.fromMs = 40;  // from frame 2
                c.part = k;
                c.parts = parts;
                const FramePlan plan = planFrames(c, table(times));
                EXPECT_LE(plan.frames.size(), std::size_t(22 / parts + 1));
                EXPECT_GE(plan.frames.size(), std::size_t(22 / parts));
                all.insert(all.end(), plan.frames.begin(), plan.frames.end());
                if (chooser != FrameChooser::Scene || plan.frames.empty()) continue;
                const bool first = plan.frames.front() == 2;
                EXPECT_EQ(plan.firstStartsShot, first);
                EXPECT_EQ(plan.historyFrom, first ? 0 : std::max(2, plan.frames.front() - 2));
            }
            EXPECT_EQ(all, numbers(2, 23)) << parts << " parts";
        }
    }
}

// Names with the characters each format must escape come out as they are
// read back; a frame without a presentation time says so rather than 0.
TEST(IndexFile, EscapesNamesAndLeavesUnknownsEmpty) {
    VideoFacts facts;
    facts.video = VideoFacts::Video{};
    facts.video->codec = "a \"quoted\" codec";
    facts.video->frameCount = 2;
    const std::vector<IndexRow> rows = {
        {"out/a,b \"c\"/Frame1.png", 1, 0, 512, 1, 12800, true, 'I'},
        {"out/tab\there/Frame2.png", 2, 40, std::nullopt, 1, 12800, false, 'B'},
    };
    EXPECT_EQ(indexText(IndexFormat::Csv, "v.mkv", facts, rows),
              "file,frame,time_ms,pts,time_base,key_frame,picture_type\r\n"
              "\"out/a,b \"\"c\"\"/Frame1.png\",1,0,512,1/12800,1,I\r\n"
              "out/tab\there/Frame2.png,2,40,,1/12800,0,B\r\n");
    const std::string json = indexText(IndexFormat::Json, "v.mkv", facts, rows);
    EXPECT_NE(json.find("{\"file\": \"out/a,b \\\"c\\\"/Frame1.png\", \"frame\": 1, \"time_ms\": 0, \"pts\": 512, "
                        "\"time_base\": \"1/12800\", \"key_frame\": true, \"picture_type\": \"I\"}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"out/tab\\u0009here/Frame2.png\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"pts\": null"), std::string::npos) << json;
    EXPECT_NE(json.find("\"VideoFormatString\": \"a \\\"quoted\\\" codec\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"FrameCount\": 2"), std::string::npos) << json;
    for (const char* csv : {"a.csv", "dir.x/A.CSV"}) EXPECT_EQ(indexFormatOf(csv), IndexFormat::Csv) << csv;
    for (const char* none : {"a.txt", "csv", "a.csv/b", "a.csv.gz"}) EXPECT_FALSE(indexFormatOf(none)) << none;
}

// JSON is UTF-8 whatever the names hold: UTF-8 goes through as it is, and each
// ill-formed unit becomes one U+FFFD, as Python's errors="replace" counts them
// (overlong forms, surrogates, code points past U+10FFFF and cut sequences
// included), so any standard parser takes the file.
// The JSON index of a run says which version made its pictures and with which
// settings that shape them, each as it was asked for: the defaults, and every one
// changed. The CSV index stays the rows alone, byte for byte.
TEST(IndexFile, JsonSaysWhatMadeThePictures) {
    ExtractRequest defaults;
    defaults.input = "v.mkv";
    ExtractRequest sized = defaults;
    sized.format = {PictureFormat::Jpeg, ".jpg"};
    sized.size = {640, -1, 0};
    sized.encoding.quality = 85;
    sized.colour.toneMap = ToneMap::Hable;
    sized.colour.referenceWhite = 100.5;
    sized.colour.matrix = MatrixChoice::Bt601;
    sized.colour.forceMatrix = true;
    sized.colour.depth = 16;
    sized.naming.pattern = "shot_{frame}";
    ExtractRequest scaled = defaults;
    scaled.size = {0, 0, 0.5};
    const struct {
        const char* name;
        const ExtractRequest& request;
        const char* options;
    } cases[] = {
        {"defaults", defaults,
         R"("options": {"format": "png", "width_px": null, "height_px": null, "scale": null, "quality": null, )"
         R"("tonemap": "bt2390", "peak_nits": 203, "matrix": "auto", "force_matrix": false, "depth_bits": 8, )"
         R"("name_pattern": "Frame{frame}"},)"},
        {"all changed", sized,
         R"("options": {"format": "jpg", "width_px": 640, "height_px": null, "scale": null, "quality": 85, )"
         R"("tonemap": "hable", "peak_nits": 100.5, "matrix": "bt601", "force_matrix": true, "depth_bits": 16, )"
         R"("name_pattern": "shot_{frame}"},)"},
        {"scaled", scaled,
         R"("options": {"format": "png", "width_px": null, "height_px": null, "scale": 0.5, "quality": null, )"},
    };
    VideoFacts facts;
    const std::vector<IndexRow> rows = {{"out/v/Frame1.png", 1, 0, 0, 1, 1000, true, 'I'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json = indexText(IndexFormat::Json, c.request, facts, rows);
        EXPECT_EQ(json.rfind("{\n  \"video\": \"v.mkv\",\n  \"made_by\": {\"program\": \"framesift\", \"version\": \"" +
                                 std::string(FRAMESIFT_PROJECT_VERSION) + "\"},\n  ",
                             0),
                  0u)
            << json;
        EXPECT_NE(json.find(c.options), std::string::npos) << json;
        EXPECT_EQ(indexText(IndexFormat::Csv, c.request, facts, rows), indexText(IndexFormat::Csv, "v.mkv", facts, rows));
    }
}

TEST(IndexFile, JsonStringsAreUtf8WhateverTheBytes) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xC3\xA9 \xE8\xA6\x96 \xF0\x9F\x8E\xAC", "caf\xC3\xA9 \xE8\xA6\x96 \xF0\x9F\x8E\xAC"},  // UTF-8 as it is
        {"caf\xE9.mp4", "caf" + r + ".mp4"},                     // Latin-1
        {"\xE9\xE9", r + r},
        {"\xC0\xAF", r + r},                                     // overlong "/"
        {"\xE0\x80\xAF", r + r + r},                             // overlong, three bytes
        {"\xED\xA0\x80", r + r + r},                             // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},                     // past U+10FFFF
        {"\xF5\x80", r + r},
        {"a\xE2\x82", "a" + r},                                  // cut short at the end
        {"\xE2\x82x", r + "x"},                                  // cut short before ASCII
        {"\xF0\x9F\x8E", r},
        {"\x80\xBF", r + r},                                     // continuation bytes alone
        {"\xC3\xA9\xA9", "\xC3\xA9" + r},
        {"\xFF\"\\\x01", r + "\\\"\\\\\\u0001"},
    };
    for (const auto& [bytes, text] : cases) {
        std::string hex;
        for (unsigned char c : bytes) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15], hex += ' ';
        EXPECT_EQ(jsonString(bytes), "\"" + text + "\"") << hex;
    }
}

// Facts that are no number JSON knows (a header's infinite or undefined rate or
// light level) are null, never inf or nan, which no parser takes.
TEST(IndexFile, JsonHoldsNoNonFiniteNumber) {
    VideoFacts facts;
    facts.video = VideoFacts::Video{};
    facts.video->frameRate = std::numeric_limits<double>::infinity();
    facts.video->masteringDisplay.emplace();
    facts.video->masteringDisplay->maxLuminance = std::numeric_limits<double>::quiet_NaN();
    facts.video->masteringDisplay->minLuminance = 0.005;
    const std::string json = indexText(IndexFormat::Json, "v.mkv", facts, {});
    EXPECT_NE(json.find("\"FrameRate\": null"), std::string::npos) << json;
    EXPECT_NE(json.find("\"MasteringMaxLuminance\": null"), std::string::npos) << json;
    EXPECT_NE(json.find("\"MasteringMinLuminance\": 0.005"), std::string::npos) << json;
    for (const char* nonFinite : {": inf", ": -inf", ": nan", ": -nan"})
        EXPECT_EQ(json.find(nonFinite), std::string::npos) << json;
    for (const auto& [value, json] : std::vector<std::pair<std::string, std::string>>{
             {"25", "25"}, {"-3", "-3"}, {"29.97", "29.97"}, {"1e+06", "1e+06"}, {"true", "true"},
             {"inf", "null"}, {"-inf", "null"}, {"nan", "null"}, {"-nan", "null"}, {"", "null"}, {"0x10", "null"}})
        EXPECT_EQ(jsonValue({"Key", value, false}), json) << value;
}

// The facts as the JSON index gives them, whole: every key in its order, each
// value in its form (colour tags "unknown" where untagged, numbers with a
// fraction to six or fifteen digits, texts escaped), for a file with everything
// and files with one track. `info` prints the texts as they are.
TEST(IndexFile, FactsKeepTheirOrderAndForm) {
    VideoFacts hdr;
    hdr.container = "Matroska / WebM";
    hdr.video = VideoFacts::Video{};
    VideoFacts::Video& v = *hdr.video;
    v.codec = "H.265 \"HEVC\"";
    v.width = 1080, v.height = 1920, v.rotation = 90;
    v.frameCount = 50, v.durationMs = 2002, v.frameRate = 29.97, v.bitRate = 1234567;
    v.matrix = "bt2020nc", v.transfer = "smpte2084", v.primaries = "bt2020", v.bitDepth = 10;
    v.masteringDisplay = VideoFacts::Video::MasteringDisplay{{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}, {0.3127, 0.329},
                                                           0.005, 1000.123456789};
    v.contentLight = VideoFacts::Video::ContentLight{1000, 400};
    hdr.audio = VideoFacts::Audio{"AAC (Advanced Audio Coding)", 2005, 128, 44100, 88421, 2, 255, "aac", 128000};

    VideoFacts sdr;
    sdr.video = VideoFacts::Video{};
    sdr.video->codec = "MPEG-4 part 2";
    sdr.video->frameRate = 1.0 / 3.0;
    sdr.video->range = "tv";
    sdr.video->bitDepth = 8;

    VideoFacts audio;
    audio.audio = VideoFacts::Audio{"PCM signed 16-bit little-endian", 1000, 705, 44100, 44100, 1, 1, "pcm_s16le", 705600};

    const struct {
        const char* name;
        const VideoFacts& facts;
        std::string json;
    } cases[] = {
        {"HDR video with audio", hdr, R"json({
  "video": "v.mkv",
  "info": {
    "HasVideo": true,
    "HasAudio": true,
    "VideoFormatString": "H.265 \"HEVC\"",
    "VideoDuration": 2002,
    "VideoBitRate": 1234567,
    "FrameRate": 29.97,
    "FrameCount": 50,
    "FrameWidth": 1080,
    "FrameHeight": 1920,
    "ColourMatrix": "bt2020nc",
    "ColourRange": "unknown",
    "ColourTransfer": "smpte2084",
    "ColourPrimaries": "bt2020",
    "BitDepth": 10,
    "Hdr": true,
    "MasteringPrimaries": "R(0.68,0.32) G(0.265,0.69) B(0.15,0.06) WP(0.3127,0.329)",
    "MasteringMinLuminance": 0.005,
    "MasteringMaxLuminance": 1000.12,
    "MaxCLL": 1000,
    "MaxFALL": 400,
    "AudioFormatString": "AAC (Advanced Audio Coding)",
    "AudioDuration": 2005,
    "AudioBitRate": 128,
    "AudioFrequency": 44100,
    "AudioSamplesCount": 88421,
    "AudioChannels": 2,
    "AudioFormatTag": 255
  },
  "frames": []
}
)json"},
        {"SDR video alone", sdr, R"json({
  "video": "v.mkv",
  "info": {
    "HasVideo": true,
    "HasAudio": false,
    "VideoFormatString": "MPEG-4 part 2",
    "VideoDuration": 0,
    "VideoBitRate": 0,
    "FrameRate": 0.333333333333333,
    "FrameCount": 0,
    "FrameWidth": 0,
    "FrameHeight": 0,
    "ColourMatrix": "unknown",
    "ColourRange": "tv",
    "ColourTransfer": "unknown",
    "ColourPrimaries": "unknown",
    "BitDepth": 8,
    "Hdr": false
  },
  "frames": []
}
)json"},
        {"audio alone", audio, R"json({
  "video": "v.mkv",
  "info": {
    "HasVideo": false,
    "HasAudio": true,
    "AudioFormatString": "PCM signed 16-bit little-endian",
    "AudioDuration": 1000,
    "AudioBitRate": 705,
    "AudioFrequency": 44100,
    "AudioSamplesCount": 44100,
    "AudioChannels": 1,
    "AudioFormatTag": 1
  },
  "frames": []
}
)json"},
    };
    for (const auto& c : cases) EXPECT_EQ(indexText(IndexFormat::Json, "v.mkv", c.facts, {}), c.json) << c.name;
    EXPECT_EQ(factFields(hdr)[2].value, "H.265 \"HEVC\"");  // unescaped where `info` prints it
}

}  // namespace
}  // namespace framesift
