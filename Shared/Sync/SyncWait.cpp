// The loop's waits: one stop source per wait that a wake-up stops, the slices of the wait between
// cycles, and the spacing of relay wake-ups.
#include "Shared/Sync/SyncWait.h"

#include "Platform/Core/Async.h"
#include "Platform/Core/CancellationError.h"
#include "Shared/Sync/SyncCycle.h"
#include "Shared/Sync/SyncHost.h"
#include "Shared/Sync/SyncLoopState.h"
#include "Shared/Sync/UploadBookkeeping.h"

#include <algorithm>
#include <chrono>

namespace tavrin {

namespace {

// Relay wake-ups are spent from a small allowance that grows back by one per spacing: a change
// soon after another one is still taken at once, a flood gives one woken cycle per spacing. A
// message about the relay's own state is taken only from a full allowance, so the last wake-up is
// always left to a change of content: the ready, presence and device list change of every new
// connection never hold back the change that follows them, and a flood of both kinds is still one
// cycle per spacing.
constexpr double wakeSpacing = 0.5;
constexpr double wakeAllowance = 2;
// How often the wait between cycles looks at the history file for a new quick capture.
constexpr double captureWatchSeconds = 0.1;

} // namespace

QCoro::Task<void> SyncWait::waitForSync(double seconds, std::stop_token stop)
{
    const std::int64_t w = ++waitRevision_;
    syncWait_.emplace();
    std::stop_source wait = *syncWait_;
    // The loop's own stop ends the wait too.
    std::stop_callback forward(stop, [wait]() mutable { wait.request_stop(); });
    try {
        co_await sleepFor(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds)),
                          wait.get_token(), host_.clock());
    } catch (const CancellationError&) {
    }
    if (waitRevision_ == w)
        syncWait_.reset();
}

void SyncWait::wake()
{
    ++wakeCount_;
    if (syncWait_) {
        std::stop_source wait = *syncWait_;
        wait.request_stop();
    }
}

QCoro::Task<void> SyncWait::waitForCycle(double seconds, SyncLoopState& loop, const SyncCycle& cycle,
                                         std::stop_token stop)
{
    // In slices: a quick capture another process writes shows within one slice, at the cost of a
    // stat; one this process writes ends the slice at once (historyWritten()). What came while the
    // cycle ran, when no wait was there to end, is looked for before the first slice.
    const double end = host_.uptime() + seconds;
    const std::int64_t wakes = wakeCount_;
    betweenCycles_ = true;
    for (;;) {
        // A relay change the loop has not taken (held back by the allowance, or come during the
        // cycle) ends the wait as soon as it may be taken.
        if (relayChangeDue(loop.seenNotificationRevision))
            break;
        if (cycle.store && loop.view.stale(*cycle.store)) {
            bool found = true;
            try {
                found = UploadBookkeeping::newQuickCaptureWaiting(*loop.view.current(*cycle.store), cycle.scopedOwner,
                                                                  cycle.queuedText);
            } catch (...) {
                // The next "prepare" meets the failure and reports it.
            }
            if (found)
                break;
        }
        const double remaining = end - host_.uptime();
        if (!(remaining > 1e-6))
            break;
        co_await waitForSync(std::min(remaining, captureWatchSeconds), stop);
        if (stop.stop_requested() || wakeCount_ != wakes || !cycle.store)
            break;
    }
    betweenCycles_ = false;
}

void SyncWait::historyWritten()
{
    if (betweenCycles_ && syncWait_) {
        std::stop_source wait = *syncWait_;
        wait.request_stop();
    }
}

void SyncWait::relayChanged(RelayWake kind)
{
    ++notificationRevision_;
    if (kind == RelayWake::change)
        changeRevision_ = notificationRevision_;
    if (relayWakeAllowed(kind == RelayWake::change))
        wake();
}

double SyncWait::relayWakes() const
{
    return std::min(wakeAllowance, relayWakesLeft_ + (host_.uptime() - relayWakesAt_) / wakeSpacing);
}

bool SyncWait::relayWakeAllowed(bool change) const
{
    return relayWakes() >= (change ? 1 : wakeAllowance);
}

bool SyncWait::relayChangeDue(std::int64_t seenRevision) const
{
    return notificationRevision_ != seenRevision && relayWakeAllowed(changeRevision_ > seenRevision);
}

void SyncWait::spaceRelayWakes()
{
    relayWakesLeft_ = relayWakes() - 1;
    relayWakesAt_ = host_.uptime();
}

} // namespace tavrin
