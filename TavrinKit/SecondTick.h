// The one-second tick of the list screens: while it runs, the relative times and countdowns a list
// shows move on without the list being rebuilt.
#pragma once

#include "Platform/Core/Clock.h"

#include <chrono>
#include <functional>
#include <memory>

namespace tavrin {

class SecondTick {
public:
    static constexpr auto interval = std::chrono::seconds(1);

    // `onTick` runs at every tick, after count() moved on.
    SecondTick(Clock& clock, std::function<void()> onTick);

    // Starts or stops the tick; starting a running tick keeps its phase.
    void setRunning(bool running);
    // How often it ticked so far.
    int count() const { return count_; }

private:
    void schedule();

    Clock& clock_;
    std::function<void()> onTick_;
    bool running_ = false;
    int count_ = 0;
    std::unique_ptr<Clock::Alarm> alarm_;
};

} // namespace tavrin
