// Virtual time for tests of time-based rules.
#include "support/Doubles/ManualClock.h"

#include <QtGlobal>

namespace tavrin {

struct ManualClock::Queue {
    using Key = std::pair<TimePoint, std::uint64_t>; // deadline, then scheduling order
    std::map<Key, std::function<void()>> alarms;
    std::uint64_t nextSequence = 0;
};

class ManualClock::QueuedAlarm final : public Clock::Alarm {
public:
    QueuedAlarm(std::weak_ptr<Queue> queue, Queue::Key key) : queue_(std::move(queue)), key_(key) {}
    ~QueuedAlarm() override
    {
        if (auto queue = queue_.lock())
            queue->alarms.erase(key_); // no-op once fired
    }

private:
    std::weak_ptr<Queue> queue_;
    Queue::Key key_;
};

ManualClock::ManualClock(Date start) : wall_(start), queue_(std::make_shared<Queue>()) {}

ManualClock::~ManualClock() = default;

Date ManualClock::now() const { return wall_; }

Clock::TimePoint ManualClock::steadyNow() const { return steady_; }

std::unique_ptr<Clock::Alarm> ManualClock::schedule(Duration delay, std::function<void()> fire)
{
    const Queue::Key key{steady_ + std::max(delay, Duration::zero()), queue_->nextSequence++};
    queue_->alarms.emplace(key, std::move(fire));
    return std::make_unique<QueuedAlarm>(queue_, key);
}

void ManualClock::advance(Duration by)
{
    Q_ASSERT(by >= Duration::zero());
    const TimePoint target = steady_ + std::max(by, Duration::zero());
    while (!queue_->alarms.empty() && queue_->alarms.begin()->first.first <= target) {
        auto due = queue_->alarms.extract(queue_->alarms.begin());
        // An alarm that itself advanced the clock may have moved it past this deadline already.
        moveTo(std::max(steady_, due.key().first));
        due.mapped()();
    }
    moveTo(std::max(steady_, target));
}

void ManualClock::setWallTime(Date wall) { wall_ = wall; }

std::size_t ManualClock::pendingAlarms() const { return queue_->alarms.size(); }

void ManualClock::moveTo(TimePoint steady)
{
    wall_ = wall_.addingSeconds(std::chrono::duration<double>(steady - steady_).count());
    steady_ = steady;
}

} // namespace tavrin
