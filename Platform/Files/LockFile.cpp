// Opening lock files and taking their locks through signals.
#include "Platform/Files/LockFile.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavrin {

namespace {

// Keeps an flock on one owned descriptor: open has to succeed before lock or tryLock, and close or
// the destructor gives both back. A move hands the descriptor over and leaves -1 behind.
int operationOf(LockFile::Mode mode)
{
    return mode == LockFile::Mode::shared ? LOCK_SH : LOCK_EX;
}

int flockRetrying(int fd, int operation)
{
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

} // namespace

LockFile::LockFile(LockFile&& other) noexcept : fd_(other.fd_)
{
    other.fd_ = -1;
}

LockFile& LockFile::operator=(LockFile&& other) noexcept
{
    if (this != &other) {
        // Gives up the lock held so far; without the self check above, a self-move would close the
        // descriptor it should keep.
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

LockFile::~LockFile()
{
    close();
}

int LockFile::open(const QString& path, OnReadOnlyFileSystem readOnly)
{
    close();
    const QByteArray native = QFile::encodeName(path);
    fd_ = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // flock needs no write access, so a read-only descriptor can carry even an exclusive lock.
    if (fd_ < 0 && errno == EROFS && readOnly == OnReadOnlyFileSystem::openReadOnly)
        fd_ = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    return fd_ < 0 ? errno : 0;
}

int LockFile::lock(Mode mode)
{
    return flockRetrying(fd_, operationOf(mode));
}

int LockFile::tryLock(Mode mode)
{
    return flockRetrying(fd_, operationOf(mode) | LOCK_NB);
}

void LockFile::unlock()
{
    if (fd_ >= 0)
        ::flock(fd_, LOCK_UN);
}

void LockFile::close()
{
    if (fd_ < 0)
        return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    // Makes a second close return early instead of closing a number the kernel may have reused.
    fd_ = -1;
}

} // namespace tavrin
