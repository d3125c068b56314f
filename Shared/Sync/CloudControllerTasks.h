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

    // Starts body at once; it runs until it returns or stops. Whatever it throws is dropped: the
    // bodies handle their own failures. Returns its stop source.
    std::shared_ptr<std::stop_source> spawn(Body body);
    void stopAll();
    // Runs the event loop until every task has ended (or a generous bound has passed).
    void awaitAll();
    std::size_t running() const { return live_.size(); }

private:
    struct Entry {
        std::shared_ptr<std::stop_source> stop;
        Body body;
    };
    static QCoro::Task<void> track(Tasks* self, std::list<Entry>::iterator entry);

    std::list<Entry> live_;
};

} // namespace tavrin
