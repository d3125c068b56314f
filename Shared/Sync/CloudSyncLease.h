// The right to run one sync cycle: a non-blocking exclusive flock on "cloud-sync.lock" in the
// history directory, so only one process at a time syncs.
#pragma once

#include "Platform/Files/LockFile.h"

#include <QString>
#include <optional>

namespace tavrin {

class CloudSyncLease {
public:
    // The lease, or nothing while another descriptor (normally another process) holds it.
    // Throws ClipboardFailure when the lock file cannot be opened or locked.
    static std::optional<CloudSyncLease> acquire(const QString& directory);

    CloudSyncLease(CloudSyncLease&& other) noexcept = default;
    CloudSyncLease& operator=(CloudSyncLease&& other) noexcept = default;
    CloudSyncLease(const CloudSyncLease&) = delete;
    CloudSyncLease& operator=(const CloudSyncLease&) = delete;
    ~CloudSyncLease() = default;

    // Safe to call more than once.
    void release();
    // The lock file's descriptor while held, -1 after release.
    int descriptor() const { return lock_.descriptor(); }

private:
    explicit CloudSyncLease(LockFile lock) : lock_(std::move(lock)) {}

    LockFile lock_;
};

} // namespace tavrin
