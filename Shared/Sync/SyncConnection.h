// The connection display: who is online as the relay and the device directory report it, and the
// relay's change callback that wakes the loop.
#pragma once

#include "Shared/Cloud/CloudDevice.h"
#include "Shared/Cloud/Relay/RelayWake.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <cstdint>
#include <optional>

namespace tavrin {

class SyncHost;
class SyncWait;

class SyncConnection {
public:
    SyncConnection(SyncHost& host, SyncWait& waits) : host_(host), waits_(waits) {}

    // Shows the relay's view, or the directory fetched by the caller, while `epoch` is current.
    QCoro::Task<void> refresh(std::int64_t epoch, std::optional<QList<CloudDevice>> directory);
    // Called for relay messages and at the end of every relay connection.
    QCoro::Task<void> notificationChanged(std::int64_t epoch, RelayWake kind);
    // The relay's change callback: notificationChanged() while the controller is not shutting down.
    QCoro::Task<void> relayChanged(std::int64_t epoch, RelayWake kind);

private:
    SyncHost& host_;
    SyncWait& waits_;
};

} // namespace tavrin
