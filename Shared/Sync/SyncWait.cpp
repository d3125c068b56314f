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

// Seconds between two cycles woken by relay changes.
constexpr double wakeSpacing = 0.5;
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
    // stat; one this process writes ends the slice at once (historyWritten()).
    const double end = host_.uptime() + seconds;
    const std::int64_t wakes = wakeCount_;
    betweenCycles_ = true;
    for (;;) {
        const double remaining = end - host_.uptime();
        if (!(remaining > 1e-6))
            break;
        co_await waitForSync(std::min(remaining, captureWatchSeconds), stop);
        if (stop.stop_requested() || wakeCount_ != wakes || !cycle.store)
            break;
        // A relay change held back by the spacing is taken as soon as the spacing is over.
        if (relayChangeDue(loop.seenNotificationRevision))
            break;
        if (!loop.view.stale(*cycle.store))
            continue;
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
    betweenCycles_ = false;
}

void SyncWait::historyWritten()
{
    if (betweenCycles_ && syncWait_) {
        std::stop_source wait = *syncWait_;
        wait.request_stop();
    }
}

void SyncWait::relayChanged()
{
    ++notificationRevision_;
    if (!(host_.uptime() < relayWakeAfter_))
        wake();
}

bool SyncWait::relayChangeDue(std::int64_t seenRevision) const
{
    return notificationRevision_ != seenRevision && !(host_.uptime() < relayWakeAfter_);
}

void SyncWait::spaceRelayWakes()
{
    relayWakeAfter_ = host_.uptime() + wakeSpacing;
}

} // namespace tavrin
