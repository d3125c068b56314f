// Each tick schedules the next one a second after it fired.
#include "TavrinKit/SecondTick.h"

namespace tavrin {

SecondTick::SecondTick(Clock& clock, std::function<void()> onTick) : clock_(clock), onTick_(std::move(onTick)) {}

void SecondTick::setRunning(bool running)
{
    running_ = running;
    if (!running_)
        alarm_.reset();
    else if (!alarm_)
        schedule();
}

void SecondTick::schedule()
{
    alarm_ = clock_.schedule(interval, [this] {
        alarm_.reset();
        ++count_;
        onTick_();
        // What onTick did may have stopped the tick or started it afresh.
        if (running_ && !alarm_)
            schedule();
    });
}

} // namespace tavrin
