/*
 * Takes an exclusive flock on the lock file, first creating the file's folder and the file itself
 * (owner read and write only) as needed, and keeps the descriptor open for as long as the lock is
 * held.
 */
#include "app/instance_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace framesift {

InstanceLock::~InstanceLock() { unlock(); }

bool InstanceLock::tryLock() {
    if (fd_ >= 0) return true;
    QDir().mkpath(QFileInfo(path_).absolutePath());
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    // With LOCK_NB, a lock held elsewhere fails at once rather than blocking start-up.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void InstanceLock::unlock() {
    if (fd_ < 0) return;
    ::close(fd_);  // closing drops the lock; the file stays for the next run
    fd_ = -1;
}

}  // namespace framesift
