#pragma once
// Running a program from a test as a user would: started with its standard output
// and error going to files, waited for, and what it wrote read back. And shell
// command lines, for the other programs the tests compare with, whose standard
// output is read through a pipe.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace framesift::test {

// Where a child's standard output and error go; files are made or emptied.
struct Streams {
    std::string out = "/dev/null";
    std::string err = "/dev/null";
};

// Starts `command` (its first word searched on the PATH where it has no slash)
// without waiting for it; -1 where it could not be started.
inline pid_t spawnProcess(std::vector<std::string> command, const Streams& streams = {}) {
    std::vector<char*> argv;
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, streams.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    posix_spawn_file_actions_addopen(&actions, 2, streams.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

// Waits for the child to end: its exit status, or 128 + the signal that ended it,
// as a shell tells it; -1 for a child that never started.
inline int exitCode(pid_t pid) {
    if (pid <= 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file's bytes; empty where it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A text file's lines, empty ones too, without their line ends.
inline std::vector<std::string> fileLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::istringstream text(readFile(path));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

// A run to its end: its exit status and what it wrote on standard error.
struct Finished {
    int status = -1;
    std::vector<std::string> lines;  // standard error, line by line
    // The lines again, each ended by a line break.
    std::string all() const {
        std::string s;
        for (const auto& l : lines) s += l + "\n";
        return s;
    }
};

// Runs `command` to its end, standard error into the file `err` and read back.
inline Finished runToEnd(const std::vector<std::string>& command, const std::filesystem::path& err,
                         const std::string& out = "/dev/null") {
    Finished r;
    const pid_t pid = spawnProcess(command, {out, err.string()});
    if (pid < 0) return r;
    r.status = exitCode(pid);
    r.lines = fileLines(err);
    return r;
}

// `s` as one word of a shell command line, whatever characters it holds.
inline std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A shell command line run to its end.
struct ShellRun {
    int status = -1;  // as exitCode() tells it; -1 where it could not start
    std::string out;  // all it wrote on standard output
};

inline ShellRun runShell(const std::string& command) {
    ShellRun r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) r.out.append(buf, n);
    const int status = ::pclose(pipe);
    if (status != -1) r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// The standard output of a shell command line that ends with status 0; nothing
// where it fails.
inline std::optional<std::string> shellOutput(const std::string& command) {
    ShellRun r = runShell(command);
    if (r.status != 0) return std::nullopt;
    return std::move(r.out);
}

}  // namespace framesift::test
