// Showing the connection: the relay's members and profiles when it is authoritative, else the
// directory, and nobody while offline.
#include "Shared/Sync/SyncConnection.h"

#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Sync/SyncHost.h"
#include "Shared/Sync/SyncWait.h"

namespace tavrin {

// Copies the relay's snapshot into the host's display state and wakes the waiting loop after a
// relay change. refresh() does not suspend between its epoch check and its last setter, so a
// superseded run cannot leave a half-written display. relayChanged() adds a shutdown check before
// notificationChanged(), which refreshes first and wakes second.
QCoro::Task<void> SyncConnection::refresh(std::int64_t epoch, std::optional<QList<CloudDevice>> directory)
{
    const RelayClient::Snapshot snapshot = host_.api().connectionSnapshot();
    if (epoch != host_.generation())
        co_return;
    // An explicit relay state wins; without one, a directory just fetched counts as connected,
    // else the previous state stays.
    const bool c = snapshot.connected ? *snapshot.connected : (directory ? true : host_.isConnected());
    QList<CloudDevice> shown = host_.devices();
    if (snapshot.authoritative && snapshot.profiles)
        shown = *snapshot.profiles;
    else if (directory)
        shown = *directory;
    host_.setAuthoritativePresence(snapshot.authoritative);
    if (c) {
        if (snapshot.authoritative && snapshot.members) {
            const QSet<QString>& members = *snapshot.members;
            shown.removeIf([&](const CloudDevice& d) { return !members.contains(d.id()); });
        }
    } else {
        shown.clear();
    }
    host_.setDevices(CloudDevice::ordered(shown, host_.localDeviceID()));
    host_.setConnected(c);
    host_.setStatus(c ? QStringLiteral("已连接") : QStringLiteral("连接待恢复"));
}

QCoro::Task<void> SyncConnection::relayChanged(std::int64_t epoch, RelayWake kind)
{
    if (!host_.isShutDown())
        co_await notificationChanged(epoch, kind);
}

QCoro::Task<void> SyncConnection::notificationChanged(std::int64_t epoch, RelayWake kind)
{
    co_await refresh(epoch, std::nullopt);
    // Checked again because refresh() returns normally for an outdated epoch, which must not wake
    // the newer run's wait.
    if (epoch == host_.generation() && host_.isForeground())
        waits_.relayChanged(kind);
}

} // namespace tavrin
