// After a failed sync cycle: the log and status, the early retry when a quick capture waits behind
// a failed bulk upload, and the growing wait that a new quick capture or a wake-up cuts short.
#pragma once

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <stop_token>

namespace tavrin {

class SyncConnection;
class SyncHost;
class SyncWait;
struct SyncCycle;
struct SyncLoopState;

class CycleRetry {
public:
    CycleRetry(SyncHost& host, SyncConnection& connection, SyncWait& waits)
        : host_(host), connection_(connection), waits_(waits)
    {
    }

    // Reports `failure` of `cycle` and waits before the next one. Whether the loop goes on: not
    // once sync was switched off.
    QCoro::Task<bool> run(std::int64_t epoch, SyncLoopState& loop, SyncCycle& cycle, std::exception_ptr failure,
                          std::stop_token stop);

private:
    SyncHost& host_;
    SyncConnection& connection_;
    SyncWait& waits_;
};

} // namespace tavrin
