// An exclusive lock on a data directory for as long as one server uses it, so a second server
// on the same directory is refused instead of sharing its database, secret and certificates.
#pragma once

#include "Platform/Files/LockFile.h"

#include <QString>
#include <optional>

namespace tavrin {

class DataDirectoryLock {
public:
    static constexpr const char* fileName = "tavrin-cloud.lock";

    // Takes the lock on `directory`/tavrin-cloud.lock without waiting and records this process's id in it.
    // Throws std::runtime_error naming the holder's process id when another process holds it.
    static DataDirectoryLock acquire(const QString& directory);

    DataDirectoryLock(DataDirectoryLock&& other) noexcept = default;
    DataDirectoryLock& operator=(DataDirectoryLock&&) = delete;
    DataDirectoryLock(const DataDirectoryLock&) = delete;
    ~DataDirectoryLock() = default;

private:
    explicit DataDirectoryLock(LockFile lock) : lock_(std::move(lock)) {}

    LockFile lock_;
};

} // namespace tavrin
