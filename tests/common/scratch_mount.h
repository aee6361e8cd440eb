#pragma once
// A small tmpfs mounted for one test, to fill up or to make read-only. CI runs as
// root, and root writes into any folder whatever its mode bits; only a file system
// can refuse it.
//
// The first mount moves the test process into a mount namespace of its own, with
// every mount private, so that nothing mounted here is ever seen outside the test
// and all of it goes away with the process, even one that crashes. Programs the
// test starts afterwards, and threads it starts, see the mounts. Mount from the
// test's main thread: the namespace belongs to the thread that made it.
//
// Where mounting is not allowed, ok() is false and reason() says why; the test
// then skips with that reason.

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

// Empty once the process is in a private mount namespace; else why it is not.
inline const std::string& privateMountNamespaceError() {
    static const std::string error = []() -> std::string {
        auto reason = [](const char* what) { return std::string(what) + ": " + std::generic_category().message(errno); };
        if (::unshare(CLONE_NEWNS) != 0) return reason("unshare");
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return reason("making / private");
        return {};
    }();
    return error;
}

class TmpfsMount {
public:
    // `options` as mount(8) takes them, e.g. "size=64k".
    TmpfsMount(const std::filesystem::path& dir, unsigned long flags, const char* options) : dir_(dir) {
        reason_ = privateMountNamespaceError();
        if (!reason_.empty()) return;
        ok_ = ::mount("tmpfs", dir.c_str(), "tmpfs", flags, options) == 0;
        if (!ok_) reason_ = std::generic_category().message(errno);
    }
    ~TmpfsMount() {
        if (ok_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool ok() const { return ok_; }
    const std::string& reason() const { return reason_; }

    // Makes the mounted file system read-only, keeping what it holds.
    bool makeReadOnly() { return ok_ && ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    std::filesystem::path dir_;
    bool ok_ = false;
    std::string reason_;
};
