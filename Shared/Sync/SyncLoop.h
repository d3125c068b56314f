// The sync loop: one cycle after another under the sync lease, the route each cycle takes and the
// order of its phases, which it holds.
#pragma once

#include "Shared/Sync/CycleRetry.h"
#include "Shared/Sync/DirectoryPhase.h"
#include "Shared/Sync/MetadataPhase.h"
#include "Shared/Sync/ReceivePhase.h"
#include "Shared/Sync/UploadPhase.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <stop_token>

class QObject;

namespace tavrin {

class SyncConnection;
class SyncHost;
class SyncWait;
struct SyncCycle;
struct SyncLoopState;

class SyncLoop {
public:
    // `context` receives the history's write notices; it outlives every run.
    SyncLoop(SyncHost& host, QObject& context, SyncWait& waits, SyncConnection& connection);

    // One run for `epoch`: takes the shared session, then cycles until the run is over.
    QCoro::Task<void> run(std::int64_t epoch, std::stop_token stop);

private:
    // Takes the shared session another process may have changed; the failure, if any.
    std::exception_ptr adoptSharedSession(std::int64_t epoch);
    QCoro::Task<void> runSync(std::int64_t epoch, std::stop_token stop);
    // One cycle: prepare, choose the route and run it. The seconds to wait before the next one;
    // negative for no wait.
    QCoro::Task<double> runCycle(std::int64_t epoch, SyncLoopState& loop, SyncCycle& cycle, std::stop_token stop);
    QCoro::Task<void> fullCycle(std::int64_t epoch, SyncLoopState& loop, SyncCycle& cycle, std::stop_token stop);

    SyncHost& host_;
    QObject& context_;
    SyncWait& waits_;
    SyncConnection& connection_;
    UploadPhase upload_;
    DirectoryPhase directory_;
    MetadataPhase metadata_;
    ReceivePhase receive_;
    CycleRetry retry_;
};

} // namespace tavrin
