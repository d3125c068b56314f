// The waits of the sync loop and what ends them early: a wake-up, a write of this process to the
// history, a quick capture another process queued, the return to the foreground and the relay's
// messages, at most one relay wake-up per spacing.
#pragma once

#include "Shared/Cloud/Relay/RelayWake.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <limits>
#include <optional>
#include <stop_token>

namespace tavrin {

class SyncHost;
struct SyncCycle;
struct SyncLoopState;

class SyncWait {
public:
    explicit SyncWait(SyncHost& host) : host_(host) {}

    // Waits `seconds` unless woken or stopped first.
    QCoro::Task<void> waitForSync(double seconds, std::stop_token stop);
    // Ends the wait under way, if any.
    void wake();
    // The wait after a cycle: also ends when the history gains a quick capture the cycle did not see.
    QCoro::Task<void> waitForCycle(double seconds, SyncLoopState& loop, const SyncCycle& cycle, std::stop_token stop);
    // This process wrote the history: the wait between cycles looks at it at once.
    void historyWritten();

    // The process came back to the foreground.
    void resumed() { ++resumeRevision_; }
    std::int64_t resumeRevision() const { return resumeRevision_; }

    // A relay message came in; within the spacing the loop's own wait ends on time and finds it.
    void relayChanged(RelayWake kind);
    std::int64_t notificationRevision() const { return notificationRevision_; }
    // A relay message the loop has not seen, and the allowance lets it be taken now.
    bool relayChangeDue(std::int64_t seenRevision) const;
    // A relay change is taken: one wake-up of the allowance is spent.
    void spaceRelayWakes();

private:
    SyncHost& host_;
    // The wait the loop sleeps in; stopping it wakes the loop.
    std::optional<std::stop_source> syncWait_;
    std::int64_t resumeRevision_ = 0;
    std::int64_t notificationRevision_ = 0;
    // The revision of the last "change" message.
    std::int64_t changeRevision_ = 0;
    std::int64_t waitRevision_ = 0;
    // Counts wake() calls, so a sliced wait tells a wake-up from the end of a slice.
    std::int64_t wakeCount_ = 0;
    bool betweenCycles_ = false;
    // The relay wake-ups the loop may take now, counted at relayWakesAt_ (uptime); full at first.
    double relayWakes() const;
    bool relayWakeAllowed(bool change) const;
    double relayWakesLeft_ = 0;
    double relayWakesAt_ = -std::numeric_limits<double>::infinity();
};

} // namespace tavrin
