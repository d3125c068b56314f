// The right to run one sync cycle: a non-blocking exclusive flock on "cloud-sync.lock" in the
// history directory, so only one process at a time syncs.
#pragma once

#include <QString>
#include <optional>

namespace tavrin {

class CloudSyncLease {
public:
    // The lease, or nothing while another descriptor (normally another process) holds it.
    // Throws ClipboardFailure when the lock file cannot be opened or locked.
    static std::optional<CloudSyncLease> acquire(const QString& directory);

    CloudSyncLease(CloudSyncLease&& other) noexcept;
    CloudSyncLease& operator=(CloudSyncLease&& other) noexcept;
    CloudSyncLease(const CloudSyncLease&) = delete;
    CloudSyncLease& operator=(const CloudSyncLease&) = delete;
    ~CloudSyncLease();

    // Safe to call more than once.
    void release();
    // The lock file's descriptor while held, -1 after release.
    int descriptor() const { return descriptor_; }

private:
    explicit CloudSyncLease(int descriptor) : descriptor_(descriptor) {}

    int descriptor_ = -1;
};

} // namespace tavrin
