// A clock for tests: time stands still until advance() moves it, firing due alarms in deadline order.
#pragma once

#include "Platform/Core/Clock.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace tavrin {

class ManualClock final : public Clock {
public:
    // A fixed default start (2025-01-01 00:00:00 UTC) keeps tests reproducible.
    explicit ManualClock(Date start = Date::fromUnixSeconds(1735689600));
    ~ManualClock() override;

    Date now() const override;
    TimePoint steadyNow() const override;
    std::unique_ptr<Alarm> schedule(Duration delay, std::function<void()> fire) override;

    // Moves wall and steady time forward by `by`, firing every alarm whose deadline is reached,
    // earliest first (equal deadlines in scheduling order). Each alarm runs with the clock standing
    // at its own deadline, so alarms it schedules fire within this advance when they fall due.
    void advance(Duration by);
    // Moves wall time alone, as when the user resets the system clock; alarms follow steady time.
    void setWallTime(Date wall);

    std::size_t pendingAlarms() const;

private:
    struct Queue;
    class QueuedAlarm;

    void moveTo(TimePoint steady);

    Date wall_;
    TimePoint steady_{};
    // Shared with the alarms so an alarm that outlives the clock can still be destroyed.
    std::shared_ptr<Queue> queue_;
};

} // namespace tavrin
