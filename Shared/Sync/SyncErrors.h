// The two ways a sync cycle gives up a step without failing: a pause on leaving the foreground,
// and a preemption by newer work.
#pragma once

#include <exception>

namespace tavrin {

// The process left the foreground: the loop gives up its lease and waits.
class LifecyclePause : public std::exception {
public:
    const char* what() const noexcept override { return "inactive"; }
};

// A step was abandoned in favour of newer work; the loop starts its next cycle at once.
class SyncPreemption : public std::exception {
public:
    enum class Kind {
        newEvent, // a new quick capture must go out first
        expired,  // an incoming event lies outside the live window
        // The record being uploaded left the queue meanwhile (another process sent or deleted it):
        // nothing is wrong, the next cycle chooses again.
        recordGone,
    };

    explicit SyncPreemption(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    const char* what() const noexcept override
    {
        switch (kind_) {
        case Kind::newEvent:
            return "newEvent";
        case Kind::expired:
            return "expired";
        case Kind::recordGone:
            break;
        }
        return "recordGone";
    }

private:
    Kind kind_;
};

} // namespace tavrin
