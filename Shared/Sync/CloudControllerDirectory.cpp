// The device directory phase: fetches the account's devices, checks this one is among them and
// tells the user about new ones.
#include "Shared/Sync/CloudController.h"

#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Model/DeviceIdentity.h"
#include "Shared/Sync/SyncCycle.h"
#include "Shared/Sync/OwnerBinding.h"

#include <algorithm>

namespace tavrin {

using namespace CycleSupport;

QCoro::Task<void> CloudController::deviceDirectory(std::int64_t epoch, LoopState& loop, Cycle& cycle,
                                                   std::stop_token stop)
{
    cycle.phase = QStringLiteral("device_directory");
    const QString device = cycle.snapshot->deviceID;
    const QList<CloudDevice> fetched = co_await api_->directory(device, DeviceIdentity::name(), stop);
    valid(epoch, stop);
    if (std::none_of(fetched.begin(), fetched.end(), [&](const CloudDevice& d) { return d.id() == device; }))
        throw failure("云端尚未确认本机连接");
    if (auto notice = OwnerBinding::newDevicesMessage(fetched, devices_, device))
        setMessage(*notice);
    co_await refreshConnection(epoch, fetched);
    valid(epoch, stop);
    loop.directoryDue = usesCloudPresence() ? distantFuture : clock().now().unixSeconds() + 1.0;
}

} // namespace tavrin
