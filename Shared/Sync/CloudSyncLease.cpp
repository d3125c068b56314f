// Taking and giving up the sync lease.
#include "Shared/Sync/CloudSyncLease.h"

#include "Shared/Model/ClipboardFailure.h"

#include <cerrno>

namespace tavrin {

// Turns a non-blocking file lock into a movable object: the locked file moves into the returned
// lease, and release gives the lock up by closing that file.
std::optional<CloudSyncLease> CloudSyncLease::acquire(const QString& directory)
{
    LockFile lock;
    if (lock.open(directory + QStringLiteral("/cloud-sync.lock")) != 0)
        throw ClipboardFailure::unavailable(QStringLiteral("无法打开同步协调锁"));
    const int error = lock.tryLock(LockFile::Mode::exclusive);
    if (error == 0)
        return CloudSyncLease(std::move(lock));
    // Contention with another holder is an ordinary outcome, hence empty rather than thrown.
    if (error == EWOULDBLOCK)
        return std::nullopt;
    throw ClipboardFailure::unavailable(QStringLiteral("无法协调同步任务"));
}

void CloudSyncLease::release()
{
    lock_.close();
}

} // namespace tavrin
