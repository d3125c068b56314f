// Where time comes from: wall time for stored dates, steady time for intervals, and wake-ups for sleeps.
#pragma once

#include "Platform/Core/Date.h"

#include <chrono>
#include <functional>
#include <memory>

namespace tavrin {

// Injected wherever a rule depends on time, so tests can run it in virtual time (see ManualClock).
class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    // A pending wake-up; destroying it before it fires cancels it.
    class Alarm {
    public:
        virtual ~Alarm() = default;
    };

    Clock() = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;
    virtual ~Clock() = default;

    virtual Date now() const = 0;
    virtual TimePoint steadyNow() const = 0;

    // Calls `fire` once, on the calling thread, when `delay` has passed on this clock's steady time.
    // It never fires before schedule() returns; `fire` may destroy the alarm.
    [[nodiscard]] virtual std::unique_ptr<Alarm> schedule(Duration delay, std::function<void()> fire) = 0;

    // The real clock. Its alarms are timers of the calling thread's event loop.
    static Clock& system();
};

} // namespace tavrin
