// framesift-cli reading what can be read once only: standard input, a pipe named
// by a path, and URLs served over HTTP from 127.0.0.1, by a server that answers
// range requests and by one that does not. Each must give the pictures, names
// and index rows that the same video gives read from its file; what needs the
// whole video first is refused before anything is written; and nothing such an
// input holds may make the tool read other files or protocols.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/common/run_process.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/test_media.h"

namespace fs = std::filesystem;
using framesift::test::readFile;
using framesift::test::runShell;
using framesift::test::shellQuoted;

namespace {

const std::string kCli = FRAMESIFT_CLI;

// A folder served over HTTP on 127.0.0.1 by tests/cli/http_server.py, on a free
// port it tells. It ends when its standard input closes, as it does here.
class HttpServer {
public:
    HttpServer(const fs::path& folder, bool ranges) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
            ::execlp("python3", "python3", HTTP_SERVER_SCRIPT, folder.c_str(), ranges ? "--ranges" : nullptr,
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        FILE* said = ::fdopen(out[0], "r");
        if (said && std::fscanf(said, "%d", &port_) != 1) port_ = 0;
        if (said) std::fclose(said);
    }
    ~HttpServer() {
        if (input_ >= 0) ::close(input_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    bool running() const { return port_ > 0; }
    std::string url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int port_ = 0;
};

// What a run left in a folder: each file's path below it and its bytes.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = readFile(e.path());
    return files;
}

// The pictures of one video folder, by name: the run record (a file's only) left out.
std::map<std::string, std::string> pictures(const fs::path& folder) {
    auto files = filesIn(folder);
    files.erase(".framesift-run.json");
    return files;
}

// An index's rows without their first column, the picture's path, which names
// the folder: what is left must be the same whatever the video was read from.
std::vector<std::string> indexRows(const fs::path& csv) {
    std::vector<std::string> rows;
    for (const std::string& line : framesift::test::fileLines(csv)) rows.push_back(line.substr(line.find(',') + 1));
    return rows;
}

struct ShellResult {
    int status = -1;
    std::string err;
};

// `command` through the shell, in `folder`, its standard error kept.
ShellResult inShell(const fs::path& folder, const std::string& command) {
    const fs::path err = folder / "stderr.txt";
    ShellResult r;
    r.status = runShell("cd " + shellQuoted(folder.string()) + " && " + command + " 2>" + shellQuoted(err.string()))
                   .status;
    r.err = readFile(err);
    fs::remove(err);
    return r;
}

std::string media(const std::string& name) { return framesift::test::mediaPath(name); }

// How a test hands the tool a video it can read once only.
enum class Way { StandardInput, PipePath, HttpWhole, HttpRanges, FileUrl };

struct WayCase {
    Way way;
    const char* what;
};
constexpr WayCase kWays[] = {
    {Way::StandardInput, "standard input"},
    {Way::PipePath, "a pipe by its path"},
    {Way::HttpWhole, "HTTP without ranges"},
    {Way::HttpRanges, "HTTP with ranges"},
    {Way::FileUrl, "a file: URL"},
};

// The command line that extracts `video` read `way`, with `options`, into `out`;
// and the name of the folder its pictures go in.
struct Extraction {
    std::string command;
    std::string folder;
};
Extraction extraction(Way way, const std::string& video, const HttpServer& whole, const HttpServer& ranges,
                      const std::string& options, const std::string& out) {
    const std::string tool = shellQuoted(kCli) + " extract ";
    const std::string tail = " -o " + shellQuoted(out) + " -q " + options;
    const std::string name = fs::path(video).filename().string();
    const std::string base = fs::path(video).stem().string();
    switch (way) {
    case Way::StandardInput: return {"cat " + shellQuoted(video) + " | " + tool + "-" + tail, "stdin"};
    case Way::PipePath: return {"cat " + shellQuoted(video) + " | " + tool + "/dev/stdin" + tail, "stdin"};
    case Way::HttpWhole: return {tool + shellQuoted(whole.url(name) + "?v=1") + tail, base};
    case Way::HttpRanges: return {tool + shellQuoted(ranges.url(name)) + tail, base};
    case Way::FileUrl: return {tool + shellQuoted("file:" + video) + tail, base};
    }
    return {};
}

class ReadOnce : public testing::Test {
protected:
    const framesift::test::ScratchDir scratch_;
    HttpServer whole_{FRAMESIFT_MEDIA_DIR, false};
    HttpServer ranges_{FRAMESIFT_MEDIA_DIR, true};

    void SetUp() override { ASSERT_TRUE(whole_.running() && ranges_.running()) << "no HTTP server (python3)"; }

