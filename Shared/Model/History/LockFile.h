// An advisory flock on a lock file of the shared container, held through the file's own descriptor,
// with the stores' messages for a file that cannot be opened or a lock that cannot be taken.
#pragma once

#include <QString>

namespace tavrin {

class LockFile {
public:
    // Opens (creating it 0600; read-only on a read-only file system) or throws ClipboardFailure openFailure.
    LockFile(const QString& path, const QString& openFailure);
    // Closing the descriptor drops any lock still held.
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // flock with LOCK_EX or LOCK_SH, waiting for it; throws ClipboardFailure failure.
    void lock(int operation, const QString& failure);
    void unlock();

private:
    QString path_;
    int fd_ = -1;
};

} // namespace tavrin
