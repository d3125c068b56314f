// The controller's task set: every coroutine the controller starts, each with its own stop source,
// so that shutdown can stop them all and wait until the last one has unwound.
#pragma once

#include "Shared/Sync/CloudController.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <list>
#include <memory>
#include <stop_token>

namespace tavrin {

class CloudController::Tasks {
public:
    using Body = std::function<QCoro::Task<void>(std::stop_token)>;

private:
    struct Entry {
        std::shared_ptr<std::stop_source> stop;
        Body body;
    };

public:

    // Starts body at once; it runs until it returns or stops. Whatever it throws is dropped: the
    // bodies handle their own failures. Returns its stop source.
    std::shared_ptr<std::stop_source> spawn(Body body);
    void stopAll();
    // Runs the event loop until every task has ended (or a generous bound has passed).
    void awaitAll();
    std::size_t running() const { return live_.size(); }

private:
    friend class CloudController::TaskCall;
    static QCoro::Task<void> track(Tasks* self, std::list<Entry>::iterator entry);

    std::list<Entry> live_;
};

// One run of a coroutine the controller's caller holds (an account or pairing action), tracked
// like a spawned task for as long as it lives.
class CloudController::TaskCall {
public:
    explicit TaskCall(Tasks& tasks);
    ~TaskCall();
    TaskCall(const TaskCall&) = delete;
    TaskCall& operator=(const TaskCall&) = delete;
    std::stop_token token() const { return stop_->get_token(); }
    // Throws CancellationError once the controller stopped the call.
    void check() const;

private:
    Tasks& tasks_;
    std::shared_ptr<std::stop_source> stop_;
    std::list<Tasks::Entry>::iterator entry_;
};

} // namespace tavrin
