// Taking and giving up the sync lease.
#include "Shared/Sync/CloudSyncLease.h"

#include "Shared/Model/ClipboardFailure.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavrin {

std::optional<CloudSyncLease> CloudSyncLease::acquire(const QString& directory)
{
    const QByteArray path = QFile::encodeName(directory + QStringLiteral("/cloud-sync.lock"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw ClipboardFailure::unavailable(QStringLiteral("无法打开同步协调锁"));
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return CloudSyncLease(fd);
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
        return std::nullopt;
    throw ClipboardFailure::unavailable(QStringLiteral("无法协调同步任务"));
}

CloudSyncLease::CloudSyncLease(CloudSyncLease&& other) noexcept : descriptor_(other.descriptor_)
{
    other.descriptor_ = -1;
}

CloudSyncLease& CloudSyncLease::operator=(CloudSyncLease&& other) noexcept
{
    if (this != &other) {
        release();
        descriptor_ = other.descriptor_;
        other.descriptor_ = -1;
    }
    return *this;
}

CloudSyncLease::~CloudSyncLease()
{
    release();
}

void CloudSyncLease::release()
{
    if (descriptor_ < 0)
        return;
    ::flock(descriptor_, LOCK_UN);
    ::close(descriptor_);
    descriptor_ = -1;
}

} // namespace tavrin
