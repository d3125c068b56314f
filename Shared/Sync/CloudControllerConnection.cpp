// The connection display: who is online as the relay and the device directory report it, and the
// relay's change callback that wakes the loop.
#include "Shared/Sync/CloudController.h"

#include "Shared/Cloud/CloudAPI.h"

namespace tavrin {

std::optional<bool> CloudController::relayConnected() const
{
    return api_->notificationConnectionState();
}

bool CloudController::usesEventOnly() const
{
    return api_->usesEventOnly();
}

bool CloudController::hasPushDirectory() const
{
    return api_->hasPushDirectory();
}

bool CloudController::usesCloudPresence() const
{
    return api_->usesCloudPresence();
}

bool CloudController::takeDirectoryChange()
{
    return api_->takeDirectoryChange();
}

QCoro::Task<void> CloudController::refreshConnection(std::int64_t epoch, std::optional<QList<CloudDevice>> directory)
{
    const RelayClient::Snapshot snapshot = api_->connectionSnapshot();
    if (epoch != generation_)
        co_return;
    const bool c = snapshot.connected ? *snapshot.connected : (directory ? true : isConnected_);
    QList<CloudDevice> shown = devices_;
    if (snapshot.authoritative && snapshot.profiles)
        shown = *snapshot.profiles;
    else if (directory)
        shown = *directory;
    setAuthoritativePresence(snapshot.authoritative);
    if (c) {
        if (snapshot.authoritative && snapshot.members) {
            const QSet<QString>& members = *snapshot.members;
            shown.removeIf([&](const CloudDevice& d) { return !members.contains(d.id()); });
        }
    } else {
        shown.clear();
    }
    setDevices(CloudDevice::ordered(shown, localDeviceID_));
    setConnected(c);
    setStatus(c ? QStringLiteral("已连接") : QStringLiteral("连接待恢复"));
}

QCoro::Task<void> CloudController::relayChanged(std::int64_t epoch)
{
    if (!shutDown_)
        co_await notificationChanged(epoch);
}

QCoro::Task<void> CloudController::notificationChanged(std::int64_t epoch)
{
    co_await refreshConnection(epoch, std::nullopt);
    if (epoch == generation_ && foreground_) {
        ++notificationRevision_;
        // Within the spacing the loop's own wait ends on time and finds the new revision.
        if (!(uptime() < relayWakeAfter_))
            wakeWait();
    }
}

} // namespace tavrin
