// A lock file of the shared container with the stores' messages for a file that cannot be opened
// or a lock that cannot be taken; the cause goes to the log beside them.
#pragma once

#include "Platform/Files/LockFile.h"

#include <QString>

namespace tavrin {

class StoreLock {
public:
    // Opens (creating it 0600; read-only on a read-only file system) or throws ClipboardFailure openFailure.
    StoreLock(const QString& path, const QString& openFailure);

    // Waits for the lock; throws ClipboardFailure failure.
    void lock(LockFile::Mode mode, const QString& failure);
    void unlock() { file_.unlock(); }

private:
    QString path_;
    LockFile file_;
};

} // namespace tavrin
