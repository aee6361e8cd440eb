#pragma once
// Keeps a second instance from starting. The lock is an advisory lock on a file,
// held by the open file: the system drops it when the process ends in any way, so
// a crashed run never leaves it stuck, and the file left behind means nothing.

#include <QString>

namespace framesift {

class InstanceLock {
public:
    explicit InstanceLock(QString path) : path_(std::move(path)) {}
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False when another holder has the lock. True when this object now holds it,
    // and also when the lock file cannot be made at all: a broken runtime folder
    // must not keep the program from starting.
    bool tryLock();
    bool isLocked() const { return fd_ >= 0; }
    void unlock();

private:
    QString path_;
    int fd_ = -1;
};

}  // namespace framesift