    // Extracts `video` from its file and read `way` with the same options: the
    // same pictures, byte for byte, under the same names, and the same index rows.
    void expectAsFromTheFile(const std::string& video, Way way, const std::string& options) {
        const fs::path dir = scratch_.path() / ("run" + std::to_string(runs_++));
        fs::create_directories(dir);
        const ShellResult fromFile =
            inShell(dir, shellQuoted(kCli) + " extract " + shellQuoted(video) + " -o file -q --index file.csv " + options);
        ASSERT_EQ(fromFile.status, 0) << fromFile.err;
        const Extraction e = extraction(way, video, whole_, ranges_, "--index once.csv " + options, "once");
        const ShellResult once = inShell(dir, e.command);
        EXPECT_EQ(once.status, 0) << e.command << "\n" << once.err;
        EXPECT_EQ(fs::exists(dir / "once") ? framesift::test::entryNames(dir / "once") : std::vector<std::string>{},
                  std::vector<std::string>{e.folder});
        const auto expected = pictures(dir / "file" / fs::path(video).stem());
        ASSERT_FALSE(expected.empty());
        const auto got = pictures(dir / "once" / e.folder);
        EXPECT_EQ(got.size(), expected.size());
        for (const auto& [name, bytes] : expected) {
            const auto it = got.find(name);
            if (it == got.end())
                ADD_FAILURE() << name << " missing";
            else
                EXPECT_TRUE(it->second == bytes) << name << " differs";
        }
        EXPECT_EQ(indexRows(dir / "once.csv"), indexRows(dir / "file.csv"));
    }

private:
    int runs_ = 0;
};

// Containers that keep their times differently, each with B-frames: MP4 (its
// index after the pictures, which fits the reader's buffer at this size), Matroska,
// MPEG-TS with interlaced MPEG-2, and AVI, whose last picture comes without a time.
TEST_F(ReadOnce, EveryWayGivesTheFilesFrames) {
    for (const char* video : {"h264_bframes.mp4", "h264_bframes.mkv", "mpeg2_interlaced.ts", "mpeg4.avi"})
        for (const WayCase& w : kWays) {
            SCOPED_TRACE(std::string(video) + ", " + w.what);
            expectAsFromTheFile(media(video), w.way, "");
        }
}

// The choosers that need no frame table choose from standard input what they
// choose from the file.
TEST_F(ReadOnce, ChoosersAsFromTheFile) {
    struct Case {
        const char* video;
        const char* options;
    };
    const Case cases[] = {
        {"h264_opengop.mkv", "--keyframes"},
        {"mpeg2.mpg", "--keyframes --every 2"},
        {"vfr.mkv", "--interval 0.15"},
        {"h264_bframes.mkv", "--from 0.5 --to 1.2 --every 3"},
        {"offset.mkv", "--times 1.9,0.3,0.01,1.5"},
        {"h264_bframes.mp4", "--frames 3,10-12,40-"},
        {"shots.mkv", "--scene"},
        {"rate2000.mp4", "--from 0.0105 --to 0.02"},
        {"h264_bframes.mkv", "--name f{frame:04}_{time_ms} -f jpg --every 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.video) + " " + c.options);
        expectAsFromTheFile(media(c.video), Way::StandardInput, c.options);
    }
}

// What lies where only a seek reaches cannot be read in one pass, beyond what the
// reader's buffer holds: an MP4's index after its pictures, a Matroska track list
// an editor moved to the end. Said so, not taken for a video without frames; from
// a server that answers range requests the MP4 is read.
TEST_F(ReadOnce, WhatOnlyASeekReachesIsSaid) {
    expectAsFromTheFile(media("with_audio.mp4"), Way::HttpRanges, "");
    const fs::path dir = scratch_.path();
    const struct {
        const char* video;
        Way way;
        const char* said;
    } cases[] = {
        {"with_audio.mp4", Way::StandardInput, "an MP4 or MOV read from a pipe needs its index at its start"},
        {"with_audio.mp4", Way::HttpWhole, "needs a server that answers range requests"},
        {"hdr_pq_peak_inf.mkv", Way::PipePath, "no track found"},
    };
    for (const auto& c : cases) {
        const Extraction e = extraction(c.way, media(c.video), whole_, ranges_, "", "out");
        const ShellResult r = inShell(dir, e.command);
        EXPECT_EQ(r.status, 1) << e.command;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << e.command << "\n" << r.err;
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

// What needs the whole video before its first frame is refused for each kind of
// input read once: exit status 2, one line, nothing written.
TEST_F(ReadOnce, WhatNeedsTheWholeVideoIsRefused) {
    const fs::path dir = scratch_.path();
    const std::string video = media("h264_bframes.mkv");
    const struct {
        const char* what;
        std::string args;  // after the input
    } commands[] = {
        {"--count", "extract IN -o out --count 5"},
        {"--part", "extract IN -o out --part 1/2"},
        {"--resume", "extract IN -o out --resume --index out.csv"},
        {"info", "info IN"},
    };
    const struct {
        const char* what;
        std::string input;
        std::string before;
    } inputs[] = {
        {"standard input", "-", "cat " + shellQuoted(video) + " | "},
        {"a pipe by its path", "/dev/stdin", "cat " + shellQuoted(video) + " | "},
        {"a URL", whole_.url("h264_bframes.mkv"), ""},
    };
    for (const auto& c : commands)
        for (const auto& in : inputs) {
            SCOPED_TRACE(std::string(c.what) + ", " + in.what);
            std::string args = c.args;
            args.replace(args.find("IN"), 2, shellQuoted(in.input));
            const ShellResult r = inShell(dir, in.before + shellQuoted(kCli) + " " + args);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_NE(r.err.find("cannot seek: " + std::string(c.what) + " needs the whole video first"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(framesift::test::entryNames(dir), std::vector<std::string>{});
        }
}

// Pictures from a URL written over a file's, in the folder of the same name, are
// not the file's any more: resuming the file's run then keeps none of them as its own.
TEST_F(ReadOnce, OverwrittenPicturesAreNoLongerTheFiles) {
    const fs::path dir = scratch_.path();
    const std::string tool = shellQuoted(kCli) + " extract ";
    ASSERT_EQ(inShell(dir, tool + shellQuoted(media("h264_bframes.mkv")) + " -o out -q").status, 0);
    ASSERT_EQ(inShell(dir, tool + shellQuoted(whole_.url("h264_bframes.mkv")) + " -o out -q --overwrite --every 2 --scale 2")
                  .status,
              0);
    const ShellResult resumed = inShell(dir, tool + shellQuoted(media("h264_bframes.mkv")) + " -o out -q --resume");
    EXPECT_EQ(resumed.status, 1) << resumed.err;
    EXPECT_NE(resumed.err.find("no record says what made its pictures"), std::string::npos) << resumed.err;
}

// `frame` reads up to the frame asked for and writes what it writes from the file;
// a number past the end is refused as it is for the file.
TEST_F(ReadOnce, FrameAsFromTheFile) {
    const fs::path dir = scratch_.path();
    const struct {
        const char* video;
        const char* args;
    } cases[] = {
        {"h264_bframes.mkv", "--number 1"},   {"h264_bframes.mkv", "--number 37"},
        {"h264_bframes.mkv", "--number 50"},  {"vfr.mkv", "--at 0.99"},
        {"offset.mkv", "--at 0"},             {"mpeg4.avi", "--at 100"},
        {"mpeg2_interlaced.ts", "--at 1:00"}, {"h264_bframes.mkv", "--number 51"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.video) + " " + c.args);
        const std::string video = shellQuoted(media(c.video));
        const ShellResult fromFile = inShell(dir, shellQuoted(kCli) + " frame " + video + " " + c.args + " -o file.png -q");
        const ShellResult once =
            inShell(dir, "cat " + video + " | " + shellQuoted(kCli) + " frame - " + c.args + " -o once.png -q");
        EXPECT_EQ(once.status, fromFile.status) << once.err;
        EXPECT_TRUE(readFile(dir / "once.png") == readFile(dir / "file.png"));
        if (fromFile.status == 0) {
            EXPECT_FALSE(readFile(dir / "file.png").empty());
        } else {
            EXPECT_EQ(once.err.substr(once.err.find(" has frames")), fromFile.err.substr(fromFile.err.find(" has frames")));
        }
        fs::remove(dir / "file.png");
        fs::remove(dir / "once.png");
    }
}

// Ctrl-C stops a run that waits for a pipe's writer, which here never writes more
// than the first bytes of a video: the tool ends as interrupted, with nothing written.
TEST_F(ReadOnce, InterruptedWhileThePipeIsQuiet) {
    const fs::path dir = scratch_.path();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    std::string cli = kCli, command = "extract", input = "-", o = "-o", out = (dir / "out").string();
    char* argv[] = {cli.data(), command.data(), input.data(), o.data(), out.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The first bytes of a video, too few to tell its format by: once the tool has
    // taken them, it is reading, its Ctrl-C handler in place, and waits for more.
    const std::string start = readFile(media("h264_bframes.mkv")).substr(0, 64);
    ASSERT_EQ(::write(fds[1], start.data(), start.size()), ssize_t(start.size()));
    int unread = 1;
    for (int i = 0; i < 20000 && unread > 0 && ::ioctl(fds[0], FIONREAD, &unread) == 0; ++i) ::usleep(1000);
    ASSERT_EQ(unread, 0) << "the tool never read";
    ::kill(pid, SIGINT);
    // A guard against waiting forever for a tool that does not stop, never a measure.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 30000 && (ended = ::waitpid(pid, &status, WNOHANG)) == 0; ++i) ::usleep(1000);
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "still waiting for the pipe after Ctrl-C";
    }
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
    EXPECT_NE(readFile(dir / "err.txt").find("interrupted"), std::string::npos) << readFile(dir / "err.txt");
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// A playlist or a list of files to join, read from a pipe or a URL, that names a
// local file or another protocol is refused, not followed; one over HTTP that names
// other addresses of its own server is read.
TEST_F(ReadOnce, WhatTheInputNamesStaysInItsKind) {
    const fs::path dir = scratch_.path() / "served";
    fs::create_directories(dir);
    fs::copy_file(media("mpeg2_interlaced.ts"), dir / "segment.ts");
    const std::string segment = (dir / "segment.ts").string();
    auto write = [&](const std::string& name, const std::string& text) {
        std::FILE* f = std::fopen((dir / name).c_str(), "w");
        ASSERT_TRUE(f);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    };
    auto playlist = [](const std::string& entry) {
        return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + entry + "\n#EXT-X-ENDLIST\n";
    };
    const HttpServer server(dir, true);
    ASSERT_TRUE(server.running());
    write("local.m3u8", playlist("file:" + segment));
    write("own.m3u8", playlist("segment.ts"));
    write("join.txt", "ffconcat version 1.0\nfile segment.ts\n");
    write("join_http.txt", "ffconcat version 1.0\nfile " + server.url("segment.ts") + "\n");
    const std::string tool = shellQuoted(kCli) + " extract ";
    const struct {
        const char* what;
        std::string command;  // run in the served folder, writing into "out"
        bool read;
    } cases[] = {
        {"HTTP playlist naming a local file", tool + shellQuoted(server.url("local.m3u8")) + " -o out", false},
        {"list to join from standard input, naming a file beside it", "cat join.txt | " + tool + "- -o out", false},
        {"playlist from a named pipe, naming a local file",
         // The writer waits for a reader; the time limit only keeps it from waiting forever for none.
         "mkfifo pipe.m3u8 && { timeout 60 sh -c 'cat local.m3u8 > pipe.m3u8' & } && " + tool +
             "pipe.m3u8 -o out; s=$?; wait; exit $s",
         false},
        {"file: list to join, naming an HTTP address", tool + shellQuoted("file:" + (dir / "join_http.txt").string()) +
                                                           " -o out", false},
        {"HTTP playlist naming its own server", tool + shellQuoted(server.url("own.m3u8")) + " -o out -q", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ShellResult r = inShell(dir, c.command);
        if (c.read) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(pictures(dir / "out" / "own").size(), 50u) << r.err;
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_FALSE(fs::exists(dir / "out")) << r.err;
        }
        fs::remove_all(dir / "out");
        fs::remove(dir / "pipe.m3u8");
    }
}

}  // namespace

// A URL's password and query (where access tokens go) are said nowhere: not in
// the messages, not in the index file; the pictures come all the same.
TEST_F(ReadOnce, AUrlsSecretsAreNotRepeated) {
    const fs::path dir = scratch_.path();
    const std::string port = whole_.url("").substr(std::string("http://127.0.0.1:").size());
    const std::string secretUrl =
        "http://reader:pw-SECRET@127.0.0.1:" + port.substr(0, port.find('/')) + "/h264_bframes.mkv?sig=TOKEN-xyz";
    // Read and written: the index keeps the video's name.
    const ShellResult ok = inShell(dir, shellQuoted(kCli) + " extract " + shellQuoted(secretUrl) +
                                            " -o out --index index.json -f jpeg");
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_FALSE(pictures(dir / "out" / "h264_bframes").empty());
    const std::string index = readFile(dir / "index.json");
    EXPECT_NE(index.find("reader:***@127.0.0.1"), std::string::npos) << index.substr(0, 300);
    // Refused, and failing to open: the messages name the video without them.
    const std::string missing = secretUrl.substr(0, secretUrl.find("h264_bframes")) + "nothing.mkv?sig=TOKEN-xyz";
    const ShellResult refused = inShell(dir, shellQuoted(kCli) + " info " + shellQuoted(secretUrl));
    const ShellResult failed = inShell(dir, shellQuoted(kCli) + " extract " + shellQuoted(missing) + " -o out2");
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(failed.status, 0) << failed.err;
    EXPECT_NE(failed.err.find("nothing.mkv?***"), std::string::npos) << failed.err;
    for (const std::string& said : {ok.err, index, refused.err, failed.err}) {
        EXPECT_EQ(said.find("SECRET"), std::string::npos) << said;
        EXPECT_EQ(said.find("TOKEN"), std::string::npos) << said;
    }
}
