// The process's real clock: the system's wall time, std::chrono::steady_clock and Qt timers.
#include "Platform/Core/Clock.h"

#include <QObject>
#include <QTimerEvent>

#include <algorithm>
#include <climits>

namespace tavrin {

namespace {

// A timer event rather than a QTimer signal, so `fire` may delete the alarm while it runs.
class TimerAlarm final : public QObject, public Clock::Alarm {
public:
    TimerAlarm(Clock::TimePoint deadline, std::function<void()> fire)
        : deadline_(deadline), fire_(std::move(fire))
    {
        arm();
    }

protected:
    void timerEvent(QTimerEvent* event) override
    {
        if (event->timerId() != timerId_)
            return;
        killTimer(timerId_);
        timerId_ = 0;
        // Qt timers count whole milliseconds and intervals are capped at INT_MAX ms; re-arm
        // until the deadline is really reached.
        if (std::chrono::steady_clock::now() < deadline_) {
            arm();
            return;
        }
        auto fire = std::move(fire_);
        fire(); // may delete this
    }

private:
    void arm()
    {
        using std::chrono::milliseconds;
        const auto remaining = std::chrono::ceil<milliseconds>(deadline_ - std::chrono::steady_clock::now());
        const auto interval = std::clamp<milliseconds::rep>(remaining.count(), 0, INT_MAX);
        timerId_ = startTimer(milliseconds(interval), Qt::PreciseTimer);
    }

    Clock::TimePoint deadline_;
    std::function<void()> fire_;
    int timerId_ = 0;
};

class SystemClock final : public Clock {
public:
    Date now() const override { return Date::now(); }
    TimePoint steadyNow() const override { return std::chrono::steady_clock::now(); }

    std::unique_ptr<Alarm> schedule(Duration delay, std::function<void()> fire) override
    {
        return std::make_unique<TimerAlarm>(steadyNow() + delay, std::move(fire));
    }
};

} // namespace

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

} // namespace tavrin
