// An advisory flock on a lock file, held through the file's own descriptor, which the kernel drops
// when the descriptor closes or the process ends. Failures are errno values; callers word them.
#pragma once

#include <QString>

namespace tavrin {

class LockFile {
public:
    enum class Mode { shared, exclusive };
    enum class OnReadOnlyFileSystem { fail, openReadOnly };

    LockFile() = default;
    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile();

    // Opens `path` (created 0600, closed on exec): 0, or the errno of the open that failed. With
    // openReadOnly, a read-only file system still gives a read-only descriptor to lock.
    [[nodiscard]] int open(const QString& path, OnReadOnlyFileSystem readOnly = OnReadOnlyFileSystem::fail);
    // Waits for the lock, through signals: 0 or errno.
    [[nodiscard]] int lock(Mode mode);
    // Takes the lock only when it is free: 0, EWOULDBLOCK while another descriptor holds it, or errno.
    [[nodiscard]] int tryLock(Mode mode);
    void unlock();
    // Drops the lock and the descriptor; safe to call more than once.
    void close();

    bool isOpen() const { return fd_ >= 0; }
    // The open descriptor, -1 when closed.
    int descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

} // namespace tavrin
