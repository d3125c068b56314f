// Tracking the controller's coroutines.
#include "Shared/Sync/ControllerTasks.h"

#include "Platform/Core/CancellationError.h"
#include "Platform/Core/Log.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace tavrin {

// Keeps a list entry for each tracked coroutine, and that entry's presence is what counts as
// running: track erases it for spawned bodies, the destructor for a Call. Stopping only requests;
// awaitAll pumps the event loop so that the coroutines can unwind and remove their entries.
std::shared_ptr<std::stop_source> ControllerTasks::spawn(Body body)
{
    auto stop = std::make_shared<std::stop_source>();
    live_.push_front(Entry{stop, std::move(body)});
    track(this, live_.begin()); // detached: it erases its own entry when it ends
    return stop;
}

QCoro::Task<void> ControllerTasks::track(ControllerTasks* self, std::list<Entry>::iterator entry)
{
    try {
        // The body stays in the list entry while it runs, because a coroutine made from a lambda
        // reads its captures from that lambda.
        co_await entry->body(entry->stop->get_token());
    } catch (...) {
    }
    self->live_.erase(entry);
}

ControllerTasks::Call::Call(ControllerTasks& tasks)
    : tasks_(tasks), stop_(std::make_shared<std::stop_source>())
{
    tasks_.live_.push_front(Entry{stop_, {}});
    entry_ = tasks_.live_.begin();
}

ControllerTasks::Call::~Call()
{
    tasks_.live_.erase(entry_);
}

void ControllerTasks::Call::check() const
{
    if (stop_->stop_requested())
        throw CancellationError();
}

void ControllerTasks::stopAll()
{
    // A stopped task may start or end others while it unwinds; stop until none is left unstopped.
    for (bool again = true; again;) {
        again = false;
        for (Entry& entry : live_) {
            if (!entry.stop->stop_requested()) {
                // request_stop runs stop callbacks at once, and these may erase this entry; the
                // copy keeps the source alive, and the break abandons iterators that may be stale.
                auto stop = entry.stop;
                stop->request_stop();
                again = true;
                break;
            }
        }
    }
}

void ControllerTasks::awaitAll()
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!live_.empty() && elapsed.elapsed() < 30'000) {
        stopAll();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (!live_.empty())
        qCWarning(lcCloudSync).noquote() << Log::line("sync_shutdown", {{"stuck_tasks", QString::number(live_.size())}});
}

} // namespace tavrin
