// The device directory phase of a sync cycle: fetches the account's devices, checks this one is
// among them and tells the user about new ones.
#pragma once

#include <QCoro/QCoroTask>

#include <cstdint>
#include <stop_token>

namespace tavrin {

class SyncConnection;
class SyncHost;
struct SyncCycle;
struct SyncLoopState;

class DirectoryPhase {
public:
    DirectoryPhase(SyncHost& host, SyncConnection& connection) : host_(host), connection_(connection) {}

    // Shows the devices fetched and sets when the directory is due again.
    QCoro::Task<void> run(std::int64_t epoch, SyncLoopState& loop, SyncCycle& cycle, std::stop_token stop);

private:
    SyncHost& host_;
    SyncConnection& connection_;
};

} // namespace tavrin
