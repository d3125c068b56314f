// Blocking advisory locks that survive signals and end with the descriptor; the users' messages
// are thrown, the cause goes to the log beside them.
#include "Shared/Model/History/LockFile.h"

#include "Platform/FileProtection.h"
#include "Platform/Log.h"
#include "Shared/Model/ClipboardFailure.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavrin {

LockFile::LockFile(const QString& path, const QString& openFailure) : path_(path)
{
    const QByteArray native = QFile::encodeName(path);
    fd_ = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A read-only file system still lets a store be read under its lock.
    if (fd_ < 0 && errno == EROFS)
        fd_ = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        qCWarning(lcStorage).noquote() << Log::line(
            "lock.open.failed",
            {{"file", path}, {"reason", FileProtection::describe(FileProtection::Action::write, path, errno)}});
        throw ClipboardFailure::unavailable(openFailure);
    }
}

LockFile::~LockFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void LockFile::lock(int operation, const QString& failure)
{
    int rc;
    do {
        rc = ::flock(fd_, operation);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        qCWarning(lcStorage).noquote()
            << Log::line("lock.failed", {{"file", path_}, {"reason", QString::fromLocal8Bit(std::strerror(errno))}});
        throw ClipboardFailure::unavailable(failure);
    }
}

void LockFile::unlock()
{
    ::flock(fd_, LOCK_UN);
}

} // namespace tavrin
