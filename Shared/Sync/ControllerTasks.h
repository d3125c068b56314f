// The controller's task set: every coroutine the controller starts, each with its own stop source,
// so that shutdown can stop them all and wait until the last one has unwound.
#pragma once

#include <QCoro/QCoroTask>
#include <functional>
#include <list>
#include <memory>
#include <stop_token>

namespace tavrin {

class ControllerTasks {
public:
    using Body = std::function<QCoro::Task<void>(std::stop_token)>;

private:
    struct Entry {
        std::shared_ptr<std::stop_source> stop;
        Body body;
    };

public:
    // One run of a coroutine the controller's caller holds (an account or pairing action), tracked
    // like a spawned task for as long as it lives.
    class Call {
    public:
        explicit Call(ControllerTasks& tasks);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        std::stop_token token() const { return stop_->get_token(); }
        // Throws CancellationError once the controller stopped the call.
        void check() const;

    private:
        ControllerTasks& tasks_;
        std::shared_ptr<std::stop_source> stop_;
        std::list<Entry>::iterator entry_;
    };

    // Starts body at once; it runs until it returns or stops. Whatever it throws is dropped: the
    // bodies handle their own failures. Returns its stop source.
    std::shared_ptr<std::stop_source> spawn(Body body);
    void stopAll();
    // Runs the event loop until every task has ended (or a generous bound has passed).
    void awaitAll();
    std::size_t running() const { return live_.size(); }

private:
    static QCoro::Task<void> track(ControllerTasks* self, std::list<Entry>::iterator entry);

    std::list<Entry> live_;
};

} // namespace tavrin
