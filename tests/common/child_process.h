#pragma once
// A piece of a test run in a child process of its own, so that a crash or a hang in
// it fails the test rather than ending the test program. An alarm ends the child if
// it outlives its time: a guard against hanging, never a measure of speed, so the
// time given is far beyond what the piece takes.

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>

namespace framesift::test {

// How a child ended.
struct ChildEnd {
    int status = -1;     // its exit status, where it ended by itself
    int signal = 0;      // else the signal that ended it: SIGALRM when it hung
    std::string output;  // what the piece handed back

    // "" for a child that ended by itself with status 0; else how it ended.
    std::string failure() const {
        if (signal == SIGALRM) return "hung";
        if (signal != 0) return "crashed with signal " + std::to_string(signal);
        if (status < 0) return "could not start";
        if (status != 0) return "exited " + std::to_string(status);
        return {};
    }
};

// Runs `piece` in a child process that an alarm ends after `seconds`. The piece
// puts what it hands back in its argument and returns the child's exit status; one
// that throws ends the child with status 2.
inline ChildEnd runInChild(unsigned seconds, const std::function<int(std::string& output)>& piece) {
    ChildEnd end;
    int fds[2];
    if (::pipe(fds) != 0) return end;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return end;
    }
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(seconds);
        std::string output;
        int status = 2;
        try {
            status = piece(output);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "uncaught exception: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "uncaught exception\n");
        }
        const bool handed = ::write(fds[1], output.data(), output.size()) == ssize_t(output.size());
        // Without running the test program's exit handlers, or its objects'
        // destructors: they belong to the parent.
        ::_exit(handed ? status : 1);
    }
    ::close(fds[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) end.output.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return end;
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    else end.status = WEXITSTATUS(status);
    return end;
}

}  // namespace framesift::test
