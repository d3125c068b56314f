// Counts work as live for as long as a scope holds it, on a count shared with whoever waits for
// that work to end (an owner that gives its tasks a bounded while before it goes). The count
// outlives the owner, so a task ending afterwards touches nothing that is gone.
#pragma once

#include <memory>

namespace tavrin {

class LiveCount {
public:
    explicit LiveCount(std::shared_ptr<int> count) : count_(std::move(count)) { ++*count_; }
    ~LiveCount() { --*count_; }
    LiveCount(const LiveCount&) = delete;
    LiveCount& operator=(const LiveCount&) = delete;

private:
    std::shared_ptr<int> count_;
};

} // namespace tavrin
