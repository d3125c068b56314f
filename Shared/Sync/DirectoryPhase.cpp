// Fetching the device directory within a cycle.
#include "Shared/Sync/DirectoryPhase.h"

#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Model/DeviceIdentity.h"
#include "Shared/Sync/OwnerBinding.h"
#include "Shared/Sync/SyncConnection.h"
#include "Shared/Sync/SyncCycle.h"
#include "Shared/Sync/SyncHost.h"
#include "Shared/Sync/SyncLoopState.h"
#include "Shared/Sync/SyncTerms.h"

#include <algorithm>

namespace tavrin {

using namespace SyncTerms;

// Asks the cloud for the device list while passing this device's id and name, requires the id in
// the answer, then hands the list on and schedules the next fetch. The epoch is checked again
// after each co_await, since the session may have changed during the suspension.
QCoro::Task<void> DirectoryPhase::run(std::int64_t epoch, SyncLoopState& loop, SyncCycle& cycle, std::stop_token stop)
{
    cycle.phase = QStringLiteral("device_directory");
    const QString device = cycle.snapshot->deviceID;
    const QList<CloudDevice> fetched = co_await host_.api().directory(device, DeviceIdentity::name(), stop);
    host_.valid(epoch, stop);
    // An empty list fails here too.
    if (std::none_of(fetched.begin(), fetched.end(), [&](const CloudDevice& d) { return d.id() == device; }))
        throw failure("云端尚未确认本机连接");
    // Compared before the refresh below receives the new list, while the host still has the
    // earlier one.
    if (auto notice = OwnerBinding::newDevicesMessage(fetched, host_.devices(), device))
        host_.setMessage(*notice);
    co_await connection_.refresh(epoch, fetched);
    host_.valid(epoch, stop);
    loop.directoryDue = host_.api().usesCloudPresence() ? distantFuture : host_.clock().now().unixSeconds() + 1.0;
}

} // namespace tavrin
